#!/usr/bin/python3
"""An SMTP server for the e-mail tests (aiosmtpd, Debian's python3-aiosmtpd).

usage: smtp_server.py DIR [--user U --password P] [--cert C --key K] [--refuse]

Listens on a free loopback port and writes it to DIR/port. Every mail
received is written to DIR/mail_N.eml (the DATA text) with its envelope in
DIR/mail_N.env ("from" line, then one "rcpt" line per recipient).
--user/--password: AUTH PLAIN/LOGIN required with those credentials.
--cert/--key: STARTTLS offered and required before AUTH and MAIL.
--refuse: every mail is refused with 554 (DIR/tries counts the attempts).
"""
import argparse
import asyncio
import os
import socket
import ssl
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword


class Handler:
    def __init__(self, args):
        self.args = args
        self.count = 0
        self.lock = threading.Lock()

    async def handle_DATA(self, server, session, envelope):
        with self.lock:
            if self.args.refuse:
                path = os.path.join(self.args.dir, "tries")
                n = int(open(path).read()) if os.path.exists(path) else 0
                write_atomic(path, str(n + 1))
                return "554 Transaction failed"
            n = self.count
            self.count += 1
        base = os.path.join(self.args.dir, "mail_%d" % n)
        with open(base + ".eml.tmp", "wb") as f:
            f.write(envelope.original_content)
        env = "from %s\n" % envelope.mail_from + "".join("rcpt %s\n" % r for r in envelope.rcpt_tos)
        with open(base + ".env.tmp", "w") as f:
            f.write(env)
        os.rename(base + ".env.tmp", base + ".env")
        os.rename(base + ".eml.tmp", base + ".eml")
        return "250 OK"


def write_atomic(path, text):
    with open(path + ".tmp", "w") as f:
        f.write(text)
    os.rename(path + ".tmp", path)


class BoundController(Controller):
    """Serves on a socket already bound to a port the kernel chose: the
    port is known before the server starts and nobody can take it in
    between."""

    def __init__(self, handler, sock, **kw):
        super().__init__(handler, hostname="127.0.0.1", port=sock.getsockname()[1], **kw)
        self.sock = sock

    def _create_server(self):
        return self.loop.create_server(self._factory_invoker, sock=self.sock, ssl=self.ssl_context)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("dir")
    ap.add_argument("--user")
    ap.add_argument("--password")
    ap.add_argument("--cert")
    ap.add_argument("--key")
    ap.add_argument("--refuse", action="store_true")
    args = ap.parse_args()

    def authenticator(server, session, envelope, mechanism, auth_data):
        if (isinstance(auth_data, LoginPassword) and auth_data.login.decode() == args.user
                and auth_data.password.decode() == args.password):
            return AuthResult(success=True)
        # handled=False: aiosmtpd answers 535 itself (else it sends nothing)
        return AuthResult(success=False, handled=False)

    kw = {}
    if args.user:
        kw.update(authenticator=authenticator, auth_required=True, auth_require_tls=bool(args.cert))
    if args.cert:
        ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        ctx.load_cert_chain(args.cert, args.key)
        kw.update(tls_context=ctx, require_starttls=True)
    else:
        kw.update(auth_require_tls=False)
    sock = socket.socket()
    sock.bind(("127.0.0.1", 0))
    ctl = BoundController(Handler(args), sock, ready_timeout=10, **kw)
    ctl.start()
    write_atomic(os.path.join(args.dir, "port"), str(ctl.port))
    threading.Event().wait()


main()
