#!/usr/bin/env python3
"""A raw-socket echo responder that never gives a whole answer.

Runs in a namespace whose kernel ignores echo requests. For every echo
request to its address it sends a reply of the wrong type and a reply with
the wrong identifier; for the first three requests of every four it also
sends the right reply, so a pinger that counts any ICMP sees four answers
and one that matches sees three.
Usage: odd_responder.py ADDRESS SECONDS (prints "ready" once it listens)
"""
import socket
import struct
import sys
import time


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    s = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    s = (s >> 16) + (s & 0xFFFF)
    s += s >> 16
    return (~s) & 0xFFFF


def message(icmp_type, code, ident, rest):
    head = struct.pack("!BBH", icmp_type, code, 0) + ident + rest
    c = checksum(head)
    return head[:2] + struct.pack("!H", c) + head[4:]


def main():
    me, seconds = sys.argv[1], float(sys.argv[2])
    s = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)
    s.settimeout(0.2)
    print("ready", flush=True)
    end = time.time() + seconds
    count = 0
    while time.time() < end:
        try:
            packet, (peer, _) = s.recvfrom(2048)
        except socket.timeout:
            continue
        ihl = (packet[0] & 0x0F) * 4
        dst = socket.inet_ntoa(packet[16:20])
        icmp = packet[ihl:]
        if dst != me or len(icmp) < 8 or icmp[0] != 8:
            continue
        count += 1
        ident, rest = icmp[4:6], icmp[6:]
        wrong = bytes([ident[0] ^ 0xFF, ident[1]])
        s.sendto(message(3, 0, ident, rest), (peer, 0))      # wrong type
        s.sendto(message(0, 0, wrong, rest), (peer, 0))      # wrong identifier
        if count % 4 != 0:
            s.sendto(message(0, 0, ident, rest), (peer, 0))  # the right one, three of four
        print("request %d from %s" % (count, peer), flush=True)


main()
