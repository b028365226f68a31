// Files changed under a running transfer: a file or folder swapped for a symbolic link after
// the command was checked leads nowhere outside, one file has one writer at a time, and CPUT
// on a full disk answers its error frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/service/ftp/joint_client.h"
#include "tests/support/sandbox_suite.h"
#include "tests/support/service_sandbox.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_data.h"
#include "tests/support/tiny_fs.h"

namespace fs = std::filesystem;
using joint_test::codeOf;
using joint_test::Conn;
using joint_test::JointClient;
using norvo_test::ServiceSandbox;

namespace {

const std::string kBackupUser = std::string(norvo_test::kAdminUser) + ".BACK";

void writeFile(const fs::path& p, const std::string& data) {
    fs::create_directories(p.parent_path());
    norvo_test::writeBytes(p.string(), data);
}
std::string readFile(const fs::path& p) {
    return norvo_test::readBytes(p.string());
}

// Puts a link to `to` in place of `at` (a file or a folder, moved aside).
void swapForLink(const fs::path& at, const fs::path& to) {
    fs::rename(at, at.string() + ".moved");
    fs::create_symlink(to, at);
}

class FileRace : public norvo_test::SandboxSuite<FileRace> {
public:
    static void prepare() {
        fs::path root = box_->root();
        demo_ = box_->demoFolder();
        backup_ = root / "backup";
        secret_ = root / "secret";
        full_ = root / "full";
        fs::create_directories(backup_);
        writeFile(secret_ / "passwd", "secret");
        fs::create_directories(full_);
        box_->writeAccounts(
            ServiceSandbox::adminAccountText(backup_.string()) +
            "[User_user1]\r\nActive_Mode=1\r\nUser_Name=filler\r\nPass_Word=" +
            norvo_test::kAdminPassword +
            "\r\nAccess_Level=10\r\nAccess_OutLevel=10\r\nAccess_upload=1\r\nBackup_dir=" +
            full_.string() + "\r\n");
        box_->set("Norvo_ftp", "No_cmdextend", "0");
        // Room for the racing clients of one address beside the sessions earlier cases leave
        // ending: one address holds half of the records.
        box_->set("Norvo_ftp", "Max_users", "63");
    }

protected:
    static void openClient(JointClient& c, const std::string& user = norvo_test::kAdminUser) {
        c.ftpPort = box_->ports().ftpV4;
        ASSERT_TRUE(c.open(user, norvo_test::kAdminPassword)) << c.lastError;
    }
    // PASV without connecting: the port the service listens on.
    static uint16_t pasvPort(JointClient& c) {
        std::string r = c.cmd("PASV");
        unsigned h[6];
        std::size_t p = r.find('(');
        if (p == std::string::npos || std::sscanf(r.c_str() + p, "(%u,%u,%u,%u,%u,%u)", &h[0],
                                                  &h[1], &h[2], &h[3], &h[4], &h[5]) != 6)
            return 0;
        return static_cast<uint16_t>(h[4] * 256 + h[5]);
    }
    // Everything the data connection delivers until the service closes it.
    static std::string drain(Conn& data) {
        std::string got;
        char buf[65536];
        while (platform::waitReadable(data.fd(), 10000) == platform::kWaitReady) {
            int64_t n = platform::recvSome(data.fd(), buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
        }
        return got;
    }

    static fs::path demo_, backup_, secret_, full_;
};
fs::path FileRace::demo_, FileRace::backup_, FileRace::secret_, FileRace::full_;

// The link goes in between the 150 line and the data connection, the gap a client controls:
// an upload opens its file only then, and must open what it checked or nothing; a download
// opened its file before the 150 and sends that file, whatever its name leads to now.
TEST_F(FileRace, LinkSwappedInAfterTheCheckLeadsNowhereOutside) {
    writeFile(secret_ / "f.txt", "secret");
    struct Case {
        const char* what;
        bool upload;
        std::string command;
        fs::path swapped, target;
        int last;  // the final reply's code
    } cases[] = {
        {"RETR, the file swapped", false, "RETR /demo/r1.txt", demo_ / "r1.txt", secret_ / "passwd",
         226},
        {"RETR, a parent swapped", false, "RETR /demo/r2/f.txt", demo_ / "r2", secret_, 226},
        {"STOR, a parent swapped", true, "STOR /s1/new.txt", backup_ / "s1", secret_, 426},
        {"STOR, the file swapped", true, "STOR /s2.txt", backup_ / "s2.txt", secret_ / "f.txt",
         426},
        {"APPE, a parent swapped", true, "APPE /s3/f.txt", backup_ / "s3", secret_, 426},
    };
    writeFile(demo_ / "r1.txt", "inside");
    writeFile(demo_ / "r2" / "f.txt", "inside");
    fs::create_directories(backup_ / "s1");
    writeFile(backup_ / "s2.txt", "inside");
    writeFile(backup_ / "s3" / "f.txt", "inside");
    box_->giveFolders();  // the uploads may write what they checked
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        JointClient client;
        openClient(client, c.upload ? kBackupUser : norvo_test::kAdminUser);
        uint16_t port = pasvPort(client);
        ASSERT_NE(port, 0);
        ASSERT_EQ(codeOf(client.cmd(c.command)), 150);
        swapForLink(c.swapped, c.target);
        ASSERT_TRUE(client.data.connect(port));
        std::string got;
        if (c.upload) {
            client.data.send("evil");
            client.data.close();
        } else {
            got = drain(client.data);
        }
        std::string last;
        ASSERT_TRUE(client.reply(last));
        EXPECT_EQ(codeOf(last), c.last) << last;
        if (!c.upload) {
            EXPECT_EQ(got, "inside");
        }
    }
    EXPECT_EQ(readFile(secret_ / "passwd"), "secret");
    EXPECT_EQ(readFile(secret_ / "f.txt"), "secret");
    EXPECT_FALSE(fs::exists(secret_ / "new.txt"));

