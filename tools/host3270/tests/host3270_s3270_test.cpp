// host3270 checked by s3270: every committed scenario that a terminal can
// answer is played by host3270 against s3270 (-model 3278-2), plain TN3270
// and TN3270E, with each `terminal` line turned into s3270 actions. host3270
// must exit 0, and at each `terminal` line and at the end s3270's
// ReadBuffer(Ascii), Ascii() and cursor must agree with host3270's model.
// Runs that must fail (wrong bytes, a wrong terminal type, silence) fail
// with a diff. Also: the scenario parser and the model on their own.
#include <zeltest/patience.h>
#include <zeltest/s3270_driver.h>
#include <zeltest/temp_folder.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "host3270.h"

using namespace s3270drv;

namespace {

std::string env(const char* n) {
  const char* v = std::getenv(n);
  return v ? v : "";
}

struct Model {
  int row = 0, col = 0;
  std::vector<std::string> rows;
  std::map<int, int> fields;  // cell -> c0 value
};

bool parse_model(child& host, Model& m, std::string& err) {
  std::string l;
  while (host.line(l)) {
    if (l == "model end") return true;
    if (l.rfind("model cursor ", 0) == 0) {
      std::sscanf(l.c_str(), "model cursor %d %d", &m.row, &m.col);
    } else if (l.rfind("model row ", 0) == 0) {
      size_t a = l.find('|'), b = l.rfind('|');
      m.rows.push_back(l.substr(a + 1, b - a - 1));
    } else if (l.rfind("model fields", 0) == 0) {
      std::istringstream s(l.substr(12));
      std::string t;
      while (s >> t) {
        size_t c = t.find(':');
        m.fields[std::atoi(t.c_str())] = static_cast<int>(std::strtol(t.c_str() + c + 1, nullptr, 16));
      }
    }
  }
  err = "host3270 stopped inside a model snapshot";
  return false;
}

// The differences between s3270's screen and the model, empty when none.
std::string compare(s3270_proc& t, const Model& m) {
  std::string d;
  char buf[200];
  std::vector<cell> cells;
  if (!t.read_buffer(cells)) return "ReadBuffer(Ascii) failed: " + t.error;
  int shown = 0;
  for (int p = 0; p < 1920; ++p) {
    auto f = m.fields.find(p);
    const cell& c = cells[p];
    char want = m.rows[p / 80][p % 80];
    bool ok = f != m.fields.end() ? (c.fa >= 0 && (c.fa & 0x3F) == (f->second & 0x3F))
                                  : (c.fa < 0 && (want == '?' || (want == ' ' ? (c.ch == 0 || c.ch == ' ') : c.ch == want)));
    if (!ok && shown++ < 10) {
      std::snprintf(buf, sizeof buf, "row %d col %d: s3270 %s %02x, the model %s '%c'\n", p / 80 + 1, p % 80 + 1,
                    c.fa >= 0 ? "attribute" : "character", c.fa >= 0 ? c.fa : c.ch,
                    f != m.fields.end() ? "attribute" : "character", f != m.fields.end() ? '@' : want);
      d += buf;
    }
  }
  // Ascii(): the text as shown (non-display fields blank); a character
  // outside ASCII comes as UTF-8 and stands for one cell.
  std::vector<std::string> raw;
  if (!t.ascii(raw) || raw.size() != 24) return d + "Ascii() failed";
  std::vector<std::string> rows;
  for (const std::string& r : raw) {
    std::string o;
    for (size_t k = 0; k < r.size(); ++k) {
      unsigned char b = static_cast<unsigned char>(r[k]);
      if (b < 0x80) {
        o += r[k];
      } else if ((b & 0xC0) != 0x80) {
        o += '\x7F';  // the first byte of a multi-byte character
      }
    }
    rows.push_back(o);
  }
  int fa = m.fields.empty() ? 0 : m.fields.rbegin()->second;
  for (int p = 0; p < 1920; ++p) {
    auto f = m.fields.find(p);
    if (f != m.fields.end()) fa = f->second;
    char want = m.rows[p / 80][p % 80];
    if (f != m.fields.end() || want == '?' || rows[p / 80].size() < 80) continue;
    if ((fa & 0x0C) == 0x0C) want = ' ';
    if (rows[p / 80][p % 80] != want && shown++ < 10) {
      std::snprintf(buf, sizeof buf, "Ascii() row %d col %d: '%c', the model '%c'\n", p / 80 + 1, p % 80 + 1,
                    rows[p / 80][p % 80], want);
      d += buf;
    }
  }
  int r = -1, c = -1;
  if (!t.cursor(r, c)) return d + "Query(Cursor) failed";
  if (r != m.row || c != m.col) {
    std::snprintf(buf, sizeof buf, "cursor: s3270 row %d col %d, the model row %d col %d\n", r, c, m.row, m.col);
    d += buf;
  }
  return d;
}

struct PlayResult {
  int host_exit = -1;
  std::string problems;  // screen differences and driver trouble
  std::string host_out;
  std::vector<std::pair<int, host5250::Bytes>> inbound;  // {data type or -1, data}
};

// Plays `scenario` with s3270; extra host arguments first.
PlayResult play(const std::string& scenario, const std::vector<std::string>& extra, bool compare_screens = true) {
  PlayResult res;
  child host;
  std::vector<std::string> args = extra;
  args.insert(args.end(), {"--models", "--inbound", "--timeout", zeltest::patience_text(), "--accept-timeout", zeltest::patience_text(), scenario});
  if (!host.start(env("HOST3270"), args, false)) {
    res.problems = "cannot start host3270";
    return res;
  }
  std::string l;
  int port = 0;
  if (!host.line(l) || std::sscanf(l.c_str(), "listening on %d", &port) != 1) {
    res.problems = "host3270 did not print its port";
    return res;
  }
  s3270_proc t;
  // A host that refuses the terminal makes the connect fail; its verdict still counts.
  if (!t.start() || !t.run("Connect(127.0.0.1:" + std::to_string(port) + ")", nullptr))
    res.problems = "s3270 did not connect: " + t.error + "\n";
  while (host.line(l)) {
    res.host_out += l + "\n";
    if (l.rfind("inbound ", 0) == 0) {
      std::istringstream in(l.substr(8));
      std::string dt, hexdata;
      in >> dt >> hexdata;
      host5250::Bytes b;
      host5250::parse_hex(hexdata, b);
      res.inbound.emplace_back(dt == "-" ? -1 : std::atoi(dt.c_str()), b);
    } else if (l.rfind("model begin", 0) == 0) {
      Model m;
      std::string err;
      if (!parse_model(host, m, err)) {
        res.problems += err;
        break;
      }
      if (!compare_screens) {
        if (l.rfind("model begin end", 0) == 0) t.quit();
        continue;
      }
      // s3270 may still be working on the last records: wait for it to agree.
      std::string d;
      auto end = Clock::now() + zeltest::patience();
      do {
        d = compare(t, m);
        if (d.empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
      } while (Clock::now() < end);
      if (!d.empty()) res.problems += "at " + l + ":\n" + d;
      // After the last snapshot the host waits for the terminal to close.
      if (l.rfind("model begin end", 0) == 0) t.quit();
    } else if (l.rfind("terminal ", 0) == 0) {
      size_t sp = l.find(' ', 9);
      for (const std::string& a : terminal_actions(sp == std::string::npos ? "" : l.substr(sp + 1)))
        if (!t.run(a)) res.problems += "s3270 action " + a + " failed: " + t.error + "\n";
    } else if (l.find(": passed") != std::string::npos || l.find(": FAILED") != std::string::npos) {
      break;
    }
  }
  t.quit();
  res.host_exit = host.wait_exit();
  return res;
}

std::string scenario_dir() { return env("HOST3270_SCENARIOS"); }

// ------------------------------------------------------------ the scenarios

struct ScenarioRun {
  std::string name;
  bool tn3270e;
};

std::vector<ScenarioRun> runs() {
  std::vector<ScenarioRun> out;
  for (const auto& e : std::filesystem::directory_iterator(scenario_dir())) {
    if (e.path().extension() != ".h3s") continue;
    std::string text;
    host5250::read_file(e.path().string(), text);
    std::string err;
    auto sc = host3270::parse_scenario(text, err);
    std::string name = e.path().stem().string();
    if (!sc) continue;
    if (!sc->tn3270e) out.push_back({name, false});
    out.push_back({name, true});
  }
  std::sort(out.begin(), out.end(), [](const ScenarioRun& a, const ScenarioRun& b) {
    return a.name != b.name ? a.name < b.name : a.tn3270e < b.tn3270e;
  });
  return out;
}

class Scenarios : public ::testing::TestWithParam<ScenarioRun> {};

// --- the wire through text2pcap and tshark ------------------------------------

// Runs a program and collects its standard output; false when it fails.
bool run_tool(const std::string& exe, const std::vector<std::string>& args, std::vector<std::string>* lines) {
  child c;
  if (!c.start(exe, args, false)) return false;
  std::string l;
  while (c.line(l))
    if (lines) lines->push_back(l);
  return c.wait_exit() == 0;
}

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == sep) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  out.push_back(cur);
  return out;
}

