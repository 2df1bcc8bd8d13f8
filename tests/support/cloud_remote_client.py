#!/usr/bin/env python3
"""A remote client of the cloud service for tests: waits for the
recorder's hole-punching probes, answers them, and then carries TCP
connections to the recorder over the punched UDP path with the tunnel's
listen side (t2u_peer.py).

Usage: cloud_remote_client.py --bind IP --session ID --service NAME
                              [--service NAME2 ...] [tunnel options]
Binds UDP on IP (any free port) and prints "PORT <udp>"; prints
"PROBE <ip>:<port> <text>" for every datagram before the tunnel starts,
then the listen side's "READY <udp> <tcp> ...".

A probe is "<root><PeerID>ID</PeerID><PeerIP>IP</PeerIP><PeerPort>PORT
</PeerPort></root>". The recorder's first probe carries no address; the
client answers with the address it saw the probe come from; the recorder's
next probe carries the address it saw the answer come from, and the path
is open in both directions.
"""
import argparse
import os
import re
import socket
import sys

sys.dont_write_bytecode = True  # nothing written into the checkout
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import t2u_peer  # noqa: E402


def probe(session, ip, port):
    return ("<root><PeerID>%s</PeerID><PeerIP>%s</PeerIP><PeerPort>%d</PeerPort></root>"
            % (session, ip, port)).encode()


def field(text, tag):
    m = re.search("<%s>(.*?)</%s>" % (tag, tag), text)
    return m.group(1) if m else None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bind", required=True)
    ap.add_argument("--session", required=True)
    t2u_peer.add_options(ap)
    args = ap.parse_args()
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind((args.bind, 0))
    print("PORT %d" % udp.getsockname()[1], flush=True)
    while True:
        data, addr = udp.recvfrom(2048)
        text = data.decode("latin-1")
        print("PROBE %s:%d %s" % (addr[0], addr[1], text), flush=True)
        if field(text, "PeerID") != args.session:
            continue
        if not field(text, "PeerIP"):
            udp.sendto(probe(args.session, addr[0], addr[1]), addr)
            continue
        break
    udp.connect(addr)
    t2u_peer.Peer(args, udp).run()


if __name__ == "__main__":
    sys.exit(main())
