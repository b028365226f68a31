// UTF-8 <-> UTF-16 conversion of one text at a time, for the places that need UTF-16.
//
// All text inside the system is UTF-8. A ZR_UtfStr converts one text and holds the result
// until its next conversion or its destruction: short results (up to 160 UTF-16 units or
// 320 UTF-8 bytes, terminator included) in its inline area without any allocation, longer
// ones (up to 8192 units or bytes) in a buffer from the memory pool or the heap. Every
// buffer leaves room for three more units after the terminator, so that a caller may
// append up to two characters and a new terminator in place. Invalid input is replaced by
// U+FFFD, one per invalid sequence.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundations/mempool.h"

// Units (UTF-16) or bytes (UTF-8) of the inline area.
constexpr int32_t kUtfInlineUnits = 164;
// The longest results, terminator included, that stay in the inline area.
constexpr int32_t kUtfInlineMaxUnits = 160;
constexpr int32_t kUtfInlineMaxBytes = 320;
// The longest result, terminator included, in UTF-16 units or UTF-8 bytes.
constexpr int32_t kUtfMaxResult = 8192;
// Units (bytes) an allocated buffer has beyond the result and its terminator.
constexpr int32_t kUtfBufferSpare = 4;

class ZR_UtfStr {
public:
    // The pool is the process-wide pool as it stands now (null means the heap).
    ZR_UtfStr();
    explicit ZR_UtfStr(ZR_MMemXPool* pool);
    virtual ~ZR_UtfStr();
    ZR_UtfStr(const ZR_UtfStr&) = delete;
    ZR_UtfStr& operator=(const ZR_UtfStr&) = delete;

    // The zero-terminated UTF-16 form of a zero-terminated UTF-8 text, or null for a null
    // text, one of more than 8191 units or a failed allocation.
    char16_t* fromUtf8(const char* text);
    // The zero-terminated UTF-8 form of a zero-terminated UTF-16 text, or null for a null
    // text, one of more than 8191 bytes or a failed allocation.
    char* toUtf8(const char16_t* text);

    // 0 nothing converted yet, 1 the last result lies in the inline area, 2 in the buffer.
    int32_t mode() const { return mode_; }
    int32_t allocatedSize() const { return allocatedSize_; }
    const void* allocatedBuffer() const { return buffer_; }
    const char16_t* inlineArea() const { return inline_.units; }

private:
    void dropBuffer();
    void* takeBuffer(int32_t bytes);
    // Where a result of n units (terminator included) goes: the inline area up to inlineMax
    // units, else a fresh buffer of n + 4 units with its first unit and unit n + 3 zeroed.
    // Null when no buffer could be had.
    void* resultArea(int32_t n, int32_t inlineMax, size_t unitSize, void* inlineArea);

    union {
        char16_t units[kUtfInlineUnits];
        char bytes[kUtfInlineUnits * 2];
    } inline_;
    void* buffer_ = nullptr;
    int32_t mode_ = 0;
    int32_t allocatedSize_ = 0;
    ZR_MMemXPool* pool_ = nullptr;
};
