// The shared terminal sender and reader of the in-process link (see
// rf_link.h): the cutting into port messages, the bounds of every copy, and
// the sorting of incoming messages into data, control and ignored; the
// builds add their traces and rules through the hooks.
#include "rf_link.h"

#include <cstring>

#include "port.h"

namespace {

rf_link_hooks& H() {
  static rf_link_hooks h;
  return h;
}

void trace(rf_trace what, int a, int b, int c, const uint8_t* data, int len) {
  if (H().trace) H().trace(what, a, b, c, data, len);
}

}  // namespace

void rf_set_hooks(const rf_link_hooks& hooks) { H() = hooks; }

int wait_rdy() { return 0; }

int rf_snd(const uint8_t* data, int len) {
  if (len <= 0 || !data) return 0;
  if (H().hold_back && H().hold_back()) {
    trace(rf_trace::snd_held, len, 0, 0, nullptr, 0);
    return len;
  }
  const int pieces = (len + PORT_DATA_MAX - 1) / PORT_DATA_MAX;
  for (int off = 0, piece = 1; off < len; ++piece) {
    int n = len - off > PORT_DATA_MAX ? PORT_DATA_MAX : len - off;
    port_msg m;
    m.term = static_cast<uint16_t>(port_get_term());
    m.port = static_cast<uint16_t>(port_get_term());
    m.len = static_cast<int16_t>(n);
    std::memcpy(m.data, data + off, static_cast<size_t>(n));
    trace(rf_trace::snd_piece, n, piece, pieces, m.data, n);
    if (put_port(&m) != 1) return -1;
    if (wait_rdy() < 0) return -1;
    off += n;
  }
  return len;
}

int rf_rcv(uint8_t* buf, int size, int timeout_ms) {
  if (!buf || size < 1) return 0;
  buf[0] = 0;
  port_msg m;
  if (get_port_wait(&m, timeout_ms) <= 0) {
    trace(rf_trace::rcv_none, timeout_ms, 0, 0, nullptr, 0);
    return 0;
  }
  int len = m.len < 0 ? 0 : (m.len > PORT_DATA_MAX ? PORT_DATA_MAX : m.len);
  const int port = m.port & 0x3FF, data_port = port_get_term() & 0x3FF;
  trace(rf_trace::rcv_message, port, len, 0, m.data, len);
  if (port == data_port) {
    int n = len > size - 1 ? size - 1 : len;
    std::memcpy(buf, m.data, static_cast<size_t>(n));
    buf[n] = 0;
    if (H().data_in) H().data_in();
    trace(rf_trace::rcv_data, n, 0, 0, buf, n);
    return n;
  }
  if (port == PORT_CONTROL) {
    if (H().control) H().control(m.data, len);
    return 0;
  }
  trace(rf_trace::rcv_ignored, port, 0, 0, nullptr, 0);
  return 0;
}
