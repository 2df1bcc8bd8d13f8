#!/usr/bin/env python3
"""A scripted RTSP camera for the client tests: serves one connection,
answers by the options given, and logs every request it gets as
"REQ <method> cseq=<n> session=<id> auth=<value>" (stdout, flushed)."""
import argparse
import hashlib
import socket
import sys


def log(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def sdp(args, base):
    lines = ["v=0", "o=- 1 1 IN IP4 127.0.0.1", "s=peer", "t=0 0", "a=control:*", "a=range:npt=0-"]
    lines += ["m=video 0 RTP/AVP 96", "a=rtpmap:96 %s/90000" % args.codec,
              "a=fmtp:96 packetization-mode=1;sprop-parameter-sets=Z0IAH5WoFAFuQA==,aM48gA==",
              "a=control:trackID=1"]
    if args.audio:
        lines += ["m=audio 0 RTP/AVP 0", "a=rtpmap:0 PCMU/8000", "a=control:trackID=2"]
    if args.big_sdp:
        i = 0
        while len("\r\n".join(lines)) < 3000:
            lines.append("a=x-filler%d:%s" % (i, "f" * 60))
            i += 1
    return ("\r\n".join(lines) + "\r\n").encode()


def expected_digest(args, method, uri):
    ha1 = hashlib.md5(("%s:%s:%s" % (args.user, "peer", args.password)).encode()).hexdigest()
    ha2 = hashlib.md5(("%s:%s" % (method, uri)).encode()).hexdigest()
    return hashlib.md5(("%s:%s:%s" % (ha1, "n0nce", ha2)).encode()).hexdigest()


def authorized(args, method, uri, auth):
    if not args.user:
        return True
    if args.always_401:
        return False
    if args.auth == "basic":
        import base64
        return auth == "Basic " + base64.b64encode(("%s:%s" % (args.user, args.password)).encode()).decode()
    # the digest names its own uri (the session URL for every request)
    import re
    m = re.search(r'uri="([^"]*)"', auth)
    return m is not None and ('response="%s"' % expected_digest(args, method, m.group(1))) in auth


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--codec", default="H264")
    ap.add_argument("--audio", action="store_true")
    ap.add_argument("--big-sdp", action="store_true")
    ap.add_argument("--timeout", type=int, default=0)
    ap.add_argument("--no-answer", action="append", default=[])
    ap.add_argument("--user", default="")
    ap.add_argument("--password", default="")
    ap.add_argument("--auth", default="digest")
    ap.add_argument("--always-401", action="store_true")
    ap.add_argument("--announce", default="")
    ap.add_argument("--extra-answer", action="store_true")
    ap.add_argument("--play-status", type=int, default=200)
    ap.add_argument("--describe-status", type=int, default=200)
    args = ap.parse_args()

    srv = socket.socket()
    srv.bind(("127.0.0.1", 0))
    srv.listen(1)
    log("READY %d" % srv.getsockname()[1])
    conn, _ = srv.accept()
    base = "rtsp://127.0.0.1:%d/cam" % srv.getsockname()[1]
    buf = b""
    while True:
        try:
            data = conn.recv(65536)
        except ConnectionResetError:
            data = b""  # closed with our answers still unread: an end too
        if not data:
            break
        buf += data
        while b"\r\n\r\n" in buf:
            head, buf = buf.split(b"\r\n\r\n", 1)
            text = head.decode(errors="replace")
            lines = text.split("\r\n")
            if lines[0].startswith("RTSP/"):
                log("REPLY " + lines[0])
                continue
            method, uri = lines[0].split(" ")[0], lines[0].split(" ")[1]
            hdr = {}
            for line in lines[1:]:
                if ":" in line:
                    k, v = line.split(":", 1)
                    hdr[k.strip().lower()] = v.strip()
            cseq = hdr.get("cseq", "?")
            auth = hdr.get("authorization", "")
            log("REQ %s cseq=%s session=%s auth=%s transport=%s" % (method, cseq, hdr.get("session", ""), auth,
                                                                 hdr.get("transport", "")))
            if method in args.no_answer:
                continue
            out = b""
            if not authorized(args, method, uri, auth):
                chal = ('Digest realm="peer", nonce="n0nce"' if args.auth == "digest" else 'Basic realm="peer"')
                out = ("RTSP/1.0 401 Unauthorized\r\nCSeq: %s\r\nWWW-Authenticate: %s\r\n\r\n" % (cseq, chal)).encode()
            elif method == "DESCRIBE" and args.describe_status != 200:
                # refused, the connection kept open (a camera rebuilding its media)
                out = ("RTSP/1.0 %d X\r\nCSeq: %s\r\n\r\n" % (args.describe_status, cseq)).encode()
            elif method == "DESCRIBE":
                body = sdp(args, base)
                out = ("RTSP/1.0 200 OK\r\nCSeq: %s\r\nContent-Base: %s/\r\nContent-Type: application/sdp\r\n"
                       "Content-Length: %d\r\n\r\n" % (cseq, base, len(body))).encode() + body
                if args.extra_answer:
                    out += b"RTSP/1.0 200 OK\r\nCSeq: 77\r\n\r\n"
            elif method == "SETUP":
                tr = hdr.get("transport", "")
                to = ";timeout=%d" % args.timeout if args.timeout else ""
                out = ("RTSP/1.0 200 OK\r\ncseq: %s\r\nsession: 5e55%s\r\nTransport: %s\r\n\r\n" %
                       (cseq, to, tr)).encode()
            elif method == "PLAY":
                out = ("RTSP/1.0 %d X\r\nCSeq: %s\r\nSession: 5e55\r\n\r\n" % (args.play_status, cseq)).encode()
                if args.announce:
                    out += ("ANNOUNCE %s RTSP/1.0\r\nCSeq: 900\r\nSession: %s\r\n\r\n" % (base, args.announce)).encode()
            else:
                out = ("RTSP/1.0 200 OK\r\nCSeq: %s\r\n\r\n" % cseq).encode()
            try:
                conn.sendall(out)
            except (BrokenPipeError, ConnectionResetError):
                break
    if buf:
        log("LEFTOVER %r" % buf)
    log("CLOSED")


if __name__ == "__main__":
    main()
