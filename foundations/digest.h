// MD5 (RFC 1321) and SHA-256 (FIPS 180-4) as the service computes them itself: the
// extended-connection and mail tokens use MD5, account password hashes and login digests
// use SHA-256 in lower-case hexadecimal.
#pragma once

#include <cstddef>
#include <cstdint>

// MD5 running state. The bit length is kept as two 32-bit halves because the token code
// builds its padding from them.
struct ZR_Md5Context {
    uint32_t state[4];
    uint32_t count[2];  // message length in bits: [0] low half, [1] high half
    uint8_t buffer[64];
};

constexpr size_t kMd5DigestSize = 16;

// Sets the RFC 1321 initial state and a zero length.
void md5Init(ZR_Md5Context* ctx);
// Adds bytes; every full 64-byte block goes through md5Transform.
void md5Update(ZR_Md5Context* ctx, const void* data, uint32_t length);
// The RFC 1321 compression of one 64-byte block into ctx->state.
void md5Transform(ZR_Md5Context* ctx, const uint8_t block[64]);
// Pads with the length, writes the 16 digest bytes; the context is cleared afterwards.
void md5Final(ZR_Md5Context* ctx, uint8_t out[kMd5DigestSize]);

// SHA-256 running state: block buffer, bytes in it, message length in bits, state words.
struct ZR_Sha256Context {
    uint8_t data[64];
    uint32_t dataLength;
    uint64_t bitLength;
    uint32_t state[8];
};

constexpr size_t kSha256DigestSize = 32;
constexpr size_t kSha256HexSize = 65;  // 64 hexadecimal characters and a zero byte

void sha256Init(ZR_Sha256Context* ctx);
void sha256Update(ZR_Sha256Context* ctx, const void* data, size_t length);
// The FIPS 180-4 compression of one 64-byte block into ctx->state.
void sha256Transform(ZR_Sha256Context* ctx, const uint8_t block[64]);
// Pads with the 64-bit big-endian bit length and writes the digest big-endian per word.
void sha256Final(ZR_Sha256Context* ctx, uint8_t out[kSha256DigestSize]);
// The 64 lower-case hexadecimal characters of the digest of (data, length), then a zero byte.
void sha256Hex(const void* data, size_t length, char out[kSha256HexSize]);

// True when this processor's SHA instructions compute SHA-256 (chosen once, at first use).
bool sha256UsesShaExtensions();
