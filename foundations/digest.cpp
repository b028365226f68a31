/*
 * Computes MD5 and SHA-256 digests, in one call or piece by piece. For both, Init sets the
 * starting state, Update may be called repeatedly and keeps a partial block in the context, and
 * Final pads, writes the digest and zeroes the context. Whole blocks go from the caller's memory
 * straight to a block function. For SHA-256 that function is picked once per process: the one
 * using the x86 SHA instructions when the processor has them, else the portable one.
 */
#include "foundations/digest.h"

#include "foundations/digest_engines.h"
#include "foundations/hex.h"

#include <bit>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
// Set only where the x86 headers above exist; the other branch further down supplies functions of
// the same names, so the engine choice compiles on both.
#define NORVO_SHA_X86 1
#endif

namespace {

inline uint32_t load32le(const uint8_t* p) {
    uint32_t v;
    // Copied with memcpy because p may have any alignment; a cast to uint32_t* would not be valid
    // for such an address.
    std::memcpy(&v, p, 4);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    return v;
}

inline uint32_t load32be(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
    return v;
}

inline void store32le(uint8_t* p, uint32_t v) {
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    std::memcpy(p, &v, 4);
}

inline void store32be(uint8_t* p, uint32_t v) {
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
    std::memcpy(p, &v, 4);
}

// ---------------------------------------------------------------------------------------
// MD5. The block loop keeps the four state words in registers across blocks, so a long
// update costs no stores between blocks. Each step adds message word and constant first,
// off the dependency chain through b; G is written as a sum of two disjoint AND terms (the
// same value as the OR) so that the term without b is ready early.

#define MD5_STEP_F(a, b, c, d, m, k, s) \
    a += (m) + (k);                     \
    a += (d) ^ ((b) & ((c) ^ (d)));     \
    a = std::rotl(a, s) + (b);
// In the sum form, a bit of d selects b where it is 1 and c where it is 0, so the two terms never
// have the same bit set and adding them produces no carry.
#define MD5_STEP_G(a, b, c, d, m, k, s) \
    a += (m) + (k);                     \
    a += (~(d)) & (c);                  \
    a += (b) & (d);                     \
    a = std::rotl(a, s) + (b);
#define MD5_STEP_H(a, b, c, d, m, k, s) \
    a += (m) + (k);                     \
    a += (b) ^ ((c) ^ (d));             \
    a = std::rotl(a, s) + (b);
#define MD5_STEP_I(a, b, c, d, m, k, s) \
    a += (m) + (k);                     \
    a += (c) ^ ((b) | ~(d));            \
    a = std::rotl(a, s) + (b);

// Reads blocks * 64 bytes from p and updates the four state words; zero blocks leave them
// unchanged. The step calls name the registers in rotated order (a, d, c, b) instead of moving
// values, and after 64 steps the names are back where they began. Message words are taken in order
// i, then 5i + 1, 3i + 5 and 7i, modulo 16, in the four rounds.
void md5Blocks(uint32_t state[4], const uint8_t* p, size_t blocks) {
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (; blocks > 0; --blocks, p += 64) {
        uint32_t x[16];
        for (int i = 0; i < 16; ++i) x[i] = load32le(p + 4 * i);
        // The values from before the block are added back after its 64 steps; without that
        // addition the steps could be run backwards.
        const uint32_t aa = a, bb = b, cc = c, dd = d;

        MD5_STEP_F(a, b, c, d, x[0], 0xd76aa478u, 7)
        MD5_STEP_F(d, a, b, c, x[1], 0xe8c7b756u, 12)
        MD5_STEP_F(c, d, a, b, x[2], 0x242070dbu, 17)
        MD5_STEP_F(b, c, d, a, x[3], 0xc1bdceeeu, 22)
        MD5_STEP_F(a, b, c, d, x[4], 0xf57c0fafu, 7)
        MD5_STEP_F(d, a, b, c, x[5], 0x4787c62au, 12)
        MD5_STEP_F(c, d, a, b, x[6], 0xa8304613u, 17)
        MD5_STEP_F(b, c, d, a, x[7], 0xfd469501u, 22)
        MD5_STEP_F(a, b, c, d, x[8], 0x698098d8u, 7)
        MD5_STEP_F(d, a, b, c, x[9], 0x8b44f7afu, 12)
        MD5_STEP_F(c, d, a, b, x[10], 0xffff5bb1u, 17)
        MD5_STEP_F(b, c, d, a, x[11], 0x895cd7beu, 22)
        MD5_STEP_F(a, b, c, d, x[12], 0x6b901122u, 7)
        MD5_STEP_F(d, a, b, c, x[13], 0xfd987193u, 12)
        MD5_STEP_F(c, d, a, b, x[14], 0xa679438eu, 17)
        MD5_STEP_F(b, c, d, a, x[15], 0x49b40821u, 22)

        MD5_STEP_G(a, b, c, d, x[1], 0xf61e2562u, 5)
        MD5_STEP_G(d, a, b, c, x[6], 0xc040b340u, 9)
        MD5_STEP_G(c, d, a, b, x[11], 0x265e5a51u, 14)
        MD5_STEP_G(b, c, d, a, x[0], 0xe9b6c7aau, 20)
        MD5_STEP_G(a, b, c, d, x[5], 0xd62f105du, 5)
        MD5_STEP_G(d, a, b, c, x[10], 0x02441453u, 9)
        MD5_STEP_G(c, d, a, b, x[15], 0xd8a1e681u, 14)
        MD5_STEP_G(b, c, d, a, x[4], 0xe7d3fbc8u, 20)
        MD5_STEP_G(a, b, c, d, x[9], 0x21e1cde6u, 5)
        MD5_STEP_G(d, a, b, c, x[14], 0xc33707d6u, 9)
        MD5_STEP_G(c, d, a, b, x[3], 0xf4d50d87u, 14)
        MD5_STEP_G(b, c, d, a, x[8], 0x455a14edu, 20)
        MD5_STEP_G(a, b, c, d, x[13], 0xa9e3e905u, 5)
        MD5_STEP_G(d, a, b, c, x[2], 0xfcefa3f8u, 9)
        MD5_STEP_G(c, d, a, b, x[7], 0x676f02d9u, 14)
        MD5_STEP_G(b, c, d, a, x[12], 0x8d2a4c8au, 20)

        MD5_STEP_H(a, b, c, d, x[5], 0xfffa3942u, 4)
        MD5_STEP_H(d, a, b, c, x[8], 0x8771f681u, 11)
        MD5_STEP_H(c, d, a, b, x[11], 0x6d9d6122u, 16)
        MD5_STEP_H(b, c, d, a, x[14], 0xfde5380cu, 23)
        MD5_STEP_H(a, b, c, d, x[1], 0xa4beea44u, 4)
        MD5_STEP_H(d, a, b, c, x[4], 0x4bdecfa9u, 11)
        MD5_STEP_H(c, d, a, b, x[7], 0xf6bb4b60u, 16)
        MD5_STEP_H(b, c, d, a, x[10], 0xbebfbc70u, 23)
        MD5_STEP_H(a, b, c, d, x[13], 0x289b7ec6u, 4)
        MD5_STEP_H(d, a, b, c, x[0], 0xeaa127fau, 11)
        MD5_STEP_H(c, d, a, b, x[3], 0xd4ef3085u, 16)
        MD5_STEP_H(b, c, d, a, x[6], 0x04881d05u, 23)
        MD5_STEP_H(a, b, c, d, x[9], 0xd9d4d039u, 4)
        MD5_STEP_H(d, a, b, c, x[12], 0xe6db99e5u, 11)
        MD5_STEP_H(c, d, a, b, x[15], 0x1fa27cf8u, 16)
        MD5_STEP_H(b, c, d, a, x[2], 0xc4ac5665u, 23)

        MD5_STEP_I(a, b, c, d, x[0], 0xf4292244u, 6)
        MD5_STEP_I(d, a, b, c, x[7], 0x432aff97u, 10)
        MD5_STEP_I(c, d, a, b, x[14], 0xab9423a7u, 15)
        MD5_STEP_I(b, c, d, a, x[5], 0xfc93a039u, 21)
        MD5_STEP_I(a, b, c, d, x[12], 0x655b59c3u, 6)
        MD5_STEP_I(d, a, b, c, x[3], 0x8f0ccc92u, 10)
        MD5_STEP_I(c, d, a, b, x[10], 0xffeff47du, 15)
        MD5_STEP_I(b, c, d, a, x[1], 0x85845dd1u, 21)
        MD5_STEP_I(a, b, c, d, x[8], 0x6fa87e4fu, 6)
        MD5_STEP_I(d, a, b, c, x[15], 0xfe2ce6e0u, 10)
        MD5_STEP_I(c, d, a, b, x[6], 0xa3014314u, 15)
        MD5_STEP_I(b, c, d, a, x[13], 0x4e0811a1u, 21)
        MD5_STEP_I(a, b, c, d, x[4], 0xf7537e82u, 6)
        MD5_STEP_I(d, a, b, c, x[11], 0xbd3af235u, 10)
        MD5_STEP_I(c, d, a, b, x[2], 0x2ad7d2bbu, 15)
        MD5_STEP_I(b, c, d, a, x[9], 0xeb86d391u, 21)

        a += aa;
        b += bb;
        c += cc;
        d += dd;
    }
    // Stored once, after the last block, since the loop works on local copies only.
    state[0] = a;
    state[1] = b;
    state[2] = c;
    state[3] = d;
}

#undef MD5_STEP_F
#undef MD5_STEP_G
#undef MD5_STEP_H
#undef MD5_STEP_I

// ---------------------------------------------------------------------------------------
// SHA-256.

constexpr uint32_t kSha256K[64] = {
    0x428a2f98u, 0x71374491u, 0xb5c0fbcfu, 0xe9b5dba5u, 0x3956c25bu, 0x59f111f1u, 0x923f82a4u,
    0xab1c5ed5u, 0xd807aa98u, 0x12835b01u, 0x243185beu, 0x550c7dc3u, 0x72be5d74u, 0x80deb1feu,
    0x9bdc06a7u, 0xc19bf174u, 0xe49b69c1u, 0xefbe4786u, 0x0fc19dc6u, 0x240ca1ccu, 0x2de92c6fu,
    0x4a7484aau, 0x5cb0a9dcu, 0x76f988dau, 0x983e5152u, 0xa831c66du, 0xb00327c8u, 0xbf597fc7u,
    0xc6e00bf3u, 0xd5a79147u, 0x06ca6351u, 0x14292967u, 0x27b70a85u, 0x2e1b2138u, 0x4d2c6dfcu,
    0x53380d13u, 0x650a7354u, 0x766a0abbu, 0x81c2c92eu, 0x92722c85u, 0xa2bfe8a1u, 0xa81a664bu,
    0xc24b8b70u, 0xc76c51a3u, 0xd192e819u, 0xd6990624u, 0xf40e3585u, 0x106aa070u, 0x19a4c116u,
    0x1e376c08u, 0x2748774cu, 0x34b0bcb5u, 0x391c0cb3u, 0x4ed8aa4au, 0x5b9cca4fu, 0x682e6ff3u,
    0x748f82eeu, 0x78a5636fu, 0x84c87814u, 0x8cc70208u, 0x90befffau, 0xa4506cebu, 0xbef9a3f7u,
    0xc67178f2u};

}  // namespace

