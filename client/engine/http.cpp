// The HTTP client of the stream service and the throughput test.
#include "client/engine/http.h"

#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <strings.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "client/engine/localhelp.h"
#include "client/engine/qornclient.h"
#include "client/engine/tlsio.h"
#include "client/engine/tlstrust.h"
#include "foundations/sockethelp.h"
#include "platform/clock.h"
#include "platform/format.h"
#include "platform/misc.h"

namespace {

namespace text {
constexpr char kRequest[] =
    "GET %s HTTP/1.1\r\nConnection: close\r\nRange: bytes=0-\r\nIcy-MetaData: 1\r\n\r\n";
constexpr char kTestRequest[] =
    "GET /%s HTTP/1.1\r\nConnection: close\r\nRange: bytes=0-\r\nIcy-MetaData: 1\r\n\r\n";
constexpr char kContentLength[] = "Content-Length";
constexpr char kContentRange[] = "Content-Range";
constexpr char kTransferEncoding[] = "Transfer-Encoding";
constexpr char kEncodingRefused[] =
    "Error: the stream service sent its reply in a transfer coding (%s), which is not read\r\n";
constexpr char kRangeRefused[] =
    "Error: the stream service sent another range (%s) than the one asked for\r\n";
constexpr char kSpeedFailed[] = "Http network speed test failed: %" PRId64 " bytes";
constexpr char kSpeedDone[] = "Http network speed test done: %" PRId64 " bytes Speed=%s";
constexpr char kWrongCertificate[] =
    "Error: the stream service showed another certificate than the control connection\r\n";
}  // namespace text

constexpr uint32_t kHeadWaitMs = 200;
constexpr uint32_t kTlsWriteWaitMs = 100;
constexpr uint32_t kConnectStepMs = 500;
constexpr int kSocketSendBuffer = 16384;
// The system's receive buffer, which grows with the transfer: a fixed 32 KiB one would hold a
// loopback fetch to a fraction of what the stream service sends.
constexpr int kSocketReceiveBuffer = 0;

int64_t secondsSince(int64_t start) {
    return platform::unixTime() - start;
}

// Takes the session's facts into the context, after releasing what an earlier request left.
void takeSession(ZR_QornClient* engine, ZR_QornClient_Http* c) {
    c->closeConnection();
    const ZR_QornClient_Session* s = engine->session();
    c->timeout = engine->effectiveConnectTimeout();
    c->ipv4 = s->ipv4;
    c->tls = s->streamTls;
    c->tlsContext = s->tlsContext;
    std::memcpy(c->serverAddress, s->serverAddress, sizeof c->serverAddress);
    c->port = s->streamPort;
}

// Sends the whole request, through TLS (a write that asks to be repeated is repeated at
// once, three failed attempts in all) or plainly.
bool sendRequest(ZR_QornClient_Http* c, const char* data, size_t n) {
    if (c->tlsObject != nullptr)
        return engine_tls::writeRepeating(c->tlsObject, c->socket, data, n, kConnectStepMs,
                                          [c] { return c->abort != 0; }) == n;
    size_t sent = 0;
    const int64_t start = platform::unixTime();
    while (sent < n && !c->abort) {
        const int w = SendData(c->socket, data + sent, n - sent);
        if (w < 0) return false;
        if (w == 0) {
            int ready = 0;
            if (!waitWritable(c->socket, &ready, kConnectStepMs) ||
                secondsSince(start) > c->timeout)
                return false;
            continue;
        }
        sent += static_cast<size_t>(w);
    }
    return sent == n;
}

// One read after waiting up to waitMs: bytes read; 0 nothing yet; kReadClosed the peer ended
// the connection (or it broke); kReadWaitFailed the wait itself failed.
constexpr int kReadClosed = -1;
constexpr int kReadWaitFailed = -2;

int readSome(ZR_QornClient_Http* c, char* into, size_t room, uint32_t waitMs, bool& wantWrite) {
    int ready = 0;
    if (c->tlsObject == nullptr || SSL_pending(c->tlsObject) == 0) {
        const bool ok = wantWrite
                            ? waitWritable(c->socket, &ready, static_cast<int>(kTlsWriteWaitMs))
                            : waitReadable(c->socket, &ready, static_cast<int>(waitMs));
        if (!ok) return kReadWaitFailed;
        if (!ready) return 0;
    }
    if (c->tlsObject != nullptr) {
        // One record comes per TLS read: reading on while records are there fills the room
        // with one wait. Reads that ask to be repeated are repeated, three attempts in all.
        size_t got = 0;
        for (int attempt = 0; attempt < 3 && got < room;) {
            const int n = engine_tls::readSome(c->tlsObject, into + got, room - got);
            wantWrite = n == engine_tls::kTlsWantWrite;
            if (n > 0) {
                got += static_cast<size_t>(n);
                continue;
            }
            if (n == engine_tls::kTlsClosed || n == engine_tls::kTlsBroken)
                return got > 0 ? static_cast<int>(got) : kReadClosed;
            if (got > 0 || SSL_pending(c->tlsObject) == 0) break;
            ++attempt;
        }
        return static_cast<int>(got);
    }
    const int n = RecvData(c->socket, into, room);
    if (n > 0) return n;
    return n == 0 ? 0 : kReadClosed;
}

// The request path of a URL: from the first '/' after "://" (the whole URL when there is
// none), or the whole URL without "://".
const char* requestPath(const char* url) {
    const char* scheme = std::strstr(url, "://");
    if (scheme == nullptr) return url;
    const char* slash = std::strchr(scheme + 3, '/');
    return slash ? slash : url;
}

// The reply's status: true for "HTTP/1.x 200" and "HTTP/1.x 206".
bool storableStatus(const char* head) {
    if (std::strncmp(head, "HTTP/1.", 7) != 0 || head[7] < '0' || head[7] > '9' || head[8] != ' ')
        return false;
    return (std::strncmp(head + 9, "200", 3) == 0 || std::strncmp(head + 9, "206", 3) == 0) &&
           (head[12] == ' ' || head[12] == '\r');
}

// The fields of a reply head that the reader acts on. A field is a line of the head whose
// name, before its ':', is the field's name in any case; its value is the rest of the line
// without the blanks around it. A field that comes twice with two values is no field.
struct ReplyHead {
    bool ok = true;  // no field came twice with two values
    std::optional<std::string> length, range, encoding;
};

std::string trimmedValue(const char* from, const char* to) {
    while (from < to && (*from == ' ' || *from == '\t')) ++from;
    while (to > from && (to[-1] == ' ' || to[-1] == '\t')) --to;
    return std::string(from, to);
}

// Reads the fields after the status line of the head (its end NUL-terminated).
ReplyHead readFields(const char* head) {
    ReplyHead h;
    const struct {
        const char* name;
        std::optional<std::string> ReplyHead::*field;
    } fields[] = {{text::kContentLength, &ReplyHead::length},
                  {text::kContentRange, &ReplyHead::range},
                  {text::kTransferEncoding, &ReplyHead::encoding}};
    const char* line = std::strstr(head, "\r\n");
    while (line != nullptr) {
        line += 2;
        const char* end = std::strstr(line, "\r\n");
        const char* stop = end ? end : line + std::strlen(line);
        const char* colon = static_cast<const char*>(std::memchr(line, ':', stop - line));
        for (const auto& f : fields) {
            const size_t n = std::strlen(f.name);
            if (colon == nullptr || static_cast<size_t>(colon - line) != n ||
                strncasecmp(line, f.name, n) != 0)
                continue;
            const std::string value = trimmedValue(colon + 1, stop);
            std::optional<std::string>& slot = h.*f.field;
            if (slot && *slot != value) h.ok = false;
            slot = value;
        }
        line = end;
    }
    return h;
}

// What the length readers below give when they refuse a head; the reason is in refusal.
constexpr int64_t kLengthRefused = -1;

// The body length of Content-Length's value: digits only.
int64_t parseLength(const std::string& value, int32_t& refusal) {
    if (value.empty()) {
        refusal = kHttpEmptyLength;
        return kLengthRefused;
    }
    if (value.find_first_not_of("0123456789") != std::string::npos || value.size() > 18) {
        refusal = kHttpBadLength;
        return kLengthRefused;
    }
    const long long length = std::strtoll(value.c_str(), nullptr, 10);
    if (length <= 0 || length > kHttpBodyMax) {
        refusal = kHttpLengthRefused;
        return kLengthRefused;
    }
    return length;
}

// Whether Content-Range's value ("bytes first-last/total", total possibly "*") is the range
// the request asks for: from byte 0, as long as the body.
bool rangeAsAsked(const std::string& value, int64_t length) {
    unsigned long long first = 0, last = 0;
    char total[24] = {}, more = 0;
    if (strncasecmp(value.c_str(), "bytes ", 6) != 0 ||
        std::sscanf(value.c_str() + 6, " %llu-%llu/%23[0-9*]%c", &first, &last, total, &more) != 3)
        return false;
    if (first != 0 || last + 1 != static_cast<unsigned long long>(length)) return false;
    return std::strcmp(total, "*") == 0 ||
           (std::strchr(total, '*') == nullptr && std::strtoull(total, nullptr, 10) > last);
}

// The body length of a head whose status the reader stores, or a refusal (logged in words
// where the code alone would not say it).
int64_t bodyLength(ZR_QornClient* engine, const char* head, int32_t& refusal) {
    const ReplyHead h = readFields(head);
    auto logged = [&](const char* format, const std::string& value, int32_t code) {
        char line[400];
        platform::boundedFormat(line, sizeof line, format, value.substr(0, 200).c_str());
        if (engine->ThreadLogCallback) engine->ThreadLogCallback(0, line, kLogPlain);
        refusal = code;
        return kLengthRefused;
    };
    // A body in a transfer coding is framed by it: its bytes are not the file's.
    if (h.encoding && strcasecmp(h.encoding->c_str(), "identity") != 0)
        return logged(text::kEncodingRefused, *h.encoding, kHttpEncodingRefused);
    if (!h.ok) {
        refusal = kHttpBadLength;
        return kLengthRefused;
    }
    if (!h.length) {
        refusal = kHttpNoLength;
        return kLengthRefused;
    }
    const int64_t length = parseLength(*h.length, refusal);
    if (length < 0) return kLengthRefused;
    // Security of the data: a part that starts elsewhere would be stored as the file's start.
    if (std::strncmp(head + 9, "206", 3) == 0 && (!h.range || !rangeAsAsked(*h.range, length)))
        return logged(text::kRangeRefused, h.range.value_or("none"), kHttpRangeRefused);
    return length;
}

// The file target; flushed and closed on every way out.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FileHolder = std::unique_ptr<std::FILE, FileCloser>;

// Makes the pages of a large memory target on a thread of its own while the body arrives, from
// the front, as the receive fills them. The system zeroes every fresh page it makes: beside
// the receive, that work leaves the receive's thread. The thread ends before the block can go.
class PageMaker {
public:
    PageMaker(uint8_t* block, uint64_t size) : block_(block), size_(size) {}
    ~PageMaker() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    PageMaker(const PageMaker&) = delete;
    PageMaker& operator=(const PageMaker&) = delete;

