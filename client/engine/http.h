// The engine's small HTTP/1.1 client for the service's stream service: one GET per
// connection, into a local file or into memory, over TCP or TLS, on a fetch thread of its
// own; and the throughput test, which counts the bytes of the service's test stream for
// about 40 seconds and logs the speed.
//
// The engine owns two contexts: the fetch context, whose thread runs from every connect to
// the next stop, and the speed-test context, whose thread runs one test and ends. While a
// request runs its thread owns the context; other threads read busy and the result and set
// abort only.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/socket.h"
#include "platform/thread.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

class ZR_QornClient;
class ZR_BinMemory;

constexpr size_t kHttpTextMax = 1499;  // address and output texts
constexpr size_t kHttpUrlMin = 9;
constexpr size_t kHttpLocalPathMin = 2;
constexpr size_t kHttpWorkBuffer = 524288;  // one body read
constexpr size_t kHttpRequestMax = 2000;
constexpr size_t kHttpHeadMax = 4000;
constexpr int64_t kHttpBodyMax = 134217728;  // 128 MiB
// A memory target from this size on has its pages made on a thread of its own while the body
// arrives; a smaller one has them made at once, before.
constexpr uint64_t kHttpPageThreadMin = 8u << 20;
constexpr int64_t kHttpRequestSeconds = 125;  // a whole fetch
constexpr int32_t kHttpDefaultTimeout = 125;
constexpr uint16_t kHttpDefaultPort = 80;
constexpr size_t kHttpThreadStack = 6u << 20;
constexpr size_t kSpeedTestBuffer = 1048576;  // one read of the speed test
constexpr uint32_t kSpeedTestMs = 40000;
constexpr int64_t kSpeedTestCap = 107374182400;  // 100 GiB
constexpr int64_t kSpeedTestMinBytes = 64;

// Results of HttpGet besides the body length (above 0).
enum ZR_HttpGetResult : int32_t {
    kHttpNoUrl = -1,
    kHttpNoStreamPort = -2,
    kHttpNoTarget = -4,
    kHttpNoBuffer = -5,
    kHttpFileFailed = -11,
    kHttpConnectFailed = -21,
    kHttpRequestTooLong = -24,
    kHttpSendFailed = -25,
    kHttpNoHead = -30,
    kHttpNoLength = -31,
    kHttpEmptyLength = -32,
    kHttpBadLength = -33,
    kHttpStoreFailed = -34,
    // The status line is not "HTTP/1.x 200" or "206": a refusal's body is never stored.
    kHttpBadStatus = -35,
    // The announced length is 0 or above 128 MiB: nothing is stored. Negative, so that a
    // caller waiting for a result other than 0 is not held to its time-out.
    kHttpLengthRefused = -36,
    // The reply's body comes in a transfer coding (chunked): the reader takes only a body of
    // Content-Length bytes as they are. The log says which coding.
    kHttpEncodingRefused = -37,
    // A 206 whose Content-Range is missing or another range than the whole body from byte 0,
    // which the request asks for. The log says which range.
    kHttpRangeRefused = -38,
    kHttpBodyIncomplete = -40,
};

// Codes HttpConnect leaves in the context's result.
enum ZR_HttpConnectResult : int32_t {
    kHttpConnected = 1,
    kHttpConnectNoPort = -100,
    kHttpConnectNoSocket = -101,
    kHttpConnectNotStarted = -102,
    kHttpConnectError = -103,
    kHttpConnectTimeout = -104,
    kHttpConnectAborted = -105,
    kHttpConnectNoContext = -110,
    kHttpConnectNoTlsObject = -111,
    kHttpConnectAttachFailed = -112,
    // The HTTPS stream showed a certificate other than the control connection's (or, without
    // a TLS control connection, one its pin refuses).
    kHttpConnectWrongCertificate = -113,
    kHttpConnectHandshakeTimeout = -114,
    kHttpConnectHandshakeFailed = -115,
    kHttpConnectWriteWaitFailed = -116,
    kHttpConnectReadWaitFailed = -117,
    kHttpConnectHandshakeAborted = -200,
};

// One HTTP context.
struct ZR_QornClient_Http {
    std::atomic<uint8_t> running{0};
    std::atomic<uint8_t> started{0};
    std::atomic<uint8_t> busy{1};
    std::atomic<uint8_t> stop{0};
    std::atomic<uint8_t> abort{0};
    uint8_t ipv4 = 1;
    uint8_t tls = 0;
    uint16_t port = kHttpDefaultPort;
    std::atomic<uint32_t> threadId{0};
    int32_t timeout = kHttpDefaultTimeout;
    std::atomic<int32_t> result{0};
    std::atomic<int64_t> byteCount{0};
    platform::Socket socket = platform::kInvalidSocket;
    uint8_t serverAddress[16] = {};
    SSL_CTX* tlsContext = nullptr;  // the session's; not owned
    SSL* tlsObject = nullptr;       // owned, per request
    char address[kHttpTextMax + 1] = {};
    char output[kHttpTextMax + 1] = {};
    ZR_BinMemory* memory = nullptr;
    ZR_QornClient* owner = nullptr;
    // How long the speed test counts; tests shorten it.
    uint32_t speedTestMs = kSpeedTestMs;
    platform::Thread thread;

    // The set-up values: IPv4, no TLS, port 80, time-out 125, busy, texts empty, no targets.
    void reset();
    // Frees the TLS object, shuts the socket down and closes it.
    void closeConnection();
};

// The fetch thread: waits for WM_WORKTHREAD_WAKE and runs one HttpGet per wake-up.
void HttpThread(ZR_QornClient_Http* context);
// One GET of url into the local file (non-empty path) or the memory target: the body's
// length, or one of ZR_HttpGetResult.
int32_t HttpGet(ZR_QornClient* engine, ZR_QornClient_Http* context, const char* url,
                const char* localPath, ZR_BinMemory* memory);
// The TCP connect and, for HTTPS, the handshake; its code goes to the context's result.
bool HttpConnect(ZR_QornClient_Http* context);
// The speed-test thread: one test, then it ends.
void HttpSpeedTestThread(ZR_QornClient_Http* context);
// The test: 1 a speed was measured, 0 it failed after connecting, negative before.
int32_t HttpSpeedTest(ZR_QornClient* engine, ZR_QornClient_Http* context, int64_t* byteCount);
// The log line of a test: the failed line, or the done line with the speed text of total
// bytes over elapsedMs. The text length, -1 when it does not fit.
int SpeedTestText(bool failed, int64_t total, uint64_t elapsedMs, char* out, size_t size);
