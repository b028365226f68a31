// ZR_BBSBoard: the service's small message board, two rings of 722 bytes.
//
// This minimal form holds what the server's start and stop sequences use (reset, release,
// the on flag); the board's commands are built in place of it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "foundations/lock.h"

constexpr int kBoardAreaSize = 722;

class ZR_BBSBoard {
public:
    ZR_BBSBoard() = default;
    virtual ~ZR_BBSBoard() = default;
    ZR_BBSBoard(const ZR_BBSBoard&) = delete;
    ZR_BBSBoard& operator=(const ZR_BBSBoard&) = delete;

    // Marks the board off, frees both areas and zeroes positions and counters, then makes
    // two zeroed areas; the board is on only when both exist.
    bool reset();
    // Marks the board off and frees both areas; positions and counters 0.
    void release();

    std::atomic<bool> on{false};
    std::unique_ptr<char[]> area1;
    std::unique_ptr<char[]> area2;
    int32_t position1 = 0;
    int32_t position2 = 0;
    std::atomic<uint64_t> posts1{0}, posts2{0};
    ZR_Lock lock1;
    ZR_Lock lock2;
};
