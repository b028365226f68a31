// The address mail of a running server object, in a network namespace of the test's own
// (unshare -rn) whose loopback carries a global IPv6 address: the service finds the address,
// mails it over TLS from the first byte with AUTH LOGIN to python3-aiosmtpd on ::1, records
// the result in config/nmaildns.ini and logs it in nlog.txt. The mail thread is driven
// directly through the 60-second step, not by waiting for the timer.
#include <gtest/gtest.h>

#include <chrono>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <unistd.h>

#include "foundations/sockethelp.h"
#include "platform/process.h"
#include "service/ftp/commandloop.h"
#include "service/server/addressmail.h"
#include "service/server/qornsvr.h"
#include "tests/service/server/mail_reader.h"
#include "tests/service/server/smtp_peer.h"
#include "tests/support/own_network.h"
#include "tests/support/service_sandbox.h"
#include "tests/support/temp_folder.h"

namespace {

constexpr char kGlobalAddress[] = "2001:db8:4e:1::25";
constexpr char kGlobalText[] = "2001:db8:4e:1:0:0:0:25";
const uint8_t kGlobalBytes[16] = {0x20, 0x01, 0x0d, 0xb8, 0x00, 0x4e, 0x00, 0x01,
                                  0,    0,    0,    0,    0,    0,    0,    0x25};

bool ip(std::vector<std::string> args) {
    args.insert(args.begin(), "/usr/sbin/ip");
    const auto r = norvo_test::runProgram(args, {}, 20000);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.exitCode == 0;
}

bool bringUpLoopback() {
    return ip({"link", "set", "lo", "up"}) &&
           ip({"-6", "addr", "add", std::string(kGlobalAddress) + "/64", "dev", "lo", "nodad"});
}

std::string setIni(uint16_t smtpPort) {
    return "[Norvo_ftp]\r\nService_portv4=2121\r\nService_portv6=2121\r\nService_ipv4tls=0\r\n"
           "Service_ipv6tls=0\r\nMax_users=4\r\n"
           "[Norvo_extend]\r\nEcon_portv4=2020\r\nEcon_portv6=2020\r\nLog_level=1\r\n"
           "[Norvo_http]\r\nService_portv4=8090\r\nService_portv6=8090\r\n"
           "[NSvrMailSet]\r\nEnable_Sendmail=1\r\nTls_Sendmail=1\r\nCert_Verify=0\r\nIpv6_Sendmail="
           "1\r\n"
           "Probe_Enum=1\r\nServer_addr=::1\r\nServer_port=" +
           std::to_string(smtpPort) +
           "\r\nMail_username=mailer\r\nMail_password=Mail-pass-7\r\nMail_from=norvo@example."
           "org\r\n"
           "Mail_sendto=owner@example.org\r\nMail_cc=refuse@example.org\r\nEncode_string=shared-"
           "key\r\n";
}

bool waitMailEnd(ZR_QornSvr& svr) {
    for (int i = 0; i < 3000 && svr.mailControl.running; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return !svr.mailControl.running;
}

// Ends the timer thread of a started server object once it has prepared the mail settings,
// so that the test's own calls are the only ones to run the mail step, as the timer's are in
// the service.
bool stopTimer(ZR_QornSvr& svr) {
    ThreadControl& c = svr.timerControl;
    c.stopRequest = 1;
    for (int i = 0; i < 3000 && c.running; ++i) {
        svr.wakeSemaphore.release(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (c.running) return false;
    if (c.thread.joinable()) c.thread.join();
    return true;
}

int countOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// A server object started from a set.ini of its own that mails to the named listener of an
// SMTP peer on ::1 (tls: TLS from the first byte with AUTH LOGIN; silent: never answers).
struct MailingService {
    norvo_test::TempFolder folder{"norvo-mailnet"};
    std::string prog = folder.path().string() + "/prog/";
    norvo_test::SmtpPeer peer;
    std::unique_ptr<ZR_QornSvr> svr;

    void start(const char* listener) {
        ASSERT_TRUE(bringUpLoopback());
        ASSERT_TRUE(folder.ok());
        std::filesystem::create_directories(prog + "config");
        std::filesystem::create_directories(folder.path() / "peer");
        ASSERT_TRUE(
            peer.start((folder.path() / "peer").string(), "::1", {"tls=tls", "silent=silent"}))
            << peer.error();
        ASSERT_TRUE(norvo_test::writeBytes(prog + "config/set.ini", setIni(peer.port(listener))));
        svr = std::make_unique<ZR_QornSvr>();
        svr->programFolder = prog;
        svr->sessionTask = &ftpSessionTask;
        ASSERT_TRUE(svr->start());
        ASSERT_TRUE(stopTimer(*svr));
        ASSERT_TRUE(mailSettingsComplete(svr->mailClient.settings));
    }
};

TEST(AddressMailNetwork, ServiceMailsItsGlobalAddressAndRecordsIt) {
    RUN_IN_OWN_NETWORK();
    MailingService service;
    ASSERT_NO_FATAL_FAILURE(service.start("tls"));
    auto& svr = service.svr;
    auto& peer = service.peer;
    const std::string& prog = service.prog;

    // No state file: the first step mails the address, the next one finds nothing new.
    EXPECT_TRUE(startSendmailThread(*svr, true));
    ASSERT_TRUE(waitMailEnd(*svr));
    EXPECT_EQ(svr->addressMail.lastResult, kMailResultSent) << svr->mailClient.lastError;
    EXPECT_FALSE(startSendmailThread(*svr, true));
    // NMAL: one more mail at the next step, though nothing changed and a minute has not passed.
    requestAddressMail(*svr);
    EXPECT_TRUE(startSendmailThread(*svr, true));
    ASSERT_TRUE(waitMailEnd(*svr));
    EXPECT_EQ(svr->addressMail.successCount, 2);
    EXPECT_EQ(svr->addressMail.failureCount + svr->addressMail.zeroCount, 0);
    const int64_t sentBy = platform::unixTime();
    svr->stop();
    svr.reset();

    const auto mails = peer.mails(2);
    ASSERT_EQ(mails.size(), 2u);
    for (const auto& m : mails) {
        EXPECT_EQ(m.login, "mailer");
        EXPECT_EQ(m.to, std::vector<std::string>{"owner@example.org"});
        // The head in its order, then the body.
        const std::string& d = m.data;
        std::size_t at = 0;
        for (const std::string& line :
             {std::string("From: <norvo@example.org>\r\n"),
              std::string("To: <owner@example.org>\r\n"),
              std::string("X-norvo-ipv6: \"") + kGlobalText + " ", std::string(" 2121\"\r\n"),
              std::string("X-norvo-device: 0\r\n"), std::string("X-norvo-next: \""),
              std::string("Subject: _Norvo_dnsmail_"), std::string("\r\n\r\nNorvo report ("),
              std::string("Ipv6 [internet] :") + kGlobalText + "\r\n",
              std::string("This is not a spam mail!")}) {
            const std::size_t next = d.find(line, at);
            ASSERT_NE(next, std::string::npos) << "missing in order: " << line << "\n" << d;
            at = next + line.size();
        }
        const auto taken = norvo_test::readAddressMail("\r\n" + d.substr(0, d.find("\r\n\r\n") + 2),
                                                       "_Norvo_dnsmail_", "shared-key");
        EXPECT_TRUE(taken.taken) << taken.why << "\n" << d;
        EXPECT_EQ(taken.address, kGlobalText);
        EXPECT_EQ(taken.port, 2121u);
        EXPECT_LE(taken.number, sentBy);
        EXPECT_GT(taken.number, sentBy - 120);
    }

    const std::string ini = norvo_test::readBytes(prog + "config/nmaildns.ini");
    uint64_t halves[2];
    std::memcpy(halves, kGlobalBytes, 16);
    for (const std::string& line :
         {std::string("[Mail_status]"), std::string("key=1"), std::string("result=1"),
          "ip0=" + std::to_string(halves[0]), "ip1=" + std::to_string(halves[1])})
        EXPECT_NE(ini.find(line + "\r\n"), std::string::npos) << line << "\n" << ini;

    const std::string log = norvo_test::readBytes(prog + "config/nlog.txt");
    EXPECT_EQ(countOf(log, "Send mail: success to send mail\r\n"), 2) << log;
    EXPECT_EQ(countOf(log, "Timerdaemon: found ipv6 change, will try to send dns mail"), 2) << log;
    EXPECT_NE(log.find("certificate is not verified (Cert_Verify=0)"), std::string::npos) << log;
}

// How the address is found: the host's list (Probe_Enum on) or the system's choice toward a
// public address (off, which needs a route); local addresses are never mailed, and without a
// global address the mail thread ends with nothing done.
TEST(AddressMailNetwork, FindsTheGlobalAddressAndNeverMailsALocalOne) {
    RUN_IN_OWN_NETWORK();
    ASSERT_TRUE(bringUpLoopback());
    auto svr = std::make_unique<ZR_QornSvr>();
    ZR_SmtpClient& client = svr->mailClient;
    char body[kMailBodyBufferSize];
    uint8_t found[16];

    client.settings.Probe_Enum = 1;
    ASSERT_TRUE(currentGlobalIpv6(*svr, found));
    EXPECT_EQ(std::memcmp(found, kGlobalBytes, 16), 0);
    ASSERT_GT(buildDnsMail(*svr, body), 0) << client.lastError;
    EXPECT_STREQ(client.addressText, kGlobalText);
    EXPECT_NE(std::strstr(body, "Ipv6 [internet] :2001:db8:4e:1:0:0:0:25\r\n"), nullptr) << body;
    EXPECT_EQ(std::strstr(body, "random ipv6"), nullptr);

    client.settings.Probe_Enum = 0;
    EXPECT_FALSE(currentGlobalIpv6(*svr, found)) << "no route toward a public address yet";
    EXPECT_EQ(buildDnsMail(*svr, body), -3);
    EXPECT_EQ(client.lastError, kMailNoProbeAddress);
    ASSERT_TRUE(ip({"-6", "route", "add", "default", "dev", "lo"}));
    ASSERT_TRUE(currentGlobalIpv6(*svr, found));
    EXPECT_EQ(std::memcmp(found, kGlobalBytes, 16), 0);
    ASSERT_GT(buildDnsMail(*svr, body), 0) << client.lastError;
    EXPECT_STREQ(client.addressText, kGlobalText);

    // Three addresses: the body suggests switching random addresses off.
    ASSERT_TRUE(ip({"-6", "addr", "add", "2001:db8:4e:1::26/64", "dev", "lo", "nodad"}));
    ASSERT_TRUE(ip({"-6", "addr", "add", "fe80::1/64", "dev", "lo", "nodad"}));
    ASSERT_GT(buildDnsMail(*svr, body), 0);
    EXPECT_NE(std::strstr(body, "Information: it seems you have enabled random ipv6 address"),
              nullptr)
        << body;
    EXPECT_NE(std::strstr(body, "Ipv6 [local] :fe80:0:0:0:0:0:0:1\r\n"), nullptr) << body;

    // Only a link-local address left: nothing to report, no mail due after a success.
    ASSERT_TRUE(ip({"-6", "addr", "flush", "dev", "lo", "scope", "global"}));
    client.settings.Probe_Enum = 1;
    EXPECT_EQ(buildDnsMail(*svr, body), -22);
    EXPECT_EQ(client.lastError, kMailNoGlobalAddress);
    svr->addressMail.lastResult = kMailResultSent;
    svr->addressMail.lastAttemptTime = 0;
    EXPECT_FALSE(detectIpv6Change(*svr, found));

    // Asked for anyway (NMAL), the mail thread builds no body: result 0, and a retry 180 s on.
    requestAddressMail(*svr);
    ASSERT_TRUE(startSendmailThread(*svr, true));
    ASSERT_TRUE(waitMailEnd(*svr));
    EXPECT_EQ(svr->addressMail.lastResult, kMailResultNothing);
    EXPECT_EQ(svr->addressMail.zeroCount, 1);
    EXPECT_FALSE(startSendmailThread(*svr, true));
}

// The service's stop ends a mail that waits on a server that never answers at once; the mail
// counts as failed and its code says it was stopped.
TEST(AddressMailNetwork, ServiceStopEndsAMailInFlight) {
    RUN_IN_OWN_NETWORK();
    MailingService service;
    ASSERT_NO_FATAL_FAILURE(service.start("silent"));
    ASSERT_TRUE(startSendmailThread(*service.svr, true));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(service.svr->mailControl.running) << "the mail should still wait for its greeting";
    const auto start = std::chrono::steady_clock::now();
    service.svr->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_FALSE(service.svr->mailControl.running);
    EXPECT_EQ(service.svr->addressMail.lastResult, kMailResultFailed);
    EXPECT_EQ(service.svr->addressMail.failureCount, 1);
    service.svr.reset();
    const std::string log = norvo_test::readBytes(service.prog + "config/nlog.txt");
    EXPECT_NE(log.find("Send mail: failed to send mail,error=-10066\r\n"), std::string::npos)
        << log;
    EXPECT_NE(norvo_test::readBytes(service.prog + "config/nmaildns.ini").find("result=-100\r\n"),
              std::string::npos);
}

}  // namespace
