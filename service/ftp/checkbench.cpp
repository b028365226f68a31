// TECC and T256: administrator benchmarks of the joint block checksum (1 GiB) and of
// SHA-256 (2 GiB). They run on the session's own pool thread and use heap buffers.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "foundations/digest.h"
#include "platform/clock.h"
#include "service/core/replytext.h"
#include "ftpcheck/digesttext.h"
#include "ftpcheck/jointcheck.h"
#include "service/ftp/jointxfer.h"
#include "service/server/qornsvr.h"

namespace reply = ftp_reply::bench;

namespace {

constexpr std::size_t kBenchBuffer = 1048576;
constexpr int kCrcPasses = 1024;
constexpr int kShaPasses = 2048;
constexpr int kShaPollEvery = 16;
constexpr uint32_t kShaDefaultSeed = 430;

// Writes v low byte first whatever the host's byte order, so a seed hashes the same everywhere:
// 430 is 0x1AE and gives AE 01 00 00.
void putLe32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

}  // namespace

// The digest of a full run depends on the seed alone, so runs with one seed can be compared.
// elapsedMs is written only on success and includes allocating and filling the buffer.
bool sha256Benchmark(uint32_t seed, char* out, uint32_t& elapsedMs, const ZR_Shared<bool>& stop,
                     platform::Socket control) {
    const uint32_t t0 = platform::tickCount();
    if (out == nullptr) return false;
    out[0] = '\0';
    std::unique_ptr<unsigned char[]> buf(new (std::nothrow) unsigned char[kBenchBuffer]);
    if (!buf) return false;
    std::memset(buf.get(), 0x54, kBenchBuffer);
    putLe32(buf.get(), seed);
    putLe32(buf.get() + 4, ~seed);
    ZR_Sha256Context ctx;
    sha256Init(&ctx);
    for (int pass = 1; pass <= kShaPasses; ++pass) {
        if (stop) break;
        // Polls before pass 17, 33 and so on, one call for each 16 MiB hashed. A zero wait keeps
        // the poll from slowing the measurement, and any result but a timeout ends the run.
        if (pass > 1 && (pass - 1) % kShaPollEvery == 0) {
            // A command from the client ends the run: it wants the connection back.
            int r = platform::waitReadable(control, 0);
            if (r != platform::kWaitTimeout) return false;
        }
        // c runs from 1 to 16 and repeats while the write position moves on 12 bytes a pass:
        // passes 1 and 17 both store 383, at 409604 and 409796. The last pass ends at 434172,
        // inside the buffer.
        const uint32_t c = static_cast<uint32_t>((pass - 1) % kShaPollEvery) + 1;
        unsigned char* at = buf.get() + 409600 + 12 * (pass - 1);
        putLe32(at, seed);
        putLe32(at + 4, c * 255u + 128u);
        sha256Update(&ctx, buf.get(), kBenchBuffer);
    }
    uint8_t md[kSha256DigestSize];
    sha256Final(&ctx, md);
    norvo::ftpcheck::bytesToHex(md, sizeof md, out);
    if (stop) return false;
    elapsedMs = platform::tickCount() - t0;
    return true;
}

bool ZR_QornSvr::cmdTecc(int index, int family, char* param) {
    ZR_FtpSession& s = *session(index, family);
    unsigned fill = 2, version = 0;
    int got = std::sscanf(param, "%u %u", &fill, &version);
    if (got < 1) fill = 2;
    if (got < 2) version = 0;
    uint64_t total = 0;
    uint32_t elapsed = 0;
    std::unique_ptr<unsigned char[]> buf(new (std::nothrow) unsigned char[kBenchBuffer]);
    if (buf) {
        std::memset(buf.get(), static_cast<int>(fill & 0xFFu), kBenchBuffer);
        const uint32_t t0 = platform::tickCount();
        // p is 1 to 2000, so the last pass writes at index 3023 at most.
        const uint32_t p = t0 % 2000u + 1u;
        for (int i = 0; i < kCrcPasses; ++i) {
            buf[p + i] = 0x4B;
            // Equal checksums would cancel in pairs under XOR, so each pass first sets one more
            // byte to vary the block.
            total ^= version == 0 ? jointBlockCrc1(buf.get(), kBenchBuffer)
                                  : jointBlockCrc2(buf.get(), kBenchBuffer);
            if (s.stopRequested) break;
        }
        buf.reset();
        const uint32_t t1 = platform::tickCount();
        // 0 is kept for failure, including a failed allocation and a tick counter that wrapped
        // during the run; a run within one tick therefore counts as 1 ms.
        elapsed = t1 < t0 ? 0 : (t1 == t0 ? 1 : t1 - t0);
    }
    if (s.stopRequested) return false;
    if (elapsed == 0) return replyFixed(index, family, reply::kBenchmarkFailed);
    return replyLine(index, family, reply::kCrcRate, elapsed, total, version);
}

bool ZR_QornSvr::cmdT256(int index, int family, char* param) {
    ZR_FtpSession& s = *session(index, family);
    unsigned seed = kShaDefaultSeed;
    if (std::sscanf(param, "%u", &seed) != 1) seed = kShaDefaultSeed;
    char digest[72];
    uint32_t elapsed = 0;
    bool ok = sha256Benchmark(seed, digest, elapsed, s.stopRequested, s.controlSocket);
    if (s.stopRequested) return false;
    // A client command that cut the run short also ends here, since it makes sha256Benchmark fail
    // without setting stopRequested.
    if (!ok) return replyFixed(index, family, reply::kBenchmarkFailed);
    return replyLine(index, family, reply::kShaRate, elapsed, digest);
}
