// ZR_ThreadControl: the control record of one service thread. The starter zeroes the bytes,
// sets the owner, starts the thread and polls until `running` (or `started`) is set; the
// stopper sets `stopRequest`, wakes the thread by its own means and polls until `running` is
// 0. The bytes are read and written from two threads without a lock, hence atomics.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/thread.h"

template <class Owner>
struct ZR_ThreadControl {
    std::atomic<uint8_t> running{0};
    std::atomic<uint8_t> stopRequest{0};
    std::atomic<uint8_t> started{0};
    std::atomic<uint32_t> threadId{0};
    Owner* owner = nullptr;
    platform::Thread thread;

    void clear(Owner* o) {
        running = 0;
        stopRequest = 0;
        started = 0;
        threadId = 0;
        owner = o;
    }
};
