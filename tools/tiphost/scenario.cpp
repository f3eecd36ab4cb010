// The scenario file format of tiphost: one step per line, "#" starts a
// comment. The full list of commands is in README.md beside this file; in
// short: send / frame / send-split / send-pair for what goes to the
// terminal, expect / expect-header / expect-heartbeat / expect-quiet /
// expect-close for what must come back, the handshake helpers (attach,
// expect-attach, send-apps, expect-select, send-attached, send-refused,
// expect-attach-end), and sleep, drain, timeout, heartbeats, close.
//
// Parsing turns every line into finished steps: frames are encoded here, so
// the runner only writes bytes and matches patterns.
#include <charconv>
#include <map>

#include "tiphost.h"
#include "tool_cli.h"

namespace tiphost {

namespace {

constexpr long MAX_MS = 600000;

bool number(const std::string& w, long lo, long hi, long& out) {
  long long v = 0;
  if (!toolcli::parse_number(w, lo, hi, v)) return false;
  out = long(v);
  return true;
}

bool parse_mac(std::string w, std::array<uint8_t, 6>& out) {
  std::string h;
  for (char c : w)
    if (c != ':' && c != '-') h += c;
  if (h.size() != 12) return false;
  for (size_t i = 0; i < 6; ++i) {
    unsigned v;
    auto r = std::from_chars(h.data() + 2 * i, h.data() + 2 * i + 2, v, 16);
    if (r.ec != std::errc() || r.ptr != h.data() + 2 * i + 2) return false;
    out[i] = uint8_t(v);
  }
  return true;
}

Bytes to_bytes(const Pattern& p) {
  Bytes b;
  for (int v : p) b.push_back(uint8_t(v));
  return b;
}

Pattern to_pattern(const Bytes& b) { return Pattern(b.begin(), b.end()); }

struct LineParser {
  const std::vector<std::string>& w;
  int line;
  std::string source;
  std::string& error;
  std::vector<Step>& out;

  bool fail(const std::string& why) {
    error = "line " + std::to_string(line) + ": " + why;
    return false;
  }
  Step step(Step::Kind k) {
    Step s;
    s.kind = k;
    s.line = line;
    s.source = source;
    return s;
  }
  bool args(size_t lo, size_t hi) {
    size_t n = w.size() - 1;
    if (n < lo || n > hi)
      return fail("'" + w[0] + "' takes " +
                  (lo == hi ? std::to_string(lo) : std::to_string(lo) + " to " + std::to_string(hi)) +
                  " arguments");
    return true;
  }
  bool num(size_t i, long lo, long hi, long& v, const char* what) {
    if (!number(w[i], lo, hi, v))
      return fail(std::string(what) + " must be a number from " + std::to_string(lo) + " to " +
                  std::to_string(hi) + ", not '" + w[i] + "'");
    return true;
  }
  bool pieces(size_t from, bool wild, Pattern& p) {
    std::string e;
    if (!parse_pieces(w, from, wild, p, e)) return fail(e);
    return true;
  }
  // A word that must be one piece of text (an application name).
  bool text_word(size_t i, std::string& s) {
    Pattern p;
    std::string e;
    std::vector<std::string> one{w[i]};
    if (!parse_pieces(one, 0, false, p, e)) return fail(e);
    s.assign(p.begin(), p.end());
    return true;
  }
  void send(const Bytes& b) {
    Step s = step(Step::Send);
    s.bytes = b;
    out.push_back(std::move(s));
  }
  void expect(const Bytes& b) {
    Step s = step(Step::Expect);
    s.pattern = to_pattern(b);
    out.push_back(std::move(s));
  }
  bool app_entries(size_t from, std::vector<AppEntry>& apps) {
    for (size_t i = from; i < w.size(); ++i) {
      std::string s;
      if (!text_word(i, s)) return false;
      AppEntry a;
      size_t comma = s.find(',');
      a.name = s.substr(0, comma);
      if (a.name.empty() || a.name.size() > 16)
        return fail("an application name has 1 to 16 characters: '" + a.name + "'");
      if (comma != std::string::npos) {
        std::string m = s.substr(comma + 1);
        uint32_t v = 0;
        auto r = std::from_chars(m.data(), m.data() + m.size(), v, 16);
        if (m.empty() || m.size() > 8 || r.ec != std::errc() || r.ptr != m.data() + m.size())
          return fail("bad device mask '" + m + "' (hex, up to 8 digits)");
        a.mask = v;
      }
      apps.push_back(a);
    }
    if (apps.empty() || apps.size() > 99) return fail("an application list holds 1 to 99 entries");
    return true;
  }

