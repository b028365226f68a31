// Folder walks against a scripted service with hostile and broken listings: names that climb
// out of the target, hold separators or control characters, a folder that lists itself, a
// listing cut by a reset and one holding a NUL byte, and remote folders whose names meet
// local links to folders outside. Nothing outside the target may be written or deleted, and
// a mirror deletes only after a whole listing.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "client/engine/results.h"
#include "client/engine/taskdata.h"
#include "platform/clock.h"
#include "tests/client/engine/engine_harness.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_data.h"

namespace fs = std::filesystem;
using engine_test::DataListener;
using engine_test::Harness;
using engine_test::jointAnswers;
using engine_test::jointField;
using engine_test::JointScript;
using engine_test::ScriptConn;
using engine_test::ScriptedServer;
using engine_test::serveWith;
using norvo_test::readBytes;
using norvo_test::writeBytes;

namespace {

struct Listing {
    std::string bytes;
    bool reset = false;  // the data connection is reset after the bytes, then 226 follows
};

// A service that lists folders with lister(path), answers CWD and serves "new.txt" (the four
// bytes "news") in its joint downloads. Every joint line it gets is kept in jointLines.
struct TreeService {
    DataListener dl;
    JointScript js;
    std::function<Listing(const std::string&)> lister;
    std::mutex m;
    std::vector<std::string> jointLines;

    ScriptedServer::Script script() {
        js.onLine = [this](JointScript& j, ScriptConn& d, const std::string& line) {
            {
                std::lock_guard<std::mutex> g(m);
                jointLines.push_back(line);
            }
            const std::string id = jointField(line, 0), seq = jointField(line, 1);
            if (line.rfind("FILE", 0) == 0)
                return d.send(j.sign("200 " + id + " " + seq + " 1 4 1600000000"));
            if (line.rfind("READ", 0) == 0)
                return d.send(j.sign("200 " + id + " " + seq + " 0") + j.sign("DATA 1 2 4 0") +
                              "news" + j.sign("DEOF 3 4 0 0 1"));
            return false;
        };
        return serveWith(dl, jointAnswers(dl, js, [this](ScriptConn& c, const std::string& cmd) {
                             if (cmd.rfind("LIST ", 0) == 0) {
                                 const Listing l = lister(cmd.substr(5));
                                 c.send("150 start\r\n");
                                 ScriptConn d(dl.accept());
                                 d.send(l.bytes);
                                 if (l.reset) {
                                     platform::sleepMs(100);
                                     d.reset();
                                 }
                                 return std::string("226 List done");
                             }
                             if (cmd.rfind("CWD ", 0) == 0)
                                 return "250 \"" + cmd.substr(4) + "\" is current";
                             return std::string("500 unexpected");
                         }));
    }
};

struct WalkOutcome {
    int result;
    int32_t failed, done;
    std::string error, log;
};

WalkOutcome walk(uint16_t port, const std::string& target, bool mirror) {
    Harness h;
    h.engine.SetServerPara("127.0.0.1", "admin", "pw", "", false, false, port, 0, false, false,
                           false, false);
    ZR_QornClient_Slot* s = h.engine.slot(1);
    if (h.engine.Login(h.engine.slot(0)) != 1 || h.engine.Login(s) != 1)
        return {INT32_MIN, 0, 0, "login", ""};
    int64_t bytes = 0;
    int32_t failed = 0, done = 0;
    const int r = mirror ? h.engine.MirrorDownloadTree(s, target.c_str(), "/t", true, true, &bytes,
                                                       &failed, &done)
                         : h.engine.JointDownloadTree(s, target.c_str(), "/t", true, true, false,
                                                      &bytes, &failed, &done);
    return {r, failed, done, s->errorText, h.logText()};
}

// The tree download of /t into target as a task of a transfer slot: its record, and the log.
ZR_QornClient_Taskdata treeTask(uint16_t port, const std::string& target, std::string& log) {
    Harness h;
    h.engine.SetServerPara("127.0.0.1", "admin", "pw", "", false, false, port, 0, false, false,
                           false, false);
    if (!h.start(2) || h.run(kOpLogin) != 1) return {};
    const size_t before = h.records().size();
    if (!AddDirDownloadTask(&h.engine, "/t", target.c_str(), h.engine.NextTaskId(), true, 0, false))
        return {};
    h.engine.WakeTransferSlots();
    if (!h.waitRecords(before + 1, 60000)) return {};
    log = h.logText();
    return h.records().back();
}

// Every file and folder under root outside skip, with the files' contents.
std::map<std::string, std::string> snapshot(const fs::path& root, const fs::path& skip) {
    std::map<std::string, std::string> all;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        if (it->path() == skip) {
            it.disable_recursion_pending();
            continue;
        }
        all[it->path().string()] =
            it->is_regular_file() ? readBytes(it->path().string()) : "<folder>";
    }
    return all;
}

