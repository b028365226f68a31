// Who gets a stream session when clients want more than the table and the pool hold, against
// the real NorvoSvr from many loopback addresses: every connection turned away hears why, and
// clients that hold their sessions with trickled reads or held-back heads leave room for a
// client that asks and reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>

#include "service/core/httpreplytext.h"
#include "service/stream/websvr.h"
#include "tests/service/ftp/control_support.h"
#include "tests/support/service_sandbox.h"
#include "tests/support/test_data.h"

namespace fs = std::filesystem;
using norvo_test::ProcessResult;
using norvo_test::runProgram;
using norvo_test::ServiceSandbox;

namespace {

// What the scripts share: a probe that fetches a small file whole from an address of its own.
constexpr char kProbe[] = R"PY(
import sys, asyncio, socket, time
host, port = sys.argv[1], int(sys.argv[2])
def get(path, extra=''):
    return ('GET /%s HTTP/1.1\r\nHost: x\r\n%s\r\n' % (path, extra)).encode()
async def probe(path, size):
    try:
        r, w = await asyncio.open_connection(host, port, local_addr=('127.0.0.99', 0))
        w.write(get(path))
        got = await asyncio.wait_for(r.read(), 5)
        w.close()
        head, _, body = got.partition(b'\r\n\r\n')
        if not head.startswith(b'HTTP/1.1 200') or len(body) != size:
            print('probe:', head[:40], len(body), file=sys.stderr)
        return head.startswith(b'HTTP/1.1 200') and len(body) == size
    except Exception as e:
        print('probe:', type(e).__name__, file=sys.stderr)
        return False
async def read_head(r):
    got = b''
    while b'\r\n\r\n' not in got:
        b = await asyncio.wait_for(r.read(65536), 30)
        if not b:
            break
        got += b
    return got
async def probes(path, size, count):
    served = 0
    for _ in range(count):
        start = time.monotonic()
        served += await probe(path, size)
        await asyncio.sleep(max(0, 0.5 - (time.monotonic() - start)))
    return served
)PY";

struct MappedService {
    ftp_e2e::Control control;
    std::string big, small;  // the stream paths
};

// Starts the box with big.bin (bigSize bytes, sparse) and small.bin in its demo share, each
// under a long map (served to every address).
bool startWithMaps(ServiceSandbox& box, int64_t bigSize, MappedService& out) {
    if (!box.writeFile(box.demoFolder() + "/big.bin", "") ||
        !box.writeFile(box.demoFolder() + "/small.bin", std::string(1000, 's')))
        return false;
    fs::resize_file(fs::path(box.demoFolder()) / "big.bin", static_cast<uintmax_t>(bigSize));
    if (!box.startRunning()) return false;
    out.control = ftp_e2e::open(box, false);
    if (!out.control.valid()) return false;
    out.control.cmd(std::string("USER ") + norvo_test::kAdminUser);
    out.control.cmd(std::string("PASS ") + norvo_test::kAdminPassword);
    const std::string big = out.control.cmd("LMPF /demo/big.bin");
    const std::string small = out.control.cmd("LMPF /demo/small.bin");
    if (big.rfind("200 ", 0) != 0 || small.rfind("200 ", 0) != 0) return false;
    out.big = big.substr(4);
    out.small = small.substr(4);
    return true;
}

ProcessResult runScript(ServiceSandbox& box, const std::string& body,
                        const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/python3", "-c", std::string(kProbe) + body,
                                     "127.0.0.1", std::to_string(box.ports().httpV4)};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv, {}, 120000);
}

// The start of a busy reply up to its Retry-After number, CR LF written out for the argument.
std::string busyStart() {
    std::string text(http_reply::kReplyBusyStart);
    for (std::size_t p; (p = text.find("\r\n")) != std::string::npos;) text.replace(p, 2, "\\r\\n");
    return text;
}