    // False when no thread could be made.
    bool start() {
        return thread_.start([this] { run(); }, kStack, false);
    }

private:
    static constexpr size_t kStack = 65536;

    void run() {
        // One large page a step, so that a fetch that ends early ends the thread soon.
        const uintptr_t start = reinterpret_cast<uintptr_t>(block_);
        for (uint64_t made = 0; made < size_ && !stop_;) {
            const uint64_t next =
                ((start + made) / platform::kLargePage + 1) * platform::kLargePage - start;
            const uint64_t until = next < size_ ? next : size_;
            if (!platform::makePages(block_ + made, until - made)) return;
            made = until;
        }
    }

    uint8_t* const block_;
    const uint64_t size_;
    std::atomic<bool> stop_{false};
    platform::Thread thread_;
};

}  // namespace

void ZR_QornClient_Http::reset() {
    running = 0;
    started = 0;
    abort = 0;
    stop = 0;
    busy = 1;
    ipv4 = 1;
    tls = 0;
    port = kHttpDefaultPort;
    timeout = kHttpDefaultTimeout;
    result = 0;
    byteCount = 0;
    address[0] = output[0] = '\0';
    memory = nullptr;
}

void ZR_QornClient_Http::closeConnection() {
    engine_tls::release(tlsObject);
    if (socket != platform::kInvalidSocket) {
        platform::shutdownSocket(socket, platform::kShutdownBoth);
        platform::closeSocket(socket);
        socket = platform::kInvalidSocket;
    }
}

