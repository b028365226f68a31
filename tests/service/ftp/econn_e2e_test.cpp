// Extended connections against the running service, from a plain Python client: CONN and
// CONS, the identification line built from the "222" reply, the optional confirmation, TLS
// on the data connection after it, and the connections the service must refuse.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "tests/support/sandbox_suite.h"
#include "tests/support/service_sandbox.h"
#include "tests/support/ftplib_prelude.h"

namespace fs = std::filesystem;
using norvo_test::ServiceSandbox;

namespace {

// Python helpers: a control connection (plain or AUTH TLS), CONN/CONS, the identification
// line, a RETR over the extended connection.
const std::string kPrelude = std::string(norvo_test::kFtplibPrelude) + R"PY(
host, port, econn_port, user, password, folder = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5], sys.argv[6]
ctx = tls_context()
def control(tls=False):
    f = ftplib.FTP_TLS(context=ctx) if tls else ftplib.FTP()
    f.connect(host, port, timeout=30)
    if tls:
        f.auth()
    f.sendcmd("USER " + user)
    f.sendcmd("PASS " + password)
    f.sendcmd("CWD /demo")
    return f
def econn(f, verb="CONN", value=0x1f2e):
    r = cmd(f, "%s %x" % (verb, value))
    code, eport, index, server = r.split()[:4]
    token = hashlib.md5(("%x%x" % (value, int(server, 16))).encode()).hexdigest()
    return r, int(index, 16), token, value & 0xffff
def data_socket(source="127.0.0.1"):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.settimeout(20)
    if source != "127.0.0.1":
        s.bind((source, 0))
    s.connect(("127.0.0.1", econn_port))
    return s
def ident(index, token):
    line = ("%08x %s\r\n" % (index, token)).encode()
    assert len(line) == 43
    return line
def read_exact(s, n):
    b = b""
    while len(b) < n:
        c = s.recv(n - len(b))
        if not c:
            break
        b += c
    return b
def read_all(s):
    b = bytearray()
    while True:
        c = s.recv(1 << 16)
        if not c:
            return bytes(b)
        b += c
def closed_by_service(s):
    try:
        return s.recv(1) == b""
    except (ConnectionResetError, socket.timeout):
        return True
)PY";

class EconnE2e : public norvo_test::SandboxSuite<EconnE2e> {
public:
    static void prepare() {
        std::mt19937 g(5);
        std::string data(3 * 1024 * 1024 + 1, '\0');
        for (char& c : data) c = static_cast<char>(g());
        std::ofstream(fs::path(box_->demoFolder()) / "payload.bin", std::ios::binary) << data;
        ASSERT_TRUE(box_->makeCertificate(""));
        box_->set("Norvo_ftp", "Service_ipv4tls", "1");
        box_->set("Norvo_ftp", "Service_ipv6tls", "1");
        box_->set("Norvo_option", "Connect_timeout", "12");
    }

protected:
    // Runs the script; its JSON output.
    static std::string run(const std::string& body, bool v6 = false) {
        const auto& p = box_->ports();
        std::string script =
            std::string(kPrelude) + body + "\nprint(json.dumps(out, sort_keys=True))\n";
        auto r = norvo_test::runProgram(
            {"/usr/bin/python3", "-c", script, v6 ? "::1" : "127.0.0.1",
             std::to_string(v6 ? p.ftpV6 : p.ftpV4), std::to_string(v6 ? p.econnV6 : p.econnV4),
             norvo_test::kAdminUser, norvo_test::kAdminPassword, box_->demoFolder()},
            {}, 120000);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r.out;
    }
};

