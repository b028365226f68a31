// Shared pieces of the session task and the command handlers: the session log helpers and
// the reply helper every handler uses.
#pragma once

#include <cstdarg>
#include <cstdint>

class ZR_QornSvr;
class ZR_FtpSession;

constexpr int kReplyTimeout = 65;         // seconds every handler gives a reply
constexpr uint32_t kRecvWaitMs = 20000;   // one wait of the command-line reader
constexpr uint32_t kSendWaitMs = 3000;    // one wait of the reply sender
constexpr int64_t kControlTlsLimit = 65;  // seconds the control handshake may take
constexpr uint32_t kTlsWaitMs = 2000;
constexpr int kTlsIdleCycles = 20;

// The session task that a pool worker runs for one accepted control connection; the program
// hands it to the server as its sessionTask. family: 0 IPv4, 1 IPv6. 0 when the session ran,
// -1 without a server, -2 for an index beyond the table.
int ftpSessionTask(int index, int family, ZR_QornSvr* server);

// Writes "<tag><text>" to the session log (the tag is built in the session's tagText).
void sessionLogf(ZR_FtpSession& s, const char* format, ...) __attribute__((format(printf, 2, 3)));
