// The HTTP client and the speed test against a scripted stream service: the exact request,
// every malformed or refused reply (fields in any case, a field's name inside another's
// value, ranges other than the one asked for, a transfer coding), short and long bodies,
// both targets, a file target left alone by a refused reply, and the speed test's lines.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "client/engine/localhelp.h"
#include "platform/clock.h"
#include "tests/client/engine/engine_harness.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_data.h"

using engine_test::Harness;
using engine_test::httpServer;
using engine_test::ScriptConn;
using engine_test::ScriptedServer;

namespace {

// An engine whose session points at the scripted server, with its fetch thread running.
struct Fetcher {
    explicit Fetcher(uint16_t port) {
        ZR_QornClient_Session* s = h.engine.session();
        s->ipv4 = 1;
        const uint32_t loopback = 0x7F000001u;
        std::memcpy(s->serverAddress, &loopback, sizeof loopback);
        s->streamPort = port;
        started = h.engine.StartHttpThread();
    }
    // The result once the fetch is over; INT32_MIN when it did not end within waitMs.
    int32_t wait(uint32_t waitMs = 30000) {
        // A fetch counts as over once busy is clear and result is non-zero, since 0 stands for no
        // outcome yet. Both are polled because the fetch runs on its own thread; a caller should
        // read the memory target only after this returns.
        ZR_QornClient_Http* c = h.engine.httpFetch();
        const uint64_t end = platform::tickCount64() + waitMs;
        while (platform::tickCount64() < end) {
            if (!c->busy && c->result != 0) return c->result;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // No body length or error code expected in these tests has this value, so a time-out
        // cannot pass for a result.
        return INT32_MIN;
    }
    Harness h;
    bool started = false;
};

// Port 8080 is not the scripted server's port and need not be: the connection uses the session's
// streamPort.
constexpr char kUrl[] = "http://127.0.0.1:8080/1/vn_2_3.txt";

// The head is given without its final line end. The first "\r\n" added here closes the last field
// and the second forms the empty line that ends the head, so a reply that must lack that line is
// written out without this helper.
std::string reply(const std::string& head, const std::string& body = "") {
    return head + "\r\n\r\n" + body;
}

// Each URL form is checked for the request line it yields. A path after the host is cut out and
// sent alone, a URL that is already a path is sent as it stands, and one with no path after its
// host goes into the request line whole.
TEST(HttpScripted, RequestIsExactAndGoesToTheSessionAddress) {
    struct Case {
        std::string url, requestLine;
    } cases[] = {
        {kUrl, "GET /1/vn_2_3.txt HTTP/1.1"},
        // The URL's host is never connected to: the session's address and stream port are.
        {"https://192.0.2.1:9/1/vn_2_3.txt", "GET /1/vn_2_3.txt HTTP/1.1"},
        {"http://127.0.0.1:8080", "GET http://127.0.0.1:8080 HTTP/1.1"},
        {"/1/vn_2_3.txt", "GET /1/vn_2_3.txt HTTP/1.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        ScriptedServer server(httpServer(reply("HTTP/1.1 200 OK\r\nContent-Length: 5", "hello")));
        Fetcher f(server.port());
        ASSERT_TRUE(f.started);
        ZR_BinMemory memory;
        ASSERT_TRUE(f.h.engine.HttpDownload(c.url.c_str(), nullptr, &memory));
        // A successful fetch reports the number of body bytes, here the 5 of "hello".
        EXPECT_EQ(f.wait(), 5);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(memory.block.get()), memory.used), "hello");
        // The whole list is compared, so an added, missing or reordered field fails the test. The
        // last, empty entry is the line that ends the request head.
        const std::vector<std::string> expected = {c.requestLine, "Connection: close",
                                                   "Range: bytes=0-", "Icy-MetaData: 1", ""};
        EXPECT_EQ(server.finish(), expected);
    }
}

TEST(HttpScripted, RepliesAndTheirResultsForBothTargets) {
    const std::string body100(100, 'b');
    // A positive result is the body length; a negative one names the step that failed: -30 head
    // never completed, -31 no length field, -32 nothing after it, -33 unusable or repeated length,
    // -35 status, -36 length 0 or above 128 MiB (134217729 is one byte over), -37 transfer coding,
    // -38 range, -40 body not of the announced length. For ranges, "bytes 0-4/5" covers 4 - 0 + 1
    // = 5 bytes and fits a length of 5, while "bytes 0-3/5" covers 4 and is refused.
    struct Case {
        const char* what;
        std::string reply;
        bool hold;
        int32_t result;
        std::string stored;
    } cases[] = {
        {"200", reply("HTTP/1.1 200 OK\r\nContent-Length: 5", "hello"), false, 5, "hello"},
        {"206 with its range",
         reply("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-4/5\r\nContent-Length:  5",
               "hello"),
         false, 5, "hello"},
        {"4000 bytes without an empty line", "HTTP/1.1 200 OK\r\n" + std::string(4100, 'h'), true,
         -30, ""},
        {"length field in other case", reply("HTTP/1.1 200 OK\r\ncontent-length: 5", "hello"),
         false, 5, "hello"},
        {"a length field's name inside another field",
         reply("HTTP/1.1 200 OK\r\nX-Note: Content-Length: 3\r\nContent-Length: 5", "hello"), false,
         5, "hello"},
        {"a length field only inside another field",
         reply("HTTP/1.1 200 OK\r\nX-Note: Content-Length: 5", "hello"), false, -31, ""},
        {"two lengths", reply("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nCONTENT-LENGTH: 3", "hello"),
         false, -33, ""},
        {"206 from another offset",
         reply("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 100-104/105\r\n"
               "Content-Length: 5",
               "hello"),
         false, -38, ""},
        {"206 of a part shorter than the body",
         reply("HTTP/1.1 206 Partial Content\r\ncontent-range: bytes 0-3/5\r\nContent-Length: 5",
               "hello"),
         false, -38, ""},
        {"206 without a range", reply("HTTP/1.1 206 Partial Content\r\nContent-Length: 5", "hello"),
         false, -38, ""},
        {"206 of the whole of an unknown total",
         reply("HTTP/1.1 206 Partial Content\r\nCONTENT-RANGE: Bytes 0-4/*\r\nContent-Length: 5",
               "hello"),
         false, 5, "hello"},
        {"chunked with a length",
         reply("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 10",
               "5\r\nhello\r\n0\r\n\r\n"),
         false, -37, ""},
        {"nothing after the length field", reply("HTTP/1.1 200 OK\r\nContent-Length:"), false, -32,
         ""},
        {"length not a number", reply("HTTP/1.1 200 OK\r\nContent-Length: many", "x"), false, -33,
         ""},
        {"length with more after it", reply("HTTP/1.1 200 OK\r\nContent-Length: 5x", "hello"),
         false, -33, ""},
        {"length 0", reply("HTTP/1.1 200 OK\r\nContent-Length: 0"), false, -36, ""},
        {"length above 128 MiB", reply("HTTP/1.1 200 OK\r\nContent-Length: 134217729", "x"), true,
         -36, ""},
        {"100 announced, 101 sent", reply("HTTP/1.1 200 OK\r\nContent-Length: 100", body100 + "!"),
         true, -40, ""},
        {"half the body, then a close",
         reply("HTTP/1.1 200 OK\r\nContent-Length: 100", body100.substr(0, 50)), false, -40, ""},
        {"404 with a body", reply("HTTP/1.1 404 Not Found\r\nContent-Length: 9", "not found"),
         false, -35, ""},
        {"no status line", reply("ICY 200 OK\r\nContent-Length: 5", "hello"), false, -35, ""},
    };
    norvo_test::TempFolder dir("norvo-http");
    for (const Case& c : cases) {
        // Every reply is played twice, each time with a new server and engine, so no state carries
        // over from one target or case to the next.
        for (bool toFile : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (toFile ? " to a file" : " to memory"));
            ScriptedServer server(httpServer(c.reply, c.hold));
            Fetcher f(server.port());
            ASSERT_TRUE(f.started);
            const std::string path = dir / "out.bin";
            // The old content is a marker, written anew for each run: finding it afterwards proves
            // that the fetch never cut the file.
            norvo_test::writeBytes(path, "old");
            ZR_BinMemory memory;
            // Memory starts with 3 bytes as well, so a used count of 0 after a refusal shows that
            // the fetch emptied it, and not that it was empty all along.
            memory.Append("old", 3);
            ASSERT_TRUE(f.h.engine.HttpDownload(kUrl, toFile ? path.c_str() : nullptr,
                                                toFile ? nullptr : &memory));
            EXPECT_EQ(f.wait(), c.result);
            if (toFile) {
                // The file is cut only after a good reply head; it then holds the body.
                if (c.result > 0) {
                    EXPECT_EQ(norvo_test::readBytes(path), c.stored);
                } else if (c.result != -40) {
                    EXPECT_EQ(norvo_test::readBytes(path), "old");
                }
            } else if (c.result > 0) {
                EXPECT_EQ(memory.capacity, c.stored.size());  // sized once, to the length
                EXPECT_EQ(std::string(reinterpret_cast<char*>(memory.block.get()), memory.used),
                          c.stored);
            } else if (c.result != -40) {
                // Unlike the file, the memory target loses its old content even when the reply is
                // refused.
                EXPECT_EQ(memory.used, 0u);
            }
        }
    }
}

