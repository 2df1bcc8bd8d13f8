#!/usr/bin/python3
"""A monitoring centre for the guard-agent tests (asyncio, loopback).

usage: ga_centre.py DIR

Listens on a free loopback port and writes it to DIR/port. Every frame the
recorder sends ("QWCMD:", a 4-byte length, 10 zero bytes, an XML document)
is checked and appended to DIR/frames as one line of four tab-separated
fields: kind, 1 or 0 (every check passed), the failed checks (comma
separated), and the document. The kind is "heart", "alarm", "picture",
"oplog" (operation-log or manual-operation document) or "bad". Checks:
  len     the length field equals the bytes of the frame that came
  order   little-endian in the heartbeat, big-endian in every other frame
  zero    bytes 10 to 19 are zero
  etree   the document parses with Python's XML parser
  xmllint the document parses with xmllint
  jpeg    a picture's Base64 decodes to a JPEG (ImageMagick identify)
In a picture document the Base64 text is replaced by "[<identify output>]"
(for example "[JPEG 720 576]") so the line stays short.

The heartbeat answer is chosen by DIR/next (read and removed: one answer)
or else DIR/mode (kept), one word, default "normal":
  normal  one frame with <OK NowTime=...> and the text of DIR/extra
          (read and removed) inside the Agent element
  split   the same frame in two writes 100 ms apart
  long    the same frame and one byte more than its length field says
  short   a length field one larger than the frame, then the centre closes
  noxml   a frame whose document is not XML
  nonow   a frame with <OK/> and no NowTime
  close   no answer: the connection is closed
  silent  no answer: the connection is kept open until the recorder
          closes it (or 90 s pass)
While DIR/refuse exists the centre does not listen (connections are
refused); it listens on the same port again once the file is gone.
"""
import asyncio
import base64
import os
import re
import socket
import struct
import subprocess
import sys
import time
import xml.etree.ElementTree as ET

DIR = sys.argv[1]
LOCK = asyncio.Lock()
PIC_NO = [0]


def path(name):
    return os.path.join(DIR, name)


def take(name):
    p = path(name)
    try:
        with open(p) as f:
            text = f.read().strip()
        os.remove(p)
        return text
    except FileNotFoundError:
        return None


def peek(name, default):
    try:
        with open(path(name)) as f:
            return f.read().strip()
    except FileNotFoundError:
        return default


def frame(doc, little=True, extra_len=0):
    body = doc.encode()
    total = 20 + len(body) + extra_len
    head = b"QWCMD:" + struct.pack("<I" if little else ">I", total) + b"\0" * 10
    return head + body


def answer_doc():
    now = time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime())
    extra = take("extra") or ""
    return ('<?xml version="1.0" encoding="UTF-8"?><Agent ID="centre" Type="SC" Ver="1.2.0.0">'
            '<OK NowTime="%s"/>%s</Agent>' % (now, extra))


def check_picture(doc, errors):
    m = re.search(r'(<OperationCmd [^>]*[^/]>)([^<]*)(</OperationCmd>)', doc)
    if not m:
        return doc
    try:
        data = base64.b64decode(m.group(2), validate=True)
    except Exception:
        errors.append("base64")
        return doc
    PIC_NO[0] += 1
    name = path("pic_%d.jpg" % PIC_NO[0])
    with open(name, "wb") as f:
        f.write(data)
    r = subprocess.run(["identify", "-format", "%m %w %h", name], capture_output=True, text=True)
    ident = r.stdout.strip()
    if r.returncode != 0 or not ident.startswith("JPEG "):
        errors.append("jpeg")
    return doc[:m.start(2)] + "[" + ident + "]" + doc[m.end(2):]


def classify(doc):
    if "<DVRHeart " in doc:
        return "heart"
    if re.search(r'<OperationCmd [^>]*[^/]>', doc):
        return "picture"
    if "GUID=" in doc and "<OperationCmd " in doc:
        return "alarm"
    if "<OperationCmd " in doc or doc.endswith("</Agent>"):
        return "oplog"
    return "bad"


