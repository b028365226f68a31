// Many stream requests at once against the real NorvoSvr: every one below Max_session is
// answered with the right bytes, and the listeners queue as many connections as the system
// lets a listener queue.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "tests/service/ftp/control_support.h"
#include "tests/support/service_sandbox.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_data.h"

using norvo_test::ProcessResult;
using norvo_test::runProgram;
using norvo_test::ServiceSandbox;

namespace {

// Starts the box with bytes as big.bin in its demo share and returns the stream path of a
// long map of it (served to every address), made over c; empty on failure.
std::string startWithMap(ServiceSandbox& box, const std::string& bytes, ftp_e2e::Control& c) {
    if (!norvo_test::writeBytes(box.demoFolder() + "/big.bin", bytes) || !box.startRunning())
        return "";
    c = ftp_e2e::open(box, false);
    if (!c.valid()) return "";
    c.cmd(std::string("USER ") + norvo_test::kAdminUser);
    c.cmd(std::string("PASS ") + norvo_test::kAdminPassword);
    const std::string reply = c.cmd("LMPF /demo/big.bin");
    return reply.rfind("200 ", 0) == 0 ? reply.substr(4) : "";
}

}  // namespace

TEST(StreamLoad, ManyConcurrentRangeRequestsAreAllAnswered) {
    ServiceSandbox box;
    ASSERT_TRUE(box.ok());
    box.set("Norvo_http", "Max_session", "180");
    box.set("Norvo_threadpool", "Pool_maxthread", "256");
    box.set("Norvo_threadpool", "Pool_high", "32");
    const std::string big = norvo_test::randomBytes(3 * 1000 * 1000, 9);
    ftp_e2e::Control c;
    const std::string path = startWithMap(box, big, c);
    ASSERT_FALSE(path.empty());
    // 200 requests, 160 at a time (below Max_session), each for 64 KiB at its own offset, from
    // eight loopback addresses, as one address holds only a share of the sessions.
    const std::string script = R"PY(
import sys, asyncio
host, port, path, size = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4])
data = open(sys.argv[5], 'rb').read()
async def one(i, gate):
    async with gate:
        first = (i * 7919) % (size - 65536)
        r, w = await asyncio.open_connection(host, port, local_addr=('127.0.0.%d' % (2 + i % 8), 0))
        w.write(('GET /%s HTTP/1.1\r\nHost: x\r\nRange: bytes=%d-%d\r\n\r\n' % (path, first, first + 65535)).encode())
        got = await asyncio.wait_for(r.read(), 60)
        w.close()
        head, _, body = got.partition(b'\r\n\r\n')
        return head.startswith(b'HTTP/1.1 206') and body == data[first:first + 65536]
async def main():
    gate = asyncio.Semaphore(160)
    res = await asyncio.gather(*[one(i, gate) for i in range(200)], return_exceptions=True)
    print(sum(1 for x in res if x is True), [i for i, x in enumerate(res) if x is not True][:3])
asyncio.run(main())
)PY";
    ProcessResult r = runProgram(
        {"/usr/bin/python3", "-c", script, "127.0.0.1", std::to_string(box.ports().httpV4), path,
         std::to_string(big.size()), box.demoFolder() + "/big.bin"},
        {}, 180000);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "200 []\n");
}

// 60 clients at once from 8 addresses, past three quarters of the default table, each sending
// its request half a second after its connect (a link with some latency, a browser's
// preconnects): a connection that has sent nothing so far holds no head back, and every one is
// served.
TEST(StreamLoad, RequestsThatFollowTheirConnectsAMomentLaterAreAllAnswered) {
    ServiceSandbox box;
    ASSERT_TRUE(box.ok());
    ftp_e2e::Control c;
    const std::string path = startWithMap(box, std::string(1000, 'b'), c);
    ASSERT_FALSE(path.empty());
    const std::string script = R"PY(
import sys, asyncio
host, port, path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
async def one(i):
    r, w = await asyncio.open_connection(host, port, local_addr=('127.0.0.%d' % (2 + i % 8), 0))
    await asyncio.sleep(0.5)
    w.write(('GET /%s HTTP/1.1\r\nHost: x\r\n\r\n' % path).encode())
    got = await asyncio.wait_for(r.read(), 60)
    w.close()
    head, _, body = got.partition(b'\r\n\r\n')
    return head.split(b'\r\n')[0].decode('latin-1') if len(body) == 1000 else head[:40]
async def main():
    res = await asyncio.gather(*[one(i) for i in range(60)], return_exceptions=True)
    ok = 'HTTP/1.1 200 OK'
    print(sum(1 for x in res if x == ok), sorted(set(str(x) for x in res if x != ok)))
asyncio.run(main())
)PY";
    ProcessResult r = runProgram(
        {"/usr/bin/python3", "-c", script, "127.0.0.1", std::to_string(box.ports().httpV4), path},
        {}, 120000);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "60 []\n");
}

// Every stream request comes on a connection of its own; a burst of clients must wait in the
// listen queue rather than lose their connection attempts.
TEST(StreamLoad, ListenersQueueWhatTheSystemAllows) {
    ServiceSandbox box;
    ASSERT_TRUE(box.ok());
    ASSERT_TRUE(box.makeCertificate());
    box.set("Norvo_http", "Enable_httpsv4", "1");
    ASSERT_TRUE(box.startRunning());
    int limit = 0;
    std::ifstream("/proc/sys/net/core/somaxconn") >> limit;
    ASSERT_GT(limit, 0);
    for (uint16_t port : {box.ports().httpV4, box.ports().httpsV4}) {
        SCOPED_TRACE(port);
        // A listening socket's Send-Q is its backlog.
        ProcessResult r =
            runProgram({"/usr/bin/ss", "-Hltn", "sport = :" + std::to_string(port)}, {}, 10000);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        char state[32] = {};
        int queued = -1, backlog = -1;
        ASSERT_EQ(std::sscanf(r.out.c_str(), "%31s %d %d", state, &queued, &backlog), 3) << r.out;
        EXPECT_EQ(backlog, limit) << r.out;
    }
}
