// engtool 3270 session --host H --port P [--tn3270e] [--type TEXT --key NAME]
//                      [--script F.cmd --input TEXT...] [--time S]
//                      [--trace N [--log F]]
//
// The desktop build of the 3270 session against a real host: the LU
// session opens its own connection to H:P (TN3270, or TN3270E with
// --tn3270e), and the tool prints what the session sees:
//   "LU state N"          each change of the LU state (1 inactive, 3 SSCP,
//                         4 bound, 5 PLU);
//   "host event N NAME"   each host event the session took;
//   "screen:" + 24 rows   the host screen after each change;
//   "inbound: HEX"        every record sent to the host.
// --type/--key types TEXT and presses the key (a name of the 3270 AID table)
// once the first screen has arrived, then ends half a second after the
// record went out. --script runs a `.cmd` script with the 3270 verbs first;
// its terminal is a 16 x 20 one that answers the set-up query and each
// `term input` with the next --input text (Enter). Without --type the tool
// runs until --time seconds (default 10) have passed or the host closes.
//
// The script verbs reach the terminal side through term3270.h; this tool's
// terminal side prints the screen instead of drawing it (rf_output) and
// takes terminal messages only through the script's own reads.
//
// --trace sets every trace level of the session to N and writes the engine's
// log to F (default engtool3270.log in the working directory).
//
// Exit codes: 0 a screen arrived (and the key went out), 1 no connection or
// no screen, 2 usage.
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "aid_names.h"
#include "cfg_load.h"
#include "dblog.h"
#include "dialog.h"
#include "ds3270.h"
#include "hs3270.h"
#include "port.h"
#include "s3270.h"
#include "sna3270.h"
#include "telnet.h"
#include "term3270.h"
#include "tip.h"
#include "tool_cli.h"
#include "verbs3270.h"

namespace {

using steady = std::chrono::steady_clock;

int usage(const std::string& what) {
  return toolcli::usage_error("engtool 3270 session", what,
                              "usage: engtool 3270 session --host H --port P [--tn3270e] [--type TEXT --key NAME]\n"
                              "                            [--script F.cmd --input TEXT...] [--time S] [--trace N [--log F]]");
}

const char* event_name(int ev) {
  static const char* const names[] = {"none", "data",  "error", "down",  "-rsp",  "busy",  "sdt", "bind", "unbind",
                                      "-bind", "actlu", "chase", "clear", "shutd", "bid", "write done", "bdata"};
  return ev >= 0 && ev <= 16 ? names[ev] : "undefined";
}

void print_screen() {
  const tps_space& h = s3270().ps_host;
  std::printf("screen:\n");
  for (int y = 0; y < h.rec.rows; ++y) {
    std::string row;
    for (int x = 0; x < h.rec.cols; ++x) {
      uint8_t c = h.text[static_cast<size_t>(y * h.rec.cols + x)];
      row += c < 0x20 || c > 0x7E ? ' ' : static_cast<char>(c);
    }
    std::printf("%2d |%s|\n", y + 1, row.c_str());
  }
  std::fflush(stdout);
}

void print_inbound(const uint8_t* data, int len) {
  std::string s;
  char b[4];
  for (int i = 0; i < len; ++i) {
    std::snprintf(b, sizeof b, i ? " %02X" : "%02X", data[i]);
    s += b;
  }
  std::printf("inbound: %s\n", s.c_str());
  std::fflush(stdout);
}

struct session_watch {
  int lu = -1;
  bool screen = false;
  void state() {
    int now = hio_state();
    if (now != lu) {
      lu = now;
      std::printf("LU state %d\n", now);
      std::fflush(stdout);
    }
  }
  // One host poll when something waits; true when the session goes on.
  bool poll() {
    int r = tn_poll();
    if (r != 0 && r != -2) return true;
    s3270_state& s = s3270();
    s.last_poll = hio_service(1);
    int ev = hio_event();
    if (ev != HEV_NONE) std::printf("host event %d %s\n", ev, event_name(ev));
    int changed = host_service(&s.ps);
    state();
    if (changed > 0) {
      screen = true;
      print_screen();
    }
    if (gcom_lost() || gcom_down()) {
      std::printf("session lost\n");
      std::fflush(stdout);
      return false;
    }
    return true;
  }
};

// The script's terminal: a 16 x 20 terminal whose set-up query the link
// answers, and which answers each get-field with the next input (Enter).
struct script_terminal {
  std::vector<std::string> inputs;
  size_t next = 0;
  void drain() {
    uint8_t buf[PORT_DATA_MAX];
    int len = 0;
    while (port_dequeue(buf, sizeof buf, &len) == 1) {
      size_t off = 0;
      tip_frame_view f;
      bool get_field = false;
      while (tip_next_frame(buf, static_cast<size_t>(len), &off, &f) == 1) get_field |= f.letter == 'G';
      if (get_field && dialog_input_pending()) {
        std::string text = next < inputs.size() ? inputs[next++] : "";
        uint8_t r[PORT_DATA_MAX];
        int n = tip_enc_reply_input(r, sizeof r, 'K', 13, reinterpret_cast<const uint8_t*>(text.data()),
                                    text.size());
        if (n > 0) port_store(r, n);
        term_input_done();
        std::printf("term input: %s\n", text.c_str());
      }
    }
  }
};

// Runs the script until its `session`, its end or the deadline.
bool run_script(const char* path, script_terminal& term, session_watch& w, steady::time_point end) {
  s3270_state& s = s3270();
  uint8_t ident[13];
  std::memcpy(ident, "7525US7.8.2", 11);
  ident[11] = 16;
  ident[12] = 20;
  port_set_ident(ident);
  port_store("0L", 2);  // the terminal's logon
  dialog_init(path, "");
  bool opened = false;
  while (steady::now() < end) {
    term.drain();
    if (s.term_wait_pending) {
      v3270_term_wait();
    } else if (s.settling) {
      io_settle(-1, 0);
    } else if (!dialog_input_pending()) {
      dialog_step();
      opened = true;
    }
    w.state();
    term.drain();
    if (s.script_done) return true;
    dialog_ctx* c = dialog_current();
    if (opened && (!c->fp || c->done)) {
      std::printf("script ended without session (failures %d)\n", c->fail);
      return c->fail == 0;
    }
    if (dialog_session_end()) return false;
  }
  return false;
}

}  // namespace