bool HttpConnect(ZR_QornClient_Http* c) {
    auto fail = [c](int32_t code) {
        c->result = code;
        return false;
    };
    if (c->port == 0) return fail(kHttpConnectNoPort);
    c->socket = OpenClientSocket(c->ipv4 != 0, kSocketSendBuffer, kSocketReceiveBuffer);
    if (c->socket == platform::kInvalidSocket) return fail(kHttpConnectNoSocket);
    uint32_t v4;
    std::memcpy(&v4, c->serverAddress, sizeof v4);
    const bool started = c->ipv4 ? connectIpv4Start(c->socket, v4, c->port)
                                 : connectIpv6Start(c->socket, c->serverAddress, c->port);
    if (!started) return fail(kHttpConnectNotStarted);
    if (c->timeout < 1 || c->timeout > 599) c->timeout = 55;
    for (int32_t rounds = 0;;) {
        if (c->abort) return fail(kHttpConnectAborted);
        const int state = platform::connectCheck(c->socket, kConnectStepMs);
        if (state == platform::kConnectDone) break;
        if (state == platform::kConnectFailed) return fail(kHttpConnectError);
        if (++rounds >= c->timeout) return fail(kHttpConnectTimeout);
    }
    if (!c->tls) {
        c->result = kHttpConnected;
        return true;
    }
    if (c->tlsContext == nullptr) return fail(kHttpConnectNoContext);
    c->tlsObject = SSL_new(c->tlsContext);
    if (c->tlsObject == nullptr) return fail(kHttpConnectNoTlsObject);
    if (SSL_set_fd(c->tlsObject, c->socket) != 1) return fail(kHttpConnectAttachFailed);
    SSL_set_connect_state(c->tlsObject);
    ZR_QornClient* engine = c->owner;
    if (engine)
        tls_trust::prepareClient(c->tlsObject, engine->serverAddress);
    else
        tls_trust::loadSystemRoots(c->tlsObject);
    const int64_t start = platform::unixTime();
    for (;;) {
        if (c->abort) return fail(kHttpConnectHandshakeAborted);
        const int r = SSL_do_handshake(c->tlsObject);
        if (r == 1) break;
        if (secondsSince(start) > c->timeout) return fail(kHttpConnectHandshakeTimeout);
        const int e = SSL_get_error(c->tlsObject, r);
        int ready = 0;
        if (e == SSL_ERROR_WANT_WRITE) {
            if (!waitWritable(c->socket, &ready, kConnectStepMs))
                return fail(kHttpConnectWriteWaitFailed);
        } else if (e == SSL_ERROR_WANT_READ) {
            if (!waitReadable(c->socket, &ready, kConnectStepMs))
                return fail(kHttpConnectReadWaitFailed);
        } else if (e == SSL_ERROR_NONE) {
            platform::sleepMs(2);
        } else {
            return fail(kHttpConnectHandshakeFailed);
        }
    }
    // Security: the stream must come from the very service of the control connection; a
    // certificate other than the control connection's means someone else answered. Without a
    // TLS control connection the stream port's own pin decides, as for a control connection.
    const ZR_QornClient_Slot* s0 = engine ? engine->slot(0) : nullptr;
    uint8_t shown[tls_trust::kFingerprintSize];
    bool trusted;
    if (s0 != nullptr && s0->controlCertificateSet) {
        trusted = tls_trust::peerFingerprint(c->tlsObject, shown) &&
                  std::memcmp(shown, s0->controlCertificate, sizeof shown) == 0;
    } else {
        std::string message;
        trusted = engine != nullptr &&
                  tls_trust::checkServerCertificate(c->tlsObject, engine->serverAddress, c->port,
                                                    engine->dataFolder, shown, message) > 0;
    }
    if (!trusted) {
        if (engine && engine->ThreadLogCallback)
            engine->ThreadLogCallback(0, text::kWrongCertificate, kLogPlain);
        return fail(kHttpConnectWrongCertificate);
    }
    c->result = kHttpConnected;
    return true;
}

