#!/usr/bin/env python3
"""Tells whether a G.711 u-law WAV file (or raw u-law, *.ulaw) holds a tone:
the Goertzel power at the given frequency must be ten times that at each of
500, 1000, 1500 and 2500 Hz (but itself). With TAIL, only the last TAIL
samples count. Plain python3, no packages.

    wav_tone.py FILE HZ [TAIL]   -> exit 0 and "tone N samples ratio R", else 1
"""
import math
import struct
import sys


def ulaw_to_linear(u):
    u = ~u & 0xFF
    t = ((u & 0x0F) << 3) + 0x84
    t <<= (u & 0x70) >> 4
    return 0x84 - t if u & 0x80 else t - 0x84


def samples(path):
    with open(path, "rb") as f:
        data = f.read()
    if path.endswith(".ulaw"):
        return [ulaw_to_linear(b) for b in data]
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError("not a WAV file")
    off = 12
    while off + 8 <= len(data):
        cid, size = struct.unpack_from("<4sI", data, off)
        if cid == b"data":
            return [ulaw_to_linear(b) for b in data[off + 8:off + 8 + size]]
        off += 8 + size + (size & 1)
    raise ValueError("no data chunk")


def goertzel(vec, hz, rate=8000.0):
    coef = 2.0 * math.cos(2.0 * math.pi * hz / rate)
    s1 = s2 = 0.0
    for x in vec:
        s0 = x + coef * s1 - s2
        s2, s1 = s1, s0
    return s1 * s1 + s2 * s2 - coef * s1 * s2


def main():
    path, hz = sys.argv[1], float(sys.argv[2])
    vec = samples(path)
    if len(sys.argv) > 3:
        vec = vec[-int(sys.argv[3]):]
    if len(vec) < 800:
        print("only %d samples" % len(vec))
        return 1
    peak = goertzel(vec, hz)
    worst = max(goertzel(vec, d) for d in (500.0, 1000.0, 1500.0, 2500.0) if d != hz)
    ratio = peak / worst if worst > 0 else float("inf")
    print("tone %d samples ratio %.1f" % (len(vec), ratio))
    return 0 if peak > 0 and ratio > 10.0 else 1


if __name__ == "__main__":
    sys.exit(main())
