// Passive data ports on the running service: a configured range stays in use while its ports
// wait in TIME_WAIT after real transfers, and leaving it is logged.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/socket.h"
#include "tests/service/ftp/control_support.h"

using norvo_test::ServiceSandbox;

namespace {

// Passive downloads one after the other with ftplib: the service closes each data connection
// first, so its side of it waits in TIME_WAIT on the port it listened on. Prints the ports.
const char kTransfers[] = R"PY(
import ftplib, sys
f = ftplib.FTP(); f.connect("127.0.0.1", int(sys.argv[1]), timeout=30); f.login("admin", sys.argv[2])
ports = []
for i in range(int(sys.argv[3])):
    conn, size = f.ntransfercmd("RETR /demo/hello.txt")
    ports.append(conn.getpeername()[1])
    while conn.recv(65536): pass
    conn.close(); f.voidresp()
f.quit()
print(" ".join(str(p) for p in ports))
)PY";

TEST(PassivePorts, RangeStaysInUseWhileItsPortsWaitInTimeWait) {
    const uint16_t base = norvo_test::freeLoopbackPort(3);
    if (base == 0) GTEST_SKIP() << "no three free ports in a row";
    ServiceSandbox box;
    ASSERT_TRUE(box.ok());
    box.set("Norvo_ftp", "Basic_dataport", std::to_string(base));
    box.set("Norvo_ftp", "Unsafe_limitrandomepasvportnum", "3");
    box.set("Norvo_extend", "Log_level", "1");
    ASSERT_TRUE(box.startRunning());
    norvo_test::ProcessResult r = norvo_test::runProgram({"/usr/bin/python3", "-c", kTransfers,
                                                          std::to_string(box.ports().ftpV4),
                                                          norvo_test::kAdminPassword, "8"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::istringstream in(r.out);
    std::vector<int> ports;
    for (int p; in >> p;) ports.push_back(p);
    ASSERT_EQ(ports.size(), 8u) << r.out;
    for (int p : ports)
        EXPECT_TRUE(p >= base && p < base + 3) << "port " << p << " outside " << base << "..";

    // With every port of the range held by a listener of another program, the system's
    // choice stands in and the log says so.
    std::vector<platform::SocketHolder> holders;
    for (uint16_t k = 0; k < 3; ++k)
        holders.emplace_back(platform::listenTcp(platform::AddressFamily::kIpv4, true,
                                                 static_cast<uint16_t>(base + k), 1));
    r = norvo_test::runProgram({"/usr/bin/python3", "-c", kTransfers,
                                std::to_string(box.ports().ftpV4), norvo_test::kAdminPassword,
                                "1"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    int outside = std::stoi(r.out);
    EXPECT_TRUE(outside < base || outside >= base + 3) << outside;
    ASSERT_TRUE(box.stopService());
    std::string log = ServiceSandbox::readFile(box.configPath("nlog.txt"));
    EXPECT_NE(log.find("<pasv> every port of the passive range is in use, port " +
                       std::to_string(outside) + " taken"),
              std::string::npos)
        << log;
}

}  // namespace