// The refusals the result code alone would not explain are logged in words.
TEST(HttpScripted, RefusedCodingsAndRangesAreLoggedInWords) {
    // The first reply has no Content-Length either, so it also shows that the coding is judged
    // before the missing length. In the second, 7-11 covers 5 bytes and agrees with the length,
    // which leaves the wrong start as the only ground for refusal.
    const struct {
        std::string reply;
        int32_t result;
        const char* line;
    } cases[] = {
        {reply("HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked", "5\r\nhello\r\n0\r\n\r\n"),
         kHttpEncodingRefused,
         "Error: the stream service sent its reply in a transfer coding (gzip, chunked), which is "
         "not read\r\n"},
        {reply("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 7-11/12\r\nContent-Length: 5",
               "hello"),
         kHttpRangeRefused,
         "Error: the stream service sent another range (bytes 7-11/12) than the one asked for\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        ScriptedServer server(httpServer(c.reply));
        Fetcher f(server.port());
        ASSERT_TRUE(f.started);
        ZR_BinMemory memory;
        ASSERT_TRUE(f.h.engine.HttpDownload(kUrl, nullptr, &memory));
        EXPECT_EQ(f.wait(), c.result);
        // The service's own field value appears in the brackets, so the log shows what was sent
        // and not just that it was refused.
        EXPECT_TRUE(f.h.logged(c.line)) << f.h.logText();
        EXPECT_EQ(memory.used, 0u);
    }
}

// A download is accepted only with a URL of sufficient length, a target, a running thread and no
// fetch in progress. The calls run in sequence on one engine, so each step depends on the state
// left by the one before.
TEST(HttpScripted, HandOverRules) {
    ScriptedServer server(httpServer(reply("HTTP/1.1 200 OK\r\nContent-Length: 5", "hello"), true));
    Fetcher f(server.port());
    ASSERT_TRUE(f.started);
    ZR_BinMemory memory;
    ZR_QornClient& e = f.h.engine;
    EXPECT_FALSE(e.HttpDownload("http://1", nullptr, &memory));  // 8 characters
    EXPECT_FALSE(e.HttpDownload(nullptr, nullptr, &memory));
    EXPECT_FALSE(e.HttpDownload(kUrl, nullptr, nullptr));
    EXPECT_FALSE(e.HttpDownload(kUrl, "x", nullptr));  // a path needs 2 characters
    // The four refused calls must leave no trace: no result that wait() could take for an outcome,
    // and no address stored.
    EXPECT_EQ(e.httpFetch()->result, 0);
    EXPECT_EQ(e.httpFetch()->address[0], '\0');
    ASSERT_TRUE(e.HttpDownload(kUrl, nullptr, &memory));
    EXPECT_FALSE(e.HttpDownload(kUrl, nullptr, &memory));  // busy with the first
    // The server was told to hold the connection, so the fetch must end on the announced 5 bytes
    // without waiting for a close.
    EXPECT_EQ(f.wait(), 5);
    // A stop ends the thread; a download needs it started again.
    e.StopHttpThread();
    EXPECT_FALSE(e.HttpDownload(kUrl, nullptr, &memory));
    // The 5 of the earlier fetch must be gone, or the wait() after the restart could return it
    // before the new fetch had done anything.
    EXPECT_EQ(e.httpFetch()->result, 0);
    ASSERT_TRUE(e.StartHttpThread());
    ASSERT_TRUE(e.HttpDownload(kUrl, nullptr, &memory));
    EXPECT_EQ(f.wait(), 5);
}

// The server sends a status line and then holds the connection without the empty line, so the
// fetch is stuck waiting for the rest of the head. The abort flag must end that wait, with the
// same -30 that an endless head gives.
TEST(HttpScripted, AbortEndsAFetchThatWaits) {
    ScriptedServer server(httpServer("HTTP/1.1 200 OK\r\n", true));
    Fetcher f(server.port());
    ASSERT_TRUE(f.started);
    ZR_BinMemory memory;
    ASSERT_TRUE(f.h.engine.HttpDownload(kUrl, nullptr, &memory));
    // Gives the fetch time to connect and settle into its receive, so that the abort meets a
    // waiting fetch and not one still starting.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const uint64_t start = platform::tickCount64();
    f.h.engine.httpFetch()->abort = 1;
    EXPECT_EQ(f.wait(), -30);
    EXPECT_LT(platform::tickCount64() - start, 1000u);
}

TEST(HttpScripted, LargeBodiesIntoMemory) {
    // Large enough for its pages to be made beside the receive, and no whole number of pages.
    const std::string body = norvo_test::randomBytes(kHttpPageThreadMin + 3 * 1048576 + 4097, 40);
    // The head announces the full size in all three cases, even where only half is sent.
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size());
    const std::string half = body.substr(0, body.size() / 2);
    // The field sent is the part of the body that really goes out. With hold the server keeps the
    // connection open afterwards, so in the last case only the abort can end the fetch, not a
    // close.
    struct Case {
        const char* what;
        std::string sent;
        bool hold, abort;
        int32_t result;
    } cases[] = {
        {"whole", body, false, false, static_cast<int32_t>(body.size())},
        {"half, then a close", half, false, false, kHttpBodyIncomplete},
        {"half, then an abort while the rest is awaited", half, true, true, kHttpBodyIncomplete},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedServer server(httpServer(reply(head, c.sent), c.hold));
        Fetcher f(server.port());
        ASSERT_TRUE(f.started);
        ZR_BinMemory memory;
        ASSERT_TRUE(f.h.engine.HttpDownload(kUrl, nullptr, &memory));
        // The pause lets the fetch take in what the server sends before the flag is set. How much
        // has arrived by then can vary, which is why the checks below rely on the used count and
        // not on an exact half.
        if (c.abort) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            f.h.engine.httpFetch()->abort = 1;
        }
        ASSERT_EQ(f.wait(), c.result);
        // The block is sized from the announced length before the body is complete, so its
        // capacity is the full size even when the fetch fails.
        EXPECT_EQ(memory.capacity, body.size());
        if (c.result > 0) {
            ASSERT_EQ(memory.used, body.size());
            EXPECT_EQ(std::memcmp(memory.block.get(), body.data(), body.size()), 0);
        } else {
            // What came is in place, and nothing of it beyond the block.
            ASSERT_LE(memory.used, body.size());
            // Only the first used bytes are compared: received data must form an unbroken start of
            // the body, also when the fetch stopped midway.
            EXPECT_EQ(std::memcmp(memory.block.get(), body.data(), memory.used), 0);
        }
    }
}

