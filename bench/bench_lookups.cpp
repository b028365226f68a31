// The client engine's HTTP client on loopback against curl, both fetching from NorvoSvr's
// stream service: a mapped 128 MiB file into memory (engine) or to /dev/null (curl), over HTTP
// and HTTPS; and the speed test's figure against curl reading a second armed throughput
// stream for the same time.
//
//   bench_lookups [--runs N] [--seconds S]
//
// Defaults: 3 runs (the table shows the median), speed tests of 5 s. Goal: every engine row
// within 10% of its curl row. NorvoSvr runs in a sandbox folder of its own through
// norvo-service, as the tests start it.
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// curl's own measure of one transfer: bytes and seconds.
bool curl(const std::string& url, double maxSeconds, double& bytes, double& secs) {
    std::vector<std::string> argv = {
        "/usr/bin/curl", "-k", "-s", "-o", "/dev/null", "-w", "%{size_download} %{time_total}"};
    if (maxSeconds > 0) {
        argv.push_back("--max-time");
        argv.push_back(std::to_string(maxSeconds));
    }
    argv.push_back(url);
    const auto r = norvo_test::runProgram(argv, {}, 300000);
    return std::sscanf(r.out.c_str(), "%lf %lf", &bytes, &secs) == 2 && bytes > 0 && secs > 0;
}

// The engine's fetch of url into memory (or into the file path): MiB/s, 0 on failure.
double engineFetch(ZR_QornClient& e, const std::string& url, const char* path = nullptr) {
    ZR_BinMemory memory;
    const uint64_t start = platform::tickCount64();
    if (!e.HttpDownload(url.c_str(), path, path ? nullptr : &memory)) return 0;
    ZR_QornClient_Http* c = e.httpFetch();
    while (c->busy || c->result == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    const uint64_t ms = platform::tickCount64() - start;
    if (c->result != static_cast<int32_t>(kFileSize) || ms == 0) return 0;
    return static_cast<double>(kFileSize) / 1048576.0 / seconds(ms);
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
    {
        std::string block = norvo_test::randomBytes(1 << 20, 3);
        std::string all;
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

    std::printf("%-34s %12s %12s %8s\n", "row (median of runs)", "engine", "curl", "ratio");
    for (bool https : {false, true}) {
        ZR_QornClient_Session* s = e.session();
        s->streamTls = https ? 1 : 0;
        s->streamPort = https ? box.ports().httpsV4 : box.ports().httpV4;
        std::vector<double> ours, oursNull, theirs;
        for (int r = 0; r < runs; ++r) {
            const std::string url = mapUrl(e);
            ours.push_back(engineFetch(e, url));
            oursNull.push_back(engineFetch(e, url, "/dev/null"));
            double bytes = 0, secs = 0;
            if (curl(url, 0, bytes, secs)) theirs.push_back(bytes / 1048576.0 / secs);
        }
        const double a = bench::median(ours), n = bench::median(oursNull),
                     b = bench::median(theirs);
        std::printf("%-34s %9.0f MiB/s %9.0f MiB/s %8.2f\n",
                    https ? "128 MiB over HTTPS, into memory" : "128 MiB over HTTP, into memory", a,
                    b, b > 0 ? a / b : 0.0);
        std::printf("%-34s %9.0f MiB/s %9.0f MiB/s %8.2f\n",
                    https ? "128 MiB over HTTPS, to /dev/null" : "128 MiB over HTTP, to /dev/null",
                    n, b, b > 0 ? n / b : 0.0);
    }

    e.session()->streamTls = 0;
    e.session()->streamPort = box.ports().httpV4;
    std::vector<double> ours, theirs;
    ZR_QornClient_Http* c = e.httpSpeed();
    for (int r = 0; r < runs; ++r) {
        c->speedTestMs = static_cast<uint32_t>(testSeconds * 1000);
        if (!e.StartSpeedTest(arm(e).c_str())) continue;
        while (c->running) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (c->result == 1)
            ours.push_back(static_cast<double>(c->byteCount) / 1048576.0 / testSeconds);
        const std::string armed = arm(e);
        if (armed.size() > 5) {
            std::string path = armed.substr(4);
            TrimStringRight(path);
            double bytes = 0, secs = 0;
            if (curl("http://127.0.0.1:" + std::to_string(box.ports().httpV4) + "/" + path,
                     testSeconds, bytes, secs))
                theirs.push_back(bytes / 1048576.0 / secs);
        }
    }
    const double a = bench::median(ours), b = bench::median(theirs);
    std::printf("%-34s %9.0f MiB/s %9.0f MiB/s %8.2f\n", "speed test (throughput stream)", a, b,
                b > 0 ? a / b : 0.0);
    e.StopAll();
    return 0;
}