    // A listing opens its folder only once the data connection is up, too.
    writeFile(demo_ / "ld" / "listed.txt", "inside");
    JointClient lister;
    openClient(lister);
    uint16_t port = pasvPort(lister);
    ASSERT_EQ(codeOf(lister.cmd("LIST /demo/ld")), 150);
    swapForLink(demo_ / "ld", secret_);
    ASSERT_TRUE(lister.data.connect(port));
    std::string listing = drain(lister.data);
    std::string last;
    ASSERT_TRUE(lister.reply(last));
    EXPECT_EQ(listing.find("passwd"), std::string::npos) << listing;

    // F256 digests a file of the current folder through the same open.
    writeFile(demo_ / "hd" / "h.txt", "abc");
    fs::create_symlink(secret_ / "passwd", demo_ / "hd" / "out");
    ASSERT_EQ(codeOf(lister.cmd("CWD /demo/hd")), 250);
    EXPECT_EQ(lister.cmd("F256 h.txt"),
              "200 ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\r\n");
    EXPECT_EQ(lister.cmd("F256 out"), "550 file not exist or failed to open\r\n");
}

// SIZE, MDTM, MLST and SIZT while a file keeps changing places with a link to an outside
// file: every answer is the inside file's or "not exist", never the outside file's size or
// times.
TEST_F(FileRace, MetadataThroughASwappedLinkShowsNothingOutside) {
    const fs::path outside = secret_ / "meta.dat", inside = demo_ / "meta.txt",
                   keep = demo_ / "meta.keep";
    writeFile(outside, std::string(123457, 'o'));
    writeFile(keep, "in");
    ASSERT_EQ(platform::setFileTimes(outside.c_str(), 1234567890), 0);
    ASSERT_EQ(platform::setFileTimes(keep.c_str(), 1500000000), 0);
    fs::create_hard_link(keep, inside);
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        const fs::path link = demo_ / ".meta.link", file = demo_ / ".meta.file";
        std::error_code e;
        while (!stop) {
            fs::create_symlink(outside, link, e);
            fs::rename(link, inside, e);
            fs::create_hard_link(keep, file, e);
            fs::rename(file, inside, e);
        }
    });
    JointClient c;
    openClient(c);
    int outsideAnswers = 0, insideAnswers = 0;
    std::string leaked;
    for (int round = 0; round < 300; ++round) {
        for (const char* verb : {"SIZE", "MDTM", "MLST", "SIZT"}) {
            std::string r = c.cmd(std::string(verb) + " /demo/meta.txt");
            if (!r.empty() && r[0] == ' ') {
                std::string end;
                ASSERT_TRUE(c.control.line(end, 10000));  // the MLST listing's last line
            }
            ASSERT_FALSE(r.empty()) << verb;
            if (r.find("123457") != std::string::npos ||
                r.find("1234567890") != std::string::npos) {
                ++outsideAnswers;
                leaked = std::string(verb) + ": " + r;
            } else if (r.find("1500000000") != std::string::npos || r == "213 2\r\n") {
                ++insideAnswers;
            }
        }
    }
    stop = true;
    swapper.join();
    EXPECT_EQ(outsideAnswers, 0) << leaked;
    EXPECT_GT(insideAnswers, 0) << "the inside file was never seen: the race did not run";
}

