// Data-connection I/O of a control session: sending and receiving over the data connection
// (plain or TLS), the TLS accept on it, and the active connect and passive accept that make it.
//
// Every wait is a poll of at most 3 seconds that also watches the control connection and the
// session's stop flag: anything the client sends on the control connection (ABOR, QUIT) or a
// broken control connection ends the data operation at once, and the command loop reads the
// line afterwards. The operations never reply; each returns how it ended (ZR_Result: done, or
// failed with its cause's code) and leaves the place where it waits in waitPoint.
//
// The ZR_QornSvr members of the same names (sendAll, recvData, ...) find the session by index
// and family, call these and keep a failed result's cause for the status lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/socket.h"
#include "service/core/codes.h"

class ZR_FtpSession;
typedef struct ssl_ctx_st SSL_CTX;

constexpr uint32_t kDataPollMs = 3000;  // longest single wait of the data I/O
constexpr uint32_t kTlsPollMs = 2000;   // longest single wait of a data TLS handshake
constexpr int64_t kTlsHandshakeSeconds = 65;
constexpr int kTlsIdleCycleLimit = 20;  // handshake steps without progress or want
constexpr int kActiveSendBuffer = 32768;
constexpr int kPassiveListenSendBuffer = 16384;
constexpr int kPassiveBacklog = 2;
// Random ports of the system's range tried for a passive listener before port 0.
constexpr int kPassiveRandomTries = 4;
// The ports of the system's range that the draws pick from: a fixed set, so that the TCP bind
// rules of a confinement can name every one (a rule per port; each rule is copied whenever a
// thread confines itself further, at every log-in).
constexpr std::size_t kPassiveDrawPorts = 64;

// How a receive ended, beyond the status code: a peer that closed the data connection in order
// (a plain FIN, or under TLS its close notice) tells a finished upload from a broken one. kCut:
// a TLS peer closed its socket without the close notice (killed, crashed, its link lost), so
// what it sent may be short.
enum class ZR_DataEnd { kNone, kPeerClosed, kCut, kBroken };

// What making the data connection (ZR_QornSvr::openDataConnection) came to: each failure has
// a reply of its own.
enum class ZR_DataOpen { kOpen, kConnectFailed, kTlsFailed };

// Sends all `length` bytes. Done when all were sent. On TLS, `flush` false leaves the last
// records in the write buffer, so that a stream of blocks leaves in full-sized socket writes
// (dataFlush sends them at its end).
ZR_Result dataSendAll(ZR_FtpSession& s, const void* data, int64_t length, int64_t timeoutSeconds,
                      bool flush = true);
// Sends what a TLS write buffer still holds. Done when nothing is left.
ZR_Result dataFlush(ZR_FtpSession& s, int64_t timeoutSeconds);
// Sends `count` bytes of an open file from `offset` on, or up to its end when it is shorter.
// Plain data goes from the file cache to the socket; under TLS the file is read through
// `buffer` (bufferSize bytes a read; without one a TLS send fails) and the write buffer is
// flushed at the end. `sent` tells how many went out; done when all of them did, failed
// without a code when the file could not be read.
ZR_Result dataSendFile(ZR_FtpSession& s, int fileFd, int64_t offset, int64_t count,
                       int64_t timeoutSeconds, int64_t& sent, char* buffer = nullptr,
                       std::size_t bufferSize = 0);
// Receives exactly `length` bytes (done) or fails; `received` tells what is in the buffer,
// `ended` that the data connection is finished; `how` (optional) whether the peer closed it.
ZR_Result dataRecv(ZR_FtpSession& s, void* buffer, int64_t length, int64_t timeoutSeconds,
                   int64_t& received, bool& ended, ZR_DataEnd* how = nullptr);
// Receives a plain (not TLS) data connection straight into a file at its position, with no
// copy through memory, until the peer closes it in order (done) or the receive ends as
// dataRecv's do; what arrived is in the file either way. The time-out counts for each
// blockBytes received. kStatusFileWriteFailed: the file refused bytes; kStatusDataNoPipe:
// nothing was received, dataRecv must serve. `received`: bytes written to the file.
ZR_Result dataRecvFile(ZR_FtpSession& s, int fileFd, int64_t blockBytes, int64_t timeoutSeconds,
                       int64_t& received);
// As dataRecvFile through a pipe the caller keeps (platform::SocketToFile, open), and with a
// count: exactly count bytes go to the file (done), and a close before them fails; a count
// below 0 receives until the peer closes.
ZR_Result dataRecvFileThrough(ZR_FtpSession& s, platform::SocketToFile& pipe, int fileFd,
                              int64_t count, int64_t blockBytes, int64_t timeoutSeconds,
                              int64_t& received);
// Receives until a received block holds a line feed; `received` covers every byte received.
ZR_Result dataRecvLine(ZR_FtpSession& s, char* buffer, int64_t length, int64_t timeoutSeconds,
                       int64_t& received);
// Server side of the TLS handshake on the data socket (dataTls must be set). A handshake that
// dataWaitBeforeCommand began goes on where it stands.
ZR_Result dataAcceptTls(ZR_FtpSession& s, SSL_CTX* context);
// The command loop's wait for the control socket (readable, or writable with controlWrite) for
// up to waitMs: platform::kWaitReady, kWaitTimeout or kWaitError as the socket waits give them.
// In passive mode with a TLS data connection it serves that connection meanwhile: it takes it
// from the listener when the client connects and runs the TLS handshake when the client starts
// it, one step at a time and never waiting on the data socket. A client may start that
// handshake before its transfer command and read the control connection again only once the
// server has answered it (curl does); the command then finds the connection ready.
int dataWaitBeforeCommand(ZR_FtpSession& s, SSL_CTX* context, bool controlWrite, uint32_t waitMs);
// Starts a non-blocking connect of a socket (platform::connectStart); a confined session has
// the service start it.
using ZR_ConnectStart = std::function<bool(platform::Socket, const platform::SocketAddress&)>;
// Active mode: connects a new data socket to the control connection's peer at activePort,
// the connect started by start.
ZR_Result dataConnectActive(ZR_FtpSession& s, int64_t connectTimeoutSeconds,
                            const ZR_ConnectStart& start);
// Passive mode: accepts on the listening socket in dataSocket, only from the control peer
// (at once when dataWaitBeforeCommand took the connection already).
ZR_Result dataAcceptPassive(ZR_FtpSession& s, int64_t connectTimeoutSeconds);

// The ports [first, end) of the configured passive range that openPassiveListenerAt tries;
// false when the settings configure no range (the system's port range is used then).
bool passivePortRange(uint16_t basePort, uint16_t limitCount, uint32_t& first, uint32_t& end);

// The ports the passive draws pick from: kPassiveDrawPorts ports above 1024 spread over the
// system's port range, chosen once per process (the first call reads the range).
const std::vector<uint16_t>& passiveDrawPorts();

// The passive listening socket for a session: ports basePort.. by the rules of the passive
// port settings, else one of the system's port range (above 1024). kInvalidSocket on failure.
// outsideRange tells that a range was configured and none of its ports could be listened on.
platform::Socket openPassiveListenerAt(platform::AddressFamily family, int sessionIndex,
                                       uint16_t basePort, uint16_t limitCount, uint16_t& port,
                                       bool* outsideRange = nullptr);

// Whether a data connection can be made in the session's mode (the readiness rule shared by
// the listing and transfer handlers).
bool isDataChannelReady(const ZR_FtpSession& s);
