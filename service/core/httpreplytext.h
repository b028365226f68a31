// The reply heads of the HTTP stream service, as a peer reads them, and the content type of a
// file reply. Every reply closes its connection. Those with '%' are formats.
#pragma once

#include <cinttypes>

namespace http_reply {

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
// A connection the service cannot serve now; the Retry-After (seconds) is when a session is
// likely to be free.
inline constexpr char kReplyBusyStart[] = "HTTP/1.1 503 Service Unavailable\r\nRetry-After: ";
inline constexpr char kReplyBusy[] =
    "HTTP/1.1 503 Service Unavailable\r\nRetry-After: %d\r\nContent-Length: 0\r\n"
    "Connection: close\r\n\r\n";
inline constexpr char kOctetStream[] = "application/octet-stream";

}  // namespace http_reply
