// The HTTP stream service of the real NorvoSvr on loopback: files published by the map
// commands over the control connection and fetched by curl, ffprobe and ffmpeg over HTTP and
// HTTPS on both families, byte ranges, the binding of short maps to their client, long maps,
// the throughput test, and readers that vanish in the middle of a reply.
#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "service/core/httpreplytext.h"
#include "service/stream/websvr.h"
#include "tests/service/ftp/control_support.h"
#include "tests/support/sandbox_suite.h"
#include "tests/support/service_sandbox.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_data.h"

namespace fs = std::filesystem;
using ftp_e2e::Control;
using norvo_test::ProcessResult;
using norvo_test::runProgram;
using norvo_test::ServiceSandbox;

namespace {

struct Fetch {
    int status = 0;  // 0: no reply
    std::string headers;
    std::string body;
    int curlExit = -1;
};

class StreamE2e : public norvo_test::SandboxSuite<StreamE2e> {
public:
    static void prepare() {
        ASSERT_TRUE(box_->makeCertificate());
        box_->set("Norvo_http", "Enable_httpsv4", "1");
        box_->set("Norvo_http", "Enable_httpsv6", "1");
        const std::string demo = box_->demoFolder();
        big_ = norvo_test::randomBytes(3 * 1000 * 1000 + 17, 7);
        norvo_test::writeBytes(demo + "/big.bin", big_);
        small_ = norvo_test::randomBytes(1000, 8);
        norvo_test::writeBytes(demo + "/small.dat", small_);
        norvo_test::writeBytes(demo + "/long.txt", "published for anybody\n");
        // A share of level 5 and a guest of level 0 who may share files.
        const std::string vault = box_->root() + "/vault";
        fs::create_directories(vault);
        norvo_test::writeBytes(vault + "/v.txt", "for level 5\n");
        // A share whose folder a test moves away.
        const std::string moving = box_->root() + "/moving";
        fs::create_directories(moving);
        norvo_test::writeBytes(moving + "/m.txt", "first folder\n");
        ASSERT_TRUE(box_->writeShares(";;Norvo resource file\r\n\r\n0:0:0:0*demo*" + demo +
                                      "\r\n5:0:0:0*vault*" + vault + "\r\n0:0:0:0*moving*" +
                                      moving + "\r\n"));
        ASSERT_TRUE(box_->writeAccounts(
            ServiceSandbox::adminAccountText(box_->backupFolder()) +
            "[User_user1]\r\nActive_Mode=1\r\nUser_Name=guest\r\nPass_Word=guest-pass\r\n"
            "Access_Level=0\r\nAccess_OutLevel=0\r\nAccess_share=1\r\n"));
    }

protected:
    static Control login(bool v6 = false, const std::string& user = norvo_test::kAdminUser,
                         const std::string& password = norvo_test::kAdminPassword) {
        Control c = ftp_e2e::open(*box_, v6);
        if (!c.valid()) return c;
        c.cmd("USER " + user);
        c.cmd("PASS " + password);
        return c;
    }
    // The map path of a 200 reply ("200 <path>"), "" otherwise.
    static std::string pathOf(const std::string& reply) {
        return reply.rfind("200 ", 0) == 0 ? reply.substr(4) : "";
    }
    static std::string url(const std::string& path, bool v6, bool tls) {
        const auto& p = box_->ports();
        uint16_t port = v6 ? (tls ? p.httpsV6 : p.httpV6) : (tls ? p.httpsV4 : p.httpV4);
        return std::string(tls ? "https://" : "http://") + (v6 ? "[::1]" : "127.0.0.1") + ":" +
               std::to_string(port) + "/" + path;
    }
    static Fetch fetch(const std::string& address, std::vector<std::string> extra = {},
                       int maxSeconds = 30) {
        const std::string base = box_->root() + "/fetch";
        std::vector<std::string> argv = {"/usr/bin/curl",
                                         "-s",
                                         "-k",
                                         "-g",
                                         "--max-time",
                                         std::to_string(maxSeconds),
                                         "-o",
                                         base + ".body",
                                         "-D",
                                         base + ".head",
                                         "-w",
                                         "%{http_code}"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back(address);
        fs::remove(base + ".body");
        fs::remove(base + ".head");
        ProcessResult r = runProgram(argv, {}, (maxSeconds + 10) * 1000);
        Fetch f;
        f.curlExit = r.exitCode;
        f.status = std::atoi(r.out.c_str());
        f.headers = ServiceSandbox::readFile(base + ".head");
        f.body = ServiceSandbox::readFile(base + ".body");
        return f;
    }
    static std::string header(const Fetch& f, const std::string& name) {
        std::size_t at = f.headers.find(name + ": ");
        if (at == std::string::npos) return "";
        std::size_t end = f.headers.find("\r\n", at);
        return f.headers.substr(at + name.size() + 2, end - at - name.size() - 2);
    }

    static std::string big_, small_;
};

std::string StreamE2e::big_, StreamE2e::small_;

TEST_F(StreamE2e, WholeFileOverHttpAndHttpsOnBothFamilies) {
    for (bool v6 : {false, true}) {
        Control c = login(v6);
        ASSERT_TRUE(c.valid());
        const std::string path = pathOf(c.cmd("MAPF /demo/big.bin"));
        ASSERT_FALSE(path.empty());
        EXPECT_NE(path.find("/vn_"), std::string::npos);
        EXPECT_EQ(path.substr(path.size() - 4), ".bin");
        for (bool tls : {false, true}) {
            SCOPED_TRACE(std::string(v6 ? "ipv6 " : "ipv4 ") + (tls ? "https" : "http"));
            Fetch f = fetch(url(path, v6, tls));
            EXPECT_EQ(f.status, 200);
            EXPECT_EQ(header(f, "Content-Length"), std::to_string(big_.size()));
            EXPECT_EQ(header(f, "Content-Type"), "application/octet-stream");
            EXPECT_TRUE(f.body == big_) << "body of " << f.body.size() << " bytes differs";
        }
    }
}

TEST_F(StreamE2e, ByteRangesFollowHttp) {
    Control c = login();
    const std::string path = pathOf(c.cmd("MAPF /demo/small.dat"));
    ASSERT_FALSE(path.empty());
    struct Row {
        const char* range;
        int status;  // 0: closed without a reply
        const char* contentRange;
        int first, count;  // expected bytes of small.dat
    };
    const Row rows[] = {
        {nullptr, 200, "", 0, 1000},
        {"bytes=100-199", 206, "bytes 100-199/1000", 100, 100},
        {"bytes=900-", 206, "bytes 900-999/1000", 900, 100},
        {"bytes=-100", 206, "bytes 900-999/1000", 900, 100},
        {"bytes=-5000", 206, "bytes 0-999/1000", 0, 1000},
        {"bytes=0-0", 206, "bytes 0-0/1000", 0, 1},
        {"bytes=990-5000", 206, "bytes 990-999/1000", 990, 10},
        {"bytes=1000-", 416, "bytes */1000", 0, 0},
        {"bytes=0-10,20-30", 0, "", 0, 0},
        {"bytes=50-10", 0, "", 0, 0},
        {"bytes=abc", 0, "", 0, 0},
        {"bytes=--5", 0, "", 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.range ? r.range : "no range");
        std::vector<std::string> extra;
        if (r.range) extra = {"-H", std::string("Range: ") + r.range};
        Fetch f = fetch(url(path, false, false), extra);
        EXPECT_EQ(f.status, r.status);
        if (r.status == 0) {
            EXPECT_EQ(f.curlExit, 52);  // empty reply from server
            continue;
        }
        EXPECT_EQ(header(f, "Content-Range"), r.contentRange);
        EXPECT_EQ(header(f, "Content-Length"), std::to_string(r.count));
        EXPECT_TRUE(f.body == small_.substr(r.first, r.count));
    }
}

TEST_F(StreamE2e, ShortMapsServeOnlyTheirClient) {
    Control c = login();
    const std::string path = pathOf(c.cmd("MAPF /demo/small.dat"));
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(fetch(url(path, false, false)).status, 200);
    // A wrong key, another client address, the other family: no such map.
    std::string wrong = path;
    char& last = wrong[wrong.find('.') - 1];
    last = last == '1' ? '2' : '1';
    EXPECT_EQ(fetch(url(wrong, false, false)).status, 404);
    EXPECT_EQ(fetch(url(path, false, false), {"--interface", "127.0.0.2"}).status, 404);
    EXPECT_EQ(fetch(url(path, true, false)).status, 404);
    // Keys in upper case and a ten-character key segment name the same map.
    std::string upper = path;
    for (char& ch : upper)
        if (ch >= 'a' && ch <= 'f') ch = static_cast<char>(ch - 32);
    EXPECT_EQ(fetch(url(upper.substr(0, upper.find('.')) + ".dat", false, false)).status, 200);
    const std::string hkey =
        path.substr(0, path.find('/')) + "_0123456789" + path.substr(path.find('/'));
    EXPECT_EQ(fetch(url(hkey, false, false)).status, 200);
}

TEST_F(StreamE2e, LongMapsServeAnyClientAndAreToldToSharers) {
    Control c = login();
    // A short map beside it, so that the stream service answers once the long map is gone.
    ASSERT_FALSE(pathOf(c.cmd("MAPF /demo/small.dat")).empty());
    const std::string path = pathOf(c.cmd("LMPF /demo/long.txt"));
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(c.cmd("LMPF /demo/long.txt"), "450 failed to map file -10");
    for (bool v6 : {false, true}) {
        Fetch f =
            fetch(url(path, v6, v6), v6 ? std::vector<std::string>{}
                                        : std::vector<std::string>{"--interface", "127.0.0.2"});
        EXPECT_EQ(f.status, 200);
        EXPECT_EQ(f.body, "published for anybody\n");
        EXPECT_EQ(header(f, "Content-Type"), "text/plain");
    }
    EXPECT_EQ(c.cmd("GLMP"), "200 " + path);
    EXPECT_EQ(c.cmd("UMAP /demo/long.txt"), "200 command ok [1]");
    EXPECT_EQ(c.cmd("GLMP"), "450 no long time map found");
    EXPECT_EQ(fetch(url(path, false, false)).status, 404);
}

// GLMP names only a long map of a file the asking session could read itself.
TEST_F(StreamE2e, GlmpTellsOnlyLongMapsOfFilesTheSessionMayRead) {
    Control admin = login();
    Control guest = login(false, "guest", "guest-pass");
    ASSERT_EQ(guest.cmd("SIZE /vault/v.txt"), "450 bad parameters")
        << "the guest cannot reach the level-5 share";
    ASSERT_EQ(admin.cmd("SIZE /vault/v.txt"), "213 12");
    const std::string vaultPath = pathOf(admin.cmd("LMPF /vault/v.txt"));
    ASSERT_FALSE(vaultPath.empty());
    EXPECT_EQ(guest.cmd("GLMP"), "450 no long time map found");
    EXPECT_EQ(admin.cmd("GLMP"), "200 " + vaultPath);
    // A long map the guest may read is named to it, the level-5 one still not.
    norvo_test::writeBytes(box_->demoFolder() + "/open.txt", "for anybody\n");
    const std::string openPath = pathOf(admin.cmd("LMPF /demo/open.txt"));
    ASSERT_FALSE(openPath.empty());
    EXPECT_EQ(guest.cmd("GLMP"), "200 " + openPath);
    EXPECT_EQ(admin.cmd("GLMP"), "200 " + vaultPath);
    EXPECT_EQ(admin.cmd("UMAP /vault/v.txt"), "200 command ok [1]");
    EXPECT_EQ(admin.cmd("UMAP /demo/open.txt"), "200 command ok [1]");
}

TEST_F(StreamE2e, MapCommandRefusals) {
    Control anon = ftp_e2e::open(*box_, false);
    for (const char* verb :
         {"MAPF /demo/small.dat", "MAPS x", "LMPF x", "UMAP x", "RMAP x", "GLMP"})
        EXPECT_EQ(anon.cmd(verb), "550 login first") << verb;
    Control c = login();
    EXPECT_EQ(c.cmd("MAPF"), "550 bad parameters");
    EXPECT_EQ(c.cmd("MAPF /nosuch/file"), "550 bad parameters found");
    fs::create_directories(box_->demoFolder() + "/folder");
    EXPECT_EQ(c.cmd("MAPF /demo/folder"), "450 failed to map file -99");
    box_->writeFile(box_->demoFolder() + "/empty.bin", "");
    EXPECT_EQ(c.cmd("MAPF /demo/empty.bin"), "450 failed to map file -98");
    EXPECT_EQ(c.cmd("RMAP"), "450 bad parameters");
    EXPECT_EQ(c.cmd("RMAP 12345"), "200 remove map file -3");
    EXPECT_EQ(c.cmd("UMAP *"), "200 command ok [0]");
    const std::string path = pathOf(c.cmd("MAPF /demo/small.dat"));
    ASSERT_FALSE(path.empty());
    const std::string marked = c.cmd("RMAP " + path);
    EXPECT_EQ(marked.rfind("200 remove map file ", 0), 0u);
    EXPECT_EQ(marked.find('-'), std::string::npos) << marked;
}

TEST_F(StreamE2e, PlayersSeekInAMappedVideoAndFindItsSubtitle) {
    const std::string demo = box_->demoFolder();
    // The default mp4 muxer writes the index after the media data: a player must seek.
    ProcessResult made = runProgram(
        {"/usr/bin/ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
         "testsrc=duration=3:size=320x240:rate=25", "-f", "lavfi", "-i", "sine=duration=3", "-c:v",
         "mpeg4", "-c:a", "aac", "-shortest", demo + "/movie.mp4"},
        {}, 120000);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    box_->writeFile(demo + "/movie.srt", "1\r\n00:00:00,000 --> 00:00:02,000\r\nhello\r\n");
    Control c = login();
    const std::string reply = pathOf(c.cmd("MAPS /demo/movie.mp4"));
    const std::size_t bar = reply.find('|');
    ASSERT_NE(bar, std::string::npos) << reply;
    const std::string video = reply.substr(0, bar), subtitle = reply.substr(bar + 1);
    EXPECT_EQ(subtitle.substr(subtitle.size() - 4), ".srt");
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "https" : "http");
        const std::string address = url(video, false, tls);
        auto streams = [](const std::vector<std::string>& input) {
            std::vector<std::string> argv = {"/usr/bin/ffprobe",
                                             "-v",
                                             "error",
                                             "-show_entries",
                                             "stream=codec_type,codec_name,nb_frames",
                                             "-of",
                                             "csv=p=0"};
            argv.insert(argv.end(), input.begin(), input.end());
            return runProgram(argv, {}, 60000);
        };
        ProcessResult local = streams({demo + "/movie.mp4"});
        ProcessResult remote = streams({address});
        ASSERT_EQ(remote.exitCode, 0) << remote.err;
        EXPECT_EQ(remote.out, local.out);
        const std::string copy = box_->root() + "/copy.mp4";
        ProcessResult copied = runProgram(
            {"/usr/bin/ffmpeg", "-v", "error", "-y", "-i", address, "-c", "copy", copy}, {}, 60000);
        ASSERT_EQ(copied.exitCode, 0) << copied.err;
        EXPECT_EQ(streams({copy}).out, local.out);
    }
    Fetch f = fetch(url(subtitle, false, false));
    EXPECT_EQ(f.status, 200);
    EXPECT_EQ(f.body, "1\r\n00:00:00,000 --> 00:00:02,000\r\nhello\r\n");
}

