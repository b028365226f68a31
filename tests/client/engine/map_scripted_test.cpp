// Map-file addresses against a scripted service: the release of the previous map, the
// address forms of every port, scheme and family, the extended stream path, the companion of
// MAPS, and map replies that must not become an address.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "tests/client/engine/engine_harness.h"

using engine_test::Harness;
using engine_test::LoginScript;
using engine_test::mapServer;
using engine_test::ScriptConn;
using engine_test::ScriptedServer;

namespace {

// Logs in to a scripted service, runs map operations on one slot and records what came of them.
// runMaps builds the server and the harness, and returns the last result, the slot's two reply
// texts and the commands the server received; most tests are tables of replies with the expected
// MapRun. The addresses show how a reply is turned into a link, and the command list shows what
// was sent and in which order. The reply given by a test answers the map command, while RMAP has a
// fixed answer of its own.
struct MapRun {
    int32_t result = 0;
    std::string address, companion;
    std::vector<std::string> commands;
};

// A stream path as the service replies it: a hexadecimal folder, then vn_ with two hexadecimal
// parts, then an extension. The refused replies further down each break this form in some way.
constexpr char kPath[] = "1a2b/vn_3c4d_5e6f.mp4";

// One connection: log-in, then the common tasks op with path, each in turn.
MapRun runMaps(unsigned streamPort, int tls, const std::string& reply, int32_t op = kOpMapFile,
               int times = 1, bool v6 = false, bool extended = false,
               std::function<void(Harness&)> afterLogin = nullptr) {
    ScriptedServer server(mapServer(streamPort, tls,
                                    [&](const std::string& cmd) {
                                        // Without its own answer, RMAP would receive the map reply
                                        // under test, and a second map in the same run would be
                                        // checked against the wrong exchange.
                                        if (cmd.rfind("RMAP ", 0) == 0)
                                            return std::string("200 remove map file 1");
                                        return reply;
                                    }),
                          v6);
    Harness h;
    h.server(v6 ? "::1" : "127.0.0.1", server.port());
    h.engine.streamExtension = extended ? 1 : 0;
    MapRun out;
    if (!h.start(1) || h.run(kOpLogin) != 1) {
        // INT32_MIN marks a failed log-in, so that it cannot pass for the 0 some tests expect from
        // a refused map.
        out.result = INT32_MIN;
        return out;
    }
    // The hook runs between the log-in and the first map, so a test can change the session that
    // the log-in set up.
    if (afterLogin) afterLogin(h);
    // The runs share one slot, so a later map finds the earlier one still open; only the last
    // result is kept.
    for (int i = 0; i < times; ++i) out.result = h.run(op, "/films/a film.mp4");
    out.address = h.slot0().replyText;
    out.companion = h.slot0().secondReplyText;
    // The reply texts are copied from the slot before the engine is stopped, and the commands are
    // fetched after it, so that the list covers the whole connection.
    h.engine.StopAll();
    out.commands = server.commands();
    return out;
}

// Compares at position 0 only, so "MAPF" does not match a command such as "RMAP 1a2b/...".
bool sent(const MapRun& r, const std::string& prefix) {
    for (const auto& c : r.commands)
        if (c.rfind(prefix, 0) == 0) return true;
    return false;
}

// The port is left out of the address only when it is the default of the scheme in use: 80 with
// http and 443 with https. Port 443 without TLS and port 80 with TLS therefore stay visible. An
// IPv6 host is written with all eight groups and in brackets.
TEST(MapScripted, AddressFormsOfPortSchemeAndFamily) {
    struct Case {
        unsigned port;
        int tls;
        bool v6;
        std::string address;
    } cases[] = {
        {80, 0, false, std::string("http://127.0.0.1/") + kPath},
        {8080, 0, false, std::string("http://127.0.0.1:8080/") + kPath},
        {443, 1, false, std::string("https://127.0.0.1/") + kPath},
        {443, 0, false, std::string("http://127.0.0.1:443/") + kPath},
        {80, 1, false, std::string("https://127.0.0.1:80/") + kPath},
        {8080, 0, true, std::string("http://[0:0:0:0:0:0:0:1]:8080/") + kPath},
        {80, 0, true, std::string("http://[0:0:0:0:0:0:0:1]/") + kPath},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        const MapRun r = runMaps(c.port, c.tls, std::string("200 ") + kPath, kOpMapFile, 1, c.v6);
        EXPECT_EQ(r.address, c.address);
        // The result is the length of the address; for the first case that is 17 characters up to
        // the slash plus 21 for kPath, 38 in all.
        EXPECT_EQ(r.result, static_cast<int32_t>(c.address.size()));
        EXPECT_TRUE(sent(r, "MAPF /films/a film.mp4"));
    }
}

TEST(MapScripted, SecondMapReleasesTheFirstBeforeItsOwnCommand) {
    const MapRun r = runMaps(8080, 0, std::string("200 ") + kPath, kOpMapFile, 2);
    ASSERT_GT(r.result, 0);
    std::vector<std::string> maps;
    for (const auto& c : r.commands)
        if (c.rfind("MAP", 0) == 0 || c.rfind("RMAP", 0) == 0) maps.push_back(c);
    // RMAP carries the path from the first reply and not the film's name, and it must come before
    // the second MAPF.
    const std::vector<std::string> expected = {
        "MAPF /films/a film.mp4", std::string("RMAP ") + kPath, "MAPF /films/a film.mp4"};
    EXPECT_EQ(maps, expected);
}

TEST(MapScripted, StreamPortZeroSendsNothing) {
    // Two runs are made so that the second would expose an RMAP sent for a map that never took
    // place.
    const MapRun r = runMaps(8080, 0, std::string("200 ") + kPath, kOpMapFile, 2, false, false,
                             [](Harness& h) { h.engine.session()->streamPort = 0; });
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.address, "");
    EXPECT_FALSE(sent(r, "MAPF"));
    EXPECT_FALSE(sent(r, "RMAP"));
}

