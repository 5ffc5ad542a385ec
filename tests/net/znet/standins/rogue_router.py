#!/usr/bin/env python3
"""A rogue device on the host's LAN that is not its default gateway: it
answers every SSDP M-SEARCH at once with a LOCATION naming itself, serves
HTTP (logging every connection it gets) and answers NAT-PMP requests. A
well-behaved port mapper must never connect to it nor believe it.

  rogue_router.py --ip IP [--http-port N] [--seconds N]
"""
import argparse
import select
import socket
import struct
import sys
import time


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--ip", required=True)
    p.add_argument("--http-port", type=int, default=8080)
    p.add_argument("--seconds", type=float, default=120)
    a = p.parse_args()

    ssdp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    ssdp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    ssdp.bind(("", 1900))
    mreq = struct.pack("4s4s", socket.inet_aton("239.255.255.250"), socket.inet_aton(a.ip))
    ssdp.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, mreq)

    pmp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    pmp.bind((a.ip, 5351))

    http = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    http.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    http.bind((a.ip, a.http_port))
    http.listen(8)
    print("rogue listening", flush=True)

    location = "http://%s:%d/rootDesc.xml" % (a.ip, a.http_port)
    end = time.monotonic() + a.seconds
    while time.monotonic() < end:
        ready, _, _ = select.select([ssdp, pmp, http], [], [], 0.2)
        for s in ready:
            if s is ssdp:
                data, src = ssdp.recvfrom(2048)
                if data.startswith(b"M-SEARCH"):
                    print("m-search from", src[0], flush=True)
                    reply = ("HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: "
                             "urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n"
                             "LOCATION: %s\r\n\r\n" % location)
                    ssdp.sendto(reply.encode(), src)
            elif s is pmp:
                data, src = pmp.recvfrom(64)
                print("nat-pmp from", src[0], flush=True)
                pmp.sendto(bytes([0, 128, 0, 0, 0, 0, 0, 1, 6, 6, 6, 6]), src)
            else:
                conn, src = http.accept()
                print("http connection from", src[0], flush=True)
                conn.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
