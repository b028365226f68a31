// Peers that ask for a file or a listing and then read nothing: the stream service and the FTP
// data side end such a send once the peer has taken no byte for the no-progress limit
// (shortened here through its test variable), long before the whole-send limits.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/socket.h"
#include "service/core/filesend.h"
#include "tests/service/ftp/control_support.h"
#include "tests/support/service_sandbox.h"

namespace fs = std::filesystem;
using norvo_test::ServiceSandbox;

namespace {

constexpr int64_t kFileSize = 96ll * 1024 * 1024;  // far beyond what socket buffers hold

// A loopback connection with a small receive buffer, so that the peer's window closes soon.
int connectSmall(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int small = 8192;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(0x7f000001);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Everything the connection delivers until its end (or 30 s).
int64_t drain(int fd) {
    int64_t total = 0;
    char buf[65536];
    timeval tv{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return total;
        total += n;
    }
}

TEST(SlowReader, ASendThePeerTakesNothingOfEndsAtTheNoProgressLimit) {
    ServiceSandbox box;
    ASSERT_TRUE(box.ok());
    box.extraEnv.push_back(std::string(kNoProgressEnv) + "=1500");
    ASSERT_TRUE(box.writeFile(box.demoFolder() + "/big.bin", ""));
    fs::resize_file(fs::path(box.demoFolder()) / "big.bin", kFileSize);  // sparse: quick to read
    ASSERT_TRUE(box.startRunning()) << ServiceSandbox::readFile(box.configPath("nlog.txt"));
    ftp_e2e::Control c = ftp_e2e::open(box, false);
    ASSERT_TRUE(c.valid());
    c.cmd(std::string("USER ") + norvo_test::kAdminUser);
    ASSERT_EQ(c.cmd(std::string("PASS ") + norvo_test::kAdminPassword).substr(0, 3), "230");

    // HTTP: a GET whose body is never read.
    const std::string map = c.cmd("MAPF /demo/big.bin");
    ASSERT_EQ(map.substr(0, 4), "200 ") << map;
    const int http = connectSmall(box.ports().httpV4);
    ASSERT_GE(http, 0);
    const std::string get = "GET /" + map.substr(4) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_EQ(::send(http, get.data(), get.size(), 0), static_cast<ssize_t>(get.size()));

    // FTP: a RETR whose data connection is never read.
    const std::string pasv = c.cmd("PASV");
    unsigned h[6];
    const std::size_t p = pasv.find('(');
    ASSERT_NE(p, std::string::npos) << pasv;
    ASSERT_EQ(std::sscanf(pasv.c_str() + p, "(%u,%u,%u,%u,%u,%u)", &h[0], &h[1], &h[2], &h[3],
                          &h[4], &h[5]),
              6);
    const int data = connectSmall(static_cast<uint16_t>(h[4] * 256 + h[5]));
    ASSERT_GE(data, 0);
    ASSERT_EQ(c.cmd("RETR /demo/big.bin").substr(0, 3), "150");

    std::this_thread::sleep_for(std::chrono::seconds(5));
    const int64_t overHttp = drain(http);
    const int64_t overFtp = drain(data);
    ::close(http);
    ::close(data);
    EXPECT_LT(overHttp, kFileSize) << "the stream waited for the reader";
    EXPECT_LT(overFtp, kFileSize) << "the data connection waited for the reader";
    EXPECT_EQ(c.reply().substr(0, 3), "426");
}

// The port of a PASV reply, 0 if it has none.
uint16_t pasvPort(const std::string& pasv) {
    unsigned h[6];
    const std::size_t p = pasv.find('(');
    if (p == std::string::npos || std::sscanf(pasv.c_str() + p, "(%u,%u,%u,%u,%u,%u)", &h[0], &h[1],
                                              &h[2], &h[3], &h[4], &h[5]) != 6)
        return 0;
    return static_cast<uint16_t>(h[4] * 256 + h[5]);
}

TEST(SlowReader, AListingThePeerTakesNothingOfEndsAtTheNoProgressLimit) {
    ServiceSandbox box;
    ASSERT_TRUE(box.ok());
    box.extraEnv.push_back(std::string(kNoProgressEnv) + "=1500");
    // Some megabytes of listing: more than the socket buffers of both ends hold.
    const fs::path folder = fs::path(box.demoFolder()) / "many";
    fs::create_directory(folder);
    constexpr int kFiles = 40000;
    const std::string stem(200, 'n');
    for (int i = 0; i < kFiles; ++i) {
        std::FILE* f = std::fopen((folder / (stem + std::to_string(i))).c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    ASSERT_TRUE(box.startRunning()) << ServiceSandbox::readFile(box.configPath("nlog.txt"));
    ftp_e2e::Control c = ftp_e2e::open(box, false);
    ASSERT_TRUE(c.valid());
    c.cmd(std::string("USER ") + norvo_test::kAdminUser);
    ASSERT_EQ(c.cmd(std::string("PASS ") + norvo_test::kAdminPassword).substr(0, 3), "230");

    for (const char* command : {"LIST /demo/many", "MLSD /demo/many"}) {
        SCOPED_TRACE(command);
        const uint16_t port = pasvPort(c.cmd("PASV"));
        ASSERT_NE(port, 0);
        const int data = connectSmall(port);
        ASSERT_GE(data, 0);
        ASSERT_EQ(c.cmd(command).substr(0, 3), "150");
        // The end comes while the data connection is still unread.
        const std::string end = c.reply(9000);
        const int64_t over = drain(data);
        ::close(data);
        EXPECT_EQ(end.substr(0, 3), "426") << "the listing waited for the reader";
        EXPECT_LT(over, int64_t{kFiles} * 200);
        if (end.empty()) c.reply(90000);  // the listing's own end, before the next command
    }
}

}  // namespace