TEST_F(StreamE2e, ThroughputTestIsArmedOnceForTheAskingClient) {
    Control c = login();
    // A map beside it, so that the stream service answers once the test is used up.
    ASSERT_FALSE(pathOf(c.cmd("MAPF /demo/small.dat")).empty());
    const std::string path = pathOf(c.cmd("SNMF"));
    ASSERT_EQ(path.rfind("1/vn_", 0), 0u) << path;
    EXPECT_EQ(path.substr(path.size() - 4), ".mem");
    // Another address does not use the arming up.
    EXPECT_EQ(fetch(url(path, false, false), {"--interface", "127.0.0.2"}).status, 404);
    // The filler flows until curl gives up after 2 s; at loopback speed that would be some
    // gigabytes to write, read back and compare, so curl takes it at a bounded rate.
    Fetch f = fetch(url(path, false, false), {"--limit-rate", "8M"}, 2);
    EXPECT_EQ(f.status, 200);
    EXPECT_EQ(header(f, "Content-Length"), "5888888888888888");
    EXPECT_GT(f.body.size(), 131072u);
    EXPECT_EQ(f.body.find_first_not_of('\x01'), std::string::npos);
    EXPECT_EQ(fetch(url(path, false, false)).status, 404);
}

}  // namespace

namespace {

// One raw request head from a loopback address; the reply's first line, or "" when the
// service closed without one.
std::string rawRequest(uint16_t port, const std::string& head,
                       uint32_t source = platform::kIpv4Loopback) {
    platform::SocketHolder s(platform::createTcpSocket(platform::AddressFamily::kIpv4));
    if (!platform::bindSocket(s.get(), platform::ipv4Address(source, 0)) ||
        !platform::connectSocket(s.get(),
                                 platform::loopbackAddress(platform::AddressFamily::kIpv4, port)))
        return "connect failed";
    platform::sendAll(s.get(), head.data(), head.size(), 10000);
    std::string line;
    ServiceSandbox::readLine(s.get(), line, 20000);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace

TEST_F(StreamE2e, RequestHeadsAndTheStreamFirewall) {
    Control c = login();
    const std::string path = pathOf(c.cmd("MAPF /demo/small.dat"));
    ASSERT_FALSE(path.empty());
    const uint16_t port = box_->ports().httpV4;
    const std::string dir = path.substr(0, path.find('/')), rest = path.substr(path.find('/'));
    struct Row {
        std::string head;
        std::string reply;
    };
    const Row rows[] = {
        {"get /" + path + " HTTP/1.0\r\n\r\n", "HTTP/1.1 200 OK"},
        {"GET /" + path + "%20x HTTP/1.1\r\n  range: bytes=1-\r\n\r\n", "HTTP/1.1 206 OK"},
        {"GET /" + dir + "_012345678" + rest + " HTTP/1.1\r\n\r\n", ""},  // a nine-character key
        {"GET /" + dir + "_0123456789" + rest + " HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK"},
        {"PUT /" + path + " HTTP/1.1\r\n\r\n", ""},
        {"GET /" + path + " HTTP/1.1\r\nX: " + std::string(2200, 'a') + "\r\n\r\n", ""},
        {"GET /" + path + ".toolongext HTTP/1.1\r\n\r\n", ""},
        {"GET /1/2 HTTP/1.1\r\n\r\n", ""},
    };
    for (const Row& r : rows) EXPECT_EQ(rawRequest(port, r.head), r.reply) << r.head.substr(0, 80);
    // Malformed heads count failures; past the threshold the address is refused until a map
    // command of the same client clears it.
    for (int i = 0; i < 20; ++i) rawRequest(port, "BAD /x HTTP/1.1\r\n\r\n");
    EXPECT_EQ(rawRequest(port, "GET /" + path + " HTTP/1.1\r\n\r\n"), "");
    ASSERT_FALSE(pathOf(c.cmd("MAPF /demo/small.dat")).empty());
    EXPECT_EQ(rawRequest(port, "GET /" + path.substr(0, 0) + pathOf(c.cmd("MAPF /demo/small.dat")) +
                                   " HTTP/1.1\r\n\r\n"),
              "HTTP/1.1 200 OK");
}

TEST_F(StreamE2e, AMappedFileSwappedForALinkOutsideTheShareIsNotServed) {
    const std::string demo = box_->demoFolder();
    const std::string secret = box_->root() + "/secret.txt";
    ASSERT_TRUE(norvo_test::writeBytes(secret, "outside the share\n"));
    ASSERT_TRUE(
        norvo_test::writeBytes(demo + "/swap.txt", "inside the share!\n"));  // the same size
    Control c = login();
    const std::string path = pathOf(c.cmd("MAPF /demo/swap.txt"));
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(fetch(url(path, false, false)).body, "inside the share!\n");
    fs::remove(demo + "/swap.txt");
    fs::create_symlink(secret, demo + "/swap.txt");
    Fetch f = fetch(url(path, false, false));
    EXPECT_EQ(f.status, 404);
    EXPECT_EQ(f.body, "");
}

// The service holds a share's folder open between requests. Once the share's path leads to
// another folder than the one found at the start (the first moved away, a new one made in its
// place) or to none, nothing is served from it, within a second or so; the folder put back
// serves again.
TEST_F(StreamE2e, AShareFolderMovedAwayIsNoLongerServedFrom) {
    const std::string moving = box_->root() + "/moving";
    Control c = login();
    const std::string path = pathOf(c.cmd("MAPF /moving/m.txt"));
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(fetch(url(path, false, false)).body, "first folder\n");
    fs::rename(moving, moving + "-first");
    fs::create_directories(moving);
    ASSERT_TRUE(norvo_test::writeBytes(moving + "/m.txt", "the new one!\n"));  // the same size
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    for (int i = 0; i < 2; ++i) EXPECT_EQ(fetch(url(path, false, false)).status, 404);
    fs::rename(moving, moving + "-second");
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    EXPECT_EQ(fetch(url(path, false, false)).status, 404);
    fs::rename(moving + "-first", moving);
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    EXPECT_EQ(fetch(url(path, false, false)).body, "first folder\n");
}

TEST(StreamThroughput, AnArmingLastsSixtyFiveSeconds) {
    ServiceSandbox box;
    ASSERT_TRUE(box.ok());
    ftp_e2e::ServiceClock clock(box, true);  // the arming's life is measured on the monotonic one
    if (!clock.available()) GTEST_SKIP() << "libfaketime is missing";
    ASSERT_TRUE(norvo_test::writeBytes(box.demoFolder() + "/small.dat", "data"));
    ASSERT_TRUE(box.startRunning());
    Control c = ftp_e2e::open(box, false);
    c.cmd(std::string("USER ") + norvo_test::kAdminUser);
    c.cmd(std::string("PASS ") + norvo_test::kAdminPassword);
    ASSERT_EQ(c.cmd("MAPF /demo/small.dat").rfind("200 ", 0), 0u);
    const std::string reply = c.cmd("SNMF");
    ASSERT_EQ(reply.rfind("200 1/vn_", 0), 0u) << reply;
    ASSERT_TRUE(clock.setAhead(70));
    const std::string url =
        "http://127.0.0.1:" + std::to_string(box.ports().httpV4) + "/" + reply.substr(4);
    ProcessResult r = runProgram(
        {"/usr/bin/curl", "-s", "--max-time", "5", "-o", "/dev/null", "-w", "%{http_code}", url},
        {}, 15000);
    EXPECT_EQ(r.out, "404");
}

// One client holds at most a quarter of Max_session (18 of 72 here), and a connection past it
// hears why; a connection that sends nothing gives its session back within seconds, not after
// the request time-out.
TEST_F(StreamE2e, OneClientHoldsAShareOfTheSessionsAndIdleOnesGoSoon) {
    Control c = login();
    const std::string path = pathOf(c.cmd("MAPF /demo/small.dat"));
    ASSERT_FALSE(path.empty());
    const uint16_t port = box_->ports().httpV4;
    const uint32_t idler = platform::kIpv4Loopback + 10;
    const auto opened = std::chrono::steady_clock::now();
    std::vector<norvo_test::Connection> idle;
    for (int i = 0; i < 18; ++i) {
        idle.push_back(box_->connectFrom(idler, port));
        ASSERT_TRUE(idle.back().valid()) << i;
    }
    norvo_test::Connection over = box_->connectFrom(idler, port);
    ASSERT_TRUE(over.valid());
    std::string busy;
    char b[512];
    for (int64_t n; platform::waitReadable(over.get(), 2000) == platform::kWaitReady &&
                    (n = platform::recvSome(over.get(), b, sizeof b)) > 0;)
        busy.append(b, static_cast<std::size_t>(n));
    // Sessions that sent nothing tell nothing of when they end: come again in a second.
    char tooMany[sizeof http_reply::kReplyBusy + 8];
    std::snprintf(tooMany, sizeof tooMany, http_reply::kReplyBusy, kHttpRetryAfterSeconds);
    EXPECT_EQ(busy, tooMany);
    EXPECT_EQ(rawRequest(port, "GET /" + path + " HTTP/1.1\r\n\r\n"), "HTTP/1.1 200 OK");
    for (auto& i : idle) EXPECT_TRUE(ServiceSandbox::closedWithoutData(i.get(), 15000));
    EXPECT_LT(std::chrono::steady_clock::now() - opened, std::chrono::seconds(12));
    // Connections that sent nothing are no failures: the address is served again.
    const std::string open = pathOf(c.cmd("LMPF /demo/small.dat"));
    ASSERT_FALSE(open.empty());
    EXPECT_EQ(rawRequest(port, "GET /" + open + " HTTP/1.1\r\n\r\n", idler), "HTTP/1.1 200 OK");
    EXPECT_EQ(c.cmd("UMAP /demo/small.dat"), "200 command ok [1]");
}

// The stream firewall counts guessed keys and heads that are not HTTP, never what players and
// browsers do: HEAD, preconnects, several ranges at once, a favicon.
TEST_F(StreamE2e, TheStreamFirewallCountsGuessesNotPlayers) {
    Control c = login();
    const std::string path = pathOf(c.cmd("LMPF /demo/long.txt"));
    ASSERT_FALSE(path.empty());
    const uint16_t port = box_->ports().httpV4;
    const std::string good = "GET /" + path + " HTTP/1.1\r\n\r\n";
    const uint32_t player = platform::kIpv4Loopback + 11, guesser = platform::kIpv4Loopback + 12;
    for (int i = 0; i < 20; ++i) {
        rawRequest(port, "HEAD /" + path + " HTTP/1.1\r\n\r\n", player);
        rawRequest(port, "GET /" + path + " HTTP/1.1\r\nRange: bytes=0-1,5-6\r\n\r\n", player);
        rawRequest(port, "GET /favicon.ico HTTP/1.1\r\n\r\n", player);
        norvo_test::Connection preconnect = box_->connectFrom(player, port);
    }
    EXPECT_EQ(rawRequest(port, good, player), "HTTP/1.1 200 OK");
    // The same number of guesses at the keys closes the address out.
    std::string guess = path;
    const std::size_t hash = guess.rfind('_') + 1;
    guess[hash] = guess[hash] == '0' ? '1' : '0';
    for (int i = 0; i < 20; ++i) rawRequest(port, "GET /" + guess + " HTTP/1.1\r\n\r\n", guesser);
    EXPECT_EQ(rawRequest(port, good, guesser), "");
    EXPECT_EQ(c.cmd("UMAP /demo/long.txt"), "200 command ok [1]");
}

// A client runs one throughput test at a time: arming again while its test streams gives it
// nothing until that test has ended.
TEST_F(StreamE2e, AClientRunsOneThroughputTestAtATime) {
    Control c = login();
    ASSERT_FALSE(pathOf(c.cmd("MAPF /demo/small.dat")).empty());
    const uint16_t port = box_->ports().httpV4;
    const std::string first = pathOf(c.cmd("SNMF"));
    ASSERT_FALSE(first.empty());
    // A client that reads its test slowly: only the reply's first line.
    norvo_test::Connection running = box_->connectFrom(platform::kIpv4Loopback, port);
    ASSERT_TRUE(running.valid());
    ASSERT_TRUE(ServiceSandbox::sendText(running.get(), "GET /" + first + " HTTP/1.1\r\n\r\n"));
    std::string line;
    ASSERT_TRUE(ServiceSandbox::readLine(running.get(), line));
    EXPECT_EQ(line, "HTTP/1.1 200 OK\r");
    const std::string second = pathOf(c.cmd("SNMF"));
    ASSERT_FALSE(second.empty());
    const std::string notFound(http_reply::kReply404);
    EXPECT_EQ(rawRequest(port, "GET /" + second + " HTTP/1.1\r\n\r\n"),
              notFound.substr(0, notFound.find("\r\n")));
    // Once the first test is gone, the second arming is served.
    running = norvo_test::Connection();
    std::string reply;
    for (int i = 0; i < 50 && reply != "HTTP/1.1 200 OK"; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        reply = rawRequest(port, "GET /" + second + " HTTP/1.1\r\n\r\n");
    }
    EXPECT_EQ(reply, "HTTP/1.1 200 OK");
}

namespace {

// The CPU time (user and system) that a process has used so far, in clock ticks.
long cpuTicks(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(stat.substr(close + 2));
    std::string f;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i) {
        if (i == 14) utime = std::atol(f.c_str());
        if (i == 15) stime = std::atol(f.c_str());
    }
    return utime + stime;
}

}  // namespace

// HTTPS readers that close or reset their connection in the middle of a reply end that reply
// at once: no worker goes on trying to write to a socket that is gone. Plain replies before
// them, on the same workers, leave a would-block behind from their own socket calls.
TEST_F(StreamE2e, RepliesToVanishedHttpsReadersLeaveNoWorkerBusy) {
    {
        std::ofstream huge(box_->demoFolder() + "/huge.bin", std::ios::binary);
        const std::string block = norvo_test::randomBytes(1 << 20, 10);
        for (int i = 0; i < 64; ++i)
            huge.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    Control c = login();
    const std::string plain = pathOf(c.cmd("LMPF /demo/big.bin"));
    const std::string huge = pathOf(c.cmd("LMPF /demo/huge.bin"));
    ASSERT_FALSE(plain.empty());
    ASSERT_FALSE(huge.empty());
    const std::string script = R"PY(
import socket, ssl, struct, sys, time
http, https, plain, huge = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
ctx = ssl.create_default_context(); ctx.check_hostname = False; ctx.verify_mode = ssl.CERT_NONE
def connect(p, i):
    s = socket.socket()
    s.bind(("127.0.0.%d" % (20 + i % 8), 0))
    s.settimeout(20)
    s.connect(("127.0.0.1", p))
    return s
whole = 0
for i in range(24):
    s = connect(http, i)
    s.sendall(("GET /%s HTTP/1.1\r\nConnection: close\r\n\r\n" % plain).encode())
    time.sleep(0.05)  # the reply fills the socket and the worker waits to write
    while True:
        b = s.recv(1 << 20)
        if not b:
            break
        whole += len(b)
    s.close()
    t = ctx.wrap_socket(connect(https, i))
    t.sendall(("GET /%s HTTP/1.1\r\n\r\n" % huge).encode())
    got = 0
    while got < 200000:
        got += len(t.recv(65536))
    if i % 2:
        t.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    t.close()
print(whole)
)PY";
    ProcessResult r =
        runProgram({"/usr/bin/python3", "-c", script, std::to_string(box_->ports().httpV4),
                    std::to_string(box_->ports().httpsV4), plain, huge},
                   {}, 120000);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_GT(std::atol(r.out.c_str()), 24L * 3000000) << r.out;
    // Each reply ends with its failed write; give the last ones a moment, then watch.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const int pid = box_->servicePid();
    ASSERT_GT(pid, 0);
    const long before = cpuTicks(pid);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const long used = cpuTicks(pid) - before;
    // An idle service uses next to nothing; one spinning worker would use all of 2 s.
    EXPECT_LT(used, sysconf(_SC_CLK_TCK) / 5) << "ticks in 2 s: " << used;
    EXPECT_EQ(c.cmd("UMAP /demo/huge.bin"), "200 command ok [1]");
    EXPECT_EQ(c.cmd("UMAP /demo/big.bin"), "200 command ok [1]");
}

// A client that holds its whole share and connects again as soon as a reply's last byte came,
// before it sees the close, as wrk and browsers do: every request gets its reply.
TEST_F(StreamE2e, AClientAtItsShareThatReconnectsAtOnceIsAlwaysServed) {
    Control c = login();
    const std::string path = pathOf(c.cmd("LMPF /demo/small.dat"));
    ASSERT_FALSE(path.empty());
    const uint16_t port = box_->ports().httpV4;
    const uint32_t client = platform::kIpv4Loopback + 13;
    const std::string request = "GET /" + path + " HTTP/1.1\r\nHost: x\r\n\r\n";
    std::atomic<int> served{0}, failed{0};
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    std::vector<std::thread> loops;
    for (int i = 0; i < 18; ++i)  // the share of Max_session 72
        loops.emplace_back([&] {
            std::string got;
            while (std::chrono::steady_clock::now() < end) {
                norvo_test::Connection s = box_->connectFrom(client, port);
                got.clear();
                if (s.valid() && platform::sendAll(s.get(), request.data(), request.size(), 5000))
                    while (got.find("\r\n\r\n") == std::string::npos ||
                           got.size() < got.find("\r\n\r\n") + 4 + small_.size()) {
                        if (platform::waitReadable(s.get(), 5000) != platform::kWaitReady) break;
                        char b[4096];
                        const int64_t n = platform::recvSome(s.get(), b, sizeof b);
                        if (n <= 0) break;
                        got.append(b, static_cast<std::size_t>(n));
                    }
                (got.rfind("HTTP/1.1 200 ", 0) == 0 && got.size() >= small_.size() ? served
                                                                                   : failed)++;
            }
        });
    for (auto& t : loops) t.join();
    EXPECT_GT(served.load(), 1000);
    EXPECT_EQ(failed.load(), 0) << "of " << served.load() + failed.load();
    EXPECT_EQ(c.cmd("UMAP /demo/small.dat"), "200 command ok [1]");
}

// On one processor the accept thread gives its turn away before it sleeps; a service started
// there must still answer every request of a busy client.
TEST(StreamOneProcessor, EveryRequestOfABusyClientIsAnswered) {
    cpu_set_t all, one;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    int chosen = 0;
    while (chosen < CPU_SETSIZE - 1 && !CPU_ISSET(chosen, &all)) ++chosen;
    CPU_ZERO(&one);
    CPU_SET(chosen, &one);
    ServiceSandbox box;
    ASSERT_TRUE(box.ok());
    const std::string body = norvo_test::randomBytes(4096, 9);
    norvo_test::writeBytes(box.demoFolder() + "/small.dat", body);
    // The service inherits the processor set of the thread that starts it.
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const bool started = box.startRunning();
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    ASSERT_TRUE(started);
    const std::string status =
        ServiceSandbox::readFile("/proc/" + std::to_string(box.servicePid()) + "/status");
    ASSERT_NE(status.find("Cpus_allowed_list:\t" + std::to_string(chosen) + "\n"),
              std::string::npos)
        << status;

    Control c = ftp_e2e::open(box, false);
    ASSERT_TRUE(c.valid());
    c.cmd("USER " + std::string(norvo_test::kAdminUser));
    c.cmd("PASS " + std::string(norvo_test::kAdminPassword));
    const std::string reply = c.cmd("LMPF /demo/small.dat");
    ASSERT_EQ(reply.rfind("200 ", 0), 0u) << reply;
    const std::string request = "GET /" + reply.substr(4) + " HTTP/1.1\r\nHost: x\r\n\r\n";
    std::atomic<int> served{0}, failed{0};
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    std::vector<std::thread> loops;
    for (int i = 0; i < 8; ++i)
        loops.emplace_back([&] {
            while (std::chrono::steady_clock::now() < end) {
                norvo_test::Connection s = box.connect(false, box.ports().httpV4);
                std::string got;
                if (s.valid() && platform::sendAll(s.get(), request.data(), request.size(), 5000))
                    for (;;) {
                        if (platform::waitReadable(s.get(), 5000) != platform::kWaitReady) break;
                        char b[8192];
                        const int64_t n = platform::recvSome(s.get(), b, sizeof b);
                        if (n <= 0) break;
                        got.append(b, static_cast<std::size_t>(n));
                    }
                const bool whole = got.rfind("HTTP/1.1 200 ", 0) == 0 && got.size() > body.size() &&
                                   got.compare(got.size() - body.size(), body.size(), body) == 0;
                (whole ? served : failed)++;
            }
        });
    for (auto& t : loops) t.join();
    EXPECT_GT(served.load(), 20);
    EXPECT_EQ(failed.load(), 0) << "of " << served.load() + failed.load();
}
