// Zr_OsLog: the service's event-log source "NorvoSvr.exe". Entries carry the event id
// 0xC0020001; type 4 marks start, success and problems the start survives, type 1 a failure
// that ends the start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/eventlog.h"

constexpr const char* kEventSourceName = "NorvoSvr.exe";
constexpr uint32_t kServiceEventId = 0xC0020001u;
// Entries are cut to the length a Windows entry of the service could hold (1004 UTF-16
// units); UTF-8 needs up to three bytes for each.
constexpr std::size_t kEventTextMax = 1004 * 3;

class Zr_OsLog {
public:
    Zr_OsLog();
    virtual ~Zr_OsLog();
    Zr_OsLog(const Zr_OsLog&) = delete;
    Zr_OsLog& operator=(const Zr_OsLog&) = delete;

    bool registerSource(const char* name = kEventSourceName);
    void deregisterSource();
    bool isRegistered() const { return source_.isOpen(); }
    bool hasBuffer() const { return buffer_ != nullptr; }
    // One entry; false when the source is not registered or the entry could not be sent.
    bool report(int type, const char* text);

private:
    platform::EventLog source_;
    std::unique_ptr<char[]> buffer_;  // the message buffer, made at construction
    std::mutex bufferLock_;           // the start sequence and the listener both report
};

// Text of the last error entry (type 1) that any source of the process reported, "" when none:
// the service manager shows it with a failed start.
std::string lastErrorEvent();