int32_t HttpGet(ZR_QornClient* engine, ZR_QornClient_Http* c, const char* url,
                const char* localPath, ZR_BinMemory* memory) {
    if (url == nullptr || c == nullptr || engine == nullptr || engine->session() == nullptr)
        return kHttpNoUrl;
    if (engine->session()->streamPort == 0) return kHttpNoStreamPort;
    takeSession(engine, c);
    const int64_t start = platform::unixTime();
    const bool toFile = localPath != nullptr && localPath[0] != '\0';
    if (!toFile && memory == nullptr) return kHttpNoTarget;
    std::unique_ptr<char[]> work(new (std::nothrow) char[kHttpWorkBuffer + 1]);
    if (!work) return kHttpNoBuffer;
    if (!HttpConnect(c) || c->result < 1) return kHttpConnectFailed;

    // Security: a URL with a control character or a blank could end the request line and add
    // lines of its own.
    const char* path = requestPath(url);
    for (const char* p = path; *p; ++p)
        if (static_cast<unsigned char>(*p) <= ' ' || *p == 0x7f) return kHttpRequestTooLong;
    const int n = platform::boundedFormat(work.get(), kHttpRequestMax + 1, text::kRequest, path);
    if (n < 0) return kHttpRequestTooLong;
    if (!sendRequest(c, work.get(), static_cast<size_t>(n))) return kHttpSendFailed;
    if (memory) {
        memory->block.reset();
        memory->capacity = memory->used = 0;
    }

    const int64_t idleLimit = engine->effectiveCommandTimeout();
    int64_t lastData = platform::unixTime();
    auto timedOut = [&] {
        return secondsSince(lastData) > idleLimit || secondsSince(start) > kHttpRequestSeconds;
    };

    // The head: an empty line within 4000 bytes.
    char* buf = work.get();
    size_t have = 0;
    char* headEnd = nullptr;
    bool wantWrite = false;
    while (headEnd == nullptr) {
        if (c->abort || have >= kHttpHeadMax || timedOut()) return kHttpNoHead;
        const int got = readSome(c, buf + have, kHttpHeadMax - have, kHeadWaitMs, wantWrite);
        if (got < 0) return kHttpNoHead;
        if (got == 0) continue;
        have += static_cast<size_t>(got);
        lastData = platform::unixTime();
        buf[have] = '\0';
        if (have > 4) headEnd = std::strstr(buf, "\r\n\r\n");
    }
    *headEnd = '\0';
    const char* rest = headEnd + 4;
    const size_t restCount = have - static_cast<size_t>(rest - buf);
    if (!storableStatus(buf)) return kHttpBadStatus;
    int32_t refusal = 0;
    const int64_t length = bodyLength(engine, buf, refusal);
    if (length < 0) return refusal;
    // Only a good head may cut an existing file.
    FileHolder file;
    if (toFile) {
        file.reset(std::fopen(localPath, "wb"));
        if (!file) return kHttpFileFailed;
    }

    const uint64_t total = static_cast<uint64_t>(length);
    std::optional<PageMaker> pages;
    if (memory) {
        // Sized once, so that nothing grows while the body arrives.
        memory->block.reset(new (std::nothrow) uint8_t[total]);
        if (!memory->block) return kHttpStoreFailed;
        memory->capacity = total;
        memory->used = 0;
        // The pages are made ahead of the receive, many in one request: a fault at the first
        // write of each page costs far more (tens of microseconds in a virtual machine).
        platform::adviseLargePages(memory->block.get(), total);
        if (total >= kHttpPageThreadMin) {
            pages.emplace(memory->block.get(), total);
            if (!pages->start()) pages.reset();
        }
        if (!pages) platform::makePages(memory->block.get(), total);
    }
    auto store = [&](const char* data, size_t count) {
        if (file) return std::fwrite(data, 1, count, file.get()) == count;
        return memory->Append(data, count);
    };
    if (restCount > total) return kHttpBodyIncomplete;
    if (restCount > 0 && !store(rest, restCount)) return kHttpStoreFailed;
    uint64_t received = restCount;
    while (received < total) {
        if (c->abort || timedOut()) return kHttpBodyIncomplete;
        // A memory target is read into at once; a file goes through the work buffer.
        const uint64_t due = total - received;
        char* into = file ? buf : reinterpret_cast<char*>(memory->block.get() + memory->used);
        const size_t room =
            file ? kHttpWorkBuffer
                 : static_cast<size_t>(due < kHttpWorkBuffer ? due : kHttpWorkBuffer);
        const int got = readSome(c, into, room, kHeadWaitMs, wantWrite);
        // A closed connection can bring nothing more: waiting out the time-outs would only
        // keep the caller.
        if (got < 0) return kHttpBodyIncomplete;
        if (got == 0) continue;
        if (static_cast<uint64_t>(got) > due) return kHttpBodyIncomplete;
        if (file) {
            if (!store(into, static_cast<size_t>(got))) return kHttpBodyIncomplete;
        } else {
            memory->used += static_cast<uint64_t>(got);
        }
        received += static_cast<uint64_t>(got);
        lastData = platform::unixTime();
    }
    c->closeConnection();
    if (file && std::fflush(file.get()) != 0) return kHttpStoreFailed;
    return static_cast<int32_t>(length);
}

