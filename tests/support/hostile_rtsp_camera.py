#!/usr/bin/env python3
"""A hostile RTSP camera for the recorder's tests (python3 standard library).

Every connection is served like a camera up to PLAY (OPTIONS, DESCRIBE with
an H.264 SDP, SETUP interleaved, PLAY); after its PLAY answer the camera
turns hostile by --mode:

  flood    sends --count requests "BOGUS rtsp://x/<n> RTSP/1.0" with a CSeq
           and reads nothing while it does;
  endless  sends --bytes bytes of one H.264 unit that never ends, as
           interleaved RTP on the RTSP connection: with --unit fu an IDR
           slice in FU-A fragments that never carry the end bit, with
           --unit ts whole IDR slices under one time stamp without a marker;
           at most --rate bytes a second (0: as fast as the socket takes).

With --go FILE it turns hostile only once FILE exists (the test says when
the recorder is ready to take it); until then it plays like a camera: it
answers requests and sends a small whole unit twice a second, so the
recorder never takes it for silent (with --silent it sends nothing, so the
recorder restarts the stream). Afterwards it answers requests again as
a camera does, until the recorder closes the connection. A connection that
never plays (the recorder's one-shot DESCRIBE) is only served.

Output (stdout, flushed): "READY <port>" once listening, then per
connection n: "CONN n", "REQ n <method>", "PLAYING n", "SENT n <k>" (all k
requests or bytes sent), "CUT n <k>" (the recorder ended the connection
after k), "GONE n" (the recorder ended it before FILE existed), "CLOSED n".
"""
import argparse
import os
import select
import socket
import struct
import sys
import threading
import time

LOCK = threading.Lock()
SPROP = "Z0IAH5WoFAFuQA==,aM48gA=="  # SPS and PPS of a 320x240 baseline stream


def log(text):
    with LOCK:
        sys.stdout.write(text + "\n")
        sys.stdout.flush()


def sdp(addr):
    return ("v=0\r\no=- 1 1 IN IP4 %s\r\ns=hostile\r\nt=0 0\r\na=control:*\r\n"
            "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
            "a=fmtp:96 packetization-mode=1;sprop-parameter-sets=%s\r\n"
            "a=control:trackID=1\r\n" % (addr, SPROP)).encode()


def read_request(conn, buf):
    """One request (header and body) and the rest of the buffer; None at the end."""
    while b"\r\n\r\n" not in buf:
        try:
            data = conn.recv(65536)
        except OSError:
            return None, b""
        if not data:
            return None, b""
        buf += data
    head, buf = buf.split(b"\r\n\r\n", 1)
    lines = head.decode(errors="replace").split("\r\n")
    hdr = {}
    for line in lines[1:]:
        if ":" in line:
            k, v = line.split(":", 1)
            hdr[k.strip().lower()] = v.strip()
    body_len = int(hdr.get("content-length", "0") or 0)
    while len(buf) < body_len:
        data = conn.recv(65536)
        if not data:
            return None, b""
        buf += data
    return (lines[0].split(" "), hdr), buf[body_len:]


def answer(req, hdr, base, addr):
    method = req[0]
    cseq = hdr.get("cseq", "0")
    if method == "OPTIONS":
        return "RTSP/1.0 200 OK\r\nCSeq: %s\r\nPublic: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN\r\n\r\n" % cseq
    if method == "DESCRIBE":
        body = sdp(addr)
        return ("RTSP/1.0 200 OK\r\nCSeq: %s\r\nContent-Base: %s/\r\nContent-Type: application/sdp\r\n"
                "Content-Length: %d\r\n\r\n" % (cseq, base, len(body))) + body.decode()
    if method == "SETUP":
        return ("RTSP/1.0 200 OK\r\nCSeq: %s\r\nSession: 4057;timeout=60\r\nTransport: %s\r\n\r\n" %
                (cseq, hdr.get("transport", "")))
    if method == "PLAY":
        return "RTSP/1.0 200 OK\r\nCSeq: %s\r\nSession: 4057\r\nRange: npt=0-\r\n\r\n" % cseq
    return "RTSP/1.0 200 OK\r\nCSeq: %s\r\nSession: 4057\r\n\r\n" % cseq


def flood(conn, n, count):
    chunk = 500
    sent = 0
    try:
        while sent < count:
            part = min(chunk, count - sent)
            conn.sendall(b"".join(b"BOGUS rtsp://x/%d RTSP/1.0\r\nCSeq: %d\r\n\r\n" % (sent + i, sent + i)
                                  for i in range(part)))
            sent += part
    except OSError:
        log("CUT %d %d" % (n, sent))
        return False
    log("SENT %d %d" % (n, sent))
    return True


