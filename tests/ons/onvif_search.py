#!/usr/bin/env python3
"""An independent ONVIF search client: raw SOAP 1.2 envelopes with a
WS-Security UsernameToken digest. FindRecordings over one video source,
GetRecordingSearchResults until Completed, EndSearch, then GetReplayUri of
the first recording. Prints one line per recording ("token address") and
"replay <uri>"; exits non-zero on any fault. Like a standard client it
first asks the device's time (GetSystemDateAndTime, no login) and dates
its tokens by that clock, not by its own.

    onvif_search.py host port user password source_token
"""
import base64
import datetime
import hashlib
import os
import re
import sys
import urllib.request


# The device's clock minus ours, learnt before the first signed call.
OFFSET = datetime.timedelta()


def security(user, password):
    nonce = os.urandom(16)
    created = (datetime.datetime.utcnow() + OFFSET).strftime("%Y-%m-%dT%H:%M:%SZ")
    digest = base64.b64encode(hashlib.sha1(nonce + created.encode() + password.encode()).digest()).decode()
    return ('<wsse:Security xmlns:wsse="http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd" '
            'xmlns:wsu="http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd">'
            '<wsse:UsernameToken><wsse:Username>%s</wsse:Username>'
            '<wsse:Password Type="http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0#PasswordDigest">%s</wsse:Password>'
            '<wsse:Nonce>%s</wsse:Nonce><wsu:Created>%s</wsu:Created></wsse:UsernameToken></wsse:Security>'
            % (user, digest, base64.b64encode(nonce).decode(), created))


def call(url, user, password, body):
    header = security(user, password) if user else ""
    env = ('<?xml version="1.0" encoding="UTF-8"?><s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope" '
           'xmlns:tse="http://www.onvif.org/ver10/search/wsdl" xmlns:trp="http://www.onvif.org/ver10/replay/wsdl" '
           'xmlns:tds="http://www.onvif.org/ver10/device/wsdl" '
           'xmlns:tt="http://www.onvif.org/ver10/schema"><s:Header>%s</s:Header><s:Body>%s</s:Body></s:Envelope>'
           % (header, body))
    req = urllib.request.Request(url, data=env.encode(), headers={"Content-Type": "application/soap+xml; charset=utf-8"})
    try:
        with urllib.request.urlopen(req, timeout=30) as rsp:
            text = rsp.read().decode()
    except urllib.error.HTTPError as err:
        text = err.read().decode()
    if "Fault>" in text:
        sys.exit("fault: " + text)
    return text


def main():
    host, port, user, password, source = sys.argv[1:6]
    base = "http://%s:%s/onvif/" % (host, port)
    global OFFSET
    text = call(base + "device_service", None, None, "<tds:GetSystemDateAndTime/>")
    utc = re.search(r"<tt:UTCDateTime>(.*?)</tt:UTCDateTime>", text, re.S).group(1)
    parts = [int(re.search(r"<tt:%s>(\d+)<" % tag, utc).group(1))
             for tag in ("Year", "Month", "Day", "Hour", "Minute", "Second")]
    OFFSET = datetime.datetime(*parts) - datetime.datetime.utcnow()
    text = call(base + "search", user, password,
                "<tse:FindRecordings><tse:Scope><tt:IncludedSources><tt:Token>%s</tt:Token></tt:IncludedSources>"
                "</tse:Scope><tse:KeepAliveTime>PT60S</tse:KeepAliveTime></tse:FindRecordings>" % source)
    token = re.search(r"<tse:SearchToken>([^<]+)<", text).group(1)
    recordings = []
    for _ in range(20):
        text = call(base + "search", user, password,
                    "<tse:GetRecordingSearchResults><tse:SearchToken>%s</tse:SearchToken><tse:MaxResults>10"
                    "</tse:MaxResults><tse:WaitTime>PT5S</tse:WaitTime></tse:GetRecordingSearchResults>" % token)
        for info in re.findall(r"<tt:RecordingInformation>(.*?)</tt:RecordingInformation>", text, re.S):
            rec = re.search(r"<tt:RecordingToken>([^<]+)<", info).group(1)
            addr = re.search(r"<tt:Address>([^<]+)<", info).group(1)
            recordings.append((rec, addr))
        if re.search(r"SearchState>Completed<", text):
            break
    call(base + "search", user, password, "<tse:EndSearch><tse:SearchToken>%s</tse:SearchToken></tse:EndSearch>" % token)
    for rec, addr in recordings:
        print(rec, addr)
    if recordings:
        text = call(base + "replay", user, password,
                    "<trp:GetReplayUri><trp:StreamSetup><tt:Stream>RTP-Unicast</tt:Stream><tt:Transport><tt:Protocol>"
                    "RTSP</tt:Protocol></tt:Transport></trp:StreamSetup><trp:RecordingToken>%s</trp:RecordingToken>"
                    "</trp:GetReplayUri>" % recordings[0][0])
        print("replay", re.search(r"<trp:Uri>([^<]+)<", text).group(1))


if __name__ == "__main__":
    main()
