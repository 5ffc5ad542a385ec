#!/usr/bin/env python3
"""A small STUN responder for tests: answers Binding requests on one UDP
endpoint with a chosen kind of answer, good or bad, and stops by itself.

  stun_responder.py --bind IP:PORT --mode MODE [--mapped IP:PORT] [--seconds N]

Modes:
  good      XOR-MAPPED-ADDRESS of the mapped endpoint (default: the sender's)
  both      MAPPED-ADDRESS 198.51.100.7:1 and XOR-MAPPED-ADDRESS of the mapped endpoint
  zero      XOR-MAPPED-ADDRESS 0.0.0.0 (never usable)
  port0     XOR-MAPPED-ADDRESS with port 0 (never usable)
  ipv6      an IPv6 MAPPED-ADDRESS followed by a good XOR-MAPPED-ADDRESS
  stale     a good answer for another transaction
  silent    no answer at all
Every request received is counted on standard output ("request N").
"""
import argparse
import socket
import struct
import sys
import time

COOKIE = 0x2112A442


def attr(kind, value):
    pad = (4 - len(value) % 4) % 4
    return struct.pack("!HH", kind, len(value)) + value + b"\0" * pad


def ipv4_value(ip, port, xor):
    a = struct.unpack("!I", socket.inet_aton(ip))[0]
    if xor:
        port ^= COOKIE >> 16
        a ^= COOKIE
    return struct.pack("!BBHI", 0, 1, port, a)


def answer(mode, txid, mapped):
    ip, port = mapped
    if mode == "good":
        attrs = attr(0x0020, ipv4_value(ip, port, True))
    elif mode == "both":
        attrs = attr(0x0001, ipv4_value("198.51.100.7", 1, False)) + attr(0x0020, ipv4_value(ip, port, True))
    elif mode == "zero":
        attrs = attr(0x0020, ipv4_value("0.0.0.0", port, True))
    elif mode == "port0":
        attrs = attr(0x0020, ipv4_value(ip, 0, True))
    elif mode == "ipv6":
        attrs = attr(0x0001, struct.pack("!BBH", 0, 2, port) + b"\x20\x01" + b"\0" * 14) + attr(
            0x0020, ipv4_value(ip, port, True))
    elif mode == "stale":
        txid = bytes(b ^ 0xFF for b in txid)
        attrs = attr(0x0020, ipv4_value(ip, port, True))
    else:
        return None
    return struct.pack("!HHI", 0x0101, len(attrs), COOKIE) + txid + attrs


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--bind", required=True)
    p.add_argument("--mode", default="good")
    p.add_argument("--mapped")
    p.add_argument("--seconds", type=float, default=120)
    a = p.parse_args()
    host, port = a.bind.rsplit(":", 1)
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((host, int(port)))
    s.settimeout(0.2)
    print("listening", a.bind, flush=True)
    end = time.monotonic() + a.seconds
    count = 0
    while time.monotonic() < end:
        try:
            data, src = s.recvfrom(2048)
        except socket.timeout:
            continue
        if len(data) < 20 or struct.unpack("!HHI", data[:8]) != (0x0001, 0, COOKIE):
            continue
        count += 1
        print("request", count, flush=True)
        mapped = src
        if a.mapped:
            mip, mport = a.mapped.rsplit(":", 1)
            mapped = (mip, int(mport))
        reply = answer(a.mode, data[8:20], mapped)
        if reply:
            s.sendto(reply, src)
    return 0


if __name__ == "__main__":
    sys.exit(main())
