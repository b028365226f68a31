/*
 * Wraps OpenSSL calls on non-blocking sockets so that callers see a byte count or one of the TlsIo
 * codes. readSome and writeSome make a single attempt; writeRepeating and sendCloseNotify add the
 * waiting on the socket.
 */
#include "client/engine/tlsio.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <climits>

#include "foundations/sockethelp.h"
#include "platform/clock.h"

namespace engine_tls {

namespace {

// Must directly follow the failed call, since SSL_get_error also looks at the thread's error
// queue. The queue is emptied afterwards so that old entries cannot colour the next result.
int classify(SSL* ssl, int r) {
    const int e = SSL_get_error(ssl, r);
    ERR_clear_error();
    switch (e) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_NONE: return kTlsWantRead;
    case SSL_ERROR_WANT_WRITE: return kTlsWantWrite;
    case SSL_ERROR_ZERO_RETURN: return kTlsClosed;
    default: return kTlsBroken;
    }
}

}  // namespace

int readSome(SSL* ssl, void* buffer, size_t size) {
    // The library takes an int length, so larger sizes are cut to INT_MAX.
    const int n = SSL_read(ssl, buffer, size > INT_MAX ? INT_MAX : static_cast<int>(size));
    return n > 0 ? n : classify(ssl, n);
}

int writeSome(SSL* ssl, const void* data, size_t length) {
    const int n = SSL_write(ssl, data, length > INT_MAX ? INT_MAX : static_cast<int>(length));
    return n > 0 ? n : classify(ssl, n);
}

size_t writeRepeating(SSL* ssl, int socket, const void* data, size_t length, uint32_t waitMs,
                      const std::function<bool()>& stop) {
    const char* bytes = static_cast<const char*>(data);
    size_t sent = 0;
    // Never reset by progress: with waitMs 1000 the waits add up to about three seconds at most. A
    // result below length means the text was not fully written.
    int failures = 0;
    while (sent < length && failures < 3 && !(stop && stop())) {
        const int n = writeSome(ssl, bytes + sent, length - sent);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n != kTlsWantRead && n != kTlsWantWrite) break;
        ++failures;
        int ready = 0;
        // A TLS write can also need incoming data first, so the wait follows what the library
        // asked for.
        if (n == kTlsWantWrite)
            waitWritable(socket, &ready, static_cast<int>(waitMs));
        else
            waitReadable(socket, &ready, static_cast<int>(waitMs));
    }
    return sent;
}

void shutdownAndFree(SSL*& ssl) {
    if (ssl == nullptr) return;
    // 0 means the peer's close notify has not arrived yet; 1 or an error ends the attempts.
    for (int i = 0; i < 5; ++i)
        if (SSL_shutdown(ssl) != 0) break;
    ERR_clear_error();
    release(ssl);
}

bool sendCloseNotify(SSL* ssl, int socket, uint32_t waitMs) {
    // One deadline covers all waits: with waitMs 500 and 200 ms gone, the next wait gets 300.
    const uint64_t end = platform::tickCount64() + waitMs;
    for (;;) {
        const int r = SSL_shutdown(ssl);
        // 0: sent, the peer's not yet read; 1: both sent.
        if (r >= 0) return true;
        const int e = SSL_get_error(ssl, r);
        ERR_clear_error();
        // A read wanted means our side is written: only the peer's answer is missing.
        if (e == SSL_ERROR_WANT_READ) return true;
        const uint64_t now = platform::tickCount64();
        if (e != SSL_ERROR_WANT_WRITE || now >= end) return false;
        int ready = 0;
        if (!waitWritable(socket, &ready, static_cast<int>(end - now))) return false;
    }
}

void release(SSL*& ssl) {
    if (ssl == nullptr) return;
    SSL_free(ssl);
    ssl = nullptr;
}

}  // namespace engine_tls
