/*
 * Sends the service's messages to the event log and keeps the latest error text for the whole
 * process. report returns false unless registerSource has succeeded before it.
 */
#include "service/core/oslog.h"

#include <cstring>
#include <mutex>
#include <new>

namespace {
std::mutex gLastErrorMutex;
std::string gLastError;
}  // namespace

std::string lastErrorEvent() {
    std::lock_guard<std::mutex> g(gLastErrorMutex);
    return gLastError;
}

Zr_OsLog::Zr_OsLog() : buffer_(new (std::nothrow) char[kEventTextMax + 1]) {}

Zr_OsLog::~Zr_OsLog() {
    deregisterSource();
}

bool Zr_OsLog::registerSource(const char* name) {
    if (source_.isOpen()) return true;
    return source_.open(name);
}

void Zr_OsLog::deregisterSource() {
    source_.close();
}

bool Zr_OsLog::report(int type, const char* text) {
    if (!source_.isOpen() || !buffer_ || !text) return false;
    std::lock_guard<std::mutex> hold(bufferLock_);
    std::size_t n = std::strlen(text);
    if (n > kEventTextMax) {
        // The loop starts at the first dropped byte: if byte 3012 continues a character begun at
        // 3011, n becomes 3011 and that character is dropped whole.
        n = kEventTextMax;
        // Do not cut a UTF-8 sequence in half.
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    }
    std::memcpy(buffer_.get(), text, n);
    buffer_[n] = 0;
    // Stored before sending, so the text is kept even if the send fails.
    if (type == platform::kEventTypeError) {
        std::lock_guard<std::mutex> g(gLastErrorMutex);
        gLastError.assign(buffer_.get(), n);
    }
    return source_.report(type, kServiceEventId, buffer_.get());
}
