// Transfers through the engine's transfer slots against the real service: single-file and
// joint downloads and uploads over every kind of data connection, sizes around the block
// size, resume, skip and file times, the disk thread, and a stop in the middle of a file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/file.h"
#include "tests/client/engine/engine_harness.h"
#include "tests/support/service_sandbox.h"
#include "tests/support/test_data.h"

namespace fs = std::filesystem;
using engine_test::Harness;
using norvo_test::kAdminPassword;
using norvo_test::readBytes;
using norvo_test::ServiceSandbox;
using norvo_test::writeBytes;

namespace {

// connect() takes both the host address and the service port from v6, and hands tls to
// SetServerPara in three places, so a mode has TLS in all three or in none.
struct Mode {
    const char* what;
    bool v6, tls, fixed, fixedResponse;
};
// The tests that need only one connection kind use kModes[0], so the first row has to stay the
// plain CONN mode; putting another row in front silently moves those tests to it.
const Mode kModes[] = {
    {"CONN", false, false, true, false},
    {"CONN with response", false, false, true, true},
    {"CONS", false, true, true, false},
    {"PASV", false, false, false, false},
    {"PASV with PROT P", false, true, false, false},
    {"EPSV", true, false, false, false},
};

// Gives whole seconds, so two files whose times differ only in the fraction compare equal. A file
// that can't be read by stat gives -1, which differs from the time of any file dated 1970 or
// later.
int64_t mtimeOf(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_mtime) : -1;
}

class EngineTransfer : public testing::Test {
protected:
    // One service runs for the whole suite, and release() hands its ownership to the raw static
    // pointer that TearDownTestSuite deletes. Files that one test leaves in the demo or backup
    // folder are still there for the next one, so a new test needs remote names of its own.
    static void SetUpTestSuite() { box = engine_test::makeEngineService(0).release(); }
    static void TearDownTestSuite() {
        delete box;
        box = nullptr;
    }
    // A fatal failure here makes gtest skip the test body, so a service that didn't start is
    // reported as a failure and box is not dereferenced as null.
    void SetUp() override { ASSERT_NE(box, nullptr); }
    static std::string backupFolder() { return box->root() + "/backup"; }

    // Logs slot 0 in with the mode and starts one transfer slot.
    static bool connect(Harness& h, const Mode& m, bool backup, bool jointCheck = false) {
        const char* host = m.v6 ? "::1" : "127.0.0.1";
        // Parameters and options are all in place before start(), and tests that change
        // diskIoOption likewise do so before they call connect().
        h.engine.SetServerPara(host, "admin", kAdminPassword, "", m.tls, m.fixed,
                               m.v6 ? box->ports().ftpV6 : box->ports().ftpV4, 0, backup, m.tls,
                               m.fixedResponse, m.tls);
        h.engine.jointCheckOption = jointCheck ? 1 : 0;
        // Of the two slots, slot 0 does the log-in and slot 1 the transfers. If start() fails the
        // log-in isn't tried, and callers print slot 0's errorText to see why a connect failed.
        return h.start(2) && h.run(kOpLogin) == 1;
    }
    // Queues the task, wakes the transfer slot and waits for its record.
    static ZR_QornClient_Taskdata run(Harness& h, ZR_QornClient_Taskdata t,
                                      uint32_t waitMs = 120000) {
        // The count is taken before the task is queued; taken later, it could already include the
        // record of a quick task, and the wait would then run until its timeout.
        const size_t before = h.records().size();
        t.valid = 1;
        t.taskId = h.engine.NextTaskId();
        queueTask(&h.engine, t);
        h.engine.WakeTransferSlots();
        // On a timeout the caller gets a default-constructed record rather than the last one, so
        // the result of an earlier task can't pass for this one's.
        if (!h.waitRecords(before + 1, waitMs)) return ZR_QornClient_Taskdata();
        // The newest record belongs to this task only because one task is queued at a time. Tests
        // that queue a batch, or must act while a task is running, queue by hand instead.
        return h.records().back();
    }
    // The meaning of local and names depends on the type. Downloads take a local folder, with one
    // name or a list in which each name ends in CR LF. A single upload takes the full path of the
    // local file as local and the remote name in names. A joint upload leaves local empty and
    // lists full local paths. The valid flag and the task id are left for whoever queues the task.
    static ZR_QornClient_Taskdata task(int type, const std::string& remote,
                                       const std::string& local, const std::string& names) {
        ZR_QornClient_Taskdata t;
        t.type = type;
        t.remoteFolder = remote;
        t.localFolder = local;
        t.names = names;
        return t;
    }
    static ServiceSandbox* box;
};
ServiceSandbox* EngineTransfer::box = nullptr;

