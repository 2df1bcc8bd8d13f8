#!/usr/bin/env python3
"""Scripted DDNS service for tests: answers GET requests from an answers
file and appends every request it saw to a log file.

Usage: ddns_fake.py DIR [CERT KEY]
  DIR/answers   lines "path-prefix<TAB>status<TAB>body" (\\n in body is a
                newline); the first prefix the request path starts with
                decides; no match answers 404.
  DIR/requests  one line per request: "<request line>\\t<Authorization>\\t
                <User-Agent>" (missing headers are "-").
With CERT and KEY it speaks HTTPS. Prints "PORT <n>" once it listens on
127.0.0.1.
"""
import http.server
import os
import re
import ssl
import sys

DIR = sys.argv[1]


def answers():
    rows = []
    try:
        with open(os.path.join(DIR, "answers"), encoding="utf-8") as f:
            for line in f:
                parts = line.rstrip("\n").split("\t", 2)
                if len(parts) == 3:
                    rows.append((parts[0], int(parts[1]), parts[2].replace("\\n", "\n")))
    except OSError:
        pass
    return rows


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def do_GET(self):
        self.answer(self.path, None)

    def do_POST(self):
        sent = self.rfile.read(int(self.headers.get("Content-Length", "0"))).decode("utf-8", "replace")
        kind = re.search(r"<t>([^<]*)</t>", sent)
        self.answer("%s#%s" % (self.path, kind.group(1) if kind else ""), sent)

    def answer(self, key, sent):
        # The answer is chosen before the request shows in the log, so a
        # test that saw the request may change the answers for the next one.
        status, body = 404, ""
        for prefix, code, text in answers():
            if key.startswith(prefix):
                status, body = code, text
                break
        auth = self.headers.get("Authorization", "-")
        agent = self.headers.get("User-Agent", "-")
        with open(os.path.join(DIR, "requests"), "a", encoding="utf-8") as f:
            line = "%s\t%s\t%s" % (self.requestline, auth, agent)
            if sent is not None:
                line += "\t" + sent.replace("\n", "\\n")
            f.write(line + "\n")
        data = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
if len(sys.argv) >= 4:
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(sys.argv[2], sys.argv[3])
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
print("PORT %d" % server.server_address[1], flush=True)
server.serve_forever()