namespace zr_digest {

// Plain C++ engine for any processor. It must give the same state as sha256BlocksShaNi for the
// same input, because either may be chosen at run time. Zero blocks leave the state as it is.
void sha256BlocksPortable(uint32_t state[8], const uint8_t* p, size_t blocks) {
    for (; blocks > 0; --blocks, p += 64) {
        uint32_t w[64];
        // SHA-256 reads its message words big-endian, unlike MD5 above.
        for (int i = 0; i < 16; ++i) w[i] = load32be(p + 4 * i);
        for (int i = 16; i < 64; ++i) {
            const uint32_t s0 =
                std::rotr(w[i - 15], 7) ^ std::rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const uint32_t s1 =
                std::rotr(w[i - 2], 17) ^ std::rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            // Each new word needs only earlier ones: w[16] comes from w[0], w[1], w[9] and w[14].
            // The additions wrap modulo 2^32, as the algorithm demands.
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        for (int i = 0; i < 64; ++i) {
            const uint32_t s1 = std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25);
            // Takes the bit of f where e has a 1 and the bit of g where it has a 0.
            const uint32_t ch = (e & f) ^ (~e & g);
            const uint32_t t1 = h + s1 + ch + kSha256K[i] + w[i];
            const uint32_t s0 = std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22);
            // Each result bit is the value that at least two of a, b and c share.
            const uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
            const uint32_t t2 = s0 + maj;
            // The shift runs from h down to a so that each variable is read before it is
            // overwritten; e needs the old d, and therefore comes before d = c. t1 and t2 were
            // computed beforehand from the old values.
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        // The block's result is added to the state it started from, and the next block starts from
        // that sum.
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

#ifdef NORVO_SHA_X86

namespace {

// Asks CPUID for the three instruction sets named in the target attribute of sha256BlocksShaNi.
// Leaf 1 reports SSSE3 and SSE4.1 in ecx, leaf 7 the SHA extensions in ebx. A processor that lacks
// either leaf counts as having no support.
bool cpuHasShaExtensions() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    const bool ssse3 = (ecx & (1u << 9)) != 0;
    const bool sse41 = (ecx & (1u << 19)) != 0;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
    const bool sha = (ebx & (1u << 29)) != 0;
    return ssse3 && sse41 && sha;
}

}  // namespace

// Four rounds with the SHA instructions. The state lives as ABEF / CDGH halves; msg holds
// W[4i..4i+3]. The schedule words for later groups are advanced in the same pass
// (sha256msg1 / sha256msg2), as the instructions are meant to be interleaved.
#define SHA_NI_ROUNDS(i, w0, w1, w2, w3)                                                \
    {                                                                                   \
        __m128i msg = _mm_add_epi32(                                                    \
            w0, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kSha256K + 4 * (i)))); \
        state1 = _mm_sha256rnds2_epu32(state1, state0, msg);                            \
        if ((i) >= 3 && (i) <= 14) {                                                    \
            w1 = _mm_add_epi32(w1, _mm_alignr_epi8(w0, w3, 4));                         \
            w1 = _mm_sha256msg2_epu32(w1, w0);                                          \
        }                                                                               \
        msg = _mm_shuffle_epi32(msg, 0x0E);                                             \
        state0 = _mm_sha256rnds2_epu32(state0, state1, msg);                            \
        if ((i) >= 1 && (i) <= 12) w3 = _mm_sha256msg1_epu32(w3, w0);                   \
    }

