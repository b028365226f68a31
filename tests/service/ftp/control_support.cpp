#include "tests/service/ftp/control_support.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/stat.h>

#include "platform/clock.h"
#include "tests/support/test_data.h"

namespace ftp_e2e {

std::vector<std::string> fieldsAfterBar(const std::string& reply) {
    std::vector<std::string> out;
    std::size_t bar = reply.rfind('|');
    if (bar == std::string::npos) return out;
    std::istringstream in(reply.substr(bar + 1));
    std::string f;
    while (in >> f) out.push_back(f);
    return out;
}

namespace {

Control welcomed(Control c) {
    if (!c.valid()) return Control();
    std::string welcome = c.line();
    if (welcome.rfind("220 Welcome to norvo server 4.30 |", 0) != 0) return Control();
    return c;
}

}  // namespace

Control open(norvo_test::ServiceSandbox& box, bool v6, uint16_t port) {
    return welcomed(Control(box.connect(v6, port)));
}

Control openFrom(norvo_test::ServiceSandbox& box, uint32_t source) {
    return welcomed(Control(box.connectFrom(source)));
}

norvo_test::ProcessResult python(const std::string& script, uint32_t timeoutMs) {
    return norvo_test::runProgram({"/usr/bin/python3", "-c", script}, {}, timeoutMs);
}

norvo_test::ProcessResult shell(const std::string& command, uint32_t timeoutMs) {
    return norvo_test::runProgram({"/bin/sh", "-c", command}, {}, timeoutMs);
}

namespace {
constexpr const char* kFakeTimeLibrary = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1";
constexpr long kFakeTimeCacheSeconds = 1;  // how often the service reads the clock file
}  // namespace

ServiceClock::ServiceClock(norvo_test::ServiceSandbox& box, bool monotonicToo)
    // In config/: the service confines itself to its folders, and the library reads the
    // file from inside it.
    : file_(box.configPath("clock")) {
    std::error_code ec;
    if (!std::filesystem::exists(kFakeTimeLibrary, ec)) return;
    if (!(std::ofstream(file_) << "+0\n")) return;
    box.extraEnv.push_back(std::string("LD_PRELOAD=") + kFakeTimeLibrary);
    box.extraEnv.push_back("FAKETIME_TIMESTAMP_FILE=" + file_);
    box.extraEnv.push_back("FAKETIME_CACHE_DURATION=" + std::to_string(kFakeTimeCacheSeconds));
    if (!monotonicToo) box.extraEnv.push_back("FAKETIME_DONT_FAKE_MONOTONIC=1");
    // The library keeps the clock a program shares with its children in /dev/shm; a child
    // that may not open its parent's (the manager runs as root) makes its own there. Where
    // /dev/shm lets no other user make files (a root whose /dev was bound without its own
    // file system), the service runs as root to keep its faked clock.
    struct stat shm {};
    if (::stat("/dev/shm", &shm) != 0 || (shm.st_mode & S_IWOTH) == 0) box.setUser("root");
    // A sanitized service accepts a library loaded ahead of its run time.
    const char* asan = std::getenv("ASAN_OPTIONS");
    box.extraEnv.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr && *asan ? asan : "") +
                           (asan != nullptr && *asan ? ":" : "") + "verify_asan_link_order=0");
    available_ = true;
}

bool ServiceClock::setAhead(long seconds) {
    if (!available_) return false;
    // Written aside and renamed, so that the service never reads a half-written file.
    const std::string next = file_ + ".new";
    if (!(std::ofstream(next, std::ios::trunc) << (seconds < 0 ? "" : "+") << seconds << "s\n"))
        return false;
    std::error_code ec;
    std::filesystem::rename(next, file_, ec);
    if (ec) return false;
    platform::sleepMs(static_cast<uint32_t>(kFakeTimeCacheSeconds * 1000 + 1200));
    return true;
}

long serviceRssKb(norvo_test::ServiceSandbox& box) {
    namespace fs = std::filesystem;
    const fs::path want = fs::weakly_canonical(box.programPath());
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code ec2;
        fs::path exe = fs::read_symlink(e.path() / "exe", ec2);
        if (ec2 || exe != want) continue;
        return norvo_test::processStatusKb(std::atoi(name.c_str()), "VmRSS");
    }
    return 0;
}

}  // namespace ftp_e2e
