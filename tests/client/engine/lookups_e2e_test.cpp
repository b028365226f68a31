// Map-file addresses, the HTTP client and the speed test against the real service and its
// stream service, with curl and ffprobe as further peers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "client/engine/localhelp.h"
#include "platform/clock.h"
#include "tests/client/engine/engine_harness.h"
#include "tests/support/service_sandbox.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_data.h"

namespace fs = std::filesystem;
using engine_test::Harness;
using norvo_test::kAdminPassword;
using norvo_test::ServiceSandbox;

namespace {

// Follows a mapped file from its path to its bytes: a slot task obtains an address in the reply
// text, then the engine's own fetch, curl or ffprobe reads that address, and the result is checked
// against the file in the demo folder. Most tests share one level 0 service with its HTTPS ports
// enabled, and the last one starts its own at level 1. The log-in must come before mapping, and
// the HTTP thread before a fetch. Fetches and the speed test run in the background, so the tests
// poll their state up to a time limit.
constexpr uint64_t k128MiB = 134217728;

// The service and its demo folder last for the whole suite. Tests may add files there but need
// names of their own, as the generated ones are read by several tests.
class StreamService : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // box is still null while this function runs, so it must work on b and cannot use the
        // static helpers below.
        box = engine_test::makeEngineService(0, [](ServiceSandbox& b) {
                  b.set("Norvo_http", "Enable_httpsv4", "1");
                  b.set("Norvo_http", "Enable_httpsv6", "1");
                  // Files with these sizes, each of its own bytes; the large ones repeat a block.
                  const std::string demo = b.demoFolder() + "/";
                  // The smallest body, a round 512 KiB, and 3 MiB plus one byte, which leaves a
                  // single byte after the last whole block.
                  for (uint64_t size : {uint64_t(1), uint64_t(524288), uint64_t(3145729)})
                      norvo_test::writeBytes(demo + "f" + std::to_string(size),
                                             norvo_test::randomBytes(size, unsigned(size)));
                  const std::string block = norvo_test::randomBytes(1 << 20, 77);
                  for (uint64_t size : {k128MiB, k128MiB + 1}) {
                      std::string all;
                      all.reserve(size);
                      while (all.size() + block.size() <= size) all += block;
                      // Fills up the part shorter than a block: nothing for 134217728, which is
                      // exactly 128 blocks, and one byte for 134217729.
                      all += block.substr(0, size - all.size());
                      norvo_test::writeBytes(demo + "f" + std::to_string(size), all);
                  }
              }).release();
    }
    static void TearDownTestSuite() {
        delete box;
        box = nullptr;
    }
    void SetUp() override { ASSERT_NE(box, nullptr); }

    // A logged-in engine with a TLS control connection and its fetch thread.
    static bool connect(Harness& h, bool v6, bool extension = false) {
        h.server(v6 ? "::1" : "127.0.0.1", v6 ? box->ports().ftpV6 : box->ports().ftpV4, "admin",
                 kAdminPassword, true);
        h.engine.streamExtension = extension ? 1 : 0;
        // The order counts, and a failing step skips those after it; the caller then prints the
        // slot's error text.
        return h.start(1) && h.run(kOpLogin) == 1 && h.engine.StartHttpThread();
    }
    // Switches the session to the HTTPS port of its family.
    static void useHttps(Harness& h, bool v6) {
        // Scheme and port must change together, and before mapping, because the address handed out
        // follows these session fields.
        h.engine.session()->streamTls = 1;
        h.engine.session()->streamPort = v6 ? box->ports().httpsV6 : box->ports().httpsV4;
    }
    // Switches the session to the HTTP port of its family.
    static void useHttp(Harness& h, bool v6) {
        h.engine.session()->streamTls = 0;
        h.engine.session()->streamPort = v6 ? box->ports().httpV6 : box->ports().httpV4;
    }
    static std::string map(Harness& h, const std::string& name) {
        const int32_t r = h.run(kOpMapFile, "/demo/" + name);
        // A failed map returns its code as text in place of an address, so the check that later
        // fails on it shows the code.
        return r > 0 ? std::string(h.slot0().replyText) : "error " + std::to_string(r);
    }
    static int32_t fetch(Harness& h, const std::string& url, const std::string& path,
                         ZR_BinMemory* memory) {
        // An empty path becomes null, which selects the memory target. INT32_MIN stands for a
        // fetch that did not start or did not end in time, apart from the sizes and error codes
        // the tests expect.
        if (!h.engine.HttpDownload(url.c_str(), path.empty() ? nullptr : path.c_str(), memory))
            return INT32_MIN;
        ZR_QornClient_Http* c = h.engine.httpFetch();
        const uint64_t end = platform::tickCount64() + 120000;
        while (platform::tickCount64() < end) {
            // A result of 0 counts as unfinished, so a fetch that ended with 0 would wait out the
            // 120 seconds and return INT32_MIN.
            if (!c->busy && c->result != 0) return c->result;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return INT32_MIN;
    }
    static std::string original(const std::string& name) {
        return norvo_test::readBytes(box->demoFolder() + "/" + name);
    }

    static ServiceSandbox* box;
    // Belongs to the test object, so each test starts with an empty target folder.
    norvo_test::TempFolder out{"norvo-fetch"};
};
ServiceSandbox* StreamService::box = nullptr;