TEST(MapScripted, RepliesThatGiveNoAddress) {
    // Each reply is refused whole: a refusal, a text outside 9 to 799 characters, and every
    // text that is not a stream path (it would reach a player's arguments and a file name).
    const char* replies[] = {
        "550 bad parameters found",
        "200 1/vn_2",
        "200 a b",
        "200 ../x/vn_1_2.mp4",
        "200 -x/vn_1_2.mp4",
        "200 1a2b/vn_3c4d_5e6f.mp4 --exec=x",
        "200 1a2b/vn_3c4d_5e6f.mp4/../../etc",
        "200 1a2b/xx_3c4d_5e6f.mp4",
        "200 1a2b/vn_3c4d_5e6f.abcdefghijkl",
        "200 1a2b/vn_3c4d.mp4",
        "200 1a2b/vn_3c4d_5e6f.m-4",
        "200 1a2b/vn_3c4d_zz.mp4",
        "200 1a2b/vn_3c4d_5e6f.",
    };
    for (const char* reply : replies) {
        SCOPED_TRACE(reply);
        const MapRun r = runMaps(8080, 0, reply);
        // A refused reply gives 0, unlike the -10 of a reply that fails to come, which the next
        // test covers.
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(r.address, "");
    }
}

TEST(MapScripted, NoReplyBreaksTheSlot) {
    ScriptedServer server(mapServer(8080, 0, [](const std::string&) { return std::string(); }));
    Harness h;
    h.server("127.0.0.1", server.port());
    ASSERT_TRUE(h.start(1));
    ASSERT_EQ(h.run(kOpLogin), 1);
    EXPECT_EQ(h.run(kOpMapFile, "/films/a.mp4"), -10);
    // The lost reply sets the mark, and the mark changes the next result from -10 to -2.
    EXPECT_EQ(h.slot0().broken, 1);
    EXPECT_EQ(h.run(kOpMapFile, "/films/a.mp4"), -2);  // a broken slot sends nothing more
}

