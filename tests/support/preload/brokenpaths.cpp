// A library that a test preloads into the service to switch its path checks off: links are
// no longer resolved (realpath gives the path back as it came), and opens follow links and
// leave the folder they were meant to stay beneath (openat2's resolve limits and O_NOFOLLOW
// are dropped). What a session then reaches is what its confinement alone allows.
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>

#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

template <typename F>
F next(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

mode_t modeOf(int flags, va_list& args) {
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace

extern "C" {

long syscall(long number, ...) {
    va_list args;
    va_start(args, number);
    long a[6];
    for (long& x : a) x = va_arg(args, long);
    va_end(args);
    static auto real = next<long (*)(long, ...)>("syscall");
    if (number == SYS_openat2) {
        open_how how{};
        std::memcpy(&how, reinterpret_cast<const void*>(a[2]), sizeof how);
        how.resolve = 0;
        how.flags &= ~static_cast<uint64_t>(O_NOFOLLOW);
        return real(number, a[0], a[1], &how, sizeof how);
    }
    return real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

int openat(int dirfd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    static auto real = next<int (*)(int, const char*, int, ...)>("openat");
    return real(dirfd, path, flags & ~O_NOFOLLOW, mode);
}

int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    static auto real = next<int (*)(const char*, int, ...)>("open");
    return real(path, flags & ~O_NOFOLLOW, mode);
}

char* realpath(const char* path, char* resolved) {
    if (path == nullptr || path[0] != '/') {
        static auto real = next<char* (*)(const char*, char*)>("realpath");
        return real(path, resolved);
    }
    if (resolved == nullptr) return ::strdup(path);
    std::strncpy(resolved, path, 4095);
    resolved[4095] = '\0';
    return resolved;
}
}
