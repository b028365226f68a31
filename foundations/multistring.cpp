/*
 * Keeps the list as bytes in one buffer: append() writes at the end of the bytes in use and calls
 * grow() when the text does not fit, while next() walks the same buffer by string length. The
 * first append allocates the buffer. Growing moves the bytes, so pointers from next() or data()
 * are invalid afterwards.
 */
#include "foundations/multistring.h"

#include <cstring>

ZR_MultiString::ZR_MultiString() : ZR_MultiString(ZR_MMemXPool::processPool()) {}

ZR_MultiString::ZR_MultiString(ZR_MMemXPool* listPool) : pool(listPool) {}

ZR_MultiString::~ZR_MultiString() {
    ZR_MMemXPool::freeTo(pool, buffer_);
    buffer_ = cursor_ = nullptr;
}

bool ZR_MultiString::grow(uint64_t n) {
    if (capacity_ >= kMultiStringMaxCapacity) return false;
    // Rounding down drops at most 1023 and 2048 is added, so size exceeds n plus twice the
    // capacity. With capacity 16382 and n 100, 32864 becomes 32768, then 34816.
    const uint64_t size = ((n + 2 * capacity_) & ~uint64_t(1023)) + 2048;
    char* fresh = static_cast<char*>(ZR_MMemXPool::allocFrom(pool, size));
    if (!fresh) return false;
    std::memcpy(fresh, buffer_, length_);
    ZR_MMemXPool::freeTo(pool, buffer_);
    buffer_ = fresh;
    capacity_ = size - 2;
    buffer_[length_] = 0;
    buffer_[size - 1] = 0;
    // The old buffer is gone, so the reader starts again from the first string.
    cursor_ = buffer_;
    atFirst = 1;
    return capacity_ >= length_ + n + 2;
}

bool ZR_MultiString::append(const char* text) {
    if (!text) return false;
    const uint64_t n = std::strlen(text);
    if (refuseEmpty && n == 0) return false;
    if (!buffer_) {
        buffer_ = static_cast<char*>(ZR_MMemXPool::allocFrom(pool, kMultiStringFirstSize));
        if (!buffer_) return false;
        cursor_ = buffer_;
        atFirst = 1;
        buffer_[0] = buffer_[1] = buffer_[kMultiStringFirstSize - 1] = 0;
        capacity_ = kMultiStringFirstSize - 2;
        length_ = 0;
    }
    // The 2 covers the string's own zero byte and the closing one, so the first buffer holds a
    // string of up to 16380 bytes.
    if (capacity_ < length_ + n + 2 && !grow(n)) return false;
    std::memcpy(buffer_ + length_, text, n);
    length_ += n;
    buffer_[length_] = 0;
    length_ += 1;
    buffer_[length_] = 0;  // the list's closing zero byte
    count += 1;
    return true;
}

const char* ZR_MultiString::next() {
    if (!buffer_ || !cursor_ || *cursor_ == 0) return endText_;
    if (atFirst) {
        atFirst = 0;
        return cursor_;
    }
    cursor_ += std::strlen(cursor_) + 1;
    if (*cursor_ == 0) return endText_;
    return cursor_;
}
