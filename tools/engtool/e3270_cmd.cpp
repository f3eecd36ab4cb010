// engtool 3270 replay FILE [--lxe] [--type TEXT --key NAME] [--trace N [--log F]]:
// runs host records through the 3270 data stream and prints, after each
// record, the status word, the reply a Read command built (in hex) and the
// presentation space in its trace-dump form; with --type/--key it then types
// TEXT and presses the key, and prints the inbound bytes. With --lxe the
// records go first to the LXE reader (as with `opt_lxe`): an LDS record is
// laid out, and the terminal copy after each record (lxe_host2ps, else the
// plain copy) is printed with its current field; keys go to the LXE writer.
//
// engtool 3270 scn IN.scn OUT.scn: replays every screen of a capture file
// as the test host does (the outbound record of the screen through the 3270
// reader) and captures it again into OUT; a capture of a replayed capture
// is the same file.
//
// FILE is hex text, one record a line ("#" starts a comment; blanks between
// bytes are free), or a recorded telnet stream from the host: cut at each
// IAC EOR, with the 5-byte TN3270E header taken off each record once the
// host has confirmed TN3270E (DEVICE-TYPE IS). BIND-IMAGE and UNBIND
// records carry no screen data and are only listed. --trace sets the data
// stream's trace level (dbg_ds) and writes the trace to F (relative to the
// working directory; default engtool3270.log).
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "aid_names.h"
#include "cfg_rec.h"
#include "dblog.h"
#include "ds3270.h"
#include "ebcdic.h"
#include "host_files.h"
#include "hs3270.h"
#include "lxe3270.h"
#include "platform/files.h"
#include "platform/msgbox.h"
#include "s3270.h"
#include "scn_codec.h"
#include "test_host3270.h"
#include "tn_records.h"
#include "tool_cli.h"

namespace {

using Bytes = std::vector<uint8_t>;

int usage(const std::string& what) {
  return toolcli::usage_error("engtool 3270", what,
                              "usage: engtool 3270 replay FILE [--lxe] [--type TEXT --key NAME] [--trace N [--log F]]\n"
                              "       engtool 3270 scn IN.scn OUT.scn\n"
                              "       engtool 3270 session --host H --port P [--tn3270e] [--type TEXT --key NAME]\n"
                              "                            [--script F.cmd --input TEXT...] [--time S] [--trace N [--log F]]");
}

std::string hexs(const uint8_t* p, int n) {
  std::string s;
  char b[4];
  for (int i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, i ? " %02X" : "%02X", p[i]);
    s += b;
  }
  return s;
}

// Hex text: a record a line. False when the file is not hex text.
bool hex_lines(const Bytes& raw, std::vector<Bytes>& out) {
  std::string line;
  auto flush = [&]() -> bool {
    size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::string h;
    for (char c : line) {
      if (std::isspace(static_cast<unsigned char>(c))) continue;
      if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
      h += c;
    }
    line.clear();
    if (h.empty()) return true;
    if (h.size() % 2) return false;
    Bytes r;
    for (size_t i = 0; i < h.size(); i += 2) r.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
    out.push_back(std::move(r));
    return true;
  };
  for (uint8_t b : raw) {
    if (b == '\n') {
      if (!flush()) return false;
    } else if (b < 0x20 && b != '\t' && b != '\r') {
      return false;
    } else {
      line += static_cast<char>(b);
    }
  }
  return flush();
}

void print_line(const char* l, void*) { std::printf("%s\n", l); }

const char* data_type_name(uint8_t dt) {
  switch (dt) {
    case 0: return "3270-DATA";
    case 1: return "SCS-DATA";
    case 2: return "RESPONSE";
    case 3: return "BIND-IMAGE";
    case 4: return "UNBIND";
    case 5: return "NVT-DATA";
    case 6: return "REQUEST";
    case 7: return "SSCP-LU-DATA";
    case 8: return "PRINT-EOJ";
    default: return "unknown";
  }
}

