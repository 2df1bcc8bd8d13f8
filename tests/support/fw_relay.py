#!/usr/bin/python3
"""Test peers of the camera firmware transfer, on free loopback ports.

relay DIR UPSTREAM_PORT STALL_AFTER
    A TCP relay to 127.0.0.1:UPSTREAM_PORT. On the first connection it
    stops passing the answer on after STALL_AFTER bytes and keeps the
    connection open (a stalled transfer); later connections pass through.
    Every request's first line and Range header go to DIR/requests.

camera DIR STATUS
    An HTTP server taking POSTs: the body of the n-th goes to DIR/post_n,
    answered with STATUS.

The port goes to DIR/port once listening.
"""
import http.server
import os
import socket
import sys
import threading


def write_atomic(path, text):
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write(text)
    os.replace(tmp, path)


def log(directory, line):
    with open(os.path.join(directory, "requests"), "a") as f:
        f.write(line + "\n")


def relay(directory, upstream, stall_after):
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(("127.0.0.1", 0))
    sock.listen(16)
    write_atomic(os.path.join(directory, "port"), str(sock.getsockname()[1]))
    first = [True]
    lock = threading.Lock()

    def serve(conn):
        with lock:
            stall = first[0]
            first[0] = False
        up = socket.create_connection(("127.0.0.1", upstream))
        request = b""
        while b"\r\n\r\n" not in request:
            data = conn.recv(65536)
            if not data:
                break
            request += data
        head = request.split(b"\r\n")
        ranges = [h for h in head if h.lower().startswith(b"range:")]
        log(directory, head[0].decode() + "\t" + (ranges[0].decode() if ranges else "-"))
        up.sendall(request)
        sent = 0
        while True:
            data = up.recv(4096)
            if not data:
                break
            if stall and sent + len(data) > stall_after:
                conn.sendall(data[: stall_after - sent])
                # Stalled: hold the connection until the client gives up.
                while conn.recv(4096):
                    pass
                break
            conn.sendall(data)
            sent += len(data)
        up.close()
        conn.close()

    while True:
        conn, _ = sock.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


def camera(directory, status):
    count = [0]

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
            path = os.path.join(directory, "post_%d" % count[0])
            count[0] += 1
            with open(path + ".tmp", "wb") as f:
                f.write(body)
            os.replace(path + ".tmp", path)
            self.send_response(status)
            self.send_header("Content-Length", "0")
            self.end_headers()

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    write_atomic(os.path.join(directory, "port"), str(server.server_address[1]))
    server.serve_forever()


def main():
    if sys.argv[1] == "relay":
        relay(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
    else:
        camera(sys.argv[2], int(sys.argv[3]))


if __name__ == "__main__":
    main()
