/*
 * Carries one session record from connection to connection: it resets the fields, closes what a
 * connection held and formats the log texts that identify it. resetForConnect prepares the record,
 * closeData ends the data side alone, and closeAll ends everything and then gives the record back
 * by publishing inUse as false. The closing methods may run repeatedly on one record, since each
 * resource is marked as gone once it is released. A random state that outlives the connections
 * feeds the session id and nonce, and the closing methods stir it too.
 */
#include "service/core/session.h"

#include <openssl/ssl.h>

#include <cstring>

#include "platform/clock.h"
#include "platform/format.h"
#include "platform/random.h"
#include "service/core/codes.h"
#include "service/core/sharedtext.h"
#include "foundations/mempool.h"

namespace {

constexpr int kTlsShutdownTries = 5;

// Empties a text by its first byte, which is enough for code that reads up to the terminator.
// Taking an array reference means a plain pointer does not compile here.
template <std::size_t N>
void clearText(char (&text)[N]) {
    text[0] = '\0';
}

}  // namespace

void shutdownAndFreeTls(ZR_TlsConn& tls) {
    if (tls == nullptr) return;
    // SSL_shutdown gives 0 once our close notice is sent and 1 once the peer's has arrived as
    // well. Both end the loop, so the peer's answer is not waited for. A negative result is tried
    // again, five calls at most, and the object is freed either way.
    for (int i = 0; i < kTlsShutdownTries; ++i) {
        if (SSL_shutdown(tls) >= 0) break;
        platform::sleepMs(0);
    }
    tls.reset();
}

ZR_FtpSession::ZR_FtpSession() {
    sessionLog.bufferSize = kLineLogBufferSize;
    sessionLog.flushAge = kLineLogFlushAge;
    sessionLog.lastFlush = platform::unixTime();
    // Security: identifiers and nonces that a peer must not guess start from the system's
    // random source, not only from the clock.
    random.state ^= platform::random64();
    initFields();
}

ZR_FtpSession::~ZR_FtpSession() {
    sessionLog.release();
    closeOpenFile();
    releaseTransferBuffer();
    shutdownAndFreeTls(dataTlsConn);
    shutdownAndFreeTls(controlTlsConn);
}

// Mixes v into the state and keeps its upper half from staying zero. With state 5, v 4 and a tick
// count of 40, the sum is 9 and the upper half gets 40 % 33 + 1 = 8, giving 0x800000009.
void ZR_FtpSession::stir(uint64_t v) {
    random.counter = static_cast<uint16_t>(random.counter + 1);
    random.state += v;
    if ((random.state >> 32) == 0)
        random.state |= static_cast<uint64_t>(platform::tickCount() % 33 + 1) << 32;
}

uint64_t ZR_FtpSession::nextRandom() {
    random.next();
    return random.state;
}

// The flags, states and small numbers that start over with every connection.
void ZR_FtpSession::clearConnectionState() {
    stopRequested = false;
    passivePort = activePort = econnCode = statusCode = statusCode2 = waitPoint = 0;
    controlTlsWant = dataTlsWant = 0;
    dataEarly = kDataEarlyNone;
    loginType = 0;
    stage = 0;
    recvLength = 0;
    dataMode = kDataModeNone;
    accessLevel = 0;
    compactListLimit = pendingAfterList = 0;
    loginFailures = forgivableFailures = 0;
    controlTls = loggedIn = backupMode = protectShown = isAdmin = false;
    httpExtended = httpsFirst = dataTls = false;
    ftpListMode = true;
    nlstMode = mlsdMode = responseOn = econnMode = jointCheck = false;
    skipDataShutdown = false;
    implicitTls = implicitTlsDone = loginFlag2 = userSent = false;
    isLocal = true;  // the listener classifies the peer once the address is stored
    accountSlot = kUnknownAccountSlot;
    lastCommand = kNoCommand;
    // The sockets are only forgotten here, not closed, so a record must have gone through closeAll
    // or closeConnections before it is reset.
    controlSocket = platform::kInvalidSocket;
    dataSocket = platform::kInvalidSocket;
    refusedCount = 0;
    recvCalls = 0;
    mapIndex = -1;
    mapDir64 = mapUnicode = mapHash = 0;
    restOffset = 0;
    refusedCount2 = 0;
}

