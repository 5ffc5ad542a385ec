#!/usr/bin/env python3
"""A UPnP internet gateway device on the host's default gateway that maps
every port it is asked to and answers GetExternalIPAddress with a text of
the test's choosing (which need not be an address at all). It logs every
SOAP action it serves.

  igd_gateway.py --ip IP --external TEXT [--http-port N] [--seconds N]
"""
import argparse
import select
import socket
import sys
import time

from ssdp_lan import answer_search, open_ssdp

DESCRIPTION = (
    '<?xml version="1.0"?>\r\n<root xmlns="urn:schemas-upnp-org:device-1-0"><device>'
    "<deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType><serviceList><service>"
    "<serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>"
    "<controlURL>/ctl/IPConn</controlURL></service></serviceList></device></root>\r\n")


def answer(conn, body):
    head = ("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: %d\r\nConnection: close\r\n\r\n"
            % len(body.encode()))
    conn.sendall(head.encode() + body.encode())


def serve_http(conn, external):
    conn.settimeout(2)
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk:
            return
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.decode(errors="replace").split("\r\n")
    length = 0
    action = ""
    for line in lines[1:]:
        name, _, value = line.partition(":")
        if name.strip().lower() == "content-length":
            length = int(value.strip())
        if name.strip().lower() == "soapaction":
            action = value.strip().strip('"').partition("#")[2]
    while len(body) < length:
        chunk = conn.recv(4096)
        if not chunk:
            break
        body += chunk
    if lines[0].startswith("GET"):
        print("get", lines[0].split(" ")[1], flush=True)
        answer(conn, DESCRIPTION)
        return
    print("soap", action, flush=True)
    inner = ""
    if action == "GetExternalIPAddress":
        inner = "<NewExternalIPAddress>%s</NewExternalIPAddress>" % external
    answer(conn, '<?xml version="1.0"?>\r\n<s:Envelope><s:Body><u:%sResponse>%s</u:%sResponse></s:Body>'
                 "</s:Envelope>\r\n" % (action, inner, action))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--ip", required=True)
    p.add_argument("--external", required=True)
    p.add_argument("--http-port", type=int, default=5000)
    p.add_argument("--seconds", type=float, default=120)
    a = p.parse_args()

    ssdp = open_ssdp(a.ip)

    http = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    http.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    http.bind((a.ip, a.http_port))
    http.listen(8)
    print("gateway listening", flush=True)

    location = "http://%s:%d/rootDesc.xml" % (a.ip, a.http_port)
    end = time.monotonic() + a.seconds
    while time.monotonic() < end:
        ready, _, _ = select.select([ssdp, http], [], [], 0.2)
        for s in ready:
            if s is ssdp:
                answer_search(ssdp, location)
            else:
                conn, _ = http.accept()
                try:
                    serve_http(conn, a.external)
                except OSError:
                    pass
                conn.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
