#!/usr/bin/env python3
"""Reads one mail with Python's email package and prints what the tests
check, one "key=value" line each; attachment N is written decoded to
OUTDIR/att_N.

usage: mail_check.py MAILFILE OUTDIR
"""
import email
import email.header
import email.policy
import email.utils
import os
import sys


def decoded(value):
    return str(email.header.make_header(email.header.decode_header(value)))


def main():
    raw = open(sys.argv[1], "rb").read()
    outdir = sys.argv[2]
    lines = raw.split(b"\r\n")
    print("max_line=%d" % max(len(x) for x in lines))
    print("bare_lf=%d" % raw.replace(b"\r\n", b"").count(b"\n"))
    msg = email.message_from_bytes(raw, policy=email.policy.compat32)
    print("defects=%d" % sum(len(p.defects) for p in msg.walk()))
    for key in ("Date", "From", "To", "Cc", "Bcc", "Subject", "MIME-Version", "X-Mailer", "X-Priority"):
        value = msg.get(key)
        if value is not None:
            print("%s=%s" % (key.lower(), decoded(value).replace("\r\n", "").replace("\n", "")))
    date = email.utils.parsedate_tz(msg.get("Date", ""))
    print("date_parsed=%d" % (1 if date else 0))
    if date:
        print("date_offset=%d" % date[9])
    print("layout=%s" % ",".join(p.get_content_type() for p in msg.walk()))
    n = 0
    for part in msg.walk():
        if part.get_content_maintype() == "multipart":
            continue
        if part.get_filename():
            path = os.path.join(outdir, "att_%d" % n)
            with open(path, "wb") as f:
                f.write(part.get_payload(decode=True))
            print("att_%d=%s" % (n, part.get_filename()))
            n += 1
        elif part.get_content_type() == "text/plain":
            text = part.get_payload(decode=True).decode("utf-8")
            print("body=%s" % text.replace("\r\n", "|").replace("\n", "|"))
            print("charset=%s" % part.get_content_charset())
    print("attachments=%d" % n)


main()