// Six modes with the joint check off and on make 12 rounds. Each round uses two harnesses, because
// the backup flag that separates the demo folder from the backup folder is given at connect. The
// data is 1048579 bytes, two blocks of 524288 and 3 bytes more, so the file ends in a short piece.
TEST_F(EngineTransfer, EveryKindOverEveryDataConnection) {
    const std::string data = norvo_test::randomBytes(1048576 + 3, 21);
    writeBytes(box->demoFolder() + "/modes.bin", data);
    writeBytes(box->demoFolder() + "/second.bin", data.substr(0, 1000));
    for (const Mode& m : kModes)
        for (bool check : {false, true}) {
            SCOPED_TRACE(std::string(m.what) + (check ? " joint check" : ""));
            // Both halves of a round share this folder: the joint upload sends the
            // joint/second.bin that the joint download has put there.
            norvo_test::TempFolder local;
            {
                Harness h;
                ASSERT_TRUE(connect(h, m, false, check)) << h.slot0().errorText;
                auto r =
                    run(h, task(kTaskFileDownload, "/demo", local.path().string(), "modes.bin"));
                EXPECT_EQ(r.result, 100) << r.errorText;
                EXPECT_EQ(r.byteCount, static_cast<int64_t>(data.size()));
                EXPECT_EQ(readBytes(local.file("modes.bin")), data);
                EXPECT_EQ(mtimeOf(local.file("modes.bin")),
                          mtimeOf(box->demoFolder() + "/modes.bin"));
                fs::remove(local.file("modes.bin"));
                r = run(h, task(kTaskJointDownload, "/demo", local.file("joint"),
                                "modes.bin\r\nsecond.bin\r\n"));
                EXPECT_EQ(r.result, 100) << r.errorText;
                EXPECT_EQ(r.successCount, 2);
                EXPECT_EQ(r.failureCount, 0);
                EXPECT_EQ(readBytes(local.file("joint/modes.bin")), data);
                EXPECT_EQ(readBytes(local.file("joint/second.bin")), data.substr(0, 1000));
            }
            {
                Harness h;
                ASSERT_TRUE(connect(h, m, true, check)) << h.slot0().errorText;
                const std::string up = local.file("up.bin");
                writeBytes(up, data);
                // The round before left the same bytes under this name, and they would satisfy the
                // content check even if this upload moved nothing. Removing a file that doesn't
                // exist is no error, so the first round passes here too.
                fs::remove(backupFolder() + "/up.bin");
                auto r = run(h, task(kTaskFileUpload, "/", up, "up.bin"));
                EXPECT_EQ(r.result, 100) << r.errorText;
                EXPECT_EQ(readBytes(backupFolder() + "/up.bin"), data);
                EXPECT_EQ(mtimeOf(backupFolder() + "/up.bin"), mtimeOf(up));
                // Gives /joint4, /joint4c, /joint6 or /joint6c. The five IPv4 modes share their
                // folders, so from the second of them on the joint upload meets files already on
                // the service and must still count both as successes.
                const std::string upFolder =
                    std::string("/joint") + (m.v6 ? "6" : "4") + (check ? "c" : "");
                r = run(h, task(kTaskJointUpload, upFolder, "",
                                up + "\r\n" + local.file("joint/second.bin") + "\r\n"));
                EXPECT_EQ(r.result, 100) << r.errorText;
                EXPECT_EQ(r.successCount, 2);
                EXPECT_EQ(readBytes(backupFolder() + upFolder + "/up.bin"), data);
                EXPECT_EQ(readBytes(backupFolder() + upFolder + "/second.bin"),
                          data.substr(0, 1000));
                EXPECT_EQ(mtimeOf(backupFolder() + upFolder + "/up.bin"), mtimeOf(up));
            }
        }
}

