// Listings of local folders against the running service: the exact bytes of every form
// (LIST, NLST, MLSD, the simple form and CLST), and the memory that parallel listings of a
// large folder take.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <fstream>
#include <string>
#include <vector>

#include "platform/file.h"
#include "tests/service/ftp/control_support.h"
#include "tests/support/sandbox_suite.h"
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
for i, request in enumerate(sys.argv[5:]):
    form, command = request.split(":", 1)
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

// Python's ftplib: argv[3] sessions, each from its own loopback address 127.0.0.(10+i), log
// in, wait for each other and list argv[4] at once; prints each listing's byte count.
const char kParallelListings[] = R"PY(
import ftplib, sys, threading
port, password, count, path = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), sys.argv[4]
ready = threading.Barrier(count)
sizes = [0] * count
def run(i):
    f = ftplib.FTP(source_address=("127.0.0.%d" % (10 + i), 0))
    f.connect("127.0.0.1", port, timeout=120)
    f.login("admin", password)
    f.sendcmd("SLST 1")
    ready.wait()
    def take(block):
        sizes[i] += len(block)
    f.retrbinary("LIST " + path, take)
    f.quit()
threads = [threading.Thread(target=run, args=(i,)) for i in range(count)]
for t in threads: t.start()
for t in threads: t.join()
print(" ".join(str(n) for n in sizes))
)PY";

// The MLSD line of "..": its time is that of the listing, so the test compares it apart.
constexpr char kParentFacts[] = "type=pdir;modify=";

class Listings : public norvo_test::SandboxSuite<Listings> {
public:
    static void prepare() {
        box_->set("Norvo_ftp", "No_cmdextend", "0");  // CLST is one of the extended commands
    }

protected:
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
};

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

// Parallel listings of a large folder hold no more than a few blocks each, and give their
// memory back when they end.
TEST_F(Listings, ParallelListingsOfALargeFolderTakeBoundedMemory) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "resident size is not the service's own under ThreadSanitizer";
#endif
    const int sessions = 12;
    const int files = norvo_test::sanitized() ? 8000 : 20000;
    const fs::path demo = box_->demoFolder();
    const fs::path large = demo / "large";
    const fs::path small = demo / "small";
    fs::create_directories(large);
    fs::create_directories(small);
    // Long names: each entry a folder reader holds costs a few hundred bytes.
    const std::string padding(190, 'n');
    for (int i = 0; i < files; ++i) {
        const fs::path p = large / (padding + std::to_string(i));
        std::ofstream(p.string()).put('x');
    }
    norvo_test::writeBytes((small / "one").string(), "1");
    auto listAll = [&](const std::string& path) {
        return norvo_test::runProgram(
            {"/usr/bin/python3", "-c", kParallelListings, std::to_string(box_->ports().ftpV4),
             kAdminPassword, std::to_string(sessions), path},
            {}, 300000);
    };
    // The workers, their stacks and their allocators are all in use after the first round.
    norvo_test::ProcessResult warm = listAll("/demo/small");
    ASSERT_EQ(warm.exitCode, 0) << warm.err;

    const int pid = box_->servicePid();
    ASSERT_GT(pid, 0);
    // Writing 5 resets the peak resident size (VmHWM) to the current one.
    std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
    const long before = norvo_test::processStatusKb(pid, "VmRSS");
    ASSERT_GT(before, 0);
    norvo_test::ProcessResult r = listAll("/demo/large");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const long peak = norvo_test::processStatusKb(pid, "VmHWM");
    const long after = norvo_test::processStatusKb(pid, "VmRSS");

    // Every session got the whole folder.
    const std::size_t lineBytes =
        std::string("-rw-rw-rw- 1 user group 1 Feb 01 2008 \r\n").size() + padding.size();
    std::size_t expected = std::string("drw-rw-rw- 1 user group 0 Feb 01 2008 ..\r\n").size();
    for (int i = 0; i < files; ++i) expected += lineBytes + std::to_string(i).size();
    std::string sizes;
    for (int i = 0; i < sessions; ++i) sizes += (i ? " " : "") + std::to_string(expected);
    EXPECT_EQ(r.out, sizes + "\n");

    // The listings together sent more than 50 MB; a listing that read its folder into
    // memory first holds megabytes of it per session.
    EXPECT_LT(peak - before, 16 * 1024) << "peak RSS " << before << " KiB -> " << peak << " KiB";
    EXPECT_LT(after - before, 6 * 1024)
        << "RSS " << before << " KiB -> " << after << " KiB after the listings";
    fs::remove_all(large);
    fs::remove_all(small);
}

}  // namespace