TEST_F(StreamService, MappedFilesFetchedWholeIntoAFileAndIntoMemory) {
    for (bool v6 : {false, true}) {
        SCOPED_TRACE(v6 ? "::1" : "127.0.0.1");
        Harness h;
        ASSERT_TRUE(connect(h, v6)) << h.slot0().errorText;
        std::vector<uint64_t> sizes = {1, 524288, 3145729};
        // The 128 MiB file, the largest size accepted, is fetched over IPv4 alone.
        if (!v6) sizes.push_back(k128MiB);
        for (uint64_t size : sizes) {
            SCOPED_TRACE(size);
            const std::string name = "f" + std::to_string(size);
            const std::string url = map(h, name);
            const std::string want = original(name);
            // The result of a good fetch is its byte count; 134217728 still fits in an int32_t.
            ASSERT_EQ(fetch(h, url, out / name, nullptr), static_cast<int32_t>(size)) << url;
            // Compared inside EXPECT_TRUE, so a mismatch does not print megabytes of binary data.
            EXPECT_TRUE(norvo_test::readBytes(out / name) == want);
            ZR_BinMemory memory;
            ASSERT_EQ(fetch(h, url, "", &memory), static_cast<int32_t>(size));
            // The capacity must equal the size exactly, unlike a buffer grown by Append, which may
            // hold spare room.
            EXPECT_EQ(memory.capacity, size);
            // Stops here on a short body, because the comparison below reads size bytes from the
            // block.
            ASSERT_EQ(memory.used, size);
            EXPECT_EQ(std::memcmp(memory.block.get(), want.data(), size), 0);
        }
        // One byte beyond 128 MiB is refused before any of the body is stored, and before a
        // file target is made.
        ZR_BinMemory memory;
        const std::string big = "f" + std::to_string(k128MiB + 1);
        EXPECT_EQ(fetch(h, map(h, big), "", &memory), kHttpLengthRefused);
        EXPECT_EQ(memory.used, 0u);
        EXPECT_EQ(fetch(h, map(h, big), out / big, nullptr), kHttpLengthRefused);
        EXPECT_FALSE(fs::exists(out / big));
    }
}

TEST_F(StreamService, CurlFetchesTheMapOverHttpAndHttps) {
    for (bool v6 : {false, true})
        for (bool https : {false, true}) {
            SCOPED_TRACE(std::string(v6 ? "::1" : "127.0.0.1") + (https ? " https" : " http"));
            Harness h;
            ASSERT_TRUE(connect(h, v6)) << h.slot0().errorText;
            // A log-in under TLS is given the HTTPS stream where the service offers it.
            EXPECT_EQ(h.engine.session()->streamTls, 1);
            EXPECT_EQ(h.engine.session()->streamPort,
                      v6 ? box->ports().httpsV6 : box->ports().httpsV4);
            // The HTTPS case keeps what the log-in chose, and just the HTTP case has to change the
            // session.
            if (!https) useHttp(h, v6);
            const std::string url = map(h, "f3145729");
            ASSERT_EQ(url.rfind(https ? "https://" : "http://", 0), 0u) << url;
            // An IPv6 address stands in brackets with its zeros written out, not shortened to ::1.
            EXPECT_EQ(url.find(v6 ? "://[0:0:0:0:0:0:0:1]:" : "://127.0.0.1:") != std::string::npos,
                      true)
                << url;
            // -g keeps curl from reading those brackets as a pattern, -k accepts the self-signed
            // certificate, and -f turns an HTTP error into a failing exit code instead of a saved
            // error page.
            const norvo_test::ProcessResult r = norvo_test::runProgram(
                {"/usr/bin/curl", "-g", "-k", "-sS", "-f", "-o", out / "curl.bin", url});
            ASSERT_EQ(r.exitCode, 0) << r.err;
            EXPECT_TRUE(norvo_test::readBytes(out / "curl.bin") == original("f3145729"));
            // The engine's own fetch over the same scheme.
            ZR_BinMemory memory;
            EXPECT_EQ(fetch(h, url, "", &memory), 3145729);
        }
}