TEST_F(EngineTransfer, SizesAroundTheBlockSize) {
    // Covers an empty file, one byte, one block less one, exactly one block, one block and a byte,
    // exactly two blocks, and 3145729 bytes, which is six blocks and a byte.
    const size_t sizes[] = {0, 1, 524287, 524288, 524289, 1048576, 3 * 1048576 + 1};
    norvo_test::TempFolder local;
    Harness h;
    // With the backup flag set, "/" is the backup folder for both directions, so each download
    // fetches what the upload just before it stored.
    ASSERT_TRUE(connect(h, kModes[0], true));
    std::string list;
    for (size_t size : sizes) {
        SCOPED_TRACE(size);
        // A hex escape runs on as long as hex digits follow. The "t" and the "." end theirs, but a
        // letter from a to f in their place would be read as part of the escape.
        const std::string name =
            "size" + std::to_string(size) + " \xc3\xa9t\xc3\xa9.bin";  // UTF-8 and a blank
        const std::string data = norvo_test::randomBytes(size, static_cast<unsigned>(size));
        const std::string up = local.file(name);
        writeBytes(up, data);
        auto r = run(h, task(kTaskFileUpload, "/", up, name));
        EXPECT_EQ(r.result, 100) << r.errorText;
        EXPECT_EQ(readBytes(backupFolder() + "/" + name), data);
        // The single download is given an existing folder, while the joint download further down
        // names a "jd" folder that the test doesn't create.
        fs::create_directories(local.file("down"));
        r = run(h, task(kTaskFileDownload, "/", local.file("down"), name));
        EXPECT_EQ(r.result, 100) << r.errorText;
        EXPECT_EQ(readBytes(local.file("down/" + name)), data);
        EXPECT_EQ(mtimeOf(local.file("down/" + name)), mtimeOf(backupFolder() + "/" + name));
        list += name + "\r\n";
    }
    auto r = run(h, task(kTaskJointDownload, "/", local.file("jd"), list));
    EXPECT_EQ(r.result, 100) << r.errorText;
    // One success for each entry of sizes, the empty file included; this count and the one after
    // the joint upload change with the array.
    EXPECT_EQ(r.successCount, 7);
    std::string paths;
    for (size_t size : sizes) {
        const std::string name = "size" + std::to_string(size) + " \xc3\xa9t\xc3\xa9.bin";
        EXPECT_EQ(readBytes(local.file("jd/" + name)), readBytes(local.file(name))) << size;
        paths += local.file(name) + "\r\n";
    }
    // Neither level of /ju/deeper is created by the test, so the upload has to make a nested
    // folder.
    r = run(h, task(kTaskJointUpload, "/ju/deeper", "", paths));
    EXPECT_EQ(r.result, 100) << r.errorText;
    EXPECT_EQ(r.successCount, 7);
    for (size_t size : sizes) {
        const std::string name = "size" + std::to_string(size) + " \xc3\xa9t\xc3\xa9.bin";
        EXPECT_EQ(readBytes(backupFolder() + "/ju/deeper/" + name), readBytes(local.file(name)))
            << size;
    }
}

