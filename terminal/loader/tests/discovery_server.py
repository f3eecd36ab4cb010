#!/usr/bin/env python3
"""A management server's discovery listener, written from the load protocol
alone (no code of this system): it counts the terminals' IpConfigRequest
datagrams and answers each one, and ends each terminal's session at once.

    discovery_server.py DEVICE ADDRESS [SECONDS]

DEVICE is the interface the datagram socket is tied to, ADDRESS the
server's own address (the session listener, port 1804). Prints "ready" once
both sockets are bound, "discovery N MAC" for every request it hears (the
31-byte datagram: "BREVANN", NUL, kind 1, the MAC, four addresses) and
"session N" for every session it ends (request 03 01 0A, answer 03 02 0A
00). Replies are IpConfigReply with status 0 (18 bytes) to
255.255.255.255, to the port the request came from. Ends after SECONDS
(default 600) or when its standard input closes.
"""
import select
import socket
import sys
import time

MAGIC = b"BREVANN\0"


def main():
    device, address = sys.argv[1], sys.argv[2]
    limit = float(sys.argv[3]) if len(sys.argv) > 3 else 600.0
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    udp.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    udp.setsockopt(socket.SOL_SOCKET, socket.SO_BINDTODEVICE, device.encode())
    udp.bind(("0.0.0.0", 2137))
    tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    tcp.bind((address, 1804))
    tcp.listen(8)
    print("ready", flush=True)
    discoveries = sessions = 0
    end = time.monotonic() + limit
    while time.monotonic() < end:
        ready, _, _ = select.select([udp, tcp], [], [], 1.0)
        if udp in ready:
            data, (host, port) = udp.recvfrom(300)
            if len(data) == 31 and data[:8] == MAGIC and data[8] == 1:
                discoveries += 1
                mac = data[9:15]
                print("discovery %d %s from %s:%d" % (discoveries, mac.hex(), host, port), flush=True)
                reply = MAGIC + bytes([2]) + mac + bytes([3, 1, 0])
                udp.sendto(reply, ("255.255.255.255", port))
        if tcp in ready:
            conn, _ = tcp.accept()
            conn.settimeout(20)
            try:
                conn.sendall(bytes([3, 1, 10]))
                answer = b""
                while len(answer) < 4:
                    piece = conn.recv(4 - len(answer))
                    if not piece:
                        break
                    answer += piece
                if answer == bytes([3, 2, 10, 0]):
                    sessions += 1
                    print("session %d" % sessions, flush=True)
                else:
                    print("bad session answer %s" % answer.hex(), flush=True)
            except OSError as e:
                print("session error %s" % e, flush=True)
            conn.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