// The target attribute lets this one function use the SHA instructions while the rest of the file
// is built for a plain processor. Call it only when sha256ShaExtensionsAvailable() is true;
// elsewhere it would stop on an illegal instruction.
__attribute__((target("sha,sse4.1,ssse3"))) void sha256BlocksShaNi(uint32_t state[8],
                                                                   const uint8_t* p,
                                                                   size_t blocks) {
    // Reverses the four bytes within each 32-bit lane, turning the big-endian message into native
    // words.
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    // The round instruction wants the state as ABEF and CDGH, not in the order of the array. The
    // reordering is done once before the loop and undone once after it, so further blocks cost no
    // shuffles of the state.
    __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));         // DCBA
    __m128i state1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));  // HGFE
    tmp = _mm_shuffle_epi32(tmp, 0xB1);                                             // CDAB
    state1 = _mm_shuffle_epi32(state1, 0x1B);                                       // EFGH
    __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);                               // ABEF
    state1 = _mm_blend_epi16(state1, tmp, 0xF0);                                    // CDGH

    for (; blocks > 0; --blocks, p += 64) {
        // Kept to be added back after the 64 rounds, as the portable engine does with its state
        // array.
        const __m128i abefSave = state0;
        const __m128i cdghSave = state1;
        // The four registers hold the latest 16 schedule words and are reused in turn. Sixteen
        // groups of four rounds make 64. Groups 3 to 14 complete the words for the following
        // group, W16-19 up to W60-63, and groups 1 to 12 begin words needed three groups later;
        // outside those ranges nothing further is needed, hence the conditions in the macro.
        __m128i m0 =
            _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), byteSwap);
        __m128i m1 =
            _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), byteSwap);
        __m128i m2 =
            _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)), byteSwap);
        __m128i m3 =
            _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)), byteSwap);

        // Group i uses W = m[i%4], completes m[(i+1)%4] and starts m[(i-1)%4].
        SHA_NI_ROUNDS(0, m0, m1, m2, m3)
        SHA_NI_ROUNDS(1, m1, m2, m3, m0)
        SHA_NI_ROUNDS(2, m2, m3, m0, m1)
        SHA_NI_ROUNDS(3, m3, m0, m1, m2)
        SHA_NI_ROUNDS(4, m0, m1, m2, m3)
        SHA_NI_ROUNDS(5, m1, m2, m3, m0)
        SHA_NI_ROUNDS(6, m2, m3, m0, m1)
        SHA_NI_ROUNDS(7, m3, m0, m1, m2)
        SHA_NI_ROUNDS(8, m0, m1, m2, m3)
        SHA_NI_ROUNDS(9, m1, m2, m3, m0)
        SHA_NI_ROUNDS(10, m2, m3, m0, m1)
        SHA_NI_ROUNDS(11, m3, m0, m1, m2)
        SHA_NI_ROUNDS(12, m0, m1, m2, m3)
        SHA_NI_ROUNDS(13, m1, m2, m3, m0)
        SHA_NI_ROUNDS(14, m2, m3, m0, m1)
        SHA_NI_ROUNDS(15, m3, m0, m1, m2)

        state0 = _mm_add_epi32(state0, abefSave);
        state1 = _mm_add_epi32(state1, cdghSave);
    }

    // The order of these four lines matters: state0 is rebuilt from tmp and the shuffled state1
    // before state1 itself is replaced.
    tmp = _mm_shuffle_epi32(state0, 0x1B);        // FEBA
    state1 = _mm_shuffle_epi32(state1, 0xB1);     // DCHG
    state0 = _mm_blend_epi16(tmp, state1, 0xF0);  // DCBA
    state1 = _mm_alignr_epi8(state1, tmp, 8);     // HGFE
    // The unaligned store form is needed because state is only promised the alignment of uint32_t.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), state0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), state1);
}

