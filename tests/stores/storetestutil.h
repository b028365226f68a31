// Small helpers of the store tests: CR LF texts, file modes and a tiny file system that a
// test can fill up or make read-only; the helpers all tests share come from tests/support.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/scramble.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tiny_fs.h"

namespace storetest {

namespace fs = std::filesystem;

using norvo_test::readBytes;
using norvo_test::scrambledHex;
using norvo_test::TempFolder;
using norvo_test::writeBytes;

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

using norvo_test::TinyFs;

}  // namespace storetest
