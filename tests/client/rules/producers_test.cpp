// The producers: which tasks a selection becomes, in which order and with which ids, what a
// refused or unsafe selection queues (nothing), and the joins of their paths.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "client/engine/qornclient.h"
#include "client/rules/producers.h"

namespace {

using namespace producers;

// A remote or local pane: row 0 is "..", then the entries given (type 0 a folder).
std::vector<ZRC_ftpres> pane(std::initializer_list<std::pair<const char*, int32_t>> entries) {
    // Rows are positions in this vector, so the parent at 0 puts the first entry given at row 1,
    // the numbering the selections below use.
    std::vector<ZRC_ftpres> v;
    v.emplace_back(1, 0, 0, 0, "..");
    for (const auto& [name, type] : entries) v.emplace_back(1, type, 10, 20, name);
    return v;
}

// Rows 1 and 2 are folders, rows 3 to 5 files. The files have types 1, 5 and 3, because any type
// but 0 has to count as a file.
const std::vector<ZRC_ftpres> kPane =
    pane({{"films", 0}, {"music", 0}, {"a.mkv", 1}, {"b.txt", 5}, {"c.pdf", 3}});

// The selection lists the folders first, yet the files come out ahead of them, joined in one task
// (type -2), followed by one task per folder (type -3). From a counter of 30 the ids are 30 for
// the files, 31 for films and 32 for music.
TEST(Producers, FilesFirstThenEachFolderWithConsecutiveIds) {
    ZR_QornClient engine;
    engine.taskIdCounter = 30;
    const std::vector<long> rows = {1, 2, 3, 4};  // two folders, then two files
    const Outcome o =
        QueueDownloads(&engine, {kPane, rows}, "/home/u/in/", "/demo/", Mode::kPlain, true, 1234);
    EXPECT_TRUE(o.log.empty());
    ASSERT_EQ(o.queued.size(), 3u);
    EXPECT_EQ(engine.QueuedTaskCount(), 3u);
    EXPECT_EQ(o.queued[0].type, -2);
    EXPECT_EQ(o.queued[0].taskId, 30);
    EXPECT_EQ(o.queued[0].names, "a.mkv\r\nb.txt\r\n");  // bare names for downloads
    // The files' task keeps both folders as passed, trailing '/' included; a folder's task gets
    // the joined path, where that '/' is not doubled.
    EXPECT_EQ(o.queued[0].localFolder, "/home/u/in/");
    EXPECT_EQ(o.queued[0].remoteFolder, "/demo/");
    EXPECT_EQ(o.queued[0].secondByteCount, 1234);
    EXPECT_EQ(o.queued[1].type, -3);
    EXPECT_EQ(o.queued[1].taskId, 31);
    EXPECT_EQ(o.queued[1].localFolder, "/home/u/in/films");
    EXPECT_EQ(o.queued[1].remoteFolder, "/demo/films");
    EXPECT_EQ(o.queued[2].type, -3);
    EXPECT_EQ(o.queued[2].taskId, 32);
    EXPECT_EQ(o.queued[2].remoteFolder, "/demo/music");
    for (const auto& t : o.queued) {
        EXPECT_EQ(t.result, 0);
        EXPECT_EQ(t.byteCount, 0);
        EXPECT_EQ(t.continueMode, 0);
        EXPECT_TRUE(engine.RemoveQueuedTask(t.taskId)) << t.taskId;  // the engine holds each id
    }
}

// The sign of a type gives the direction, negative for downloads and positive for uploads. The
// number gives the kind: 1 a single file, 2 several files in one task, 3 a folder, 4 a mirrored
// folder. Sync with rows 1 and 3 downloaded thus gives -1 for a.mkv, then -4 for films.
TEST(Producers, VariantsAndSingleFiles) {
    struct Case {
        bool upload;
        Mode mode;
        std::vector<long> rows;
        std::vector<int32_t> types;
        // Continue mode marks the files' task and the folders' tasks alike; sync leaves the mark
        // at 0.
        bool continued;
    } cases[] = {
        {false, Mode::kPlain, {3}, {-1}, false},
        {false, Mode::kSync, {1}, {-4}, false},
        {false, Mode::kSync, {1, 3}, {-1, -4}, false},
        {false, Mode::kContinue, {1, 3, 4}, {-2, -3}, true},  // never a mirror
        {true, Mode::kPlain, {3}, {1}, false},
        {true, Mode::kPlain, {3, 4, 5}, {2}, false},
        {true, Mode::kSync, {1, 2, 3}, {1, 4, 4}, false},  // the files plain, the folders mirrored
        {true, Mode::kContinue, {2, 3}, {1, 3}, true},
    };
    for (const Case& c : cases) {
        ZR_QornClient engine;
        const Outcome o = c.upload ? QueueUploads(&engine, {kPane, c.rows}, "/home/u/out",
                                                  "/demo.BACK", c.mode, true, 1)
                                   : QueueDownloads(&engine, {kPane, c.rows}, "/home/u/in", "/demo",
                                                    c.mode, true, 1);
        // A wrong count must stop the test here, since the loop below indexes the queued tasks by
        // the expected types.
        ASSERT_EQ(o.queued.size(), c.types.size()) << c.upload << c.rows.size();
        for (size_t i = 0; i < c.types.size(); ++i) {
            EXPECT_EQ(o.queued[i].type, c.types[i]) << i;
            EXPECT_EQ(o.queued[i].continueMode, c.continued ? 1 : 0) << i;
        }
    }
    // One file: its names field holds the name; an upload's local path is the full path.
    ZR_QornClient engine;
    const Outcome down =
        QueueDownloads(&engine, {kPane, {3}}, "/home/u/in", "/demo", Mode::kPlain, true, 1);
    EXPECT_EQ(down.queued[0].names, "a.mkv");
    // A single download keeps the target folder here and the name apart, unlike the single upload
    // below.
    EXPECT_EQ(down.queued[0].localFolder, "/home/u/in");
    const Outcome up =
        QueueUploads(&engine, {kPane, {3}}, "/", "/demo.BACK", Mode::kPlain, true, 1);
    EXPECT_EQ(up.queued[0].localFolder, "/a.mkv");  // a root folder gets no second '/'
    EXPECT_EQ(up.queued[0].names, "a.mkv");
    // Several: full local paths, CR LF after each, the local path empty.
    const Outcome joint = QueueUploads(&engine, {kPane, {3, 5}}, "/home//u/out/", "/demo.BACK",
                                       Mode::kPlain, true, 1);
    // The doubled and the trailing '/' of the folder passed in are gone from each path.
    EXPECT_EQ(joint.queued[0].names, "/home/u/out/a.mkv\r\n/home/u/out/c.pdf\r\n");
    EXPECT_EQ(joint.queued[0].localFolder, "");
}

TEST(Producers, SelectionsThatQueueNothing) {
    ZR_QornClient engine;
    const std::vector<long> none;
    const std::vector<long> parentOnly = {0};
    // The pane has rows 0 to 5, so 9 names no entry and must be skipped without being read.
    const std::vector<long> pastTheEnd = {0, 9};
    EXPECT_TRUE(
        QueueDownloads(&engine, {kPane, none}, "/in", "/demo", Mode::kPlain, true, 1).log.empty());
    // Row 0 is passed over before names are checked: its ".." logs nothing, while a ".." in a
    // later row is reported as unsafe (see the next test).
    Outcome o = QueueDownloads(&engine, {kPane, parentOnly}, "/in", "/demo", Mode::kPlain, true, 1);
    EXPECT_TRUE(o.queued.empty());
    EXPECT_TRUE(o.log.empty());
    EXPECT_TRUE(QueueDownloads(&engine, {kPane, pastTheEnd}, "/in", "/demo", Mode::kPlain, true, 1)
                    .queued.empty());
    // The root is refused as a download target, with a line in the log, though an upload may start
    // from it.
    o = QueueDownloads(&engine, {kPane, {3}}, "/", "/demo", Mode::kPlain, true, 1);
    EXPECT_EQ(o.log, std::vector<std::string>{"Local dir not found"});
    EXPECT_TRUE(
        QueueUploads(&engine, {kPane, {3}}, "", "/demo", Mode::kPlain, true, 1).log.empty());
    EXPECT_TRUE(
        QueueUploads(&engine, {kPane, {3}}, "/out", "", Mode::kPlain, true, 1).queued.empty());

    // A listed name that began with '/': nothing of the selection is queued, silently.
    std::vector<ZRC_ftpres> absolute = kPane;
    // Row 4 is b.txt. The good rows 1 and 3 selected with it must not be queued either.
    absolute[4].flag = 0;
    o = QueueDownloads(&engine, {absolute, {1, 3, 4}}, "/in", "/demo", Mode::kPlain, true, 1);
    EXPECT_TRUE(o.queued.empty());
    EXPECT_TRUE(o.log.empty());
    // Local entries carry no such flag.
    EXPECT_EQ(QueueUploads(&engine, {absolute, {4}}, "/out", "/demo", Mode::kPlain, true, 1)
                  .queued.size(),
              1u);
    // The upload just above took the last id given out, one below the counter. Once it is removed
    // the engine must be empty, which also proves that none of the refused selections left a task
    // behind.
    EXPECT_TRUE(engine.RemoveQueuedTask(engine.taskIdCounter - 1));
    EXPECT_EQ(engine.QueuedTaskCount(), 0u);
}

TEST(Producers, UnsafeNamesQueueNothingAndAreLogged) {
    struct Case {
        // A std::string with an explicit length, since a plain C string would end at the zero byte
        // of "a\0b" and lose the case.
        std::string name;
        int32_t type;
        // Control bytes appear as \x and two hex digits, so CR LF reads \x0d\x0a and cannot split
        // the log line; a backslash is logged as it is.
        std::string line;
    } cases[] = {
        {"../x", 1, "Unsafe file or dir name ../x"},
        {"..", 0, "Unsafe file or dir name .."},
        {".", 0, "Unsafe file or dir name ."},
        {"a/b", 0, "Unsafe file or dir name a/b"},
        {"a\\b", 1, "Unsafe file or dir name a\\b"},
        {"a\r\nb", 1, "Unsafe file or dir name a\\x0d\\x0ab"},
        {std::string("a\0b", 3), 1, "Unsafe file or dir name a\\x00b"},
        {"", 1, "Unsafe file or dir name "},
    };
    for (const Case& c : cases) {
        std::vector<ZRC_ftpres> entries = kPane;
        entries.emplace_back(1, c.type, 1, 1, c.name);
        // The bad entry comes last, after a good folder and a good file, so a check made while
        // queueing would already have queued tasks or used ids. All names have to pass before the
        // first id is taken.
        const std::vector<long> rows = {1, 3, static_cast<long>(entries.size() - 1)};
        for (const bool upload : {false, true}) {
            ZR_QornClient engine;
            const Outcome o = upload ? QueueUploads(&engine, {entries, rows}, "/out", "/demo",
                                                    Mode::kPlain, true, 1)
                                     : QueueDownloads(&engine, {entries, rows}, "/in", "/demo",
                                                      Mode::kSync, true, 1);
            EXPECT_TRUE(o.queued.empty()) << c.line;
            EXPECT_EQ(engine.QueuedTaskCount(), 0u) << c.line;
            EXPECT_EQ(o.log, std::vector<std::string>{c.line}) << upload;
            EXPECT_EQ(engine.taskIdCounter, 1) << c.line;  // no id was taken
        }
    }
}

TEST(Producers, IdsWrapAndJoins) {
    ZR_QornClient engine;
    // The files' task takes the largest id and the folder's task wraps to 1. A plain increment
    // would overflow a signed integer, which is undefined.
    engine.taskIdCounter = INT32_MAX;
    const Outcome o =
        QueueDownloads(&engine, {kPane, {1, 3}}, "/in", "/demo", Mode::kPlain, true, 1);
    ASSERT_EQ(o.queued.size(), 2u);
    EXPECT_EQ(o.queued[0].taskId, INT32_MAX);
    EXPECT_EQ(o.queued[1].taskId, 1);

    EXPECT_EQ(JoinLocalPath("/home/u", "a"), "/home/u/a");
    EXPECT_EQ(JoinLocalPath("/home//u//", "a"), "/home/u/a");
    EXPECT_EQ(JoinLocalPath("/", "a"), "/a");
    // A leading "//" shrinks to one '/' like any other run, so no network-style prefix survives.
    EXPECT_EQ(JoinLocalPath("//srv/share", "a"), "/srv/share/a");
    EXPECT_EQ(JoinRemotePath("/", "a"), "/a");
    EXPECT_EQ(JoinRemotePath("/demo/", "a"), "/demo/a");
    EXPECT_EQ(JoinRemotePath("/demo////x", "a"), "/demo/x/a");
}

TEST(Producers, WakingSlotsWithoutThreadsWarnsOncePerSlot) {
    ZR_QornClient engine;
    ASSERT_TRUE(engine.Setup());
    std::vector<std::string> log;
    engine.slotCount = 1;
    WakeTransferSlots(&engine, log);
    EXPECT_TRUE(log.empty());  // slot 0 is the command slot
    engine.slotCount = 3;
    WakeTransferSlots(&engine, log);
    // Of three slots only 1 and 2 are woken, and each adds its own warning.
    EXPECT_EQ(log, (std::vector<std::string>{kWakeFailed, kWakeFailed}));
}

}  // namespace
