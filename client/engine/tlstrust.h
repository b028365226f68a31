// How the client trusts the service's TLS certificate.
//
// A certificate whose chain leads to one of the system's roots and that names the host is
// trusted. Any other (a self-signed service certificate is the usual case) is trusted on first
// use: its SHA-256 fingerprint is kept in a pin file of its own per host and port in the
// client's data folder (mode 0600), and a later certificate that differs is refused. Data
// connections and the HTTPS stream must then show the very certificate of the control
// connection.
#pragma once

#include <cstdint>
#include <string>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace tls_trust {

constexpr size_t kFingerprintSize = 32;

enum TrustResult : int {
    kTrustVerified = 1,   // chain and host name verified
    kTrustPinnedNew = 2,  // first use: the fingerprint was pinned
    kTrustPinned = 3,     // the pinned fingerprint matched
    kTrustChanged = -1,   // the pin file holds another fingerprint
    kTrustNoCertificate = -2,
    kTrustPinFailed = -3,  // the pin could not be read or written
};

// The client context: any TLS version, partial writes, the library's workarounds, optionally
// no renegotiation; the system's roots come with the first handshake (loadSystemRoots). The
// handshake itself does not stop at an unverified chain: checkServerCertificate decides after
// it. Null on failure.
SSL_CTX* makeClientContext(bool noRenegotiation);
// Loads the system's roots into the context of ssl, once a context; every client handshake
// comes after it.
void loadSystemRoots(SSL* ssl);
// Before the handshake: the system's roots, the server name to send and the host name or
// address to verify.
bool prepareClient(SSL* ssl, const char* host);
// After the handshake of a control connection: one of TrustResult; the fingerprint of the
// certificate shown goes to fingerprint, and message tells a refusal (it names the pin file).
// For kTrustChanged, pinned (when given) receives the pinned fingerprint's text.
int checkServerCertificate(SSL* ssl, const char* host, uint16_t port, const std::string& folder,
                           uint8_t fingerprint[kFingerprintSize], std::string& message,
                           std::string* pinned = nullptr);
// A fingerprint as the pin file holds it: 64 lower-case hexadecimal digits.
std::string fingerprintText(const uint8_t fingerprint[kFingerprintSize]);
// Replaces the pin of host and port (folder empty: the user's data folder) by the fingerprint
// text: the user chose to trust a changed certificate. False when it cannot be written.
bool replacePin(const std::string& folder, const char* host, uint16_t port,
                const std::string& fingerprint);
// The SHA-256 fingerprint of the peer's certificate; false when there is none.
bool peerFingerprint(SSL* ssl, uint8_t out[kFingerprintSize]);
// The pin file of host and port in folder (empty: the user's data folder).
std::string pinFilePath(const std::string& folder, const char* host, uint16_t port);

}  // namespace tls_trust