// The terminal side of this tool: a refresh prints the host screen.
int rf_output(host_ps*) {
  print_screen();
  return 0;
}

int e3270_session_main(int argc, char** argv) {
  std::string host, port, type, key, script, log = "engtool3270.log";
  int trace = 0;
  script_terminal term;
  int seconds = 10;
  bool tne = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (a == "--tn3270e") {
      tne = true;
      continue;
    }
    if (!(v = value())) return usage(toolcli::bad_word(a) + " (or its value is missing)");
    if (a == "--host") host = v;
    else if (a == "--port") {
      int number = 0;
      if (!toolcli::parse_number(v, 1, 65535, number)) return usage(toolcli::bad_number(a, v, 1, 65535));
      port = v;
    } else if (a == "--type") type = v;
    else if (a == "--key") key = v;
    else if (a == "--script") script = v;
    else if (a == "--input") term.inputs.push_back(v);
    else if (a == "--time") {
      if (!toolcli::parse_number(v, 1, 86400, seconds)) return usage(toolcli::bad_number(a, v, 1, 86400));
    } else if (a == "--trace") {
      if (!toolcli::parse_number(v, 0, INT_MAX, trace)) return usage(toolcli::bad_number(a, v, 0, INT_MAX));
    }
    else if (a == "--log") log = v;
    else return usage(toolcli::bad_word(a));
  }
  if (host.empty() || port.empty()) return usage("--host and --port are needed");
  if (!type.empty() && key.empty()) return usage("--type needs --key");
  if (!key.empty() && !known_3270_key("engtool 3270 session", key.c_str())) return 2;
  s3270_reset();
  s3270_state& s = s3270();
  cfg_defaults("", &s.cfg, CFG_EMUL_3270);
  s.cfg.tn3270e = tne ? 1 : 0;
  s.cfg.pr1 = 0;
  if (trace > 0) {
    cfg_rec& c = s.cfg;
    c.dbg = c.dbg_ps = c.dbg_ddl = c.dbg_ds = c.dbg_gc = c.dbg_tip = trace;
    if (db_init(log.c_str(), 0) < 0) {
      std::fprintf(stderr, "engtool 3270 session: cannot write the log to %s\n", log.c_str());
      return 2;
    }
    db_hex_on(1);
  }
  cfg_apply(&s.cfg, CFG_EMUL_3270);
  gcom_set_debug(s.cfg.dbg, s.cfg.dbg_gc);
  ds_set_trace(s.cfg.dbg_ds);
  ds_set_tn3270e(s.cfg.tn3270e);
  port_set_term(S3270_TERM_PORT);
  gcom_set_desktop(host.c_str(), port.c_str());
  gcom_set_write_tap(print_inbound);
  const auto end = steady::now() + std::chrono::seconds(seconds);
  session_watch w;
  if (!script.empty()) {
    // The engine's files are relative to the working directory.
    std::error_code ec;
    std::string rel = std::filesystem::relative(script, ec).string();
    if (!ec && !rel.empty()) script = rel;
    if (!run_script(script.c_str(), term, w, end)) {
      std::printf("script failed\n");
      return 1;
    }
  } else {
    dialog_init("", "");
    if (v3270_host_on("") < 0) {
      std::printf("no connection to %s:%s\n", host.c_str(), port.c_str());
      return 1;
    }
  }
  if (gcom_pollinfo(nullptr, nullptr) < 0) {
    std::printf("no connection to %s:%s\n", host.c_str(), port.c_str());
    return 1;
  }
  w.state();
  // The link comes up with the first poll of the session (an idle one when
  // nothing has arrived yet).
  if (hio_state() == LU_INACTIVE && tn_poll() == -1) {
    hio_service(1);
    w.state();
  }
  bool keyed = false;
  steady::time_point stop = end;
  bool alive = true;
  while (alive && steady::now() < stop) {
    alive = w.poll();
    if (!keyed && !key.empty() && w.screen) {
      keyed = true;
      std::printf("key %s with \"%s\"\n", key.c_str(), type.c_str());
      if (host_snd(&s.ps, type.c_str(), key.c_str()) < 0) std::printf("key refused\n");
      stop = std::min(stop, steady::now() + std::chrono::milliseconds(500));
      continue;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  gcom_close();
  return w.screen && (key.empty() || keyed) ? 0 : 1;
}