TEST_F(EconnE2e, ConnThenRetrDeliversTheFileWithAndWithoutConfirmation) {
    std::string out = run(R"PY(
want = open(folder + "/payload.bin", "rb").read()
f = control()
for resp in (0, 1):
    out["resp%d" % resp] = cmd(f, "RESP %d" % resp)
    r, index, token, code = econn(f)
    out["conn%d" % resp] = r[:4]
    s = data_socket()
    s.sendall(ident(index, token))
    if resp:
        out["confirm"] = read_exact(s, 10).decode()
        out["confirm_expected"] = "200 %04x\r\n" % code
    out["retr%d" % resp] = cmd(f, "RETR payload.bin")[:3]
    got = read_all(s)
    out["same%d" % resp] = got == want
    out["final%d" % resp] = f.getresp()[:3]
    s.close()
out["resp_bad"] = cmd(f, "RESP x")
out["modc"] = cmd(f, "MODC 1")
out["pasv_modc"] = cmd(f, "PASV")
out["conn_empty"] = cmd(f, "CONN")
out["conn_bad"] = cmd(f, "CONN zz")
out["cons_plain"] = cmd(f, "CONS 12")
)PY");
    const auto& p = box_->ports();
    EXPECT_NE(out.find("\"resp0\": \"200 reponse:OFF\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"resp1\": \"200 reponse:ON\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"conn0\": \"222 \""), std::string::npos) << out;
    EXPECT_NE(out.find("\"same0\": true"), std::string::npos) << out;
    EXPECT_NE(out.find("\"same1\": true"), std::string::npos) << out;
    EXPECT_NE(out.find("\"retr0\": \"150\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"final0\": \"226\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"final1\": \"226\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"resp_bad\": \"500 bad parameter\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"modc\": \"200 set mode c to on\""), std::string::npos) << out;
    char pasv[64];
    std::snprintf(pasv, sizeof pasv, ",%u,%u)", p.econnV4 / 256u, p.econnV4 % 256u);
    EXPECT_NE(out.find(pasv), std::string::npos) << out;
    EXPECT_NE(
        out.find("\"conn_empty\": \"450 " + std::to_string(p.econnV4) + " bad parameter found\""),
        std::string::npos)
        << out;
    EXPECT_NE(out.find("\"conn_bad\": \"450 bad parameter found\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"cons_plain\": \"450 please use conn command\""), std::string::npos)
        << out;
    // The confirmation carried the low 16 bits of the CONN value.
    EXPECT_NE(out.find("\"confirm\": \"200 1f2e\\r\\n\""), std::string::npos) << out;
}

TEST_F(EconnE2e, Ipv6SessionsUseTheIpv6Port) {
    std::string out = run(R"PY(
want = open(folder + "/payload.bin", "rb").read()
f = control()
cmd(f, "RESP 1")
r, index, token, code = econn(f)
out["eport"] = int(r.split()[1], 16)
s = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
s.settimeout(20)
s.connect(("::1", econn_port))
s.sendall(ident(index, token))
out["confirm"] = read_exact(s, 10).decode()
out["retr"] = cmd(f, "RETR payload.bin")[:3]
out["same"] = read_all(s) == want
out["final"] = f.getresp()[:3]
out["epsv_modc"] = cmd(f, "MODC 1") and cmd(f, "EPSV")
)PY",
                          true);
    const auto& p = box_->ports();
    EXPECT_NE(out.find("\"eport\": " + std::to_string(p.econnV6)), std::string::npos) << out;
    EXPECT_NE(out.find("\"same\": true"), std::string::npos) << out;
    EXPECT_NE(out.find("\"final\": \"226\""), std::string::npos) << out;
    EXPECT_NE(out.find("(|||" + std::to_string(p.econnV6) + "|)"), std::string::npos) << out;
}

TEST_F(EconnE2e, ConsRunsTlsAfterTheConfirmation) {
    std::string out = run(R"PY(
want = open(folder + "/payload.bin", "rb").read()
f = control(tls=True)
cmd(f, "RESP 1")
r, index, token, code = econn(f, "CONS", 0xabc)
out["cons"] = r[:4]
s = data_socket()
s.sendall(ident(index, token))
out["confirm"] = read_exact(s, 10).decode()
out["retr"] = cmd(f, "RETR payload.bin")[:3]
t = ctx.wrap_socket(s)
out["tls"] = t.version() is not None
got = read_all(t)
out["same"] = got == want
out["final"] = f.getresp()[:3]
)PY");
    EXPECT_NE(out.find("\"cons\": \"222 \""), std::string::npos) << out;
    EXPECT_NE(out.find("\"confirm\": \"234 0abc\\r\\n\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"tls\": true"), std::string::npos) << out;
    EXPECT_NE(out.find("\"same\": true"), std::string::npos) << out;
    EXPECT_NE(out.find("\"final\": \"226\""), std::string::npos) << out;
}