TEST_F(StreamService, HttpsStreamMustShowTheControlConnectionsCertificate) {
    Harness h;
    ASSERT_TRUE(connect(h, false)) << h.slot0().errorText;
    useHttps(h, false);
    const std::string url = map(h, "f1");
    ZR_BinMemory memory;
    // The fetch has to succeed with the certificate unchanged first, or the refusal below could
    // have some other cause.
    ASSERT_EQ(fetch(h, url, "", &memory), 1);
    // Flipping all bits of a byte is certain to change it, whatever its value.
    h.slot0().controlCertificate[0] ^= 0xFF;  // as if the control connection had met another server
    ZR_BinMemory refused;
    EXPECT_EQ(fetch(h, url, "", &refused), kHttpConnectFailed);
    EXPECT_EQ(refused.used, 0u);
    EXPECT_TRUE(h.logged("another certificate than the control connection"));
}

TEST_F(StreamService, FfprobeReadsAMappedMp4WithItsIndexAtTheEnd) {
    const std::string clip = box->demoFolder() + "/clip.mp4";
    // Two seconds at 10 frames a second, made once and kept in the demo folder.
    if (!fs::exists(clip)) {
        const auto made = norvo_test::runProgram(
            {"/usr/bin/ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
             "testsrc=duration=2:size=128x96:rate=10", "-c:v", "mpeg4", clip});
        ASSERT_EQ(made.exitCode, 0) << made.err;
    }
    const std::string bytes = norvo_test::readBytes(clip);
    ASSERT_GT(bytes.find("moov"), bytes.find("mdat"));  // the player must seek to the end first
    Harness h;
    ASSERT_TRUE(connect(h, false)) << h.slot0().errorText;
    const std::string url = map(h, "clip.mp4");
    // nw=1 and nk=1 drop the section wrapper and the key, which leaves a bare number for stod to
    // parse.
    const auto probe = norvo_test::runProgram({"/usr/bin/ffprobe", "-v", "error", "-show_entries",
                                               "format=duration", "-of", "default=nw=1:nk=1", url});
    ASSERT_EQ(probe.exitCode, 0) << probe.err;
    // The tolerance of 0.2 seconds equals two frames at this rate.
    EXPECT_NEAR(std::stod(probe.out), 2.0, 0.2);
}

TEST_F(StreamService, ExtendedAddressAndTheCompanionOfAVideo) {
    const std::string demo = box->demoFolder() + "/";
    norvo_test::writeBytes(demo + "movie.mkv", norvo_test::randomBytes(70000, 5));
    // Shares its base name with movie.mkv, which makes it the companion whose address comes back
    // along with the video's.
    norvo_test::writeBytes(demo + "movie.srt", "1\r\n00:00:01,000 --> 00:00:02,000\r\nHello\r\n");
    for (bool extension : {false, true}) {
        SCOPED_TRACE(extension ? "extended" : "plain");
        Harness h;
        ASSERT_TRUE(connect(h, false, extension)) << h.slot0().errorText;
        ASSERT_GT(h.run(kOpMapStream, "/demo/movie.mkv"), 0) << h.slot0().errorText;
        // One map task fills both texts; they are copied into strings that do not depend on the
        // slot.
        const std::string url = h.slot0().replyText, companion = h.slot0().secondReplyText;
        // Checks both directions: the extra part, an underscore and ten hex digits, must be there
        // with the extension and be missing without it.
        EXPECT_EQ(std::regex_search(url, std::regex("/[0-9a-f]+_[0-9a-f]{10}/vn_")), extension)
            << url;
        ASSERT_FALSE(companion.empty());
        ZR_BinMemory memory;
        ASSERT_EQ(fetch(h, url, "", &memory), 70000) << url;
        EXPECT_EQ(std::memcmp(memory.block.get(), norvo_test::readBytes(demo + "movie.mkv").data(),
                              70000),
                  0);
        const std::string srt = norvo_test::readBytes(demo + "movie.srt");
        ASSERT_EQ(fetch(h, companion, out / "movie.srt", nullptr), static_cast<int32_t>(srt.size()))
            << companion;
        EXPECT_EQ(norvo_test::readBytes(out / "movie.srt"), srt);
    }
}

