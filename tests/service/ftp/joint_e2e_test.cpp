// Joint transfers, CGET/CPUT, TFBS and the check benchmarks against the running service,
// with a client built on the shared check library (joint_client.h).
#include <gtest/gtest.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "foundations/utf8path.h"
#include "platform/file.h"
#include "ftpcheck/jointcheck.h"
#include "tests/service/ftp/joint_client.h"
#include "tests/support/sandbox_suite.h"
#include "tests/support/service_sandbox.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_data.h"

namespace fs = std::filesystem;
using joint_test::codeOf;
using joint_test::JointClient;
using norvo_test::randomBytes;
using norvo_test::ServiceSandbox;

namespace {

void writeFile(const fs::path& p, const std::string& data, int64_t mtime = 0) {
    fs::create_directories(p.parent_path());
    norvo_test::writeBytes(p.string(), data);
    if (mtime > 0) platform::setFileTimes(p.c_str(), mtime);
}

std::string readFile(const fs::path& p) {
    return norvo_test::readBytes(p.string());
}

int64_t mtimeOf(const fs::path& p) {
    int64_t size = 0, m = 0;
    int kind = 0;
    return utf8Stat(p.c_str(), &size, &kind, &m) ? m : -1;
}

// Every file of `from` has an equal file of the same modification time in `to`.
void expectSameFolder(const fs::path& from, const fs::path& to, std::size_t expectedCount) {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(from)) {
        if (!e.is_regular_file()) continue;
        ++n;
        fs::path other = to / e.path().filename();
        ASSERT_TRUE(fs::exists(other)) << other;
        ASSERT_EQ(fs::file_size(other), fs::file_size(e.path())) << other;
        ASSERT_TRUE(readFile(other) == readFile(e.path())) << other;
        EXPECT_EQ(mtimeOf(other), mtimeOf(e.path())) << other;
    }
    EXPECT_EQ(n, expectedCount);
}

