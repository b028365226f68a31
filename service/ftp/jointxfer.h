// Limits and texts of the joint sub-protocol (JKEY, RETM, STOM and the loops on the data
// connection) and of the transfers over the control connection (CGET, CPUT, TFBS).
#pragma once

#include <cstddef>
#include <cstdint>

#include "service/core/codes.h"

constexpr std::size_t kJointLineArea = 2048;        // received lines must end within it
constexpr std::size_t kJointShortestRequest = 6;    // bytes with CR LF
constexpr std::size_t kJointShortestDataLine = 50;  // DATA / DEOF lines of an upload, with CR LF
constexpr std::size_t kJointShortestCommand = 6;    // characters before '|'
constexpr std::size_t kJointBlockMax = 524288;      // largest block; download block with loginFlag2
constexpr std::size_t kJointBlockSmall = 507904;    // download block without loginFlag2
constexpr std::size_t kJointReadOffset = 4096;      // where a download reads its blocks
// Below this many bytes of a block still to come, an upload receives them through memory.
constexpr std::size_t kJointSpliceMin = 65536;
constexpr std::size_t kJointBufferSize = kTransferBufferSize;  // the transfer buffer
constexpr std::size_t kJointOutLine = 3000;                    // longest line the service sends

constexpr int kJointDone = 1, kJointFailed = 0, kJointStopped = -1;

// How a joint loop ended: the client said EXIT, a request or block failed, or the session
// was told to stop.
enum class ZR_JointEnd { kExit, kFailed, kStopped };

constexpr std::size_t kCtrlFrameHeader = 15;  // 13 bytes of text, CR LF
constexpr std::size_t kCtrlFrameText = 13;
constexpr std::size_t kCtrlBlockMax = 524288;

inline constexpr char kJointDoneReply[] = "%d joint transfer done";

#include "platform/socket.h"

#include "service/core/codes.h"

template <typename T>
class ZR_Shared;

// The work of T256: SHA-256 over 2 GiB (2048 passes over a 1 MiB buffer made from the
// seed). Writes 64 hexadecimal characters into out (65 bytes) and the time taken. False
// when the buffer cannot be had, the stop flag is set, or the client sends anything on its
// control connection (polled every 16 passes).
bool sha256Benchmark(uint32_t seed, char* out, uint32_t& elapsedMs, const ZR_Shared<bool>& stop,
                     platform::Socket control);
