// engtool sub-commands for scripts, decode settings, scan map, scan edit
// and host printing:
//
//   engtool script FILE.cmd --fake-emul [--dialect 5250|vt|3270] [--debug N]
//          [--screen FILE] [--state NAME] [--input TEXT]... [--endkey NAME]
//          [--steps N]
//       runs the script one line per step against a fake emulation: the
//       terminal's messages are listed, host and emulation verbs are shown,
//       each pending terminal input is answered with the next --input text
//       (Enter), the host screen is read from FILE (24 lines of 80). Prints
//       the trace and finally the parameter table.
//   engtool sdc FILE.sdc        decoder entries, options and the frames sent
//   engtool scanedit RULES.sce DATA     DATA after the scan-edit rules
//   engtool scanmap MAP.sdm DATA        the table and the key DATA maps to
//   engtool prt out [--cbyte N] [--conv WORD] [--nullcnvt] [--vers N] DATA
//   engtool prt start FILE [--vers N]
//   engtool prt extract TEXT [--start M] [--end M] [--hexon M] [--hexoff M] [--lxe]
//       print frames, the initialisation file's frames, or the extracted
//       bytes of a screen text.
// DATA and TEXT take the escapes of the scan map ("\r", "\015", "^M").
// File arguments are paths of this computer.
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "quoted.h"
#include "cfg_load.h"
#include "cfg_rec.h"
#include "dblog.h"
#include "decode.h"
#include "dialog.h"
#include "eng_services.h"
#include "host_files.h"
#include "hprint.h"
#include "port.h"
#include "scanedit.h"
#include "tip.h"
#include "tool_cli.h"

namespace {

// Services of the tool: paths as given, a clock that sleeps advance (so a
// script's sleeps cost no time), log lines printed on stdout.
class tool_services final : public eng_services {
 public:
  uint32_t ticks_ms() override { return ticks_; }
  eng_time wall_time() override {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                  .count();
    return {ms / 1000, static_cast<int>(ms % 1000)};
  }
  eng_local_tm local_time(int64_t seconds) override {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
  }
  void sleep_ms(uint32_t ms) override { ticks_ += ms; }
  // A script's sleep jumps to its end: polling this clock in slices would
  // only spin (a sleep of 10^9 s is 2 x 10^10 slices).
  void wait_ms(uint64_t ms) override { ticks_ += static_cast<uint32_t>(ms); }
  std::string program_folder() override { return ""; }
  // A file read in text mode (the device's "r") gets its "\r\n" line ends
  // as "\n", as the device's C library gave them, so that a line counts
  // against a reader's buffer as it does on the device.
  std::FILE* open_file(const char* path, const char* mode) override {
    std::string m;
    for (const char* c = mode; *c; ++c)
      if (*c != 't') m += *c;
    return m == "r" ? plat::open_file(path, "r") : host_open(path, mode);
  }
  int stat_file(const char*, int64_t*) override { return -1; }
  int remove_file(const char*) override { return -1; }
  bool terminal_id(eng_terminal_id*) override { return false; }
  bool own_ipv4(uint8_t out[4]) override {
    out[0] = 10, out[1] = 0, out[2] = 0, out[3] = 2;
    return true;
  }
  bool own_mac(uint8_t out[6]) override {
    const uint8_t m[6] = {0x00, 0x0A, 0x95, 0x12, 0x34, 0x56};
    std::memcpy(out, m, 6);
    return true;
  }
  int console_font_size() override { return 0; }
  int send_log_to_peer(int, const char* data, size_t len) override {
    // Log lines arrive with their time stamp; the trace shows the text.
    std::string s(data, len);
    size_t ms = s.find("ms ");
    if (ms != std::string::npos) s = s.substr(ms + 3);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    std::printf("  | %s\n", s.c_str());
    return static_cast<int>(len);
  }

