#!/usr/bin/python3
"""FTP server for tests (pyftpdlib) on a free loopback port.

Usage: ftp_server.py DIR [--host ADDR] [--user NAME --password PW]
                          [--anonymous] [--drop]

Files land under DIR/root. The port goes to DIR/port once listening.
A failed login is answered at once (no delay), so a client's short
time-out sees the refusal. --drop: a plain listener that closes every
connection at once, counting them in DIR/tries.
"""
import argparse
import os
import socket
import sys


def write_atomic(path, text):
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write(text)
    os.replace(tmp, path)


def serve_drop(args):
    family = socket.AF_INET6 if ":" in args.host else socket.AF_INET
    sock = socket.socket(family, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind((args.host, 0))
    sock.listen(16)
    write_atomic(os.path.join(args.dir, "port"), str(sock.getsockname()[1]))
    tries = 0
    while True:
        conn, _ = sock.accept()
        conn.close()
        tries += 1
        write_atomic(os.path.join(args.dir, "tries"), str(tries))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("dir")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--user")
    parser.add_argument("--password")
    parser.add_argument("--anonymous", action="store_true")
    parser.add_argument("--drop", action="store_true")
    args = parser.parse_args()
    if args.drop:
        serve_drop(args)
        return

    import logging
    from pyftpdlib.authorizers import DummyAuthorizer
    from pyftpdlib.handlers import FTPHandler
    from pyftpdlib.servers import FTPServer
    import warnings

    logging.basicConfig(stream=sys.stderr, level=logging.WARNING)
    warnings.simplefilter("ignore")
    root = os.path.join(args.dir, "root")
    os.makedirs(root, exist_ok=True)
    auth = DummyAuthorizer()
    if args.user:
        auth.add_user(args.user, args.password or "", root, perm="elradfmwMT")
    if args.anonymous:
        auth.add_anonymous(root, perm="elradfmwMT")
    handler = FTPHandler
    handler.authorizer = auth
    handler.auth_failed_timeout = 0
    server = FTPServer((args.host, 0), handler)
    write_atomic(os.path.join(args.dir, "port"), str(server.socket.getsockname()[1]))
    server.serve_forever(timeout=0.2)


if __name__ == "__main__":
    main()