// The speed is bytes over seconds in steps of 1024: 209715200 bytes in 40 s are 5242880 B/s, or
// 5.0 MiB/s, while 1000 B/s stays below the first step and is shown without a decimal. The GiB
// case has a total beyond 32 bits. A duration of 0 gives the failure text even with failed unset,
// as no speed can be worked out from it.
TEST(HttpScripted, SpeedTextsOfEveryRange) {
    struct Case {
        bool failed;
        int64_t total;
        uint64_t ms;
        const char* line;
    } cases[] = {
        {false, 209715200, 40000, "Http network speed test done: 209715200 bytes Speed=5.0 MiB/s"},
        {false, 40000, 40000, "Http network speed test done: 40000 bytes Speed=1000 B/s"},
        {false, 2048000, 40000, "Http network speed test done: 2048000 bytes Speed=50.0 KiB/s"},
        {false, 85899345920, 40000,
         "Http network speed test done: 85899345920 bytes Speed=2.0 GiB/s"},
        {false, 1000, 0, "Http network speed test failed: 1000 bytes"},
        {true, 63, 40000, "Http network speed test failed: 63 bytes"},
    };
    for (const Case& c : cases) {
        char out[200];
        ASSERT_GT(SpeedTestText(c.failed, c.total, c.ms, out, sizeof out), 0);
        EXPECT_STREQ(out, c.line);
    }
}

