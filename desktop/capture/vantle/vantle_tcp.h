// The VT capture program's TCP layer under the engine's telnet client.
//
// tcp_connect opens the connection (the engine's desktop connect: a
// non-blocking socket, up to 10 tries of at most 1 second each until it is
// writable, "socket connect failure" in the log when none succeeds) and
// then the telnet client with tcp_snd, tcp_rcv and the terminal type; its
// result is the client's (0 open), or -1. tcp_close closes the client and
// the socket. The view reads and writes only through the client (ctn_recv,
// ctn_send), which calls these two:
//   tcp_snd  the count the socket took (0 when its buffer is full right
//            now, -1 when the connection is broken): the client sends the
//            rest itself, so a short send loses nothing;
//   tcp_rcv  the count read, 0 when nothing waits, -1 on an error or when
//            the host closed the connection.
// At debug level exactly 8 both log their bytes ("TCP SND", "TCP RCV" and
// a hex dump).
#pragma once
#include <cstdint>

int tcp_connect(const char* address, int port, const char* terminal_type);
int tcp_close();
int tcp_snd(const uint8_t* data, int len, int flags);
int tcp_rcv(uint8_t* buf, int size, int flags);
// The connection's socket (-1 when there is none): what the monitor waits on.
int tcp_socket();
// The debug level of the layer's log lines.
void tcp_set_debug(int level);
