#!/usr/bin/env python3
"""Independent tunnel end for tests (listen side): accepts local TCP
connections and carries each over UDP to the recorder's tunnel context,
which connects the named service.

Written from the datagram tables alone: a 20-byte big-endian header
(magic 0x5432552E, version 1, type, 64-bit handle, 32-bit sequence),
the message's fields, 4 zero bytes.

Usage: t2u_peer.py --udp-port P --peer HOST:PORT --service NAME
                   [--service NAME2 ...] [--tcp-port T] [--interval-ms I]
                   [--retries R] [--window W] [--stats FILE]
Binds UDP on 127.0.0.1:P (0 = any free port), connects it to the peer,
listens on TCP 127.0.0.1:T (0 = any; further services on any free port)
and prints "READY <udp> <tcp> [<tcp2> ...]", one TCP port per service.
Another script may hand Peer a UDP socket it bound and connected itself.
FILE is rewritten after every session with
"retrans_requests=N relayed=M sessions=K".
"""
import argparse
import heapq
import os
import selectors
import socket
import struct
import sys
import time

MAGIC = 0x5432552E
HDR = struct.Struct(">IHHQI")
PAD = b"\0\0\0\0"
CONNECT_REQUEST, CONNECT_RESPONSE, CLOSE = 0, 1, 2
DATA_REQUEST, DATA_RESPONSE, RETRANS_REQUEST = 4, 5, 6
MAX_PAYLOAD = 1400
MOD = 1 << 32


def dgram(mtype, handle, seq=0, body=b""):
    return HDR.pack(MAGIC, 1, mtype, handle, seq) + body + PAD


class Session:
    def __init__(self, peer, sock, handle, service):
        self.peer = peer
        self.service = service
        self.sock = sock
        self.handle = handle
        self.state = "connecting"
        self.attempts = 0
        self.last_sent = 0
        self.sent = {}  # seq -> [datagram, resends, deadline]
        self.last_delivered = 0
        self.held = {}
        self.last_asked = 0
        self.highest_acked = 0
        self.reading = False
        self.eof = False


