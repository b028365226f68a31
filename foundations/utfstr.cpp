/*
 * Converts one zero-terminated text between UTF-8 and UTF-16 and keeps the result inside the
 * object. Both directions take two passes: the first only measures, resultArea then picks the
 * inline area or a new buffer, and the second writes there. The returned pointer belongs to the
 * object, and a later conversion may overwrite or free what it points to.
 */
#include "foundations/utfstr.h"

#include <cstring>

#include "platform/utf.h"

ZR_UtfStr::ZR_UtfStr() : ZR_UtfStr(ZR_MMemXPool::processPool()) {}

ZR_UtfStr::ZR_UtfStr(ZR_MMemXPool* pool) : pool_(pool) {
    inline_.units[0] = 0;
    inline_.units[kUtfInlineUnits - 1] = 0;
}

ZR_UtfStr::~ZR_UtfStr() {
    dropBuffer();
}

void ZR_UtfStr::dropBuffer() {
    ZR_MMemXPool::freeTo(pool_, buffer_);
    buffer_ = nullptr;
    allocatedSize_ = 0;
}

void* ZR_UtfStr::takeBuffer(int32_t bytes) {
    dropBuffer();
    buffer_ = ZR_MMemXPool::allocFrom(pool_, static_cast<uint64_t>(bytes));
    return buffer_;
}

// Example: 161 UTF-16 units exceed the 160 that stay inline, so (161 + 4) * 2 = 330 bytes are
// taken, and units 0 and 164, the first and the last, are zeroed. A short result leaves an earlier
// buffer allocated; the next long one or the destructor frees it.
void* ZR_UtfStr::resultArea(int32_t n, int32_t inlineMax, size_t unitSize, void* inlineArea) {
    if (n <= inlineMax) {
        mode_ = 1;
        return inlineArea;
    }
    mode_ = 2;
    const int32_t bytes = (n + kUtfBufferSpare) * static_cast<int32_t>(unitSize);
    auto* out = static_cast<char*>(takeBuffer(bytes));
    if (!out) return nullptr;
    std::memset(out, 0, unitSize);
    std::memset(out + static_cast<size_t>(n + 3) * unitSize, 0, unitSize);
    allocatedSize_ = bytes;
    return out;
}

char16_t* ZR_UtfStr::fromUtf8(const char* text) {
    // Cleared before the text is read, so the text must not lie in this object's own inline area.
    inline_.units[0] = 0;
    if (!text) return nullptr;
    const size_t len = std::strlen(text);
    const platform::UtfResult need = platform::utf8ToUtf16(text, len, nullptr, 0);
    if (!need.ok() || need.written + 1 > static_cast<size_t>(kUtfMaxResult)) return nullptr;
    const int32_t n = static_cast<int32_t>(need.written + 1);  // terminator included

    auto* out =
        static_cast<char16_t*>(resultArea(n, kUtfInlineMaxUnits, sizeof(char16_t), inline_.units));
    if (!out) return nullptr;
    const platform::UtfResult r = platform::utf8ToUtf16(text, len, out, static_cast<size_t>(n));
    if (!r.ok()) {
        out[0] = 0;
        return nullptr;
    }
    out[r.written] = 0;
    return out;
}

char* ZR_UtfStr::toUtf8(const char16_t* text) {
    inline_.bytes[0] = 0;
    if (!text) return nullptr;
    const size_t len = platform::utf16Length(text);
    const platform::UtfResult need = platform::utf16ToUtf8(text, len, nullptr, 0);
    if (!need.ok() || need.written + 1 > static_cast<size_t>(kUtfMaxResult)) return nullptr;
    const int32_t n = static_cast<int32_t>(need.written + 1);

    auto* out = static_cast<char*>(resultArea(n, kUtfInlineMaxBytes, sizeof(char), inline_.bytes));
    if (!out) return nullptr;
    const platform::UtfResult r = platform::utf16ToUtf8(text, len, out, static_cast<size_t>(n));
    if (!r.ok()) {
        out[0] = 0;
        return nullptr;
    }
    out[r.written] = 0;
    return out;
}