TEST_F(StreamService, SpeedTestAgainstTheThroughputStream) {
    Harness h;
    ASSERT_TRUE(connect(h, false)) << h.slot0().errorText;
    ASSERT_GT(h.run(kOpConsole, "SNMF", "", 45), 0);
    // The reply text of this command is handed to StartSpeedTest below, so it has to be a success
    // reply, and no other task should run on the slot in between.
    ASSERT_EQ(h.slot0().commonReplyCode, 200);
    ZR_QornClient_Http* c = h.engine.httpSpeed();
    // Set before the start, and far below the 20 seconds the loop allows, so the test can end by
    // itself.
    c->speedTestMs = 1500;
    ASSERT_TRUE(h.engine.StartSpeedTest(h.slot0().replyText)) << h.slot0().replyText;
    const uint64_t end = platform::tickCount64() + 20000;
    while (c->running && platform::tickCount64() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // If the time limit ended the loop, the result and byte count would not be final yet.
    ASSERT_FALSE(c->running);
    EXPECT_EQ(c->result, 1) << h.logText();
    // More than 1048576 bytes must have arrived in the 1.5 seconds.
    EXPECT_GT(c->byteCount, 1 << 20);
    EXPECT_TRUE(
        h.logged("Http network speed test done: " + std::to_string(c->byteCount) + " bytes Speed="))
        << h.logText();
    // Called after the run has already ended by itself.
    h.engine.StopSpeedTest();
}

}  // namespace

namespace {

// Uses a level 1 service of its own and a log-in without TLS, so it shares nothing with the suite
// above.
TEST(StreamServiceProtected, MapsCarryTheirOneTimeProof) {
    auto box = engine_test::makeEngineService(1);
    ASSERT_NE(box, nullptr);
    Harness h;
    h.server("127.0.0.1", box->ports().ftpV4, "admin", kAdminPassword);
    h.engine.commandProtectOption = 1;
    ASSERT_TRUE(h.start(1));
    ASSERT_EQ(h.run(kOpLogin), 1) << h.slot0().errorText;
    // Without protection in force, the maps below would succeed without a proof and show nothing
    // about it.
    ASSERT_EQ(h.engine.session()->commandProtect, 1);
    ASSERT_TRUE(h.engine.StartHttpThread());
    const std::string hello = norvo_test::readBytes(box->demoFolder() + "/hello.txt");
    // Mapping again after two maps of the same path shows that a new proof is obtained for each
    // map, as a used one would be refused.
    for (int32_t op : {kOpMapFile, kOpMapStream, kOpMapFile}) {
        SCOPED_TRACE(op);
        // The service refuses a map without the NEXP proof of the same path.
        ASSERT_GT(h.run(op, "/demo/hello.txt"), 0) << h.slot0().errorText;
        ZR_BinMemory memory;
        ASSERT_TRUE(h.engine.HttpDownload(h.slot0().replyText, nullptr, &memory));
        ZR_QornClient_Http* c = h.engine.httpFetch();
        const uint64_t end = platform::tickCount64() + 20000;
        // Waits while the fetch is busy or has no result; on a timeout the size check below
        // reports whatever was left there.
        while ((c->busy || c->result == 0) && platform::tickCount64() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_EQ(c->result, static_cast<int32_t>(hello.size()));
        // The block is turned into a string by its used length, not by looking for a terminating
        // zero.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(memory.block.get()), memory.used), hello);
    }
}

}  // namespace
