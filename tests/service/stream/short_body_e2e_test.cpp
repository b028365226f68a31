// A mapped file that another writer cuts while the stream service sends it: the body stops
// short of its Content-Length and nothing that claims completeness follows, neither a TLS close
// notify nor a kept-alive connection.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/service/ftp/control_support.h"
#include "tests/support/service_sandbox.h"
#include "tests/support/test_data.h"

namespace fs = std::filesystem;
using ftp_e2e::Control;
using norvo_test::ProcessResult;
using norvo_test::ServiceSandbox;

namespace {

// argv[1..4]: port, path, the file to cut, "tls" or "plain". Reads 1 MiB of the body, cuts the
// file to twelve bytes and reads to the end of the connection. Under TLS 1.2 the record types
// are in the clear: "last" is that of the last record (21 an alert such as the close notify,
// 23 data).
const char kReader[] = R"PY(
import json, socket, ssl, sys
port, path, victim, mode = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
raw = socket.socket()
raw.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
raw.settimeout(30)
raw.connect(("127.0.0.1", port))
request = ("GET /" + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").encode()
plain, records, last = bytearray(), bytearray(), None
if mode == "tls":
    ctx = ssl.create_default_context(); ctx.check_hostname = False; ctx.verify_mode = ssl.CERT_NONE
    ctx.maximum_version = ssl.TLSVersion.TLSv1_2
    inc, out = ssl.MemoryBIO(), ssl.MemoryBIO()
    obj = ctx.wrap_bio(inc, out, server_hostname="127.0.0.1")
    while True:
        try:
            obj.do_handshake()
            break
        except ssl.SSLWantReadError:
            raw.sendall(out.read())
            inc.write(raw.recv(65536))
    obj.write(request)
    raw.sendall(out.read())
else:
    raw.sendall(request)
cut = False
while True:
    d = raw.recv(1 << 20)
    if not d:
        break
    if mode == "tls":
        records += d
        while len(records) >= 5 and len(records) >= 5 + int.from_bytes(records[3:5], "big"):
            last = records[0]
            del records[:5 + int.from_bytes(records[3:5], "big")]
        inc.write(d)
        try:
            while True:
                plain += obj.read(1 << 20)
        except (ssl.SSLWantReadError, ssl.SSLZeroReturnError):
            pass
    else:
        plain += d
    if not cut and len(plain) > (1 << 20):
        with open(victim, "wb") as f:
            f.write(b"twelve bytes")
        cut = True
head, body = bytes(plain).split(b"\r\n\r\n", 1)
print(json.dumps({"head": head.decode(), "got": len(body), "last": last}))
)PY";

TEST(StreamShortBody, IsNeitherClosedInOrderNorKeptAlive) {
    ServiceSandbox box;
    ASSERT_TRUE(box.ok());
    ASSERT_TRUE(box.makeCertificate());
    box.set("Norvo_http", "Enable_httpsv4", "1");
    ASSERT_TRUE(
        box.writeShares(";;Norvo resource file\r\n\r\n0:0:0:0*demo*" + box.demoFolder() + "\r\n"));
    ASSERT_TRUE(box.writeAccounts(ServiceSandbox::adminAccountText(box.backupFolder())));
    ASSERT_TRUE(box.startRunning()) << ServiceSandbox::readFile(box.configPath("nlog.txt"));
    const std::string block = norvo_test::randomBytes(1 << 20, 3);
    Control c = ftp_e2e::open(box, false);
    ASSERT_TRUE(c.valid());
    c.cmd("USER " + std::string(norvo_test::kAdminUser));
    c.cmd("PASS " + std::string(norvo_test::kAdminPassword));
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "https" : "http");
        const std::string name = std::string("cut-") + (tls ? "https" : "http") + ".bin";
        const std::string file = box.demoFolder() + "/" + name;
        {
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            for (int i = 0; i < 40; ++i)
                out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
        const std::string mapped = c.cmd("MAPF /demo/" + name);
        ASSERT_EQ(mapped.rfind("200 ", 0), 0u) << mapped;
        std::string path = mapped.substr(4);
        while (!path.empty() && path[0] == '/') path.erase(0, 1);
        const uint16_t port = tls ? box.ports().httpsV4 : box.ports().httpV4;
        ProcessResult r =
            norvo_test::runProgram({"/usr/bin/python3", "-c", kReader, std::to_string(port), path,
                                    file, tls ? "tls" : "plain"},
                                   {}, 120000);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.out.find("Content-Length: 41943040"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("Connection: close"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("\"got\": 41943040"), std::string::npos) << r.out;
        // The stream ends with a data record, not with the close notify's alert.
        if (tls) {
            EXPECT_NE(r.out.find("\"last\": 23"), std::string::npos) << r.out;
        }
    }
}

}  // namespace