def rtp(seq, stamp, marker, nal):
    return struct.pack("!BBHII", 0x80, 96 | (0x80 if marker else 0), seq & 0xFFFF, stamp & 0xFFFFFFFF,
                       0x484F5354) + nal


def wait_go(conn, n, args, channel, state, buf, base):
    """Plays like a camera until the go file exists; False when the recorder
    ended the connection first."""
    next_unit = 0.0
    while not os.path.exists(args.go):
        now = time.monotonic()
        if now >= next_unit and not args.silent:
            # a whole small slice (marker set), time stamps 40 ms apart
            unit = rtp(state["seq"], state["stamp"], True, b"\x41" + b"\xAA" * 200)
            state["seq"] += 1
            state["stamp"] += 3600
            next_unit = now + 0.5
            try:
                conn.sendall(struct.pack("!cBH", b"$", channel, len(unit)) + unit)
            except OSError:
                log("GONE %d" % n)
                return False, buf
        readable, _, _ = select.select([conn], [], [], 0.05)
        if not readable:
            continue
        got, buf = read_request(conn, buf)
        if got is None:
            log("GONE %d" % n)
            return False, buf
        req, hdr = got
        log("REQ %d %s" % (n, req[0]))
        try:
            conn.sendall(answer(req, hdr, base, args.address).encode())
        except OSError:
            log("GONE %d" % n)
            return False, buf
    return True, buf


def endless(conn, n, channel, total, unit, rate, seq, stamp):
    payload = 60000
    sent = 0
    start = time.monotonic()
    try:
        while sent < total:
            if rate > 0:
                # ahead of the pace: wait the difference (the clock moves
                # between the reads, so the wait is computed once)
                ahead = sent / rate - (time.monotonic() - start)
                if ahead > 0:
                    time.sleep(ahead)
            if unit == "fu":
                # FU-A indicator (NRI 3, type 28), header: start bit on the first only, never the end bit
                nal = bytes([0x7C, 0x85 if sent == 0 else 0x05])
            else:
                nal = bytes([0x65])  # a whole IDR slice, the same time stamp, no marker
            pkt = rtp(seq, stamp, False, nal + b"\xAA" * payload)
            conn.sendall(struct.pack("!cBH", b"$", channel, len(pkt)) + pkt)
            sent += payload
            seq += 1
    except OSError:
        log("CUT %d %d" % (n, sent))
        return False
    log("SENT %d %d" % (n, sent))
    return True


def serve(conn, n, args, port):
    addr = args.address
    base = "rtsp://%s:%d/cam" % (addr, port)
    buf = b""
    channel = 0
    hostile_done = False
    state = {"seq": 0, "stamp": 0}
    while True:
        got, buf = read_request(conn, buf)
        if got is None:
            break
        req, hdr = got
        log("REQ %d %s" % (n, req[0]))
        if req[0] == "SETUP" and "interleaved=" in hdr.get("transport", ""):
            channel = int(hdr["transport"].split("interleaved=")[1].split("-")[0])
        try:
            conn.sendall(answer(req, hdr, base, addr).encode())
        except OSError:
            break
        if req[0] == "PLAY" and not hostile_done:
            hostile_done = True
            log("PLAYING %d" % n)
            if args.go:
                ok, buf = wait_go(conn, n, args, channel, state, buf, base)
                if not ok:
                    break
            if args.mode == "flood":
                ok = flood(conn, n, args.count)
            else:
                ok = endless(conn, n, channel, args.bytes, args.unit, args.rate, state["seq"], state["stamp"])
            if not ok:
                break
    conn.close()
    log("CLOSED %d" % n)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--address", default="127.0.0.1")
    ap.add_argument("--mode", choices=["flood", "endless"], required=True)
    ap.add_argument("--count", type=int, default=200000)
    ap.add_argument("--bytes", type=int, default=256 << 20)
    ap.add_argument("--unit", choices=["fu", "ts"], default="fu")
    ap.add_argument("--rate", type=int, default=0)
    ap.add_argument("--go", default="")
    ap.add_argument("--silent", action="store_true", help="send nothing until the go file exists")
    args = ap.parse_args()

    srv = socket.socket()
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind((args.address, 0))
    srv.listen(16)
    port = srv.getsockname()[1]
    log("READY %d" % port)
    n = 0
    while True:
        conn, _ = srv.accept()
        n += 1
        log("CONN %d" % n)
        threading.Thread(target=serve, args=(conn, n, args, port), daemon=True).start()


if __name__ == "__main__":
    main()
