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
import sys
import time

from ssdp_lan import answer_search, open_ssdp


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--ip", required=True)
    p.add_argument("--http-port", type=int, default=8080)
    p.add_argument("--seconds", type=float, default=120)
    a = p.parse_args()

    ssdp = open_ssdp(a.ip)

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
                searcher = answer_search(ssdp, location)
                if searcher:
                    print("m-search from", searcher, flush=True)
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
