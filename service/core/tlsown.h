// Owning holders of OpenSSL's connection and context objects: each frees its object once, on
// every path, with OpenSSL's own free call.
#pragma once

#include <openssl/ssl.h>

#include <memory>

struct ZR_SslFree {
    void operator()(SSL* tls) const { SSL_free(tls); }
};
struct ZR_SslCtxFree {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};

using SslPtr = std::unique_ptr<SSL, ZR_SslFree>;
using SslCtxPtr = std::unique_ptr<SSL_CTX, ZR_SslCtxFree>;

// A holder of one more reference to a context that another owner holds too (null for null).
inline SslCtxPtr sharedSslCtx(SSL_CTX* ctx) {
    if (ctx && SSL_CTX_up_ref(ctx) != 1) return nullptr;
    return SslCtxPtr(ctx);
}