// Idle connections opened from the waiting client's own address, more than its share of
// unidentified ones, give way to its real connection, which identifies itself at once.
TEST_F(EconnE2e, IdleConnectionsFromTheClientsAddressLeaveItsTransferWhole) {
    std::string out = run(R"PY(
want = open(folder + "/payload.bin", "rb").read()
f = control()
for resp in (0, 1):
    cmd(f, "RESP %d" % resp)
    r, index, token, code = econn(f)
    idle = [data_socket() for i in range(30)]
    s = data_socket()
    s.sendall(ident(index, token))
    if resp:
        out["confirm"] = read_exact(s, 10).decode()
    out["retr%d" % resp] = cmd(f, "RETR payload.bin")[:3]
    out["same%d" % resp] = read_all(s) == want
    out["final%d" % resp] = f.getresp()[:3]
    s.close()
    for i in idle: i.close()
)PY");
    for (const char* resp : {"0", "1"}) {
        std::string n(resp);
        EXPECT_NE(out.find("\"retr" + n + "\": \"150\""), std::string::npos) << out;
        EXPECT_NE(out.find("\"same" + n + "\": true"), std::string::npos) << out;
        EXPECT_NE(out.find("\"final" + n + "\": \"226\""), std::string::npos) << out;
    }
    EXPECT_NE(out.find("\"confirm\": \"200 1f2e\\r\\n\""), std::string::npos) << out;
}

TEST_F(EconnE2e, RefusedConnectionsEndTheTransferWith426) {
    std::string out = run(R"PY(
def attempt(name, make):
    f = control()
    r, index, token, code = econn(f)
    socks = make(index, token)
    out[name + "_closed"] = closed_by_service(socks[-1])
    out[name + "_retr"] = cmd(f, "RETR payload.bin")[:3]
    # Nothing valid arrives: a command on the control connection ends the wait at once.
    f.putline("NOOP")
    out[name + "_final"] = f.getline()[:3]
    out[name + "_noop"] = f.getline()[:3]
    for s in socks: s.close()
    f.close()
def wrong_token(index, token):
    s = data_socket(); s.sendall(ident(index, "0" * 32)); return [s]
def other_address(index, token):
    s = data_socket("127.0.0.2"); s.sendall(ident(index, token)); return [s]
def past_limit(index, token):
    # Past the address's share the connection silent the longest gives way to the next.
    socks = [data_socket() for i in range(18)]
    time.sleep(0.5)
    socks.append(data_socket())
    return socks[1:] + socks[:1]
def stale_token(index, token):
    return [data_socket()]
attempt("wrong", wrong_token)
attempt("other", other_address)
attempt("limit", past_limit)
# A session that ends after CONN leaves no entry behind: its client's late connection with
# the old values is refused, whatever the next session of that index does.
f = control()
r, index, token, code = econn(f)
f.close()
time.sleep(0.5)
s = data_socket(); s.sendall(ident(index, token))
out["late_closed"] = closed_by_service(s)
)PY");
    for (const char* name : {"wrong", "other", "limit"}) {
        std::string n(name);
        EXPECT_NE(out.find("\"" + n + "_closed\": true"), std::string::npos) << out;
        EXPECT_NE(out.find("\"" + n + "_retr\": \"150\""), std::string::npos) << out;
        EXPECT_NE(out.find("\"" + n + "_final\": \"426\""), std::string::npos) << out;
        EXPECT_NE(out.find("\"" + n + "_noop\": \"200\""), std::string::npos) << out;
    }
    EXPECT_NE(out.find("\"late_closed\": true"), std::string::npos) << out;
}

}  // namespace
