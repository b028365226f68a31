/*
 * Hashes bytes with SHA-256 in one call, or with SHA-512 piece by piece, and writes the digest as
 * hexadecimal text with a terminating zero.
 */
#include "ftpcheck/digesttext.h"

#include <openssl/evp.h>

#include <initializer_list>
#include <memory>

#include "foundations/digest.h"

namespace norvo::ftpcheck {

bool sha256HexText(std::string_view data, char* out) {
    if (out == nullptr) return false;
    sha256Hex(data.data(), data.size(), out);
    return true;
}

bool sha512HexText(std::initializer_list<std::string_view> pieces, char* out) {
    if (out == nullptr) return false;
    // The unique_ptr frees the context on every return path; out is written only after the final
    // step succeeds.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha512(), nullptr) != 1) return false;
    for (std::string_view p : pieces) {
        if (!p.empty() && EVP_DigestUpdate(ctx.get(), p.data(), p.size()) != 1) return false;
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_DigestFinal_ex(ctx.get(), md, &n) != 1 || n != 64) return false;
    bytesToHex(md, n, out);
    return true;
}

}  // namespace norvo::ftpcheck
