// Data and switches that the tests of several folders share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

namespace norvo_test {

// True in the sanitizer build, where tests shrink their largest data (never their logic).
inline bool sanitized() {
    return std::getenv("NORVO_SANITIZED") != nullptr;
}

// n reproducible pseudo-random bytes for file contents; the same seed gives the same bytes.
inline std::string randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 g(seed);
    std::string s(n, '\0');
    for (std::size_t i = 0; i + 4 <= n; i += 4) {
        const uint32_t v = g();
        std::memcpy(&s[i], &v, 4);
    }
    for (std::size_t i = n & ~std::size_t(3); i < n; ++i) s[i] = static_cast<char>(g());
    return s;
}

// A value in KiB from /proc/PID/status, such as "VmRSS" (resident size) or "VmHWM" (its peak,
// reset by writing 5 to /proc/PID/clear_refs); 0 when not found.
inline long processStatusKb(int pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
    return 0;
}

}  // namespace norvo_test