std::string hx(int v) {
  char b[8];
  std::snprintf(b, sizeof b, "0x%02x", v);
  return b;
}

std::string join(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += (s.empty() ? "" : " ") + x;
  return s;
}

// What a run should show on the wire: the command of each 3270-DATA record
// the host sent, the AID and cursor address of each 3270 record the
// terminal sent, and under TN3270E the data type of every record.
struct WireFacts {
  std::vector<std::string> cmd, aid, cur, dt_out, dt_in;
};

WireFacts expected_wire(const host3270::Scenario& sc, bool tn3270e, const PlayResult& res) {
  WireFacts w;
  for (const host3270::Step& st : sc.steps) {
    if (st.kind != host3270::Step::Send || (st.bytes.empty() && !st.model)) continue;
    if (!tn3270e && (st.hdr.dt == 3 || st.hdr.dt == 4)) continue;
    if (tn3270e) w.dt_out.push_back(hx(st.hdr.dt));
    if (st.hdr.dt == 0 && !st.bytes.empty()) w.cmd.push_back(hx(st.bytes[0]));
  }
  for (const auto& [dt, data] : res.inbound) {
    if (tn3270e) w.dt_in.push_back(hx(dt));
    if (dt > 0 || data.empty()) continue;
    w.aid.push_back(hx(data[0]));
    if (data.size() >= 3 && data[0] != 0x88) {
      char b[16];
      std::snprintf(b, sizeof b, "0x%02x%02x", data[1], data[2]);
      w.cur.push_back(b);
    }
  }
  return w;
}

