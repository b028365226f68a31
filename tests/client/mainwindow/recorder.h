// A program that stands in for every player in the tests: it records the arguments it was
// started with, so a test sees exactly the words a real player would get.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_folder.h"

namespace clienttest {

// Writes at path a shell script that stores each of its arguments, followed by a NUL byte, in
// record (written aside and then renamed, so a reader never sees half a record).
inline bool writeRecordingProgram(const std::string& path, const std::string& record) {
    if (!norvo_test::writeBytes(
            path, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" + record +
                      ".part'\nmv '" + record + ".part' '" + record + "'\n"))
        return false;
    std::error_code ec;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, ec);
    return !ec;
}

// The arguments of the program's run once its record appeared (within waitMs); the record is
// removed, so that the next run's can be told apart. Empty when nothing was recorded.
inline std::vector<std::string> takeRecord(const std::string& record, uint32_t waitMs = 5000) {
    for (uint32_t waited = 0; waited < waitMs && !std::filesystem::exists(record); waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::vector<std::string> words;
    const std::string bytes = norvo_test::readBytes(record);
    size_t from = 0;
    for (size_t at; (at = bytes.find('\0', from)) != std::string::npos; from = at + 1)
        words.push_back(bytes.substr(from, at - from));
    std::error_code ec;
    std::filesystem::remove(record, ec);
    return words;
}

}  // namespace clienttest
