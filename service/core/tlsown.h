// Owning holders of OpenSSL's TLS objects: each frees what it holds when it is replaced, reset
// or destroyed, so that no path can leak a TLS object or free it twice.
#pragma once

#include <openssl/ssl.h>

#include <memory>

struct SslDeleter {
    void operator()(SSL* tls) const { SSL_free(tls); }
};

struct SslCtxDeleter {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};

using SslPtr = std::unique_ptr<SSL, SslDeleter>;
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxDeleter>;

// A holder of one more reference to a context that another owner holds too (null for null).
inline SslCtxPtr sharedSslCtx(const SslCtxPtr& owner) {
    SSL_CTX* context = owner.get();
    if (context && SSL_CTX_up_ref(context) != 1) return nullptr;
    return SslCtxPtr(context);
}
