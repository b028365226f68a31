// Digest throughput: our MD5 and SHA-256 against coreutils' md5sum and sha256sum on the same
// 1 GiB file, in one run. The file is written first, so every reader finds it in the page
// cache and the figures compare the digest code, not the disk.
//
//   bench_digest [size in MiB, default 1024]
//
// Exit status 0 when both of ours are at least as fast as the tools and agree with them.

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "foundations/digest.h"
#include "bench/bench_util.h"
#include "foundations/hex.h"
#include "platform/file.h"
#include "platform/process.h"

namespace {

constexpr size_t kBlock = 4u << 20;  // read size of our passes

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

std::string toHex(const uint8_t* p, size_t n) {
    std::string s(2 * n + 1, '\0');
    bytesToHex(p, n, s.data());
    s.pop_back();
    return s;
}

bool writeTestFile(const std::string& path, uint64_t bytes) {
    platform::FileHandle fh;
    if (platform::openFile(path.c_str(),
                           platform::kOpenWrite | platform::kOpenCreate | platform::kOpenTruncate,
                           fh, platform::kModePrivate) != 0)
        return false;
    std::unique_ptr<uint64_t[]> buf(new uint64_t[kBlock / 8]);
    uint64_t x = 0x9e3779b97f4a7c15ull;
    for (uint64_t done = 0; done < bytes;) {
        for (size_t i = 0; i < kBlock / 8; ++i) {  // xorshift64: incompressible, cheap
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            buf[i] = x;
        }
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kBlock, bytes - done));
        if (platform::writeFull(fh.fd(), buf.get(), n) != 0) return false;
        done += n;
    }
    return fh.close() == 0;
}

// Runs one pass of ours over the file; returns seconds, or a negative value on failure.
template <typename Update>
double ourPass(const std::string& path, uint8_t* buf, Update update) {
    platform::FileHandle fh;
    if (platform::openFile(path.c_str(), platform::kOpenRead, fh) != 0) return -1;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const int64_t n = platform::readFull(fh.fd(), buf, kBlock);
        if (n < 0) return -1;
        if (n == 0) break;
        update(buf, static_cast<size_t>(n));
        if (static_cast<size_t>(n) < kBlock) break;
    }
    return seconds(start);
}

// Runs a coreutils tool on the file; returns seconds and its hexadecimal digest.
double toolPass(const char* tool, const std::string& path, std::string& digest) {
    const std::string command = std::string(tool) + " '" + path + "'";
    const auto start = std::chrono::steady_clock::now();
    std::FILE* p = popen(command.c_str(), "r");
    if (!p) return -1;
    char line[256] = {};
    const bool got = std::fgets(line, sizeof line, p) != nullptr;
    const int status = pclose(p);
    const double t = seconds(start);
    if (!got || status != 0) return -1;
    digest.assign(line, strcspn(line, " \n"));
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    if (bench::helpAsked(argc, argv, "[size in MiB, default 1024]")) return 0;
    const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    const uint64_t bytes = mib << 20;
    const std::string path =
        "/tmp/norvo-bench-digest-" + std::to_string(platform::processId()) + ".bin";

    std::printf("writing %" PRIu64 " MiB to %s\n", mib, path.c_str());
    if (!writeTestFile(path, bytes)) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        platform::unlinkFile(path.c_str());
        return 2;
    }
    std::unique_ptr<uint8_t[]> buf(new uint8_t[kBlock]);
    const double mb = static_cast<double>(bytes) / 1e6;
    bool ok = true;

    // Two rounds each, best time kept, so a stray neighbour on the machine skews less.
    double ourMd5 = 1e30, ourSha = 1e30, toolMd5 = 1e30, toolSha = 1e30;
    std::string md5Ours, shaOurs, md5Tool, shaTool;
    for (int round = 0; round < 2 && ok; ++round) {
        ZR_Md5Context m;
        md5Init(&m);
        double t = ourPass(path, buf.get(), [&](const uint8_t* p, size_t n) {
            md5Update(&m, p, static_cast<uint32_t>(n));
        });
        uint8_t md5[kMd5DigestSize];
        md5Final(&m, md5);
        md5Ours = toHex(md5, sizeof md5);
        if (t < 0) ok = false;
        ourMd5 = std::min(ourMd5, t);

        ZR_Sha256Context s;
        sha256Init(&s);
        t = ourPass(path, buf.get(), [&](const uint8_t* p, size_t n) { sha256Update(&s, p, n); });
        uint8_t sha[kSha256DigestSize];
        sha256Final(&s, sha);
        shaOurs = toHex(sha, sizeof sha);
        if (t < 0) ok = false;
        ourSha = std::min(ourSha, t);

        t = toolPass("md5sum", path, md5Tool);
        if (t < 0) ok = false;
        toolMd5 = std::min(toolMd5, t);
        t = toolPass("sha256sum", path, shaTool);
        if (t < 0) ok = false;
        toolSha = std::min(toolSha, t);
    }
    platform::unlinkFile(path.c_str());
    if (!ok) {
        std::fprintf(stderr, "a pass failed\n");
        return 2;
    }

    std::printf("SHA-256 engine: %s\n",
                sha256UsesShaExtensions() ? "SHA instructions" : "portable code");
    std::printf("%-8s %12s %12s %8s\n", "digest", "ours MB/s", "tool MB/s", "ratio");
    std::printf("%-8s %12.1f %12.1f %8.2f  (md5sum)\n", "MD5", mb / ourMd5, mb / toolMd5,
                toolMd5 / ourMd5);
    std::printf("%-8s %12.1f %12.1f %8.2f  (sha256sum)\n", "SHA-256", mb / ourSha, mb / toolSha,
                toolSha / ourSha);

    const bool sameMd5 = md5Ours == md5Tool, sameSha = shaOurs == shaTool;
    if (!sameMd5)
        std::printf("MD5 differs: ours %s, md5sum %s\n", md5Ours.c_str(), md5Tool.c_str());
    if (!sameSha)
        std::printf("SHA-256 differs: ours %s, sha256sum %s\n", shaOurs.c_str(), shaTool.c_str());
    const bool faster = ourMd5 <= toolMd5 && ourSha <= toolSha;
    std::printf("%s\n", sameMd5 && sameSha && faster ? "PASS: ours at least as fast, same digests"
                                                     : "FAIL");
    return sameMd5 && sameSha && faster ? 0 : 1;
}