 private:
  uint32_t ticks_ = 1000;
};

// Installs the tool's services and mirrors the log to stdout.
struct tool_env {
  tool_services svc;
  eng_services* prev;
  tool_env() : prev(eng_set_services(&svc)) { db_set_mirror(1); }
  ~tool_env() {
    db_set_mirror(0);
    eng_set_services(prev);
  }
};

std::string decoded(const char* text) {
  std::vector<char> buf(std::strlen(text) + 1);
  int n = esc_decode(text, buf.data(), buf.size());
  return std::string(buf.data(), static_cast<size_t>(n));
}

std::string shown(const uint8_t* p, size_t n) { return quoted_bytes(p, n); }
std::string shown(const std::string& s) { return shown(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

std::string hex(const uint8_t* p, size_t n) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02X", p[i]);
    s += b;
  }
  return s;
}

// A short description of a message to the terminal, frame by frame.
void show_frames(const char* who, const uint8_t* msg, size_t len) {
  size_t off = 0;
  tip_frame_view f;
  int r;
  while ((r = tip_next_frame(msg, len, &off, &f)) == 1) {
    std::string line = std::string(who) + " " + static_cast<char>(f.letter);
    if (f.letter == 'P' && f.len >= 2)
      line += " row=" + std::to_string(f.params[0] & 0x3F) + " col=" + std::to_string(f.params[1]) + " " +
              shown(f.params + 2, static_cast<size_t>(f.len - 2));
    else if (f.letter == 'G' && f.len >= 4)
      line += " row=" + std::to_string(f.params[0]) + " col=" + std::to_string(f.params[1]) +
              " len=" + std::to_string(f.params[2]) + " flags=" + std::to_string(f.params[3]);
    else
      line += " " + hex(f.params, static_cast<size_t>(f.len));
    std::printf("%s\n", line.c_str());
  }
  if (r < 0) std::printf("%s (malformed) %s\n", who, hex(msg + off, len - off).c_str());
}

// ---- script ------------------------------------------------------------------

struct fake_emul {
  std::string screen = std::string(1920, ' ');
  std::string state = "plu";
  std::vector<std::string> inputs;
  size_t next_input = 0;
  std::vector<uint8_t> reply;
  int session_end = 0;
  int end_requests = 0;
  bool session = false;
};
fake_emul* g_emu = nullptr;

int fe_send(const void* d, int n) {
  show_frames("  -> terminal", static_cast<const uint8_t*>(d), static_cast<size_t>(n));
  return 0;
}
int fe_recv(void* buf, int cap) {
  int n = static_cast<int>(g_emu->reply.size());
  if (n > cap) n = cap;
  std::memcpy(buf, g_emu->reply.data(), static_cast<size_t>(n));
  g_emu->reply.clear();
  return n;
}
const char* fe_screen(int* rows, int* cols) {
  *rows = 24;
  *cols = 80;
  return g_emu->screen.c_str();
}
int fe_state(const char* name) { return g_emu->state == name; }
bool fe_session_mode() { return g_emu->session; }
int fe_verb(const char* arg, const dialog_verb* self) {
  std::printf("  -> emulation %s(%s)\n", self->name, arg);
  return 0;
}
int fe_session(const char* arg, const dialog_verb* self) {
  fe_verb(arg, self);
  g_emu->session = true;
  return 0;
}

const dialog_verb_reg k_fake_verbs[] = {
    {dialog_table::top, "session", fe_session},  {dialog_table::top, "settle", fe_verb},
    {dialog_table::host, "on", fe_verb},         {dialog_table::host, "off", fe_verb},
    {dialog_table::host, "send", fe_verb},       {dialog_table::host, "scan", fe_verb},
    {dialog_table::host, "update", fe_verb},     {dialog_table::term, "enable", fe_verb},
    {dialog_table::term, "wait", fe_verb},       {dialog_table::term, "beep", fe_verb},
    {dialog_table::term, "test", fe_verb},       {dialog_table::top, nullptr, nullptr},
};

int script_usage(const std::string& what) {
  return toolcli::usage_error(
      "engtool script", what,
      "usage: engtool script FILE.cmd --fake-emul [--dialect 5250|vt|3270] [--debug N]\n"
      "       [--screen FILE] [--state NAME] [--input TEXT]... [--endkey NAME] [--steps N]");
}

int script_cmd(int argc, char** argv) {
  std::string file, dialect = "5250", screen_file, endkey;
  bool fake = false;
  int debug = 9, steps = 1000;
  fake_emul emu;
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
    // A number option: false (the option and the value named) for anything
    // but a number from lo to hi.
    std::string refusal;
    auto number = [&](long long lo, long long hi, int& out) {
      const std::string v = next();
      if (toolcli::parse_number(v, lo, hi, out)) return true;
      refusal = toolcli::bad_number(a, v, lo, hi);
      return false;
    };
    if (a == "--fake-emul") fake = true;
    else if (a == "--dialect") dialect = next();
    else if (a == "--debug") {
      if (!number(0, INT_MAX, debug)) return script_usage(refusal);
    }
    else if (a == "--screen") screen_file = next();
    else if (a == "--state") emu.state = next();
    else if (a == "--input") emu.inputs.push_back(next());
    else if (a == "--endkey") endkey = next();
    else if (a == "--steps") {
      if (!number(1, INT_MAX, steps)) return script_usage(refusal);
    }
    else if (file.empty() && !a.empty() && a[0] != '-') file = a;
    else return script_usage(toolcli::bad_word(a));
  }
  if (file.empty()) return script_usage("no FILE.cmd named");
  if (!fake) return script_usage("only --fake-emul runs are offered");
  if (!toolcli::readable_file("engtool script", file)) return 1;
  if (!screen_file.empty()) {
    std::string text, why;
    if (!toolcli::read_file(screen_file, text, why)) {
      toolcli::file_error("engtool script", screen_file, why);
      return 1;
    }
    // 24 rows of 80 columns: longer lines and further rows are cut off.
    size_t at = 0;
    for (int r = 0; r < 24 && at < text.size(); ++r) {
      size_t nl = text.find('\n', at);
      size_t end = nl == std::string::npos ? text.size() : nl;
      for (size_t c = 0; c < 80 && at + c < end; ++c) emu.screen[static_cast<size_t>(r) * 80 + c] = text[at + c];
      at = end + 1;
    }
  }
  tool_env env;
  g_emu = &emu;
  tip_reset_state();
  tip_set_mode(1);
  port_set_term(11);
  dialog_dialect d = dialect == "vt" ? dialog_dialect_vt() : dialect == "3270" ? dialog_dialect_3270()
                                                                                  : dialog_dialect_5250();
  // The fake registers every emulation verb the build's tables have.
  static std::vector<dialog_verb_reg> regs;
  regs.clear();
  for (const dialog_verb_reg* r = k_fake_verbs; r->name; ++r) {
    bool last = std::strcmp(r->name, "beep") == 0 || std::strcmp(r->name, "test") == 0;
    if (!last || std::strcmp(r->name, d.last_term_verb) == 0) regs.push_back(*r);
  }
  regs.push_back({dialog_table::top, nullptr, nullptr});
  d.verbs = regs.data();
  d.term_send = fe_send;
  d.term_recv = fe_recv;
  d.host_screen = fe_screen;
  d.host_state_is = fe_state;
  d.session_mode = fe_session_mode;
  d.session_end = &emu.session_end;
  d.end_requests = &emu.end_requests;
  dialog_init(d);
  dialog_set_debug(debug);
  static cfg_rec rec{};
  std::snprintf(rec.endkey, sizeof rec.endkey, "%s", endkey.c_str());
  dialog_set_config(&rec);
  dialog_begin(file.c_str());
  int step = 0, result = 0;
  while (step < steps && !emu.session) {
    ++step;
    std::printf("step %d\n", step);
    result = dialog_step();
    if (dialog_input_pending()) {
      std::string text = emu.next_input < emu.inputs.size() ? emu.inputs[emu.next_input++] : std::string();
      uint8_t msg[300];
      int n = tip_enc_reply_input(msg, sizeof msg, 'K', TIP_KEY_ENTER, reinterpret_cast<const uint8_t*>(text.data()),
                                  text.size() > 255 ? 255 : text.size());
      emu.reply.assign(msg, msg + (n > 0 ? n : 0));
      std::printf("  <- terminal input %s (Enter)\n", shown(text).c_str());
      term_input_done();
    }
    if (!dialog_current()->fp) break;
  }
  const dialog_ctx* c = dialog_current();
  std::printf("ended after %d steps: done=%d failures=%d session=%s result=%d\n", step, c->done, c->fail,
              emu.session ? "yes" : "no", result);
  std::printf("parameters:\n");
  for (int i = 0; i < DIALOG_PARMS; ++i) {
    if (!c->parm[i]) continue;
    char name = i < 10 ? static_cast<char>('0' + i) : static_cast<char>('a' + i - 11);
    std::printf("  %c = %s\n", name, shown(*c->parm[i]).c_str());
  }
  if (d.result_parm) std::printf("  * = %s\n", shown(dialog_parm_str("*")).c_str());
  const int failed = c->fail;
  dialog_reset();
  return failed ? 1 : 0;
}

