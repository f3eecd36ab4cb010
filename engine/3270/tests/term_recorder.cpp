// A recording terminal side for the tests of the 3270 session: the two
// functions of term3270.h, written for the tests.
//
// rf_output records each refresh with the host rows the terminal-side copy
// holds at that moment and sends the terminal a put-text of the copy's
// first row, so that a core played by a test sees the refresh. rf_step takes
// the terminal's message and, for an input reply, runs it as the build
// does: a `host send` with the escaped data and the key's name (Enter, the
// PF keys, Tab, none), marking the input as awaiting the host unless the
// key is local.
#include "term_recorder.h"

#include <cstdio>
#include <cstring>

#include "rf_link.h"
#include "s3270.h"
#include "term3270.h"
#include "tip.h"
#include "verbs3270.h"

term_record& term_rec() {
  static term_record r;
  return r;
}

std::string host_copy_row(int row) {
  const tps_space& h = s3270().ps_host;
  if (h.text.empty() || h.rec.cols <= 0 || row >= h.rec.rows) return {};
  std::string r;
  for (int x = 0; x < h.rec.cols; ++x) {
    uint8_t c = h.text[static_cast<size_t>(row * h.rec.cols + x)];
    r += c < 0x20 || c > 0x7E ? ' ' : static_cast<char>(c);
  }
  return r;
}

void term_side_init() {}

int rf_output(host_ps*) {
  term_record& t = term_rec();
  ++t.outputs;
  std::string rows;
  for (int y = 0; y < 24; ++y) rows += host_copy_row(y) + "\n";
  t.screens.push_back(rows);
  std::string first = host_copy_row(0).substr(0, 20);
  uint8_t out[64];
  int n = tip_enc_put(out, sizeof out, 1, 1, first.data(), first.size());
  if (n > 0 && rf_snd(out, n) < 0) return -1;
  return 0;
}

int rf_step(host_ps*) {
  term_record& t = term_rec();
  uint8_t b[513];
  int n = rf_rcv(b, sizeof b, -1);
  if (n < 1) return n;
  ++t.steps;
  tip_reply r;
  if (tip_decode(b, static_cast<size_t>(n), &r) < 0 || r.cmd != 'G') return 0;
  std::string data(reinterpret_cast<const char*>(r.data), static_cast<size_t>(r.size));
  const char* key = "tab";
  bool local = true;
  if (r.key == 13) {
    key = "enter";
    local = false;
  } else if (r.key >= 256 && r.key <= 279) {
    static char pf[8];
    std::snprintf(pf, sizeof pf, "pf%d", r.key - 255);
    key = pf;
    local = false;
  } else if (r.key == 0) {
    key = "noop";
  }
  std::vector<char> esc(static_cast<size_t>(DLG_ARG_MAX));
  dlg_escape(data.c_str(), esc.data(), esc.size());
  std::string arg = std::string("-,") + (data.empty() ? "-" : esc.data()) + "," + key + ";";
  t.inputs.push_back(arg);
  v3270_host_send(arg.c_str());
  if (!local) s3270().awaiting_unfmt = true;
  return 0;
}
