// The start of every Python ftplib script of the service's tests: the modules they use,
// tls_context() (which takes the sandbox's self-signed certificate), cmd(f, line) (the reply
// line of a command, refusals included) and `out`, the dict the script fills and prints as
// JSON. A suite adds its own argument line and log-in helper after it.
#pragma once

namespace norvo_test {

inline constexpr char kFtplibPrelude[] = R"PY(
import ftplib, hashlib, json, os, socket, ssl, sys, time
def tls_context():
    ctx = ssl.create_default_context(); ctx.check_hostname = False; ctx.verify_mode = ssl.CERT_NONE
    return ctx
def cmd(f, line):
    try:
        return f.sendcmd(line)
    except ftplib.all_errors as e:
        return str(e)
out = {}
)PY";

}  // namespace norvo_test
