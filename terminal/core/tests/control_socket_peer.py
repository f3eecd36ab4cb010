#!/usr/bin/env python3
"""Desktop peers of a running terminal's control socket, for the end-to-end test.

Written from the desktop tools' side of TermControl (UDP port 1802 of the
terminal): the Screen Watcher (start/stop/keep-alive requests, view packets
applied to 24 x 132 text and attribute planes), the Terminal Messenger (text
messages, LOGIN requests, the login listener on UDP port 1805 and its
login.txt line), the management server's wake-up datagram (type 3, '7') and
a remote-log reader on the terminal's TCP log listener.

Usage: control_socket_peer.py --terminal ADDR --me ADDR --devctl PATH --machine DIR
                   --work DIR SCENARIO...
Scenarios run in order: watch, message, login, wake, tcpwake, tcplog. devctl reads the
terminal's console and types keys. Exit 0 when every check held.
"""
import argparse
import os
import select
import socket
import subprocess
import sys
import time

PORT = 1802
LOGIN_PORT = 1805
ROWS, COLS = 24, 132


def patience():
    """How long a wait for an expected event may last, in seconds: as in the
    test programs (testsupport/include/zeltest/patience.h), most of the test's
    own time limit, which CTest passes in ZEL_TEST_TIMEOUT."""
    limit = int(os.environ.get("ZEL_TEST_TIMEOUT", "120"))
    return max(limit - max(limit // 4, 5), 1)


class Watcher:
    """The Screen Watcher's model: planes, views, keep-alive every 30 views."""

    def __init__(self, terminal, me):
        self.terminal = terminal
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((me, 0))  # the system picks the port
        self.rows, self.columns = 10, 30
        self.text = [[b" "[0]] * COLS for _ in range(ROWS)]
        self.attrs = [[7] * COLS for _ in range(ROWS)]
        self.saved = None
        self.cursor = (0, 0, 0)
        self.update_count = 0
        self.first_size = True
        self.keepalives = 0
        self.closed = False

    def request(self, command):
        self.sock.sendto(bytes([2, 1, command]), (self.terminal, PORT))

    def clear(self):
        for r in range(min(self.rows, ROWS)):
            for c in range(min(self.columns, COLS)):
                self.text[r][c] = 0x20
                self.attrs[r][c] = 7

    def run(self, row, column, attr, chars):
        for i, ch in enumerate(chars):
            col = column + i
            if col > self.columns or col > COLS or row < 1 or row > ROWS or col < 1:
                break
            self.text[row - 1][col - 1] = ch
            self.attrs[row - 1][col - 1] = attr

    def dispatch(self, view, data):
        if view == 3:
            self.closed = True
            return True
        if view == 4 and len(data) >= 2:
            self.rows, self.columns = min(data[0], ROWS), min(data[1], COLS)
            self.first_size = False
            self.clear()
        elif view == 5 and len(data) >= 4:
            count = data[3]
            self.run(data[0], data[1], data[2], data[4:4 + count])
        elif view == 6 and len(data) >= 5:
            r1, c1, r2, c2, attr = data[:5]
            if r2 >= r1 and c2 >= c1:
                for r in range(r1, r2 + 1):
                    self.run(r, c1, attr, b" " * (c2 - c1 + 1))
        elif view == 7:
            self.saved = ([row[:] for row in self.text], [row[:] for row in self.attrs])
        elif view == 8:
            if self.saved:
                self.text = [row[:] for row in self.saved[0]]
                self.attrs = [row[:] for row in self.saved[1]]
        elif view == 9 and len(data) >= 3:
            self.cursor = (data[0], data[1], data[2])
        elif view not in (4, 5, 6, 7, 8, 9):
            return False
        self.update_count += 1
        if self.update_count == 30:
            self.request(2)
            self.keepalives += 1
            self.update_count = 0
        return True

    def take(self):
        """Applies one datagram that is waiting; False for a view it stops at."""
        data, (addr, _port) = self.sock.recvfrom(256)
        if addr != self.terminal:
            return True
        if not data:
            raise SystemExit("Socket closed.  Stopping watcher.")
        if data[0] != 2:
            raise SystemExit("Invalid UDP request from terminal: %d" % data[0])
        if len(data) < 3:
            return True
        return self.dispatch(data[2], data[3:3 + max(data[1] - 1, 0)])

    def receive_until(self, done):
        """Applies views until done() holds after the views that have come
        (True), a view it stops at arrives, or the patience is spent."""
        end = time.monotonic() + patience()
        while True:
            while select.select([self.sock], [], [], 0)[0]:
                if not self.take():
                    return False
            if done():
                return True
            if time.monotonic() >= end:
                return False
            select.select([self.sock], [], [], 0.2)

    def screen_lines(self):
        return [bytes(self.text[r][:self.columns]).decode("latin-1").rstrip() for r in range(self.rows)]


def devctl(args, opts):
    out = subprocess.run([opts.devctl, "--machine", opts.machine] + args, capture_output=True, timeout=patience())
    return out.stdout.decode("utf-8", "replace")


def console_lines(opts, rows):
    return [line.rstrip() for line in devctl(["screen"], opts).split("\n")][:rows]


def wait_console(opts, text):
    end = time.monotonic() + patience()
    screen = ""
    while time.monotonic() < end:
        screen = devctl(["screen"], opts)
        if text in screen:
            return screen
        time.sleep(0.2)
    raise SystemExit("console never showed %r:\n%s" % (text, screen))


def compare(watcher, opts, what):
    """The watcher's screen equals the console once the views that make it
    have come (they come as the terminal draws)."""
    watcher.receive_until(lambda: watcher.screen_lines() == console_lines(opts, watcher.rows))
    mine = watcher.screen_lines()
    theirs = console_lines(opts, watcher.rows)
    if mine != theirs:
        raise SystemExit("%s: watcher and console differ\nwatcher:\n%s\nconsole:\n%s"
                         % (what, "\n".join(mine), "\n".join(theirs)))
    print("%s: watcher screen equals the console (%d x %d)" % (what, watcher.rows, watcher.columns))


def scenario_watch(opts):
    w = Watcher(opts.terminal, opts.me)
    w.request(1)
    w.receive_until(lambda: not w.first_size)
    if w.first_size:
        raise SystemExit("no screen-size view after the start request")
    print("size view: %d rows, %d columns" % (w.rows, w.columns))
    devctl(["type", "I"], opts)  # the About screen redraws the whole screen
    wait_console(opts, "ver ")
    compare(w, opts, "about screen")
    devctl(["type", "x"], opts)
    wait_console(opts, "M = Menu")
    compare(w, opts, "main menu")
    w.request(0)
    print("keep-alives sent: %d" % w.keepalives)


def scenario_message(opts):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((opts.me, 0))
    text = b"Hello from the desk"
    s.sendto(bytes([1, len(text)]) + text, (opts.terminal, PORT))
    s.close()
    wait_console(opts, text.decode())
    # (a check that the message does not go by itself: a short look later)
    time.sleep(0.3)
    if text.decode() not in devctl(["screen"], opts):
        raise SystemExit("the message did not wait for a key")
    devctl(["type", "x"], opts)
    wait_console(opts, "M = Menu")
    print("message shown until a key")


def scenario_login(opts):
    listener = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((opts.me, LOGIN_PORT))
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((opts.me, 0))
    s.sendto(bytes([5, 5]) + b"LOGIN", (opts.terminal, PORT))
    s.close()
    ready, _, _ = select.select([listener], [], [], patience())
    if not ready:
        raise SystemExit("no login reply on port 1805")
    data, (addr, _p) = listener.recvfrom(256)
    if not data or data[0] != 1:
        raise SystemExit("Invalid UDP request from terminal: %r" % data)
    line = "%s,%s,%s\n" % (time.strftime("%H:%M:%S:%m-%d-%y"), addr, data[1:].decode("latin-1"))
    with open(opts.work + "/login.txt", "a") as f:
        f.write(line)
    print("login reply: %r" % data)
    if data != b"\x01" + opts.login.encode():
        raise SystemExit("login id %r, expected %r" % (data[1:], opts.login))
    wait_console(opts, "Sending Login Info..")
    devctl(["type", "x"], opts)
    wait_console(opts, "M = Menu")


def scenario_wake(opts):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((opts.me, 0))
    s.sendto(bytes([3, 1, 0x37]), (opts.terminal, PORT))
    s.close()
    print("wake-up sent")


def scenario_tcpwake(opts):
    """Remote-log option 3 opens the terminal's TCP log listener; the first
    packet of the log connection is a control packet: here the wake-up."""
    t = open_log_connection(opts)
    t.sendall(bytes([3, 1, 0x37]))
    print("wake-up sent over the log connection")
    # The connection stays until the program, ending on the wake-up, closes it.
    end = time.monotonic() + patience()
    while time.monotonic() < end:
        if select.select([t], [], [], 0.2)[0]:
            try:
                if not t.recv(4096):
                    break
            except OSError:
                break
    t.close()


def open_log_connection(opts):
    """Remote-log option 3 opens the terminal's TCP log listener; connect to it."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((opts.me, 0))
    s.sendto(bytes([0, 2, 3, 0]), (opts.terminal, PORT))
    s.close()
    end = time.monotonic() + patience()
    while True:
        try:
            return socket.create_connection((opts.terminal, PORT), timeout=5, source_address=(opts.me, 0))
        except OSError:
            if time.monotonic() > end:
                raise SystemExit("the TCP log listener never opened")
            time.sleep(0.1)


def scenario_tcplog(opts):
    """A remote-log session over TCP: the first packet of the connection
    switches mirroring on (option 0) and sets trace area 0 to level 9
    (option 2); Enter in the main menu starts the host session, and its
    trace lines arrive as [0][length][line] packets."""
    t = open_log_connection(opts)
    t.sendall(bytes([0, 6, 0, 0, 2, 2, 0, 9]))
    time.sleep(1.0)  # the terminal takes the options at its next poll
    devctl(["key", "ENTER"], opts)
    buf = b""
    lines = []
    # Up to the last frame before the end: every line before it is there.
    wanted = ("rftcpip: curr_ipaddr=", "Cmd C Len", "Cmd P Len", "Cmd A Len")
    end = time.monotonic() + patience()
    while time.monotonic() < end and not all(any(w in l for l in lines) for w in wanted):
        r, _, _ = select.select([t], [], [], 0.5)
        if not r:
            continue
        chunk = t.recv(4096)
        if not chunk:
            break
        buf += chunk
        while len(buf) >= 2 and len(buf) >= 2 + buf[1]:
            kind, n = buf[0], buf[1]
            line = buf[2:2 + n].decode("latin-1").rstrip("\r\n")
            buf = buf[2 + n:]
            if kind != 0:
                raise SystemExit("packet of type %d on the log connection" % kind)
            lines.append(line)
            print("log line: %s" % line)
    t.close()
    missing = [w for w in wanted if not any(w in l for l in lines)]
    if missing:
        raise SystemExit("no log line with %r among %d lines" % (missing, len(lines)))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--terminal", required=True)
    p.add_argument("--me", required=True)
    p.add_argument("--devctl", required=True)
    p.add_argument("--machine", required=True)
    p.add_argument("--work", required=True)
    p.add_argument("--login", default="")
    p.add_argument("scenarios", nargs="+")
    opts = p.parse_args()
    table = {"watch": scenario_watch, "message": scenario_message, "login": scenario_login,
             "wake": scenario_wake, "tcpwake": scenario_tcpwake, "tcplog": scenario_tcplog}
    for name in opts.scenarios:
        table[name](opts)
    return 0


if __name__ == "__main__":
    sys.exit(main())
