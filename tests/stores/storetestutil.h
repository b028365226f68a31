// Small helpers of the store tests: a private folder, whole-file reads and writes, and a
// tiny file system that a test can fill up or make read-only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "foundations/descramble.h"
#include "foundations/programtext.h"

namespace storetest {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir() {
        std::random_device rd;
        for (int i = 0; i < 100; ++i) {
            fs::path p = fs::temp_directory_path() / ("norvo-stores-" + std::to_string(rd()));
            std::error_code ec;
            if (fs::create_directory(p, ec)) {
                path_ = p;
                return;
            }
        }
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

inline void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream o(path, std::ios::binary | std::ios::trunc);
    o << bytes;
}

inline std::string readBytes(const std::string& path) {
    std::ifstream i(path, std::ios::binary);
    std::ostringstream s;
    s << i.rdbuf();
    return s.str();
}

// Joins lines with CR LF after each one, as the stores write them.
inline std::string crlf(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += l + "\r\n";
    return s;
}

inline unsigned modeOf(const std::string& path) {
    return static_cast<unsigned>(fs::status(path).permissions()) & 0777u;
}

inline std::vector<std::string> filesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    return names;
}

// The stored scrambled form of a clear password, as the scrambling tool makes it: the
// descrambler's steps in reverse order, then the hexadecimal text that hexToBytes reads
// (groups of four bytes as one 32-bit number, least significant byte first).
inline std::string scrambledHex(const std::string& clear) {
    std::vector<uint8_t> d(clear.begin(), clear.end());
    const int n = static_cast<int>(d.size());
    const ZR_ScramblePlan p = makeScramblePlan(n, kScrambleKeyText, static_cast<int>(kScrambleKeyTextLength),
                                               kProgramText, static_cast<int>(kProgramTextLength));
    xorWithKey(d.data(), n, p.keyWord, kScrambleKeyText, static_cast<int>(kScrambleKeyTextLength), p.xorStart);
    swapBlocks(d.data(), n, p.block2Size, p.block2Start);
    substituteBytes(d.data(), n, p.first, p.second);
    halfSwap(d.data(), n, p.halfStep, p.halfStart);
    swapBlocks(d.data(), n, p.block1Size, p.block1Start);
    pairSwap(d.data(), n, p.pairStride, p.pairStart);
    std::string hex;
    char buf[16];
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        unsigned v = d[i] | (d[i + 1] << 8) | (d[i + 2] << 16) | (static_cast<unsigned>(d[i + 3]) << 24);
        std::snprintf(buf, sizeof buf, "%08x", v);
        hex += buf;
    }
    for (; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", d[i]);
        hex += buf;
    }
    return hex;
}

// A tmpfs of a few KiB mounted on a fresh folder; needs the right to mount (root here).
// mounted() tells whether it worked; the test then says what it uses instead.
class TinyFs {
public:
    explicit TinyFs(const fs::path& at, const char* size = "64k") : at_(at) {
        fs::create_directories(at_);
        std::string cmd = "mount -t tmpfs -o size=" + std::string(size) + " norvo-test '" + at_.string() +
                          "' 2>/dev/null";
        mounted_ = std::system(cmd.c_str()) == 0;
    }
    ~TinyFs() {
        if (mounted_) std::system(("umount '" + at_.string() + "' 2>/dev/null").c_str());
    }
    bool mounted() const { return mounted_; }
    bool makeReadOnly() {
        return mounted_ && std::system(("mount -o remount,ro '" + at_.string() + "' 2>/dev/null").c_str()) == 0;
    }
    const fs::path& path() const { return at_; }

private:
    fs::path at_;
    bool mounted_ = false;
};

}  // namespace storetest