async def record(data):
    errors = []
    if len(data) < 20 or data[:6] != b"QWCMD:":
        kind, doc = "bad", data.decode("latin-1").replace("\t", " ").replace("\n", " ")
        errors.append("head")
    else:
        le = struct.unpack("<I", data[6:10])[0]
        be = struct.unpack(">I", data[6:10])[0]
        doc = data[20:].decode("utf-8", "replace")
        kind = classify(doc)
        want_le = kind == "heart"
        if (le if want_le else be) != len(data):
            errors.append("len" if le != len(data) and be != len(data) else "order")
        if data[10:20] != b"\0" * 10:
            errors.append("zero")
        try:
            ET.fromstring(data[20:])
        except ET.ParseError:
            errors.append("etree")
        r = subprocess.run(["xmllint", "--noout", "-"], input=data[20:], capture_output=True)
        if r.returncode != 0:
            errors.append("xmllint")
        if kind == "picture":
            doc = check_picture(doc, errors)
    line = "%s\t%d\t%s\t%s\n" % (kind, 0 if errors else 1, ",".join(errors), doc)
    async with LOCK:
        with open(path("frames"), "a") as f:
            f.write(line)


async def read_frame(reader):
    head = await reader.readexactly(20)
    le = struct.unpack("<I", head[6:10])[0]
    be = struct.unpack(">I", head[6:10])[0]
    # The heartbeat's length is little-endian; take the order whose length
    # is plausible, then read to the end of the connection to catch a lie.
    want = le if 20 <= le <= 0x100000 else be
    try:
        rest = await asyncio.wait_for(reader.readexactly(want - 20), 5)
    except (asyncio.IncompleteReadError, ValueError) as e:
        rest = getattr(e, "partial", b"")
    return head + rest


async def handle(reader, writer):
    try:
        data = await read_frame(reader)
    except (asyncio.IncompleteReadError, asyncio.TimeoutError, ConnectionError) as e:
        data = getattr(e, "partial", b"")
    if data:
        await record(data)
    try:
        if data.startswith(b"QWCMD:") and "<DVRHeart " in data[20:].decode("utf-8", "replace"):
            mode = take("next") or peek("mode", "normal")
            if mode == "normal":
                writer.write(frame(answer_doc()))
            elif mode == "split":
                f = frame(answer_doc())
                writer.write(f[:30])
                await writer.drain()
                await asyncio.sleep(0.1)
                writer.write(f[30:])
            elif mode == "long":
                writer.write(frame(answer_doc()) + b"x")
            elif mode == "short":
                writer.write(frame(answer_doc(), extra_len=1))
                await writer.drain()
                writer.close()
                return
            elif mode == "noxml":
                writer.write(frame("this is not xml"))
            elif mode == "nonow":
                writer.write(frame('<?xml version="1.0"?><Agent><OK/></Agent>'))
            elif mode == "silent":
                await asyncio.wait_for(reader.read(), 90)
            await writer.drain()
        # a sender is done after its frame: wait for its close
        await asyncio.wait_for(reader.read(), 5)
    except (asyncio.TimeoutError, ConnectionError):
        pass
    writer.close()


async def main():
    port = 0
    server = None
    while True:
        refuse = os.path.exists(path("refuse"))
        if server is None and not refuse:
            sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            sock.bind(("127.0.0.1", port))
            port = sock.getsockname()[1]
            server = await asyncio.start_server(handle, sock=sock)
            with open(path("port.tmp"), "w") as f:
                f.write(str(port))
            os.rename(path("port.tmp"), path("port"))
            with open(path("listening"), "w") as f:
                f.write("1")
        elif server is not None and refuse:
            server.close()
            await server.wait_closed()
            server = None
            os.remove(path("listening"))
        await asyncio.sleep(0.02)


asyncio.run(main())