// The data segments a connection has received so far: what arrived in one segment left the
// service in one send.
uint32_t dataSegmentsIn(platform::Socket s) {
    tcp_info info{};
    socklen_t length = sizeof info;
    if (getsockopt(s, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return 0;
    return info.tcpi_data_segs_in;
}

class JointE2e : public norvo_test::SandboxSuite<JointE2e> {
public:
    static void prepare() {
        fs::path root = box_->root();
        demo_ = box_->demoFolder();
        backup_ = root / "backup";
        fs::create_directories(backup_);
        // The folder of many files: the block boundaries, an empty file, UTF-8 names, one
        // large file of some thirty blocks, and small ones to make up a thousand.
        fs::path many = demo_ / "many";
        const std::size_t big = 16u << 20;
        const std::size_t sizes[] = {0, 1, 524287, 524288, 524289};
        int64_t t = 1500000000;
        int n = 0;
        for (std::size_t s : sizes)
            writeFile(many / ("edge_" + std::to_string(s) + ".bin"), randomBytes(s, n++), t += 61);
        writeFile(many / "große Datei 大.bin", randomBytes(big, 77), t += 61);
        writeFile(many / "ελληνικά.txt", "utf-8 name", t += 61);
        for (int i = 0; static_cast<int>(n) < 998; ++i, ++n)
            writeFile(many / ("small_" + std::to_string(i) + ".dat"),
                      randomBytes(static_cast<std::size_t>(i * 37 % 9000), n), t += 7);
        manyCount_ = 0;
        for (const auto& e : fs::directory_iterator(many))
            manyCount_ += e.is_regular_file() ? 1 : 0;
        writeFile(demo_ / "edge" / "five.bin", randomBytes(5u << 20, 5), 1600000000);
        writeFile(demo_ / "edge" / "two.bin", randomBytes(2u << 20, 6));
        writeFile(demo_ / "edge" / "empty.bin", "");
        writeFile(demo_ / "edge" / "block.bin", randomBytes(524288, 7));
        writeFile(demo_ / "edge" / "three.bin", randomBytes((3u << 20) + 1, 8));
        fs::create_directories(demo_ / "edge" / "folder");
        box_->writeAccounts(
            ServiceSandbox::adminAccountText(backup_.string()) +
            "[User_guest]\r\nActive_Mode=1\r\nUser_Name=guest\r\nPass_Word=guest-pass-2\r\n"
            "Access_Level=10\r\nAccess_OutLevel=10\r\n");
        box_->set("Norvo_ftp", "No_cmdextend", "0");
    }

protected:
    static void openClient(JointClient& c, const std::string& user = norvo_test::kAdminUser,
                           const std::string& password = norvo_test::kAdminPassword) {
        c.ftpPort = box_->ports().ftpV4;
        ASSERT_TRUE(c.open(user, password)) << c.lastError;
    }
    // JKEY, the data connection and the joint command.
    static void startJoint(JointClient& c, bool upload, int mode = 2, bool econn = true) {
        ASSERT_GT(c.jkey(mode), 0);
        ASSERT_TRUE(econn ? c.econn() : c.pasv()) << c.lastError;
        ASSERT_TRUE(c.startJoint(upload)) << c.lastError;
    }
    static std::vector<std::string> namesOf(const fs::path& folder) {
        std::vector<std::string> v;
        for (const auto& e : fs::directory_iterator(folder))
            if (e.is_regular_file()) v.push_back(e.path().filename().string());
        return v;
    }

    static fs::path demo_, backup_;
    static std::size_t manyCount_;
};
fs::path JointE2e::demo_, JointE2e::backup_;
std::size_t JointE2e::manyCount_ = 0;

TEST_F(JointE2e, FolderDownloadsAndUploadsInEveryCheckMode) {
    const fs::path many = demo_ / "many";
    const std::vector<std::string> names = namesOf(many);
    ASSERT_EQ(names.size(), 1000u);
    for (int mode : {0, 1, 2}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        fs::path local = fs::path(box_->root()) / ("down" + std::to_string(mode));
        fs::create_directories(local);
        JointClient c;
        openClient(c);
        ASSERT_EQ(codeOf(c.cmd("CWD /demo/many")), 250);
        startJoint(c, false, mode, mode != 1);  // mode 1 over a passive connection
        int done = 0, failed = 0;
        uint64_t bytes = 0;
        c.download(names, local.string() + "/", mode, false, done, failed, bytes);
        EXPECT_EQ(c.finish().substr(0, 23), "226 joint transfer done") << c.lastError;
        EXPECT_EQ(done, 1000);
        EXPECT_EQ(failed, 0) << c.lastError;
        if (mode > 0) {
            EXPECT_GT(c.checkedBlocks, 30);  // every block carried a value
        } else {
            EXPECT_EQ(c.checkedBlocks, 0);
        }
        expectSameFolder(many, local, 1000);

        // And back up into the backup folder.
        JointClient u;
        openClient(u, std::string(norvo_test::kAdminUser) + ".BACK");
        std::string dir = "up" + std::to_string(mode);
        ASSERT_EQ(codeOf(u.cmd("MKD " + dir)) / 100, 2) << "MKD";
        ASSERT_EQ(codeOf(u.cmd("CWD /" + dir)), 250);
        startJoint(u, true, mode);
        std::vector<std::string> paths;
        for (const std::string& n : names) paths.push_back((local / n).string());
        done = failed = 0;
        bytes = 0;
        u.upload(paths, mode, false, done, failed, bytes);
        EXPECT_EQ(u.finish().substr(0, 23), "226 joint transfer done") << u.lastError;
        EXPECT_EQ(done, 1000);
        expectSameFolder(many, backup_ / dir, 1000);
        fs::remove_all(local);
    }
}

TEST_F(JointE2e, ResumedFilesContinueFromTheirOffset) {
    const fs::path five = demo_ / "edge" / "five.bin";
    const std::string whole = readFile(five);
    fs::path local = fs::path(box_->root()) / "resume";
    writeFile(local / "five.bin", whole.substr(0, 3u << 20));
    // Downloads five.bin with resume on into local; done and the bytes that moved.
    auto resumedDownload = [&](int& done, uint64_t& bytes) {
        JointClient c;
        openClient(c);
        ASSERT_EQ(codeOf(c.cmd("CWD /demo/edge")), 250);
        startJoint(c, false);
        int failed = 0;
        c.download({"five.bin"}, local.string() + "/", 2, true, done, failed, bytes);
        EXPECT_EQ(c.finish().substr(0, 3), "226");
    };
    {
        int done = 0;
        uint64_t bytes = 0;
        resumedDownload(done, bytes);
        EXPECT_EQ(done, 1);
        EXPECT_EQ(bytes, uint64_t(2u << 20));  // only the missing part moved
        EXPECT_TRUE(readFile(local / "five.bin") == whole);
    }
    {
        // A service copy that differs in its last 512 bytes before the offset is not continued.
        std::string damaged = whole.substr(0, 3u << 20);
        damaged[(3u << 20) - 100] ^= 1;
        writeFile(local / "five.bin", damaged);
        int done = 0;
        uint64_t bytes = 0;
        resumedDownload(done, bytes);
        EXPECT_EQ(bytes, uint64_t(5u << 20));
        EXPECT_TRUE(readFile(local / "five.bin") == whole);
    }
    {
        // Upload: the partial copy in the backup folder continues.
        writeFile(backup_ / "five.bin", whole.substr(0, 3u << 20));
        box_->giveFolders();
        writeFile(local / "five.bin", whole, 1600000000);
        JointClient u;
        openClient(u, std::string(norvo_test::kAdminUser) + ".BACK");
        startJoint(u, true);
        int done = 0, failed = 0;
        uint64_t bytes = 0;
        u.upload({(local / "five.bin").string()}, 2, true, done, failed, bytes);
        EXPECT_EQ(u.finish().substr(0, 3), "226");
        EXPECT_EQ(bytes, uint64_t(2u << 20));
        EXPECT_TRUE(readFile(backup_ / "five.bin") == whole);
        EXPECT_EQ(mtimeOf(backup_ / "five.bin"), 1600000000);
    }
}

TEST_F(JointE2e, DamagedBlockOrLineEndsTheTransferWith426) {
    fs::path local = fs::path(box_->root()) / "damage";
    writeFile(local / "a.bin", randomBytes(700000, 9));
    writeFile(local / "b.bin", randomBytes(10, 10));
    for (int mode : {1, 2}) {
        JointClient u;
        openClient(u, std::string(norvo_test::kAdminUser) + ".BACK");
        startJoint(u, true, mode);
        int done = 0, failed = 0;
        uint64_t bytes = 0;
        u.upload({(local / "a.bin").string(), (local / "b.bin").string()}, mode, false, done,
                 failed, bytes, 1);
        EXPECT_EQ(u.finish(false), "426 joint transfer done\r\n");
        EXPECT_FALSE(fs::exists(backup_ / "b.bin"));  // nothing after the damaged block
        // The session goes on.
        EXPECT_EQ(codeOf(u.cmd("NOOP")), 200);
    }
    // A line signed with another service value (an earlier JKEY) is refused.
    JointClient c;
    openClient(c);
    ASSERT_EQ(codeOf(c.cmd("CWD /demo/edge")), 250);
    startJoint(c, false);
    c.serverValue ^= 1;
    ASSERT_TRUE(c.sendLine("FILE 1 2 *five.bin"));
    EXPECT_TRUE(c.data.closedByPeer(30000));
    EXPECT_EQ(c.finish(false), "426 joint transfer done\r\n");
}

// A file that another writer cuts while a READ sends it gets no DEOF (which would tell the
// client it has the file): the exchange ends with 426, with and without block check values
// (the buffered and the file-cache send).
TEST_F(JointE2e, ReadOfAFileCutMeanwhileGetsNoDeof) {
    const fs::path cut = demo_ / "cut";
    for (int mode : {0, 1, 2}) {
        SCOPED_TRACE("check mode " + std::to_string(mode));
        const std::string data = randomBytes(24u << 20, 40 + mode);
        writeFile(cut / "big.bin", data);
        JointClient c;
        openClient(c);
        ASSERT_EQ(codeOf(c.cmd("CWD /demo/cut")), 250);
        startJoint(c, false, mode);
        // A small receive window keeps the service from reading far ahead of the client.
        platform::setReceiveBufferSize(c.data.fd(), 65536);
        char t[32];
        std::snprintf(t, sizeof t, " 0 %d", mode);
        ASSERT_EQ(codeOf(c.request("READ " + c.nextId() + t + " *big.bin")), 200) << c.lastError;
        std::vector<char> block(524288);
        std::string rec;
        for (int i = 0; i < 2; ++i) {
            int length = 0;
            ASSERT_TRUE(c.readLine(rec)) << c.lastError;
            ASSERT_EQ(std::sscanf(rec.c_str(), "DATA %*x %*x %d", &length), 1) << rec;
            ASSERT_TRUE(c.data.exact(block.data(), static_cast<std::size_t>(length)));
        }
        // Another writer makes it a file of twelve bytes.
        norvo_test::writeBytes((cut / "big.bin").string(), "twelve bytes");
        bool deof = false;
        while (c.readLine(rec, 30000)) {
            if (rec.compare(0, 5, "DEOF ") == 0) {
                deof = true;
                break;
            }
            int length = 0;
            if (std::sscanf(rec.c_str(), "DATA %*x %*x %d", &length) != 1 ||
                !c.data.exact(block.data(), static_cast<std::size_t>(length)))
                break;
        }
        EXPECT_FALSE(deof);
        EXPECT_EQ(c.finish(false), "426 joint transfer done\r\n");
        EXPECT_EQ(codeOf(c.cmd("NOOP")), 200);
    }
}

TEST_F(JointE2e, SubProtocolEdgeCases) {
    JointClient c;
    openClient(c);
    ASSERT_EQ(codeOf(c.cmd("CWD /demo/edge")), 250);
    // Without JKEY: refused before any data connection; the same after a joint transfer.
    EXPECT_EQ(c.cmd("RETR *"), "550 parameter not ready\r\n");
    EXPECT_EQ(c.cmd("JKEY 0"), "450 bad parameter\r\n");
    EXPECT_EQ(c.cmd("JKEY zz"), "450 bad parameter\r\n");
    EXPECT_EQ(codeOf(c.cmd("JKEY 12ab")), 200);  // mode 0: no block check values
    EXPECT_EQ(codeOf(c.cmd("JKEY 12ab 2")), 201);
    startJoint(c, false);
    std::string r;
    // A missing file: 500, and the next request is served.
    r = c.request("READ 1 10 0 2 *missing.bin");
    EXPECT_EQ(r.substr(0, 4), "500 ");
    r = c.request("FILE 1 10 *two.bin");
    EXPECT_EQ(r.substr(0, 4), "200 ");
    EXPECT_NE(r.find(" 1 2097152 "), std::string::npos) << r;
    // A check value in upper case is accepted.
    ASSERT_TRUE(c.data.send(c.signedLine("FILE 1 11 *folder", true)));
    ASSERT_TRUE(c.readLine(r));
    EXPECT_NE(r.find(" 0 0 0"), std::string::npos) << r;  // not a regular file
    r = c.request("MDIR 1 12 *folder");
    EXPECT_EQ(r.substr(r.size() - 2), " 1");
    // READ beyond the end: 200, then DEOF with end flag 1 and no DATA.
    r = c.request("READ 1 13 9999999 2 *two.bin");
    EXPECT_EQ(r.substr(0, 4), "200 ");
    ASSERT_TRUE(c.readLine(r));
    EXPECT_EQ(r.substr(0, 5), "DEOF ");
    EXPECT_EQ(r.substr(r.size() - 2), " 1");
    // TFBS: below the lowest offset, and on a file not larger than 2 MiB.
    r = c.request("TFBS 1 14 fffff *five.bin");
    EXPECT_NE(r.find(" -1 *0"), std::string::npos) << r;
    r = c.request("TFBS 1 15 100000 *two.bin");
    EXPECT_NE(r.find(" -3 *0"), std::string::npos) << r;
    r = c.request("TFBS 1 16 200000 *five.bin");
    uint8_t sample[512];
    ASSERT_EQ(readFileBlockAt((demo_ / "edge" / "five.bin").c_str(), sample, 0x200000, nullptr),
              512);
    char digest[72];
    fileTailDigest(sample, 512, digest);
    EXPECT_NE(r.find(" 512 *" + std::string(digest, 60)), std::string::npos) << r;
    // A name that is a path ends the transfer.
    JointClient bad;
    openClient(bad);
    ASSERT_EQ(codeOf(bad.cmd("CWD /demo/edge")), 250);
    startJoint(bad, false);
    ASSERT_TRUE(bad.sendLine("FILE 1 2 *../edge/two.bin"));
    EXPECT_TRUE(bad.data.closedByPeer(30000));
    EXPECT_EQ(bad.finish(false), "426 joint transfer done\r\n");
    // The reply sequence grows from the request's: s + 1 + (t mod 100) + session index.
    {
        r = c.request("FILE 1 1000 *two.bin");
        unsigned long seq = std::stoul(r.substr(r.find(' ', 4) + 1), nullptr, 16);
        EXPECT_GE(seq, 0x1001u);
        EXPECT_LT(seq, 0x1001u + 100u + 64u);
    }
    // Requests sent behind a READ are dropped: the service answers the READ and its data,
    // then waits for a new request.
    ASSERT_TRUE(
        c.data.send(c.signedLine("READ 1 21 0 0 *block.bin") + c.signedLine("FILE 1 22 *two.bin")));
    ASSERT_TRUE(c.readLine(r));
    EXPECT_EQ(r.substr(0, 4), "200 ");
    {
        // Without the PASA login flag the service sends blocks of 507904 bytes.
        std::string rec;
        std::vector<char> block(524288);
        std::vector<int> lengths;
        for (;;) {
            ASSERT_TRUE(c.readLine(rec));
            if (rec.compare(0, 5, "DEOF ") == 0) break;
            int length = 0;
            ASSERT_EQ(std::sscanf(rec.c_str(), "DATA %*x %*x %d", &length), 1) << rec;
            lengths.push_back(length);
            ASSERT_TRUE(c.data.exact(block.data(), static_cast<std::size_t>(length)));
        }
        EXPECT_EQ(lengths, (std::vector<int>{507904, 16384}));
        EXPECT_FALSE(c.readLine(rec, 500));  // no answer to the dropped FILE
    }
    // EXIT needs no check value.
    ASSERT_TRUE(c.data.send("EXIT 1 20 0|\r\n"));
    EXPECT_EQ(c.finish(false), "226 joint transfer done\r\n");
    // The joint values went with the transfer.
    ASSERT_TRUE(c.econn());
    EXPECT_EQ(c.cmd("RETR *"), "550 parameter not ready\r\n");
}

// A request that arrived together with the next one is answered with it: the answers to a
// FILE pipelined with its READ leave in one piece with the file's data; a reply is never held
// while the service waits for more from the client, nor lost when the exchange ends.
TEST_F(JointE2e, PipelinedRequestsAreAnsweredTogether) {
    const std::string name = "small_1.dat";  // 37 bytes
    const std::string bytes = readFile(demo_ / "many" / name);
    ASSERT_EQ(bytes.size(), 37u);
    JointClient c;
    openClient(c);
    ASSERT_EQ(codeOf(c.cmd("CWD /demo/many")), 250);
    startJoint(c, false, 0);
    std::string r;
    // A whole exchange, so that the acknowledgements of the set-up are behind us.
    ASSERT_EQ(c.request("FILE 1 2 *" + name).substr(0, 4), "200 ");
    for (int round = 0; round < 3; ++round) {
        const uint32_t before = dataSegmentsIn(c.data.fd());
        ASSERT_TRUE(
            c.data.send(c.signedLine("FILE 1 3 *" + name) + c.signedLine("READ 1 4 0 0 *" + name)));
        ASSERT_TRUE(c.readLine(r)) << c.lastError;
        EXPECT_NE(r.find(" 1 37 "), std::string::npos) << r;
        ASSERT_TRUE(c.readLine(r)) << c.lastError;
        EXPECT_EQ(r.substr(0, 4), "200 ");
        ASSERT_TRUE(c.readLine(r)) << c.lastError;
        int length = 0;
        ASSERT_EQ(std::sscanf(r.c_str(), "DATA %*x %*x %d", &length), 1) << r;
        ASSERT_EQ(length, 37);
        std::string block(37, '\0');
        ASSERT_TRUE(c.data.exact(block.data(), block.size()));
        EXPECT_EQ(block, bytes);
        ASSERT_TRUE(c.readLine(r)) << c.lastError;
        EXPECT_EQ(r.substr(0, 5), "DEOF ");
        EXPECT_EQ(dataSegmentsIn(c.data.fd()) - before, 1u) << "round " << round;
    }
    // The next line only begun: FILE is answered at once.
    const std::string read = c.signedLine("READ 1 6 0 0 *" + name);
    ASSERT_TRUE(c.data.send(c.signedLine("FILE 1 5 *" + name) + read.substr(0, 10)));
    ASSERT_TRUE(c.readLine(r, 5000)) << c.lastError;
    EXPECT_EQ(r.substr(0, 4), "200 ");
    ASSERT_TRUE(c.data.send(read.substr(10)));
    ASSERT_TRUE(c.readLine(r)) << c.lastError;
    EXPECT_EQ(r.substr(0, 4), "200 ");
    for (;;) {
        ASSERT_TRUE(c.readLine(r)) << c.lastError;
        if (r.compare(0, 5, "DEOF ") == 0) break;
        std::string block(37, '\0');
        ASSERT_TRUE(c.data.exact(block.data(), block.size()));
    }
    // FILE and EXIT together: FILE's answer, then the end.
    ASSERT_TRUE(c.data.send(c.signedLine("FILE 1 7 *" + name) + "EXIT 1 8 0|\r\n"));
    ASSERT_TRUE(c.readLine(r)) << c.lastError;
    EXPECT_NE(r.find(" 1 37 "), std::string::npos) << r;
    EXPECT_EQ(c.finish(false), "226 joint transfer done\r\n");
    // FILE and a line of a wrong check value: FILE's answer, then the failure.
    JointClient d;
    openClient(d);
    ASSERT_EQ(codeOf(d.cmd("CWD /demo/many")), 250);
    startJoint(d, false, 0);
    ASSERT_TRUE(d.data.send(d.signedLine("FILE 1 2 *" + name) + "FILE 1 3 *" + name + "|" +
                            std::string(60, 'a') + "\r\n"));
    ASSERT_TRUE(d.readLine(r)) << d.lastError;
    EXPECT_NE(r.find(" 1 37 "), std::string::npos) << r;
    EXPECT_EQ(d.finish(false), "426 joint transfer done\r\n");
    // An upload's FILE for the next file sent with the current file's OPEN: both answers in
    // one piece.
    JointClient u;
    openClient(u, std::string(norvo_test::kAdminUser) + ".BACK");
    box_->giveFolders();
    startJoint(u, true);
    ASSERT_EQ(u.request("FILE 1 2 *first.txt").substr(0, 4), "200 ");
    const uint32_t before = dataSegmentsIn(u.data.fd());
    ASSERT_TRUE(u.data.send(u.signedLine("FILE 1 3 *second.txt") +
                            u.signedLine("OPEN 1 4 0 0 *first.txt")));
    ASSERT_TRUE(u.readLine(r)) << u.lastError;
    EXPECT_NE(r.find(" 0 0 0"), std::string::npos) << r;
    ASSERT_TRUE(u.readLine(r)) << u.lastError;
    EXPECT_EQ(r.substr(0, 4), "200 ");
    EXPECT_EQ(dataSegmentsIn(u.data.fd()) - before, 1u);
    ASSERT_TRUE(u.sendLine("DATA 1 5 5 0"));
    ASSERT_TRUE(u.data.send("hello", 5));
    ASSERT_TRUE(u.sendLine("DEOF 1 6 5f5e1000 0"));
    ASSERT_TRUE(u.sendLine("EXIT 1 7 0"));
    EXPECT_EQ(u.finish(false), "226 joint transfer done\r\n");
    EXPECT_EQ(readFile(backup_ / "first.txt"), "hello");
}

// A large block of an upload without check values goes from the socket into the file: it takes
// exactly the block's bytes, so the lines sent right behind it are read as lines, and a block
// cut short by a closed connection leaves in the file what arrived.
TEST_F(JointE2e, LargeUploadBlocksTakeExactlyTheirBytes) {
    const std::string first = randomBytes(300001, 31), second = randomBytes(524288, 32);
    JointClient u;
    openClient(u, std::string(norvo_test::kAdminUser) + ".BACK");
    box_->giveFolders();
    startJoint(u, true, 0);
    ASSERT_EQ(u.request("OPEN 1 2 0 0 *large.bin").substr(0, 4), "200 ");
    ASSERT_TRUE(u.data.send(
        u.signedLine("DATA 1 3 300001 0") + first + u.signedLine("DATA 1 4 524288 0") + second +
        u.signedLine("DEOF 1 5 5f5e1000 0") + u.signedLine("FILE 1 6 *large.bin")));
    std::string r;
    ASSERT_TRUE(u.readLine(r)) << u.lastError;
    EXPECT_NE(r.find(" 1 824289 1600000000"), std::string::npos) << r;
    EXPECT_TRUE(readFile(backup_ / "large.bin") == first + second);
    ASSERT_EQ(u.request("OPEN 1 7 0 0 *cut.bin").substr(0, 4), "200 ");
    ASSERT_TRUE(u.data.send(u.signedLine("DATA 1 8 400000 0") + first.substr(0, 250000)));
    u.data.close();
    EXPECT_EQ(u.finish(false), "426 joint transfer done\r\n");
    EXPECT_TRUE(readFile(backup_ / "cut.bin") == first.substr(0, 250000));
}

TEST_F(JointE2e, UploadSideRequests) {
    JointClient u;
    openClient(u, std::string(norvo_test::kAdminUser) + ".BACK");
    fs::create_directories(backup_ / "keep");
    writeFile(backup_ / "gone" / "x.txt", "x");
    box_->giveFolders();
    startJoint(u, true);
    std::string r = u.request("DELF 1 2 *keep");  // a folder: nothing deleted, answered 1
    EXPECT_EQ(r.substr(r.size() - 2), " 1");
    EXPECT_TRUE(fs::is_directory(backup_ / "keep"));
    r = u.request("DELD 1 3 *nothing-here");
    EXPECT_EQ(r.substr(r.size() - 2), " 1");
    r = u.request("DELD 1 4 *gone");
    EXPECT_EQ(r.substr(r.size() - 2), " 1");
    EXPECT_FALSE(fs::exists(backup_ / "gone"));
    r = u.request("MDIR 1 5 5f5e1000 *made");
    EXPECT_EQ(r.substr(r.size() - 2), " 1");
    EXPECT_EQ(mtimeOf(backup_ / "made"), 0x5f5e1000);
    // OPEN with the append flag on a missing file creates it.
    r = u.request("OPEN 1 6 1 2 *appended.txt");
    EXPECT_EQ(r.substr(0, 4), "200 ");
    ASSERT_TRUE(u.sendLine("DATA 1 7 5 0"));
    ASSERT_TRUE(u.data.send("hello", 5));
    ASSERT_TRUE(u.sendLine("DEOF 1 8 5f5e1000 0"));
    r = u.request("FILE 1 9 *appended.txt");
    EXPECT_NE(r.find(" 1 5 1600000000"), std::string::npos) << r;
    EXPECT_EQ(readFile(backup_ / "appended.txt"), "hello");
    // A DATA line announcing 0 or 524289 bytes ends the upload.
    for (const char* length : {"0", "524289"}) {
        JointClient v;
        openClient(v, std::string(norvo_test::kAdminUser) + ".BACK");
        startJoint(v, true);
        ASSERT_EQ(v.request("OPEN 1 6 0 2 *bad.bin").substr(0, 4), "200 ");
        ASSERT_TRUE(v.sendLine(std::string("DATA 1 7 ") + length + " 0"));
        EXPECT_EQ(v.finish(false), "426 joint transfer done\r\n");
    }
    ASSERT_TRUE(u.sendLine("EXIT 1 10 0"));
    EXPECT_EQ(u.finish(false), "226 joint transfer done\r\n");
    // Bytes behind an OPEN line are out of step: the upload ends.
    JointClient w;
    openClient(w, std::string(norvo_test::kAdminUser) + ".BACK");
    startJoint(w, true);
    ASSERT_TRUE(w.data.send(w.signedLine("OPEN 1 6 0 2 *early.bin") + w.signedLine("DATA 1 7 5 0") +
                            "hello"));
    EXPECT_EQ(w.finish(false), "426 joint transfer done\r\n");
    // STOM outside backup mode.
    JointClient plain;
    openClient(plain);
    EXPECT_EQ(plain.cmd("STOM *"), "550 must be in backup mode\r\n");
}

// ---- transfers over the control connection ------------------------------------------------

std::string header(const char* text) {
    std::string h(text);
    h.resize(13, ' ');
    return h + "\r\n";
}

TEST_F(JointE2e, CgetSendsFramesAndRefusesBadRequests) {
    JointClient c;
    openClient(c);
    ASSERT_EQ(codeOf(c.cmd("CWD /demo/edge")), 250);
    struct Case {
        const char* name;
        std::size_t size;
    } cases[] = {{"empty.bin", 0}, {"block.bin", 524288}, {"three.bin", (3u << 20) + 1}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_TRUE(c.control.send(std::string("CGET 0|") + k.name + "\r\n"));
        std::string got;
        std::vector<std::size_t> frames;
        for (;;) {
            char h[16] = {};
            ASSERT_TRUE(c.control.exact(h, 15));
            std::string hs(h, 15);
            if (hs == header("228 0")) break;
            ASSERT_EQ(hs.substr(0, 4), "218-") << hs;
            std::size_t n = std::stoul(hs.substr(4, 9), nullptr, 16);
            frames.push_back(n);
            std::string block(n, '\0');
            ASSERT_TRUE(c.control.exact(block.data(), n));
            got += block;
        }
        EXPECT_TRUE(got == readFile(demo_ / "edge" / k.name));
        if (k.size == 524288) {
            EXPECT_EQ(frames, std::vector<std::size_t>{0x80000});
        }
        if (k.size == 0) {
            EXPECT_TRUE(frames.empty());
        }
    }
    // An offset equal to the size sends only the end; beyond it is refused (13).
    ASSERT_TRUE(c.control.send("CGET 524288|block.bin\r\n"));
    char h[16] = {};
    ASSERT_TRUE(c.control.exact(h, 15));
    EXPECT_EQ(std::string(h, 15), header("228 0"));
    struct Refusal {
        const char* param;
        const char* reply;
    } refusals[] = {
        {"524289|block.bin", "500 13"}, {"0 block.bin", "500 5"},  {"0|../x", "500 6"},
        {"x|block.bin", "500 7"},       {"-1|block.bin", "500 8"}, {"0|nothing.bin", "500 12"}};
    for (const Refusal& r : refusals) {
        ASSERT_TRUE(c.control.send(std::string("CGET ") + r.param + "\r\n"));
        ASSERT_TRUE(c.control.exact(h, 15));
        EXPECT_EQ(std::string(h, 15), header(r.reply)) << r.param;
    }
    EXPECT_EQ(codeOf(c.cmd("NOOP")), 200);  // the session goes on
    // At the shares root outside backup mode.
    ASSERT_EQ(codeOf(c.cmd("CWD /")), 250);
    ASSERT_TRUE(c.control.send("CGET 0|x\r\n"));
    ASSERT_TRUE(c.control.exact(h, 15));
    EXPECT_EQ(std::string(h, 15), header("500 1"));
}

TEST_F(JointE2e, CputReceivesFrames) {
    JointClient c;
    openClient(c, std::string(norvo_test::kAdminUser) + ".BACK");
    const std::string three = randomBytes((3u << 20) + 1, 31);
    struct Case {
        const char* name;
        std::string data;
    } cases[] = {
        {"c_empty.bin", ""}, {"c_block.bin", randomBytes(524288, 32)}, {"c_three.bin", three}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_TRUE(c.control.send(std::string("CPUT 0|") + k.name + "\r\n"));
        char h[16] = {};
        ASSERT_TRUE(c.control.exact(h, 15));
        ASSERT_EQ(std::string(h, 15), header("218 0"));
        for (std::size_t at = 0; at < k.data.size(); at += 524288) {
            std::size_t n = std::min<std::size_t>(524288, k.data.size() - at);
            char t[16];
            std::snprintf(t, sizeof t, "218-%zx", n);
            ASSERT_TRUE(c.control.send(header(t) + k.data.substr(at, n)));
        }
        ASSERT_TRUE(c.control.send(header("228 0")));
        EXPECT_EQ(codeOf(c.cmd("NOOP")), 200);  // no reply after the last frame
        EXPECT_TRUE(readFile(backup_ / k.name) == k.data);
    }
    // A client that gives up keeps what was written; an offset appends.
    ASSERT_TRUE(c.control.send("CPUT 524288|c_block.bin\r\n"));
    char h[16] = {};
    ASSERT_TRUE(c.control.exact(h, 15));
    ASSERT_TRUE(c.control.send(header("218-3") + "abc" + header("550 0")));
    EXPECT_EQ(codeOf(c.cmd("NOOP")), 200);
    EXPECT_EQ(fs::file_size(backup_ / "c_block.bin"), 524291u);
    // A frame announcing more than 524288 bytes cannot be followed: the session ends.
    ASSERT_TRUE(c.control.send("CPUT 0|c_bad.bin\r\n"));
    ASSERT_TRUE(c.control.exact(h, 15));
    ASSERT_TRUE(c.control.send(header("218-80001")));
    EXPECT_TRUE(c.control.closedByPeer(10000));
    // Outside backup mode CPUT is refused and the session goes on.
    JointClient plain;
    openClient(plain);
    ASSERT_EQ(codeOf(plain.cmd("CWD /demo/edge")), 250);
    ASSERT_TRUE(plain.control.send("CPUT 0|x.bin\r\n"));
    ASSERT_TRUE(plain.control.exact(h, 15));
    EXPECT_EQ(std::string(h, 15), header("500 1"));
    EXPECT_EQ(codeOf(plain.cmd("NOOP")), 200);
}

TEST_F(JointE2e, TfbsOnTheControlConnection) {
    JointClient c;
    openClient(c);
    uint8_t sample[512];
    ASSERT_EQ(readFileBlockAt((demo_ / "edge" / "five.bin").c_str(), sample, 3000000, nullptr),
              512);
    char digest[72];
    fileTailDigest(sample, 512, digest);
    struct Case {
        const char* param;
        std::string reply;
    } cases[] = {
        {"3000000 |/demo/edge/five.bin", "200  512 5242880 * " + std::string(digest) + "\r\n"},
        {"1048575 |/demo/edge/five.bin", "450 out of range\r\n"},
        {"1048576 |/demo/edge/two.bin", "550 failed to get file tail\r\n"},
        {"1048576 /demo/edge/two.bin", "450 bad parameters\r\n"},
        {"1048576 |/demo/../etc/passwd", "450 bad parameters\r\n"},
    };
    for (const Case& k : cases)
        EXPECT_EQ(c.cmd(std::string("TFBS ") + k.param), k.reply) << k.param;
}

TEST_F(JointE2e, CheckBenchmarksForTheAdministrator) {
    JointClient guest;
    openClient(guest, "guest", "guest-pass-2");
    EXPECT_EQ(guest.cmd("T256"), "550 unknown command\r\n");
    EXPECT_EQ(guest.cmd("TECC 7 1"), "550 unknown command\r\n");
    JointClient c;
    openClient(c);
    std::string r = c.cmd("TECC 7 1");
    EXPECT_EQ(r.substr(0, 15), "200 Crc rate : ") << r;
    EXPECT_NE(r.find(" ver=1\r\n"), std::string::npos) << r;
    r = c.cmd("TECC 7");
    EXPECT_NE(r.find(" ver=0\r\n"), std::string::npos) << r;
    // T256 with seed 430 against the same digest computed here from its definition.
    std::string expected;
    {
        auto p = norvo_test::runProgram(
            {"/usr/bin/python3", "-c",
             "import hashlib,struct\nseed=430\nb=bytearray(b'\\x54'*1048576)\n"
             "b[0:8]=struct.pack('<II',seed,~seed&0xffffffff)\nh=hashlib.sha256()\n"
             "for p in range(1,2049):\n c=(p-1)%16+1\n o=409600+12*(p-1)\n "
             "b[o:o+8]=struct.pack('<II',seed,c*255+128)\n"
             " h.update(b)\nprint(h.hexdigest())\n"},
            {}, 120000);
        ASSERT_EQ(p.exitCode, 0) << p.err;
        expected = p.out.substr(0, 64);
    }
    r = c.cmd("T256");
    EXPECT_EQ(r.substr(0, 4), "200 ");
    EXPECT_NE(r.find(" " + expected + "\r\n"), std::string::npos) << r;
    // A command sent while T256 runs ends it.
    ASSERT_TRUE(c.control.send("T256 9\r\n"));
    platform::sleepMs(30);
    ASSERT_TRUE(c.control.send("NOOP\r\n"));
    std::string l;
    ASSERT_TRUE(c.reply(l, 60000));
    EXPECT_EQ(l, "500 benchmark failed\r\n");
    ASSERT_TRUE(c.reply(l, 60000));
    EXPECT_EQ(codeOf(l), 200);
}

}  // namespace
