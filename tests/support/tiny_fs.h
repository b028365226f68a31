// A small tmpfs for tests of a full or read-only file system.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace norvo_test {

// A tmpfs of a few KiB mounted on a fresh folder; needs the right to mount (root here).
// mounted() tells whether it worked; the test then says what it uses instead.
class TinyFs {
public:
    explicit TinyFs(const std::filesystem::path& at, const char* size = "64k") : at_(at) {
        std::filesystem::create_directories(at_);
        std::string cmd = "mount -t tmpfs -o size=" + std::string(size) + " norvo-test '" +
                          at_.string() + "' 2>/dev/null";
        mounted_ = std::system(cmd.c_str()) == 0;
    }
    ~TinyFs() {
        if (mounted_) std::system(("umount '" + at_.string() + "' 2>/dev/null").c_str());
    }
    bool mounted() const { return mounted_; }
    bool makeReadOnly() {
        return mounted_ &&
               std::system(("mount -o remount,ro '" + at_.string() + "' 2>/dev/null").c_str()) == 0;
    }
    const std::filesystem::path& path() const { return at_; }

private:
    std::filesystem::path at_;
    bool mounted_ = false;
};

}  // namespace norvo_test
