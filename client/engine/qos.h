// ZR_QosFunc: the holder of the network quality-of-service tracking of the connection.
//
// This system has no quality-of-service interface to call: the holder never gets a handle,
// and the engine's QoS option, which would start the tracking thread after log-in, is 0 by
// default and set by nothing. The status display shows the state as not available.
#pragma once

#include <atomic>
#include <cstdint>

class ZR_QosFunc {
public:
    ZR_QosFunc() = default;
    virtual ~ZR_QosFunc() = default;
    ZR_QosFunc(const ZR_QosFunc&) = delete;
    ZR_QosFunc& operator=(const ZR_QosFunc&) = delete;

    // Clears the flags and counters (the stop path).
    void reset();

    uint8_t reserved = 0;
    std::atomic<uint8_t> running{0};
    std::atomic<uint8_t> tracking{0};
    uint32_t total = 0;
    uint32_t done = 0;
    uint32_t released = 0;
    uint32_t lastError = 0;
    void* handle = nullptr;  // always null here
};

// Body of the tracking thread: marks the holder running, finds no quality-of-service handle
// to make, and clears running again. Tracking never starts.
void QosThread(ZR_QosFunc* holder);
