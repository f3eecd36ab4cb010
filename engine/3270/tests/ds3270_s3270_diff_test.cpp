// The 3270 data stream against s3270, record by record.
//
// Seeded random valid write records (every command, every order, both
// address forms, every WCC bit) and the write records of host3270's
// committed scenarios go from host3270 to s3270 (-model 3278-2) over a
// loopback port, each followed by a Read Buffer; at random points s3270
// types digits into the field under the cursor and presses an AID key, and
// the host then sends Read Modified and Read Modified All. The same records
// go through p_ods3270 and our Read Buffer, the same typing and AID through
// p_ids3270: every reply must be equal, after every record. Fixed rounds
// (fields at the end of the buffer) go the same way, with the host's own
// Read commands after a record where they name them. The intended
// differences are in s3270_whitelist.txt, a reason a line; any other
// difference fails and prints both replies.
#include <zeltest/patience.h>
#include <zeltest/s3270_driver.h>
#include <zeltest/temp_folder.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "ds3270.h"
#include "ds3270_internal.h"
#include "host3270.h"

using namespace s3270drv;

namespace {

using Bytes = std::vector<uint8_t>;

std::string env(const char* n) {
  const char* v = std::getenv(n);
  return v ? v : "";
}

std::string hexs(const Bytes& b, size_t max = 4000) {
  std::string s;
  char t[4];
  for (size_t i = 0; i < b.size() && i < max; ++i) {
    std::snprintf(t, sizeof t, i ? " %02X" : "%02X", b[i]);
    s += t;
  }
  return s;
}

// --- the whitelist ------------------------------------------------------------

std::map<std::string, std::string> load_whitelist() {
  std::map<std::string, std::string> w;
  std::ifstream f(env("E3270_WHITELIST"));
  std::string line;
  while (std::getline(f, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    std::string kind, name;
    s >> kind >> name;
    if (!name.empty() && name.back() == ':') name.pop_back();
    w[name] = line;
  }
  return w;
}

const std::map<std::string, std::string>& whitelist() {
  static std::map<std::string, std::string> w = load_whitelist();
  return w;
}

bool listed(const char* name) {
  bool ok = whitelist().count(name) > 0;
  EXPECT_TRUE(ok) << "the difference '" << name << "' is not in the whitelist";
  return ok;
}

// --- s3270's copy of a record ----------------------------------------------------

// Walks the orders of a write and drops what the data stream ignores
// (transforms ge, mf, sfe-no-pairs).
Bytes for_s3270(const Bytes& r) {
  if (r.size() < 2 || r[0] == 0x6F || r[0] == 0xF2 || r[0] == 0xF6 || r[0] == 0x6E) return r;
  Bytes o(r.begin(), r.begin() + 2);
  size_t i = 2;
  while (i < r.size()) {
    uint8_t c = r[i];
    size_t left = r.size() - i;
    switch (c) {
      case 0x08:  // GE x
        i += 2;
        break;
      case 0x2C:  // MF n pairs
        i += left > 1 ? 2 + 2 * r[i + 1] : left;
        break;
      case 0x29:  // SFE n pairs
        if (left > 1 && r[i + 1] == 0) {
          i += 2;
          break;
        }
        {
          size_t n = left > 1 ? 2 + 2 * r[i + 1] : left;
          o.insert(o.end(), r.begin() + i, r.begin() + i + std::min(n, left));
          i += n;
        }
        break;
      case 0x3C:  // RA a a [GE] c
        if (left >= 5 && r[i + 3] == 0x08) {
          o.insert(o.end(), {r[i], r[i + 1], r[i + 2], r[i + 4]});
          i += 5;
        } else {
          size_t n = std::min<size_t>(4, left);
          o.insert(o.end(), r.begin() + i, r.begin() + i + n);
          i += n;
        }
        break;
      case 0x11:
      case 0x12:
      case 0x28: {
        size_t n = std::min<size_t>(3, left);
        o.insert(o.end(), r.begin() + i, r.begin() + i + n);
        i += n;
        break;
      }
      case 0x1D: {
        size_t n = std::min<size_t>(2, left);
        o.insert(o.end(), r.begin() + i, r.begin() + i + n);
        i += n;
        break;
      }
      default:
        o.push_back(c);
        ++i;
    }
  }
  return o;
}

bool has_order(const Bytes& r, uint8_t order) {
  if (r.size() < 2) return false;
  for (size_t i = 2; i < r.size();) {
    uint8_t c = r[i];
    if (c == order) return true;
    switch (c) {
      case 0x11: case 0x12: case 0x28: i += 3; break;
      case 0x1D: case 0x08: i += 2; break;
      case 0x3C: i += (i + 3 < r.size() && r[i + 3] == 0x08) ? 5 : 4; break;
      case 0x29: case 0x2C: i += i + 1 < r.size() ? 2 + 2 * r[i + 1] : 2; break;
      default: ++i;
    }
  }
  return false;
}

// --- the random records -------------------------------------------------------------

constexpr uint8_t kText[] = {0x40, 0x4B, 0x4C, 0x4D, 0x4E, 0x50, 0x5B, 0x5C, 0x5D, 0x60, 0x61, 0x6B, 0x6C, 0x6D,
                             0x6E, 0x6F, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x81, 0x85, 0x89, 0x91, 0x96, 0x99, 0xA2,
                             0xA5, 0xA9, 0xC1, 0xC2, 0xC3, 0xC5, 0xC9, 0xD1, 0xD4, 0xD9, 0xE2, 0xE5, 0xE9, 0xF0,
                             0xF1, 0xF5, 0xF9};

struct Gen {
  std::mt19937 rng;
  explicit Gen(unsigned seed) : rng(seed) {}
  int n(int k) { return static_cast<int>(rng() % static_cast<unsigned>(k)); }
  void addr(Bytes& r, int pos) {
    if (n(3) == 0) {
      r.push_back(static_cast<uint8_t>(pos >> 8));
      r.push_back(static_cast<uint8_t>(pos & 0xFF));
    } else {
      uint8_t a[2];
      encode_ba("12", pos, a);
      r.insert(r.end(), a, a + 2);
    }
  }
  bool clean = false;
  uint8_t attr() {
    int a = n(64);
    if (n(4) == 0) a &= ~0x20;  // more input fields
    uint8_t coded[2];
    encode_ba("12", a, coded);  // the printable form of six bits
    return n(3) == 0 && !clean ? static_cast<uint8_t>(a) : coded[1];
  }
  void text(Bytes& r, int len) {
    for (int i = 0; i < len; ++i) r.push_back(n(20) == 0 ? 0x00 : kText[n(sizeof kText)]);
  }
  // clean: no Program Tab, Erase Unprotected to Address or Repeat to
  // Address, attributes in their printable form, the keyboard restored by
  // every write, and an Erase/Write starting with a protected field at
  // cell 0.
  Bytes record(bool clean_record = false) {
    clean = clean_record;
    Bytes r;
    int c = n(20);
    if (c < 2) return {0x6F};
    static const uint8_t kWrites[] = {0xF5, 0xF5, 0x05, 0x7E, 0xF1, 0xF1, 0xF1, 0xF1, 0x01};
    r.push_back(kWrites[n(sizeof kWrites)]);
    // Every WCC bit: reset, printer bits, alarm, keyboard restore, reset MDT.
    uint8_t wcc = 0;
    for (uint8_t bit : {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80})
      if (n(3) == 0) wcc |= bit;
    if (n(2) || clean) wcc |= 0x02;
    r.push_back(wcc);
    if (clean && r[0] != 0xF1 && r[0] != 0x01) r.insert(r.end(), {0x11, 0x40, 0x40, 0x1D, 0x60});
    int items = 1 + n(10);
    for (int i = 0; i < items; ++i) {
      switch (n(16)) {
        case 0: case 1: r.push_back(0x11); addr(r, n(1920)); break;
        case 2: case 3: r.insert(r.end(), {0x1D, attr()}); break;
        case 4: case 5: case 6: text(r, 1 + n(14)); break;
        case 7: {
          int pairs = n(10) == 0 ? 0 : 1 + n(3);
          r.insert(r.end(), {0x29, static_cast<uint8_t>(pairs)});
          for (int k = 0; k < pairs; ++k) {
            static const uint8_t kTypes[] = {0xC0, 0xC0, 0x41, 0x42, 0x45};
            uint8_t t = kTypes[n(sizeof kTypes)];
            r.insert(r.end(), {t, t == 0xC0 ? attr() : static_cast<uint8_t>(0xF1 + n(7))});
          }
          break;
        }
        case 8: r.push_back(0x13); break;
        case 9: if (n(2) && !clean) r.push_back(0x05); else r.push_back(0x13); break;
        case 10: {
          if (clean) {
            text(r, 1 + n(8));
            break;
          }
          r.push_back(0x3C);
          addr(r, n(1920));
          if (n(5) == 0) r.push_back(0x08);
          r.push_back(kText[n(sizeof kText)]);
          break;
        }
        case 11:
          if (n(2) && !clean) {
            r.push_back(0x12);
            addr(r, n(1920));
          } else {
            text(r, 1 + n(8));
          }
          break;
        case 12:
          if (n(2))
            r.insert(r.end(), {0x08, kText[n(sizeof kText)]});
          else
            r.insert(r.end(), {0x2C, 0x01, 0x41, 0xF2});
          break;
        default: {
          static const uint8_t kSa[] = {0x41, 0x42, 0x45};
          if (n(4) == 0)
            r.insert(r.end(), {0x28, 0x00, 0x00});
          else
            r.insert(r.end(), {0x28, kSa[n(3)], static_cast<uint8_t>(0xF1 + n(7))});
        }
      }
    }
    return r;
  }
};

// --- one seed -------------------------------------------------------------------------

struct Round {
  Bytes rec;            // our copy
  Bytes reads{0xF2};    // the host's Read commands after the record
  bool key = false;     // typing and an AID follow
  std::string typed;    // ASCII digits
  int aid = 0;
  std::string action;   // the s3270 action of the AID
};

const struct {
  int aid;
  const char* word;
} kAids[] = {{0x7D, "enter"}, {0x7D, "enter"}, {0xF1, "pf1"}, {0xF5, "pf5"}, {0x7C, "pf12"}, {0xC1, "pf13"},
             {0x4C, "pf24"},  {0x6C, "pa1"},   {0x6E, "pa2"}, {0x6D, "clear"}};

struct Env {
  host_ps ps;
  uint8_t buf[DS_BUF_MAX];
  void reset() {
    ds_reset_module();
    ps_alloc(&ps);
  }
  int write(const Bytes& r, bool* removed = nullptr) {
    int n = p_ods3270(&ps, r.data(), static_cast<int>(r.size()), buf);
    std::vector<uint8_t> before(ps.atr.begin(), ps.atr.begin() + ps.pmax);
    p_setupf(&ps);
    if (removed && !std::equal(before.begin(), before.end(), ps.atr.begin())) *removed = true;
    return n;
  }
  Bytes read(uint8_t cmd) {
    int n = p_ods3270(&ps, &cmd, 1, buf);
    return Bytes(buf, buf + (n > 0 ? n : 0));
  }
  Bytes key(int aid, const std::string& typed) {
    Bytes t;
    for (char c : typed) t.push_back(static_cast<uint8_t>(0xF0 + (c - '0')));
    int send = 0;
    int n = p_ids3270(&ps, aid, t.data(), static_cast<int>(t.size()), buf, &send);
    p_setupf(&ps);
    return Bytes(buf, buf + n);
  }
};

// Plans the rounds of a seed: the records, and where s3270 types (into the
// field under the cursor, leaving room in it).
// A record that cannot part the two screens after what `e` holds: the
// field table removes no attribute. (A field that runs past the last cell
// goes on at cell 0 in both.)
bool keeps_screens_together(const Env& e, const Bytes& rec) {
  if (has_order(rec, 0x05) || has_order(rec, 0x12)) return false;
  Env sim = e;
  const ds_module saved = dsm();
  bool removed = false;
  sim.write(rec, &removed);
  dsm() = saved;
  return !removed;
}

std::vector<Round> plan(unsigned seed, const std::vector<Bytes>& fixed, bool clean = false) {
  Gen g(seed);
  Env e;
  e.reset();
  std::vector<Round> out;
  size_t rounds = fixed.empty() ? 14 : fixed.size();
  // Once a record may part the two screens by design (see compare_seed),
  // s3270 types no more: its field under the cursor may differ from ours.
  bool may_part = false;
  for (size_t i = 0; i < rounds; ++i) {
    Round r;
    if (!fixed.empty()) {
      r.rec = fixed[i];
    } else if (!clean) {
      r.rec = g.record();
    } else {
      // Drawn until a record keeps the screens together; an Erase/Write
      // with its protected field at cell 0 always does.
      r.rec.clear();
      for (int tries = 0; tries < 200 && r.rec.empty(); ++tries) {
        Bytes cand = g.record(true);
        if (keeps_screens_together(e, cand)) r.rec = cand;
      }
      if (r.rec.empty()) r.rec = {0xF5, 0xC3, 0x11, 0x40, 0x40, 0x1D, 0x60, 0xC1};
    }
    e.write(r.rec, &may_part);
    if (has_order(r.rec, 0x05) || has_order(r.rec, 0x12)) may_part = true;
    int last = 0;
    int nf = ds_input_fields(&e.ps, &last);
    if (!may_part && g.n(5) < 2 && e.ps.fcur < nf) {
      const ds_field& f = e.ps.fld[e.ps.fcur];
      int room = f.pos + f.len - e.ps.cpos;
      // Typing behind nulls differs by design (s3270 blanks them): from the
      // field's first cell, before the last cell when it wraps.
      const int pm = e.ps.pmax;
      int a = e.ps.cpos;
      do a = (a + pm - 1) % pm;
      while (!e.ps.atr[static_cast<size_t>(a)] && a != e.ps.cpos);
      bool nulls = false;
      for (int p = (a + 1) % pm; p != e.ps.cpos; p = (p + 1) % pm) nulls |= e.ps.chr[static_cast<size_t>(p)] == 0;
      if (room >= 2 && e.ps.cpos >= f.pos && !nulls) {
        const auto& a = kAids[g.n(sizeof kAids / sizeof kAids[0])];
        // Text goes with Enter and the PF keys (a PA key or CLEAR sends the AID alone).
        int k = a.aid >= 0x6B && a.aid <= 0x6E ? 0 : g.n(std::min(room - 1, 6) + 1);
        for (int j = 0; j < k; ++j) r.typed += static_cast<char>('0' + g.n(10));
        r.key = true;
        r.aid = a.aid;
        r.action = a.word;
        e.key(r.aid, r.typed);
      }
    }
    out.push_back(r);
  }
  return out;
}

std::string scenario_text(const std::vector<Round>& rounds) {
  std::string s;
  for (const Round& r : rounds) {
    Bytes t = for_s3270(r.rec);
    s += "send " + hexs(t) + "\n";
    for (uint8_t cmd : r.reads) s += std::string(cmd == 0xF2 ? "rb" : cmd == 0xF6 ? "rm" : "rma") + "\nexpect *\n";
    if (r.key) {
      s += "terminal reset";
      if (!r.typed.empty()) s += " \"" + r.typed + "\"";
      s += " " + r.action + "\nexpect *\nrm\nexpect *\nrma\nexpect *\n";
    }
  }
  return s;
}

// host3270 plays the rounds to s3270; the inbound records in order.
bool run_s3270(const std::string& scenario_path, std::vector<Bytes>& inbound, std::string& err) {
  child host;
  if (!host.start(env("HOST3270"), {"--models", "--inbound", "--timeout", zeltest::patience_text(), scenario_path}, false)) {
    err = "cannot start host3270";
    return false;
  }
  std::string l;
  int port = 0;
  if (!host.line(l) || std::sscanf(l.c_str(), "listening on %d", &port) != 1) {
    err = "no port from host3270";
    return false;
  }
  s3270_proc t;
  if (!t.start() || !t.run("Connect(127.0.0.1:" + std::to_string(port) + ")", nullptr)) {
    err = "s3270 did not connect: " + t.error;
    return false;
  }
  bool passed = false;
  while (host.line(l)) {
    if (l.rfind("inbound ", 0) == 0) {
      Bytes b;
      for (size_t i = l.find(' ', 8) + 1; i + 1 < l.size(); i += 2) b.push_back(static_cast<uint8_t>(std::stoi(l.substr(i, 2), nullptr, 16)));
      inbound.push_back(std::move(b));
    } else if (l.rfind("terminal ", 0) == 0) {
      size_t sp = l.find(' ', 9);
      for (const std::string& a : terminal_actions(l.substr(sp + 1)))
        if (!t.run(a)) {
          err = "s3270 action " + a + " failed: " + t.error;
          return false;
        }
    } else if (l.rfind("model begin end", 0) == 0) {
      t.quit();  // the host has played every step; it now waits for the terminal to close
    } else if (l.find(": passed") != std::string::npos) {
      passed = true;
      break;
    } else if (l.find(": FAILED") != std::string::npos) {
      break;
    }
  }
  t.quit();
  int rc = host.wait_exit();
  if (!passed || rc != 0) err = "host3270 did not pass (exit " + std::to_string(rc) + ")";
  return passed && rc == 0;
}

// A Read Buffer reply in the six-bit attribute form (normalize attr-form).
Bytes attr_form(const Bytes& rb) {
  Bytes o(rb);
  for (size_t i = 3; i + 1 < o.size(); ++i)
    if (o[i] == 0x1D) {
      o[i + 1] &= 0x3D;
      ++i;
    }
  return o;
}

struct Stats {
  int compared = 0;
  std::map<std::string, int> tolerated;
};

// Replays the rounds through the data stream and compares every reply with
// s3270's. Returns false (after printing) on a difference not whitelisted.
void compare_seed(const std::string& label, const std::vector<Round>& rounds, const std::vector<Bytes>& in,
                  Stats& st) {
  Env e;
  e.reset();
  size_t k = 0;
  bool removed = false, aid_reset = false, short_read = false;
  for (size_t i = 0; i < rounds.size(); ++i) {
    const Round& r = rounds[i];
    e.write(r.rec, &removed);
    if (r.rec.size() >= 2 && r.rec[0] != 0x6F && (r.rec[1] & 0x40) && !(r.rec[1] & 0x02)) aid_reset = true;
    if (r.rec.size() >= 2 && r.rec[0] != 0x6F && (r.rec[1] & 0x02)) aid_reset = false;
    // Which tolerance explains a difference here.
    auto explain = [&](const Bytes& ours, const Bytes& theirs, const char* what) -> bool {
      if (ours == theirs) return true;
      const char* why = nullptr;
      if (has_order(r.rec, 0x05)) why = "pt";
      else if (has_order(r.rec, 0x12)) why = "eua";
      else if (removed) why = "zero-length-field";
      if (why && listed(why)) {
        ++st.tolerated[why];
        return false;
      }
      size_t at = 0;
      while (at < ours.size() && at < theirs.size() && ours[at] == theirs[at]) ++at;
      size_t from = at > 24 ? at - 24 : 0;
      std::string earlier;
      for (size_t j = 0; j < i; ++j) earlier += "\n  round " + std::to_string(j) + ": " + hexs(rounds[j].rec);
      ADD_FAILURE() << label << " round " << i << " " << what << " differs at byte " << at << " (" << ours.size()
                    << " and " << theirs.size() << " bytes)\n  record: " << hexs(r.rec) << "\n  ours   from byte "
                    << from << ": " << hexs(Bytes(ours.begin() + static_cast<long>(std::min(from, ours.size())), ours.end()), 64)
                    << "\n  s3270  from byte " << from << ": "
                    << hexs(Bytes(theirs.begin() + static_cast<long>(std::min(from, theirs.size())), theirs.end()), 64)
                    << "\n  the rounds before:" << earlier;
      return false;
    };
    auto next = [&]() -> Bytes { return k < in.size() ? in[k++] : Bytes{}; };
    for (uint8_t cmd : r.reads) {
      Bytes ours = e.read(cmd), theirs = next();
      if (cmd == 0xF2) {
        ours = attr_form(ours);
        theirs = attr_form(theirs);
      }
      ++st.compared;
      if (aid_reset && ours.size() == theirs.size() && ours.size() > 0 && ours[0] == AID_NONE &&
          theirs[0] != ours[0] && listed("wcc-reset-aid"))
        theirs[0] = ours[0];
      if (!explain(ours, theirs, cmd == 0xF2 ? "Read Buffer" : cmd == 0xF6 ? "Read Modified" : "Read Modified All"))
        return;
    }
    if (!r.key) continue;
    aid_reset = false;
    Bytes oi = e.key(r.aid, r.typed), ti = next();
    // Text that filled its field leaves our cursor on the attribute after
    // it; s3270 moves its cursor on (normalize filled-field-cursor).
    const bool filled = !r.typed.empty() && e.ps.atr[static_cast<size_t>(e.ps.cpos)] != 0;
    auto cursor_form = [&](const Bytes& o, Bytes& t) {
      if (filled && o.size() == t.size() && o.size() >= 3 && o[0] == t[0] &&
          std::equal(o.begin() + 3, o.end(), t.begin() + 3) && (o[1] != t[1] || o[2] != t[2]) &&
          listed("filled-field-cursor")) {
        t[1] = o[1];
        t[2] = o[2];
      }
    };
    cursor_form(oi, ti);
    ++st.compared;
    if (!explain(oi, ti, "inbound AID record")) return;
    short_read = r.aid >= 0x6B && r.aid <= 0x6E;
    Bytes orm = e.read(0xF6), trm = next();
    if (short_read && orm.size() == 3 && trm.size() == 1 && orm[0] == trm[0] && listed("short-read-cursor"))
      trm = orm;
    cursor_form(orm, trm);
    ++st.compared;
    if (!explain(orm, trm, "Read Modified")) return;
    Bytes orma = e.read(0x6E), trma = next();
    cursor_form(orma, trma);
    ++st.compared;
    if (!explain(orma, trma, "Read Modified All")) return;
  }
  EXPECT_EQ(k, in.size()) << label << ": s3270 sent more records than the rounds explain";
}

// The write records of host3270's committed scenarios that stay inside the
// buffer.
std::vector<Bytes> committed_writes() {
  std::vector<Bytes> out;
  for (const auto& f : std::filesystem::directory_iterator(env("HOST3270_SCENARIOS"))) {
    if (f.path().extension() != ".h3s" || f.path().stem() == "bad-address") continue;
    std::string text, err;
    host5250::read_file(f.path().string(), text);
    auto sc = host3270::parse_scenario(text, err);
    if (!sc) continue;
    for (const host3270::Step& s : sc->steps)
      if (s.kind == host3270::Step::Send && s.hdr.dt == 0 && !s.bytes.empty() &&
          (s.bytes[0] == 0xF5 || s.bytes[0] == 0xF1 || s.bytes[0] == 0x7E || s.bytes[0] == 0x6F))
        out.push_back(s.bytes);
  }
  return out;
}

void run_seed(const std::string& label, const std::vector<Round>& rounds, Stats& st) {
  static zeltest::TempFolder dir("e3270_diff");
  std::string path = dir / (label + ".h3s");
  std::ofstream(path) << scenario_text(rounds);
  std::vector<Bytes> in;
  std::string err;
  ASSERT_TRUE(run_s3270(path, in, err)) << label << ": " << err;
  compare_seed(label, rounds, in, st);
}

Stats run_seeds(unsigned from, unsigned to, bool committed, bool clean = false) {
  Stats st;
  if (whitelist().empty()) {
    ADD_FAILURE() << "no whitelist at " << env("E3270_WHITELIST");
    return st;
  }
  for (unsigned seed = from; seed <= to; ++seed) run_seed("seed" + std::to_string(seed), plan(seed, {}, clean), st);
  if (committed) run_seed("committed", plan(99, committed_writes()), st);
  std::string tol;
  for (auto& [k, v] : st.tolerated) tol += " " + k + "=" + std::to_string(v);
  std::printf("compared %d replies; seeds ended by a tolerated difference:%s\n", st.compared, tol.c_str());
  EXPECT_GT(st.compared, 100);
  return st;
}

// Two halves, so that CTest can run them side by side.
TEST(DataStreamVsS3270, RandomRecordsFirstHalf) { run_seeds(1, 20, false); }
TEST(DataStreamVsS3270, RandomRecordsSecondHalfAndCommittedScreens) { run_seeds(21, 40, true); }

// Seeds without the constructs that part the screens by design: every
// record of every seed is compared (14 records, each with its Read Buffer,
// and the keys' replies).
TEST(DataStreamVsS3270, RandomRecordsComparedToTheEnd) {
  Stats st = run_seeds(101, 124, false, true);
  EXPECT_TRUE(st.tolerated.empty()) << "a seed ended early at a tolerated difference";
  EXPECT_GE(st.compared, 24 * 14);
}

// Fields whose cells reach the last cell of the buffer, or go on from it at
// cell 0, compared with s3270 to the last reply: no tolerance may explain a
// difference here. Each case starts from its own Erase/Write.
TEST(DataStreamVsS3270, FieldsAtTheEndOfTheBuffer) {
  auto bytes = [](const char* h) {
    Bytes b;
    for (const char* p = h; p[0] && p[1]; p += p[2] ? 3 : 2)
      b.push_back(static_cast<uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
    return b;
  };
  // One round: a record, the host's reads after it, and digits typed at the
  // cursor with Enter (nullptr: no key).
  auto round = [&](const char* rec, Bytes reads, const char* typed = nullptr) {
    Round r;
    r.rec = bytes(rec);
    r.reads = std::move(reads);
    if (typed) {
      r.key = true;
      r.typed = typed;
      r.aid = 0x7D;
      r.action = "enter";
    }
    return r;
  };
  // A protected field at cell 0 and an input field whose attribute is on
  // the cell before the last: its only cell is the last one. The host sets
  // its MDT and writes A there; or leaves it empty with the cursor on it.
  const char* one_cell = "F5 C3 11 40 40 1D 60 11 5D 7E 1D C1 C1";
  const char* one_cell_ic = "F5 C3 11 40 40 1D 60 11 5D 7E 1D C0 13";
  const struct {
    const char* name;
    std::vector<Round> rounds;
  } cases[] = {
      {"one_cell_read_buffer", {round(one_cell, {0xF2})}},
      {"one_cell_read_modified", {round(one_cell, {0xF6, 0x6E})}},
      {"one_cell_typed_with_enter", {round(one_cell_ic, {0xF6}, "7")}},
      {"one_cell_erase_all_unprotected", {round(one_cell, {}), round("6F", {0xF2, 0xF6})}},
      // A one-cell field ending at the cell before the last, a protected
      // attribute on the last cell.
      {"one_cell_before_the_last_cell",
       {round("F5 C3 11 40 40 1D 60 11 5D 7D 1D C1 C1 1D 60", {0xF2, 0xF6}), round("6F", {0xF2})}},
      // The attribute before the last cell, the next one at cell 1: the
      // field's cells are the last cell and cell 0.
      {"two_cells_across_the_end",
       {round("F5 C3 11 40 C1 1D 60 11 5D 7E 1D C1 C1 C2", {0xF2, 0xF6}), round("6F", {0xF2})}},
      // The only attribute before the last cell: every other cell is its field.
      {"only_attribute_before_the_last_cell", {round("F5 C3 11 5D 7E 1D C1 C1 C2 13", {0xF2, 0xF6}, "34")}},
      // A wider field that ends at the last cell, typed into up to its end.
      {"wide_field_to_the_last_cell",
       {round("F5 C3 11 40 40 1D 60 11 5D 7B 1D C1 C1 C2 C3 13", {0xF2, 0xF6}, "5"), round("6F", {0xF2, 0xF6})}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Stats st;
    run_seed(c.name, c.rounds, st);
    int replies = 0;
    for (const Round& r : c.rounds) replies += static_cast<int>(r.reads.size()) + (r.key ? 3 : 0);
    EXPECT_EQ(st.compared, replies) << "the comparison ended early";
    std::string tol;
    for (const auto& [why, n] : st.tolerated) tol += " " + why;
    EXPECT_EQ(tol, "") << "differences put down to a tolerance";
  }
}

TEST(DataStreamVsS3270, TransformsOnlyDropWhatIsIgnored) {
  Bytes r{0xF1, 0xC3, 0x08, 0xC1, 0x2C, 0x01, 0x41, 0xF2, 0x29, 0x00, 0x29, 0x01, 0xC0, 0x60,
          0x3C, 0x40, 0xC5, 0x08, 0xC4, 0xC2};
  EXPECT_EQ(hexs(for_s3270(r)), "F1 C3 29 01 C0 60 3C 40 C5 C4 C2");
  EXPECT_TRUE(has_order(r, 0x3C));
  EXPECT_FALSE(has_order(r, 0x05));
}

}  // namespace