// 72 downloads of a 16 MiB file at once from 8 addresses whose readers take nothing until every
// one has its reply head: what they got, as "<heads 200> <files whole> [<what the others got>]".
std::string downloadAtOnce(ServiceSandbox& box, const MappedService& svc, int64_t size) {
    static const std::string script = R"PY(
path, n, size = sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
async def one(i, heads, all_in):
    r, w = await asyncio.open_connection(host, port, local_addr=('127.0.0.%d' % (2 + i % 8), 0))
    w.write(get(path))
    got = await read_head(r)
    head, _, body = got.partition(b'\r\n\r\n')
    heads[i] = head.split(b'\r\n')[0].decode('latin-1')
    if len(heads) == n:
        all_in.set()
    await asyncio.wait_for(all_in.wait(), 60)
    total = len(body)
    while True:
        b = await asyncio.wait_for(r.read(1 << 20), 60)
        if not b:
            break
        total += len(b)
    w.close()
    return total
async def main():
    heads, all_in = {}, asyncio.Event()
    res = await asyncio.gather(*[one(i, heads, all_in) for i in range(n)], return_exceptions=True)
    ok = sum(1 for h in heads.values() if h == 'HTTP/1.1 200 OK')
    whole = sum(1 for x in res if x == size)
    print(ok, whole, sorted(set(str(x)[:60] for x in res if x != size)))
asyncio.run(main())
)PY";
    ProcessResult r = runScript(box, script, {svc.big, "72", std::to_string(size)});
    return r.exitCode == 0 ? r.out : "script failed: " + r.err;
}

}  // namespace

// 160 connections at once from 8 addresses with the settings users get (72 sessions, a pool
// whose stream workers are fewer): each one served or told "503" with a Retry-After, none
// closed without a status line, and INFO's deny counts every one turned away.
TEST(StreamAdmission, EveryConnectionPastTheTableOrThePoolIsAnswered503) {
    ServiceSandbox box;
    ASSERT_TRUE(box.ok());
    box.unset("Norvo_ftp", "Max_users");
    MappedService svc;
    ASSERT_TRUE(startWithMaps(box, 64ll * 1024 * 1024, svc));
    // Every connection holds its session, unread, until each one has its status line.
    const std::string script = R"PY(
path, n, busy_start = sys.argv[3], int(sys.argv[4]), sys.argv[5].replace('\\r\\n', '\r\n')
async def one(i, heads, all_in):
    try:
        r, w = await asyncio.open_connection(host, port, local_addr=('127.0.0.%d' % (2 + i % 8), 0))
        w.write(get(path))
        got = await read_head(r)
        heads[i] = got.partition(b'\r\n\r\n')[0].decode('latin-1') if b'\r\n\r\n' in got else 'none'
    except Exception as e:
        heads[i], w = type(e).__name__, None
    if len(heads) == n:
        all_in.set()
    await all_in.wait()
    if w:
        w.close()
async def main():
    heads, all_in = {}, asyncio.Event()
    await asyncio.gather(*[one(i, heads, all_in) for i in range(n)])
    ok = sum(1 for h in heads.values() if h.startswith('HTTP/1.1 200'))
    busy = sum(1 for h in heads.values() if h.startswith(busy_start) and h[len(busy_start):].split('\r\n')[0].isdigit())
    print(ok, busy, sorted(set(h.split('\r\n')[0] for h in heads.values()
                               if not h.startswith('HTTP/1.1 200') and not h.startswith('HTTP/1.1 503'))))
asyncio.run(main())
)PY";
    ProcessResult r = runScript(box, script, {svc.big, "160", busyStart()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    int ok = 0, busy = 0;
    char rest[200] = {};
    ASSERT_EQ(std::sscanf(r.out.c_str(), "%d %d %199[^\n]", &ok, &busy, rest), 3) << r.out;
    EXPECT_EQ(std::string(rest), "[]") << "closed without a status line: " << r.out;
    EXPECT_EQ(ok + busy, 160) << r.out;
    EXPECT_GT(busy, 0) << r.out;
    const std::string info = svc.control.cmd("INFO");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(info, m, std::regex("http stream max user:.* deny: ([0-9]+)")))
        << info;
    EXPECT_EQ(std::stoi(m[1]), busy) << info;
}