// A joint transfer resolves its folder at the command; its files are opened request by
// request. The folder swapped for a link in between is not followed outside.
TEST_F(FileRace, JointFolderSwappedAfterTheCommandLeadsNowhereOutside) {
    writeFile(demo_ / "jd" / "a.txt", "inside");
    writeFile(secret_ / "a.txt", "secret");
    JointClient down;
    openClient(down);
    ASSERT_EQ(codeOf(down.cmd("CWD /demo/jd")), 250);
    ASSERT_GT(down.jkey(0), 0);
    ASSERT_TRUE(down.pasv()) << down.lastError;
    ASSERT_TRUE(down.startJoint(false)) << down.lastError;
    // The first answer shows the loop running on the folder it resolved.
    ASSERT_EQ(down.request("FILE 1 1 *a.txt").substr(0, 4), "200 ");
    swapForLink(demo_ / "jd", secret_);
    std::string r = down.request("READ 1 2 0 0 *a.txt");
    EXPECT_EQ(r.substr(0, 4), "500 ") << r;

    fs::create_directories(backup_ / "ju");
    JointClient up;
    openClient(up, kBackupUser);
    ASSERT_EQ(codeOf(up.cmd("CWD /ju")), 250);
    ASSERT_GT(up.jkey(0), 0);
    ASSERT_TRUE(up.pasv()) << up.lastError;
    ASSERT_TRUE(up.startJoint(true)) << up.lastError;
    ASSERT_EQ(up.request("FILE 1 1 *a.txt").substr(0, 4), "200 ");
    swapForLink(backup_ / "ju", secret_);
    r = up.request("OPEN 1 2 0 0 *made.txt");
    EXPECT_EQ(r.substr(0, 4), "500 ") << r;
    r = up.request("MDIR 1 3 0 *made-dir");
    EXPECT_EQ(r.substr(r.size() - 2), " 0") << r;
    EXPECT_FALSE(fs::exists(secret_ / "made.txt"));
    EXPECT_FALSE(fs::exists(secret_ / "made-dir"));
    EXPECT_EQ(readFile(secret_ / "a.txt"), "secret");
}

