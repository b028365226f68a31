// When and how the ini engine writes its file, and what a failed write leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/file.h"
#include "stores/configdata2.h"
#include "stores/ftpaccount.h"
#include "stores/inirw.h"
#include "stores/storefile.h"
#include "tests/stores/storetestutil.h"

using storetest::crlf;
using storetest::filesIn;
using storetest::modeOf;
using storetest::readBytes;
using storetest::TempFolder;
using storetest::TinyFs;
using storetest::writeBytes;
namespace fs = std::filesystem;

TEST(IniSave, DestructorSavesOnlyPendingChanges) {
    TempFolder dir;
    const std::string path = dir.file("a.ini");
    writeBytes(path, "[A]\nk=1\n");  // LF only: any write would turn it into CR LF
    {
        ZR_IniRW ini;
        ASSERT_TRUE(ini.load(path.c_str()));
        EXPECT_STREQ(ini.getValue("A", "k"), "1");
    }
    EXPECT_EQ(readBytes(path), "[A]\nk=1\n") << "an object that was only read must not write";
    {
        ZR_IniRW ini;
        ini.load(path.c_str());
        ini.setValue("A", "k", "2");
    }
    EXPECT_EQ(readBytes(path), crlf({"[A]", "k=2"}));
    {
        ZR_IniRW ini;
        ini.autoSave = 0;
        ini.load(path.c_str());
        ini.setValue("A", "k", "3");
    }
    EXPECT_EQ(readBytes(path), crlf({"[A]", "k=2"}));
    {
        ZR_IniRW ini;
        ini.load(path.c_str());
        ini.setValue("A", "k", "4");
        ASSERT_TRUE(ini.save());
        writeBytes(path, "[A]\r\nk=other\r\n");  // someone else writes after our save
    }
    EXPECT_EQ(readBytes(path), "[A]\r\nk=other\r\n") << "an explicit save clears the pending mark";
}

TEST(IniSave, SecondLoadSavesThePreviousFileFirst) {
    TempFolder dir;
    const std::string a = dir.file("a.ini"), b = dir.file("b.ini");
    writeBytes(a, crlf({"[A]", "k=1"}));
    writeBytes(b, crlf({"[B]", "k=1"}));
    ZR_IniRW ini;
    ini.load(a.c_str());
    ini.setValue("A", "k", "2");
    ASSERT_TRUE(ini.load(b.c_str()));
    EXPECT_EQ(readBytes(a), crlf({"[A]", "k=2"}));
    EXPECT_EQ(ini.changed, 0);
    EXPECT_STREQ(ini.getValue("B", "k"), "1");
    EXPECT_EQ(ini.getValue("A", "k"), nullptr);
}

TEST(IniSave, MissingFileIsCreatedWithTheOwnersMode) {
    TempFolder dir;
    const std::string plain = dir.file("plain.ini"), secret = dir.file("secret.ini");
    {
        ZR_IniRW ini;
        EXPECT_FALSE(ini.load(plain.c_str()));
        EXPECT_EQ(ini.loaded, 1);
        EXPECT_EQ(ini.getValue("S", "k"), nullptr);
        ASSERT_TRUE(ini.setValue("S", "k", "v"));
        ASSERT_TRUE(ini.save());
    }
    EXPECT_EQ(readBytes(plain), crlf({"[S]", "k=v"}));
    EXPECT_EQ(modeOf(plain), 0644u);
    {
        ZR_IniRW ini;
        ini.newFileMode = ZR_IniRW::kSecretFileMode;
        ini.load(secret.c_str());
        ini.setValue("S", "k", "v");
        ASSERT_TRUE(ini.save());
    }
    EXPECT_EQ(modeOf(secret), 0600u);
    EXPECT_EQ(filesIn(dir.path()).size(), 2u) << "no temporary file may stay behind";
}

TEST(IniSave, ExistingFileKeepsItsModeAndLinkStaysALink) {
    TempFolder dir;
    const std::string real = dir.file("real.ini"), link = dir.file("link.ini");
    writeBytes(real, crlf({"[A]", "k=1"}));
    fs::permissions(real, fs::perms(0640));
    fs::create_symlink(real, link);
    ZR_IniRW ini;
    ini.newFileMode = ZR_IniRW::kSecretFileMode;
    ASSERT_TRUE(ini.load(link.c_str()));
    ini.setValue("A", "k", "2");
    ASSERT_TRUE(ini.save());
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(readBytes(real), crlf({"[A]", "k=2"}));
    EXPECT_EQ(modeOf(real), 0640u);
}

