// The client engine's HTTP client on loopback against curl, both fetching from NorvoSvr's
// stream service: a mapped 128 MiB file into memory (engine) or to /dev/null (curl), over HTTP
// and HTTPS; and the speed test's figure against curl reading a second armed throughput
// stream for the same time.
//
//   bench_lookups [--runs N] [--seconds S]
//
// Defaults: 3 runs (the table shows the median and the spread, (max - min) / median, of each
// side), speed tests of 5 s. Every fetch's bytes are compared with the file's (the engine's
// memory target byte for byte, curl's and the engine's /dev/null by count) and a fetch that
// differs counts as failed (0 MiB/s). Beside the rates: the processor time of each transfer
// (the engine's: every thread of this program; curl's: its own), which the machine's load
// changes far less. Goal: every engine row within 10% of its curl row.
// NorvoSvr runs in a sandbox folder of its own through norvo-service, as the tests start it.
#include <sys/resource.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_util.h"
#include "client/engine/localhelp.h"
#include "client/engine/qornclient.h"
#include "platform/clock.h"
#include "tests/support/service_sandbox.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_data.h"

namespace {

constexpr uint64_t kFileSize = 134217728;

double seconds(uint64_t ms) {
    return static_cast<double>(ms) / 1000.0;
}

// One side of a row, a value a run: MiB/s and processor milliseconds for the transfer.
struct Side {
    std::vector<double> rate, cpuMs;
};

// curl's own measure of one transfer: bytes and seconds, and its processor time into side.
bool curl(const std::string& url, double maxSeconds, double& bytes, double& secs,
          Side* side = nullptr) {
    std::vector<std::string> argv = {
        "/usr/bin/curl", "-k", "-s", "-o", "/dev/null", "-w", "%{size_download} %{time_total}"};
    if (maxSeconds > 0) {
        argv.push_back("--max-time");
        argv.push_back(std::to_string(maxSeconds));
    }
    argv.push_back(url);
    const double cpu0 = bench::rusageSeconds(RUSAGE_CHILDREN);
    const auto r = norvo_test::runProgram(argv, {}, 300000);
    const bool ok =
        std::sscanf(r.out.c_str(), "%lf %lf", &bytes, &secs) == 2 && bytes > 0 && secs > 0;
    // A whole fetch must bring the whole file; a timed one counts what came.
    if (side && ok && (maxSeconds > 0 || bytes == static_cast<double>(kFileSize))) {
        side->rate.push_back(bytes / 1048576.0 / secs);
        side->cpuMs.push_back((bench::rusageSeconds(RUSAGE_CHILDREN) - cpu0) * 1000);
    }
    return ok;
}

// The engine's fetch of url into memory (or into the file path), into side: 0 MiB/s on failure
// or when the bytes differ from want (compared after the clock stops).
void engineFetch(ZR_QornClient& e, const std::string& url, const std::string& want, Side& side,
                 const char* path = nullptr) {
    ZR_BinMemory memory;
    const double cpu0 = bench::rusageSeconds(RUSAGE_SELF);
    const uint64_t start = platform::tickCount64();
    bool ok = e.HttpDownload(url.c_str(), path, path ? nullptr : &memory);
    ZR_QornClient_Http* c = e.httpFetch();
    while (ok && (c->busy || c->result == 0))
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    const uint64_t ms = platform::tickCount64() - start;
    const double cpuMs = (bench::rusageSeconds(RUSAGE_SELF) - cpu0) * 1000;
    ok = ok && c->result == static_cast<int32_t>(kFileSize) && ms > 0;
    if (ok && !path)
        ok = memory.used == want.size() &&
             std::memcmp(memory.block.get(), want.data(), want.size()) == 0;
    side.rate.push_back(ok ? static_cast<double>(kFileSize) / 1048576.0 / seconds(ms) : 0);
    if (ok) side.cpuMs.push_back(cpuMs);
}

// A row: the medians of both sides, their ratio, each side's spread and processor time.
void printRow(const char* name, const Side& ours, const Side& theirs) {
    const double a = bench::median(ours.rate), b = bench::median(theirs.rate);
    std::printf("%-34s %9.0f MiB/s %9.0f MiB/s %6.2f %5.0f%% %5.0f%% %6.0f ms %6.0f ms\n", name, a,
                b, b > 0 ? a / b : 0.0, bench::spreadPercent(ours.rate),
                bench::spreadPercent(theirs.rate), bench::median(ours.cpuMs),
                bench::median(theirs.cpuMs));
}

std::string mapUrl(ZR_QornClient& e) {
    char out[kMapAddressSize];
    return e.MapFileUrl("/demo/big.bin", out) > 0 ? out : "";
}

// Arms a throughput stream with SNMF on slot 0: the reply text, "" on failure.
std::string arm(ZR_QornClient& e) {
    char reply[2000];
    int code = 0;
    ZR_QornClient_Slot* s = e.slot(0);
    if (e.SendCommand(s, "SNMF\r\n", 6, reply, sizeof reply, 45, &code) <= 0 || code != 200)
        return "";
    return reply;
}

}  // namespace