// 72 readers from 4 addresses that take a trickle (4 KiB every 2 s, far below the rate floor,
// shortened here through its test variable) each hold a session only until the floor ends
// them; a probe from a fifth address is then served.
TEST(StreamAdmission, TrickleReadersGiveTheirSessionsBackAtTheRateFloor) {
    ServiceSandbox box;
    ASSERT_TRUE(box.ok());
    box.extraEnv.push_back(std::string(kHttpFloorAfterEnv) + "=3000");
    MappedService svc;
    ASSERT_TRUE(startWithMaps(box, 256ll * 1024 * 1024, svc));
    const std::string script = R"PY(
big, small = sys.argv[3], sys.argv[4]
async def drip(i, ends, start):
    loop = asyncio.get_running_loop()
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.bind(('127.0.0.%d' % (2 + i % 4), 0))
    s.setblocking(False)
    try:
        await loop.sock_connect(s, (host, port))
        await loop.sock_sendall(s, get(big))
        while await loop.sock_recv(s, 4096):
            await asyncio.sleep(2)
    except OSError:
        pass
    ends.append(time.monotonic() - start)
    s.close()
async def main():
    ends, start = [], time.monotonic()
    drips = [asyncio.ensure_future(drip(i, ends, start)) for i in range(72)]
    await asyncio.sleep(9)
    served = await probes(small, 1000, 16)
    print(served, 16, len(ends))
    for d in drips:
        d.cancel()
asyncio.run(main())
)PY";
    ProcessResult r = runScript(box, script, {svc.big, svc.small});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    int served = 0, probes = 0, ended = 0;
    ASSERT_EQ(std::sscanf(r.out.c_str(), "%d %d %d", &served, &probes, &ended), 3) << r.out;
    EXPECT_GE(served * 10, probes * 9) << r.out;
    EXPECT_EQ(ended, 72) << "readers still streaming: " << r.out;
}

// Request heads held back one byte a second, every dropped connection replaced at once: from 4
// addresses (80 connections, past what their shares of heads allow) and from 50 (100
// connections, past the part of the table heads may hold); a probe from another address is
// served all the same.
TEST(StreamAdmission, HeldBackHeadsLeaveRoomForAClientThatAsks) {
    ServiceSandbox box;
    ASSERT_TRUE(box.ok());
    MappedService svc;
    ASSERT_TRUE(startWithMaps(box, 1000, svc));
    const std::string script = R"PY(
small = sys.argv[3]
async def loris(address, stop):
    while not stop.is_set():
        try:
            r, w = await asyncio.open_connection(host, port, local_addr=(address, 0))
            w.write(b'GET /' + small.encode())
            while not stop.is_set():
                try:
                    await asyncio.wait_for(r.read(4096), 1)
                    break  # a reply or the end: the connection is over
                except asyncio.TimeoutError:
                    w.write(b'x')
            w.close()
        except Exception:
            pass
        await asyncio.sleep(0.1)
async def attack(addresses, count):
    stop = asyncio.Event()
    tasks = [asyncio.ensure_future(loris(addresses[i % len(addresses)], stop)) for i in range(count)]
    await asyncio.sleep(4)
    served = await probes(small, 1000, 12)
    stop.set()
    await asyncio.gather(*tasks, return_exceptions=True)
    return served
async def main():
    few = await attack(['127.0.0.%d' % (2 + i) for i in range(4)], 80)
    await asyncio.sleep(1)
    many = await attack(['127.0.1.%d' % (1 + i) for i in range(50)], 100)
    print(few, many, 12)
asyncio.run(main())
)PY";
    ProcessResult r = runScript(box, script, {svc.small});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    int few = 0, many = 0, probes = 0;
    ASSERT_EQ(std::sscanf(r.out.c_str(), "%d %d %d", &few, &many, &probes), 3) << r.out;
    EXPECT_GE(few * 10, probes * 9) << "4 addresses: " << r.out;
    EXPECT_GE(many * 10, probes * 9) << "50 addresses: " << r.out << r.err;
}