void HttpThread(ZR_QornClient_Http* c) {
    c->threadId = platform::currentThreadId();
    c->running = 1;
    c->started = 1;
    platform::sleepMs(1);
    while (!c->stop) {
        c->busy = 0;
        c->abort = 0;
        platform::ThreadMessage msg;
        if (!platform::ThreadMailbox::waitMessage(msg, kConnectStepMs)) continue;
        if (c->stop) break;
        if (msg.message != WM_WORKTHREAD_WAKE) continue;
        c->busy = 1;
        c->abort = 0;
        const int32_t r = HttpGet(c->owner, c, c->address, c->output, c->memory);
        c->closeConnection();
        c->address[0] = '\0';
        c->result = r;
    }
    OPENSSL_thread_stop();
    platform::sleepMs(0);
    c->running = 0;
}

int SpeedTestText(bool failed, int64_t total, uint64_t elapsedMs, char* out, size_t size) {
    if (failed || elapsedMs == 0)
        return platform::boundedFormat(out, size, text::kSpeedFailed, total);
    const int64_t rate = static_cast<int64_t>(static_cast<uint64_t>(total) * 1000 / elapsedMs);
    return platform::boundedFormat(out, size, text::kSpeedDone, total, RateText(rate).c_str());
}

int32_t HttpSpeedTest(ZR_QornClient* engine, ZR_QornClient_Http* c, int64_t* byteCount) {
    if (byteCount) *byteCount = 0;
    if (c == nullptr || engine == nullptr || engine->session() == nullptr)
        return engine_result::kSpeedNoEngine;
    if (engine->session()->streamPort == 0) return engine_result::kSpeedNoStreamPort;
    takeSession(engine, c);
    if (std::strlen(c->address) <= 3) return engine_result::kSpeedNoPath;
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kSpeedTestBuffer]);
    if (!buffer) return engine_result::kSpeedNoMemory;
    if (!HttpConnect(c) || c->result < 1) return engine_result::kSpeedConnectFailed;
    c->result = 0;
    // Security: the test path goes into the request line; a control character or blank in it
    // could add lines of its own.
    for (const char* p = c->address; *p; ++p)
        if (static_cast<unsigned char>(*p) <= ' ' || *p == 0x7f)
            return engine_result::kSpeedBadPath;
    char request[kHttpRequestMax + 1];
    const int n = platform::boundedFormat(request, sizeof request, text::kTestRequest, c->address);
    if (n < 0) return engine_result::kSpeedBadPath;
    if (!sendRequest(c, request, static_cast<size_t>(n))) return engine_result::kSpeedSendFailed;

    int64_t total = 0;
    bool failed = false;
    bool clockStarted = false;
    uint32_t startTick = 0;
    uint32_t elapsed = 0;
    bool wantWrite = false;
    for (;;) {
        if (c->abort) break;
        int ready = 0;
        const bool ok =
            (c->tlsObject != nullptr && SSL_pending(c->tlsObject) > 0) ? (ready = 1, true)
            : wantWrite ? waitWritable(c->socket, &ready, static_cast<int>(kTlsWriteWaitMs))
                        : waitReadable(c->socket, &ready, static_cast<int>(kConnectStepMs));
        if (!ok) {
            failed = true;
            break;
        }
        if (ready) {
            if (!clockStarted) {
                clockStarted = true;
                startTick = platform::tickCount();
            }
            const int got = readSome(c, buffer.get(), kSpeedTestBuffer, 0, wantWrite);
            if (got < 0) {
                failed = true;
                break;
            }
            total += got;
            if (total >= kSpeedTestCap) break;
        }
        const uint32_t now = platform::tickCount();
        if (clockStarted && now < startTick) {
            failed = true;
            break;
        }
        elapsed = clockStarted ? now - startTick : 0;
        // Before the first data a round without any ends the test.
        if (!clockStarted || elapsed >= c->speedTestMs) break;
    }
    if (clockStarted) {
        const uint32_t now = platform::tickCount();
        if (now < startTick)
            failed = true;
        else
            elapsed = now - startTick;
    }
    c->closeConnection();
    if (elapsed == 0 || total < kSpeedTestMinBytes) failed = true;
    SpeedTestText(failed, total, elapsed, c->output, sizeof c->output);
    if (engine->ThreadLogCallback) engine->ThreadLogCallback(0, c->output, kLogPlain);
    if (byteCount) *byteCount = total;
    return failed ? 0 : 1;
}

