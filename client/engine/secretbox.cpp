/*
 * Turns secrets into printable text with AES-256-GCM from OpenSSL and back, under a key file kept
 * per user. Sealing creates that file on first use, while opening only reads it. Both directions
 * share one byte layout, nonce then ciphertext then tag, so a change to one must be matched in the
 * other. No key is cached: each call that needs it reads the file again.
 */
#include "client/engine/secretbox.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "client/engine/datafolder.h"
#include "foundations/base64.h"
#include "platform/file.h"
#include "platform/random.h"

namespace client_secret {

namespace {

constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

// An empty folder gives a bare file name, relative to the working directory; "/a" and "/a/" both
// give "/a/secret.key".
std::string keyPath(const std::string& folder) {
    std::string p = folder;
    if (!p.empty() && p.back() != '/') p.push_back('/');
    return p + kKeyFileName;
}

// Reads the key; false when the file is missing or not exactly a key owned by this user.
bool readKey(const std::string& folder, uint8_t key[kKeySize]) {
    platform::FileHandle fh;
    if (platform::openFile(keyPath(folder).c_str(), platform::kOpenRead | platform::kOpenNoFollow,
                           fh) != 0)
        return false;
    // Testing the open handle, not the path, means the file checked is the one read below. Mode
    // 0600 passes the mask, while 0640 leaves 040 and is refused.
    platform::FileStat st;
    // Security: a key file that others may read, or that another user planted, is no key.
    if (platform::statHandle(fh.fd(), st) != 0 || !st.isRegular ||
        st.uid != platform::currentUid() || (st.mode & 077) != 0 ||
        st.size != static_cast<int64_t>(kKeySize))
        return false;
    return platform::readFull(fh.fd(), key, kKeySize) == static_cast<int64_t>(kKeySize);
}

// The user's key, made on first use.
bool loadOrMakeKey(const std::string& folder, uint8_t key[kKeySize], std::string& why) {
    if (readKey(folder, key)) return true;
    if (!ensurePrivateFolder(folder)) {
        why = "cannot make the data folder " + folder;
        return false;
    }
    uint8_t fresh[kKeySize];
    if (!platform::fillRandom(fresh, sizeof fresh)) {
        why = "no random source for the secret key";
        return false;
    }
    platform::FileHandle fh;
    const std::string path = keyPath(folder);
    // Exclusive creation keeps an existing key from being overwritten, which would leave the
    // values sealed under it impossible to open.
    const int rc = platform::openFile(
        path.c_str(), platform::kOpenWrite | platform::kOpenCreate | platform::kOpenExclusive, fh,
        platform::kModePrivate);
    if (rc == 0) {
        const bool ok = platform::writeFull(fh.fd(), fresh, sizeof fresh) == 0 && fh.close() == 0;
        std::memset(fresh, 0, sizeof fresh);
        if (!ok) {
            // A partial file left here would block later calls: creation would report EEXIST and
            // readKey would refuse the wrong size.
            platform::unlinkFile(path.c_str());
            why = "cannot write the secret key file " + path;
            return false;
        }
    } else if (rc != EEXIST) {
        why = "cannot make the secret key file " + path;
        return false;
    }
    // After EEXIST another process may have made the key first, so the key on disk is used, not
    // fresh. An existing file that readKey refuses also ends up here and fails.
    if (readKey(folder, key)) return true;
    why = "the secret key file " + path + " is not usable";
    return false;
}

}  // namespace

bool isProtected(const std::string& stored) {
    return stored.rfind(kMarker, 0) == 0;
}

// A value that already carries the marker is sealed once more, and then takes two unprotect calls
// to undo.
bool protect(const std::string& folder, const std::string& clear, std::string& out,
             std::string& why) {
    out.clear();
    why.clear();
    if (clear.empty()) return true;
    uint8_t key[kKeySize];
    if (!loadOrMakeKey(folder, key, why)) return false;
    // A 5-byte secret takes 12 + 5 + 16 = 33 bytes, with the ciphertext at offset 12 and the tag
    // at offset 17.
    std::string sealed(kNonceSize + clear.size() + kTagSize, '\0');
    uint8_t* nonce = reinterpret_cast<uint8_t*>(sealed.data());
    // GCM must not repeat a nonce under one key, so each call draws a new one.
    bool ok = platform::fillRandom(nonce, kNonceSize);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0, m = 0;
    // The tag exists only after the final step, so it is fetched last.
    ok = ok && ctx && EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, nonce) == 1 &&
         EVP_EncryptUpdate(ctx, nonce + kNonceSize, &n,
                           reinterpret_cast<const uint8_t*>(clear.data()),
                           static_cast<int>(clear.size())) == 1 &&
         EVP_EncryptFinal_ex(ctx, nonce + kNonceSize + n, &m) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagSize,
                             nonce + kNonceSize + clear.size()) == 1;
    EVP_CIPHER_CTX_free(ctx);
    std::memset(key, 0, sizeof key);
    if (!ok) {
        why = "sealing failed";
        return false;
    }
    ZR_Base64 b64;
    if (!b64.encode(sealed.data(), sealed.size())) {
        why = "sealing failed";
        return false;
    }
    out = std::string(kMarker) + b64.text();
    return true;
}

bool unprotect(const std::string& folder, const std::string& stored, std::string& out) {
    out.clear();
    if (!isProtected(stored)) {
        out = stored;
        return true;
    }
    ZR_Base64 b64;
    const std::string text = stored.substr(std::strlen(kMarker));
    if (!b64.decode(text.data(), text.size())) return false;
    const uint64_t len = b64.binaryLength();
    // Keeps the subtraction below from wrapping; exactly 28 bytes leaves an empty ciphertext.
    if (len < kNonceSize + kTagSize) return false;
    uint8_t key[kKeySize];
    // A newly made key could not open old text, so a missing key is a failure here.
    if (!readKey(folder, key)) return false;
    const uint8_t* nonce = b64.binary();
    const size_t clearLen = static_cast<size_t>(len - kNonceSize - kTagSize);
    std::string clear(clearLen, '\0');
    uint8_t tag[kTagSize];
    std::memcpy(tag, nonce + kNonceSize + clearLen, kTagSize);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0, m = 0;
    uint8_t* to = reinterpret_cast<uint8_t*>(clear.data());
    // The final step checks the tag, which must be set before it. Until it succeeds the decrypted
    // bytes are unverified, so they reach out only afterwards.
    const bool ok =
        ctx && EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, nonce) == 1 &&
        EVP_DecryptUpdate(ctx, to, &n, nonce + kNonceSize, static_cast<int>(clearLen)) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, tag) == 1 &&
        EVP_DecryptFinal_ex(ctx, to + n, &m) == 1;
    EVP_CIPHER_CTX_free(ctx);
    std::memset(key, 0, sizeof key);
    if (!ok) {
        std::fill(clear.begin(), clear.end(), '\0');
        return false;
    }
    out = std::move(clear);
    return true;
}

}  // namespace client_secret