// Ten uploads to one name at once: the first to open the file writes it whole, every other
// one is refused with its own reply and changes nothing.
TEST_F(FileRace, OneWriterPerFile) {
    constexpr int kUploads = 10;
    const std::size_t kSize = 4u << 20;
    std::vector<std::string> payloads;
    for (int i = 0; i < kUploads; ++i) payloads.push_back(norvo_test::randomBytes(kSize, 100 + i));
    std::vector<JointClient> clients(kUploads);
    std::vector<uint16_t> ports(kUploads);
    for (int i = 0; i < kUploads; ++i) {
        openClient(clients[i], kBackupUser);
        ports[i] = pasvPort(clients[i]);
        ASSERT_NE(ports[i], 0);
    }
    // Every upload has its data connection and its first bytes sent before any finishes.
    for (int i = 0; i < kUploads; ++i) {
        std::string started = clients[i].cmd("STOR /one.bin");
        ASSERT_EQ(codeOf(started), 150) << "upload " << i << ": " << started << "\n"
                                        << ServiceSandbox::readFile(box_->configPath("nlog.txt"));
        ASSERT_TRUE(clients[i].data.connect(ports[i]));
        clients[i].data.send(payloads[i].data(), 65536);
    }
    // The first to open the file holds it; the others' refusals arrive while it still does.
    for (int round = 0; round < 200; ++round) {
        int answered = 0;
        for (JointClient& c : clients)
            answered += platform::waitReadable(c.control.fd(), 0) == platform::kWaitReady;
        if (answered >= kUploads - 1) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::vector<std::thread> rest;
    for (int i = 0; i < kUploads; ++i)
        rest.emplace_back([&, i] {
            clients[i].data.send(payloads[i].data() + 65536, kSize - 65536);
            clients[i].data.close();
        });
    for (auto& t : rest) t.join();
    int done = -1, refused = 0;
    for (int i = 0; i < kUploads; ++i) {
        std::string last;
        ASSERT_TRUE(clients[i].reply(last)) << i;
        if (last.rfind("226 ", 0) == 0) {
            EXPECT_EQ(done, -1) << "two uploads completed";
            done = i;
        } else {
            EXPECT_EQ(last, "426 file is being written by another upload\r\n") << i;
            ++refused;
        }
    }
    ASSERT_GE(done, 0);
    EXPECT_EQ(refused, kUploads - 1);
    EXPECT_TRUE(readFile(backup_ / "one.bin") == payloads[done]) << "the file mixes uploads";
    // The claim ends with the upload: the next one writes.
    JointClient after;
    openClient(after, kBackupUser);
    uint16_t port = pasvPort(after);
    ASSERT_EQ(codeOf(after.cmd("STOR /one.bin")), 150);
    ASSERT_TRUE(after.data.connect(port));
    after.data.send("last");
    after.data.close();
    std::string last;
    ASSERT_TRUE(after.reply(last));
    EXPECT_EQ(codeOf(last), 226) << last;
    EXPECT_EQ(readFile(backup_ / "one.bin"), "last");
}

std::string header(const char* text) {
    std::string h(text);
    h.resize(13, ' ');
    return h + "\r\n";
}

// CPUT onto a full disk: the failed write is answered with the error frame once the client's
// frames end, and the session goes on.
TEST_F(FileRace, CputOnAFullDiskAnswersItsErrorFrame) {
    // Mounted on a folder inside the backup folder: the backup folder itself stays the one
    // the service found at its start.
    norvo_test::TinyFs tiny(full_ / "disk", "256k");
    if (!tiny.mounted()) GTEST_SKIP() << "tmpfs could not be mounted";
    JointClient c;
    openClient(c, "filler.BACK");
    ASSERT_EQ(codeOf(c.cmd("CWD /disk")), 250);
    const std::string data = norvo_test::randomBytes(3 * 524288, 9);
    ASSERT_TRUE(c.control.send("CPUT 0|big.bin\r\n"));
    char h[16] = {};
    ASSERT_TRUE(c.control.exact(h, 15));
    ASSERT_EQ(std::string(h, 15), header("218 0"));
    for (std::size_t at = 0; at < data.size(); at += 524288)
        ASSERT_TRUE(c.control.send(header("218-80000") + data.substr(at, 524288)));
    ASSERT_TRUE(c.control.send(header("228 0")));
    ASSERT_TRUE(c.control.exact(h, 15));
    EXPECT_EQ(std::string(h, 15), header("500 0"));
    EXPECT_EQ(codeOf(c.cmd("NOOP")), 200);
    c.cmd("QUIT");
}

}  // namespace