#undef SHA_NI_ROUNDS

bool sha256ShaExtensionsAvailable() {
    // CPUID is queried on the first call only, and later calls return the stored answer.
    static const bool available = cpuHasShaExtensions();
    return available;
}

#else

// Without x86 the name still has to exist for chooseSha256Engine, so it forwards to the portable
// engine and gives the same digest.
void sha256BlocksShaNi(uint32_t state[8], const uint8_t* p, size_t blocks) {
    sha256BlocksPortable(state, p, blocks);
}

// Being false here makes chooseSha256Engine take the portable engine, so sha256UsesShaExtensions
// also answers false.
bool sha256ShaExtensionsAvailable() {
    return false;
}

#endif  // NORVO_SHA_X86

}  // namespace zr_digest

namespace {

using Sha256BlockFn = void (*)(uint32_t*, const uint8_t*, size_t);

// The availability test has to come first, as it is what permits calling the SHA instruction
// engine.
Sha256BlockFn chooseSha256Engine() {
    if (zr_digest::sha256ShaExtensionsAvailable()) return zr_digest::sha256BlocksShaNi;
    return zr_digest::sha256BlocksPortable;
}

// Chosen once; a function-local static is initialised thread-safely.
Sha256BlockFn sha256Engine() {
    static const Sha256BlockFn fn = chooseSha256Engine();
    return fn;
}

constexpr uint32_t kSha256Initial[8] = {0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u, 0xa54ff53au,
                                        0x510e527fu, 0x9b05688cu, 0x1f83d9abu, 0x5be0cd19u};

}  // namespace