// Places where a hostile name would land: beside the target and above it.
void plantOutside(const norvo_test::TempFolder& t) {
    fs::create_directories(t.file("a/b/target"));
    for (const char* p : {"x", "a/x", "a/b/x", "a/b/c", "a/b/keep.txt"})
        writeBytes(t.file(p), "outside");
    fs::create_directories(t.file("a/b/x dir"));
}

TEST(TreeScripted, HostileNamesNeverLeaveTheTarget) {
    // Six names that are not one plain path component (each counted as failed), "." and an
    // empty name (passed over by the parser), a folder that lists itself and one good file.
    const std::string hostile =
        "0 0 0|../../x\r\n"
        "4 1 0|../x\r\n"
        "4 1 0|a/../../x\r\n"
        "0 0 0|..\r\n"
        "4 1 0|\r\n"
        "4 1 0|b\\c\r\n"
        "4 1 0|ctl\x01\r\n"
        "4 1 0|lf\nDELE keep.txt\r\n"
        "0 0 0|loop\r\n"
        "4 1 5f5e1000|new.txt\r\n";
    for (bool mirror : {false, true}) {
        SCOPED_TRACE(mirror ? "mirror download" : "tree download");
        norvo_test::TempFolder t;
        plantOutside(t);
        const std::string target = t.file("a/b/target");
        writeBytes(target + "/extra.txt", "extra");
        writeBytes(target + "/new.txt", "old!");
        const auto before = snapshot(t.path(), target);
        TreeService svc;
        svc.lister = [&](const std::string& path) {
            // Every folder below /t is the loop folder, which holds only itself.
            return Listing{path == "/t" ? hostile : "0 0 0|loop\r\n"};
        };
        WalkOutcome o;
        {
            ScriptedServer server(svc.script());
            o = walk(server.port(), target, mirror);
        }
        EXPECT_EQ(o.result, 1) << o.error;
        EXPECT_EQ(o.done, 1);
        EXPECT_EQ(o.failed, 7);  // six names and the loop folder too deep to enter
        EXPECT_EQ(readBytes(target + "/new.txt"), "news");
        EXPECT_EQ(fs::exists(target + "/extra.txt"), !mirror);
        EXPECT_TRUE(fs::is_directory(target + "/loop/loop"));
        EXPECT_EQ(snapshot(t.path(), target), before);
        // Only the good name ever went out, in the joint lines.
        for (const std::string& line : svc.jointLines) {
            if (line.rfind("FILE", 0) == 0 || line.rfind("READ", 0) == 0) {
                EXPECT_NE(line.find("*new.txt|"), std::string::npos) << line;
            }
        }
    }
}

