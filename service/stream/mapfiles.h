// ZR_MapFiles: the table of mapped files that control sessions fill through the map commands
// and the HTTP stream service serves.
//
// This minimal form holds the interface and the settings the server's start and stop
// sequences, the loader and the report use; the table's entries and upkeep are built in
// place of it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "foundations/lock.h"
#include "service/runtime/daemonlog.h"

constexpr uint16_t kMapTableMin = 64;
constexpr uint16_t kMapTableMax = 1024;

class ZR_WebSvr;

class ZR_MapFiles {
public:
    ZR_MapFiles();
    virtual ~ZR_MapFiles();
    ZR_MapFiles(const ZR_MapFiles&) = delete;
    ZR_MapFiles& operator=(const ZR_MapFiles&) = delete;

    // Frees an old table, clamps the size to 64..1024, makes the table; false when memory
    // is short.
    bool start();
    // Frees the table (the stop sequence); the log's pending lines go to the FTP log first.
    void release();
    int maintain();
    int removeAllLong();
    int listEntry(int position, char* out, std::size_t size);
    int listEntryNext(int position, char* out);

    // Settings (the loader sets them before start).
    uint16_t tableSize = 160;       // Max_items
    int32_t mimeLevel = 10;         // Http_mimetype
    int64_t timeoutNormal = 300;    // Timeout_normal
    int64_t timeoutMedia = 480;     // Timeout_media
    int64_t timeoutLongmap = 129600;  // Timeout_longmap

    ZR_MinMemLog log;               // owner: the FTP log
    bool logOn = false;             // Log_level > 3
    std::atomic<bool> stopping{false};
    std::atomic<uint32_t> capacity{0};
    std::atomic<uint32_t> activeCount{0};
    std::atomic<uint32_t> longCount{0};
    ZR_WebSvr* stream = nullptr;    // asked which session serves an entry
    ZR_Lock lock;                   // probe code 3001

private:
    std::unique_ptr<uint8_t[]> table_;
};