TEST_F(EngineTransfer, ResumeSkipAndWholeTransfers) {
    const std::string data = norvo_test::randomBytes(5 * 1048576 + 17, 33);
    writeBytes(box->demoFolder() + "/resume.bin", data);
    // Only a remote file above 2 MiB continues.
    const std::string below = norvo_test::randomBytes(2 * 1048576 - 1, 34);
    writeBytes(box->demoFolder() + "/below.bin", below);
    norvo_test::TempFolder local;
    Harness h;
    ASSERT_TRUE(connect(h, kModes[0], false));
    struct Case {
        const char* what;
        // Kept as a reference because the loop picks the remote name by comparing this address
        // with that of data. A copied string would have another address, and each case would then
        // fetch below.bin.
        const std::string& remote;
        std::string partial;
        // Expected byteCount, which counts the bytes moved by the task and not the size of the
        // file. The remote file has 5242897 bytes, so continuing after 3145728 moves 2097169,
        // while a case that goes whole moves the full size. The changed tail keeps the length of 3
        // MiB and differs in its last byte only, so length alone must not be enough to continue.
        int64_t moved;
    } cases[] = {
        {"3 MiB continue", data, data.substr(0, 3 * 1048576),
         static_cast<int64_t>(data.size() - 3 * 1048576)},
        {"1 MiB goes whole", data, data.substr(0, 1048576), static_cast<int64_t>(data.size())},
        {"1.5 MiB goes whole", data, data.substr(0, 1048576 + 524288),
         static_cast<int64_t>(data.size())},
        {"changed tail goes whole", data, data.substr(0, 3 * 1048576 - 1) + "X",
         static_cast<int64_t>(data.size())},
        {"remote just below 2 MiB goes whole", below, below.substr(0, 1048576 + 524288),
         static_cast<int64_t>(below.size())},
    };
    for (int joint = 0; joint < 2; ++joint)
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (joint ? " joint" : ""));
            const std::string name = &c.remote == &data ? "resume.bin" : "below.bin";
            // Overwrites the complete file that the previous case left, so each case starts from
            // its own partial copy.
            writeBytes(local.file(name), c.partial);
            auto t = joint ? task(kTaskJointDownload, "/demo", local.path().string(), name + "\r\n")
                           : task(kTaskFileDownload, "/demo", local.path().string(), name);
            t.continueMode = 1;
            auto r = run(h, t);
            EXPECT_EQ(r.result, 100) << r.errorText;
            EXPECT_EQ(r.byteCount, c.moved);
            EXPECT_EQ(readBytes(local.file(name)), c.remote);
        }
    // Skip by size and time; by size alone with file times off.
    auto r = run(h, task(kTaskFileDownload, "/demo", local.path().string(), "resume.bin"));
    // A skipped file also reports 100, and only the byte count of 0 tells it from a transfer. The
    // skip relies on the loop having left a whole resume.bin that carries the service's file time.
    EXPECT_EQ(r.result, 100);
    EXPECT_EQ(r.byteCount, 0);
    platform::setFileTimes(local.file("resume.bin").c_str(), 1000000);
    r = run(h, task(kTaskFileDownload, "/demo", local.path().string(), "resume.bin"));
    EXPECT_EQ(r.byteCount, static_cast<int64_t>(data.size()));  // time differs: fetched again
    // The fetch just above gave the file the service's time again, so it is set off once more. Now
    // only the size matches, which is enough for a skip when fileTime is 0.
    platform::setFileTimes(local.file("resume.bin").c_str(), 1000000);
    auto t = task(kTaskFileDownload, "/demo", local.path().string(), "resume.bin");
    t.fileTime = 0;
    r = run(h, t);
    EXPECT_EQ(r.byteCount, 0);

    // Upload resume: the service's copy of 3 MiB continues.
    Harness b;
    // Uploads need a connect with the backup flag, hence a second engine beside h.
    ASSERT_TRUE(connect(b, kModes[0], true));
    writeBytes(backupFolder() + "/resume-up.bin", data.substr(0, 3 * 1048576));
    box->giveFolders();  // the service's user continues the file
    writeBytes(local.file("resume-up.bin"), data);
    t = task(kTaskFileUpload, "/", local.file("resume-up.bin"), "resume-up.bin");
    t.continueMode = 1;
    r = run(b, t);
    EXPECT_EQ(r.result, 100) << r.errorText;
    EXPECT_EQ(r.byteCount, static_cast<int64_t>(data.size() - 3 * 1048576));
    EXPECT_EQ(readBytes(backupFolder() + "/resume-up.bin"), data);
    // The single upload completed the service's copy, so it is cut back to 3 MiB to give the joint
    // upload something to continue.
    writeBytes(backupFolder() + "/resume-up.bin", data.substr(0, 3 * 1048576));
    box->giveFolders();
    t = task(kTaskJointUpload, "/", "", local.file("resume-up.bin") + "\r\n");
    t.continueMode = 1;
    r = run(b, t);
    EXPECT_EQ(r.result, 100) << r.errorText;
    EXPECT_EQ(r.byteCount, static_cast<int64_t>(data.size() - 3 * 1048576));
    EXPECT_EQ(readBytes(backupFolder() + "/resume-up.bin"), data);
}

