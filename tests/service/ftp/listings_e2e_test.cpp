// Listings of local folders against the running service: the exact bytes of every form
// (LIST, NLST, MLSD, the simple form and CLST).
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/file.h"
#include "tests/service/ftp/control_support.h"
#include "tests/support/service_sandbox.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_data.h"

namespace fs = std::filesystem;
using ftp_e2e::Control;
using norvo_test::kAdminPassword;
using norvo_test::kAdminUser;
using norvo_test::ServiceSandbox;

namespace {

// Python's ftplib: logs in on 127.0.0.1 from the source address argv[3] and writes the raw
// bytes of each listing command in argv[5:] ("FORM:COMMAND", FORM "ftp" or "simple") into
// the folder argv[4], one file per command, named by its position.
const char kRawListings[] = R"PY(
import ftplib, sys
port, source, folder = int(sys.argv[1]), sys.argv[3], sys.argv[4]
f = ftplib.FTP(source_address=(source, 0))
f.connect("127.0.0.1", port, timeout=60)
f.login("admin", sys.argv[2])
for i, spec in enumerate(sys.argv[5:]):
    form, command = spec.split(":", 1)
    f.sendcmd("SLST" if form == "simple" else "SLST 1")
    data = bytearray()
    f.retrbinary(command, data.extend)
    open("%s/%d" % (folder, i), "wb").write(data)
f.quit()
)PY";

struct Listed {
    std::string name;
    bool dir = false;
    uint64_t size = 0;
    int64_t mtime = 0;
};

// The entries of a folder as the service lists them: in the folder's own order, hidden
// names left out, links described by what they point to and left out when that lies
// outside `share`.
void listedEntries(const std::string& folder, const std::string& share, std::vector<Listed>& dirs,
                   std::vector<Listed>& files) {
    const fs::path root = fs::canonical(share);
    platform::forEachDirEntry(folder.c_str(), false, [&](const platform::DirEntry& e) {
        if (e.name[0] == '.') return true;
        const fs::path p = fs::path(folder) / e.name;
        std::error_code ec;
        const fs::path real = fs::canonical(p, ec);
        if (ec) return true;
        const auto rel = real.lexically_relative(root);
        if (rel.empty() || *rel.begin() == "..") return true;
        platform::FileStat st;
        if (platform::statPath(p.c_str(), st) != 0) return true;
        if (st.isDir)
            dirs.push_back({e.name, true, 0, st.mtime});
        else if (st.isRegular)
            files.push_back({e.name, false, static_cast<uint64_t>(st.size), st.mtime});
        return true;
    });
}

std::string line(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string line(const char* format, ...) {
    char buf[4200];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    return std::string(buf) + "\r\n";
}

std::string factsTime(int64_t t) {
    std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &tm);
    return buf;
}

// The MLSD line of "..": its time is that of the listing, so the test compares it apart.
constexpr char kParentFacts[] = "type=pdir;modify=";

class Listings : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        box_ = new ServiceSandbox();
        ASSERT_TRUE(box_->ok());
        box_->set("Norvo_ftp", "No_cmdextend", "0");  // CLST is one of the extended commands
        ASSERT_TRUE(box_->startRunning()) << ServiceSandbox::readFile(box_->configPath("nlog.txt"));
    }
    static void TearDownTestSuite() {
        delete box_;
        box_ = nullptr;
    }

    // Runs the listing commands from source address `source`; their raw bytes in order.
    static std::vector<std::string> rawListings(const std::vector<std::string>& specs,
                                                const std::string& source = "127.0.0.1") {
        const fs::path out = fs::path(box_->root()) / ("raw-" + source);
        fs::remove_all(out);
        fs::create_directories(out);
        std::vector<std::string> argv = {
            "/usr/bin/python3", "-c",   kRawListings, std::to_string(box_->ports().ftpV4),
            kAdminPassword,     source, out.string()};
        argv.insert(argv.end(), specs.begin(), specs.end());
        norvo_test::ProcessResult r = norvo_test::runProgram(argv, {}, 300000);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        std::vector<std::string> raw;
        for (std::size_t i = 0; i < specs.size(); ++i)
            raw.push_back(norvo_test::readBytes((out / std::to_string(i)).string()));
        return raw;
    }

    static ServiceSandbox* box_;
};

ServiceSandbox* Listings::box_ = nullptr;