// ---- sdc ---------------------------------------------------------------------

int sdc_cmd(int argc, char** argv) {
  if (argc != 1) return toolcli::usage_error("engtool sdc", "give one FILE.sdc", "usage: engtool sdc FILE.sdc");
  if (!toolcli::readable_file("engtool sdc", argv[0])) return 1;
  tool_env env;
  cfg_reset_state();
  dc_install();
  dc_set_debug(1);
  int n = sctl_load(argv[0]);
  if (n < 0) return 1;
  std::printf("%d settings read\n", n);
  for (int d = 0; d < DC_DECODERS; ++d) {
    const int* e = dc_entry(d);
    if (e[DC_W_NUMBER] == -1) continue;
    std::printf("decoder %2d state=%d min=%d max=%d depend=%d", d, e[1], e[2], e[3], e[4]);
    if (e[DC_W_LETTER]) std::printf(" set %c smin=%d smax=%d sbeg=%d send=%d", e[5], e[6], e[7], e[8], e[9]);
    std::printf("\n");
  }
  for (int i = 0; i < dc_option_count(); ++i)
    std::printf("option %d = %d\n", dc_options()[i].number, dc_options()[i].value);
  uint8_t msg[DC_MSG_MAX];
  int len = dc_build(msg, sizeof msg);
  if (len > 0) show_frames("frame", msg, static_cast<size_t>(len));
  else std::printf("nothing to send\n");
  return 0;
}

