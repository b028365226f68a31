// Non-blocking TLS reads, writes and shutdown of the engine's connections.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

typedef struct ssl_st SSL;

namespace engine_tls {

// Results of readSome / writeSome besides a positive byte count.
enum TlsIo : int {
    kTlsWantRead = 0,    // nothing yet: wait for readability
    kTlsWantWrite = -1,  // the library must write first: wait for writability
    kTlsClosed = -2,     // the peer ended the TLS session (close_notify)
    kTlsBroken = -3,     // the connection ended without close_notify, or a TLS error
};

int readSome(SSL* ssl, void* buffer, size_t size);
int writeSome(SSL* ssl, const void* data, size_t length);
// Writes the whole text: a write that asks to be repeated is repeated once socket is ready
// again (waits of up to waitMs), three such attempts in all; stop, when it returns true, ends
// it early. The bytes written.
size_t writeRepeating(SSL* ssl, int socket, const void* data, size_t length, uint32_t waitMs,
                      const std::function<bool()>& stop);
// Up to five shutdown attempts, then frees the object; ssl becomes null.
void shutdownAndFree(SSL*& ssl);
// Sends the close notify on a non-blocking socket, waiting (up to waitMs in all) while the
// socket has no room for it; the peer's answer is not waited for. True when it left: the
// peer can then tell that everything before it was sent.
bool sendCloseNotify(SSL* ssl, int socket, uint32_t waitMs);
// Frees without a shutdown; ssl becomes null.
void release(SSL*& ssl);

}  // namespace engine_tls