TEST_F(Listings, EveryFormSendsTheFolderInItsOwnOrder) {
    const fs::path demo = box_->demoFolder();
    const fs::path folder = demo / "forms";
    const fs::path outside = fs::path(box_->root()) / "outside";
    fs::create_directories(outside);
    norvo_test::writeBytes((outside / "secret.txt").string(), "secret");
    // Folders, files of several sizes and times, a hidden one, links that stay inside the
    // share and links that leave it, and enough entries for several send blocks.
    for (int i = 0; i < 40; ++i) fs::create_directories(folder / ("dir " + std::to_string(i)));
    for (int i = 0; i < 1500; ++i) {
        const fs::path p =
            folder / ("file-" + std::to_string(i) + std::string(i % 7 * 20, 'x') + ".bin");
        norvo_test::writeBytes(p.string(), std::string(static_cast<std::size_t>(i % 13 * 97), 'a'));
        ASSERT_EQ(platform::setFileTimes(p.c_str(), 1000000000 + int64_t{i} * 86399), 0);
    }
    norvo_test::writeBytes((folder / ".hidden").string(), "h");
    fs::create_symlink(demo / "hello.txt", folder / "link to hello");
    fs::create_symlink(demo, folder / "link to demo");
    fs::create_symlink(outside / "secret.txt", folder / "link out");
    fs::create_symlink(outside, folder / "dir link out");
    fs::create_symlink(folder / "missing", folder / "dangling");

    std::vector<Listed> dirs, files;
    listedEntries(folder.string(), demo.string(), dirs, files);
    ASSERT_EQ(dirs.size(), 41u);
    ASSERT_EQ(files.size(), 1501u);

    std::string list, nlst, mlsd, simple, clst;
    for (const Listed& d : dirs) {
        list += line("drw-rw-rw- 1 user group 0 Feb 01 2008 %s", d.name.c_str());
        mlsd += line("type=dir;modify=%s; %s", factsTime(d.mtime).c_str(), d.name.c_str());
        simple += line("0 0 %" PRIx64 " |%s", d.mtime, d.name.c_str());
        clst += line("200-0 0 %" PRIx64 " |%s", d.mtime, d.name.c_str());
    }
    list += line("drw-rw-rw- 1 user group 0 Feb 01 2008 ..");
    for (const Listed& f : files) {
        list += line("-rw-rw-rw- 1 user group %" PRIu64 " Feb 01 2008 %s", f.size, f.name.c_str());
        nlst += line("%s", f.name.c_str());
        mlsd += line("type=file;modify=%s;size=%" PRIu64 "; %s", factsTime(f.mtime).c_str(), f.size,
                     f.name.c_str());
        simple += line("%" PRIx64 " 1 %" PRIx64 " |%s", f.size, f.mtime, f.name.c_str());
        clst += line("200-%" PRIx64 " 1 %" PRIx64 " |%s", f.size, f.mtime, f.name.c_str());
    }
    clst += line("200 0 0 0 |..");

    const std::vector<std::string> raw =
        rawListings({"ftp:LIST /demo/forms", "ftp:NLST /demo/forms", "ftp:MLSD /demo/forms",
                     "simple:LIST /demo/forms"});
    ASSERT_EQ(raw.size(), 4u);
    EXPECT_TRUE(raw[0] == list) << "LIST: " << raw[0].size() << " bytes, expected " << list.size();
    EXPECT_TRUE(raw[1] == nlst) << "NLST: " << raw[1].size() << " bytes, expected " << nlst.size();
    EXPECT_TRUE(raw[3] == simple) << "simple: " << raw[3].size() << " bytes, expected "
                                  << simple.size();
    // MLSD: "..", with the time of the listing, stands between the folders and the files.
    const std::size_t parent = raw[2].find(std::string("\r\n") + kParentFacts);
    ASSERT_NE(parent, std::string::npos);
    const std::size_t parentEnd = raw[2].find("\r\n", parent + 2);
    ASSERT_NE(parentEnd, std::string::npos);
    const std::string parentLine = raw[2].substr(parent + 2, parentEnd - parent);
    EXPECT_EQ(parentLine.size(), std::string(kParentFacts).size() + 14 + 4 + 2) << parentLine;
    EXPECT_EQ(parentLine.substr(parentLine.size() - 6), "; ..\r\n");
    std::string mlsdWithoutParent = raw[2];
    mlsdWithoutParent.erase(parent + 2, parentLine.size());
    EXPECT_TRUE(mlsdWithoutParent == mlsd) << "MLSD: " << raw[2].size() << " bytes";
    EXPECT_EQ(parent + 2, mlsd.find("type=file;")) << "the parent line follows the last folder";

    // CLST: the same entries as one reply on the control connection.
    Control c = ftp_e2e::open(*box_, false);
    ASSERT_TRUE(c.valid());
    c.cmd(std::string("USER ") + kAdminUser);
    ASSERT_EQ(c.cmd(std::string("PASS ") + kAdminPassword).rfind("230 ", 0), 0u);
    ASSERT_EQ(c.cmd("CWD /demo/forms").rfind("250 ", 0), 0u);
    ASSERT_TRUE(c.send("CLST\r\n"));
    std::string got;
    for (;;) {
        std::string l = c.line();
        ASSERT_FALSE(l.empty()) << "CLST ended early after " << got.size() << " bytes";
        got += l + "\r\n";
        if (l.size() >= 4 && l[3] == ' ') break;
    }
    EXPECT_TRUE(got == clst) << "CLST: " << got.size() << " bytes, expected " << clst.size() << ": "
                             << got.substr(0, 200);
    fs::remove_all(folder);
}

}  // namespace