// Every scenario run (plain and TN3270E) with a trace; the traces become
// one capture (text2pcap, a terminal port per run, mergecap) that tshark's
// TN3270 dissector must decode without a malformed frame, showing what each
// run sent and received. Scenarios that cut records across TCP writes are
// left out: the dissector reads each segment on its own.
TEST(Wire, EveryTraceThroughTshark) {
  for (const char* tool : {"text2pcap", "tshark", "mergecap"})
    if (!run_tool("sh", {"-c", std::string("command -v ") + tool}, nullptr)) GTEST_SKIP() << tool << " is not installed";
  zeltest::TempFolder dir("host3270_wire");
  std::vector<std::string> pcaps{"-a", "-w", dir / "all.pcap"};
  std::map<int, WireFacts> want;
  std::map<int, std::string> names;
  int port = 40000;
  for (const ScenarioRun& r : runs()) {
    std::string path = scenario_dir() + "/" + r.name + ".h3s", text, err;
    host5250::read_file(path, text);
    auto sc = host3270::parse_scenario(text, err);
    ASSERT_TRUE(sc) << err;
    if (std::any_of(sc->steps.begin(), sc->steps.end(), [](const host3270::Step& st) { return st.kind == host3270::Step::Split; }))
      continue;
    ++port;
    std::string trace = dir / (std::to_string(port) + ".txt");
    std::vector<std::string> extra{"--trace", trace};
    if (r.tn3270e) extra.push_back("--tn3270e");
    PlayResult res = play(path, extra, false);
    ASSERT_EQ(res.host_exit, 0) << r.name << "\n" << res.host_out;
    std::string pcap = trace + ".pcap";
    ASSERT_TRUE(run_tool("text2pcap", {"-q", "-D", "-T", std::to_string(port) + ",23", "-4", "127.0.0.2,127.0.0.1",
                                       trace, pcap},
                         nullptr));
    pcaps.push_back(pcap);
    want[port] = expected_wire(*sc, r.tn3270e, res);
    names[port] = r.name + (r.tn3270e ? " (TN3270E)" : " (plain)");
  }
  ASSERT_TRUE(run_tool("mergecap", pcaps, nullptr));
  std::string all = dir / "all.pcap";
  // One pass over the capture: per frame the ports, whether it is malformed
  // (two are the dissector's own limits and allowed: an Erase All
  // Unprotected record, a command without a WCC where the dissector expects
  // one after every command, and s3270's Query Reply), and the TN3270 fields.
  std::vector<std::string> rows;
  ASSERT_TRUE(run_tool("tshark", {"-r", all, "-d", "tcp.port==23,telnet", "-T", "fields", "-e", "tcp.srcport", "-e",
                                   "tcp.dstport", "-e", "tn3270.tn3270e_data_type", "-e", "tn3270.command_code", "-e",
                                   "tn3270.aid", "-e", "tn3270.cursor_address", "-e", "_ws.malformed", "-e",
                                   "tcp.payload", "-e", "frame.number"},
                       &rows));
  for (const std::string& row : rows) {
    auto f = split(row, '\t');
    if (f.size() < 9 || f[6].empty()) continue;
    const std::string& payload = f[7];
    bool eau = payload == "6fffef" || (payload.size() == 16 && payload.compare(10, 6, "6fffef") == 0);
    bool query_reply = payload.rfind("88", 0) == 0 || (payload.size() > 12 && payload.compare(10, 2, "88") == 0);
    EXPECT_TRUE(eau || query_reply) << "malformed frame " << f[8] << ": " << payload;
  }
  std::map<int, WireFacts> got;
  for (const std::string& row : rows) {
    auto f = split(row, '\t');
    if (f.size() < 6 || f[0].empty()) continue;
    bool out = f[0] == "23";
    WireFacts& g = got[std::atoi((out ? f[1] : f[0]).c_str())];
    for (const std::string& v : split(f[2], ','))
      if (!v.empty()) (out ? g.dt_out : g.dt_in).push_back(v);
    for (const std::string& v : split(f[3], ','))
      if (!v.empty() && out) g.cmd.push_back(v);
    for (const std::string& v : split(f[4], ','))
      if (!v.empty() && !out) g.aid.push_back(v);
    for (const std::string& v : split(f[5], ','))
      if (!v.empty() && !out) g.cur.push_back(v);
  }
  for (auto& [p, w] : want) {
    SCOPED_TRACE(names[p]);
    const WireFacts& g = got[p];
    EXPECT_EQ(join(g.cmd), join(w.cmd)) << "command codes";
    EXPECT_EQ(join(g.aid), join(w.aid)) << "AIDs";
    EXPECT_EQ(join(g.cur), join(w.cur)) << "cursor addresses";
    EXPECT_EQ(join(g.dt_out), join(w.dt_out)) << "TN3270E data types, host to terminal";
    EXPECT_EQ(join(g.dt_in), join(w.dt_in)) << "TN3270E data types, terminal to host";
  }
}