// ---- scanedit / scanmap --------------------------------------------------------

int scanedit_cmd(int argc, char** argv) {
  if (argc != 2)
    return toolcli::usage_error("engtool scanedit", "give RULES.sce and DATA", "usage: engtool scanedit RULES.sce DATA");
  if (!toolcli::readable_file("engtool scanedit", argv[0])) return 1;
  tool_env env;
  scn_set_debug(3);
  std::string data = decoded(argv[1]);
  std::vector<char> buf(data.size() + 4096);
  std::memcpy(buf.data(), data.data(), data.size());
  int n = ravelin(argv[0], buf.data(), static_cast<int>(data.size()), buf.size());
  if (ravelin_rule_count() == 0) return 1;
  std::printf("in  %s\nout %s\n", shown(data).c_str(), shown(std::string(buf.data(), static_cast<size_t>(n))).c_str());
  return 0;
}

int scanmap_cmd(int argc, char** argv) {
  if (argc != 2)
    return toolcli::usage_error("engtool scanmap", "give MAP.sdm and DATA", "usage: engtool scanmap MAP.sdm DATA");
  if (!toolcli::readable_file("engtool scanmap", argv[0])) return 1;
  tool_env env;
  scanmap_load(argv[0]);
  for (int i = 0; i < scanmap_count(); ++i)
    std::printf("entry %d %s -> %s\n", i, shown(scanmap_entry(i)->str).c_str(), scanmap_entry(i)->key);
  std::string data = decoded(argv[1]);
  data = data.c_str();
  char key[SCANMAP_KEY_LEN];
  int begin = 0;
  int end = scanmap_2key(data.c_str(), key, sizeof key, &begin);
  if (end < 0) std::printf("no match in %s\n", shown(data).c_str());
  else std::printf("match key=%s begin=%d end=%d\n", key, begin, end);
  return 0;
}