int main(int argc, char** argv) {
    if (bench::helpAsked(argc, argv, "[--runs N] [--seconds S]")) return 0;
    int runs = 3;
    double testSeconds = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--runs")) runs = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--seconds")) testSeconds = std::atof(argv[i + 1]);
    }
    norvo_test::ServiceSandbox box;
    if (!box.ok() || !box.makeCertificate("")) return std::fprintf(stderr, "no sandbox\n"), 1;
    box.set("Norvo_ftp", "Service_ipv4tls", "1");
    box.set("Norvo_http", "Enable_httpsv4", "1");
    box.set("Norvo_extend", "Log_level", "0");
    std::string all;
    {
        std::string block = norvo_test::randomBytes(1 << 20, 3);
        all.reserve(kFileSize);
        while (all.size() < kFileSize) all += block;
        norvo_test::writeBytes(box.demoFolder() + "/big.bin", all);
    }
    if (!box.startRunning()) return std::fprintf(stderr, "the service did not start\n"), 1;

    ZR_QornClient e;
    norvo_test::TempFolder data("norvo-bench-pins");
    e.dataFolder = data.path().string();
    e.SetServerPara("127.0.0.1", "admin", norvo_test::kAdminPassword, "", true, true,
                    box.ports().ftpV4, 0, false, true, false, true);
    e.slotCount = 1;
    if (e.Login(e.slot(0)) != 1 || !e.StartHttpThread())
        return std::fprintf(stderr, "log-in failed: %s\n", e.slot(0)->errorText), 1;

    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    std::printf("1-minute load at the start: %.2f\n", load);
    std::printf("%-34s %15s %15s %6s %13s %19s\n", "row (median of runs)", "engine", "curl",
                "ratio", "spread e/c", "processor e/c");
    for (bool https : {false, true}) {
        ZR_QornClient_Session* s = e.session();
        s->streamTls = https ? 1 : 0;
        s->streamPort = https ? box.ports().httpsV4 : box.ports().httpV4;
        Side ours, oursNull, theirs;
        for (int r = 0; r < runs; ++r) {
            const std::string url = mapUrl(e);
            engineFetch(e, url, all, ours);
            engineFetch(e, url, all, oursNull, "/dev/null");
            double bytes = 0, secs = 0;
            curl(url, 0, bytes, secs, &theirs);
        }
        printRow(https ? "128 MiB over HTTPS, into memory" : "128 MiB over HTTP, into memory", ours,
                 theirs);
        printRow(https ? "128 MiB over HTTPS, to /dev/null" : "128 MiB over HTTP, to /dev/null",
                 oursNull, theirs);
    }

    e.session()->streamTls = 0;
    e.session()->streamPort = box.ports().httpV4;
    Side ours, theirs;
    ZR_QornClient_Http* c = e.httpSpeed();
    for (int r = 0; r < runs; ++r) {
        c->speedTestMs = static_cast<uint32_t>(testSeconds * 1000);
        const double cpu0 = bench::rusageSeconds(RUSAGE_SELF);
        if (!e.StartSpeedTest(arm(e).c_str())) continue;
        while (c->running) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (c->result == 1) {
            ours.rate.push_back(static_cast<double>(c->byteCount) / 1048576.0 / testSeconds);
            ours.cpuMs.push_back((bench::rusageSeconds(RUSAGE_SELF) - cpu0) * 1000);
        }
        const std::string armed = arm(e);
        if (armed.size() > 5) {
            std::string path = armed.substr(4);
            TrimStringRight(path);
            double bytes = 0, secs = 0;
            curl("http://127.0.0.1:" + std::to_string(box.ports().httpV4) + "/" + path, testSeconds,
                 bytes, secs, &theirs);
        }
    }
    printRow("speed test (throughput stream)", ours, theirs);
    e.StopAll();
    return 0;
}