TEST_P(Scenarios, PlayedByS3270) {
  const ScenarioRun& r = GetParam();
  std::vector<std::string> extra;
  if (r.tn3270e) extra.push_back("--tn3270e");
  PlayResult res = play(scenario_dir() + "/" + r.name + ".h3s", extra);
  EXPECT_EQ(res.host_exit, 0) << res.host_out;
  EXPECT_EQ(res.problems, "");
}

INSTANTIATE_TEST_SUITE_P(All, Scenarios, ::testing::ValuesIn(runs()), [](const auto& info) {
  std::string n = info.param.name + (info.param.tn3270e ? "_tn3270e" : "_plain");
  for (char& c : n)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
});

// ------------------------------------------------------- runs that must fail

std::string temp_scenario(const std::string& name, const std::string& text) {
  static zeltest::TempFolder dir("host3270_neg");
  std::string p = dir / name;
  std::ofstream(p) << text;
  return p;
}

TEST(MustFail, WrongBytesTypeAndSilence) {
  struct Case {
    const char* name;
    const char* text;
  } cases[] = {
      {"wrong-bytes.h3s",
       "ew C3 sba 1,1 sf 40 sba 1,10 sf 60 sba 1,2 ic\nterminal \"AB\" enter\nexpect 7D @1,4 sba @1,2 \"AC\"\n",
      },
      {"wrong-type.h3s", "terminal-type IBM-3279-2\new C3 \"X\"\n"},
      {"silence.h3s", "timeout 500\new C3 sba 1,1 sf 40 sba 1,2 ic\nexpect 7D *\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlayResult res = play(temp_scenario(c.name, c.text), {"--verbose"}, false);
    EXPECT_EQ(res.host_exit, 1);
  }
}

// ------------------------------------------------- the parser and the model

TEST(Parser, MnemonicsBecomeTheDataStream) {
  std::string err;
  auto sc = host3270::parse_scenario(
      "ew C3 sba 1,1 sf 60 \"Name\" ic sba @1919/14 sfe c0=40 42=F2 ra 2,1 ge 41 eua 24,80 pt sa 42=F1 mf c0=60 ge AD\n"
      "send dt=sscp-lu-data seq=7 C1\nexpect hdr 00 ?? ?? @?? 7D @1,5 *rest\n",
      err);
  ASSERT_TRUE(sc) << err;
  ASSERT_EQ(sc->steps.size(), 3u);
  EXPECT_EQ(host5250::hex(sc->steps[0].bytes),
            "F5 C3 11 40 40 1D 60 D5 81 94 85 13 11 07 7F 29 02 C0 40 42 F2 3C C1 50 08 41 12 5D 7F 05 28 42 F1 2C 01 "
            "C0 60 08 AD");
  EXPECT_EQ(sc->steps[1].hdr.dt, 7);
  EXPECT_EQ(sc->steps[1].hdr.seq, 7);
  EXPECT_EQ(host5250::pattern_text(sc->steps[2].hdr_pattern), "00 ?? ?? ?? ??");
  EXPECT_EQ(host5250::pattern_text(sc->steps[2].pattern), "7D 40 C4 *");
  EXPECT_TRUE(sc->tn3270e);
  for (const char* bad : {"ew", "sba 1,1", "ew C3 sba 0,1", "ew C3 sf", "expect hdr 00", "split 1", "functions fax",
                          "ew C3 ra 1,1", "expect * 00", "device-name TOOLONGNAME"}) {
    EXPECT_FALSE(host3270::parse_scenario(bad, err)) << bad;
  }
}

TEST(Model, WritesAndTheReadBufferCheck) {
  host3270::Screen s;
  // EW, a field, text, RA to the next row, IC; then a Write from the cursor.
  EXPECT_EQ(s.apply_outbound({0xF5, 0xC3, 0x1D, 0x60, 0xC1, 0x3C, 0xC1, 0x50, 0xC2, 0x13}), "");
  EXPECT_EQ(s.cursor(), 80);
  EXPECT_EQ(s.apply_outbound({0xF1, 0xC3, 0xC3}), "");
  EXPECT_EQ(s.at(80).ch, 0xC3);
  EXPECT_EQ(s.at(79).ch, 0xC2);
  // A bad address stops the write.
  EXPECT_NE(s.apply_outbound({0xF1, 0xC3, 0x11, 0x07, 0x80, 0xC4}), "");
  EXPECT_EQ(s.at(81).ch, 0);
  host5250::Bytes rb{0x60, 0xC1, 0x50, 0x1D, 0xE0, 0xC1};
  for (int p = 2; p < 80; ++p) rb.push_back(0xC2);
  rb.push_back(0xC3);
  rb.resize(rb.size() + 1839, 0);
  EXPECT_EQ(s.check_read_buffer(rb), "");
  rb[7] = 0xC9;
  EXPECT_NE(s.check_read_buffer(rb).find("row 1 col 4"), std::string::npos);
}

}  // namespace

