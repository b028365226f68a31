// ZRC_ftpres: one entry of the client's local and remote file lists, the one sort mode of
// all lists, and the file type of a name by its extension.
#pragma once

#include <cstdint>
#include <string>

// File types of GetFileTypeByExt and of the entries.
enum ZRC_FileType : int32_t {
    kTypeUnclassified = -100,  // below -99: taken from the name at assignment
    kTypeOther = -1,
    kTypeFolder = 0,
    kTypeVideo = 1,
    kTypeAudio = 2,
    kTypePdf = 3,
    kTypePicture = 4,
    kTypeText = 5,
    kTypeImage = 7,
    kTypeProgram = 8,
};

// Order of every file list: 0 name length then name, 1 name, 2 size, 3 time, other values
// type then name. Process-wide; set and read on the GUI thread only.
extern int32_t ListSortMode;

// The type 1 to 8 (never 6) of a name by its extension, or -1.
int32_t GetFileTypeByExt(const char* name);

class ZRC_ftpres {
public:
    ZRC_ftpres() = default;
    ZRC_ftpres(uint8_t f, int32_t t, int64_t s, int64_t tm, std::string n)
        : flag(f), type(t), size(s), time(tm), name(std::move(n)) {}
    virtual ~ZRC_ftpres() = default;
    ZRC_ftpres(const ZRC_ftpres&) = default;
    // Copies every member; a type below -99 becomes the name's type.
    ZRC_ftpres& operator=(const ZRC_ftpres& other);
    // True when this entry sorts before other under ListSortMode.
    bool operator<(const ZRC_ftpres& other) const;

    uint8_t flag = 0;
    int32_t type = 0;
    int64_t size = 0;
    int64_t time = 0;
    std::string name;
};
