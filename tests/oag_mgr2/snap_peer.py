#!/usr/bin/env python3
"""Picture server for the snapshot download tests: python3 http.server
serving a directory on a free loopback port, plus "/slow" (announces 100
bytes, sends one, then stalls until the client goes) and "/moved" (a 301 to
a file that exists). Prints "READY <port>" once listening."""
import http.server
import select
import sys
import time


class Handler(http.server.SimpleHTTPRequestHandler):
    def do_GET(self):
        if self.path == "/slow":
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.write(b"x")
            self.wfile.flush()
            # stall until the client closes (readable at end of stream)
            end = time.monotonic() + 120
            while time.monotonic() < end:
                ready, _, _ = select.select([self.connection], [], [], 0.2)
                if ready:
                    break
            return
        if self.path == "/moved":
            self.send_response(301)
            self.send_header("Location", "/small.jpg")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        super().do_GET()

    def log_message(self, fmt, *args):
        sys.stderr.write("GET " + (fmt % args) + "\n")


def main():
    directory = sys.argv[1]
    server = http.server.ThreadingHTTPServer(
        ("127.0.0.1", 0), lambda *a, **k: Handler(*a, directory=directory, **k))
    print("READY %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