// A local link to a folder outside, where a remote folder's level is to be: below the walk's
// folder ("dirlink") or the walk's folder itself, which a folder task names after the remote
// folder. Each walk replaces the link by a real folder and writes nothing through it.
TEST(TreeScripted, LocalFolderLinksAreReplacedNotFollowed) {
    for (bool mirror : {false, true})
        for (bool atTheTop : {false, true}) {
            SCOPED_TRACE(std::string(mirror ? "mirror download" : "tree download") +
                         (atTheTop ? ", the walk's own folder" : ", a folder below"));
            norvo_test::TempFolder t;
            plantOutside(t);
            fs::create_directories(t.file("outside_dir"));
            writeBytes(t.file("outside_dir/mine.txt"), "outside");
            const std::string chosen = t.file("a/b/target");
            const std::string link = chosen + (atTheTop ? "/t" : "/dirlink");
            fs::create_directory_symlink(t.file("outside_dir"), link);
            const auto before = snapshot(t.path(), chosen);
            TreeService svc;
            svc.lister = [&](const std::string& path) {
                if (path == "/t" && !atTheTop) return Listing{"0 0 0|dirlink\r\n"};
                return Listing{"4 1 5f5e1000|planted.txt\r\n"};
            };
            WalkOutcome o;
            {
                ScriptedServer server(svc.script());
                o = walk(server.port(), atTheTop ? link : chosen, mirror);
            }
            EXPECT_EQ(o.result, 1) << o.error;
            EXPECT_EQ(o.done, 1);
            EXPECT_EQ(o.failed, 0);
            EXPECT_FALSE(fs::is_symlink(link));
            EXPECT_TRUE(fs::is_directory(link));
            EXPECT_EQ(readBytes(link + "/planted.txt"), "news");
            EXPECT_FALSE(fs::exists(t.file("outside_dir/planted.txt")));
            EXPECT_EQ(readBytes(t.file("outside_dir/mine.txt")), "outside");
            EXPECT_EQ(snapshot(t.path(), chosen), before);
        }
}