// ---------------------------------------------------------------------------------------

void md5Init(ZR_Md5Context* ctx) {
    ctx->state[0] = 0x67452301u;
    ctx->state[1] = 0xefcdab89u;
    ctx->state[2] = 0x98badcfeu;
    ctx->state[3] = 0x10325476u;
    // The message length in bits, as a 64-bit number in two words with the low one first.
    ctx->count[0] = 0;
    ctx->count[1] = 0;
    std::memset(ctx->buffer, 0, sizeof(ctx->buffer));
}

// Works on the state alone: neither the bit count nor the buffer changes, so md5Update does the
// counting.
void md5Transform(ZR_Md5Context* ctx, const uint8_t block[64]) {
    md5Blocks(ctx->state, block, 1);
}

void md5Update(ZR_Md5Context* ctx, const void* data, uint32_t length) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // The count is in bits, so dividing by 8 and taking the remainder by 64 gives the bytes
    // waiting in the buffer. It has to be read before the count is raised below.
    uint32_t have = (ctx->count[0] >> 3) & 63;
    const uint32_t bitsLow = length << 3;
    ctx->count[0] += bitsLow;
    // A sum smaller than what was added means the low word wrapped: 0xFFFFFFF8 plus 16 gives 8, so
    // one is carried into the high word.
    if (ctx->count[0] < bitsLow) ++ctx->count[1];
    // These are the top three bits of length, which the shift by 3 above pushed out.
    ctx->count[1] += length >> 29;

    if (have != 0) {
        const uint32_t need = 64 - have;
        // Too little to fill the block: the bytes are only stored. With 60 waiting, 3 more are
        // kept, while 4 complete the block and have it processed.
        if (length < need) {
            std::memcpy(ctx->buffer + have, p, length);
            return;
        }
        std::memcpy(ctx->buffer + have, p, need);
        md5Transform(ctx, ctx->buffer);
        p += need;
        length -= need;
    }
    // Whole blocks straight from the caller's bytes, without copying them.
    if (length >= 64) {
        md5Blocks(ctx->state, p, length / 64);
        // The pointer moves before length is reduced, as it needs the full value: for 200 bytes, 3
        // blocks are processed, p advances by 192 and 8 bytes remain.
        p += length & ~63u;
        length &= 63;
    }
    // No earlier bytes are waiting at this point, so the rest goes to the start of the buffer.
    if (length > 0) std::memcpy(ctx->buffer, p, length);
}

