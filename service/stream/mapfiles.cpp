#include "service/stream/mapfiles.h"

#include <cstdio>
#include <new>

ZR_MapFiles::ZR_MapFiles() {}

ZR_MapFiles::~ZR_MapFiles() { release(); }

bool ZR_MapFiles::start() {
    release();
    if (tableSize < kMapTableMin) tableSize = kMapTableMin;
    if (tableSize > kMapTableMax) tableSize = kMapTableMax;
    table_.reset(new (std::nothrow) uint8_t[tableSize]());
    if (!table_) return false;
    capacity = tableSize;
    stopping = false;
    return true;
}

void ZR_MapFiles::release() {
    if (logOn) log.flushToOwner();
    table_.reset();
    capacity = 0;
    activeCount = 0;
    longCount = 0;
}

int ZR_MapFiles::maintain() {
    if (stopping || !table_) return 0;
    return 0;
}

int ZR_MapFiles::removeAllLong() { return 0; }

int ZR_MapFiles::listEntry(int position, char* out, std::size_t size) {
    if (!out || size == 0) return 0;
    int n;
    if (!table_)
        n = std::snprintf(out, size, "200 map file not ready.\r\n");
    else if (position < 0 || position >= static_cast<int>(capacity))
        n = std::snprintf(out, size, "200 out of range [max:%u]\r\n", capacity.load());
    else
        n = std::snprintf(out, size, "200 %d [max:%u] item not active\r\n", position,
                          capacity.load());
    return n < 0 || static_cast<std::size_t>(n) >= size ? 0 : n;
}

int ZR_MapFiles::listEntryNext(int, char*) { return 0; }