// ---- prt -----------------------------------------------------------------------

int prt_show_send(const void* d, int n) {
  show_frames("frame", static_cast<const uint8_t*>(d), static_cast<size_t>(n));
  return 0;
}

int prt_cmd(int argc, char** argv) {
  const char* usage =
      "usage: engtool prt out [--cbyte N] [--conv WORD] [--nullcnvt] [--vers N] DATA\n"
      "       engtool prt start FILE [--vers N]\n"
      "       engtool prt extract TEXT [--start M] [--end M] [--hexon M] [--hexoff M] [--lxe]";
  if (argc < 1) return toolcli::usage_error("engtool prt", "no command", usage);
  const std::string what = argv[0];
  if (what != "out" && what != "start" && what != "extract")
    return toolcli::usage_error("engtool prt", "unknown command " + what, usage);
  if (argc < 2) return toolcli::usage_error("engtool prt", what + ": wrong arguments", usage);
  tool_env env;
  tip_reset_state();
  tip_set_mode(1);
  prt_reset();
  prt_set_callbacks(prt_show_send, nullptr);
  std::string sub = argv[0], arg, start = "PRT(", end = ")END", hon, hoff, conv = "crnl";
  int cbyte = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
    // A number option's value, or the option and the value named.
    auto number = [&](long long lo, long long hi, int& out) {
      const std::string v = next();
      if (toolcli::parse_number(v, lo, hi, out)) return 0;
      return toolcli::usage_error("engtool prt", toolcli::bad_number(a, v, lo, hi), usage);
    };
    int vers = 0;
    if (a == "--cbyte") {
      if (int refused = number(0, 255, cbyte)) return refused;
    } else if (a == "--conv") conv = next();
    else if (a == "--nullcnvt") prt_set_nullcnvt(1);
    else if (a == "--vers") {
      if (int refused = number(0, INT_MAX, vers)) return refused;
      prt_set_vers(vers);
    }
    else if (a == "--start") start = next();
    else if (a == "--end") end = next();
    else if (a == "--hexon") hon = next();
    else if (a == "--hexoff") hoff = next();
    else if (a == "--lxe") cfg_globals().lxe_mode = 1;
    else arg = a;
  }
  prt_set_conv(cbyte, conv.c_str(), 0);
  if (sub == "out") {
    std::string data = decoded(arg.c_str());
    return prt_out(data.data(), static_cast<int>(data.size())) < 0 ? 1 : 0;
  }
  if (sub == "start") {
    if (!toolcli::readable_file("engtool prt start", arg)) return 1;
    return prt_start(arg.c_str()) < 0 ? 1 : 0;
  }
  if (sub == "extract") {
    std::string text = decoded(arg.c_str());
    int from = 0, to = static_cast<int>(text.size());
    std::vector<uint8_t> out(4096);
    int n = prt_extract(text.c_str(), &from, &to, start.c_str(), end.c_str(), hon.c_str(), hoff.c_str(), out.data(),
                        out.size());
    std::printf("extracted %d bytes %s (area %d..%d)\n", n, shown(out.data(), static_cast<size_t>(n)).c_str(), from, to);
    return n > 0 ? 0 : 1;
  }
  return 2;
}

}  // namespace

int script_main(int argc, char** argv) { return script_cmd(argc, argv); }
int sdc_main(int argc, char** argv) { return sdc_cmd(argc, argv); }
int scanedit_main(int argc, char** argv) { return scanedit_cmd(argc, argv); }
int scanmap_main(int argc, char** argv) { return scanmap_cmd(argc, argv); }
int prt_main(int argc, char** argv) { return prt_cmd(argc, argv); }