// The terminal-side copy of the screen: its rows down to the last one that
// shows anything, and its current field.
void print_copy(host_ps* ps) {
  s3270_state& s = s3270();
  host2ps(ps, &s.ps_host);
  const tps_rec& r = s.ps_host.rec;
  int last = 0;
  for (int y = 0; y < r.rows; ++y)
    for (int x = 0; x < r.cols; ++x)
      if (r.text[y * r.cols + x] > ' ') last = y + 1;
  std::printf("terminal copy: field row %d col %d size %d flags %02X bells %d\n", r.fields[0].row, r.fields[0].col,
              r.fields[0].size, r.fields[0].flags, r.bell_count);
  for (int y = 0; y < last; ++y) {
    std::string row;
    for (int x = 0; x < r.cols; ++x) {
      const uint8_t c = r.text[y * r.cols + x];
      row += c < 0x20 || c > 0x7E ? ' ' : static_cast<char>(c);
    }
    while (!row.empty() && row.back() == ' ') row.pop_back();
    std::printf(" |%s\n", row.c_str());
  }
}

int replay(const char* path, const char* type_text, const char* key, int trace, const char* log, bool lxe) {
  std::string text, why;
  if (!toolcli::read_file(path, text, why)) {
    toolcli::file_error("engtool 3270 replay", path, why);
    return 2;
  }
  Bytes raw(text.begin(), text.end());
  std::vector<tn_stream_record> recs;
  std::vector<Bytes> lines;
  if (tn_has_eor(raw)) {
    recs = tn_cut_records(raw);
  } else if (hex_lines(raw, lines)) {
    for (Bytes& l : lines) recs.push_back({std::move(l), false});
  } else {
    std::fprintf(stderr, "engtool 3270 replay: %s is neither hex text nor a telnet recording\n", path);
    return 1;
  }
  if (key && !known_3270_key("engtool 3270 replay", key)) return 2;
  const int code = key ? aid3270_code(key) : 0;
  if (trace > 0) {
    if (db_init(log, 0) < 0) {
      std::fprintf(stderr, "engtool 3270 replay: cannot write the trace to %s\n", log);
      return 2;
    }
    ds_set_trace(trace);
  }
  s3270_state& s = s3270();
  host_ps& ps = s.ps;
  ps_alloc(&ps);
  if (lxe) {
    cfg_globals().opt_lxe = 1;
    s.ps_host.alloc(PS_ROWS, PS_COLS);
  }
  static uint8_t reply[DS_BUF_MAX];
  int n = 0, failed = 0;
  for (const tn_stream_record& r : recs) {
    ++n;
    const uint8_t* d = r.data.data();
    int len = static_cast<int>(r.data.size());
    if (r.tn3270e && len >= 5) {
      std::printf("record %d: TN3270E %s seq %02X%02X\n", n, data_type_name(d[0]), d[3], d[4]);
      if (d[0] == 3 || d[0] == 4) continue;
      d += 5;
      len -= 5;
    }
    if (lxe) {
      // A replay stands for a bound session.
      ps.state = LU_PLU;
      if (lxe_from_host(&ps, d, len) == 0) {
        p_setupf(&ps);
        std::printf("record %d: %d bytes, LDS record, %d input fields\n", n, len, ::lxe().nfld);
        print_copy(&ps);
        continue;
      }
    }
    int rl = p_ods3270(&ps, d, len, reply);
    p_setupf(&ps);
    if (rl < 0) ++failed;
    std::printf("record %d: %d bytes, status %04X%s\n", n, len, ds_status(), rl < 0 ? ", order failed" : "");
    if (rl > 0) std::printf("reply: %s\n", hexs(reply, rl).c_str());
    ps_info(&ps, print_line, nullptr);
    if (lxe) print_copy(&ps);
  }
  if (key) {
    Bytes t;
    for (const char* p = type_text ? type_text : ""; *p; ++p) t.push_back(ebc_a2e(static_cast<uint8_t>(*p)));
    static uint8_t out[DS_BUF_MAX];
    int send = 0;
    int k = lxe ? lxe_from_term(&ps, code, t.data(), static_cast<int>(t.size()), false, out, DS_BUF_MAX, &send) : -1;
    if (k < 0) {
      k = p_ids3270(&ps, code, t.data(), static_cast<int>(t.size()), out, &send);
      p_setupf(&ps);
    }
    std::printf("key %s: send=%d inbound: %s\n", key, send, hexs(out, k).c_str());
    ps_info(&ps, print_line, nullptr);
    if (lxe) print_copy(&ps);
  }
  if (trace > 0) db_close();
  return failed ? 1 : 0;
}