// Runs one speed test against the scripted server; the context when it has ended.
ZR_QornClient_Http* speedTest(Harness& h, uint16_t port, uint32_t ms,
                              const char* armReply = "200 1/vn_2_3.mem\r\n") {
    ZR_QornClient_Session* s = h.engine.session();
    s->ipv4 = 1;
    const uint32_t loopback = 0x7F000001u;
    std::memcpy(s->serverAddress, &loopback, sizeof loopback);
    s->streamPort = port;
    // The context belongs to the engine inside h, so the returned pointer is valid only as long as
    // h is. The duration is set before the start so that the test runs with it from the beginning.
    ZR_QornClient_Http* c = h.engine.httpSpeed();
    c->speedTestMs = ms;
    // A refused start and a test still running after 20 s both give nullptr, so the caller's one
    // ASSERT_NE covers both.
    if (!h.engine.StartSpeedTest(armReply)) return nullptr;
    const uint64_t end = platform::tickCount64() + 20000;
    while (c->running && platform::tickCount64() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return c->running ? nullptr : c;
}

TEST(HttpScripted, SpeedTestLinesAndRequest) {
    {
        // 63 bytes are too few to count.
        ScriptedServer server(httpServer(std::string(63, '\x01')));
        Harness h;
        ZR_QornClient_Http* c = speedTest(h, server.port(), 2000);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->result, 0);
        EXPECT_EQ(c->byteCount, 63);
        EXPECT_TRUE(h.logged("Http network speed test failed: 63 bytes"));
        // The path comes from the arming reply: "200 1/vn_2_3.mem\r\n" loses its code and line end
        // and gains a leading slash. The remaining lines match those of a download.
        const std::vector<std::string> expected = {"GET /1/vn_2_3.mem HTTP/1.1",
                                                   "Connection: close", "Range: bytes=0-",
                                                   "Icy-MetaData: 1", ""};
        EXPECT_EQ(server.finish(), expected);
    }
    {
        // A stream that keeps sending is counted until the test's time is up.
        ScriptedServer server([](ScriptConn& c) {
            // Reads the request up to its empty line before sending anything.
            while (!c.command(10000).empty()) {}
            const std::string block(65536, '\x01');
            // The server's own limit of 5 s is far beyond the 600 ms of the test. Since the test
            // must be over in under 3 s, it is the client's limit that has to end it; the failing
            // send then ends this loop.
            const uint64_t end = platform::tickCount64() + 5000;
            while (platform::tickCount64() < end && c.send(block)) {}
        });
        Harness h;
        const uint64_t start = platform::tickCount64();
        ZR_QornClient_Http* c = speedTest(h, server.port(), 600);
        ASSERT_NE(c, nullptr);
        EXPECT_LT(platform::tickCount64() - start, 3000u);
        EXPECT_EQ(c->result, 1);
        EXPECT_GT(c->byteCount, 65536);
        // The speed varies from run to run, so the expected text stops right before its number.
        EXPECT_TRUE(h.logged("Http network speed test done: " + std::to_string(c->byteCount) +
                             " bytes Speed="))
            << h.logText();
    }
    // The arming reply must name a path after its code.
    Harness h;
    // "200 nothing" has no slash and "200 /" has nothing around it, so neither gives a path to
    // request. A null reply is refused in the same way.
    EXPECT_FALSE(h.engine.StartSpeedTest("200 nothing"));
    EXPECT_FALSE(h.engine.StartSpeedTest("200 /"));
    EXPECT_FALSE(h.engine.StartSpeedTest(nullptr));
}

}  // namespace
