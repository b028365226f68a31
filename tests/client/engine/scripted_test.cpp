// The engine against a scripted server, for replies the real service never sends: other
// versions and log-in styles, malformed replies, odd data connections, broken listings, a
// connect that never completes and a changed certificate.
#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "client/engine/results.h"
#include "client/engine/tlstrust.h"
#include "platform/clock.h"
#include "platform/socket.h"
#include "ftpcheck/jointcheck.h"
#include "ftpcheck/logincheck.h"
#include "tests/client/engine/engine_harness.h"

using engine_test::DataListener;
using engine_test::Harness;
using engine_test::LoginScript;
using engine_test::ScriptConn;
using engine_test::ScriptedServer;

namespace {

// Answers one command after the log-in: the reply to send ("" ends the connection).
using Answer = std::function<std::string(ScriptConn&, const std::string&)>;

// Runs the log-in, then answers one command at a time until the log-in fails, no command comes,
// the answer is empty or a send fails. The returned script holds copies of login and answer, so
// the caller's LoginScript may go out of scope, but whatever an Answer captures by reference has
// to outlive the server. Without an Answer each command gets "200 ok".
ScriptedServer::Script serve(const LoginScript& login, Answer answer = nullptr) {
    return [login, answer](ScriptConn& c) {
        if (!engine_test::serveLogin(c, login)) return;
        for (;;) {
            const std::string cmd = c.command(20000);
            if (cmd.empty()) return;
            const std::string reply = answer ? answer(c, cmd) : "200 ok";
            if (reply.empty() || !c.send(reply + "\r\n")) return;
        }
    };
}

// Builds the number list of the USER reply with the version in fifth place. The full form has
// eleven numbers, for example "1a2b 0 0 0 312 0 0 2 5566778899 0 0" for version 312; nine leaves
// off the last two, so protect has no effect then.
std::string userNumbers(int version, int protect = 0, int salted = 0, bool nine = false) {
    char buf[200];
    if (nine)
        std::snprintf(buf, sizeof buf, "1a2b 0 0 0 %d 0 %d 2 5566778899", version, salted);
    else
        std::snprintf(buf, sizeof buf, "1a2b 0 0 0 %d 0 %d 2 5566778899 0 %d", version, salted,
                      protect);
    return buf;
}

// Logs slot 0 in to the script on loopback without TLS and returns the engine's result, where 1 is
// success and negative numbers are failures. The error text stays in the slot for the caller to
// compare.
int login(Harness& h, uint16_t port, bool backup = false) {
    h.server("127.0.0.1", port, "admin", "pw", false, true, backup);
    return h.engine.Login(h.engine.slot(0));
}

// The numbers of a PASA line before its '|'.
std::vector<std::string> pasaNumbers(const std::string& line) {
    // The count starts after the five characters of "PASA " and ends before the bar, so "PASA 1a 2
    // 0|x" gives "1a", "2" and "0". A line shorter than five characters would make substr throw,
    // so callers test the prefix first.
    std::vector<std::string> out;
    std::istringstream in(line.substr(5, line.find('|') - 5));
    for (std::string n; in >> n;) out.push_back(n);
    return out;
}

// The rows sit on both sides of each limit: 311 fails and 312 passes, 312 fails with the backup
// flag and 313 passes, and the password verb changes from PAS6 to PASA between 354 and 355. A null
// passVerb marks a log-in refused before the password.
TEST(EngineScripted, VersionGatesAndLoginStyles) {
    struct Case {
        int version;
        bool backup;
        int result;
        const char* error;
        const char* passVerb;
    } cases[] = {
        {311, false, -25, "Server version too low, < 3.12", nullptr},
        {312, false, 1, "", "PAS6"},
        {312, true, -25, "Server version too low, < 3.20", nullptr},
        {313, true, 1, "", "PAS6"},
        {354, false, 1, "", "PAS6"},
        {355, false, 1, "", "PASA"},
        {380, false, 1, "", "PASA"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.version) + (c.backup ? " backup" : ""));
        LoginScript ls;
        ls.userNumbers = userNumbers(c.version);
        ScriptedServer server(serve(ls, [](ScriptConn&, const std::string& cmd) {
            if (cmd.rfind("HTTP", 0) == 0) return std::string("200 8080 0 0 2020 2 1");
            return std::string("200 ok");
        }));
        {
            // The harness ends with this block, so the client is finished before the server's
            // commands are read.
            Harness h;
            EXPECT_EQ(login(h, server.port(), c.backup), c.result);
            EXPECT_STREQ(h.engine.slot(0)->errorText, c.error);
        }
        // The script takes commands in alongside the client, so it gets a moment to record the
        // last of them before the list is copied.
        platform::sleepMs(50);
        const auto cmds = server.commands();
        if (c.passVerb == nullptr) {
            EXPECT_EQ(cmds.size(), 1u);  // USER only
            continue;
        }
        // An ASSERT rather than an EXPECT, because the next line indexes cmds[1].
        ASSERT_GE(cmds.size(), 2u);
        EXPECT_EQ(cmds[1].substr(0, 4), c.passVerb);
        // In the clear the log-in asks for the HTTP stream.
        if (cmds[1].rfind("PASA ", 0) == 0) {
            EXPECT_EQ(pasaNumbers(cmds[1]).back(), "0") << cmds[1];
        }
        // Without a protect level, no CINT follows.
        for (const auto& cmd : cmds) EXPECT_NE(cmd.substr(0, 4), "CINT");
    }
}