// The values, texts and pointers of the last connection.
void ZR_FtpSession::clearConnectionValues() {
    clientValue = 0;
    uploadBytes = downloadBytes = 0;
    jointServerValue = jointClientKey = 0;
    protectState = 0;
    protectCode = 0;
    protectCounter = 0;
    protectClientValue = protectServerValue = 0;
    clearText(protectKey);
    clearText(protectProof);
    clearText(econnToken);
    clearText(userName);
    clearText(password);
    clearText(failLine);
    clearText(tagText);
    clearText(httpKey);
    clearText(mapExtension);
    clearText(mapText2);
    clearText(replyBuffer);
    clearText(recvBuffer);
    clearText(logLine);
    std::strcpy(currentDir, "/");
    // Must come before a new connection uses the record, since a buffer still held would otherwise
    // pass on to it.
    releaseTransferBuffer();
    backupRoot = nullptr;
    // Freed without a TLS shutdown: both callers run clearConnectionState first, so there is no
    // socket left to send on.
    controlTlsConn.reset();
    dataTlsConn.reset();
}

void ZR_FtpSession::initFields() {
    inUse = false;
    clearConnectionState();
    // Gives an id from 1 to 6311, never 0, which stands until resetForConnect builds the real one.
    sessionId = platform::tickCount() % 6311 + 1;
    connectTime = lastCommandTime = 0;
    connectTick = 0;
    sessionNonce = 0;
    std::memset(peerAddress, 0, sizeof peerAddress);
    peerSockaddr = platform::SocketAddress{};
    clearConnectionValues();
}

// Leaves inUse alone and always returns true. The random state is mixed further, not restarted, so
// it still carries what earlier connections left in it.
bool ZR_FtpSession::resetForConnect(uint32_t connectionNumber) {
    clearConnectionState();
    stopSignal.clear();  // a stop asked of the record's last session

    // Security: fresh system randomness for every connection, so that the session id and
    // nonce of one connection tell nothing about the next.
    random.state ^= platform::random64();
    const uint32_t b = static_cast<uint32_t>(nextRandom());
    stir(index + 4u);

    // Shapes the id so that its lowest, second and top bytes are not zero. The second byte is 75
    // to 202 and comes from the index, so records whose indexes differ in the low seven bits
    // cannot share an id. With index 5 and b = 0x00120000, the steps give 0x00120003, then
    // 0x00125003, then 0x01125003.
    uint32_t id = b;
    if ((id & 0xFF) == 0) id |= 3;
    id = (id & 0xFFFF00FFu) | (static_cast<uint32_t>((index & 127) + 75) << 8);
    if ((id >> 24) == 0) id |= 1u << 24;
    sessionId = id;

    const int64_t now = platform::unixTime();
    connectTime = now;
    connectTick = platform::tickCount64();
    lastCommandTime = now;

    // The number is raised by one before mixing; a connection number of 0 skips this step.
    if (connectionNumber != 0) stir(static_cast<uint64_t>(connectionNumber) + 1);
    sessionNonce = nextRandom();

    clearConnectionValues();
    loginMoveKey = 0;
    movedAfterLogin = false;
    confinementKey = 0;
    confinement.reset();
    return true;
}

void ZR_FtpSession::releaseTransferBuffer() {
    char* p = transferBuffer;
    if (p == nullptr) return;
    // The field is emptied before the buffer is released, so a further call finds null and cannot
    // release it twice. Without a transferRelease hook the buffer must have come from the process
    // pool.
    transferBuffer = nullptr;
    if (transferRelease != nullptr)
        transferRelease(*this, p);
    else
        ZR_MMemXPool::freeTo(ZR_MMemXPool::processPool(), p);
}

void ZR_FtpSession::closeOpenFile() {
    if (openFile.handle.valid()) {
        openFile.handle.close();
    }
    // The position returns to 0 even when no file was open.
    openFile.position = 0;
}

namespace {
// Marks the field invalid after closing, so a second call does nothing and cannot close a number
// the system has since given to another socket.
void closeSocketField(ZR_Shared<int>& field, bool shutdownFirst) {
    const int s = field;
    if (s == platform::kInvalidSocket) return;
    if (shutdownFirst) platform::shutdownSocket(s, platform::kShutdownBoth);
    platform::closeSocket(s);
    field = platform::kInvalidSocket;
}
}  // namespace

void ZR_FtpSession::closeAll() {
    releaseTransferBuffer();
    // The TLS shutdown sends over the socket, so it has to run before closeSocketField below.
    if (dataSocket != platform::kInvalidSocket) shutdownAndFreeTls(dataTlsConn);
    if (controlSocket != platform::kInvalidSocket) shutdownAndFreeTls(controlTlsConn);
    // Objects whose socket is already gone are freed without a shutdown.
    dataTlsConn.reset();
    controlTlsConn.reset();
    closeOpenFile();
    stir(index + 4u);
    closeSocketField(dataSocket, true);
    dataEarly = kDataEarlyNone;
    closeSocketField(controlSocket, true);
    // Pending log lines go out while the record still belongs to this session. The count is zeroed
    // even if nothing was flushed, so no line reaches the next session's log.
    if (sessionLog.started && sessionLog.used > 0) sessionLog.flushToOwner();
    sessionLog.used = 0;
    // Last: the listener may take the record for the next connection from here on.
    inUse.publish(false);
}