void md5Final(ZR_Md5Context* ctx, uint8_t out[kMd5DigestSize]) {
    uint8_t lengthBytes[8];
    // The length is saved before padding, because md5Update counts the padding bytes too and would
    // alter it.
    store32le(lengthBytes, ctx->count[0]);
    store32le(lengthBytes + 4, ctx->count[1]);
    const uint32_t have = (ctx->count[0] >> 3) & 63;
    // Pads to 56 bytes modulo 64, leaving 8 for the length. With 3 bytes waiting 53 are added;
    // with 60 waiting there is no room, so 60 are added and the length ends the next block. At
    // least one byte is added, the 0x80 marker, and at most 64, the size of the array.
    const uint32_t padLength = (have < 56) ? (56 - have) : (120 - have);
    static const uint8_t padding[64] = {0x80};
    md5Update(ctx, padding, padLength);
    // These 8 bytes complete the block, so md5Update processes it at once and the state is final.
    md5Update(ctx, lengthBytes, 8);
    for (int i = 0; i < 4; ++i) store32le(out + 4 * i, ctx->state[i]);
    // After this the state is zero, not the MD5 starting value, so md5Init must run before the
    // context is used again.
    std::memset(ctx, 0, sizeof(*ctx));
}

void sha256Init(ZR_Sha256Context* ctx) {
    std::memset(ctx->data, 0, sizeof(ctx->data));
    ctx->dataLength = 0;
    // Counts only bits of blocks already processed; bytes waiting in data are added in
    // sha256Final.
    ctx->bitLength = 0;
    std::memcpy(ctx->state, kSha256Initial, sizeof(ctx->state));
}