// Version 354 is the last one in the table above that logs in with PAS6. Here the commands that
// follow the password are checked one by one, because their order is part of the protocol.
TEST(EngineScripted, OldModeFollowUps) {
    LoginScript ls;
    ls.userNumbers = userNumbers(354);
    ScriptedServer server(serve(ls, [](ScriptConn&, const std::string& cmd) {
        if (cmd.rfind("HTTP", 0) == 0) return std::string("201 8443 0 0 2020 2 1");
        return std::string("200 ok");
    }));
    {
        Harness h;
        h.server("127.0.0.1", server.port());
        h.engine.fixedResponse = 1;
        ASSERT_EQ(h.engine.Login(h.engine.slot(0)), 1) << h.engine.slot(0)->errorText;
        // 8443 is the first number after the code in the HTTP answer, and 2020 is the fourth.
        EXPECT_EQ(h.engine.session()->streamPort, 8443);
        EXPECT_EQ(h.engine.session()->streamTls, 1);  // HTTP answered with a code other than 200
        EXPECT_EQ(h.engine.slot(0)->econnPort, 2020);
        EXPECT_EQ(h.engine.session()->accessLevel, 10);
        EXPECT_EQ(h.engine.session()->commandProtect, 0);
    }
    platform::sleepMs(100);
    const auto cmds = server.commands();
    ASSERT_GE(cmds.size(), 6u);
    EXPECT_EQ(cmds[0], "USER admin");
    EXPECT_EQ(cmds[1].rfind("PAS6 =_", 0), 0u);
    // Five characters of "PAS6 " and an argument of 64, in which the leading "=_" is counted, so
    // 62 characters follow it.
    EXPECT_EQ(cmds[1].size(), 5u + 64u);
    EXPECT_EQ(cmds[2], "SLST");
    EXPECT_EQ(cmds[3], "MODC 1");
    EXPECT_EQ(cmds[4], "RESP 0");
    EXPECT_EQ(cmds[5], "HTTP");
}