class Peer:
    def __init__(self, args, udp=None):
        self.args = args
        self.interval = args.interval_ms / 1000.0
        self.sel = selectors.DefaultSelector()
        if udp is None:
            udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            udp.bind(("127.0.0.1", args.udp_port))
            host, port = args.peer.rsplit(":", 1)
            udp.connect((host, int(port)))
        self.udp = udp
        self.udp.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
        self.udp.setblocking(False)
        self.sel.register(self.udp, selectors.EVENT_READ, ("udp", None))
        self.lsocks = []
        for i, service in enumerate(args.service):
            lsock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            lsock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            lsock.bind(("127.0.0.1", args.tcp_port if i == 0 else 0))
            lsock.listen(64)
            lsock.setblocking(False)
            self.sel.register(lsock, selectors.EVENT_READ, ("accept", (lsock, service)))
            self.lsocks.append(lsock)
        self.counter = 0
        self.connecting = {}  # low word -> session
        self.connected = {}  # full handle -> session
        self.retrans_requests = 0
        self.relayed = 0
        self.sessions_done = 0
        self.timers = []  # (deadline, serial, callback)
        self.serial = 0

    # --- plumbing
    def send(self, data):
        try:
            self.udp.send(data)
        except (BlockingIOError, ConnectionRefusedError):
            pass

    def timer(self, delay, fn):
        self.serial += 1
        heapq.heappush(self.timers, (time.monotonic() + delay, self.serial, fn))

    def write_stats(self):
        if self.args.stats:
            with open(self.args.stats + ".tmp", "w") as f:
                f.write("retrans_requests=%d relayed=%d sessions=%d\n"
                        % (self.retrans_requests, self.relayed, self.sessions_done))
            os.replace(self.args.stats + ".tmp", self.args.stats)

    def set_reading(self, s, on):
        if on == s.reading or s.sock is None:
            return
        s.reading = on
        if on:
            self.sel.register(s.sock, selectors.EVENT_READ, ("tcp", s))
        else:
            self.sel.unregister(s.sock)

    def end(self, s, tell_peer):
        if s.state == "gone":
            return
        if tell_peer and s.state != "connecting":
            self.send(dgram(CLOSE, s.handle))
        self.set_reading(s, False)
        if s.sock is not None:
            s.sock.close()
            s.sock = None
        self.connecting.pop(s.handle & 0xFFFFFFFF, None)
        if self.connected.get(s.handle) is s:
            del self.connected[s.handle]
        s.state = "gone"
        self.sessions_done += 1
        self.write_stats()

    def try_end(self, s):
        if s.state == "closing" and not s.sent and not s.held:
            self.end(s, True)

    # --- local side
    def on_accept(self, lsock, service):
        try:
            conn, _ = lsock.accept()
        except BlockingIOError:
            return
        self.counter = (self.counter + 1) % MOD or 1
        s = Session(self, conn, self.counter, service)
        self.connecting[s.handle] = s
        self.send(dgram(CONNECT_REQUEST, s.handle, 0, service.encode() + b"\0"))
        self.timer(self.interval, lambda: self.on_connect_timer(s))

    def on_connect_timer(self, s):
        if s.state != "connecting":
            return
        s.attempts += 1
        if s.attempts >= self.args.retries:
            self.end(s, False)
            return
        self.send(dgram(CONNECT_REQUEST, s.handle, 0, s.service.encode() + b"\0"))
        self.timer(self.interval, lambda: self.on_connect_timer(s))

    def on_tcp(self, s):
        if len(s.sent) >= self.args.window:
            self.set_reading(s, False)
            return
        try:
            data = s.sock.recv(MAX_PAYLOAD)
        except BlockingIOError:
            return
        except OSError:
            data = b""
        if not data:
            s.eof = True
            self.set_reading(s, False)
            s.state = "closing"
            self.try_end(s)
            return
        self.relayed += len(data)
        s.last_sent = (s.last_sent + 1) % MOD
        seq = s.last_sent
        d = dgram(DATA_REQUEST, s.handle, seq, data)
        s.sent[seq] = [d, 0]
        self.send(d)
        self.timer(self.interval, lambda: self.on_resend(s, seq))

    def on_resend(self, s, seq):
        entry = s.sent.get(seq)
        if s.state == "gone" or entry is None:
            return
        if entry[1] > self.args.window:
            self.end(s, True)
            return
        entry[1] += 1
        self.send(entry[0])
        self.timer(self.interval, lambda: self.on_resend(s, seq))

    # --- tunnel side
    def on_udp(self):
        for _ in range(256):
            try:
                data = self.udp.recv(2048)
            except (BlockingIOError, ConnectionRefusedError):
                return
            if len(data) < 24:
                continue
            magic, version, mtype, handle, seq = HDR.unpack_from(data)
            if magic != MAGIC or version != 1:
                continue
            if mtype == CONNECT_RESPONSE:
                self.on_connect_response(data, handle)
                continue
            s = self.connected.get(handle)
            if s is None:
                continue
            if mtype == CLOSE:
                self.end(s, False)
            elif mtype == DATA_REQUEST:
                self.on_data(s, seq, data[20:-4])
            elif mtype == DATA_RESPONSE:
                self.on_ack(s, seq, struct.unpack_from(">i", data, 20)[0])
            elif mtype == RETRANS_REQUEST and seq in s.sent:
                self.send(s.sent[seq][0])

    def on_connect_response(self, data, handle):
        s = self.connecting.get(handle & 0xFFFFFFFF)
        if s is None or len(data) < 28:
            return
        result = struct.unpack_from(">I", data, 20)[0]
        del self.connecting[handle & 0xFFFFFFFF]
        if result != 0:
            s.state = "connected"
            self.end(s, False)
            return
        s.state = "connected"
        s.handle = handle
        s.sock.setblocking(False)
        self.connected[handle] = s
        self.set_reading(s, True)

    def on_data(self, s, seq, payload):
        w = self.args.window
        d = (seq - s.last_delivered) % MOD
        if d == 1:
            while True:
                if s.sock is not None:
                    try:
                        s.sock.setblocking(True)
                        s.sock.sendall(payload)
                        s.sock.setblocking(False)
                    except OSError:
                        self.send(dgram(DATA_RESPONSE, s.handle, seq, struct.pack(">i", -1)))
                        self.end(s, True)
                        return
                self.relayed += len(payload)
                self.send(dgram(DATA_RESPONSE, s.handle, seq, struct.pack(">i", len(payload))))
                s.last_delivered = seq
                seq = (seq + 1) % MOD
                if seq not in s.held:
                    break
                payload = s.held.pop(seq)
            self.try_end(s)
            return
        if d == 0 or d > w:
            self.send(dgram(DATA_RESPONSE, s.handle, seq, struct.pack(">i", len(payload))))
            return
        if seq not in s.held and len(s.held) < w:
            s.held[seq] = payload
        for k in range(1, w + 1):
            m = (s.last_delivered + k) % MOD
            if m not in s.held and (seq - m) % MOD <= w and (s.last_asked - m) % MOD > w:
                self.send(dgram(RETRANS_REQUEST, s.handle, m))
                self.retrans_requests += 1
                s.last_asked = m

    def on_ack(self, s, seq, value):
        entry = s.sent.get(seq)
        if entry is None:
            return
        length = len(entry[0]) - 24
        if value == length:
            start = (s.highest_acked + 1) % MOD
            for old in [q for q in s.sent if (q - start) % MOD < (seq - start) % MOD]:
                del s.sent[old]
            if (seq - s.highest_acked) % MOD < (1 << 31):
                s.highest_acked = seq
            del s.sent[seq]
            if s.state == "connected" and not s.eof:
                self.set_reading(s, True)
        elif value < 0:
            self.end(s, True)
            return
        elif value > 0:
            entry[0] = entry[0][:20] + entry[0][20 + value:]
        self.try_end(s)

    def run(self):
        print("READY %d %s" % (self.udp.getsockname()[1],
                               " ".join(str(ls.getsockname()[1]) for ls in self.lsocks)), flush=True)
        self.write_stats()
        while True:
            timeout = None
            if self.timers:
                timeout = max(0.0, self.timers[0][0] - time.monotonic())
            for key, _ in self.sel.select(timeout):
                kind, s = key.data
                if kind == "udp":
                    self.on_udp()
                elif kind == "accept":
                    self.on_accept(*s)
                elif s.state != "gone":
                    self.on_tcp(s)
            now = time.monotonic()
            while self.timers and self.timers[0][0] <= now:
                _, _, fn = heapq.heappop(self.timers)
                fn()


def add_options(ap):
    """The tunnel options, shared with scripts that hand over a socket."""
    ap.add_argument("--service", required=True, action="append")
    ap.add_argument("--tcp-port", type=int, default=0)
    ap.add_argument("--interval-ms", type=int, default=500)
    ap.add_argument("--retries", type=int, default=3)
    ap.add_argument("--window", type=int, default=16)
    ap.add_argument("--stats")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--udp-port", type=int, default=0)
    ap.add_argument("--peer", required=True)
    add_options(ap)
    Peer(ap.parse_args()).run()


if __name__ == "__main__":
    sys.exit(main())