TEST(TreeScripted, AMirrorDeletesNothingAfterAnIncompleteListing) {
    const std::string head = "4 1 0|keep.txt\r\n";
    struct Case {
        const char* what;
        Listing listing;
    } cases[] = {
        {"reset midway, then 226", {head, true}},
        {"a NUL byte hides the rest",
         {head + std::string("4 1 0|nul\0name\r\n", 16) + "4 1 0|kept.txt\r\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        norvo_test::TempFolder t;
        plantOutside(t);
        const std::string target = t.file("a/b/target");
        for (const char* n : {"/keep.txt", "/kept.txt", "/extra.txt"})
            writeBytes(target + n, "mine");
        fs::create_directories(target + "/extra dir");
        const auto before = snapshot(t.path(), "");
        TreeService svc;
        svc.lister = [&](const std::string&) { return c.listing; };
        WalkOutcome o;
        {
            ScriptedServer server(svc.script());
            o = walk(server.port(), target, true);
        }
        EXPECT_EQ(o.result, 0);
        EXPECT_EQ(o.error, "Remote dir list failed");
        EXPECT_EQ(snapshot(t.path(), ""), before);
        EXPECT_TRUE(svc.jointLines.empty());
    }
}

// A listing that holds a NUL byte hides what follows it from the parse: the walk takes it as
// incomplete. In the walk's first folder the walk fails and fetches nothing; in a folder below,
// that folder is not entered, counts as failed and is named in the log, and the task ends
// failed instead of done.
TEST(TreeScripted, AListingWithANulByteIsIncompleteForEveryWalk) {
    const std::string nul = "4 1 5f5e1000|new.txt\r\n" + std::string("4 1 0|nul\0name\r\n", 16) +
                            "4 1 5f5e1000|hidden.txt\r\n";
    for (bool mirror : {false, true})
        for (bool atTheTop : {true, false}) {
            SCOPED_TRACE(std::string(mirror ? "mirror download" : "tree download") +
                         (atTheTop ? ", the walk's own folder" : ", a folder below"));
            norvo_test::TempFolder t;
            const std::string target = t.file("target");
            fs::create_directories(target + "/sub");
            writeBytes(target + "/sub/mine.txt", "mine");
            TreeService svc;
            svc.lister = [&](const std::string& path) {
                if (path == "/t" && !atTheTop) return Listing{"0 0 0|sub\r\n"};
                return Listing{nul};
            };
            WalkOutcome o;
            {
                ScriptedServer server(svc.script());
                o = walk(server.port(), target, mirror);
            }
            EXPECT_EQ(readBytes(target + "/sub/mine.txt"), "mine");
            EXPECT_FALSE(fs::exists(target + "/hidden.txt"));
            EXPECT_FALSE(fs::exists(target + "/sub/hidden.txt"));
            if (atTheTop) {
                EXPECT_EQ(o.result, 0);
                EXPECT_EQ(o.error, "Remote dir list failed");
                EXPECT_TRUE(svc.jointLines.empty());
            } else {
                EXPECT_EQ(o.result, 1) << o.error;
                EXPECT_EQ(o.failed, 1);
                EXPECT_EQ(o.done, 0);
                EXPECT_NE(o.log.find("Folder not entered: /t/sub (listing incomplete)"),
                          std::string::npos)
                    << o.log;
            }
            if (mirror) continue;
            std::string log;
            ZR_QornClient_Taskdata r;
            {
                ScriptedServer server(svc.script());
                r = treeTask(server.port(), target, log);
            }
            EXPECT_EQ(r.result, kTaskResultFailed);
        }
}

// The local folder of a level is swapped for a link to a folder outside while the level is
// listed: its files are written, and a mirror's extras deleted, in the folder the level
// checked and opened, now moved aside; nothing outside is written or deleted.
TEST(TreeScripted, AFolderSwappedForALinkMidWalkIsNotFollowed) {
    for (bool mirror : {false, true}) {
        SCOPED_TRACE(mirror ? "mirror download" : "tree download");
        norvo_test::TempFolder t;
        const std::string target = t.file("target"), outside = t.file("outside_dir");
        fs::create_directories(target + "/sub");
        fs::create_directories(outside);
        writeBytes(target + "/sub/mine.txt", "mine");
        writeBytes(outside + "/mine.txt", "outside");
        TreeService svc;
        svc.lister = [&](const std::string& path) {
            if (path == "/t") return Listing{"0 0 0|sub\r\n"};
            fs::rename(target + "/sub", target + "/moved");
            fs::create_directory_symlink(outside, target + "/sub");
            return Listing{"4 1 5f5e1000|planted.txt\r\n"};
        };
        WalkOutcome o;
        {
            ScriptedServer server(svc.script());
            o = walk(server.port(), target, mirror);
        }
        EXPECT_EQ(o.result, 1) << o.error;
        EXPECT_EQ(o.done, 1);
        EXPECT_EQ(o.failed, 0);
        EXPECT_FALSE(fs::exists(outside + "/planted.txt"));
        EXPECT_EQ(readBytes(outside + "/mine.txt"), "outside");
        EXPECT_EQ(readBytes(target + "/moved/planted.txt"), "news");
        EXPECT_EQ(fs::exists(target + "/moved/mine.txt"), !mirror);
    }
}

// Local links under the names of remote files, in the walk's folder or a folder below: one to
// a file outside and one whose target does not exist yet. A tree download writes through
// neither: each of those files fails with a log line that says why, the plain file beside them
// lands, and nothing outside changes.
TEST(TreeScripted, LocalFileLinksAreNotWrittenThrough) {
    for (bool atTheTop : {true, false}) {
        SCOPED_TRACE(atTheTop ? "the walk's own folder" : "a folder below");
        norvo_test::TempFolder t;
        const std::string target = t.file("target"), outside = t.file("outside_dir");
        const std::string level = atTheTop ? target : target + "/sub";
        fs::create_directories(level);
        fs::create_directories(outside);
        writeBytes(outside + "/mine.txt", "outside");
        fs::create_symlink(outside + "/mine.txt", level + "/new.txt");
        fs::create_symlink(outside + "/made.txt", level + "/dangling.txt");
        const auto before = snapshot(outside, "");
        TreeService svc;
        svc.lister = [&](const std::string& path) {
            if (path == "/t" && !atTheTop) return Listing{"0 0 0|sub\r\n"};
            return Listing{
                "4 1 5f5e1000|new.txt\r\n4 1 5f5e1000|dangling.txt\r\n"
                "4 1 5f5e1000|plain.txt\r\n"};
        };
        WalkOutcome o;
        {
            ScriptedServer server(svc.script());
            o = walk(server.port(), target, false);
        }
        EXPECT_EQ(o.result, 1) << o.error;
        EXPECT_EQ(o.failed, 2);
        EXPECT_EQ(o.done, 1);
        EXPECT_EQ(snapshot(outside, ""), before);
        EXPECT_FALSE(fs::exists(fs::symlink_status(outside + "/made.txt")));
        EXPECT_EQ(readBytes(level + "/plain.txt"), "news");
        EXPECT_TRUE(fs::is_symlink(level + "/new.txt"));
        EXPECT_TRUE(fs::is_symlink(level + "/dangling.txt"));
        for (const char* name : {"new.txt", "dangling.txt"})
            EXPECT_NE(
                o.log.find(std::string(name) + ": not written, a link or folder has its name here"),
                std::string::npos)
                << o.log;
    }
}

// A walk on a slot that may not work fails before it lists or touches anything, and the slot
// keeps the error text of the step that left it so.
TEST(TreeScripted, AnUnusableSlotFailsTheWalkAndKeepsItsLastError) {
    struct Condition {
        const char* what;
        uint8_t loggedIn, sessionUsable, broken;
    };
    const Condition conditions[] = {
        {"not logged in", 0, 0, 0}, {"log-in incomplete", 1, 0, 0}, {"broken", 1, 1, 1}};
    using Walk = int (*)(ZR_QornClient&, ZR_QornClient_Slot*, const char*, int32_t*, int32_t*);
    const std::pair<const char*, Walk> walks[] = {
        {"joint download",
         [](ZR_QornClient& e, ZR_QornClient_Slot* s, const char* local, int32_t* f, int32_t* d) {
             int64_t b = 0;
             return e.JointDownloadTree(s, local, "/t", true, true, false, &b, f, d);
         }},
        {"mirror download",
         [](ZR_QornClient& e, ZR_QornClient_Slot* s, const char* local, int32_t* f, int32_t* d) {
             int64_t b = 0;
             return e.MirrorDownloadTree(s, local, "/t", true, true, &b, f, d);
         }},
        {"joint upload",
         [](ZR_QornClient& e, ZR_QornClient_Slot* s, const char* local, int32_t* f, int32_t* d) {
             int64_t b = 0;
             return e.JointUploadTree(s, "/t", local, true, true, false, &b, f, d);
         }},
        {"mirror upload",
         [](ZR_QornClient& e, ZR_QornClient_Slot* s, const char* local, int32_t* f, int32_t* d) {
             int64_t b = 0;
             return e.MirrorUploadTree(s, "/t", local, true, true, &b, f, d);
         }},
    };
    norvo_test::TempFolder t;
    const std::string local = t.file("local");
    fs::create_directories(local);
    writeBytes(local + "/mine.txt", "mine");
    const auto before = snapshot(t.path(), "");
    Harness h;
    h.engine.backupMode = 1;  // the uploads walk in backup mode only
    ZR_QornClient_Slot* s = h.engine.slot(1);
    for (const Condition& c : conditions)
        for (const auto& [what, run] : walks) {
            SCOPED_TRACE(std::string(c.what) + ", " + what);
            s->loggedIn = c.loggedIn;
            s->sessionUsable = c.sessionUsable;
            s->broken = c.broken;
            std::snprintf(s->errorText, sizeof s->errorText, "%s", "Data connection lost");
            int32_t failed = 0, done = 0;
            EXPECT_EQ(run(h.engine, s, local.c_str(), &failed, &done), engine_result::kNeedLogin);
            EXPECT_STREQ(s->errorText, "Data connection lost");
            EXPECT_EQ(failed + done, 0);
        }
    EXPECT_EQ(snapshot(t.path(), ""), before);
}

// A chain of folders whose remote path grows past what a command line may hold: the folder
// whose listing cannot be asked for is not entered, counts as failed and is named in the log,
// and a mirror deletes nothing below it.
TEST(TreeScripted, AFolderThatCannotBeListedIsNamedAndCountedAsFailed) {
    const std::string name(200, 'n');
    for (bool mirror : {false, true}) {
        SCOPED_TRACE(mirror ? "mirror download" : "tree download");
        norvo_test::TempFolder t;
        const std::string target = t.file("target");
        // "LIST /t" and ten names make 2019 bytes: the tenth level is never listed.
        std::string remote = "/t", local = target;
        for (int level = 0; level < 10; ++level) {
            remote += "/" + name;
            local += "/" + name;
        }
        fs::create_directories(local);
        writeBytes(local + "/keep.txt", "mine");
        TreeService svc;
        std::vector<std::string> listed;
        svc.lister = [&](const std::string& path) {
            listed.push_back(path);
            return Listing{"0 0 0|" + name + "\r\n4 1 5f5e1000|new.txt\r\n"};
        };
        WalkOutcome o;
        {
            ScriptedServer server(svc.script());
            o = walk(server.port(), target, mirror);
        }
        EXPECT_EQ(o.result, 1) << o.error;
        // Two levels' files are not fetched either (their folder's path is too long for the
        // joint download's line): each file counts as failed, and the log names the folder.
        EXPECT_EQ(o.done, 8);
        EXPECT_EQ(o.failed, 3);
        EXPECT_EQ(listed.size(), 10u);
        EXPECT_NE(o.log.find("Folder not entered: " + remote + " (Bad list path size)"),
                  std::string::npos)
            << o.log;
        EXPECT_NE(o.log.find("Files not fetched: /t/" + name), std::string::npos) << o.log;
        EXPECT_EQ(readBytes(local + "/keep.txt"), "mine");
        EXPECT_FALSE(fs::exists(local + "/new.txt"));
        if (mirror) continue;
        // As a task, the download ends failed and says why.
        std::string log;
        ZR_QornClient_Taskdata r;
        {
            ScriptedServer server(svc.script());
            r = treeTask(server.port(), target, log);
        }
        EXPECT_EQ(r.result, kTaskResultFailed);
        EXPECT_EQ(r.failureCount, 3);
        EXPECT_EQ(r.errorText, "3 files or folders skipped (named in the log)");
        EXPECT_NE(log.find("Folder not entered: " + remote), std::string::npos) << log;
    }
}

// The listing of a folder tells what FILE would: a local copy that it shows with the same size
// and time is passed over without a joint request, and a folder whose files are all in place
// costs no joint exchange at all. A copy of another size or time is fetched.
TEST(TreeScripted, ListedIdenticalCopiesAreNotAskedFor) {
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, const char*>> local;  // name, bytes ("" none)
        int64_t localTime;
        std::vector<std::string> asked;  // the names FILE goes out for, in order
    } cases[] = {
        {"every copy in place", {{"a.txt", "news"}, {"b.txt", "news"}}, 1600000000, {}},
        {"one copy of another size",
         {{"a.txt", "news"}, {"b.txt", "older"}},
         1600000000,
         {"b.txt"}},
        {"one copy missing", {{"a.txt", "news"}}, 1600000000, {"b.txt"}},
        {"copies of another time",
         {{"a.txt", "news"}, {"b.txt", "news"}},
         1500000000,
         {"a.txt", "b.txt"}},
    };
    for (bool mirror : {false, true})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(mirror ? "mirror: " : "tree: ") + c.what);
            norvo_test::TempFolder t;
            const std::string target = t.file("target");
            fs::create_directories(target);
            for (const auto& [name, bytes] : c.local) {
                writeBytes(target + "/" + name, bytes);
                fs::last_write_time(target + "/" + name,
                                    fs::file_time_type::clock::from_sys(
                                        std::chrono::system_clock::from_time_t(c.localTime)));
            }
            TreeService svc;
            svc.lister = [](const std::string&) {
                return Listing{"4 1 5f5e1000|a.txt\r\n4 1 5f5e1000|b.txt\r\n"};
            };
            WalkOutcome o;
            {
                ScriptedServer server(svc.script());
                o = walk(server.port(), target, mirror);
            }
            EXPECT_EQ(o.result, 1) << o.error;
            EXPECT_EQ(o.done, 2);
            EXPECT_EQ(o.failed, 0);
            std::vector<std::string> asked;
            for (const std::string& line : svc.jointLines)
                if (line.rfind("FILE ", 0) == 0) asked.push_back(line.substr(line.find('*') + 1));
            for (std::string& n : asked) n = n.substr(0, n.find('|'));
            EXPECT_EQ(asked, c.asked);
            if (c.asked.empty()) {
                EXPECT_TRUE(svc.jointLines.empty());
            }
            for (const char* n : {"a.txt", "b.txt"}) EXPECT_EQ(readBytes(target + "/" + n), "news");
        }
}