void sha256Transform(ZR_Sha256Context* ctx, const uint8_t block[64]) {
    sha256Engine()(ctx->state, block, 1);
}

void sha256Update(ZR_Sha256Context* ctx, const void* data, size_t length) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    if (ctx->dataLength != 0) {
        const size_t need = 64 - ctx->dataLength;
        // The partial block is topped up first; if it still is not full, the state stays
        // untouched. dataLength therefore stays below 64 between calls.
        if (length < need) {
            std::memcpy(ctx->data + ctx->dataLength, p, length);
            ctx->dataLength += static_cast<uint32_t>(length);
            return;
        }
        std::memcpy(ctx->data + ctx->dataLength, p, need);
        sha256Transform(ctx, ctx->data);
        ctx->bitLength += 512;
        ctx->dataLength = 0;
        p += need;
        length -= need;
    }
    if (length >= 64) {
        const size_t blocks = length / 64;
        // One call for the whole run of blocks, so the SHA instruction engine rearranges the state
        // once and not per block.
        sha256Engine()(ctx->state, p, blocks);
        ctx->bitLength += static_cast<uint64_t>(blocks) * 512;
        p += blocks * 64;
        length -= blocks * 64;
    }
    if (length > 0) {
        // dataLength is 0 here, so the remaining 1 to 63 bytes go to the start of data.
        std::memcpy(ctx->data, p, length);
        ctx->dataLength = static_cast<uint32_t>(length);
    }
}

void sha256Final(ZR_Sha256Context* ctx, uint8_t out[kSha256DigestSize]) {
    uint32_t i = ctx->dataLength;
    // Taken before the padding is written, which must not count towards the length.
    const uint64_t totalBits = ctx->bitLength + static_cast<uint64_t>(ctx->dataLength) * 8;
    // There is room for the marker because at most 63 bytes are waiting.
    ctx->data[i++] = 0x80;
    // The last 8 bytes of the final block hold the length. With 55 bytes waiting, i is 56 and all
    // fits in one block; with 56 it is 57, so this block is filled with zeros and processed, and
    // the length goes into another.
    if (i > 56) {
        std::memset(ctx->data + i, 0, 64 - i);
        sha256Transform(ctx, ctx->data);
        i = 0;
    }
    std::memset(ctx->data + i, 0, 56 - i);
    // High word first and big-endian, where MD5 stores its length low word first and
    // little-endian.
    store32be(ctx->data + 56, static_cast<uint32_t>(totalBits >> 32));
    store32be(ctx->data + 60, static_cast<uint32_t>(totalBits));
    sha256Transform(ctx, ctx->data);
    for (int w = 0; w < 8; ++w) store32be(out + 4 * w, ctx->state[w]);
    // The digest is already in out; the zeroed context needs sha256Init before another use.
    std::memset(ctx, 0, sizeof(*ctx));
}

// One-call form: runs the whole sequence on a local context and writes the digest as hexadecimal
// text to out, which must have room for kSha256HexSize characters.
void sha256Hex(const void* data, size_t length, char out[kSha256HexSize]) {
    ZR_Sha256Context ctx;
    sha256Init(&ctx);
    sha256Update(&ctx, data, length);
    uint8_t digest[kSha256DigestSize];
    sha256Final(&ctx, digest);
    bytesToHex(digest, kSha256DigestSize, out);
}

bool sha256UsesShaExtensions() {
    // Compares the engine actually chosen, so the answer always matches what the hashing functions
    // run; the first call may itself trigger the choice.
    return sha256Engine() == zr_digest::sha256BlocksShaNi;
}
