// The sources of the automatic backup: the files below the user's folders.
#include "client/mainwindow/mainframe.h"

int CollectDocumentFiles(const std::atomic<uint8_t>&, std::string& list) {
    list.clear();
    return 0;
}

int CollectPictureFiles(const std::atomic<uint8_t>&, std::string& list) {
    list.clear();
    return 0;
}

int CollectMediaFiles(const std::atomic<uint8_t>&, std::string& list) {
    list.clear();
    return 0;
}

int CollectFavoriteFiles(const std::atomic<uint8_t>&, std::string& list) {
    list.clear();
    return 0;
}
