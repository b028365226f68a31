// NorvoC: the desktop client. The toolkit's entry creates the application object through
// CreateApp, which builds the main window and hands over to the event loop. The client reads
// no command-line arguments.
#include <wx/init.h>

#include "client/mainwindow/clientapp.h"

static wxAppInitializer g_appInitializer(CreateApp);

int main(int, char** argv) {
    int argc = 1;
    char* args[] = {argv[0], nullptr};
    return wxEntry(argc, args);
}
