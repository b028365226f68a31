// The stream service's reply heads, as a peer reads them, and the content type of a file
// reply.
#pragma once

#include <cinttypes>
#include <cstdint>

#include "service/stream/websvr.h"

inline constexpr char kReplyWhole[] =
    "HTTP/1.1 200 OK\r\nContent-Type: %s\r\nContent-Length: %" PRId64
    "\r\nConnection: close\r\n\r\n";
inline constexpr char kReplyRange[] =
    "HTTP/1.1 206 OK\r\nContent-Type: %s\r\nContent-Length: %" PRId64
    "\r\nContent-Range: bytes %" PRId64 "-%" PRId64 "/%" PRId64 "\r\nConnection: close\r\n\r\n";
inline constexpr char kReplyUnsatisfiable[] =
    "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */%" PRId64
    "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
inline constexpr char kReply404[] =
    "HTTP/1.1 404 Not found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
inline constexpr char kReplyThroughput[] =
    "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: "
    "5888888888888888\r\n"
    "Connection: close\r\n\r\n";
// A connection the service cannot serve; the Retry-After is kHttpRetryAfterSeconds.
inline constexpr char kReplyBusy[] =
    "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 1\r\nContent-Length: 0\r\n"
    "Connection: close\r\n\r\n";
static_assert(kHttpRetryAfterSeconds == 1, "kReplyBusy names the Retry-After");
inline constexpr char kOctetStream[] = "application/octet-stream";

// The accept thread's lines when a session gives way to a new connection (its position).
inline constexpr char kLogGaveWayBeforeHead[] =
    "Http main: <position=%d without a head gives way to a new connect>\r\n";
inline constexpr char kLogReaderGaveWay[] =
    "Http main: <position=%d, the slowest reader of a full table, gives way to a new "
    "connect>\r\n";

// The longest a reply head may take to go out.
inline constexpr int64_t kHeadSendSeconds = 65;