// A joint upload asks FILE for the next file ahead of the current file's OPEN: every file must
// still be judged by what the service holds under its own name when its turn comes: a copy in
// place is skipped, a changed one replaced, a missing local file fails alone, and a name sent
// twice in a row ends with the second file's bytes, though they match what the service held
// before the first.
TEST_F(EngineTransfer, AJointUploadJudgesEachFileByItsOwnAnswer) {
    norvo_test::TempFolder local;
    const std::string remote = backupFolder() + "/ahead";
    fs::remove_all(remote);
    fs::create_directories(remote);
    struct File {
        const char* path;  // below the local folder
        std::string bytes;
        const char* remoteBefore;  // nullptr: none on the service
    } files[] = {
        {"same.txt", "in place", "in place"}, {"new.txt", "brand new", nullptr},
        {"changed.txt", "v2 bytes", "v1"},    {"x/twice.txt", "first", "old"},
        {"y/twice.txt", "abc", nullptr},      {"last.txt", "the last", nullptr},
    };
    std::string list;
    fs::create_directories(local.file("x"));
    fs::create_directories(local.file("y"));
    for (const File& f : files) {
        writeBytes(local.file(f.path), f.bytes);
        // Local and remote copies get the same time, so the size decides: same.txt has 8 bytes on
        // both sides and is skipped, changed.txt has 8 against 2 and is sent.
        platform::setFileTimes(local.file(f.path).c_str(), 1600000000);
        if (f.remoteBefore != nullptr) {
            const std::string there = remote + "/" + fs::path(f.path).filename().string();
            writeBytes(there, f.remoteBefore);
            platform::setFileTimes(there.c_str(), 1600000000);
        }
        list += local.file(f.path) + "\r\n";
        // gone.txt is listed but never created, and it stands between two files that must be sent,
        // so an upload that stopped at the failure would miss the later ones.
        if (std::string(f.path) == "new.txt") list += local.file("gone.txt") + "\r\n";
    }
    // Has to come after the remote files are written, since the service's user must be able to
    // replace them.
    box->giveFolders();
    Harness h;
    ASSERT_TRUE(connect(h, kModes[0], true));
    const auto r = run(h, task(kTaskJointUpload, "/ahead", "", list));
    // Seven names are listed. The skipped same.txt counts as a success, and gone.txt is the one
    // failure.
    EXPECT_EQ(r.successCount, 6) << r.errorText;
    EXPECT_EQ(r.failureCount, 1);
    // In list order: new.txt, changed.txt, the two twice.txt files and last.txt, 33 bytes
    // together.
    EXPECT_EQ(r.byteCount, 9 + 8 + 5 + 3 + 8);  // everything but the copy in place
    for (const char* n : {"same.txt", "new.txt", "changed.txt", "last.txt"})
        EXPECT_EQ(readBytes(remote + "/" + n), readBytes(local.file(n))) << n;
    EXPECT_EQ(readBytes(remote + "/twice.txt"), "abc");
    EXPECT_FALSE(fs::exists(remote + "/gone.txt"));
}

TEST_F(EngineTransfer, AFailedLocalWriteFailsItsTaskOnly) {
    const std::string data = norvo_test::randomBytes(3 * 524288, 51);
    // The remote file is called "full" so that a download into the folder /dev opens the device
    // /dev/full, where Linux fails every write for lack of space.
    writeBytes(box->demoFolder() + "/full", data);
    norvo_test::TempFolder local;
    Harness h;
    h.engine.diskIoOption = 0;
    ASSERT_TRUE(connect(h, kModes[0], false));
    // /dev/full takes no byte: the download aborts its data, the next task of the same batch
    // runs normally.
    for (const std::string& folder : {std::string("/dev"), local.path().string()}) {
        // Both tasks are queued before the single wake, so the failing one and the good one are in
        // the queue together; run() would wait for the first before queueing the second.
        ZR_QornClient_Taskdata t = task(kTaskFileDownload, "/demo", folder, "full");
        t.valid = 1;
        t.taskId = h.engine.NextTaskId();
        queueTask(&h.engine, t);
    }
    h.engine.WakeTransferSlots();
    ASSERT_TRUE(h.waitRecords(2, 60000));
    const auto r = h.records();
    // With one transfer slot the records come in the order of the queue, so the first belongs to
    // /dev and the second to the temporary folder.
    EXPECT_EQ(r[0].result, -1);
    EXPECT_EQ(r[1].result, 100) << r[1].errorText;
    EXPECT_TRUE(readBytes(local.file("full")) == data);
}