// Closes the same resources as closeAll but keeps the record in use and its log untouched. It also
// clears the transfer state, so no port, token or restart offset is left from the closed
// connections.
void ZR_FtpSession::closeConnections() {
    if (dataSocket != platform::kInvalidSocket) shutdownAndFreeTls(dataTlsConn);
    if (controlSocket != platform::kInvalidSocket) shutdownAndFreeTls(controlTlsConn);
    dataTlsConn.reset();
    controlTlsConn.reset();
    closeOpenFile();
    stir(2u * (index + 3u));
    closeSocketField(dataSocket, true);
    dataEarly = kDataEarlyNone;
    closeSocketField(controlSocket, true);
    clearText(econnToken);
    passivePort = activePort = econnCode = 0;
    dataMode = kDataModeNone;
    restOffset = 0;
    jointServerValue = jointClientKey = 0;
    releaseTransferBuffer();
    pendingAfterList = 0;
}

// Leaves the control connection alone. noShutdown skips only the socket shutdown, not the TLS one;
// resetJoint decides whether the two joint values survive for a later data connection.
bool ZR_FtpSession::closeData(bool noShutdown, bool resetJoint) {
    if (dataSocket != platform::kInvalidSocket) shutdownAndFreeTls(dataTlsConn);
    dataTlsConn.reset();
    closeOpenFile();
    stir(index + 4u);
    closeSocketField(dataSocket, !noShutdown);
    dataEarly = kDataEarlyNone;
    passivePort = activePort = econnCode = 0;
    dataMode = kDataModeNone;
    restOffset = 0;
    compactListLimit = 0;
    clearText(econnToken);
    nlstMode = false;
    mlsdMode = false;
    if (resetJoint) jointServerValue = jointClientKey = 0;
    // econnMode ends only if a transfer buffer was held; otherwise it keeps its value.
    if (transferBuffer.get() != nullptr) {
        releaseTransferBuffer();
        econnMode = false;
    }
    return true;
}

int ZR_FtpSession::formatPeerAddress(char* out) const {
    return formatAddressText(peerAddress, isIpv4, out);
}

// Writes, for example, "Ftp <3:1124e03 ipv4 9f ssl:1> 0 code:0 0 " for index 3; id and nonce are
// in hex. The caller's buffer must hold kTagTextSize bytes, and a formatting error returns 0
// rather than a negative length.
int ZR_FtpSession::formatTag(char* out) {
    int n = platform::boundedFormat(
        out, kTagTextSize,
        implicitTls ? "Ftp <%d:%x %s %" PRIx64 " ssl:%d implicit> %u code:%u %u "
                    : "Ftp <%d:%x %s %" PRIx64 " ssl:%d> %u code:%u %u ",
        int(index), sessionId.get(), isIpv4 ? "ipv4" : "ipv6", sessionNonce.get(),
        controlTls ? 1 : 0, unsigned(waitPoint.get()), unsigned(statusCode.get()),
        unsigned(statusCode2.get()));
    return n > 0 ? n : 0;
}

int ZR_FtpSession::formatLoginFailLine(char* out) {
    char ip[40];
    char when[64];
    // Leaves four output characters for each character of the name, plus the terminator, as
    // escaping can lengthen it.
    char user[kUserNameMaxText * 4 + 1];
    formatPeerAddress(ip);
    // The time shown is when the connection began, not when the login failed.
    formatTimeText(connectTime, when, sizeof when);
    if (userName[0] != '\0')
        escapeForLog(userName, user, sizeof user);
    else
        std::strcpy(user, " ");
    // The password itself is never written: only whether one was given.
    return platform::boundedFormat(
        out, kFailLineLimit,
        "Ftp <%d:%x %s %" PRIx64 "> cmd=%d code:%u %u ip=%s time=%s user=%s pass=%s :", int(index),
        sessionId.get(), isIpv4 ? "ipv4" : "ipv6", sessionNonce.get(), lastCommand.get(),
        unsigned(statusCode.get()), unsigned(statusCode2.get()), ip, when, user,
        password[0] != '\0' ? "*" : " ");
}
