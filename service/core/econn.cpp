/*
 * Runs one listener thread per address family that accepts connections on a fixed port, identifies
 * each by a 43-byte line and passes the socket to the session that registered for it. start makes
 * the tables, then the listener, then the thread of a family; stop ends the threads before it
 * frees the tables, since they keep raw pointers into them. A session registers a wait entry and
 * then calls takeEconnSocket, while the listener thread moves a socket from a pending slot into
 * that entry and releases the session's semaphore. A socket has one holder at a time, so each move
 * clears the source.
 */
#include "service/core/econn.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/clock.h"
#include "platform/format.h"
#include "foundations/sockethelp.h"
#include "service/core/admission.h"
#include "service/core/codes.h"
#include "service/core/session.h"
#include "service/core/listenaddress.h"
#include "service/core/replytext.h"

namespace {

constexpr int kDrainLimit = 100;  // counts a session drains before it registers

// Takes the socket by reference and leaves it invalid, so a second call on the same field does
// nothing and cannot close a descriptor number that has since been given to another connection.
void closeHard(platform::Socket& s) {
    if (s == platform::kInvalidSocket) return;
    platform::shutdownSocket(s, platform::kShutdownBoth);
    platform::closeSocket(s);
    s = platform::kInvalidSocket;
}

// lock: the family's lock, under which the status lines read the entry.
void freePending(ZR_Lock& lock, ZR_EconnPendingEntry& p) {
    // Several callers already hold this lock when they get here, so the code relies on ZR_Lock
    // letting its holder take it again.
    ZR_LockHold hold(lock);
    closeHard(p.socket);
    p.received = 0;
    p.line[0] = '\0';
    std::memset(p.address, 0, sizeof p.address);
    p.used = false;
}

// Does not close the socket: the caller must have closed it or copied it elsewhere first, or the
// descriptor is lost. The address, tls, replyOn and code fields keep their old values; addWait
// overwrites them all.
void clearWait(ZR_EconnWaitEntry& w) {
    w.socket = platform::kInvalidSocket;
    w.token[0] = '\0';
    w.state = kEconnFree;
    w.owner = nullptr;
    w.used = false;
}

// Compares all 16 bytes for both families, which works for IPv4 only because the twelve bytes
// after the address are zero in each copy; addressOf and addnewwaitsessionIpv4 both see to that.
bool sameAddress(const uint8_t a[16], const uint8_t b[16]) {
    return std::memcmp(a, b, 16) == 0;
}

void addressOf(const platform::SocketAddress& peer, uint8_t out[16]) {
    std::memset(out, 0, 16);
    if (peer.family == platform::AddressFamily::kIpv4)
        std::memcpy(out, &peer.ipv4, sizeof peer.ipv4);
    else
        std::memcpy(out, peer.ipv6, 16);
}

// out must hold at least kIpv6TextSize bytes. An IPv4 address is read back as a host-order number,
// so the top byte (v >> 24) is the first of the four printed parts.
int addressText(const uint8_t address[16], bool isIpv6, char* out) {
    if (isIpv6) return ipv6ToText(address, out);
    uint32_t v;
    std::memcpy(&v, address, sizeof v);
    return std::snprintf(out, kIpv6TextSize, "%u.%u.%u.%u", v >> 24, (v >> 16) & 255u,
                         (v >> 8) & 255u, v & 255u);
}

// Writes "--" for a time that was never set or cannot be converted. The parts are not zero-padded,
// so five past nine and two seconds reads 9:5:2.
void timeText(int64_t t, char* out, std::size_t size) {
    std::tm tm{};
    if (t <= 0 || !platform::localTime(t, tm)) {
        std::snprintf(out, size, "--");
        return;
    }
    std::snprintf(out, size, "%d-%d-%d %d:%d:%d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace

ZR_EFtpCon::ZR_EFtpCon() {
    threadV4.clear(this);
    threadV6.clear(this);
}

// stop has already released the tables when it ran; the second release then finds null tables and
// invalid listeners and does nothing.
ZR_EFtpCon::~ZR_EFtpCon() {
    if (running) stop();
    releaseTables();
}

// Call this only while no listener thread runs: listenerLoop fetches its pending table once and
// uses that pointer until it ends. Calling it again, or after a start that made only some of the
// tables, is fine because each table is tested for null.
void ZR_EFtpCon::releaseTables() {
    for (bool v4 : {true, false}) {
        if (ZR_EconnPendingEntry* p = pendingTable(v4))
            for (int i = 0; i < kEconnPendingEntries; ++i)
                if (p[i].used || p[i].socket != platform::kInvalidSocket)
                    freePending(lockOf(v4), p[i]);
        if (ZR_EconnWaitEntry* w = waitTable(v4)) {
            ZR_LockHold hold(lockOf(v4));
            for (int i = 0; i < kEconnWaitEntries; ++i) {
                closeHard(w[i].socket);
                clearWait(w[i]);
            }
        }
        std::atomic<platform::Socket>& l = v4 ? listenV4 : listenV6;
        platform::Socket s = l.exchange(platform::kInvalidSocket);
        closeHard(s);
    }
    pendingV4.reset();
    pendingV6.reset();
    {
        // Sessions fetch the wait table pointer under this lock and test it for null, so the table
        // must also go away under it; otherwise addWait or takeHandedConnection could be writing
        // to an entry as it is freed.
        ZR_LockHold hold(lockV4);
        waitV4.reset();
    }
    {
        ZR_LockHold hold(lockV6);
        waitV6.reset();
    }
}

// Leaves the listener in listenV4 or listenV6 only when every step worked. On failure lastError
// tells the family and the step: -21, -22, -23 for creating, binding and listening on IPv4, and
// -31, -32, -33 for the same on IPv6.
bool ZR_EFtpCon::openListener(bool v4) {
    const platform::AddressFamily family =
        v4 ? platform::AddressFamily::kIpv4 : platform::AddressFamily::kIpv6;
    const uint16_t port = v4 ? portV4 : portV6;
    platform::Socket s = platform::createTcpSocket(family);
    if (s == platform::kInvalidSocket) {
        listenFailure.record(family, port, platform::lastSocketError());
        lastError = v4 ? -21 : -31;
        return false;
    }
    // acceptConnections accepts in a loop until nothing is left; on a blocking listener the last
    // accept would hold up the thread and with it all pending connections.
    platform::setNonBlocking(s, true);
    platform::setOobInline(s, true);
    platform::setSendBufferSize(s, kEconnSendBuffer);
    platform::setReceiveBufferSize(s, kEconnReceiveBuffer);
    platform::setNoDelay(s, true);
    platform::setReuseAddress(s, true);
    // Keeps the IPv6 socket from claiming IPv4 as well, so that both families can listen on the
    // same port number, as they do by default.
    if (!v4) platform::setV6Only(s, true);
    if (!platform::bindSocket(s, serviceListenAddress(family, port))) {
        // The error is recorded before the socket is closed, because the close may replace the
        // last socket error.
        listenFailure.record(family, port, platform::lastSocketError());
        platform::closeSocket(s);
        lastError = v4 ? -22 : -32;
        return false;
    }
    if (!platform::listenSocket(s, kEconnListenBacklog)) {
        listenFailure.record(family, port, platform::lastSocketError());
        platform::closeSocket(s);
        lastError = v4 ? -23 : -33;
        return false;
    }
    (v4 ? listenV4 : listenV6) = s;
    return true;
}

// Calling this on a running service restarts it. The counters begin again at zero, and time-outs
// outside their range and ports up to 1024 are replaced in the public fields themselves, so a
// later reader sees the values in use.
bool ZR_EFtpCon::start() {
    if (running) stop();
    lastError = 0;
    listenFailure.clear();
    running = false;
    sweepRequestV4 = sweepRequestV6 = false;
    acceptedV4 = deniedV4 = acceptedV6 = deniedV6 = 0;
    sessionWakeups = 0;
    if (connectTimeout < kMinConnectTimeout || connectTimeout > kMaxConnectTimeout)
        connectTimeout = kFallbackConnectTimeout;
    if (dataWaitTimeout < kMinDataWait || dataWaitTimeout > kMaxDataWait)
        dataWaitTimeout = kFallbackDataWait;
    if (!enableV4 && !enableV6) return false;
    if (portV4 <= 1024) portV4 = kEconnDefaultPort;
    if (portV6 <= 1024) portV6 = kEconnDefaultPort;
    threadV4.clear(this);
    threadV6.clear(this);

    // The tables are made once here; a failed start gives back everything it made.
    releaseTables();
    for (bool v4 : {true, false}) {
        if (!(v4 ? enableV4 : enableV6)) continue;
        {
            // Only the wait table is set under the lock, because sessions may look it up at any
            // moment. The pending table belongs to the listener thread, which does not exist yet.
            ZR_LockHold hold(lockOf(v4));
            (v4 ? waitV4 : waitV6).reset(new (std::nothrow) ZR_EconnWaitEntry[kEconnWaitEntries]);
        }
        if (!waitTable(v4)) {
            lastError = v4 ? -4 : -6;
            releaseTables();
            return false;
        }
        (v4 ? pendingV4 : pendingV6)
            .reset(new (std::nothrow) ZR_EconnPendingEntry[kEconnPendingEntries]);
        if (!pendingTable(v4)) {
            lastError = v4 ? -5 : -7;
            releaseTables();
            return false;
        }
    }
    for (bool v4 : {true, false}) {
        if (!(v4 ? enableV4 : enableV6)) continue;
        if (!openListener(v4)) {
            // The other family may already be listening with its thread running, so a failure here
            // has to end that thread through stop before the tables go.
            stop();
            releaseTables();
            return false;
        }
        ZR_EconnThreadControl& c = v4 ? threadV4 : threadV6;
        // The thread gets the control block by reference; it is a member of this object, so the
        // object must outlive the thread, which the join in stop ensures.
        bool ok = c.thread.start([&c, v4] { v4 ? econnThreadV4(&c) : econnThreadV6(&c); },
                                 kEconnThreadStack, false);
        if (!ok) {
            lastError = v4 ? -11 : -18;
            stop();
            releaseTables();
            return false;
        }
        while (!c.running && !c.started) platform::yieldThread();
    }
    // Set only after every enabled family has its thread, so addWait refuses sessions until their
    // connections can be served.
    running = true;
    return true;
}

void ZR_EFtpCon::stop() {
    // The flags must be set before the listeners are shut down: a thread woken by the shutdown
    // tests its flag right after the poll and would otherwise go round again.
    threadV4.stopRequest = 1;
    threadV6.stopRequest = 1;
    // Shutting the listeners down wakes the threads out of their waits; the descriptors are
    // closed only after the threads have ended, so no wait ever sees a reused descriptor.
    for (auto* l : {&listenV4, &listenV6}) {
        platform::Socket s = l->load();
        if (s != platform::kInvalidSocket) platform::shutdownSocket(s, platform::kShutdownBoth);
    }
    running = false;
    for (ZR_EconnThreadControl* c : {&threadV4, &threadV6}) {
        // A family that is disabled, or whose thread never started, has nothing to join; start
        // relies on this when it calls stop halfway through.
        if (c->thread.joinable()) c->thread.join();
    }
    for (bool v4 : {true, false}) {
        std::atomic<platform::Socket>& l = v4 ? listenV4 : listenV6;
        platform::Socket s = l.exchange(platform::kInvalidSocket);
        if (s != platform::kInvalidSocket) platform::closeSocket(s);
    }
    releaseTables();
    threadV4.clear(this);
    threadV6.clear(this);
}

// ---- wait entries ----------------------------------------------------------------------------

bool ZR_EFtpCon::addWait(bool v4, const uint8_t address[16], const char* token, int index, bool tls,
                         bool reply, uint32_t code, ZR_Semaphore* owner) {
    // The token length is checked here because the copy below takes exactly 33 bytes, the 32
    // characters and the closing zero. index picks the slot directly, so each session index has
    // one entry per family.
    if (!running || token == nullptr || std::strlen(token) != kEconnTokenLengthChars || index < 0 ||
        index >= kEconnWaitEntries)
        return false;
    ZR_LockHold hold(lockOf(v4));
    ZR_EconnWaitEntry* table = waitTable(v4);
    if (table == nullptr) return false;
    ZR_EconnWaitEntry& w = table[index];
    // Registering an index again replaces its entry. A connection handed over for the earlier
    // registration but never taken is closed here, or its descriptor would be lost when the field
    // is overwritten.
    if (w.used) closeHard(w.socket);
    w.socket = platform::kInvalidSocket;
    w.tls = tls;
    w.replyOn = reply;
    // Cut to 16 bits, so the code fits the four hexadecimal digits of the confirmation and its
    // length stays at 10 bytes.
    w.code = static_cast<uint16_t>(code);
    std::memcpy(w.address, address, 16);
    // Only the pointer is kept, and handlePending releases the semaphore through it under this
    // lock. The semaphore must live until the entry is removed, taken or replaced.
    w.owner = owner;
    w.time = platform::unixTime();
    std::memcpy(w.token, token, kEconnTokenLengthChars + 1);
    w.state = kEconnWaiting;
    w.used = true;
    return true;
}

bool ZR_EFtpCon::addnewwaitsessionIpv4(uint32_t address, const char* token, int index, bool tls,
                                       bool reply, uint32_t code, ZR_Semaphore* owner) {
    uint8_t a[16] = {};
    std::memcpy(a, &address, sizeof address);
    return addWait(true, a, token, index, tls, reply, code, owner);
}

bool ZR_EFtpCon::addnewwaitsessionIpv6(const uint8_t address[16], const char* token, int index,
                                       bool tls, bool reply, uint32_t code, ZR_Semaphore* owner) {
    return addWait(false, address, token, index, tls, reply, code, owner);
}

bool ZR_EFtpCon::removesessionforclose(int index, bool v4) {
    if (index < 0 || index >= kEconnWaitEntries) return false;
    ZR_LockHold hold(lockOf(v4));
    ZR_EconnWaitEntry* table = waitTable(v4);
    if (table == nullptr || !table[index].used) return false;
    ZR_EconnWaitEntry& w = table[index];
    closeHard(w.socket);
    std::memset(w.address, 0, sizeof w.address);
    // Unidentified connections of that client may now have no entry to wait for.
    if (w.state == kEconnWaiting) (v4 ? sweepRequestV4 : sweepRequestV6) = true;
    clearWait(w);
    return true;
}

bool ZR_EFtpCon::issessionactive2(int index, bool v4) {
    if (index < 0 || index >= kEconnWaitEntries) return false;
    ZR_EconnWaitEntry* table = waitTable(v4);
    return table != nullptr && table[index].used;
}

// The checks, the move of the socket and the freeing of the entry happen under one hold of the
// lock, so checkTimeouts cannot close the socket in between. After a return of 1 the caller must
// close what out holds.
int ZR_EFtpCon::takeHandedConnection(int index, bool v4, const char* token, platform::Socket& out) {
    if (index < 0 || index >= kEconnWaitEntries || token == nullptr) return 0;
    ZR_LockHold hold(lockOf(v4));
    ZR_EconnWaitEntry* table = waitTable(v4);
    if (table == nullptr) return 0;
    ZR_EconnWaitEntry& w = table[index];
    if (!w.used || w.state != kEconnHandedOver) return 0;
    // Security: a connection identified with an older token of this index (an earlier
    // CONN) never becomes the data connection of the current one.
    if (std::strncmp(token, w.token, kEconnTokenLengthChars) != 0) {
        closeHard(w.socket);
        clearWait(w);
        return -1;
    }
    out = w.socket;
    clearWait(w);
    return 1;
}

ZR_Result ZR_EFtpCon::takeEconnSocket(ZR_FtpSession& s, int index, bool v4,
                                      int64_t connectTimeoutSeconds) {
    const int64_t start = platform::unixTime();
    // A session that already has a data socket is turned away, because success overwrites
    // dataSocket and would lose the old descriptor.
    if (s.stopRequested || s.dataMode != kDataModeEconn ||
        s.dataSocket != platform::kInvalidSocket) {
        return ZR_Result::failed(kStatusEconnNotReady);
    }
    for (unsigned cycle = 1;; ++cycle) {
        // The clock is read on each fourth cycle only, and a cycle waits up to one second, so a
        // limit of 30 seconds may be overrun by a few seconds. A clock set back before the start
        // also counts as a time-out, since the elapsed time can no longer be known.
        if (cycle % 4 == 0) {
            int64_t now = platform::unixTime();
            if (now - start > connectTimeoutSeconds || now < start) {
                return ZR_Result::failed(kStatusEconnTimeout);
            }
        }
        if (s.econnReady.isValid() && s.econnReady.wait(kEconnSessionWaitMs)) {
            ++sessionWakeups;
        } else {
            // Looks at the control connection without waiting, and only when the semaphore gave no
            // signal. Readable covers both a new command and a close by the client, and either
            // ends the wait.
            int r = platform::waitReadable(s.controlSocket, 0);
            if (r == platform::kWaitError) {
                return ZR_Result::failed(kStatusEconnControlBroken);
            }
            if (r == platform::kWaitReady) {
                return ZR_Result::failed(kStatusEconnControlSpoke);
            }
            // Without a usable semaphore nothing above has waited, so this pause keeps the loop
            // from spinning and turns it into a check once a second.
            if (!s.econnReady.isValid()) platform::sleepMs(kEconnSessionWaitMs);
        }
        if (s.stopRequested) {
            return ZR_Result::failed(kStatusEconnStopped);
        }
        // A wakeup alone proves nothing: the entry may be gone or still waiting. This cheap look
        // avoids the lock, and takeHandedConnection decides under it.
        if (!issessionactive2(index, v4)) continue;
        platform::Socket sock = platform::kInvalidSocket;
        int r = takeHandedConnection(index, v4, s.econnToken, sock);
        if (r > 0) {
            s.dataSocket = sock;
            return ZR_Result::done();
        }
        if (r < 0) {
            return ZR_Result::failed(v4 ? kStatusEconnWaitFailedV4 : kStatusEconnWaitFailedV6);
        }
    }
}

// Expires pending connections by accept time and handed-over ones by hand-over time; entries still
// waiting for a client are left to their session. The result counts only the handed-over ones that
// were closed.
int ZR_EFtpCon::checkTimeouts(bool v4) {
    const int64_t now = platform::unixTime();
    if (ZR_EconnPendingEntry* p = pendingTable(v4)) {
        ZR_LockHold hold(lockOf(v4));
        for (int i = 0; i < kEconnPendingEntries; ++i) {
            if (!p[i].used) continue;
            // With a limit of 65 a connection aged 65 seconds stays and one aged 66 goes; the data
            // wait below uses >=, so with a limit of 100 it ends at 100.
            if (now - p[i].acceptTime > connectTimeout)
                freePending(lockOf(v4), p[i]);
            else if (p[i].acceptTime > now)
                p[i].acceptTime = now;
        }
    }
    int expired = 0;
    ZR_EconnWaitEntry* w = waitTable(v4);
    if (w == nullptr) return 0;
    // Sessions change their wait entries under this lock.
    ZR_LockHold hold(lockOf(v4));
    for (int i = 0; i < kEconnWaitEntries; ++i) {
        if (!w[i].used || w[i].state != kEconnHandedOver) continue;
        if (w[i].time > now) {
            w[i].time = now;
        } else if (now - w[i].time >= dataWaitTimeout) {
            w[i].time = now;
            closeHard(w[i].socket);
            clearWait(w[i]);
            ++expired;
        }
    }
    return expired;
}

void ZR_EFtpCon::dropOrphanPending(bool v4) {
    (v4 ? sweepRequestV4 : sweepRequestV6) = false;
    ZR_EconnPendingEntry* p = pendingTable(v4);
    ZR_EconnWaitEntry* w = waitTable(v4);
    if (p == nullptr || w == nullptr) return;
    // Sessions change their wait entries under this lock.
    ZR_LockHold hold(lockOf(v4));
    for (int i = 0; i < kEconnPendingEntries; ++i) {
        if (!p[i].used) continue;
        bool waited = false;
        for (int j = 0; j < kEconnWaitEntries && !waited; ++j)
            waited =
                w[j].used && w[j].state == kEconnWaiting && sameAddress(w[j].address, p[i].address);
        if (!waited) freePending(lockOf(v4), p[i]);
    }
}

// ---- listener threads ------------------------------------------------------------------------

void ZR_EFtpCon::econnThreadV4(ZR_EconnThreadControl* control) {
    control->threadId = platform::currentThreadId();
    control->running = 1;
    // running falls back to 0 when the thread ends but started stays set, so start, which waits
    // for either, does not hang on a thread that has already finished.
    control->started = 1;
    control->owner->listenerLoop(true);
    control->running = 0;
}

void ZR_EFtpCon::econnThreadV6(ZR_EconnThreadControl* control) {
    control->threadId = platform::currentThreadId();
    control->running = 1;
    control->started = 1;
    control->owner->listenerLoop(false);
    control->running = 0;
}

void ZR_EFtpCon::listenerLoop(bool v4) {
    ZR_EconnThreadControl& c = v4 ? threadV4 : threadV6;
    std::atomic<bool>& sweep = v4 ? sweepRequestV4 : sweepRequestV6;
    ZR_EconnPendingEntry* pending = pendingTable(v4);
    // The listener and the pending table are fetched once, so both must exist before the thread
    // starts and stay until it has been joined.
    const platform::Socket listener = (v4 ? listenV4 : listenV6).load();
    int64_t reference = platform::unixTime();
    platform::PollItem items[kEconnPendingEntries + 1];
    int slotOf[kEconnPendingEntries];
    for (unsigned pass = 1; !c.stopRequest; ++pass) {
        // The clock is looked at on every third pass. When idle a pass can last about 10 seconds,
        // so time-outs may then be checked about 30 seconds apart rather than 12.
        if (pass % 3 == 0) {
            int64_t now = platform::unixTime();
            if (now < reference) reference = now;
            if (now - reference >= kEconnSweepSeconds) {
                checkTimeouts(v4);
                reference = now;
            }
        }
        // Runs before the poll list is built, so the list holds no socket that the sweep has just
        // closed.
        if (sweep) dropOrphanPending(v4);

        int n = 0;
        for (int i = 0; i < kEconnPendingEntries; ++i) {
            if (!pending[i].used || pending[i].socket == platform::kInvalidSocket) continue;
            items[n] = platform::PollItem{pending[i].socket, platform::kPollRead, 0};
            // The poll list leaves out empty slots, and slotOf leads back from it: with slots 0
            // and 5 in use, items 0 and 1 map to 0 and 5, and the listener is item 2.
            slotOf[n++] = i;
        }
        items[n] = platform::PollItem{listener, platform::kPollRead, 0};
        int ready =
            platform::pollSockets(items, n + 1, n > 0 ? kEconnPollBusyMs : kEconnPollIdleMs);
        if (c.stopRequest) break;
        if (ready <= 0) continue;
        for (int k = 0; k < n && !c.stopRequest; ++k) {
            if (items[k].ready == 0) continue;
            ZR_EconnPendingEntry& p = pending[slotOf[k]];
            // An error alone drops the connection, but when data can still be read handlePending
            // gets it first, since the rest of the line may have arrived before the error.
            if ((items[k].ready & (platform::kPollError | platform::kPollInvalid)) != 0 &&
                (items[k].ready & platform::kPollRead) == 0) {
                freePending(lockOf(v4), p);
                continue;
            }
            handlePending(v4, p);
        }
        // The listener comes last, so slots freed by the connections handled above can take new
        // ones in the same pass.
        if (items[n].ready != 0 && !c.stopRequest) acceptConnections(v4);
    }
}

void ZR_EFtpCon::handlePending(bool v4, ZR_EconnPendingEntry& p) {
    // Asks for no more than the rest of the 43 bytes. Whatever the client sends after its line
    // stays in the socket for the session, which would otherwise miss the start of the data.
    int64_t got = platform::recvSome(p.socket, p.line + p.received,
                                     static_cast<size_t>(kEconnIdentLength - p.received));
    if (got <= 0) {
        freePending(lockOf(v4), p);
        return;
    }
    {
        ZR_LockHold hold(lockOf(v4));
        p.received += static_cast<int32_t>(got);
    }
    p.line[p.received] = '\0';
    if (p.received < kEconnIdentLength) return;

    // "%08x <32-character token>\r\n"
    if (p.line[41] != '\r' || p.line[42] != '\n' || p.line[8] != ' ') {
        freePending(lockOf(v4), p);
        return;
    }
    p.line[41] = p.line[42] = '\0';
    p.line[8] = '\0';
    char* end = nullptr;
    unsigned long index = std::strtoul(p.line, &end, 16);
    const char* token = p.line + 9;
    // "0000001f" gives index 31, while "00000040" gives 64, one past the last entry, and is
    // refused. The length test catches a zero byte inside the token, which would end the string
    // early.
    if (end == p.line || *end != '\0' || index >= kEconnWaitEntries ||
        std::strlen(token) != kEconnTokenLengthChars) {
        freePending(lockOf(v4), p);
        return;
    }

    // Held from the check to the hand-over, so the session cannot remove or replace its entry in
    // between. The send below does not stall other users of the lock, because accepted sockets are
    // non-blocking.
    ZR_LockHold hold(lockOf(v4));
    ZR_EconnWaitEntry* table = waitTable(v4);
    ZR_EconnWaitEntry* w = table ? &table[index] : nullptr;
    // Security: only the address the session waits for, with that session's token, may
    // become its data connection.
    if (w == nullptr || !w->used || w->state != kEconnWaiting ||
        !sameAddress(w->address, p.address) ||
        std::strncmp(w->token, token, kEconnTokenLengthChars) != 0) {
        freePending(lockOf(v4), p);
        return;
    }
    if (w->replyOn) {
        char confirm[16];
        // For code 0x1f with tls this is "234 001f" and CR LF: 3 + 1 + 4 + 2 = 10 bytes, which is
        // kEconnConfirmLength. It goes out before the state changes, so the client gets it ahead
        // of anything the session sends.
        std::snprintf(confirm, sizeof confirm, "%s %04x\r\n", w->tls ? "234" : "200",
                      unsigned(w->code));
        int64_t sent = platform::sendSome(p.socket, confirm, kEconnConfirmLength);
        if (sent < 0 && platform::isWouldBlock(platform::lastSocketError()))
            sent = platform::sendSome(p.socket, confirm, kEconnConfirmLength);
        // A partly sent confirmation counts as a failure too. The wait entry is left waiting, so
        // the client may connect again with the same token.
        if (sent != kEconnConfirmLength) {
            freePending(lockOf(v4), p);
            return;
        }
    }
    w->socket = p.socket;
    // Must come before freePending at the end, which would otherwise close the socket just handed
    // over.
    p.socket = platform::kInvalidSocket;
    // The time now marks the hand-over, so dataWaitTimeout runs from here and not from the
    // registration.
    w->time = platform::unixTime();
    w->state = kEconnHandedOver;
    // Released after the state is set, so a session that wakes up finds the connection once it
    // gets the lock.
    if (w->owner != nullptr && w->owner->isValid()) w->owner->releaseSingle();
    freePending(lockOf(v4), p);
}

namespace {

// The unidentified connection of address that has been silent the longest: nothing received
// and nothing waiting to be read; null when there is none.
ZR_EconnPendingEntry* silentPending(ZR_EconnPendingEntry* pending, const uint8_t address[16]) {
    ZR_EconnPendingEntry* found = nullptr;
    for (int i = 0; i < kEconnPendingEntries; ++i) {
        ZR_EconnPendingEntry& p = pending[i];
        // Only a connection older than the best so far gets the readable test. With accept times
        // 50, 40 and 45, where the second has unread data, the choice goes from 50 to 45; of equal
        // times the lower slot wins.
        if (!p.used || p.received > 0 || !sameAddress(p.address, address) ||
            (found != nullptr && p.acceptTime >= found->acceptTime))
            continue;
        if (platform::waitReadable(p.socket, 0) == platform::kWaitTimeout) found = &p;
    }
    return found;
}

}  // namespace

void ZR_EFtpCon::acceptConnections(bool v4) {
    ZR_EconnThreadControl& c = v4 ? threadV4 : threadV6;
    const platform::Socket listener = (v4 ? listenV4 : listenV6).load();
    ZR_EconnPendingEntry* pending = pendingTable(v4);
    ZR_EconnWaitEntry* wait = waitTable(v4);
    // The round limit keeps a flood of new connections from holding the thread away from those
    // still sending their line; the rest wait in the backlog for the next pass.
    for (int round = 0; round < kEconnAcceptPerPass && !c.stopRequest; ++round) {
        platform::SocketAddress peer;
        platform::Socket s = platform::acceptSocket(listener, &peer);
        if (s == platform::kInvalidSocket) break;
        // Counts every connection accepted from the system, including those refused below, which
        // count as denied as well.
        ++(v4 ? acceptedV4 : acceptedV6);
        platform::setNonBlocking(s, true);
        platform::setOobInline(s, true);
        platform::setNoDelay(s, true);
        // The connection inherits the listener's small buffers; as a data connection it needs
        // room for several segments in flight, or every block waits for delayed ACKs.
        platform::setSendBufferSize(s, kEconnDataBuffer);
        platform::setReceiveBufferSize(s, kEconnDataBuffer);
        uint8_t address[16];
        addressOf(peer, address);

        // Security: only clients that a session waits for may hold a connection here, and
        // each only a few more unidentified ones than it has waiting sessions (admission.h).
        int waiting = 0, held = 0;
        {
            // Sessions change their wait entries under this lock.
            ZR_LockHold hold(lockOf(v4));
            // The entry may be removed once the lock is released. The removal then asks for a
            // sweep, and the next pass drops the connection admitted here if no other entry waits
            // for its address.
            for (int j = 0; j < kEconnWaitEntries; ++j)
                if (wait[j].used && wait[j].state == kEconnWaiting &&
                    sameAddress(wait[j].address, address))
                    ++waiting;
        }
        ZR_EconnPendingEntry* slot = nullptr;
        // Read without the lock, because this thread is the one that changes the pending table
        // while it runs.
        for (int i = 0; i < kEconnPendingEntries; ++i) {
            if (pending[i].used) {
                if (sameAddress(pending[i].address, address)) ++held;
            } else if (slot == nullptr) {
                slot = &pending[i];
            }
        }
        const ZR_Verdict verdict =
            econnAdmission(waiting, held, extraPendingPerAddress, slot != nullptr);
        if (verdict == ZR_Verdict::kAdmitAfterGiveWay) {
            // The slot comes from a silent connection of the same address, so one client cannot
            // push out another's. If all of its connections have sent something, slot becomes null
            // and the new one is refused.
            slot = silentPending(pending, address);
            if (slot != nullptr) {
                ++(v4 ? deniedV4 : deniedV6);
                freePending(lockOf(v4), *slot);
            }
        }
        if (verdict == ZR_Verdict::kRefuseNotAwaited || slot == nullptr) {
            ++(v4 ? deniedV4 : deniedV6);
            closeHard(s);
            continue;
        }
        ZR_LockHold hold(lockOf(v4));
        slot->received = 0;
        slot->acceptTime = platform::unixTime();
        std::memcpy(slot->address, address, 16);
        slot->socket = s;
        slot->line[0] = '\0';
        slot->used = true;
    }
}

// ---- status lines ----------------------------------------------------------------------------

int ZR_EFtpCon::listWaitEntries(int index, bool isIpv6, char* out) {
    const bool v4 = !isIpv6;
    if (!running || out == nullptr || index < 0 || index >= kEconnWaitEntries ||
        waitTable(v4) == nullptr || pendingTable(v4) == nullptr)
        return 0;
    char ip[kIpv6TextSize + 8], when[64];
    int status, ssl;
    {
        // The entry is turned into local text under the lock and formatted after it, so the line
        // shows one consistent state and the lock is not held for the output. out must have room
        // for 1000 bytes.
        ZR_LockHold hold(lockOf(v4));
        const ZR_EconnWaitEntry& w = waitTable(v4)[index];
        if (!w.used) return 0;
        addressText(w.address, isIpv6, ip);
        timeText(w.time, when, sizeof when);
        status = (w.state == 1 || w.state == 2) ? w.state : 0;
        ssl = w.tls ? 1 : 0;
    }
    int n = platform::boundedFormat(out, 1000, ftp_reply::status::kEconnWaitLine, index, ip, status,
                                    when, ssl);
    return n < 0 ? 0 : n;
}

int ZR_EFtpCon::listPendingEntries(int index, bool isIpv6, char* out) {
    const bool v4 = !isIpv6;
    if (!running || out == nullptr || index < 0 || index >= kEconnPendingEntries ||
        waitTable(v4) == nullptr || pendingTable(v4) == nullptr)
        return 0;
    char ip[kIpv6TextSize + 8], when[64];
    int received;
    {
        ZR_LockHold hold(lockOf(v4));
        const ZR_EconnPendingEntry& p = pendingTable(v4)[index];
        if (!p.used) return 0;
        addressText(p.address, isIpv6, ip);
        timeText(p.acceptTime, when, sizeof when);
        // How much of the 43-byte line has arrived; a value that stays at 0 shows a client that
        // connected but sends nothing.
        received = p.received;
    }
    int n = platform::boundedFormat(out, 1000, ftp_reply::status::kEconnPendingLine, index, ip,
                                    when, received);
    return n < 0 ? 0 : n;
}
