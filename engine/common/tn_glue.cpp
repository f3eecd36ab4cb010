// The record glue between the telnet client and the sessions that poll for
// whole host records (the 5250 session, the 3270 LU layer).
//
// tn_open() starts the client on the host connection of the terminal core:
// the core registers its send and receive callbacks (tn_set_host_io) and the
// terminal type of the chosen host entry (tn_set_ttype_override) before the
// session starts. The environment key that selects the terminal's line of
// tnenv.cf comes from the terminal's own IPv4 address.
//
// tn_poll() keeps at most one complete record (or -1 for none) until
// tn_read() takes it; the record itself stays in the client's record buffer
// until then (ctn_recv with no buffer).
//
// The desktop build opens its own socket in tn_socket.cpp and comes in
// through tn_open_io() with callbacks on that socket; it registers a close
// hook so that tn_close() also closes the socket.
#include <cstdio>
#include <cstring>

#include "dblog.h"
#include "eng_services.h"
#include "telnet.h"
#include "tn_glue_internal.h"

namespace {

struct tn_glue_state {
  ctn_send_fn host_send = nullptr;
  ctn_recv_fn host_recv = nullptr;
  char ttype_override[CTN_TTYPE_MAX + 1] = {};
  int held = -1;  // length of the record held for tn_read, -1 for none
  bool empty_records = false;
  bool closed = false;
  void (*close_hook)() = nullptr;
};

tn_glue_state g_glue;
thread_local int t_last_error = 0;

}  // namespace

void tn_set_host_io(ctn_send_fn send, ctn_recv_fn recv) {
  g_glue.host_send = send;
  g_glue.host_recv = recv;
}

void tn_set_ttype_override(const char* ttype) {
  std::snprintf(g_glue.ttype_override, sizeof g_glue.ttype_override, "%s", ttype ? ttype : "");
}

int tn_open_io(ctn_send_fn send, ctn_recv_fn recv, const char* ttype, const uint8_t* own_ipv4) {
  if (own_ipv4) {
    char key[16];
    std::snprintf(key, sizeof key, "%03d.%03d", own_ipv4[2], own_ipv4[3]);
    ctn_set_env_key(key);
  }
  const char* tt = g_glue.ttype_override[0] ? g_glue.ttype_override : (ttype ? ttype : "");
  g_glue.held = -1;
  g_glue.closed = false;
  int r = ctn_init(send, recv, tt);
  if (r < 0) {
    t_last_error = r;
    return -2;
  }
  r = tn_modes();
  if (r < 0) {
    t_last_error = r;
    return -3;
  }
  t_last_error = 0;
  return 0;
}

void tn_set_close_hook(void (*hook)()) { g_glue.close_hook = hook; }

int tn_open(const char* ttype) {
  uint8_t ip[4];
  bool have_ip = eng_svc().own_ipv4(ip);
  return tn_open_io(g_glue.host_send, g_glue.host_recv, ttype, have_ip ? ip : nullptr);
}

int tn_modes() {
  if (ctn_binary(0) < 0) return -4;
  if (ctn_echo(0) < 0) return -5;
  return 0;
}

int tn_poll() {
  if (g_glue.held >= 0) return 0;
  int r = ctn_recv(nullptr, CTN_RECORD_MAX);
  if (r > 0) {
    g_glue.held = r;
    return 0;
  }
  if (r == 0) {
    if (!g_glue.empty_records || !ctn_last_eor()) return -1;
    g_glue.held = 0;
    return 0;
  }
  if (ctn_get_debug() >= 1) db_log("tn_poll: ctn_recv=%d", r);
  g_glue.held = 0;  // an empty record marks the failure for the reader
  g_glue.closed = true;
  return -2;
}

void tn_set_empty_records(bool on) { g_glue.empty_records = on; }
bool tn_peer_closed() { return g_glue.closed; }

int tn_held_len() { return g_glue.held; }
const uint8_t* tn_held_data() { return ctn_record_data(); }

int tn_read(uint8_t* buf, int size) {
  int len = g_glue.held;
  if (len < 0) return -1;
  g_glue.held = -1;
  if (len > size || (len > 0 && !buf)) return CTN_ERR_SIZE;
  if (len > 0) std::memcpy(buf, ctn_record_data(), static_cast<size_t>(len));
  return len;
}

int tn_write(const uint8_t* data, int len) { return ctn_send(data, len, 0); }

int tn_close() {
  ctn_close();
  g_glue.held = -1;
  g_glue.closed = false;
  if (g_glue.close_hook) {
    void (*hook)() = g_glue.close_hook;
    g_glue.close_hook = nullptr;
    hook();
  }
  return 0;
}

int tn_last_error() { return t_last_error; }