void HttpSpeedTestThread(ZR_QornClient_Http* c) {
    c->threadId = platform::currentThreadId();
    c->byteCount = 0;
    c->running = 1;
    c->started = 1;
    c->busy = 1;
    if (c->address[0] != '\0') {
        int64_t count = 0;
        c->result = HttpSpeedTest(c->owner, c, &count);
        c->byteCount = count;
    }
    c->busy = 0;
    c->running = 0;
    OPENSSL_thread_stop();
}

// ---- the engine's side ----------------------------------------------------------------------

bool ZR_QornClient::startContextThread(ZR_QornClient_Http* c, void (*body)(ZR_QornClient_Http*)) {
    if (c->thread.joinable()) c->thread.join();
    if (!c->thread.start([c, body] { body(c); }, kHttpThreadStack, true)) return false;
    while (!c->running && !c->started) platform::yieldThread();
    return true;
}

bool ZR_QornClient::StartHttpThread() {
    ZR_QornClient_Http* c = httpFetch();
    if (c == nullptr) return false;
    StopHttpThread();
    c->running = c->started = c->abort = c->stop = 0;
    c->socket = platform::kInvalidSocket;
    c->address[0] = '\0';
    c->busy = 1;
    if (!startContextThread(c, HttpThread) || !c->running) return false;
    // Ready when the thread first waits for a request, so that a download may follow at once.
    while (c->busy && c->running) platform::sleepMs(1);
    return c->running;
}