// With the settings users get (72 sessions; a pool of 128 workers, of which 64 take streams),
// 72 downloads at once from 8 addresses whose readers take nothing until every one has its
// reply head: a stream waiting for its reader holds no worker, so each one is served, and each
// file then arrives whole.
TEST(StreamAdmission, MoreStreamsAreServedAtOnceThanThePoolHasStreamWorkers) {
    ServiceSandbox box;
    ASSERT_TRUE(box.ok());
    box.unset("Norvo_ftp", "Max_users");
    MappedService svc;
    constexpr int64_t kSize = 16ll * 1024 * 1024;  // far more than the socket buffers hold
    ASSERT_TRUE(startWithMaps(box, kSize, svc));
    EXPECT_EQ(downloadAtOnce(box, svc, kSize), "72 72 []\n")
        << "served at once, whole, and what the others got";
}

// The smallest pool, half of it kept for FTP: 16 workers for 72 streams arriving at once, so
// that every one is busy at moments. A stream task that finds none waits for one (it is offered
// again) instead of being turned away, and each stream is served whole.
TEST(StreamAdmission, AStreamThatFindsEveryWorkerBusyWaitsForOne) {
    ServiceSandbox box;
    ASSERT_TRUE(box.ok());
    box.set("Norvo_threadpool", "Pool_maxthread", "32");
    box.set("Norvo_ftp", "Max_users", "16");
    MappedService svc;
    constexpr int64_t kSize = 16ll * 1024 * 1024;
    ASSERT_TRUE(startWithMaps(box, kSize, svc));
    EXPECT_EQ(downloadAtOnce(box, svc, kSize), "72 72 []\n")
        << "served, whole, and what the others got";
}

