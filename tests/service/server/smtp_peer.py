"""Mail servers on loopback for the SMTP client tests (Debian's python3-aiosmtpd).

    smtp_peer.py FOLDER HOST NAME=KIND ...

Makes a test CA and a certificate for "localhost" (and 127.0.0.1) signed by it in FOLDER,
then serves one listener per NAME=KIND on HOST and free ports:

    tls       SMTP with TLS from the first byte, AUTH LOGIN (user "mailer", password
              "Mail-pass-7"), mail accepted
    plain     the same without TLS
    reject    TLS, but the message is refused with 554 after its end marker
    nologin   TLS, but AUTH LOGIN is not offered (answered with 504)
    silent    accepts connections and never sends a byte
    longline  greets with a line of 1200 characters

Recipients containing "refuse" are refused with 550. Each accepted mail is written to
FOLDER/mail-N.eml (the data as received, end marker and dot-stuffing removed) and
FOLDER/mail-N.env (the envelope: "from <address>", then "to <address>" lines, then
"login <user>"). Prints "ready NAME=PORT ..." once every listener runs and stops when its
standard input closes (or after ten minutes).
"""

import os
import socket
import ssl
import subprocess
import sys
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult

USER = b"mailer"
PASSWORD = b"Mail-pass-7"


def make_certificates(folder):
    ca_key, ca_cert = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.pem")
    key, csr, cert = (os.path.join(folder, n) for n in ("server.key", "server.csr", "server.pem"))
    ext = os.path.join(folder, "server.ext")
    run = lambda *a: subprocess.run(["openssl", *a], check=True, capture_output=True)
    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca_cert,
        "-days", "2", "-subj", "/CN=Norvo test CA")
    run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr, "-subj", "/CN=localhost")
    with open(ext, "w") as f:
        f.write("subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n")
    run("x509", "-req", "-in", csr, "-CA", ca_cert, "-CAkey", ca_key, "-CAcreateserial",
        "-out", cert, "-days", "2", "-extfile", ext)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    return context


class Store:
    def __init__(self, folder):
        self.folder, self.count, self.lock = folder, 0, threading.Lock()

    def save(self, envelope, login):
        with self.lock:
            self.count += 1
            base = os.path.join(self.folder, "mail-%d" % self.count)
        with open(base + ".env.part", "w") as f:
            f.write("from %s\n" % envelope.mail_from)
            for r in envelope.rcpt_tos:
                f.write("to %s\n" % r)
            f.write("login %s\n" % login)
        with open(base + ".eml", "wb") as f:
            f.write(envelope.content)
        os.rename(base + ".env.part", base + ".env")  # the .env file says the mail is whole


class Handler:
    def __init__(self, store, refuse_data):
        self.store, self.refuse_data = store, refuse_data

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if "refuse" in address:
            return "550 5.1.1 no such mailbox"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if self.refuse_data:
            return "554 5.6.0 message refused"
        login = session.login_data.decode() if session.login_data else "-"
        self.store.save(envelope, login)
        return "250 Message accepted"


def authenticator(server, session, envelope, mechanism, auth_data):
    ok = mechanism == "LOGIN" and auth_data.login == USER and auth_data.password == PASSWORD
    # handled=False: the server itself answers a failure with 535.
    return AuthResult(success=ok, handled=False, auth_data=auth_data)


def free_port(host):
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    with socket.socket(family, socket.SOCK_STREAM) as s:
        s.bind((host, 0))
        return s.getsockname()[1]


def raw_listener(host, greeting):
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    s = socket.socket(family, socket.SOCK_STREAM)
    s.bind((host, 0))
    s.listen(8)
    held = []

    def serve():
        while True:
            c, _ = s.accept()
            held.append(c)  # kept open: the client must give up by itself
            if greeting:
                c.sendall(greeting)

    threading.Thread(target=serve, daemon=True).start()
    return s.getsockname()[1]


def main():
    folder, host = sys.argv[1], sys.argv[2]
    context = make_certificates(folder)
    store = Store(folder)
    ports, controllers = [], []
    for arg in sys.argv[3:]:
        name, kind = arg.split("=", 1)
        if kind == "silent":
            port = raw_listener(host, None)
        elif kind == "longline":
            port = raw_listener(host, b"220 " + b"x" * 1200 + b"\r\n")
        else:
            port = free_port(host)
            c = Controller(Handler(store, kind == "reject"), hostname=host, port=port,
                           ssl_context=None if kind == "plain" else context,
                           authenticator=authenticator, auth_require_tls=False,
                           auth_exclude_mechanism=["LOGIN"] if kind == "nologin" else None)
            c.start()
            controllers.append(c)
        ports.append("%s=%d" % (name, port))
    print("ready " + " ".join(ports), flush=True)
    threading.Timer(600, lambda: os._exit(1)).start()
    sys.stdin.read()
    for c in controllers:
        c.stop()
    os._exit(0)


if __name__ == "__main__":
    main()
