// The TLS versions and suites that every TLS context of the project offers, on the service's
// side and on the client's: TLS 1.3 with its own suites, and TLS 1.2 only with forward-secret
// AEAD suites (ECDHE or DHE key exchange; AES-GCM or ChaCha20-Poly1305). The library's default
// list also has suites without forward secrecy and CBC suites with SHA-1, which are left out.
//
// Header only: the programs that make TLS contexts link OpenSSL's TLS library themselves.
#pragma once

#include <openssl/ssl.h>

inline constexpr char kTls12Suites[] =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
    "DHE-RSA-AES128-GCM-SHA256:DHE-RSA-AES256-GCM-SHA384";

// Applies the versions and suites to a context; false when the library refuses them.
inline bool applyTlsSuites(SSL_CTX* ctx) {
    return ctx != nullptr && SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) == 1 &&
           SSL_CTX_set_cipher_list(ctx, kTls12Suites) == 1 && SSL_CTX_set_dh_auto(ctx, 1) == 1;
}
