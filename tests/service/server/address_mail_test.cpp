// The address mail without a network: when a mail is due (the clock injected), the state
// file config/nmaildns.ini, and the head as the client's mail look-up reads it.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstring>
#include <memory>
#include <string>

#include "service/server/addressmail.h"
#include "service/server/qornsvr.h"
#include "tests/service/server/mail_reader.h"
#include "tests/support/temp_folder.h"

namespace {

// The clock of these tests. The same number stands as text in the expected ini line
// "time=1700000000" and in the expected subjects and address line, so a new value has to be
// changed there too.
constexpr int64_t kNow = 1700000000;
// A and B differ in their last byte alone, so a comparison that stopped at the first half of an
// address would miss the change from A to B.
const uint8_t kAddressA[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x05};
const uint8_t kAddressB[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x06};
// As the last mailed address this means none was mailed yet, so a global address found now counts
// as a change.
const uint8_t kZero[16] = {};

// One row: the state before the check, what the machine reports, and the expected answer. The
// clock is fixed, so sinceLast places the last attempt: 600 gives 1699999400, -5000 gives
// 1700005000, which lies in the future, and kNow gives 0.
struct DueCase {
    const char* name;
    bool complete;
    bool running;
    bool resend;
    int64_t sinceLast;  // now - last attempt (negative: the clock went back)
    int32_t lastResult;
    const uint8_t* mailed;   // the last mailed address
    const uint8_t* current;  // the machine's global address now (null: none)
    bool due;
};

TEST(AddressMailDue, FollowsTheTimeAndAddressRules) {
    // The rows sit on both sides of each waiting time: 60 s after a sent mail (result 1), 180 s
    // after result 0, 360 s after a negative result. After a sent mail the address must also have
    // changed; after the other results the time alone decides. A clock that went back counts as
    // waited long enough, but does not replace the address change. A resend request skips both the
    // wait and the address, yet not the running thread or incomplete settings.
    const DueCase cases[] = {
        {"no state file, one global address", true, false, false, kNow, 1, kZero, kAddressA, true},
        {"no state file, no global address", true, false, false, kNow, 1, kZero, nullptr, false},
        {"sent, address unchanged", true, false, false, 600, 1, kAddressA, kAddressA, false},
        {"sent, address changed", true, false, false, 600, 1, kAddressA, kAddressB, true},
        {"sent, changed within 60 s", true, false, false, 59, 1, kAddressA, kAddressB, false},
        {"sent, changed at 60 s", true, false, false, 60, 1, kAddressA, kAddressB, true},
        {"sent, clock went back, changed", true, false, false, -5000, 1, kAddressA, kAddressB,
         true},
        {"sent, clock went back, unchanged", true, false, false, -5000, 1, kAddressA, kAddressA,
         false},
        {"result 0 at 179 s", true, false, false, 179, 0, kAddressA, kAddressB, false},
        {"result 0 at 180 s", true, false, false, 180, 0, kAddressA, kAddressA, true},
        {"result 0, clock went back", true, false, false, -1, 0, kAddressA, kAddressA, true},
        {"failed at 359 s", true, false, false, 359, -100, kAddressA, kAddressB, false},
        {"failed at 360 s, address unchanged", true, false, false, 360, -100, kAddressA, kAddressA,
         true},
        {"no buffer at 360 s", true, false, false, 360, -1, kAddressA, kAddressA, true},
        {"failed, clock went back", true, false, false, -1, -100, kAddressA, kAddressA, true},
        {"NMAL, nothing changed, 10 s after a mail", true, false, true, 10, 1, kAddressA, kAddressA,
         true},
        {"NMAL without a global address", true, false, true, 10, 1, kAddressA, nullptr, true},
        {"NMAL while a mail thread runs", true, true, true, 600, 1, kAddressA, kAddressB, false},
        {"address changed while a mail thread runs", true, true, false, 600, 1, kAddressA,
         kAddressB, false},
        {"NMAL, settings incomplete", false, false, true, 600, 1, kAddressA, kAddressB, false},
        {"address changed, settings incomplete", false, false, false, 600, 1, kAddressA, kAddressB,
         false},
    };
    for (const DueCase& c : cases) {
        SCOPED_TRACE(c.name);
        ZR_AddressMail state;
        state.resendRequest = c.resend;
        state.lastAttemptTime = kNow - c.sinceLast;
        state.lastResult = c.lastResult;
        state.setLastAddress(c.mailed);
        int asked = 0;
        // Stands in for the look-up of the machine's address. It counts its calls through the
        // captured reference, and on "no address" returns false and leaves the output buffer
        // untouched.
        const ZR_AddressSource current = [&](uint8_t* out) {
            ++asked;
            if (!c.current) return false;
            std::memcpy(out, c.current, 16);
            return true;
        };
        EXPECT_EQ(addressMailDue(state, c.complete, c.running, kNow, current), c.due);
        // The address is looked at only after a successful mail.
        if (c.lastResult <= 0) {
            EXPECT_EQ(asked, 0);
        }

        uint8_t changed[16] = {};
        // Picks the rows that are due because of a changed address. The resend rows are left out
        // since one of them is due with a null current address, which the comparison below would
        // read. mailDueAt takes neither completeness nor the running flag, so those are filtered
        // here.
        if (!c.resend && c.complete && !c.running && c.due && c.lastResult > 0) {
            ASSERT_TRUE(mailDueAt(state, kNow, current, changed));
            EXPECT_EQ(std::memcmp(changed, c.current, 16), 0) << "the changed address is reported";
        }
    }
}

TEST(AddressMailDue, SettingsAreCompleteWithEveryValueAMailNeeds) {
    // The starting point has the six values set below and must pass as complete; otherwise the
    // refusals further down would prove nothing.
    ZR_MailSettings m;
    m.Enable_Sendmail = 1;
    m.Server_port = 465;
    std::strcpy(m.password, "p");
    std::strcpy(m.Server_addr, "mail.example.org");
    std::strcpy(m.Mail_subject, "_Norvo_dnsmail_");
    std::strcpy(m.Mail_username, "u");
    EXPECT_TRUE(mailSettingsComplete(m));
    const struct {
        const char* name;
        // The lambdas capture nothing, so they convert to plain function pointers and fit in the
        // table.
        void (*clear)(ZR_MailSettings&);
    } missing[] = {
        {"switched off", [](ZR_MailSettings& s) { s.Enable_Sendmail = 0; }},
        {"port 0", [](ZR_MailSettings& s) { s.Server_port = 0; }},
        {"password", [](ZR_MailSettings& s) { s.password[0] = 0; }},
        {"server", [](ZR_MailSettings& s) { s.Server_addr[0] = 0; }},
        {"subject", [](ZR_MailSettings& s) { s.Mail_subject[0] = 0; }},
        {"user name", [](ZR_MailSettings& s) { s.Mail_username[0] = 0; }},
    };
    for (const auto& x : missing) {
        // A fresh copy for each row, so exactly one value is missing and a wrong answer points to
        // it.
        ZR_MailSettings s = m;
        x.clear(s);
        EXPECT_FALSE(mailSettingsComplete(s)) << x.name;
    }
}

// Each test gets its own fixture object, and so its own folder and server object. The server
// object is never started; it only supplies the program folder and holds the address mail state.
// Members are destroyed in reverse order, so it goes before the folder does.
class MailDnsIniTest : public ::testing::Test {
protected:
    // A failed assertion here keeps the test body from running. The program folder needs its
    // trailing slash because the ini path is appended to it. The config folder is created but no
    // ini file, so a test starts without saved state.
    void SetUp() override {
        ASSERT_TRUE(folder_.ok());
        svr_ = std::make_unique<ZR_QornSvr>();
        svr_->programFolder = folder_.path().string() + "/";
        std::filesystem::create_directory(folder_.path() / "config");
        path_ = mailDnsIniPath(*svr_);
    }
    norvo_test::TempFolder folder_{"norvo-maildns"};
    std::unique_ptr<ZR_QornSvr> svr_;
    std::string path_;
};

TEST_F(MailDnsIniTest, RoundTripsAndKeepsLinesItDoesNotOwn) {
    EXPECT_EQ(path_, folder_.path().string() + "/config/nmaildns.ini");
    // The seed has no [Mail_status] section and an old time between foreign lines, so the writer
    // must add a section, replace a value and leave the rest alone.
    ASSERT_TRUE(norvo_test::writeBytes(
        path_,
        "; kept comment\r\n[Other]\r\nmine=42\r\n[Mail_dns]\r\nnote=kept too\r\ntime=5\r\n"));
    // An address whose halves use the top bit, so both halves need the full unsigned range.
    const uint8_t address[16] = {0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10,
                                 0x20, 0x01, 0x0d, 0xb8, 0xff, 0xff, 0xff, 0xff};
    ASSERT_TRUE(writeMailDnsIni(path_.c_str(), kNow, -100, address));

    const std::string text = norvo_test::readBytes(path_);
    for (const char* kept : {"; kept comment", "[Other]", "mine=42", "note=kept too"})
        EXPECT_NE(text.find(kept), std::string::npos) << kept << "\n" << text;
    for (const char* set : {"Information:=0", "key=1", "time=1700000000", "result=-100", "code=0"})
        EXPECT_NE(text.find(set), std::string::npos) << set << "\n" << text;
    // The old time must be replaced, not joined by a second entry that a reader might find first.
    EXPECT_EQ(text.find("time=5"), std::string::npos);
    uint64_t halves[2];
    // The halves are copied in the machine's own byte order, so the decimal numbers depend on it:
    // on a little-endian machine the first half is 0x1032547698badcfe.
    std::memcpy(halves, address, 16);
    EXPECT_NE(text.find("ip0=" + std::to_string(halves[0])), std::string::npos) << text;
    EXPECT_NE(text.find("ip1=" + std::to_string(halves[1])), std::string::npos) << text;

    // Reading back also proves that key=1 landed in [Mail_status], which the text searches above
    // do not check; without that mark the reader returns false.
    ASSERT_TRUE(readMailDnsIni(*svr_, path_.c_str()));
    EXPECT_EQ(svr_->addressMail.lastAttemptTime, kNow);
    EXPECT_EQ(svr_->addressMail.lastResult, -100);
    uint8_t back[16];
    svr_->addressMail.lastAddress(back);
    EXPECT_EQ(std::memcmp(back, address, 16), 0);
}

TEST_F(MailDnsIniTest, ReaderRules) {
    struct Case {
        const char* name;
        const char* text;  // null: no file
        bool read;
        int64_t time;
        int32_t result;
    } cases[] = {
        {"no file", nullptr, false, 77, 1},
        {"not marked as the service's",
         "[Mail_status]\r\nkey=0\r\n[Mail_dns]\r\ntime=9\r\nresult=-100\r\n", false, 77, 1},
        {"values after white space",
         "[Mail_status]\r\nkey= 1\r\n[Mail_dns]\r\ntime=  123\r\nresult=\t0\r\n", true, 123, 0},
        {"missing and unreadable values",
         "[Mail_status]\r\nkey=1\r\n[Mail_dns]\r\ntime=soon\r\nresult=x\r\n", true, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the previous row's file; a path that does not exist is no error here.
        std::filesystem::remove(path_);
        if (c.text) {
            ASSERT_TRUE(norvo_test::writeBytes(path_, c.text));
        }
        ZR_AddressMail& s = svr_->addressMail;
        s.lastAttemptTime = 77;
        s.lastResult = -100;
        s.setLastAddress(kAddressA);
        EXPECT_EQ(readMailDnsIni(*svr_, path_.c_str()), c.read);
        EXPECT_EQ(s.lastAttemptTime, c.time);
        EXPECT_EQ(s.lastResult, c.result);
        uint8_t back[16];
        s.lastAddress(back);
        EXPECT_EQ(std::memcmp(back, c.read ? kZero : kAddressA, 16), 0);
    }
}

// The head as the client takes it: the subject text and number, the address line that the
// client checks with its own key, the port.
TEST(AddressMailHead, IsTakenByTheClientsReadingRules) {
    struct Case {
        const char* name;
        const char* subject;
        const char* key;  // Encode_string on both sides
        const char* from;
        const char* expectFrom;
        const char* expectSubject;
    } cases[] = {
        {"configured texts", "_Norvo_dnsmail_", "shared-key", "norvo@example.org",
         "From: <norvo@example.org>", "Subject: _Norvo_dnsmail_1700000000"},
        {"built-in texts", "", "shared-key", "", "From: <Norvo server>",
         "Subject: Norvo server ip address email=1700000000"},
        {"two-character key", "_Norvo_dnsmail_", "ab", "n@example.org", "From: <n@example.org>",
         "Subject: _Norvo_dnsmail_1700000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZR_SmtpClient client;
        std::strcpy(client.settings.Mail_subject, c.subject);
        std::strcpy(client.settings.Encode_string, c.key);
        std::strcpy(client.settings.Mail_from, c.from);
        std::strcpy(client.addressText, "2001:db8:4e:1:0:0:0:25");
        std::strcpy(client.portText, "2121");
        char head[1024];
        // The returned length excludes the terminating zero, so the string built from it ends with
        // the head's last line break.
        const int n = formatAddressMailHead(client, kNow, 4242, head, sizeof head);
        ASSERT_GT(n, 0);
        const std::string text(head, static_cast<std::size_t>(n));
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test. It stops before the check value, which depends on the key; the next
        // expectation resumes behind it.
        EXPECT_EQ(text.rfind(std::string(c.expectFrom) +
                                 "\r\nTo: <All>\r\nX-norvo-ipv6: \"2001:db8:4e:1:0:0:0:25 ",
                             0),
                  0u)
            << text;
        EXPECT_NE(text.find(" 1700000000 4242 2121\"\r\nX-norvo-device: 0\r\nX-norvo-next: \""),
                  std::string::npos)
            << text;
        // The 4 covers the two line breaks that close the head. For the first row the last 34 + 4
        // = 38 characters are compared, so nothing may follow the subject.
        EXPECT_EQ(text.substr(text.size() - std::strlen(c.expectSubject) - 4),
                  std::string(c.expectSubject) + "\r\n\r\n");

        // The reader must be given the subject text the head really carries, which is the built-in
        // one when none is configured.
        const std::string subject = c.subject[0] ? c.subject : norvo::ftpcheck::kMailBuiltInSubject;
        // The line break in front lets the first head line follow one as the others do.
        const auto taken = norvo_test::readAddressMail("\r\n" + text, subject, c.key);
        EXPECT_TRUE(taken.taken) << taken.why;
        EXPECT_EQ(taken.address, "2001:db8:4e:1:0:0:0:25");
        EXPECT_EQ(taken.number, kNow);
        EXPECT_EQ(taken.port, 2121u);
        EXPECT_FALSE(norvo_test::readAddressMail("\r\n" + text, subject, "another-key").taken)
            << "a client with another key must not take the mail";
    }
}

TEST(AddressMailHead, OneChangedCharacterOfTheCheckValueIsRefused) {
    ZR_SmtpClient client;
    std::strcpy(client.settings.Mail_subject, "_Norvo_dnsmail_");
    std::strcpy(client.settings.Encode_string, "shared-key");
    std::strcpy(client.addressText, "2001:db8:4e:1:0:0:0:25");
    std::strcpy(client.portText, "2121");
    char head[1024];
    const int n = formatAddressMailHead(client, kNow, 4242, head, sizeof head);
    ASSERT_GT(n, 0);
    std::string text(head, static_cast<std::size_t>(n));
    // Skips the five characters of "0:25 ", the end of the address and its blank, to reach the
    // first of the 28 characters of the check value.
    const std::size_t tokenAt = text.find("0:25 ") + 5;
    std::string upper = text;
    for (std::size_t i = tokenAt; i < tokenAt + 28; ++i)
        upper[i] = static_cast<char>(std::toupper(upper[i]));
    EXPECT_TRUE(norvo_test::readAddressMail("\r\n" + upper, "_Norvo_dnsmail_", "shared-key").taken)
        << "letter case of the check value does not matter";
    // Changes the last of the 28 characters to one that surely differs: 'a' becomes '0', and '0'
    // becomes '1'.
    text[tokenAt + 27] = text[tokenAt + 27] == '0' ? '1' : '0';
    const auto taken = norvo_test::readAddressMail("\r\n" + text, "_Norvo_dnsmail_", "shared-key");
    EXPECT_FALSE(taken.taken);
    // The reason matters: it shows the head was still readable and was refused for the check
    // value, not for a broken line.
    EXPECT_EQ(taken.why, "check value");
}

}  // namespace