void ZR_QornClient::StopHttpThread() {
    ZR_QornClient_Http* c = httpFetch();
    if (c == nullptr) return;
    if (c->running) {
        c->stop = 1;
        c->abort = 1;
        platform::ThreadMailbox::post(c->threadId, WM_WORKTHREAD_WAKE);
        platform::ThreadMailbox::post(c->threadId, WM_WORKTHREAD_WAKE);
        while (c->running) platform::sleepMs(1);
    }
    if (c->thread.joinable()) c->thread.join();
    c->closeConnection();
    c->busy = 1;
    c->abort = 0;
    c->result = 0;
    c->stop = 0;
    c->started = 0;
}

bool ZR_QornClient::HttpDownload(const char* url, const char* localPath, ZR_BinMemory* memory) {
    ZR_QornClient_Http* c = httpFetch();
    if (c == nullptr || !c->running || c->busy || url == nullptr) return false;
    const size_t n = std::strlen(url);
    if (n < kHttpUrlMin || n > kHttpTextMax) return false;
    const size_t p = localPath ? std::strlen(localPath) : 0;
    const bool toFile = p >= kHttpLocalPathMin && p <= kHttpTextMax;
    if (!toFile && memory == nullptr) return false;
    std::memcpy(c->address, url, n + 1);
    if (toFile) {
        std::memcpy(c->output, localPath, p + 1);
        c->memory = nullptr;
    } else {
        c->output[0] = '\0';
        c->memory = memory;
    }
    c->result = 0;
    // Busy from the hand-over on, so that no second request overwrites this one before the
    // thread takes it.
    c->busy = 1;
    if (platform::ThreadMailbox::post(c->threadId, WM_WORKTHREAD_WAKE)) return true;
    c->busy = 0;
    return false;
}

bool ZR_QornClient::StartSpeedTest(const char* replyText) {
    ZR_QornClient_Http* c = httpSpeed();
    if (c == nullptr || replyText == nullptr) return false;
    const char* end = std::strstr(replyText, "\r\n");
    const size_t n = end ? static_cast<size_t>(end - replyText) : std::strlen(replyText);
    if (n < 7 || n > 1000) return false;
    std::string path(replyText + 4, n - 4);
    if (path.find('/') == std::string::npos || path.size() > kHttpTextMax) return false;
    TrimStringRight(path);
    StopSpeedTest();
    c->running = c->started = c->abort = c->stop = 0;
    c->result = 0;
    c->output[0] = '\0';
    c->socket = platform::kInvalidSocket;
    c->busy = 1;
    std::memcpy(c->address, path.c_str(), path.size() + 1);
    return startContextThread(c, HttpSpeedTestThread);
}

void ZR_QornClient::StopSpeedTest() {
    ZR_QornClient_Http* c = httpSpeed();
    if (c == nullptr) return;
    c->abort = 1;
    c->stop = 1;
    while (c->running) platform::sleepMs(1);
    if (c->thread.joinable()) c->thread.join();
    c->closeConnection();
}
