/*
 * The tracking thread only raises and lowers its running flag, and the stop path polls that flag
 * before clearing the holder.
 */
#include "client/engine/qos.h"

#include "client/engine/qornclient.h"
#include "platform/clock.h"

// Leaves running untouched, since QosThread sets and clears it.
void ZR_QosFunc::reset() {
    reserved = 0;
    tracking = 0;
    total = 0;
    done = 0;
    released = 0;
    lastError = 0;
    handle = nullptr;
}

void QosThread(ZR_QosFunc* holder) {
    if (holder == nullptr) return;
    holder->running = 1;
    holder->handle = nullptr;
    holder->tracking = 0;
    platform::sleepMs(1);
    holder->running = 0;
}

// Waits first because reset() writes handle, a plain pointer QosThread also writes.
void ZR_QornClient::StopQos() {
    while (qos.running) platform::sleepMs(1);
    qos.tracking = 0;
    qos.reset();
}
