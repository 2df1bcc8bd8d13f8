#!/usr/bin/env python3
"""An Internet gateway whose only WAN service is a PPP connection, for the
port-mapping test: it answers the SSDP search on the LAN address, serves its
description and the WANPPPConnection:1 control actions, and lets the first
N AddPortMapping requests go unanswered (the connection is held until the
client gives up), as a router stuck on its PPP link does.

Usage: igd_ppp_gateway.py LAN_ADDR HTTP_PORT UNANSWERED

Prints one line per event, flushed: "READY", "SEARCH", "HELD <port>",
"ADD <port>", "DEL <port>".
"""
import socket
import struct
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ADDR = sys.argv[1]
PORT = int(sys.argv[2])
held = [int(sys.argv[3])]
lock = threading.Lock()
mappings = {}  # (external port, protocol) -> (client, internal port, description)
SERVICE = "urn:schemas-upnp-org:service:WANPPPConnection:1"
TARGET = "urn:schemas-upnp-org:device:InternetGatewayDevice:1"
UUID = "uuid:5a1d0c9e-7b1f-4c55-9d3e-0123456789ab"


def say(text):
    print(text, flush=True)


DESCRIPTION = f"""<?xml version="1.0"?>
<root xmlns="urn:schemas-upnp-org:device-1-0">
<specVersion><major>1</major><minor>0</minor></specVersion>
<device><deviceType>{TARGET}</deviceType><friendlyName>ppp gateway</friendlyName><UDN>{UUID}</UDN>
<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType><UDN>{UUID}-1</UDN>
<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType><UDN>{UUID}-2</UDN>
<serviceList><service><serviceType>{SERVICE}</serviceType><serviceId>urn:upnp-org:serviceId:WANPPPConn1</serviceId>
<controlURL>/ctl/PPP</controlURL><eventSubURL>/evt/PPP</eventSubURL><SCPDURL>/PPP.xml</SCPDURL></service>
</serviceList></device></deviceList></device></deviceList></device></root>
"""


def value(body, name):
    start = body.find(f"<{name}>")
    end = body.find(f"</{name}>")
    return body[start + len(name) + 2:end] if start >= 0 and end > start else ""


def envelope(inner):
    return ('<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
            's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>' + inner +
            "</s:Body></s:Envelope>")


def fault(code, text):
    return envelope('<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>'
                    '<UPnPError xmlns="urn:schemas-upnp-org:control-1-0"><errorCode>%d</errorCode>'
                    '<errorDescription>%s</errorDescription></UPnPError></detail></s:Fault>' % (code, text))


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body):
        data = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", 'text/xml; charset="utf-8"')
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        if self.path == "/desc.xml":
            self.reply(200, DESCRIPTION)
        else:
            self.reply(404, "")

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0"))).decode(errors="replace")
        action = self.headers.get("SOAPACTION", "").strip('"').split("#")[-1]
        port = value(body, "NewExternalPort")
        proto = value(body, "NewProtocol")
        answer = None
        with lock:
            if action == "AddPortMapping":
                if held[0] > 0:
                    held[0] -= 1
                    answer = "hold"
                else:
                    mappings[(port, proto)] = (value(body, "NewInternalClient"), value(body, "NewInternalPort"),
                                               value(body, "NewPortMappingDescription"))
                    answer = envelope(f'<u:AddPortMappingResponse xmlns:u="{SERVICE}"/>')
            elif action == "GetSpecificPortMappingEntry":
                entry = mappings.get((port, proto))
                if entry is not None:
                    answer = envelope(
                        f'<u:GetSpecificPortMappingEntryResponse xmlns:u="{SERVICE}"><NewInternalPort>{entry[1]}'
                        f"</NewInternalPort><NewInternalClient>{entry[0]}</NewInternalClient><NewEnabled>1"
                        f"</NewEnabled><NewPortMappingDescription>{entry[2]}</NewPortMappingDescription>"
                        "<NewLeaseDuration>0</NewLeaseDuration></u:GetSpecificPortMappingEntryResponse>")
            elif action == "DeletePortMapping":
                mappings.pop((port, proto), None)
                answer = envelope(f'<u:DeletePortMappingResponse xmlns:u="{SERVICE}"/>')
            elif action == "GetExternalIPAddress":
                answer = envelope(f'<u:GetExternalIPAddressResponse xmlns:u="{SERVICE}"><NewExternalIPAddress>'
                                  "80.80.80.1</NewExternalIPAddress></u:GetExternalIPAddressResponse>")
        if answer == "hold":
            say(f"HELD {port}")
            time.sleep(45)  # longer than the client waits
            return
        if answer is None:
            self.reply(500, fault(714, "NoSuchEntryInArray"))
            return
        say(f"{'ADD' if action == 'AddPortMapping' else action.upper()[:3]} {port}")
        self.reply(200, answer)


def ssdp(sock):
    while True:
        data, peer = sock.recvfrom(4096)
        text = data.decode(errors="replace")
        if not text.startswith("M-SEARCH") or (TARGET not in text and "ssdp:all" not in text):
            continue
        say("SEARCH")
        sock.sendto(("HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nEXT:\r\n"
                     f"LOCATION: http://{ADDR}:{PORT}/desc.xml\r\nSERVER: Linux UPnP/1.0 ppp-gateway/1\r\n"
                     f"ST: {TARGET}\r\nUSN: {UUID}::{TARGET}\r\n\r\n").encode(), peer)


ssdp_sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM, socket.IPPROTO_UDP)
ssdp_sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
ssdp_sock.bind(("", 1900))
ssdp_sock.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                     struct.pack("4s4s", socket.inet_aton("239.255.255.250"), socket.inet_aton(ADDR)))
server = ThreadingHTTPServer((ADDR, PORT), Handler)
server.daemon_threads = True
threading.Thread(target=ssdp, args=(ssdp_sock,), daemon=True).start()
say("READY")
server.serve_forever()