TEST(MapScripted, ExtendedStreamPath) {
    // The extended form adds an underscore and ten hexadecimal digits to the folder, so 1a2b
    // becomes something like 1a2b_0123456789. The second group catches the extension. The pattern
    // is case-sensitive, so the reply with VN must come out as vn.
    const std::regex form("http://127\\.0\\.0\\.1:8080/1a2b_([0-9a-f]{10})/vn_3c4d_5e6f(.*)");
    struct Case {
        std::string reply, extension;
    } cases[] = {
        {std::string("200 ") + kPath, ".mp4"},
        {"200 1a2b/VN_3c4d_5e6f", ""},
        {"200 1a2b/vn_3c4d_5e6f.a", ".a"},
    };
    std::string hkey;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        const MapRun r = runMaps(8080, 0, c.reply, kOpMapFile, 1, false, true);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(r.address, m, form)) << r.address;
        EXPECT_EQ(m[2].str(), c.extension);
        EXPECT_EQ(r.result, static_cast<int32_t>(r.address.size()));
    }
}

TEST(MapScripted, CompanionOfAMediaMap) {
    // The reply to MAPS may hold two paths parted by "|". A bad companion spoils the whole reply:
    // in the last case the main path is well formed and still gets no address.
    struct Case {
        const char* what;
        std::string reply;
        bool extended;
        std::string address, companion;
    } cases[] = {
        {"plain with companion", "200 1a2b/vn_3c4d_5e6f.mkv|1a2b/vn_3c4d_5e6f.srt", false,
         "http://127.0.0.1:8080/1a2b/vn_3c4d_5e6f.mkv",
         "http://127.0.0.1:8080/1a2b/vn_3c4d_5e6f.srt"},
        {"plain companion without extension", "200 1a2b/vn_3c4d_5e6f.mkv|1a2b/vn_3c4d_5e6f", false,
         "http://127.0.0.1:8080/1a2b/vn_3c4d_5e6f.mkv", "http://127.0.0.1:8080/1a2b/vn_3c4d_5e6f"},
        {"plain without companion", "200 1a2b/vn_3c4d_5e6f.mkv", false,
         "http://127.0.0.1:8080/1a2b/vn_3c4d_5e6f.mkv", ""},
        {"hostile companion", "200 1a2b/vn_3c4d_5e6f.mkv|../../x", false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const MapRun r = runMaps(8080, 0, c.reply, kOpMapStream, 1, false, c.extended);
        EXPECT_EQ(r.address, c.address);
        EXPECT_EQ(r.companion, c.companion);
        EXPECT_TRUE(sent(r, "MAPS /films/a film.mp4"));
    }
    // In the extended form the companion shares the main path's keys and takes its own
    // extension; without one it has no address.
    MapRun r = runMaps(8080, 0, "200 1a2b/vn_3c4d_5e6f.mkv|1a2b/vn_3c4d_5e6f.srt", kOpMapStream, 1,
                       false, true);
    std::smatch m;
    ASSERT_TRUE(
        std::regex_match(r.address, m, std::regex("(.*/1a2b_[0-9a-f]{10}/vn_3c4d_5e6f)\\.mkv")))
        << r.address;
    // m[1] is everything before ".mkv", the ten digits included, so this comparison fails if the
    // companion is given digits of its own.
    EXPECT_EQ(r.companion, m[1].str() + ".srt");
    r = runMaps(8080, 0, "200 1a2b/vn_3c4d_5e6f.mkv|1a2b/vn_3c4d_5e6f", kOpMapStream, 1, false,
                true);
    // The missing companion does not make the map fail: the main address is still returned with
    // its length.
    EXPECT_GT(r.result, 0);
    EXPECT_EQ(r.companion, "");
}

}  // namespace