// Each case changes one reply of an otherwise good log-in, so the result and the error text belong
// to that reply alone.
TEST(EngineScripted, WelcomeUserAndPasswordReplies) {
    struct Case {
        const char* what;
        LoginScript script;
        int result;
        const char* error;
    };
    // An empty welcome or user keeps the default of LoginScript, while pass is stored even when it
    // is empty.
    auto with = [](std::string welcome, std::string user, std::string pass) {
        LoginScript s;
        if (!welcome.empty()) s.welcome = welcome;
        if (!user.empty()) s.userNumbers = user;
        s.passReply = pass;
        return s;
    };
    // The USER list passes with nine numbers and fails with eight. The last three cases share the
    // result -50 and differ only in the number inside the text: 43 for a zero stream port, 42 for
    // seven numbers instead of eight and 40 for a missing bar. The numbers of the password reply
    // are hexadecimal: 1f90 is 8080.
    const Case cases[] = {
        {"welcome 230", with("230 Welcome to norvo server 4.30 |0", "", ""), 1, ""},
        {"welcome 421", with("421 Too many users |0", "", ""), -6, "Bad welcome code"},
        {"welcome without bar", with("220 Welcome", "", ""), -5, "Bad welcome string style"},
        {"USER with 8 numbers", with("", "1a2b 0 0 0 430 0 0 2", ""), -24,
         "User command failed 3: error type"},
        {"USER with 9 numbers", with("", userNumbers(430, 0, 0, true), ""), 1, ""},
        {"PASA 231", with("", "", "231 10 1 7e4 1f90 1 0 1 1|*"), -42,
         "Bad username or password or answer code"},
        {"stream port 0", with("", "", "230 10 1 7e4 0 1 0 1 1|*"), -50,
         "Login failed (bad response 43)"},
        {"seven numbers", with("", "", "230 10 1 7e4 1f90 1 0 1|*"), -50,
         "Login failed (bad response 42)"},
        {"no bar", with("", "", "230 10 1 7e4 1f90 1 0 1 1"), -50,
         "Login failed (bad response 40)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared before the harness, so it is destroyed after it and the client is gone before
        // the server is.
        ScriptedServer server(serve(c.script));
        Harness h;
        EXPECT_EQ(login(h, server.port()), c.result);
        EXPECT_STREQ(h.engine.slot(0)->errorText, c.error);
        // The window can tell the user what each result means.
        EXPECT_NE(engine_result::wordsOf(engine_result::Operation::kLogin, c.result), nullptr);
        h.engine.StopAll();
    }
}

// The text after the bar of the welcome line is read as hexadecimal and compared with shakeCode:
// "abc" matches 0xabc and fails against 0xabd. The comparison comes before USER, so a wrong code
// ends the log-in before the user name is sent.
TEST(EngineScripted, ShakeCodeRefusedBeforeUser) {
    LoginScript ls;
    ls.welcome = "220 Welcome to norvo server 4.30 |abc";
    ScriptedServer server(serve(ls));
    {
        Harness h;
        h.server("127.0.0.1", server.port());
        h.engine.shakeCode = 0xabd;
        EXPECT_EQ(h.engine.Login(h.engine.slot(0)), -7);
        EXPECT_STREQ(h.engine.slot(0)->errorText, "Bad shakecode");
        h.engine.StopAll();
    }
    platform::sleepMs(200);
    EXPECT_TRUE(server.commands().empty());  // no USER went out
    // The same server takes a second connection and sends the same welcome, so the changed
    // shakeCode alone turns the refusal into a log-in.
    Harness h;
    h.server("127.0.0.1", server.port());
    h.engine.shakeCode = 0xabc;
    EXPECT_EQ(h.engine.Login(h.engine.slot(0)), 1);
}

TEST(EngineScripted, ResponseCodeAnswerIgnoresCaseAndCintRefusalKeepsTheLogin) {
    // The service's answer to the response-code nonce, in upper case.
    ScriptedServer server([](ScriptConn& c) {
        // The log-in is played by hand here because the answer depends on a nonce that is known
        // only once the PASA line has arrived.
        c.send("220 Welcome to norvo server 4.30 |0\r\n");
        c.command();
        // The final 1 is the protect level, which makes the client send CINT after the password.
        c.send("331 ok|1a2b 0 0 0 430 0 0 2 5566778899 0 1\r\n");
        const std::string pasa = c.command();
        uint64_t nonce = 0;
        // The nonce is the first number after "PASA ", in hexadecimal. The digest below needs it
        // together with the response code and the ninth number of the USER reply, 5566778899, so
        // both sides compute from the same three values.
        std::sscanf(pasa.c_str() + 5, "%" SCNx64, &nonce);
        char answer[64];
        respcodeDigest("Rc-9", 0x5566778899ull, answer, nonce);
        std::string upper(answer);
        // toupper is undefined for negative values other than EOF, hence the cast to unsigned char
        // first.
        for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        c.send("230 10 1 7e4 1f90 1 0 1 1|" + upper + "\r\n");
        if (c.command().rfind("CINT ", 0) == 0) c.send("500 no\r\n");
        // Waiting for one more line keeps the connection open while the client finishes its log-in
        // and the test looks at the session.
        std::string l;
        c.readLine(l, 5000);
    });
    Harness h;
    h.server("127.0.0.1", server.port(), "admin", "pw", false, true, false, "Rc-9");
    ASSERT_EQ(h.engine.Login(h.engine.slot(0)), 1) << h.engine.slot(0)->errorText;
    // A refused CINT leaves the log-in successful but clears the protect level in both the session
    // and the slot.
    EXPECT_EQ(h.engine.session()->commandProtect, 0);
    EXPECT_EQ(h.engine.slot(0)->commandProtect, 0);
    EXPECT_TRUE(h.logged("Warning: command protect init denied by server!"));
}

TEST(EngineScripted, ReplyFraming) {
    std::atomic<int> step{0};
    ScriptedServer server(serve(LoginScript(), [&](ScriptConn& c, const std::string& cmd) {
        ++step;
        // A dash after the code marks a line that has a successor, and a space marks the last one,
        // so all three lines form a single reply.
        if (cmd == "STAT") return std::string("211-first\r\n211-second\r\n211 end");
        if (cmd == "TWO") return std::string("200 one\r\n201 two");
        if (cmd == "BIG") {
            c.send(std::string(8192, 'x'));
            // The pause holds the connection open, so the client meets the unfinished line before
            // it can meet a close.
            platform::sleepMs(3000);
            return std::string();
        }
        return std::string("200 ok");
    }));
    Harness h;
    ASSERT_EQ(login(h, server.port()), 1);
    ZR_QornClient_Slot* s = h.engine.slot(0);
    char reply[1000];
    int code = 0;
    // The length passed to SendCommand counts the CR LF: "STAT" and two more make 6.
    ASSERT_GT(h.engine.SendCommand(s, "STAT\r\n", 6, reply, sizeof reply, 0, &code), 0);
    EXPECT_EQ(code, 211);
    EXPECT_STREQ(reply, "211-first\r\n211-second\r\n211 end\r\n");
    // Two replies in one read: the first is taken, the second stays for the next read.
    ASSERT_GT(h.engine.SendCommand(s, "TWO\r\n", 5, reply, sizeof reply, 0, &code), 0);
    EXPECT_EQ(code, 200);
    EXPECT_STREQ(reply, "200 one\r\n");
    // This read takes the line already received with the reply before it, as the server sends
    // nothing new for it.
    EXPECT_GT(h.engine.ReadFullLine(s, 0, &code, true), 0);
    EXPECT_EQ(code, 201);
    // A reply too long for the caller's buffer is dropped.
    char small[8];
    // "200 ok" with CR LF is 8 characters and needs a ninth byte for the terminator, one more than
    // small has. The return is 0 and receiveCount is back to 0, so the dropped reply cannot be
    // mistaken for the answer to the next command.
    EXPECT_EQ(h.engine.SendCommand(s, "NOOP\r\n", 6, small, sizeof small, 0, &code), 0);
    EXPECT_EQ(s->receiveCount, 0);
    EXPECT_EQ(h.engine.SendCommand(s, "NO", 2, reply, sizeof reply, 0, &code), -1);
    EXPECT_STREQ(s->errorText, "Bad command length");
    // 8192 bytes without a line end.
    platform::Socket cs = s->controlSocket;
    // The command goes straight to the socket, bypassing SendCommand, so the result below comes
    // from ReadFullLine alone.
    EXPECT_GT(platform::sendSome(cs, "BIG\r\n", 5), 0);
    EXPECT_EQ(h.engine.ReadFullLine(s, 10, &code, true), -4);
}

// A service whose LIST data is sent by `data` on the accepted passive connection, followed by
// `final` on the control connection.
ScriptedServer::Script listingServer(DataListener& dl, std::function<void(ScriptConn&)> data,
                                     std::string final, SSL_CTX* tls = nullptr) {
    // The returned script keeps dl by reference and the other arguments by value, so the listener
    // has to outlive the server.
    LoginScript ls;
    ls.tls = tls;
    return serve(ls, [&dl, data, final, tls](ScriptConn& c, const std::string& cmd) {
        if (cmd == "PASV") {
            char r[100];
            // The port travels as two decimal bytes, high byte first: 51234 becomes "200,34",
            // since 200 * 256 + 34 is 51234. The address is deliberately not that of the listener;
            // PasvAddressIsIgnored relies on that.
            std::snprintf(r, sizeof r, "227 Entering passive mode (10,0,0,1,%u,%u)",
                          dl.port() / 256u, dl.port() % 256u);
            return std::string(r);
        }
        if (cmd.rfind("LIST", 0) == 0) {
            c.send("150 start\r\n");
            const int fd = dl.accept();
            if (fd < 0) return std::string("425 no data connection");
            {
                // The block ends d before the final reply is returned, so the data connection is
                // over by the time the client reads that reply.
                ScriptConn d(fd);
                if (tls != nullptr && !d.startTls(tls)) return std::string("425 tls");
                data(d);
            }
            return final;
        }
        return std::string("200 ok");
    });
}

// A failed log-in gives INT64_MIN, which can't be confused with a byte count or with one of the
// engine's small negative codes. The sixth argument of SetServerPara stays false, which leads the
// listing to PASV and not to CONN.
int64_t listOnce(Harness& h, uint16_t port, bool* refused, bool tls = false) {
    h.engine.SetServerPara("127.0.0.1", "admin", "pw", "", tls, false, port, 0, false, tls, false,
                           tls);
    ZR_QornClient_Slot* s = h.engine.slot(0);
    if (h.engine.Login(s) != 1) return INT64_MIN;
    return h.engine.List(s, "/demo", refused);
}

// A listing counts when its data ends in order and the final reply is 226. If either fails, List
// returns 0 and sets refused, but the slot isn't marked broken, because the control connection is
// still in step.
TEST(EngineScripted, ListingEndings) {
    const std::string body = "-rw-r--r-- 1 ftp ftp 5 Jan 1 00:00 a.txt\r\n";
    struct Case {
        const char* what;
        std::function<void(ScriptConn&)> data;
        std::string final;
        int64_t result;
        bool refused;
    } cases[] = {
        {"complete", [&](ScriptConn& d) { d.send(body); }, "226 List done", int64_t(body.size()),
         false},
        {"550 after data", [&](ScriptConn& d) { d.send(body); }, "550 failed", 0, true},
        {"reset then 226",
         [&](ScriptConn& d) {
             d.send(body);
             // A reset may discard data the receiver hasn't read yet, so the client gets time to
             // take the body in first.
             platform::sleepMs(100);
             d.reset();
         },
         "226 List done", 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DataListener dl;
        ScriptedServer server(listingServer(dl, c.data, c.final));
        Harness h;
        bool refused = false;
        EXPECT_EQ(listOnce(h, server.port(), &refused), c.result) << h.engine.slot(0)->errorText;
        EXPECT_EQ(refused, c.refused);
        EXPECT_EQ(h.engine.slot(0)->broken, 0);
        // The received bytes stay in the harness for the refused cases too, so a caller has to go
        // by the result and not by the presence of data.
        EXPECT_EQ(h.listing().substr(0, body.size()), body);
    }
}

TEST(EngineScripted, TlsListingWithoutCloseNotifyIsIncomplete) {
    SSL_CTX* ctx = engine_test::makeServerContext();
    // Larger than one TLS record, which holds at most 16384 bytes, so the listing arrives in
    // several.
    const std::string body(100000, 'l');
    for (bool clean : {true, false}) {
        SCOPED_TRACE(clean ? "close_notify" : "plain close");
        DataListener dl;
        ScriptedServer server(listingServer(
            dl,
            [&](ScriptConn& d) {
                d.send(body);
                // Closing the socket underneath TLS ends the stream without a close_notify. To the
                // client that looks the same as a connection cut halfway, so the listing is
                // refused although all bytes and the 226 arrive.
                if (!clean) ::shutdown(d.fd(), SHUT_RDWR);
            },
            "226 List done", ctx));
        Harness h;
        bool refused = false;
        EXPECT_EQ(listOnce(h, server.port(), &refused, true), clean ? int64_t(body.size()) : 0)
            << h.engine.slot(0)->errorText;
        EXPECT_EQ(refused, !clean);
    }
    // The scripts hold the bare pointer, so the context is freed after the loop has ended both
    // servers.
    SSL_CTX_free(ctx);
}

TEST(EngineScripted, ListingPast72MiBFails) {
    const std::string block(1 << 20, 'z');
    DataListener dl;
    ScriptedServer server(listingServer(
        dl,
        [&](ScriptConn& d) {
            // The 80 blocks of 1 MiB go past the limit of 72; the loop leaves as soon as a send
            // fails because the client has given up.
            for (int i = 0; i < 80; ++i)
                if (!d.send(block)) return;
        },
        "226 List done"));
    Harness h;
    bool refused = false;
    EXPECT_EQ(listOnce(h, server.port(), &refused), -81);
    EXPECT_STREQ(h.engine.slot(0)->errorText, "Fatal error, list memory out of range");
    // Unlike a refused listing, this one leaves the slot broken.
    EXPECT_EQ(h.engine.slot(0)->broken, 1);
    EXPECT_GT(h.engine.slot(0)->dataCapacity, 72u << 20);
}

// v6 makes the engine ask with EPSV, fixed with CONN and neither with PASV. "3,255" is 3 * 256 +
// 255 = 1023, below the ports the engine accepts, while "4,256" fails because one part exceeds a
// byte. The port in the CONN reply is hexadecimal, so "50" is 80.
TEST(EngineScripted, PortRepliesOfTheDataConnection) {
    struct Case {
        const char* what;
        bool v6, fixed;
        std::string reply;
        int result;
        const char* error;
    } cases[] = {
        {"PASV 3,255", false, false, "227 Entering passive mode (127,0,0,1,3,255)", -35,
         "Unsafe port number"},
        {"PASV 256", false, false, "227 Entering passive mode (127,0,0,1,4,256)", -34,
         "Bad number of port"},
        {"PASV five numbers", false, false, "227 Entering passive mode (127,0,0,1,4)", -33,
         "Bad response type"},
        {"PASV no parenthesis", false, false, "227 Entering passive mode", -31, ""},
        {"EPSV 65536", true, false, "229 Entering extend pasv mode (|||65536|)", -23,
         "Bad number of port"},
        {"EPSV one bar", true, false, "229 Entering extend pasv mode (1234|)", -21,
         "Bad response type 2"},
        {"CONN port 80", false, true, "222 50 3 abc", -304, "Bad fix port number"},
        {"CONN three numbers", false, true, "222 50 3", -18, "Bad response type"},
        {"CONN refused", false, true, "550 failed to enter extend-connect mode", -308,
         "Denied by server(data connect)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedServer server(
            serve(LoginScript(),
                  [&](ScriptConn&, const std::string& cmd) {
                      if (cmd == "PASV" || cmd == "EPSV" || cmd.rfind("CONN ", 0) == 0)
                          return c.reply;
                      // Wrapped in std::string because the lambda's return type is deduced, and
                      // both returns must have the same type.
                      return std::string("500 unexpected");
                  }),
            c.v6);
        Harness h;
        h.engine.SetServerPara(c.v6 ? "::1" : "127.0.0.1", "admin", "pw", "", false, c.fixed,
                               server.port(), 0, false, false, false, false);
        ZR_QornClient_Slot* s = h.engine.slot(0);
        ASSERT_EQ(h.engine.Login(s), 1);
        bool refused = false;
        EXPECT_EQ(h.engine.List(s, nullptr, &refused), c.result);
        EXPECT_STREQ(s->errorText, c.error);
    }
}

TEST(EngineScripted, ConnPortZeroUsesTheLoginPortAndTheResponseLineIsChecked) {
    // An Econn port of this script: CONN answers port 0, so the port of the log-in reply serves.
    DataListener econn;
    char pass[100];
    // The Econn port is the third number of the password reply, written in hexadecimal.
    std::snprintf(pass, sizeof pass, "230 10 1 %x 1f90 1 0 1 1|*", econn.port());
    LoginScript ls;
    ls.passReply = pass;
    // The confirm wait is 6 s; a line sent a byte a second takes 10 s and is not waited for.
    const struct {
        const char* what;
        bool goodValue;
        int byteGapMs;
    } cases[] = {
        {"right response value", true, 0},
        {"wrong response value", false, 0},
        {"right value a byte a second", true, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Written by the script and compared after List returns; declared before the server so
        // that it outlives the script.
        std::string identLine;
        ScriptedServer server(serve(ls, [&](ScriptConn& conn, const std::string& cmd) {
            if (cmd.rfind("CONN ", 0) == 0) {
                // The id that CONN carries decides both the token the client has to send and the
                // value the server has to confirm, so it is kept for both.
                uint64_t id = 0;
                std::sscanf(cmd.c_str() + 5, "%" SCNx64, &id);
                conn.send("222 0 3 abc\r\n");
                // Read here and not by the loop in serve, because the data connection has to be
                // served before this command gets its final reply.
                const std::string list = conn.command();
                conn.send("150 start\r\n");
                const int fd = econn.accept();
                ScriptConn d(fd);
                char line[44] = {};
                size_t got = 0;
                // TCP may deliver the 43 characters in pieces, so the loop collects them until the
                // line is full, the peer closes or 5 seconds pass without data. The 44th byte of
                // line stays zero.
                while (got < 43 && platform::waitReadable(fd, 5000) == platform::kWaitReady) {
                    const int64_t n = platform::recvSome(fd, line + got, 43 - got);
                    if (n <= 0) break;
                    got += static_cast<size_t>(n);
                }
                identLine.assign(line, got);
                char token[33], expect[44];
                // The script computes the expected line from the id and from the 3 and abc of its
                // own 222 reply, then compares it in full.
                econnToken(id, 0xabc, token);
                econnIdentLine(3, token, expect);
                if (identLine != expect) return std::string("426 bad token");
                char confirm[16];
                // The confirmation is the low 16 bits of the id as four hex digits: an id ending
                // in 5678 gives "200 5678". The wrong value flips the lowest bit, giving "200
                // 5679", so the format stays right and the number alone is off.
                std::snprintf(confirm, sizeof confirm, "200 %04x\r\n",
                              static_cast<unsigned>((id & 0xffff) ^ (c.goodValue ? 0 : 1)));
                if (c.byteGapMs == 0) {
                    d.send(confirm);
                } else {
                    // A slow peer: one byte, then a pause, until the client hangs up.
                    for (const char* b = confirm; *b != '\0'; ++b) {
                        if (platform::sendSome(fd, b, 1) != 1) break;
                        // A client that hangs up makes the socket readable, so a result other than
                        // a time-out ends the slow sending early.
                        if (platform::waitReadable(fd, c.byteGapMs) != platform::kWaitTimeout)
                            break;
                    }
                }
                d.send("listing\r\n");
                return std::string("226 List done");
            }
            return std::string("200 ok");
        }));
        Harness h;
        h.engine.SetServerPara("127.0.0.1", "admin", "pw", "", false, true, server.port(), 0, false,
                               false, true, false);
        h.engine.dataOpenTimeout = 6;
        ZR_QornClient_Slot* s = h.engine.slot(0);
        ASSERT_EQ(h.engine.Login(s), 1);
        bool refused = false;
        const auto t0 = std::chrono::steady_clock::now();
        const int64_t r = h.engine.List(s, nullptr, &refused);
        const auto took = std::chrono::steady_clock::now() - t0;
        // The client identifies itself before it waits for the confirmation, so the line is
        // complete in the failing cases too.
        EXPECT_EQ(identLine.size(), 43u);
        if (c.goodValue && c.byteGapMs == 0) {
            // "listing" and its CR LF are 9 bytes; the confirmation line isn't counted as data.
            EXPECT_EQ(r, 9) << s->errorText;
            continue;
        }
        EXPECT_EQ(r, -58);
        EXPECT_STREQ(s->errorText, "Fixed data connect failed");
        EXPECT_EQ(s->broken, 0);  // the final reply was read
        if (c.goodValue) {
            // Nine seconds lies between the 6 s wait and the 10 s the whole line would take, so a
            // wait restarted by each byte would fail here.
            EXPECT_LT(took, std::chrono::seconds(9));
        } else {
            EXPECT_TRUE(h.logged("Fix connect failed: bad response value"));
        }
    }
}

TEST(EngineScripted, PasvAddressIsIgnored) {
    // The reply names 10.0.0.1; the engine connects to the control connection's server, on
    // a free port and on 1025 ("4,1"), the lowest port it accepts.
    for (uint16_t port : {uint16_t(0), uint16_t(1025)}) {
        SCOPED_TRACE(port);
        // Another run of this test may hold the fixed port for a moment.
        std::unique_ptr<DataListener> listener;
        // A listener whose port reads 0 did not get the one asked for. Up to 50 tries with 100 ms
        // between them allow about five seconds for it to become free.
        for (int i = 0; i < 50 && (!listener || listener->port() == 0); ++i) {
            if (listener) platform::sleepMs(100);
            listener = std::make_unique<DataListener>(false, port);
        }
        DataListener& dl = *listener;
        if (dl.port() == 0) {
            ADD_FAILURE() << "port " << port << " stayed taken";
            continue;
        }
        ScriptedServer server(listingServer(
            dl, [](ScriptConn& d) { d.send("x\r\n"); }, "226 List done"));
        Harness h;
        bool refused = false;
        EXPECT_EQ(listOnce(h, server.port(), &refused), 3);
    }
}

TEST(EngineScripted, ConnectTimeoutOnAFullAcceptQueue) {
    // A listener that never accepts: once its queue is full, connects hang until they time out.
    ScriptedServer server([](ScriptConn&) {}, false, 0, false);
    std::vector<platform::SocketHolder> fill;
    // The connects are non-blocking, so the loop doesn't hang on the full queue itself, and the
    // holders in fill keep the sockets open for the whole test.
    for (int i = 0; i < 4; ++i) {
        platform::SocketHolder s(platform::createTcpSocket(platform::AddressFamily::kIpv4));
        platform::setNonBlocking(s.get(), true);
        platform::connectStart(
            s.get(), platform::loopbackAddress(platform::AddressFamily::kIpv4, server.port()));
        fill.push_back(std::move(s));
    }
    platform::sleepMs(200);
    Harness h;
    h.server("127.0.0.1", server.port());
    // A time-out of 8 s ends after nine waits of half a second.
    h.engine.connectTimeout = 8;
    const uint64_t t0 = platform::tickCount64();
    EXPECT_EQ(h.engine.Login(h.engine.slot(0)), -3);
    const uint64_t took = platform::tickCount64() - t0;
    EXPECT_STREQ(h.engine.slot(0)->errorText, "Connect timeout");
    // Nine half-second waits are 4.5 s; the bounds leave room for a slow machine and still show
    // that the wait ended within the configured 8 s.
    EXPECT_GE(took, 4000u);
    EXPECT_LE(took, 8000u);
    // Time-outs below 6 s take the defaults.
    h.engine.connectTimeout = 3;
    h.engine.commandTimeout = 0;
    // No connection is made here: 3 and 0 are both below 6, so the functions give 65 and 128.
    EXPECT_EQ(h.engine.effectiveConnectTimeout(), 65);
    EXPECT_EQ(h.engine.effectiveCommandTimeout(), 128);
}

TEST(EngineScripted, ChangedCertificateIsRefusedUntilTheUserTrustsIt) {
    SSL_CTX* first = engine_test::makeServerContext();
    SSL_CTX* second = engine_test::makeServerContext();
    std::atomic<int> connections{0};
    ScriptedServer server([&](ScriptConn& c) {
        LoginScript ls;
        // The counter gives the first connection one certificate and each later one the other, as
        // if the server had been replaced between two log-ins.
        ls.tls = connections++ == 0 ? first : second;
        if (!engine_test::serveLogin(c, ls)) return;
        std::string l;
        c.readLine(l, 3000);
    });
    Harness h;
    h.server("127.0.0.1", server.port(), "admin", "pw", true);
    ZR_QornClient_Slot* s = h.engine.slot(0);
    // With no pin for this address and port yet, the first log-in accepts the certificate and
    // stores its fingerprint.
    ASSERT_EQ(h.engine.Login(s), 1) << s->errorText;
    EXPECT_EQ(s->certificateChanged, 0);
    EXPECT_EQ(h.engine.Login(s), -13);
    EXPECT_STREQ(s->errorText, "Server certificate changed");
    const std::string pin = tls_trust::pinFilePath(h.engine.dataFolder, "127.0.0.1", server.port());
    EXPECT_TRUE(h.logged(pin)) << h.logText();
    // Both fingerprints are left for the user: the pinned one and the one shown now.
    const std::string pinned = norvo_test::readBytes(pin).substr(0, 64);
    ASSERT_EQ(s->certificateChanged, 1);
    EXPECT_EQ(std::string(s->pinnedFingerprint), pinned);
    const std::string shown = s->shownFingerprint;
    ASSERT_EQ(shown.size(), 64u);
    EXPECT_NE(shown, pinned);
    // Trusted by the user, the new certificate replaces the pin and the log-in passes.
    ASSERT_TRUE(tls_trust::replacePin(h.engine.dataFolder, "127.0.0.1", server.port(), shown));
    EXPECT_EQ(norvo_test::readBytes(pin).substr(0, 64), shown);
    EXPECT_EQ(h.engine.Login(s), 1) << s->errorText;
    EXPECT_EQ(s->certificateChanged, 0);
    // Under TLS the log-in asks for the HTTPS stream (the PASA line's last number).
    std::vector<std::string> pasa;
    // Each PASA line overwrites the one before, so the numbers checked are those of the last
    // log-in.
    for (const std::string& cmd : server.commands())
        if (cmd.rfind("PASA ", 0) == 0) pasa = pasaNumbers(cmd);
    ASSERT_EQ(pasa.size(), 10u);
    EXPECT_EQ(pasa.back(), "1");
    SSL_CTX_free(first);
    SSL_CTX_free(second);
}

// Both connections use TLS, but with different certificates. The script still sends 226, so the
// failure comes from the client's comparison and not from the server's reply.
TEST(EngineScripted, DataConnectionMustShowTheControlCertificate) {
    SSL_CTX* control = engine_test::makeServerContext();
    SSL_CTX* other = engine_test::makeServerContext();
    DataListener dl;
    LoginScript ls;
    ls.tls = control;
    ScriptedServer server(serve(ls, [&](ScriptConn& c, const std::string& cmd) {
        if (cmd == "PASV") {
            char r[100];
            std::snprintf(r, sizeof r, "227 Entering passive mode (127,0,0,1,%u,%u)",
                          dl.port() / 256u, dl.port() % 256u);
            return std::string(r);
        }
        if (cmd.rfind("LIST", 0) == 0) {
            c.send("150 start\r\n");
            ScriptConn d(dl.accept());
            // The result is not looked at, because the client may hang up as soon as it has seen
            // the certificate.
            d.startTls(other);
            d.send("x\r\n");
            return std::string("226 List done");
        }
        return std::string("200 ok");
    }));
    Harness h;
    bool refused = false;
    EXPECT_EQ(listOnce(h, server.port(), &refused, true), -72);
    EXPECT_STREQ(h.engine.slot(0)->errorText, "SSL data connect failed");
    EXPECT_TRUE(h.logged("another certificate than the control connection"));
    SSL_CTX_free(control);
    SSL_CTX_free(other);
}

}  // namespace
