// Transfers against a scripted service, for what the real one never sends: refused commands
// that must leave local files alone, refused REST, short bodies, oversized, damaged and
// unchecked joint blocks, a FILE status of 0 for one name, names that are no file and sizes
// below 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "client/engine/asyncfile.h"
#include "foundations/utf8path.h"
#include "platform/clock.h"
#include "ftpcheck/jointcheck.h"
#include "tests/client/engine/engine_harness.h"
#include "tests/support/test_data.h"

using engine_test::DataListener;
using engine_test::Harness;
using engine_test::jointAnswers;
using engine_test::jointField;
using engine_test::JointScript;
using engine_test::LoginScript;
using engine_test::ScriptConn;
using engine_test::ScriptedServer;
using engine_test::serveWith;

namespace {

int download(Harness& h, uint16_t port, const std::string& localPath, bool continueMode = false) {
    h.engine.SetServerPara("127.0.0.1", "admin", "pw", "", false, false, port, 0, false, false,
                           false, false);
    ZR_QornClient_Slot* s = h.engine.slot(1);
    if (h.engine.Login(h.engine.slot(0)) != 1 || h.engine.Login(s) != 1) return INT32_MIN;
    int64_t bytes = 0;
    return h.engine.DownloadFile(s, "/d", localPath.c_str(), "f.bin", true, true, continueMode,
                                 &bytes);
}

TEST(TransferScripted, RefusedRetrAndShortBodies) {
    const std::string old = "the old file stays";
    struct Case {
        const char* what;
        std::string retr;   // reply to RETR
        std::string body;   // sent on the data connection
        std::string final;  // final reply
        int result;
        std::string local;   // the local file afterwards, kept for a resume
        std::string reason;  // the slot's error text
    } cases[] = {
        {"RETR refused", "550 no", "", "", -61, old, ""},
        {"short body then 226", "150 ok", "12345", "226 done", 0, "12345",
         "Received size differs from the remote file size"},
        {"short body then 426", "150 ok", "12345", "426 failed", 0, "12345",
         "Received size differs from the remote file size"},
        {"whole body then 426", "150 ok", "1234567890", "426 failed", 0, "1234567890",
         "Response code failed"},
        {"whole body", "150 ok", "1234567890", "226 done", 1, "1234567890", ""},
        {"long body", "150 ok", "1234567890X", "226 done", 0, "1234567890X",
         "Received size differs from the remote file size"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        norvo_test::TempFolder t;
        norvo_test::writeBytes(t.file("f.bin"), old);
        DataListener dl;
        ScriptedServer server(serveWith(dl, [&](ScriptConn& conn, const std::string& cmd) {
            if (cmd.rfind("SIZT", 0) == 0) return std::string("201 10 1600000000 1600000000");
            if (cmd.rfind("RETR", 0) == 0) {
                if (c.retr.rfind("150", 0) != 0) return c.retr;
                conn.send(c.retr + "\r\n");
                ScriptConn d(dl.accept());
                d.send(c.body);
                return c.final;
            }
            return std::string("250 \"/d\" is current");
        }));
        Harness h;
        EXPECT_EQ(download(h, server.port(), t.file("f.bin")), c.result)
            << h.engine.slot(1)->errorText;
        EXPECT_EQ(norvo_test::readBytes(t.file("f.bin")), c.local);
        if (!c.reason.empty()) {
            EXPECT_EQ(std::string(h.engine.slot(1)->errorText), c.reason);
        }
    }
}

// A name that is no file ("." or "..") is refused before anything is asked; a size below 0
// is refused before anything local is touched. Each says why.
TEST(TransferScripted, NamesThatAreNoFileAndSizesBelowZero) {
    const struct {
        const char* name;
        const char* sizeReply;
        const char* error;
        bool asked;  // SIZT went out
    } cases[] = {
        {"..", "201 10 1600000000 1600000000", "Bad filename found", false},
        {".", "201 10 1600000000 1600000000", "Bad filename found", false},
        {"f.bin", "201 -5 1600000000 1600000000", "Remote file size is negative", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        norvo_test::TempFolder t;
        std::filesystem::create_directories(t.file("in"));
        norvo_test::writeBytes(t.file("in/f.bin"), "old");
        DataListener dl;
        ScriptedServer server(serveWith(dl, [&](ScriptConn& conn, const std::string& cmd) {
            if (cmd.rfind("SIZT", 0) == 0) return std::string(c.sizeReply);
            if (cmd.rfind("RETR", 0) == 0) {
                conn.send("150 ok\r\n");
                ScriptConn d(dl.accept());
                d.send("0123456789");
                return std::string("226 done");
            }
            return std::string("250 \"/d\" is current");
        }));
        {
            Harness h;
            h.engine.SetServerPara("127.0.0.1", "admin", "pw", "", false, false, server.port(), 0,
                                   false, false, false, false);
            ZR_QornClient_Slot* s = h.engine.slot(1);
            ASSERT_EQ(h.engine.Login(h.engine.slot(0)), 1);
            ASSERT_EQ(h.engine.Login(s), 1);
            int64_t bytes = 0;
            const std::string local = t.file("in/") + c.name;
            EXPECT_EQ(
                h.engine.DownloadFile(s, "/d", local.c_str(), c.name, false, true, false, &bytes),
                0);
            EXPECT_STREQ(s->errorText, c.error);
        }
        EXPECT_EQ(norvo_test::readBytes(t.file("in/f.bin")), "old");
        EXPECT_TRUE(std::filesystem::is_directory(t.file("in")));
        const std::vector<std::string> commands = server.finish();
        EXPECT_EQ(std::count_if(commands.begin(), commands.end(),
                                [](const std::string& l) { return l.rfind("SIZT", 0) == 0; }),
                  c.asked ? 1 : 0);
        EXPECT_EQ(std::count_if(commands.begin(), commands.end(),
                                [](const std::string& l) { return l.rfind("RETR", 0) == 0; }),
                  0);
    }
}

TEST(TransferScripted, ResumeNeedsTheWholeCheckValueAndRest) {
    struct Case {
        const char* what;
        size_t remote, local, valueChars;
        bool restOk;
        bool tfbsSent, restSent;
    } cases[] = {
        {"60-character check value, REST accepted", 3 << 20, 2 << 20 | 4096, 60, true, true, true},
        {"REST refused: the file travels whole", 3 << 20, 2 << 20 | 4096, 60, false, true, true},
        {"59-character check value", 3 << 20, 2 << 20 | 4096, 59, true, true, false},
        {"remote just below 2 MiB", (2 << 20) - 1, 1 << 20 | 524288, 60, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string data = norvo_test::randomBytes(c.remote, 4);
        norvo_test::TempFolder t;
        norvo_test::writeBytes(t.file("f.bin"), data.substr(0, c.local));
        DataListener dl;
        // Set by the script's thread while the test reads them.
        std::atomic<bool> tfbs{false}, rest{false};
        std::atomic<size_t> offset{0};
        ScriptedServer server(serveWith(dl, [&](ScriptConn& conn, const std::string& cmd) {
            char r[200];
            if (cmd.rfind("SIZT", 0) == 0) {
                std::snprintf(r, sizeof r, "201 %zu 1600000000 1600000000", data.size());
                return std::string(r);
            }
            if (cmd.rfind("TFBS", 0) == 0) {
                tfbs = true;
                int64_t at = 0;
                std::sscanf(cmd.c_str() + 5, "%" SCNd64, &at);
                char digest[72];
                fileTailDigest(data.data() + at, 512, digest);
                digest[c.valueChars] = '\0';
                std::snprintf(r, sizeof r, "200  512 %zu * %s", data.size(), digest);
                return std::string(r);
            }
            if (cmd.rfind("REST", 0) == 0) {
                rest = true;
                if (!c.restOk) return std::string("500 no rest here");
                offset = std::stoul(cmd.substr(5));
                return std::string("350 restarting");
            }
            if (cmd.rfind("RETR", 0) == 0) {
                conn.send("150 ok\r\n");
                ScriptConn d(dl.accept());
                d.send(data.substr(offset.load()));
                return std::string("226 done");
            }
            return std::string("250 \"/d\" is current");
        }));
        Harness h;
        h.engine.diskIoOption = 0;
        EXPECT_EQ(download(h, server.port(), t.file("f.bin"), true), 1)
            << h.engine.slot(1)->errorText;
        EXPECT_EQ(tfbs.load(), c.tfbsSent);
        EXPECT_EQ(rest.load(), c.restSent);
        EXPECT_EQ(offset.load(), c.restOk && c.restSent ? c.local : 0u);
        EXPECT_TRUE(norvo_test::readBytes(t.file("f.bin")) == data);
    }
}

}  // namespace

namespace {

// A joint service: JKEY, RETR * over PASV, then its own answers to the joint lines.
ScriptedServer::Script jointServer(DataListener& dl, JointScript& js) {
    return serveWith(dl, jointAnswers(dl, js, [](ScriptConn&, const std::string&) {
                         return std::string("250 \"/d\" is current");
                     }));
}

// One DATA record with the block's check value of mode 2, which the engine asks for, and the
// block.
std::string checkedBlock(const JointScript& j, const std::string& block) {
    char rec[96];
    std::snprintf(rec, sizeof rec, "DATA 1 2 %zu %" PRIx64, block.size(),
                  jointBlockCrc2(block.data(), block.size()));
    return j.sign(rec) + block;
}

struct JointOutcome {
    int result;
    int32_t done, failed;
    std::string error;
};

JointOutcome jointDownload(uint16_t port, const std::string& folder, const std::string& names,
                           bool continueMode = false) {
    Harness h;
    h.engine.SetServerPara("127.0.0.1", "admin", "pw", "", false, false, port, 0, false, false,
                           false, false);
    h.engine.jointCheckOption = 1;
    ZR_QornClient_Slot* s = h.engine.slot(1);
    if (h.engine.Login(h.engine.slot(0)) != 1 || h.engine.Login(s) != 1)
        return {INT32_MIN, 0, 0, "login"};
    int64_t bytes = 0;
    int32_t failed = 0, done = 0;
    const int r = h.engine.JointDownloadNames(s, names.c_str(), folder.c_str(), "/d", true, true,
                                              continueMode, &bytes, &failed, &done);
    return {r, done, failed, s->errorText};
}

TEST(TransferScripted, JointBlocksLinesAndFileStatus) {
    const std::string block = norvo_test::randomBytes(1000, 8);
    enum Twist { kNone, kBigBlock, kBadCrc, kZeroCrc, kNegativeSize, kBadDigest, kLongReply };
    struct Case {
        const char* what;
        Twist twist;
        int result;
        int32_t done, failed;
        const char* error;
    } cases[] = {
        {"good blocks, a missing name, a refused READ", kNone, 1, 2, 2, ""},
        {"DATA of 524289", kBigBlock, 0, 0, 1, "Block size out of range"},
        {"wrong block check", kBadCrc, 0, 0, 1, "Error: joint transfer crc failed"},
        {"block check 0 where checks were asked for", kZeroCrc, 0, 0, 1,
         "Error: joint transfer crc failed"},
        {"a size below 0", kNegativeSize, 0, 0, 1, "Remote file size is negative"},
        {"wrong line digest", kBadDigest, 0, 0, 1, "Response crc failed"},
        {"joint reply of 2049 bytes", kLongReply, 0, 0, 1, "Send joint cmd failed 01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        norvo_test::TempFolder t;
        norvo_test::writeBytes(t.file("keep.bin"), "old");
        DataListener dl;
        JointScript js;
        js.onLine = [&](JointScript& j, ScriptConn& d, const std::string& line) {
            const std::string id = jointField(line, 0), seq = jointField(line, 1);
            const std::string name =
                line.substr(line.find('*') + 1, line.find('|') - line.find('*') - 1);
            if (line.rfind("FILE", 0) == 0) {
                // "missing.bin" is not there (status 0); the others are.
                const int status = name == "missing.bin" ? 0 : 1;
                std::string reply =
                    j.sign("200 " + id + " " + seq + " " + std::to_string(status) + " " +
                           std::to_string(name == "empty.bin"        ? 0
                                          : c.twist == kNegativeSize ? -1000
                                                                     : 1000) +
                           " 1600000000");
                if (c.twist == kBadDigest)
                    reply[reply.size() - 5] = reply[reply.size() - 5] == 'a' ? 'b' : 'a';
                if (c.twist == kLongReply) reply.insert(4, std::string(2049 - reply.size(), ' '));
                return d.send(reply);
            }
            if (line.rfind("READ", 0) == 0) {
                if (name == "keep.bin" || name == "missing.bin")
                    return d.send(j.sign("500 " + id + " " + seq + " 0"));
                if (jointField(line, 3) != "2")
                    return false;  // the engine asks for block check values
                // An empty file has no blocks, only its end.
                if (name == "empty.bin")
                    return d.send(j.sign("200 " + id + " " + seq + " 0") +
                                  j.sign("DEOF 3 4 0 0 1"));
                char rec[128];
                const uint64_t crc =
                    c.twist == kZeroCrc
                        ? 0
                        : jointBlockCrc2(block.data(), block.size()) ^ (c.twist == kBadCrc ? 1 : 0);
                std::snprintf(rec, sizeof rec, "DATA 1 2 %d %" PRIx64,
                              c.twist == kBigBlock ? 524289 : 1000, crc);
                std::string out = j.sign("200 " + id + " " + seq + " 0") + j.sign(rec) + block;
                out += j.sign("DEOF 3 4 0 0 1");
                return d.send(out);
            }
            return false;
        };
        ScriptedServer server(jointServer(dl, js));
        const JointOutcome o =
            jointDownload(server.port(), t.path().string(),
                          "data.bin\r\nmissing.bin\r\nempty.bin\r\nkeep.bin\r\n");
        EXPECT_EQ(o.result, c.result);
        EXPECT_EQ(o.done, c.done);
        EXPECT_EQ(o.failed, c.failed);
        EXPECT_EQ(o.error.rfind(c.error, 0), 0u) << o.error;
        if (c.twist == kNone) {
            EXPECT_EQ(norvo_test::readBytes(t.file("data.bin")), block);
            EXPECT_EQ(norvo_test::readBytes(t.file("empty.bin")), "");
        }
        // An unchecked block is never taken for the file; a size below 0 makes no file.
        if (c.twist == kNegativeSize) {
            EXPECT_FALSE(std::filesystem::exists(t.file("data.bin")));
        }
        if (c.twist == kZeroCrc) {
            EXPECT_NE(norvo_test::readBytes(t.file("data.bin")), block);
        }
        // A refused READ, or an exchange that never got there, leaves the old file alone.
        EXPECT_EQ(norvo_test::readBytes(t.file("keep.bin")), "old");
    }
}

// The engine sends a file's FILE and READ in one write when it keeps no copy of the file,
// and the next file's requests as soon as READ is answered: the script holds each file's data
// back until the next file's FILE line has arrived, which a client that waits for the data
// first never sends. Replies must be matched to their files in order, a refusal in the middle
// fails that file only, and a damaged reply ends the exchange before any later file is made.
TEST(TransferScripted, JointDownloadSendsTheNextRequestsAheadOfTheData) {
    const std::vector<std::string> names = {"a.bin", "b.bin", "gone.bin", "c.bin", "d.bin"};
    std::map<std::string, std::string> content;
    for (size_t i = 0; i < names.size(); ++i)
        content[names[i]] =
            norvo_test::randomBytes(i == 3 ? 600000 : 1000 + 777 * i, static_cast<int>(20 + i));
    enum Twist { kNone, kDamagedRead };
    for (Twist twist : {kNone, kDamagedRead}) {
        SCOPED_TRACE(twist == kNone ? "a refused READ in the middle" : "a damaged READ reply");
        norvo_test::TempFolder t;
        DataListener dl;
        JointScript js;
        std::vector<std::string> order;  // verb and name of each line, as it arrived
        bool heldBack = true;            // every file's data waited for the next FILE line
        std::string pending;             // a line read ahead while data was held back
        std::function<bool(JointScript&, ScriptConn&, const std::string&)> answer;
        answer = [&](JointScript& j, ScriptConn& d, const std::string& line) {
            const std::string verb = line.substr(0, 4);
            const std::string name =
                line.substr(line.find('*') + 1, line.find('|') - line.find('*') - 1);
            order.push_back(verb + " " + name);
            const std::string head = "200 " + jointField(line, 0) + " " + jointField(line, 1);
            const std::string& bytes = content[name];
            if (verb == "FILE")
                return d.send(
                    j.sign(head + (name == "gone.bin"
                                       ? " 0 0 0"
                                       : " 1 " + std::to_string(bytes.size()) + " 1600000000")));
            if (verb != "READ") return false;
            if (name == "gone.bin")
                return d.send(
                    j.sign("500 " + jointField(line, 0) + " " + jointField(line, 1) + " 0"));
            std::string reply = j.sign(head + " 0");
            if (twist == kDamagedRead && name == "b.bin") reply[reply.size() - 5] ^= 1;
            if (!d.send(reply)) return false;
            if (name != names.back() && reply == j.sign(head + " 0")) {
                // Lines and replies keep their order: the next line is the next file's FILE.
                if (!d.readLine(pending, 5000) || pending.rfind("FILE", 0) != 0) {
                    heldBack = false;
                    return false;
                }
            }
            std::string out;
            for (size_t at = 0; at < bytes.size(); at += 524288) {
                const size_t n = std::min<size_t>(524288, bytes.size() - at);
                out += checkedBlock(j, bytes.substr(at, n));
            }
            if (!d.send(out + j.sign("DEOF 3 4 0 0 1"))) return false;
            if (pending.empty()) return true;
            const std::string next = pending;
            pending.clear();
            return answer(j, d, next);
        };
        js.onLine = answer;
        JointOutcome o;
        {
            ScriptedServer server(jointServer(dl, js));
            std::string list;
            for (const std::string& n : names) list += n + "\r\n";
            o = jointDownload(server.port(), t.path().string(), list);
        }
        EXPECT_TRUE(heldBack);
        if (twist == kNone) {
            EXPECT_EQ(o.result, 1) << o.error;
            EXPECT_EQ(o.done, 4);
            EXPECT_EQ(o.failed, 1);
            for (const std::string& n : names) {
                if (n == "gone.bin") continue;
                EXPECT_TRUE(norvo_test::readBytes(t.file(n)) == content[n]) << n;
            }
            EXPECT_FALSE(std::filesystem::exists(t.file("gone.bin")));
            std::vector<std::string> expected;
            for (const std::string& n : names) {
                expected.push_back("FILE " + n);
                expected.push_back("READ " + n);
            }
            EXPECT_EQ(order, expected);
        } else {
            EXPECT_EQ(o.result, 0);
            EXPECT_EQ(o.done, 1);
            EXPECT_EQ(o.failed, 1);
            EXPECT_EQ(o.error.rfind("Response crc failed", 0), 0u) << o.error;
            EXPECT_TRUE(norvo_test::readBytes(t.file("a.bin")) == content["a.bin"]);
            for (const char* later : {"b.bin", "gone.bin", "c.bin", "d.bin"})
                EXPECT_FALSE(std::filesystem::exists(t.file(later))) << later;
        }
    }
}

TEST(TransferScripted, JointResumeNeedsTheWholeCheckValue) {
    const std::string data = norvo_test::randomBytes(3 << 20, 12);
    const size_t local = 2 << 20 | 4096;
    for (size_t valueChars : {60u, 59u}) {
        SCOPED_TRACE(valueChars);
        norvo_test::TempFolder t;
        norvo_test::writeBytes(t.file("f.bin"), data.substr(0, local));
        DataListener dl;
        JointScript js;
        std::string readStart = "none";
        js.onLine = [&](JointScript& j, ScriptConn& d, const std::string& line) {
            const std::string head = "200 " + jointField(line, 0) + " " + jointField(line, 1);
            if (line.rfind("FILE", 0) == 0)
                return d.send(j.sign(head + " 1 " + std::to_string(data.size()) + " 1600000000"));
            if (line.rfind("TFBS", 0) == 0) {
                char digest[72];
                fileTailDigest(data.data() + std::stoull(jointField(line, 2), nullptr, 16), 512,
                               digest);
                digest[valueChars] = '\0';
                return d.send(j.sign(head + " 512 *" + digest));
            }
            if (line.rfind("READ", 0) != 0) return false;
            readStart = jointField(line, 2);
            std::string out = j.sign(head + " 0");
            for (size_t at = std::stoull(readStart); at < data.size(); at += 524288) {
                const size_t n = std::min<size_t>(524288, data.size() - at);
                out += checkedBlock(j, data.substr(at, n));
            }
            return d.send(out + j.sign("DEOF 3 4 0 0 1"));
        };
        JointOutcome o;
        {
            // The script's thread has ended when the server is gone: readStart is then settled.
            ScriptedServer server(jointServer(dl, js));
            o = jointDownload(server.port(), t.path().string(), "f.bin\r\n", true);
        }
        EXPECT_EQ(o.result, 1) << o.error;
        EXPECT_EQ(o.done, 1);
        EXPECT_EQ(readStart, valueChars == 60 ? std::to_string(local) : "0");
        EXPECT_TRUE(norvo_test::readBytes(t.file("f.bin")) == data);
    }
}

TEST(TransferScripted, UploadsNeedBackupModeAndFoldersAreMadeLevelByLevel) {
    std::vector<std::string> made;
    DataListener dl;
    ScriptedServer server(serveWith(dl, [&](ScriptConn&, const std::string& cmd) {
        if (cmd.rfind("MKD ", 0) == 0) {
            made.push_back(cmd.substr(4));
            return std::string("200 command ok");
        }
        if (cmd.rfind("CWD ", 0) == 0) {
            const std::string path = cmd.substr(4);
            bool exists = path == "/" || path == "/a";
            for (const auto& m : made)
                if (path == "/a/" + m || path == "/a/b/" + m || path == "/" + m) exists = true;
            return std::string(exists ? "250 \"" + path + "\" is current" : "550 no such folder");
        }
        return std::string("500 unexpected");
    }));
    Harness h;
    h.engine.SetServerPara("127.0.0.1", "admin", "pw", "", false, false, server.port(), 0, false,
                           false, false, false);
    ZR_QornClient_Slot* s = h.engine.slot(0);
    ASSERT_EQ(h.engine.Login(s), 1);
    int64_t bytes = 0;
    EXPECT_EQ(h.engine.UploadFile(s, "/", "/etc/hostname", "x", true, true, false, &bytes), 0);
    EXPECT_STREQ(s->errorText, "Not in backup mode");
    EXPECT_EQ(h.engine.MakeRemoteDir(s, "/a/b"), 0);  // not in backup mode
    h.engine.backupMode = 1;
    EXPECT_EQ(h.engine.MakeRemoteDir(s, "/a/b"), 1);
    EXPECT_EQ(made, std::vector<std::string>{"b"});
    EXPECT_EQ(h.engine.MakeRemoteDir(s, "/bad*name"), 0);
    EXPECT_EQ(h.engine.MakeRemoteDir(s, "relative"), 0);
    EXPECT_EQ(h.engine.MakeRemoteDir(s, "//double"), 0);
    EXPECT_EQ(h.engine.UploadFile(s, "/", "/etc/hostname", "a|b", true, true, false, &bytes), 0);
    EXPECT_STREQ(s->errorText, "Bad filename found");
    EXPECT_EQ(h.engine.DownloadFile(s, "/", "/tmp/x", "a\r\nDELE y", true, true, false, &bytes), 0);
    EXPECT_STREQ(s->errorText, "Bad filename found");
}

}  // namespace

namespace {

TEST(TransferScripted, JointUploadToAnOlderServiceUsesSmallerBlocks) {
    norvo_test::TempFolder t;
    const std::string data = norvo_test::randomBytes((64u << 20) + 1, 6);
    norvo_test::writeBytes(t.file("big.bin"), data);
    DataListener dl;
    uint64_t clientKey = 0;
    const uint64_t serverValue = 0x42424242ull;
    auto sign = [&](const std::string& text) {
        char d[72];
        jointLineDigest(text.c_str(), serverValue, clientKey, d);
        return text + "|" + d + "\r\n";
    };
    std::vector<int> lengths;
    std::string received, deof;
    LoginScript ls;
    ls.userNumbers = "1a2b 0 0 0 420 1 0 2 5566778899 0 0";
    ScriptedServer server([&](ScriptConn& c) {
        if (!engine_test::serveLogin(c, ls)) return;
        for (;;) {
            const std::string cmd = c.command(20000);
            if (cmd.empty()) return;
            if (cmd.rfind("CWD", 0) == 0) {
                c.send("250 \"/\" is current\r\n");
            } else if (cmd == "PASV") {
                char r[100];
                std::snprintf(r, sizeof r, "227 Entering passive mode (127,0,0,1,%u,%u)\r\n",
                              dl.port() / 256u, dl.port() % 256u);
                c.send(r);
            } else if (cmd.rfind("JKEY ", 0) == 0) {
                std::sscanf(cmd.c_str() + 5, "%" SCNx64, &clientKey);
                char r[64];
                std::snprintf(r, sizeof r, "200 %" PRIx64 "\r\n", serverValue);
                c.send(r);
            } else if (cmd == "STOR *") {
                c.send("150 ok\r\n");
                const int fd = dl.accept();
                ScriptConn d(fd);
                std::string line;
                while (d.readLine(line)) {
                    const std::string id = line.substr(5, line.find(' ', 5) - 5);
                    if (line.rfind("FILE", 0) == 0) {
                        d.send(sign("200 " + id + " 1 0 0 0"));
                    } else if (line.rfind("OPEN", 0) == 0) {
                        d.send(sign("200 " + id + " 1 0"));
                    } else if (line.rfind("DATA", 0) == 0) {
                        int n = 0;
                        unsigned seq = 0;
                        uint64_t rid = 0, crc = 0;
                        std::sscanf(line.c_str() + 5, "%" SCNx64 " %x %d %" SCNx64, &rid, &seq, &n,
                                    &crc);
                        lengths.push_back(n);
                        received += d.exact(static_cast<size_t>(n));
                    } else if (line.rfind("DEOF", 0) == 0) {
                        deof = line;
                    } else if (line.rfind("EXIT", 0) == 0) {
                        d.send(sign("200 " + id + " 0 0"));
                        break;
                    }
                }
                c.send("226 joint done\r\n");
            } else {
                c.send("500 unexpected\r\n");
            }
        }
    });
    Harness h;
    h.engine.SetServerPara("127.0.0.1", "admin", "pw", "", false, false, server.port(), 0, true,
                           false, false, false);
    ZR_QornClient_Slot* s = h.engine.slot(1);
    ASSERT_EQ(h.engine.Login(h.engine.slot(0)), 1);
    ASSERT_EQ(h.engine.Login(s), 1) << s->errorText;
    s->diskIo.reset(new ZR_AsyncFileRW());
    ASSERT_TRUE(s->diskIo->Start());
    int64_t bytes = 0;
    int32_t failed = 0, done = 0;
    const std::string list = t.file("big.bin") + "\r\n";
    EXPECT_EQ(
        h.engine.JointUploadNames(s, "/", list.c_str(), true, true, false, &bytes, &failed, &done),
        1)
        << s->errorText;
    EXPECT_EQ(done, 1);
    ASSERT_FALSE(lengths.empty());
    EXPECT_EQ(lengths.front(), 507904);
    EXPECT_EQ(received == data, true);
    EXPECT_TRUE(h.logged("parallel disk io:1 [496]")) << h.logText();
    // DEOF carries the modification time, then the creation time, in hexadecimal.
    int64_t size = 0, created = 0, modified = 0;
    ASSERT_TRUE(utf8StatFile(t.file("big.bin").c_str(), &size, &created, &modified));
    uint64_t rid = 0, mtime = 0, ctime = 0;
    unsigned seq = 0;
    ASSERT_EQ(std::sscanf(deof.c_str(), "DEOF %" SCNx64 " %x %" SCNx64 " %" SCNx64, &rid, &seq,
                          &mtime, &ctime),
              4);
    EXPECT_EQ(static_cast<int64_t>(mtime), modified);
    EXPECT_EQ(static_cast<int64_t>(ctime), created);
    s->diskIo.reset();
}

}  // namespace