TEST(IniSave, NoPathIsAFailure) {
    ZR_IniRW ini;
    EXPECT_FALSE(ini.load(nullptr));
    EXPECT_FALSE(ini.save());
    EXPECT_EQ(ini.reload(), 0);
}

// The lines of a file that failed while it was read are not the whole file: writing them
// would drop the rest. /proc/self/mem fails its first read (EIO) on Linux.
TEST(IniSave, FileReadOnlyInPartIsNeverWritten) {
    TempFolder dir;
    ZR_IniRW ini;
    ini.autoSave = 0;
    EXPECT_FALSE(ini.load("/proc/self/mem"));
    EXPECT_EQ(ini.reload(), -1);
    EXPECT_TRUE(ini.setValue("A", "k", "v"));
    const std::string whole = dir.file("whole.ini");
    writeBytes(whole, crlf({"[A]", "k=1", "[B]", "x=2"}));
    ini.path = whole;
    EXPECT_FALSE(ini.save());
    EXPECT_EQ(readBytes(whole), crlf({"[A]", "k=1", "[B]", "x=2"}));

    // A later full read makes the object writable again.
    ASSERT_TRUE(ini.load(whole.c_str()));
    ASSERT_TRUE(ini.setValue("A", "k", "3"));
    EXPECT_TRUE(ini.save());
    EXPECT_EQ(readBytes(whole), crlf({"[A]", "k=3", "[B]", "x=2"}));
}

// A save that cannot be completed must say so and leave the old file whole.
// The file systems are real: a tmpfs too small for the new text, and one made read-only
// (the tests run as root, for whom permission bits do not stop a write).
class IniSaveFailure : public ::testing::Test {
protected:
    TempFolder dir;
};

TEST_F(IniSaveFailure, FullFileSystemKeepsOldFile) {
    TinyFs tiny(dir.path() / "tiny", "64k");
    if (!tiny.mounted()) {
        // Without the right to mount, a folder that cannot exist (its parent is a file)
        // still shows that a failed save reports false.
        writeBytes(dir.file("plainfile"), "x");
        ZR_IniRW ini;
        ini.load(dir.file("plainfile/set.ini").c_str());
        ini.setValue("A", "k", "v");
        EXPECT_FALSE(ini.save());
        GTEST_SKIP() << "tmpfs could not be mounted; checked the false result only";
    }
    const std::string path = (tiny.path() / "set.ini").string();
    const std::string old = crlf({"; keep me", "[A]", "k=1"});
    writeBytes(path, old);
    ZR_IniRW ini;
    ASSERT_TRUE(ini.load(path.c_str()));
    // More than the tmpfs holds, in lines no longer than a line may be.
    for (int i = 0; i < 70; ++i)
        ASSERT_TRUE(ini.setValue("A", ("big" + std::to_string(i)).c_str(), std::string(3000, 'x')));
    EXPECT_FALSE(ini.save());
    EXPECT_FALSE(ini.lastError().empty());
    EXPECT_EQ(ini.changed, 1) << "the changes are still pending";
    EXPECT_EQ(readBytes(path), old);
    EXPECT_EQ(filesIn(tiny.path()), std::vector<std::string>{"set.ini"});
    // With room again (the values made smaller) the pending changes are written.
    for (int i = 0; i < 70; ++i)
        ASSERT_TRUE(ini.removeKey("A", ("big" + std::to_string(i)).c_str()));
    ASSERT_TRUE(ini.setValue("A", "big", "small"));
    ASSERT_TRUE(ini.save());
    EXPECT_EQ(readBytes(path), crlf({"; keep me", "[A]", "big=small", "k=1"}));
}

TEST_F(IniSaveFailure, ReadOnlyFolderKeepsOldFile) {
    TinyFs tiny(dir.path() / "ro", "64k");
    if (!tiny.mounted()) GTEST_SKIP() << "tmpfs could not be mounted";
    const std::string path = (tiny.path() / "myaccount.ini").string();
    const std::string old = crlf({"[A]", "k=1"});
    writeBytes(path, old);
    ASSERT_TRUE(tiny.makeReadOnly());
    ZR_IniRW ini;
    ASSERT_TRUE(ini.load(path.c_str()));
    ini.setValue("A", "k", "2");
    EXPECT_FALSE(ini.save());
    EXPECT_EQ(readBytes(path), old);
}