  bool frame();
  bool parse();
};

bool LineParser::frame() {
  if (w.size() < 2 || w[1].size() != 1 || w[1][0] < 'A' || w[1][0] > 'Z')
    return fail("'frame' needs a command letter A to Z");
  char letter = w[1][0];
  Bytes f;
  long a[6] = {};
  if (letter == 'C' && w.size() > 2) {
    size_t n = w.size() - 2;
    if (n != 1 && n != 4 && n != 5) return fail("frame C takes nothing, ATTR, or TOP LEFT BOTTOM RIGHT [ATTR]");
    for (size_t i = 0; i < n; ++i)
      if (!num(2 + i, 0, 255, a[i], "a clear parameter")) return false;
    Bytes p;
    for (size_t i = 0; i < n; ++i) p.push_back(uint8_t(a[i]));
    f = frame_generic('C', p);
  } else if (letter == 'P') {
    if (w.size() < 4) return fail("frame P needs ROW COL [attr=N] [rle] TEXT...");
    if (!num(2, 1, 63, a[0], "the row") || !num(3, 1, 255, a[1], "the column")) return false;
    size_t i = 4;
    long attr = 0;
    bool rle = false;
    for (; i < w.size(); ++i) {
      if (w[i].rfind("attr=", 0) == 0) {
        if (!number(w[i].substr(5), 0, 3, attr)) return fail("attr= takes 0 to 3");
      } else if (w[i] == "rle") {
        rle = true;
      } else {
        break;
      }
    }
    Pattern t;
    if (!pieces(i, false, t)) return false;
    Bytes text = to_bytes(t);
    if (rle) text = rle_encode(text);
    if (text.size() > 253) return fail("put-text holds at most 253 bytes of (coded) text");
    f = frame_put_text(int(a[0]), int(a[1]), int(attr), text);
  } else if (letter == 'G') {
    if (w.size() < 6) return fail("frame G needs ROW COL LEN FLAGS [ext=N] [DEFAULT...]");
    if (!num(2, 0, 255, a[0], "the row") || !num(3, 0, 255, a[1], "the column") ||
        !num(4, 0, 255, a[2], "the length") || !num(5, 0, 255, a[3], "the flags"))
      return false;
    size_t i = 6;
    long ext = -1;
    if (i < w.size() && w[i].rfind("ext=", 0) == 0) {
      if (!number(w[i].substr(4), 0, 255, ext)) return fail("ext= takes 0 to 255");
      ++i;
    }
    Pattern t;
    if (!pieces(i, false, t)) return false;
    Bytes text = to_bytes(t);
    if (ext >= 0) {
      if (text.size() > 250) return fail("the default text of a get field holds at most 250 bytes here");
      f = frame_get_field_ext(int(a[0]), int(a[1]), int(a[2]), int(a[3]), int(ext), text);
    } else {
      if (text.size() > 251) return fail("the default text of a get field holds at most 251 bytes");
      f = frame_get_field(int(a[0]), int(a[1]), int(a[2]), int(a[3]), text);
    }
  } else if (letter == 'B' && w.size() > 2) {
    if (w.size() > 5) return fail("frame B takes COUNT [MODE [PAUSE]]");
    Bytes p;
    for (size_t i = 2; i < w.size(); ++i) {
      if (!num(i, 0, 255, a[0], "a bell parameter")) return false;
      p.push_back(uint8_t(a[0]));
    }
    f = frame_generic('B', p);
  } else if (letter == 'M' && w.size() > 2) {
    if (!num(2, 0, 255, a[0], "the message number")) return false;
    Pattern t;
    if (!pieces(3, false, t)) return false;
    if (t.size() > 254) return fail("a message frame holds at most 254 bytes of text");
    Bytes p{uint8_t(a[0])};
    for (int v : t) p.push_back(uint8_t(v));
    f = frame_generic('M', p);
  } else {
    Pattern t;
    if (!pieces(2, false, t)) return false;
    if (t.size() > 255) return fail("a frame holds at most 255 bytes after its length byte");
    f = frame_generic(letter, to_bytes(t));
  }
  send(f);
  return true;
}

bool LineParser::parse() {
  const std::string& c = w[0];
  long n = 0;
  if (c == "send") {
    Pattern p;
    if (!pieces(1, false, p)) return false;
    if (p.empty()) return fail("'send' needs bytes");
    send(to_bytes(p));
  } else if (c == "frame") {
    return frame();
  } else if (c == "expect") {
    Step s = step(Step::Expect);
    if (!pieces(1, true, s.pattern)) return false;
    if (s.pattern.empty()) return fail("'expect' needs bytes (use expect-heartbeat for an empty message)");
    out.push_back(std::move(s));
  } else if (c == "expect-header") {
    if (w.size() < 2) return fail("'expect-header' needs 21, 9, 2 or any");
    Step s = step(Step::ExpectHeader);
    if (w[1] == "any") {
      s.header_len = 0;
    } else if (w[1] == "21" || w[1] == "9" || w[1] == "2") {
      s.header_len = std::stoi(w[1]);
    } else {
      return fail("'expect-header' needs 21, 9, 2 or any");
    }
    for (size_t i = 2; i < w.size(); ++i) {
      if (w[i].rfind("bytes=", 0) == 0) {
        Pattern p;
        std::string e;
        std::vector<std::string> one{w[i].substr(6)};
        if (!parse_pieces(one, 0, false, p, e)) return fail(e);
        if (s.header_len == 0 || p.size() != size_t(s.header_len))
          return fail("bytes= must give exactly the " + w[1] + " header bytes");
        s.header_bytes = to_bytes(p);
        continue;
      }
      std::array<uint8_t, 6> v{};
      bool is_mac = w[i].rfind("mac=", 0) == 0, is_ap = w[i].rfind("ap=", 0) == 0;
      if (!(is_mac || is_ap) || !parse_mac(w[i].substr(is_mac ? 4 : 3), v))
        return fail("'" + w[i] + "': expected mac=XX:XX:XX:XX:XX:XX, ap=... or bytes=HEX");
      if (is_mac && s.header_len != 21) return fail("only the 21-byte header carries the MAC address");
      if (is_ap && s.header_len != 21 && s.header_len != 9)
        return fail("only the 9 and 21-byte headers carry the access point");
      (is_mac ? s.mac : s.ap) = v;
    }
    out.push_back(std::move(s));
  } else if (c == "expect-heartbeat") {
    if (!args(0, 0)) return false;
    out.push_back(step(Step::ExpectHeartbeat));
  } else if (c == "expect-quiet" || c == "sleep" || c == "drain" || c == "timeout") {
    if (!args(1, 1) || !num(1, c == "timeout" ? 1 : 0, MAX_MS, n, "the time in ms")) return false;
    Step s = step(c == "expect-quiet" ? Step::ExpectQuiet
                  : c == "sleep"      ? Step::Sleep
                  : c == "drain"      ? Step::Drain
                                      : Step::Timeout);
    s.n = n;
    out.push_back(std::move(s));
  } else if (c == "expect-close") {
    if (!args(0, 1)) return false;
    Step s = step(Step::ExpectClose);
    if (w.size() == 2 && !num(1, 1, MAX_MS, s.n, "the time in ms")) return false;
    out.push_back(std::move(s));
  } else if (c == "send-split") {
    if (!args(1, 2) || !num(1, 1, 65536, n, "the piece size")) return false;
    Step s = step(Step::Split);
    s.n = n;
    s.gap_ms = 5;
    if (w.size() == 3 && !num(2, 0, 10000, s.gap_ms, "the pause between pieces")) return false;
    out.push_back(std::move(s));
  } else if (c == "send-pair") {
    if (!args(0, 0)) return false;
    out.push_back(step(Step::Pair));
  } else if (c == "heartbeats") {
    if (!args(1, 1) || (w[1] != "skip" && w[1] != "strict")) return fail("'heartbeats' takes skip or strict");
    Step s = step(Step::Heartbeats);
    s.n = w[1] == "strict";
    out.push_back(std::move(s));
  } else if (c == "close") {
    if (!args(0, 0)) return false;
    out.push_back(step(Step::Close));
  } else if (c == "expect-attach") {
    if (!args(0, 0)) return false;
    expect(Bytes{'1', 'Q', 'H', 'B'});
  } else if (c == "send-apps") {
    std::vector<AppEntry> apps;
    if (!app_entries(1, apps)) return false;
    send(app_list(apps));
  } else if (c == "expect-select") {
    std::string name;
    if (!args(1, 1) || !text_word(1, name)) return false;
    if (name.size() > 16) return fail("an application name has at most 16 characters");
    expect(app_select(name));
  } else if (c == "send-attached") {
    if (!args(0, 0)) return false;
    send(attach_ok());
  } else if (c == "send-refused") {
    if (!args(0, 1)) return false;
    std::string code = "09";
    // The code is text: "09" or 09 alike.
    if (w.size() == 2) {
      if (w[1].front() == '"') {
        if (!text_word(1, code)) return false;
      } else {
        code = w[1];
      }
    }
    send(attach_refused(code));
  } else if (c == "expect-attach-end") {
    if (!args(0, 0)) return false;
    expect(Bytes{'0', 'L'});
  } else if (c == "attach") {
    if (w.size() < 3) return fail("'attach' needs PICK and the application names");
    std::vector<AppEntry> apps;
    if (!app_entries(2, apps)) return false;
    if (!num(1, 1, long(apps.size()), n, "the application picked")) return false;
    Step h = step(Step::ExpectHeader);
    h.header_len = 21;
    out.push_back(std::move(h));
    expect(Bytes{'1', 'Q', 'H', 'B'});
    send(app_list(apps));
    expect(app_select(apps[size_t(n - 1)].name));
    send(attach_ok());
    expect(Bytes{'0', 'L'});
  } else {
    return fail("unknown command '" + c + "'");
  }
  return true;
}

}  // namespace

std::optional<Scenario> parse_scenario(std::string_view text, std::string& error) {
  Scenario sc;
  int line = 0;
  size_t pos = 0;
  std::vector<std::string> words;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view l = text.substr(pos, end - pos);
    pos = end + 1;
    ++line;
    if (l.size() > 4096) {
      error = "line " + std::to_string(line) + ": longer than 4096 characters";
      return std::nullopt;
    }
    std::string e;
    if (!split_words(l, words, e)) {
      error = "line " + std::to_string(line) + ": " + e;
      return std::nullopt;
    }
    if (words.empty()) continue;
    std::string source(l);
    while (!source.empty() && (source.back() == '\r' || source.back() == ' ')) source.pop_back();
    LineParser p{words, line, source, error, sc.steps};
    if (!p.parse()) return std::nullopt;
    if (sc.steps.size() > 100000) {
      error = "line " + std::to_string(line) + ": too many steps";
      return std::nullopt;
    }
  }
  // A pending split or pair must have messages to act on.
  int pending_pair = 0;
  for (const Step& s : sc.steps) {
    if (s.kind == Step::Pair) pending_pair = 2;
    else if (s.kind == Step::Send && pending_pair) --pending_pair;
    else if (pending_pair && s.kind != Step::Split) {
      error = "line " + std::to_string(s.line) + ": 'send-pair' needs two messages right after it";
      return std::nullopt;
    }
  }
  if (pending_pair) {
    error = "the last 'send-pair' lacks its two messages";
    return std::nullopt;
  }
  return sc;
}

bool int_arg(const char* s, long lo, long hi, long& out) { return s && number(s, lo, hi, out); }

}  // namespace tiphost