// The mirror upload lists each remote folder before its deletions; the files that listing
// shows with the local copy's size and time are passed over without a joint exchange, and
// the others still go to one.
TEST(TreeScripted, AMirrorUploadPassesOverTheCopiesItsListingShows) {
    struct Case {
        const char* what;
        const char* bBytes;  // the local b.txt; the service lists a.txt and b.txt of 4 bytes
        bool joint;          // whether a joint upload starts
    } cases[] = {
        {"every copy in place", "news", false},
        {"one copy changed", "other", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        norvo_test::TempFolder t;
        const std::string source = t.file("source");
        fs::create_directories(source);
        for (const auto& [name, bytes] :
             {std::pair{"a.txt", "news"}, std::pair{"b.txt", c.bBytes}}) {
            writeBytes(source + "/" + name, bytes);
            fs::last_write_time(source + "/" + name,
                                fs::file_time_type::clock::from_sys(
                                    std::chrono::system_clock::from_time_t(1600000000)));
        }
        DataListener dl;
        std::mutex m;
        std::vector<std::string> commands;
        ScriptedServer server(serveWith(dl, [&](ScriptConn& conn, const std::string& cmd) {
            {
                std::lock_guard<std::mutex> g(m);
                commands.push_back(cmd);
            }
            if (cmd.rfind("CWD ", 0) == 0) return "250 \"" + cmd.substr(4) + "\" is current";
            if (cmd.rfind("LIST ", 0) == 0) {
                conn.send("150 start\r\n");
                ScriptConn d(dl.accept());
                d.send("4 1 5f5e1000|a.txt\r\n4 1 5f5e1000|b.txt\r\n");
                return std::string("226 List done");
            }
            return std::string("500 refused");
        }));
        Harness h;
        h.engine.SetServerPara("127.0.0.1", "admin", "pw", "", false, false, server.port(), 0, true,
                               false, false, false);
        ZR_QornClient_Slot* s = h.engine.slot(1);
        ASSERT_EQ(h.engine.Login(h.engine.slot(0)), 1);
        ASSERT_EQ(h.engine.Login(s), 1) << s->errorText;
        int64_t bytes = 0;
        int32_t failed = 0, done = 0;
        EXPECT_EQ(
            h.engine.MirrorUploadTree(s, "/t", source.c_str(), true, true, &bytes, &failed, &done),
            1)
            << s->errorText;
        EXPECT_EQ(done, 1 + (c.joint ? 0 : 1));
        std::lock_guard<std::mutex> g(m);
        bool joint = false, deleted = false;
        for (const std::string& cmd : commands) {
            joint = joint || cmd.rfind("JKEY", 0) == 0;
            deleted = deleted || cmd.rfind("DELE", 0) == 0 || cmd.rfind("RMD", 0) == 0;
        }
        EXPECT_EQ(joint, c.joint);
        EXPECT_FALSE(deleted);
    }
}

}  // namespace
