#!/usr/bin/env python3
"""A camera's RARP server for tests: answers every RARP request for its MAC
on one interface with a reply (opcode 4) carrying the given address, sent
from that MAC. Writes <ready file> once it listens.
Usage: rarp_answer.py IFACE MAC ADDRESS READY_FILE [OPCODE]"""
import socket
import struct
import sys

ETH_P_RARP = 0x8035


def main():
    ifname, mac_text, addr, ready = sys.argv[1:5]
    opcode = int(sys.argv[5]) if len(sys.argv) > 5 else 4
    mac = bytes(int(x, 16) for x in mac_text.split(":"))
    sock = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_RARP))
    sock.bind((ifname, ETH_P_RARP))
    with open(ready, "w") as f:
        f.write("ready\n")
    while True:
        frame = sock.recv(2048)
        if len(frame) < 42:
            continue
        op = struct.unpack("!H", frame[20:22])[0]
        if op != 3 or frame[32:38] != mac:
            continue
        asker_mac, asker_ip = frame[22:28], frame[28:32]
        reply = (asker_mac + mac + struct.pack("!HHHBBH", ETH_P_RARP, 1, 0x0800, 6, 4, opcode)
                 + mac + socket.inet_aton(addr) + asker_mac + asker_ip)
        sock.send(reply.ljust(60, b"\0"))


if __name__ == "__main__":
    main()
