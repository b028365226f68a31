#include "foundations/lock.h"

#include <new>

ZR_Semaphore::ZR_Semaphore()
    : handle_(new (std::nothrow) platform::Semaphore(0, kSemaphoreMaxCount)) {
    valid_ = handle_ ? 1 : 0;
}

ZR_Semaphore::~ZR_Semaphore() {
    handle_.reset();
    valid_ = 0;
}

bool ZR_Semaphore::wait(uint32_t timeoutMs) {
    return valid_ && handle_->wait(timeoutMs);
}

bool ZR_Semaphore::release(int32_t n) {
    return valid_ && handle_->release(n);
}

int ZR_Semaphore::drain(int maxTakes) {
    int taken = 0;
    while (valid_ && taken < maxTakes && handle_->wait(0)) ++taken;
    return taken;
}

bool ZR_Semaphore::releaseSingle() {
    if (!valid_) return false;
    // A waiter woken by this call must find one count, not a backlog of old wake-ups.
    drain(kSemaphoreMaxCount);
    return handle_->release(1);
}