TEST_F(EngineTransfer, LargeFileWithAndWithoutTheDiskThread) {
    // 70 MiB in a sanitized build, where the code runs slower, and 200 MiB otherwise.
    const size_t size = norvo_test::sanitized() ? (70u << 20) : (200u << 20);
    const std::string data = norvo_test::randomBytes(size, 77);
    writeBytes(box->demoFolder() + "/large.bin", data);
    norvo_test::TempFolder local;
    for (bool disk : {true, false}) {
        SCOPED_TRACE(disk ? "disk thread" : "direct");
        Harness h;
        h.engine.diskIoOption = disk ? 1 : 0;
        ASSERT_TRUE(connect(h, kModes[0], false));
        // Slot 1 is the transfer slot, and its diskIo object must exist exactly when the option
        // was on at connect.
        EXPECT_EQ(h.engine.slot(1)->diskIo != nullptr, disk);
        auto r = run(h, task(kTaskFileDownload, "/demo", local.path().string(), "large.bin"));
        EXPECT_EQ(r.result, 100) << r.errorText;
        EXPECT_EQ(readBytes(local.file("large.bin")), data);
        EXPECT_EQ(h.logged("parallel disk io:1"), disk);
        // A copy with the service's size and time would be skipped, and the joint download would
        // have nothing to fetch.
        fs::remove(local.file("large.bin"));
        r = run(h, task(kTaskJointDownload, "/demo", local.path().string(), "large.bin\r\n"));
        EXPECT_EQ(r.result, 100) << r.errorText;
        EXPECT_EQ(readBytes(local.file("large.bin")), data);
    }
}

TEST_F(EngineTransfer, StopAllInTheMiddleOfAFileAndTheNextTaskLogsInAgain) {
    const size_t size = norvo_test::sanitized() ? (256u << 20) : (1024u << 20);
    const std::string path = box->demoFolder() + "/huge.bin";
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        // Extending the empty file gives it its full size, reading as zeros, without writing the
        // data out.
        ASSERT_EQ(ftruncate(fileno(f), static_cast<off_t>(size)), 0);
        std::fclose(f);
    }
    norvo_test::TempFolder local;
    Harness h;
    ASSERT_TRUE(connect(h, kModes[0], false));
    ZR_QornClient_Taskdata t = task(kTaskFileDownload, "/demo", local.path().string(), "huge.bin");
    t.valid = 1;
    t.taskId = h.engine.NextTaskId();
    // Queued by hand because run() would wait for the record, and the stop has to come while the
    // file is still moving.
    queueTask(&h.engine, t);
    h.engine.WakeTransferSlots();
    // Waits at most 200 times 20 ms, about 4 seconds, for 8 MiB to arrive. The check after it asks
    // only for more than 0 bytes, so a slow machine that stays below 8 MiB can still go on.
    for (int i = 0; i < 200 && h.engine.session()->downloadedBytes < (8 << 20); ++i)
        platform::sleepMs(20);
    ASSERT_GT(h.engine.session()->downloadedBytes, 0);
    const uint64_t t0 = platform::tickCount64();
    h.engine.StopAll();
    // StopAll has to return within a second, long before the rest of the file could matter.
    EXPECT_LT(platform::tickCount64() - t0, 1000u);
    // A new connect runs a fresh log-in and the next task with it.
    ASSERT_TRUE(h.start(2));
    // Starts and logs in without connect(), so the engine has to work with the server parameters
    // it was given before the stop.
    ASSERT_EQ(h.run(kOpLogin), 1);
    writeBytes(box->demoFolder() + "/after.bin", "after");
    auto r = run(h, task(kTaskFileDownload, "/demo", local.path().string(), "after.bin"));
    EXPECT_EQ(r.result, 100) << r.errorText;
    EXPECT_EQ(readBytes(local.file("after.bin")), "after");
    // The service outlives this test, so the huge file is taken away here.
    fs::remove(path);
}

}  // namespace
