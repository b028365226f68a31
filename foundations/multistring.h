// A list of UTF-8 strings in one growing buffer, without a container per string.
//
// The strings lie one after another, each followed by a zero byte, the whole list by a
// second zero byte. The reader next() hands them out in order and then the end text "?"
// (no file or folder name can begin with a question mark, so listers stop at it).
#pragma once

#include <cstdint>

#include "foundations/mempool.h"

// Size of the first buffer; later buffers grow to about twice the capacity.
constexpr uint64_t kMultiStringFirstSize = 16384;
// A buffer of this capacity or more does not grow any further (128 MiB).
constexpr uint64_t kMultiStringMaxCapacity = 134217728;
// What next() gives when there is nothing (more) to read.
constexpr char kMultiStringEnd[] = "?";

class ZR_MultiString {
public:
    // Empty list refusing empty strings, its buffer taken from the process-wide pool as it
    // stands now (null means the heap).
    ZR_MultiString();
    explicit ZR_MultiString(ZR_MMemXPool* pool);
    virtual ~ZR_MultiString();
    ZR_MultiString(const ZR_MultiString&) = delete;
    ZR_MultiString& operator=(const ZR_MultiString&) = delete;

    // Appends a copy of text; false for a null text, an empty one while refuseEmpty is
    // set, or when the buffer cannot grow (the list is then unchanged).
    bool append(const char* text);
    // The next string, or the end text "?".
    const char* next();

    uint64_t capacity() const { return capacity_; }
    uint64_t length() const { return length_; }
    const char* data() const { return buffer_; }

    uint8_t refuseEmpty = 1;  // append refuses an empty string
    uint8_t atFirst = 1;      // the cursor stands on a string not yet handed out
    uint64_t count = 0;       // strings appended
    ZR_MMemXPool* pool = nullptr;

private:
    bool grow(uint64_t n);

    char endText_[2] = {'?', 0};
    char* buffer_ = nullptr;
    uint64_t capacity_ = 0;  // buffer size less 2
    uint64_t length_ = 0;    // bytes in use: every string with its zero byte
    char* cursor_ = nullptr;
};