// Every screen of IN through the record the test host sends and the 3270
// reader, captured again into OUT. The capture adds each screen to the file
// as it comes; here it is kept in memory and OUT replaced once at the end,
// so that OUT is the old file or the whole new one, never a part.
int scn_replay(const char* in, const char* out) {
  std::string text, why;
  if (!toolcli::read_file(in, text, why)) {
    toolcli::file_error("engtool 3270 scn", in, why);
    return 2;
  }
  host_files files(eng_svc());
  std::string captured;
  files.keep_in_memory(out, &captured);
  eng_services* prev = eng_set_services(&files);
  s3270_state& s = s3270();
  s.ps_host.alloc(PS_ROWS, PS_COLS);
  ps_capture_set(out);
  int n = 0, bad = 0;
  for (const std::string& entry : scn_split(text)) {
    scn_screen screen;
    if (!scn_parse(entry, &screen, &why)) {
      std::fprintf(stderr, "engtool 3270 scn: %s: entry %d: %s\n", in, n + bad + 1, why.c_str());
      ++bad;
      continue;
    }
    ps_alloc(&s.ps);
    s.ps.state = LU_PLU;
    const std::vector<uint8_t> rec = test_screen_record(screen);
    p_ods3270(&s.ps, rec.data(), static_cast<int>(rec.size()), s.reply);
    p_setupf(&s.ps);
    host2ps(&s.ps, &s.ps_host);
    ps_capture(&s.ps, &s.ps_host);
    ++n;
    std::printf("screen %d: %d fields, record of %d bytes\n", screen.number, static_cast<int>(screen.fields.size()),
                static_cast<int>(rec.size()));
  }
  ps_capture_set(nullptr);
  eng_set_services(prev);
  // No screens: an empty file. What killed saves left beside it goes first.
  plat::remove_leftover_new_files(std::filesystem::path(out).parent_path());
  std::error_code ec;
  if (!plat::replace_file(out, captured, ec)) {
    std::fprintf(stderr, "engtool 3270 scn: cannot write %s%s\n", out, plat::cause_line(ec).c_str());
    return 1;
  }
  std::printf("%d screens replayed into %s\n", n, out);
  return bad ? 1 : 0;
}

}  // namespace

int e3270_session_main(int argc, char** argv);

int e3270_main(int argc, char** argv) {
  if (argc < 1) return usage("no command");
  if (std::strcmp(argv[0], "session") == 0) return e3270_session_main(argc, argv);
  if (std::strcmp(argv[0], "scn") == 0) {
    if (argc != 3) return usage("scn: IN.scn and OUT.scn are needed");
    return scn_replay(argv[1], argv[2]);
  }
  if (std::strcmp(argv[0], "replay") != 0) return usage("unknown command " + std::string(argv[0]));
  const char* path = nullptr;
  const char* text = nullptr;
  const char* key = nullptr;
  int trace = 0;
  bool lxe = false;
  const char* log = "engtool3270.log";
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--lxe") lxe = true;
    else if (a == "--type" && i + 1 < argc) text = argv[++i];
    else if (a == "--key" && i + 1 < argc) key = argv[++i];
    else if (a == "--trace" && i + 1 < argc) {
      const char* v = argv[++i];
      if (!toolcli::parse_number(v, 0, INT_MAX, trace)) return usage("replay: " + toolcli::bad_number(a, v, 0, INT_MAX));
    }
    else if (a == "--log" && i + 1 < argc) log = argv[++i];
    else if (!a.empty() && a[0] != '-' && !path) path = argv[i];
    else return usage("replay: " + toolcli::bad_word(a) + (a.rfind("--", 0) == 0 ? " (or its value is missing)" : ""));
  }
  if (!path) return usage("replay: no FILE named");
  if (text && !key) return usage("replay: --type needs --key");
  return replay(path, text, key, trace, log, lxe);
}