// A full table of readers that each take 1 MiB a second of a 16 MiB file (some seconds of it
// waiting in the socket buffers): a client turned away once they all stream is told to come back
// when a session is likely to be free, seconds on rather than in one, and the clients turned
// away after it, each waiting for a session of its own, are told no sooner.
TEST(StreamAdmission, ATurnedAwayClientIsToldWhenASessionIsLikelyToBeFree) {
    ServiceSandbox box;
    ASSERT_TRUE(box.ok());
    box.unset("Norvo_ftp", "Max_users");
    MappedService svc;
    ASSERT_TRUE(startWithMaps(box, 16ll * 1024 * 1024, svc));
    const std::string script = R"PY(
path, busy_start = sys.argv[3], sys.argv[4].replace('\\r\\n', '\r\n')
async def reader(i, stop, reading):
    r, w = await asyncio.open_connection(host, port, local_addr=('127.0.0.%d' % (2 + i % 8), 0),
                                         limit=1 << 20)
    w.write(get(path))
    first = True
    while not stop.is_set():
        if not await r.read(1 << 18):
            break
        if first:
            first = False
            reading.append(i)
        await asyncio.sleep(0.25)
    w.close()
async def turned_away():
    r, w = await asyncio.open_connection(host, port, local_addr=('127.0.0.99', 0))
    w.write(get(path))
    got = await asyncio.wait_for(r.read(), 5)
    w.close()
    text = got.decode('latin-1')
    return int(text[len(busy_start):].split('\r\n')[0]) if text.startswith(busy_start) else -1
async def main():
    stop = asyncio.Event()
    reading = []
    readers = [asyncio.ensure_future(reader(i, stop, reading)) for i in range(72)]
    # The probes come once every reader has streamed for a while, so that each stream has a
    # pace of its own however slowly a busy machine started them.
    for _ in range(300):
        if len(reading) == 72:
            break
        await asyncio.sleep(0.1)
    await asyncio.sleep(2)
    hints = [await turned_away() for _ in range(6)]
    stop.set()
    await asyncio.gather(*readers, return_exceptions=True)
    print(' '.join(str(h) for h in hints))
asyncio.run(main())
)PY";
    ProcessResult r = runScript(box, script, {svc.big, busyStart()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::istringstream in(r.out);
    std::vector<int> hints;
    for (int h; in >> h;) hints.push_back(h);
    ASSERT_EQ(hints.size(), 6u) << r.out;
    // A reader that a busy machine served faster at its start (its socket buffers fill at
    // once) may be judged to end a few seconds early: the first hint is seconds on, never the
    // one second a table that knows nothing gives.
    EXPECT_GE(hints.front(), 2) << r.out;
    EXPECT_LE(hints.front(), 16) << r.out;
    EXPECT_TRUE(std::is_sorted(hints.begin(), hints.end())) << r.out;
    EXPECT_LE(hints.back(), kHttpRetryAfterMax) << r.out;
}

// 72 readers from 4 addresses fill the table, with the default pool and with one of a worker
// for every session (a reader waiting on its socket holds no worker either way), each taking 6 KiB
// a second (just above the rate floor, so the floor never ends them) and coming back with a Range
// whenever it is ended or refused, as a player does: the slowest reader of the client with the most
// sessions gives way to a probe from a fifth address, which is served.
class FullOfSlowReaders : public testing::TestWithParam<bool> {};

TEST_P(FullOfSlowReaders, TheSlowestReaderOfTheRichestClientGivesWayToAClientThatAsks) {
    ServiceSandbox box;
    ASSERT_TRUE(box.ok());
    box.extraEnv.push_back(std::string(kHttpFloorAfterEnv) + "=3000");
    if (GetParam()) {
        // Workers for every session: the table is the limit, not the pool.
        box.set("Norvo_threadpool", "Pool_maxthread", "256");
        box.set("Norvo_threadpool", "Pool_high", "32");
    }
    MappedService svc;
    ASSERT_TRUE(startWithMaps(box, 256ll * 1024 * 1024, svc));
    const std::string script = R"PY(
big, small = sys.argv[3], sys.argv[4]
async def reader(i, stop):
    loop = asyncio.get_running_loop()
    offset = 0
    while not stop.is_set():
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.bind(('127.0.0.%d' % (2 + i % 4), 0))
        s.setblocking(False)
        try:
            await loop.sock_connect(s, (host, port))
            await loop.sock_sendall(s, get(big, 'Range: bytes=%d-\r\n' % offset))
            while not stop.is_set():
                got = await loop.sock_recv(s, 6144)
                if not got:
                    break
                offset += len(got)
                await asyncio.sleep(1)
        except OSError:
            pass
        s.close()
        await asyncio.sleep(0.1)
async def main():
    stop = asyncio.Event()
    readers = [asyncio.ensure_future(reader(i, stop)) for i in range(72)]
    await asyncio.sleep(9)
    served = await probes(small, 1000, 16)
    print(served, 16)
    stop.set()
    for r in readers:
        r.cancel()
asyncio.run(main())
)PY";
    ProcessResult r = runScript(box, script, {svc.big, svc.small});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    int served = 0, probes = 0;
    ASSERT_EQ(std::sscanf(r.out.c_str(), "%d %d", &served, &probes), 2) << r.out;
    EXPECT_GE(served * 10, probes * 9) << r.out << r.err;
}

INSTANTIATE_TEST_SUITE_P(TableOrPool, FullOfSlowReaders, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& p) {
                             return std::string(p.param ? "LargePool" : "DefaultPool");
                         });
