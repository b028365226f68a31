#include "client/engine/tlstrust.h"

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <mutex>

#include "client/engine/datafolder.h"
#include "client/engine/localhelp.h"
#include "foundations/hex.h"
#include "foundations/tlssuites.h"
#include "foundations/utf8path.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/socket.h"

namespace tls_trust {

namespace {

bool isAddressText(const char* host) {
    platform::SocketAddress a;
    return platform::textToAddress(host, a);
}

// The pinned fingerprint text, "" when the file is missing; false when it cannot be read.
bool readPin(const std::string& path, std::string& text) {
    text.clear();
    platform::FileHandle fh;
    const int rc =
        platform::openFile(path.c_str(), platform::kOpenRead | platform::kOpenNoFollow, fh);
    if (rc == ENOENT) return true;
    if (rc != 0) return false;
    char buf[256];
    const int64_t n = platform::readFull(fh.fd(), buf, sizeof buf);
    if (n < 0) return false;
    text.assign(buf, static_cast<size_t>(n));
    while (!text.empty() && isClientBlank(text.back())) text.pop_back();
    return true;
}

// Writes the pin through a temporary file and a rename, owner-only.
bool writePin(const std::string& path, const std::string& text) {
    const std::string tmp = path + ".new";
    platform::unlinkFile(tmp.c_str());
    platform::FileHandle fh;
    if (platform::openFile(tmp.c_str(),
                           platform::kOpenWrite | platform::kOpenCreate | platform::kOpenExclusive,
                           fh, platform::kModePrivate) != 0)
        return false;
    const std::string line = text + "\n";
    if (platform::writeFull(fh.fd(), line.data(), line.size()) != 0 || fh.close() != 0) {
        platform::unlinkFile(tmp.c_str());
        return false;
    }
    if (platform::renamePath(tmp.c_str(), path.c_str()) != 0) {
        platform::unlinkFile(tmp.c_str());
        return false;
    }
    return true;
}

}  // namespace

std::string fingerprintText(const uint8_t fp[kFingerprintSize]) {
    char hex[2 * kFingerprintSize + 1];
    bytesToHex(fp, kFingerprintSize, hex);
    return hex;
}

SSL_CTX* makeClientContext(bool noRenegotiation) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (ctx == nullptr) return nullptr;
    // Security: the service's own versions and suites: forward secrecy and AEAD only.
    if (!applyTlsSuites(ctx)) {
        SSL_CTX_free(ctx);
        return nullptr;
    }
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    uint64_t options = SSL_OP_ALL;
    if (noRenegotiation) options |= SSL_OP_NO_RENEGOTIATION;
    SSL_CTX_set_options(ctx, options);
    // The chain's result is read after the handshake (checkServerCertificate), so that a
    // self-signed certificate can still be trusted on first use.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    return ctx;
}

void loadSystemRoots(SSL* ssl) {
    SSL_CTX* ctx = ssl != nullptr ? SSL_get_SSL_CTX(ssl) : nullptr;
    if (ctx == nullptr) return;
    // Reading the system's bundle of roots takes tens of milliseconds; a client that never
    // speaks TLS pays nothing, and one context loads it once for all its connections.
    static std::mutex lock;
    static const int loadedIndex = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    static char loaded;
    std::lock_guard<std::mutex> hold(lock);
    if (SSL_CTX_get_ex_data(ctx, loadedIndex) != nullptr) return;
    SSL_CTX_set_default_verify_paths(ctx);
    SSL_CTX_set_ex_data(ctx, loadedIndex, &loaded);
}

bool prepareClient(SSL* ssl, const char* host) {
    loadSystemRoots(ssl);
    if (ssl == nullptr || host == nullptr || host[0] == '\0') return false;
    if (isAddressText(host)) {
        X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
        return X509_VERIFY_PARAM_set1_ip_asc(param, host) == 1;
    }
    SSL_set_tlsext_host_name(ssl, host);
    return SSL_set1_host(ssl, host) == 1;
}

bool peerFingerprint(SSL* ssl, uint8_t out[kFingerprintSize]) {
    if (ssl == nullptr) return false;
    X509* cert = SSL_get1_peer_certificate(ssl);
    if (cert == nullptr) return false;
    unsigned int n = 0;
    const bool ok = X509_digest(cert, EVP_sha256(), out, &n) == 1 && n == kFingerprintSize;
    X509_free(cert);
    return ok;
}

std::string pinFilePath(const std::string& folder, const char* host, uint16_t port) {
    // Security: the host text becomes part of a file name, so every byte outside a small
    // safe set is written as %xx and no host can name another folder.
    std::string name = "tlspin_";
    for (const char* p = host; p && *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '-' || (c == '.' && p != host)) {
            name.push_back(static_cast<char>(c));
        } else {
            static const char digits[] = "0123456789abcdef";
            name.push_back('%');
            name.push_back(digits[c >> 4]);
            name.push_back(digits[c & 15]);
        }
    }
    name += "_" + std::to_string(port) + ".txt";
    std::string path = folder.empty() ? defaultDataFolder() : folder;
    if (!path.empty() && path.back() != '/') path.push_back('/');
    return path + name;
}

int checkServerCertificate(SSL* ssl, const char* host, uint16_t port, const std::string& folder,
                           uint8_t fingerprint[kFingerprintSize], std::string& message,
                           std::string* pinnedOut) {
    message.clear();
    if (!peerFingerprint(ssl, fingerprint)) {
        message = "The server showed no certificate";
        return kTrustNoCertificate;
    }
    if (SSL_get_verify_result(ssl) == X509_V_OK) return kTrustVerified;
    const std::string dataFolder = folder.empty() ? defaultDataFolder() : folder;
    const std::string path = pinFilePath(folder, host, port);
    const std::string shown = fingerprintText(fingerprint);
    std::string pinned;
    if (!readPin(path, pinned)) {
        message = "Cannot read the certificate pin file " + path;
        return kTrustPinFailed;
    }
    if (pinned.empty()) {
        if (!ensurePrivateFolder(dataFolder) || !writePin(path, shown)) {
            message = "Cannot write the certificate pin file " + path;
            return kTrustPinFailed;
        }
        return kTrustPinnedNew;
    }
    // Security: a certificate other than the one first trusted for this host and port may
    // be a connection taken over on the way; it is refused until the pin file is removed.
    if (pinned != shown) {
        message =
            "Server certificate changed (sha256 " + shown + "), not the one pinned in " + path;
        if (pinnedOut != nullptr) *pinnedOut = pinned;
        return kTrustChanged;
    }
    return kTrustPinned;
}

bool replacePin(const std::string& folder, const char* host, uint16_t port,
                const std::string& fingerprint) {
    if (host == nullptr || host[0] == '\0' || fingerprint.size() != 2 * kFingerprintSize)
        return false;
    return ensurePrivateFolder(folder.empty() ? defaultDataFolder() : folder) &&
           writePin(pinFilePath(folder, host, port), fingerprint);
}

}  // namespace tls_trust