// ---------------------------------------------------------------- the demo

// s3270 works the demo host as a person would: sign on, the main menu, the
// order screen with its numeric fields, PF3, PF12 and Clear; every title and
// first input field lie within the first 16 rows and 20 columns.
TEST(Demo, SignOnMenuAndOrderEntry) {
  for (bool plain : {true, false}) {
    SCOPED_TRACE(plain ? "plain" : "TN3270E");
    child host;
    std::vector<std::string> args{"--demo"};
    if (plain) args.push_back("--plain");
    ASSERT_TRUE(host.start(env("HOST3270"), args, false));
    std::string l;
    int port = 0;
    ASSERT_TRUE(host.line(l) && std::sscanf(l.c_str(), "listening on %d", &port) == 1);
    s3270_proc t;
    ASSERT_TRUE(t.start());
    ASSERT_TRUE(t.run("Connect(127.0.0.1:" + std::to_string(port) + ")", nullptr)) << t.error;
    auto screen = [&](const char* title) {
      std::vector<std::string> rows;
      auto end = Clock::now() + zeltest::patience();
      do {
        EXPECT_TRUE(t.run("Wait(" + zeltest::patience_seconds_text() + ",InputField)")) << t.error;
        rows.clear();
        t.ascii(rows);
        std::string all;
        for (const auto& r : rows) all += r + "\n";
        if (all.find(title) != std::string::npos) {
          int row = -1, col = -1;
          EXPECT_TRUE(t.cursor(row, col));
          EXPECT_LT(row, 16);
          EXPECT_LT(col, 20);
          for (int r = 0; r < 16 && r < static_cast<int>(rows.size()); ++r)
            if (rows[r].find(title) != std::string::npos) {
              EXPECT_LT(rows[r].find(title), 20u);
            }
          return all;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      } while (Clock::now() < end);
      ADD_FAILURE() << "no \"" << title << "\" on the screen";
      return std::string();
    };
    auto keys = [&](std::initializer_list<const char*> actions) {
      for (const char* a : actions) EXPECT_TRUE(t.run(a)) << a << ": " << t.error;
    };
    std::string s = screen("HOST3270 SIGN ON");
    EXPECT_NE(s.find("Password"), std::string::npos);
    keys({"String(\"OPERATOR\")", "Tab", "String(\"SECRET\")", "Enter"});
    s = screen("MAIN MENU");
    EXPECT_NE(s.find("User OPERATOR"), std::string::npos);
    EXPECT_EQ(s.find("SECRET"), std::string::npos);
    keys({"String(\"1\")", "Enter"});
    screen("ORDER ENTRY");
    keys({"String(\"123456\")", "Tab", "String(\"7\")", "Enter"});
    s = screen("Added 7 x item 123456");
    keys({"PF(12)"});
    screen("MAIN MENU");
    keys({"Clear"});
    screen("MAIN MENU");
    keys({"PF(3)"});
    screen("HOST3270 SIGN ON");
    t.quit();
  }
}
