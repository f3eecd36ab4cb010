// Scenario files of host3270 (.h3s): parsing into steps.
//
// README.md describes the format for people who write one. Records are
// written with the 3270 command and order mnemonics (`ew C3 sba 1,1 sf 60
// "Name" ic`), raw hex and "text" (EBCDIC, code page 037), so that a
// screen reads like the data stream it is. Everything a line may hold is
// checked while parsing, so that a scenario that parses can be played.
#include <cctype>
#include <cstring>
#include <set>

#include "host3270.h"

namespace host3270 {

namespace {

using host5250::parse_hex;
using host5250::parse_number;
using host5250::Token;

struct NamedCode {
  const char* name;
  int code;
};
const NamedCode kDataTypes[] = {{"3270-DATA", 0}, {"SCS-DATA", 1},  {"RESPONSE", 2},
                                {"BIND-IMAGE", 3}, {"UNBIND", 4},   {"NVT-DATA", 5},
                                {"REQUEST", 6},    {"SSCP-LU-DATA", 7}, {"PRINT-EOJ", 8}};
const NamedCode kFunctions[] = {{"bind-image", tne::F_BIND_IMAGE},     {"data-stream-ctl", tne::F_DATA_STREAM_CTL},
                                {"responses", tne::F_RESPONSES},       {"scs-ctl-codes", tne::F_SCS_CTL_CODES},
                                {"sysreq", tne::F_SYSREQ}};
const NamedCode kCommands[] = {{"w", ds::W},     {"ew", ds::EW}, {"ewa", ds::EWA}, {"eau", ds::EAU},
                               {"rb", ds::RB},   {"rm", ds::RM}, {"rma", ds::RMA}, {"wsf", ds::WSF}};

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

Bytes ebcdic(const std::string& s) {
  Bytes b;
  for (char c : s) b.push_back(host5250::ascii_to_ebcdic(c));
  return b;
}

// An address operand: "R,C" (1-based row and column) or "@N" (cell), each
// with "/14" for the 14-bit binary form. Out-of-buffer values are allowed
// (a scenario may send a bad address on purpose) as long as they fit the form.
bool parse_addr(const std::string& t, Bytes& out, std::string& err) {
  std::string s = t;
  bool b14 = false;
  if (s.size() > 3 && s.compare(s.size() - 3, 3, "/14") == 0) {
    b14 = true;
    s.resize(s.size() - 3);
  }
  long pos;
  if (!s.empty() && s[0] == '@') {
    if (!parse_number(s.substr(1), 0, b14 ? 16383 : 4095, pos)) {
      err = "'" + t + "' is not a cell address";
      return false;
    }
  } else {
    size_t comma = s.find(',');
    long r, c;
    if (comma == std::string::npos || !parse_number(s.substr(0, comma), 1, 200, r) ||
        !parse_number(s.substr(comma + 1), 1, 200, c)) {
      err = "'" + t + "' is not an address (ROW,COL or @CELL, /14 for 14-bit)";
      return false;
    }
    pos = (r - 1) * ds::COLS + (c - 1);
    if (pos > (b14 ? 16383 : 4095)) {
      err = "'" + t + "' does not fit the address form";
      return false;
    }
  }
  if (b14) {
    out.push_back(static_cast<uint8_t>(pos >> 8));
    out.push_back(static_cast<uint8_t>(pos & 0xFF));
  } else {
    uint8_t a[2];
    encode_addr(static_cast<int>(pos), a);
    out.insert(out.end(), a, a + 2);
  }
  return true;
}

bool one_byte(const Token& t, Bytes& out) {
  if (t.quoted) {
    if (t.text.size() != 1) return false;
    out.push_back(host5250::ascii_to_ebcdic(t.text[0]));
    return true;
  }
  Bytes b;
  if (!parse_hex(t.text, b) || b.size() != 1) return false;
  out.push_back(b[0]);
  return true;
}

// "C0=60" pairs of SFE, MF and SA.
bool pair_token(const Token& t, uint8_t& type, uint8_t& value) {
  if (t.quoted) return false;
  size_t eq = t.text.find('=');
  if (eq == std::string::npos) return false;
  Bytes a, b;
  if (!parse_hex(t.text.substr(0, eq), a) || !parse_hex(t.text.substr(eq + 1), b) || a.size() != 1 || b.size() != 1)
    return false;
  type = a[0];
  value = b[0];
  return true;
}

bool parse_named(const std::string& v, const NamedCode* table, size_t n, int& code) {
  for (size_t i = 0; i < n; ++i)
    if (lower(v) == lower(table[i].name)) {
      code = table[i].code;
      return true;
    }
  long x;
  if (!parse_number(v, 0, 255, x)) return false;
  code = static_cast<int>(x);
  return true;
}

// The items of a record from token `i` on: hex, "text", mnemonics, and the
// header options dt= rq= rf= seq=.
bool record_items(const std::vector<Token>& toks, size_t i, Bytes& out, Header& hdr, std::string& err) {
  while (i < toks.size()) {
    const Token& t = toks[i++];
    if (t.quoted) {
      Bytes b = ebcdic(t.text);
      out.insert(out.end(), b.begin(), b.end());
      continue;
    }
    std::string k = lower(t.text);
    auto opt = [&](const char* name, long lo, long hi, int& v) -> int {
      size_t n = std::strlen(name);
      if (k.compare(0, n, name) != 0) return 0;
      std::string val = t.text.substr(n);
      if (std::strcmp(name, "dt=") == 0) {
        if (!parse_named(val, kDataTypes, std::size(kDataTypes), v)) return -1;
        return 1;
      }
      long x;
      Bytes b;
      if (std::strcmp(name, "seq=") == 0 ? !parse_number(val, lo, hi, x)
                                          : !(parse_hex(val, b) && b.size() == 1 && (x = b[0], true)))
        return -1;
      v = static_cast<int>(x);
      return 1;
    };
    int r;
    if ((r = opt("dt=", 0, 255, hdr.dt)) || (r = opt("rq=", 0, 255, hdr.rq)) || (r = opt("rf=", 0, 255, hdr.rf)) ||
        (r = opt("seq=", 0, 65535, hdr.seq))) {
      if (r < 0) {
        err = "'" + t.text + "' is not a valid header value";
        return false;
      }
      continue;
    }
    auto addr = [&]() -> bool {
      if (i >= toks.size() || toks[i].quoted) {
        err = k + " needs an address";
        return false;
      }
      return parse_addr(toks[i++].text, out, err);
    };
    if (k == "sba") {
      out.push_back(ds::SBA);
      if (!addr()) return false;
    } else if (k == "sf") {
      out.push_back(ds::SF);
      if (i >= toks.size() || !one_byte(toks[i++], out)) {
        err = "sf takes an attribute byte";
        return false;
      }
    } else if (k == "sfe" || k == "mf") {
      out.push_back(k == "sfe" ? ds::SFE : ds::MF);
      size_t at = out.size();
      out.push_back(0);
      uint8_t type, value;
      while (i < toks.size() && pair_token(toks[i], type, value)) {
        out.push_back(type);
        out.push_back(value);
        ++out[at];
        ++i;
      }
    } else if (k == "sa") {
      uint8_t type, value;
      if (i >= toks.size() || !pair_token(toks[i], type, value)) {
        err = "sa takes TYPE=VALUE";
        return false;
      }
      ++i;
      out.insert(out.end(), {ds::SA, type, value});
    } else if (k == "ic") {
      out.push_back(ds::IC);
    } else if (k == "pt") {
      out.push_back(ds::PT);
    } else if (k == "ra") {
      out.push_back(ds::RA);
      if (!addr()) return false;
      if (i < toks.size() && lower(toks[i].text) == "ge") {
        out.push_back(ds::GE);
        ++i;
      }
      if (i >= toks.size() || !one_byte(toks[i++], out)) {
        err = "ra takes an address and a character";
        return false;
      }
    } else if (k == "eua") {
      out.push_back(ds::EUA);
      if (!addr()) return false;
    } else if (k == "ge") {
      out.push_back(ds::GE);
      if (i >= toks.size() || !one_byte(toks[i++], out)) {
        err = "ge takes a character";
        return false;
      }
    } else {
      Bytes b;
      if (!parse_hex(t.text, b)) {
        err = "'" + t.text + "' is not hex bytes, \"text\", an order or a header option";
        return false;
      }
      out.insert(out.end(), b.begin(), b.end());
    }
  }
  return true;
}

// A pattern: hex, ??, "text", @R,C (a coded address), @?? (any address),
// and * or *name last.
bool pattern_items(const std::vector<Token>& toks, size_t& i, Pattern& p, std::string& err, size_t max_bytes = 0) {
  while (i < toks.size()) {
    if (max_bytes && p.bytes.size() >= max_bytes) return true;
    const Token& t = toks[i++];
    if (!t.quoted && t.text == "@??") {
      p.bytes.insert(p.bytes.end(), {-1, -1});
    } else if (!t.quoted && !t.text.empty() && t.text[0] == '@') {
      Bytes a;
      if (!parse_addr(t.text.substr(1).find(',') != std::string::npos ? t.text.substr(1) : t.text, a, err))
        return false;
      p.bytes.insert(p.bytes.end(), a.begin(), a.end());
    } else if (!t.quoted && lower(t.text) == "sba") {
      p.bytes.push_back(ds::SBA);
    } else if (!host5250::pattern_token(t, i == toks.size(), p, err)) {
      err += " (or @ROW,COL, @??, sba)";
      return false;
    }
  }
  return true;
}

}  // namespace

bool is_3270_terminal_type(std::string_view t) {
  std::string u;
  for (char c : t) u += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u == "IBM-3278-2" || u == "IBM-3278-2-E" || u == "IBM-3279-2" || u == "IBM-3279-2-E";
}

std::optional<Scenario> parse_scenario(std::string_view text, std::string& error) {
  Scenario sc;
  int lineno = 0;
  auto fail = [&](const std::string& what) {
    error = std::to_string(lineno) + ": " + what;
    return std::nullopt;
  };
  std::string terr;
  auto bad = [&](const std::string& what) {
    terr = what;
    return false;
  };
  bool ok = host5250::scenario_lines(text, lineno, terr, [&](std::vector<Token>& toks) -> bool {
    std::string kw = lower(toks[0].text);
    Step st;
    st.line = lineno;
    auto number_arg = [&](long lo, long hi, long& v) -> bool {
      if (toks.size() != 2 || !parse_number(toks[1].text, lo, hi, v)) {
        terr = kw + " takes one number from " + std::to_string(lo) + " to " + std::to_string(hi);
        return false;
      }
      return true;
    };
    auto no_args = [&]() -> bool {
      if (toks.size() == 1) return true;
      terr = kw + " takes nothing";
      return false;
    };
    int cmd = -1;
    for (const NamedCode& c : kCommands)
      if (kw == c.name) cmd = c.code;

    if (kw == "terminal-type") {
      if (toks.size() != 2 || toks[1].text.size() > 40) return bad("terminal-type takes one type, e.g. IBM-3278-2");
      sc.terminal_type = toks[1].text;
      return true;
    } else if (kw == "tn3270e") {
      if (!no_args()) return bad(terr);
      sc.tn3270e = true;
      return true;
    } else if (kw == "tn3270e-or-plain") {
      if (!no_args()) return bad(terr);
      sc.tn3270e = true;
      sc.plain_fallback = true;
      return true;
    } else if (kw == "device-name") {
      if (toks.size() != 2 || toks[1].text.empty() || toks[1].text.size() > 8)
        return bad("device-name takes a name of 1 to 8 characters");
      sc.device_name = toks[1].text;
      sc.tn3270e = true;
      return true;
    } else if (kw == "device-reject") {
      if (!no_args()) return bad(terr);
      sc.device_reject = true;
      sc.tn3270e = true;
      return true;
    } else if (kw == "functions") {
      for (size_t i = 1; i < toks.size(); ++i) {
        int f;
        if (!parse_named(toks[i].text, kFunctions, std::size(kFunctions), f) || f > 4)
          return bad("unknown function '" + toks[i].text + "'");
        sc.functions.push_back(static_cast<uint8_t>(f));
      }
      sc.tn3270e = true;
      return true;
    } else if (cmd >= 0) {
      st.kind = Step::Send;
      st.bytes.push_back(static_cast<uint8_t>(cmd));
      size_t from = 1;
      if (cmd == ds::W || cmd == ds::EW || cmd == ds::EWA) {
        if (toks.size() < 2 || !one_byte(toks[1], st.bytes)) return bad(kw + " takes a WCC byte first");
        from = 2;
      }
      if (!record_items(toks, from, st.bytes, st.hdr, terr)) return bad(terr);
    } else if (kw == "send" || kw == "bind-image" || kw == "unbind" || kw == "sscp-lu" || kw == "empty" ||
               kw == "raw") {
      st.kind = Step::Send;
      if (kw == "raw") {
        st.raw = true;
        st.model = false;
      }
      if (kw == "bind-image") st.hdr.dt = tne::DT_BIND_IMAGE;
      if (kw == "unbind") st.hdr.dt = tne::DT_UNBIND;
      if (kw == "sscp-lu") st.hdr.dt = tne::DT_SSCP_LU;
      if (kw == "empty") {
        if (!no_args()) return bad(terr);
        st.model = false;
      } else if (!record_items(toks, 1, st.bytes, st.hdr, terr)) {
        return bad(terr);
      }
      if (kw == "bind-image" || kw == "unbind") sc.tn3270e = true;
    } else if (kw == "expect") {
      st.kind = Step::Expect;
      size_t i = 1;
      if (toks.size() > 1 && lower(toks[1].text) == "hdr") {
        i = 2;
        if (!pattern_items(toks, i, st.hdr_pattern, terr, tne::HEADER_LEN)) return bad(terr);
        if (st.hdr_pattern.bytes.size() != tne::HEADER_LEN || st.hdr_pattern.tail)
          return bad("hdr takes five header bytes (?? for any)");
        sc.tn3270e = true;
      }
      if (!pattern_items(toks, i, st.pattern, terr)) return bad(terr);
    } else if (kw == "expect-aid") {
      st.kind = Step::ExpectAid;
      Bytes b;
      if (toks.size() != 2 || !parse_hex(toks[1].text, b) || b.size() != 1) return bad("expect-aid takes one byte");
      st.n = b[0];
    } else if (kw == "expect-buffer") {
      st.kind = Step::ExpectBuffer;
      if (!no_args()) return bad(terr);
    } else if (kw == "expect-close") {
      st.kind = Step::ExpectClose;
      if (!no_args()) return bad(terr);
    } else if (kw == "split") {
      st.kind = Step::Split;
      if (!number_arg(1, 65535, st.n)) return bad(terr);
    } else if (kw == "pair") {
      st.kind = Step::Pair;
      if (!no_args()) return bad(terr);
    } else if (kw == "sleep") {
      st.kind = Step::Sleep;
      if (!number_arg(0, 60000, st.n)) return bad(terr);
    } else if (kw == "timeout") {
      st.kind = Step::Timeout;
      if (!number_arg(1, 60000, st.n)) return bad(terr);
    } else if (kw == "close") {
      st.kind = Step::Close;
      if (!no_args()) return bad(terr);
    } else if (kw == "terminal") {
      st.kind = Step::Note;
      for (size_t i = 1; i < toks.size(); ++i) {
        if (i > 1) st.text += ' ';
        st.text += toks[i].quoted ? "\"" + toks[i].text + "\"" : toks[i].text;
      }
    } else {
      return bad("unknown keyword '" + toks[0].text + "'");
    }
    sc.steps.push_back(std::move(st));
    return true;
  });
  if (!ok) return fail(terr);
  // split takes the next record; pair the next two.
  if (int bad_step = host5250::unfollowed_split_or_pair(sc.steps, [](Step::Kind k) { return k == Step::Send; })) {
    const Step& s = sc.steps[static_cast<size_t>(bad_step - 1)];
    lineno = s.line;
    return fail(s.kind == Step::Pair ? "pair must be followed by two records to send"
                                     : "split must be followed by a record to send");
  }
  return sc;
}

}  // namespace host3270
