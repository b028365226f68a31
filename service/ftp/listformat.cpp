/*
 * Turns one listing entry at a time into a line of text in a buffer the caller owns. The line
 * builders keep no state and follow one path: refuse an over-long name, format with a bound, and
 * map a formatting failure to 0, so a caller can add the result to its fill count. The facts line
 * first converts its time to UTC text; the others print the time as a plain number or leave it
 * out.
 */
#include "service/ftp/listformat.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/clock.h"
#include "platform/format.h"
#include "service/core/vpath.h"

namespace {

int fitted(int n) {
    return n < 0 ? 0 : n;
}

// A string_view need not end in a zero, so each name is printed with %.*s, whose precision
// argument must be an int.
int nameLen(std::string_view name) {
    return static_cast<int>(name.size());
}

}  // namespace

void factsTimeText(int64_t t, char out[32]) {
    // Times before 1970 are raised to 0, which prints as 19700101000000.
    if (t < 0) t = 0;
    std::tm tm{};
    if (!platform::utcTime(t, tm) ||
        platform::boundedFormat(out, 32, "%d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec) < 0)
        std::memcpy(out, "19000101010101", 15);
}

int formatFactsLine(char* out, std::size_t cap, std::string_view name, int64_t time, uint64_t size,
                    bool isDir, int kind) {
    if (name.size() > kMaxListedName) return 0;
    // The limit includes the closing zero, so a facts line holds at most 4000 characters even in a
    // larger buffer.
    if (cap > kListLineMax + 1) cap = kListLineMax + 1;
    char when[32];
    factsTimeText(time, when);
    if (isDir) {
        if (kind == kFactsDir)
            return fitted(platform::boundedFormat(out, cap, "type=dir;modify=%s; %.*s\r\n", when,
                                                  nameLen(name), name.data()));
        return fitted(platform::boundedFormat(out, cap, "type=%s;modify=%s; %.*s\r\n",
                                              kind == kFactsCurrentDir ? "cdir" : "pdir", when,
                                              nameLen(name), name.data()));
    }
    return fitted(platform::boundedFormat(out, cap,
                                          "type=file;modify=%s;size=%" PRId64 "; %.*s\r\n", when,
                                          static_cast<int64_t>(size), nameLen(name), name.data()));
}

int formatSimpleLine(char* out, std::size_t cap, uint64_t size, int type, int64_t time,
                     std::string_view name) {
    if (name.size() > kMaxListedName) return 0;
    // Size 255, type 1, time 16 and name a give "ff 1 10 |a". The cast makes a negative time print
    // as a large unsigned value.
    return fitted(platform::boundedFormat(out, cap, "%" PRIx64 " %d %" PRIx64 " |%.*s\r\n", size,
                                          type, static_cast<uint64_t>(time), nameLen(name),
                                          name.data()));
}

int formatListLine(char* out, std::size_t cap, char typeChar, uint64_t size,
                   std::string_view name) {
    if (name.size() > kMaxListedName) return 0;
    return fitted(platform::boundedFormat(
        out, cap, "%crw-rw-rw- 1 user group %" PRId64 " Feb 01 2008 %.*s\r\n", typeChar,
        static_cast<int64_t>(size), nameLen(name), name.data()));
}

int formatCompactLine(char* out, std::size_t cap, char mark, uint64_t size, int type, int64_t time,
                      std::string_view name) {
    if (name.size() > kMaxListedName) return 0;
    return fitted(platform::boundedFormat(out, cap, "200%c%" PRIx64 " %d %" PRIx64 " |%.*s\r\n",
                                          mark, size, type, static_cast<uint64_t>(time),
                                          nameLen(name), name.data()));
}