// A save killed midway (here: a child process that saves in a loop, killed while its
// temporary file exists) leaves the target whole and its temporary file behind; the next save
// removes it. Temporary files of a save still running, and names that only resemble the
// naming, stay.
TEST(IniSave, NextSaveRemovesTheTempFileOfAKilledSave) {
    TempFolder dir;
    const std::string path = dir.file("set.ini");
    const std::string old = crlf({"[A]", "k=1"});
    writeBytes(path, old);
    auto temps = [&] {
        std::vector<std::string> t;
        for (const std::string& n : filesIn(dir.path()))
            if (n != "set.ini") t.push_back(n);
        return t;
    };
    const std::string big(16 << 20, 'x');
    bool left = false;
    for (int attempt = 0; attempt < 20 && !left; ++attempt) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::string err;
            for (;;) zr_store::replaceFile(path, big, 0644, err);
        }
        for (int i = 0; i < 2000 && temps().empty(); ++i) ::usleep(500);
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        left = !temps().empty();
    }
    ASSERT_TRUE(left) << "no save was ever caught midway";
    const std::string target = readBytes(path);
    EXPECT_TRUE(target == old || target == big) << "the target was damaged";

    // A save in progress holds its temporary file; an unrelated name is not of our naming.
    const std::string running = dir.file("set.ini.0badcafe.tmp"), other = dir.file("set.ini.tmp");
    writeBytes(running, "in progress");
    writeBytes(other, "not ours");
    platform::FileHandle claim;
    ASSERT_EQ(
        platform::openFile(running.c_str(), platform::kOpenRead | platform::kOpenOneWriter, claim),
        0);

    std::string err;
    ASSERT_TRUE(zr_store::replaceFile(path, "new", 0644, err)) << err;
    EXPECT_EQ(readBytes(path), "new");
    std::vector<std::string> rest = temps();
    std::sort(rest.begin(), rest.end());
    EXPECT_EQ(rest, (std::vector<std::string>{"set.ini.0badcafe.tmp", "set.ini.tmp"}));
}

// The store writers of the settings and the accounts refuse to save over a file that the
// ini engine could not hold whole, and say so; the file stays as it was.
TEST(IniSave, StoresNeverSaveOverAFilePastTheLimits) {
    TempFolder dir;
    // A comment longer than a line may be, with text behind it that a cut would lose.
    const std::string longLine = "; " + std::string(4000, 'c') + "\r\n";
    struct Case {
        const char* name;
        std::string text;
        std::function<bool(const std::string&, std::string& warning, std::string& error)>
            readAndWrite;
    };
    const Case cases[] = {
        {"set.ini",
         "[Norvo_ftp]\r\n" + longLine + "Max_users=40\r\n[Norvo_http]\r\nMax_session=100\r\n",
         [](const std::string& path, std::string& warning, std::string& error) {
             ZR_ConfigData2 m;
             EXPECT_TRUE(m.readFile(path.c_str()));
             EXPECT_EQ(m.Max_users, 40);
             warning = m.readWarning();
             m.Max_users = 41;
             const bool ok = m.writeFile(path.c_str());
             error = m.lastError();
             return ok;
         }},
        {"myaccount.ini",
         "[User_admin]\r\nUser_Name=boss\r\n" + longLine + "[User_guest]\r\nUser_Name=g\r\n",
         [](const std::string& path, std::string& warning, std::string& error) {
             ZR_FtpAccount t;
             EXPECT_TRUE(t.loadAccountFile(path.c_str()));
             EXPECT_STREQ(t.accountAt(0)->userName, "boss");
             warning = t.readWarning();
             std::strcpy(t.accountAt(0)->userName, "other");
             const bool ok = t.saveAccountFile(path.c_str());
             error = t.lastError();
             return ok;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        writeBytes(path, c.text);
        std::string warning, error;
        EXPECT_FALSE(c.readAndWrite(path, warning, error));
        EXPECT_NE(warning.find(path), std::string::npos) << warning;
        EXPECT_NE(error.find("not saved"), std::string::npos) << error;
        EXPECT_EQ(readBytes(path), c.text);
    }
}
