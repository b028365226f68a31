// Whole-file reading and the safe replacement of a file, shared by the stores.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundations/utf8path.h"
#include "platform/file.h"

namespace zr_store {

// Reads a file in large blocks. Used by the line readers of the stores.
class ZR_StoreReader {
public:
    ZR_StoreReader() = default;
    ZR_StoreReader(const ZR_StoreReader&) = delete;
    ZR_StoreReader& operator=(const ZR_StoreReader&) = delete;

    // True when path could be opened for reading.
    bool open(const char* path);
    // Next byte, or -1 at the end of the file or after a read error.
    int next() {
        if (pos_ < len_) return static_cast<unsigned char>(buf_[pos_++]);
        return refill() ? static_cast<unsigned char>(buf_[pos_++]) : -1;
    }
    // Next byte without taking it, or -1.
    int peek() {
        if (pos_ < len_) return static_cast<unsigned char>(buf_[pos_]);
        return refill() ? static_cast<unsigned char>(buf_[pos_]) : -1;
    }
    bool failed() const { return failed_; }

    // Reads one piece of a text file as a Windows text-mode line read does: CR LF counts
    // as one line end, at most maxChars characters, the line end included when it fits.
    // False at the end of the file (nothing read).
    bool readPiece(std::string& out, std::size_t maxChars);
    // Reads one whole line, CR LF or LF counting as its end: out gets its text without
    // the line end, at most maxChars characters; of a longer line the rest up to its end
    // is skipped and tooLong set. False at the end of the file (nothing read).
    bool readLine(std::string& out, std::size_t maxChars, bool& tooLong);

private:
    bool refill();

    static constexpr std::size_t kBlock = 256 * 1024;
    platform::FileHandle file_;
    std::string buf_;
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    bool eof_ = false;
    bool failed_ = false;
};

// Replaces the file at path with data: writes a temporary file in the same folder,
// flushes it to disk, closes it and renames it over the old file. A symbolic link at
// path is followed, so the file it names is replaced and the link stays. The new file
// takes the old file's permission bits, or newMode when the file is new. On any failure
// the temporary file is removed, the old file is left whole, err gets the reason and
// the result is false.
bool replaceFile(const std::string& path, std::string_view data, unsigned newMode,
                 std::string& err);

// True when something exists at path (a dangling link counts).
bool pathExists(const char* path);

// 1 regular file, 0 folder, -1 missing or another kind (follows links): utf8PathType's
// codes, with a path too long to use counted as missing.
inline int pathType(const char* path) {
    const int32_t t = utf8PathType(path);
    return t == kPathFile || t == kPathFolder ? t : -1;
}

}  // namespace zr_store
