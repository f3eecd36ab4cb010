// Scenario files of host5250: parsing, byte patterns and EBCDIC text.
//
// A scenario is a line-based text file; README.md describes the format for
// people who write one. Here each line becomes one Step (or sets one
// negotiation setting). Everything a line may hold is checked while
// parsing, so that a scenario that parses can be played without surprises:
// numbers are in range, `pair` and `split` are followed by records, `*` ends
// a pattern, and `$name` names a tail an earlier expectation keeps.
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <set>

#include "host5250.h"
#include "tool_cli.h"

namespace host5250 {

namespace {

// Code page 037 for printable ASCII 0x20..0x7E.
constexpr uint8_t kEbcdic037[95] = {
    0x40, 0x5A, 0x7F, 0x7B, 0x5B, 0x6C, 0x50, 0x7D, 0x4D, 0x5D, 0x5C, 0x4E, 0x6B, 0x60, 0x4B, 0x61,  // ' '../
    0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9,                                      // 0..9
    0x7A, 0x5E, 0x4C, 0x7E, 0x6E, 0x6F, 0x7C,                                                        // :..@
    0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9,                                            // A..I
    0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9,                                            // J..R
    0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9,                                                  // S..Z
    0xBA, 0xE0, 0xBB, 0xB0, 0x6D, 0x79,                                                              // [..`
    0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89,                                            // a..i
    0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99,                                            // j..r
    0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9,                                                  // s..z
    0xC0, 0x4F, 0xD0, 0xA1,                                                                          // {..~
};

// Converts one character to one byte, so the result is as long as the text; characters outside
// printable ASCII become 0x6F, the code for '?'.
Bytes ebcdic(const std::string& s) {
  Bytes b;
  for (char c : s) b.push_back(ascii_to_ebcdic(c));
  return b;
}

const struct {
  const char* name;
  int code;
} kOpcodeNames[] = {
    {"nop", rec::OP_NOP},         {"invite", rec::OP_INVITE},
    {"output", rec::OP_OUTPUT},   {"put-get", rec::OP_PUT_GET},
    {"save", rec::OP_SAVE},       {"restore", rec::OP_RESTORE},
    {"read-immediate", rec::OP_READ_IMMEDIATE},
    {"read-screen", rec::OP_READ_SCREEN},
    {"cancel-invite", rec::OP_CANCEL_INVITE},
    {"msg-on", rec::OP_MSG_ON},   {"msg-off", rec::OP_MSG_OFF},
};

bool parse_opcode(const std::string& s, bool allow_any, int& op) {
  if (allow_any && s == "??") {
    op = -1;
    return true;
  }
  for (auto& n : kOpcodeNames)
    if (s == n.name) {
      op = n.code;
      return true;
    }
  long v;
  if (!parse_number(s, 0, 255, v)) return false;
  op = static_cast<int>(v);
  return true;
}

// "flags=0400" / "flags=??"
bool parse_flags(const std::string& s, bool allow_any, int& flags) {
  // The caller must have checked that `s` starts with "flags=", six characters; substr would throw
  // on a shorter string.
  std::string v = s.substr(6);
  if (allow_any && v == "??") {
    flags = -1;
    return true;
  }
  Bytes b;
  // Exactly two bytes are required, so "flags=12" fails although it is valid hex.
  if (!parse_hex(v, b) || b.size() != 2) return false;
  // The first byte is the high one: "0400" gives 04 and 00, hence 0x0400.
  flags = (b[0] << 8) | b[1];
  return true;
}

}  // namespace

// Splits a line into blank-separated tokens; "..." is one token with \" and
// \\ escapes; # outside quotes starts a comment.
bool tokenize(std::string_view line, std::vector<Token>& out, std::string& err) {
  size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    // Counting '\r' as a blank lets files with CRLF line ends parse the same as those with plain
    // newlines.
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    // This is reached only at the start of a token, so a '#' inside an unquoted word, as in `a#b`,
    // stays part of that word.
    if (c == '#') break;
    Token t;
    if (c == '"') {
      t.quoted = true;
      ++i;
      bool closed = false;
      while (i < line.size()) {
        char d = line[i++];
        // A backslash takes the next character literally, whatever it is, so `\n` yields the
        // letter n and not a newline. A backslash that ends the line is kept as text, and the
        // missing closing quote is then reported.
        if (d == '\\' && i < line.size()) {
          t.text += line[i++];
        } else if (d == '"') {
          closed = true;
          break;
        } else {
          t.text += d;
        }
      }
      if (!closed) {
        err = "text without a closing quote";
        return false;
      }
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') t.text += line[i++];
    }
    // No blank is needed after a closing quote: `"a"04` gives a quoted token and a plain one. An
    // empty `""` still counts as a token, with empty text.
    out.push_back(std::move(t));
  }
  return true;
}

// Narrows the result of the toolcli parser to long. The bounds are longs themselves, so an
// accepted value fits; `v` is written only on success.
bool parse_number(const std::string& s, long lo, long hi, long& v) {
  long long x = 0;
  if (!toolcli::parse_number(s, lo, hi, x, true)) return false;
  v = long(x);
  return true;
}

// Returns -1 for anything that is not a hex digit, which keeps a failure distinct from the digit
// 0.
static int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "0412", "0x04", "F1" -> bytes. False when not hex of whole bytes.
bool parse_hex(std::string s, Bytes& out) {
  // The size test leaves a bare "0x" unstripped, and it then fails on the 'x' instead of passing
  // as an empty value.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s = s.substr(2);
  if (s.empty() || s.size() % 2) return false;
  for (size_t i = 0; i < s.size(); i += 2) {
    int h = hexval(s[i]), l = hexval(s[i + 1]);
    if (h < 0 || l < 0) return false;
    // Bytes are appended without clearing `out`, and those before a bad digit stay there on
    // failure. Callers here pass an empty vector and drop it when parsing fails.
    out.push_back(static_cast<uint8_t>(h * 16 + l));
  }
  return true;
}

// The cast to unsigned keeps characters above 0x7F from becoming negative table indexes. 'A' is
// 0x41, so it reads entry 33, which is 0xC1.
uint8_t ascii_to_ebcdic(char c) {
  auto u = static_cast<unsigned char>(c);
  if (u < 0x20 || u > 0x7E) return 0x6F;
  return kEbcdic037[u - 0x20];
}

// Searches the table backwards from code to position, for display. Zero bytes show as blanks and
// codes outside the table as '.', so the result cannot always be converted back.
char ebcdic_to_ascii(uint8_t e) {
  if (e == 0x00) return ' ';
  for (int i = 0; i < 95; ++i)
    if (kEbcdic037[i] == e) return static_cast<char>(0x20 + i);
  return '.';
}

bool is_5250_terminal_type(std::string_view t) {
  static const char* const kTypes[] = {
      // Displays, RFC 1205 section 2.
      "IBM-5555-C01", "IBM-5555-B01", "IBM-3477-FC", "IBM-3477-FG", "IBM-3180-2", "IBM-3179-2",
      "IBM-3196-A1", "IBM-5292-2", "IBM-5291-1", "IBM-5251-11",
      // Printers, RFC 2877 section 6.
      "IBM-3812-1", "IBM-5553-B01",
  };
  for (const char* k : kTypes) {
    std::string_view kv(k);
    if (t.size() != kv.size()) continue;
    bool same = true;
    // Only the terminal's name is upper-cased, so entries in kTypes must be written in upper case.
    // The size test above makes both indexes valid and rules out prefix matches.
    for (size_t i = 0; i < t.size() && same; ++i)
      same = std::toupper(static_cast<unsigned char>(t[i])) == kv[i];
    if (same) return true;
  }
  return false;
}

bool scenario_lines(std::string_view text, int& lineno, std::string& err,
                    const std::function<bool(std::vector<Token>& toks)>& each) {
  size_t pos = 0;
  // `lineno` is shared with the caller: it is raised before the line is handled, so the callback
  // can read it, and after a failure it still names the offending line.
  lineno = 0;
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    // A last line without a newline is handled like the others.
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(pos, nl - pos);
    pos = nl + 1;
    ++lineno;
    std::vector<Token> toks;
    if (!tokenize(line, toks, err)) return false;
    if (!toks.empty()) {
      if (toks[0].quoted) {
        err = "a line starts with a keyword, not text";
        return false;
      }
      // The callback gets no error string, so one that returns false must have set the message
      // itself. parse_scenario does so by passing the same string as `err` that its lambdas write
      // to.
      if (!each(toks)) return false;
    }
    if (nl == text.size()) break;
  }
  return true;
}

bool pattern_token(const Token& t, bool last, Pattern& p, std::string& err) {
  if (t.quoted) {
    for (uint8_t b : ebcdic(t.text)) p.bytes.push_back(b);
  } else if (t.text == "??") {
    // Pattern bytes are ints so that -1 can stand for any byte beside the real values 0 to 255.
    p.bytes.push_back(-1);
  } else if (!t.text.empty() && t.text[0] == '*') {
    if (!last) {
      err = "'*' must end the pattern";
      return false;
    }
    p.tail = true;
    // A bare `*` leaves the capture name empty, which means the tail is allowed but not kept.
    p.capture = t.text.substr(1);
  } else {
    Bytes b;
    if (!parse_hex(t.text, b)) {
      err = "'" + t.text + "' is not hex bytes, ??, \"text\" or *";
      return false;
    }
    for (uint8_t x : b) p.bytes.push_back(x);
  }
  return true;
}

// Compares the common length first, so a wrong byte is reported in preference to a wrong size.
// `at` is the index, from 0, of the first difference.
MatchResult match(const Pattern& p, const Bytes& got) {
  MatchResult r;
  size_t n = std::min(p.bytes.size(), got.size());
  for (size_t i = 0; i < n; ++i) {
    if (p.bytes[i] >= 0 && p.bytes[i] != got[i]) {
      r.ok = false;
      r.at = i;
      char buf[96];
      std::snprintf(buf, sizeof buf, "byte %zu is %02X, expected %02X", i, got[i], p.bytes[i]);
      r.why = buf;
      return r;
    }
  }
  if (got.size() < p.bytes.size() || (!p.tail && got.size() > p.bytes.size())) {
    r.ok = false;
    // The difference starts where the shorter side ends: three pattern bytes against one received
    // give 1, against four received give 3.
    r.at = n;
    char buf[96];
    std::snprintf(buf, sizeof buf, "record has %zu bytes, expected %s%zu", got.size(), p.tail ? "at least " : "",
                  p.bytes.size());
    r.why = buf;
  }
  return r;
}

// Writes the pattern in one normal form: quoted text comes out as hex, and the name of a kept tail
// is not shown.
std::string pattern_text(const Pattern& p) {
  std::string s;
  char buf[4];
  for (size_t i = 0; i < p.bytes.size(); ++i) {
    if (i) s += ' ';
    if (p.bytes[i] < 0) {
      s += "??";
    } else {
      std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned>(p.bytes[i] & 0xFF));
      s += buf;
    }
  }
  if (p.tail) s += s.empty() ? "*" : " *";
  return s;
}

// Reads the text line by line into steps and settings, then checks what spans several steps. On
// failure the result is empty and `error` starts with a line number and a colon.
std::optional<Scenario> parse_scenario(std::string_view text, std::string& error) {
  Scenario sc;
  // A name is added only after its line has parsed, so `$name` can refer to earlier lines but not
  // to its own or later ones.
  std::set<std::string> captured;
  int lineno = 0;
  // Reads `lineno` by reference, so the checks after the loop can choose the reported line by
  // setting it before they call this.
  auto fail = [&](const std::string& what) {
    error = std::to_string(lineno) + ": " + what;
    return std::nullopt;
  };
  std::string terr;
  // Helpers that have already filled `terr` are followed by `bad(terr)`, which assigns the string
  // to itself and just yields the false to return.
  auto bad = [&](const std::string& what) {
    terr = what;
    return false;
  };
  bool ok = scenario_lines(text, lineno, terr, [&](std::vector<Token>& toks) -> bool {
    const std::string& kw = toks[0].text;
    Step st;
    st.line = lineno;

    // Bytes to send: hex, "text" (EBCDIC), $name.
    auto send_pieces = [&](size_t from, std::vector<Piece>& pieces) -> bool {
      for (size_t i = from; i < toks.size(); ++i) {
        const Token& t = toks[i];
        if (t.quoted) {
          Bytes b = ebcdic(t.text);
          // Neighbouring hex and text are merged into one literal piece, recognised by its empty
          // `ref`: `04 12 $img` gives two pieces, 04 12 and the reference.
          if (!pieces.empty() && pieces.back().ref.empty())
            pieces.back().bytes.insert(pieces.back().bytes.end(), b.begin(), b.end());
          else
            pieces.push_back({b, {}});
        } else if (!t.text.empty() && t.text[0] == '$') {
          std::string name = t.text.substr(1);
          // Empty names are never captured, so a lone `$` is refused here too.
          if (!captured.count(name)) {
            terr = "no earlier expectation keeps a tail named '" + name + "'";
            return false;
          }
          pieces.push_back({{}, name});
        } else {
          Bytes b;
          if (!parse_hex(t.text, b)) {
            terr = "'" + t.text + "' is not hex bytes, \"text\" or $name";
            return false;
          }
          if (!pieces.empty() && pieces.back().ref.empty())
            pieces.back().bytes.insert(pieces.back().bytes.end(), b.begin(), b.end());
          else
            pieces.push_back({b, {}});
        }
      }
      return true;
    };
    // A pattern: hex, ??, "text", and * or *name last.
    auto pattern = [&](size_t from, Pattern& p) -> bool {
      for (size_t i = from; i < toks.size(); ++i)
        if (!pattern_token(toks[i], i + 1 == toks.size(), p, terr)) return false;
      return true;
    };
    auto number_arg = [&](long lo, long hi, long& v) -> bool {
      if (toks.size() != 2 || !parse_number(toks[1].text, lo, hi, v)) {
        terr = kw + " takes one number from " + std::to_string(lo) + " to " + std::to_string(hi);
        return false;
      }
      return true;
    };

    // Settings return before the end of the lambda and add no step, so they do not come between a
    // `split` or `pair` and its records.
    if (kw == "terminal-type") {
      if (toks.size() != 2) return bad("terminal-type takes one type, e.g. IBM-3179-2");
      sc.terminal_type = toks[1].text;
      return true;
    } else if (kw == "new-environ") {
      if (toks.size() != 1) return bad("new-environ takes nothing");
      sc.new_environ = true;
      return true;
    } else if (kw == "ibmrseed") {
      Bytes b;
      if (toks.size() != 2 || !parse_hex(toks[1].text, b) || b.size() != 8)
        return bad("ibmrseed takes 8 bytes of hex");
      sc.ibmrseed = b;
      // The seed travels inside the NEW-ENVIRON request, so giving one turns that option on.
      sc.new_environ = true;
      return true;
    } else if (kw == "expect-env") {
      // [VAR|USERVAR] NAME=VALUE; without a kind, RFC 1572's well-known
      // names are VARs and every other name a USERVAR.
      std::string kind;
      size_t at = 1;
      if (toks.size() == 3 && (toks[1].text == "VAR" || toks[1].text == "USERVAR")) kind = toks[at++].text;
      // `at` is where NAME=VALUE must stand as the last token. With too few or too many tokens
      // `nv` stays empty, and the missing '=' is reported below.
      std::string nv = toks.size() == at + 1 ? toks[at].text : std::string();
      size_t eq = nv.find('=');
      if (eq == std::string::npos || eq == 0) return bad("expect-env takes [VAR|USERVAR] NAME=VALUE");
      std::string name = nv.substr(0, eq);
      if (kind.empty()) {
        static const char* const well_known[] = {"USER", "JOB", "ACCT", "PRINTER", "SYSTEMTYPE", "DISPLAY"};
        kind = "USERVAR";
        for (const char* w : well_known)
          if (name == w) kind = "VAR";
      }
      // The value is all that follows the first '=', so it may contain '=' or be empty. The key,
      // such as "USERVAR DEVNAME", has the form Session::negotiate uses for the variables it
      // receives.
      sc.expect_env.emplace_back(kind + " " + name, nv.substr(eq + 1));
      sc.new_environ = true;
      return true;
    } else if (kw == "send") {
      st.kind = Step::Send;
      if (toks.size() < 2) return bad("send needs the bytes of a record");
      if (!send_pieces(1, st.pieces)) return bad(terr);
    } else if (kw == "record") {
      st.kind = Step::Record;
      if (toks.size() < 2 || !parse_opcode(toks[1].text, false, st.opcode))
        return bad("record takes an opcode (number or name), then [flags=HHHH] and the data");
      size_t from = 2;
      st.flags = 0;
      // Only an unquoted token in this place is read as flags; a quoted "flags=" is data.
      if (toks.size() > 2 && !toks[2].quoted && toks[2].text.rfind("flags=", 0) == 0) {
        if (!parse_flags(toks[2].text, false, st.flags)) return bad("flags= takes 4 hex digits");
        from = 3;
      }
      if (!send_pieces(from, st.pieces)) return bad(terr);
    } else if (kw == "expect") {
      st.kind = Step::Expect;
      if (toks.size() < 2) return bad("expect needs a pattern");
      if (!pattern(1, st.pattern)) return bad(terr);
    } else if (kw == "expect-record") {
      st.kind = Step::ExpectRecord;
      if (toks.size() < 2 || !parse_opcode(toks[1].text, true, st.opcode))
        return bad("expect-record takes an opcode (number, name or \?\?), then [flags=HHHH] and a pattern");
      size_t from = 2;
      st.flags = 0;
      if (toks.size() > 2 && !toks[2].quoted && toks[2].text.rfind("flags=", 0) == 0) {
        if (!parse_flags(toks[2].text, true, st.flags)) return bad("flags= takes 4 hex digits or ??");
        from = 3;
      }
      if (!pattern(from, st.pattern)) return bad(terr);
    } else if (kw == "expect-opcode") {
      st.kind = Step::ExpectOpcode;
      // parse_opcode writes an int while `st.n` is a long, hence the detour through a local.
      int op;
      if (toks.size() != 2 || !parse_opcode(toks[1].text, false, op))
        return bad("expect-opcode takes one opcode (number or name)");
      st.n = op;
    } else if (kw == "expect-aid") {
      st.kind = Step::ExpectAid;
      if (!number_arg(0, 255, st.n)) return bad(terr);
    } else if (kw == "expect-close") {
      st.kind = Step::ExpectClose;
      if (toks.size() != 1) return bad("expect-close takes nothing");
    } else if (kw == "split") {
      st.kind = Step::Split;
      // Zero is refused; as a piece size, Session::send_records would take it as no split at all.
      if (!number_arg(1, 65535, st.n)) return bad(terr);
    } else if (kw == "pair") {
      st.kind = Step::Pair;
      if (toks.size() != 1) return bad("pair takes nothing");
    } else if (kw == "sleep") {
      st.kind = Step::Sleep;
      if (!number_arg(0, 60000, st.n)) return bad(terr);
    } else if (kw == "timeout") {
      st.kind = Step::Timeout;
      if (!number_arg(1, 60000, st.n)) return bad(terr);
    } else if (kw == "close") {
      st.kind = Step::Close;
      if (toks.size() != 1) return bad("close takes nothing");
    } else if (kw == "terminal") {
      // The words are kept as a note without checking them: joined by single blanks, with quotes
      // put back around quoted tokens.
      st.kind = Step::Note;
      for (size_t i = 1; i < toks.size(); ++i) {
        if (i > 1) st.text += ' ';
        st.text += toks[i].quoted ? "\"" + toks[i].text + "\"" : toks[i].text;
      }
    } else {
      return bad("unknown keyword '" + kw + "'");
    }
    if ((st.kind == Step::Expect || st.kind == Step::ExpectRecord) && !st.pattern.capture.empty())
      captured.insert(st.pattern.capture);
    sc.steps.push_back(std::move(st));
    return true;
  });
  if (!ok) return fail(terr);

  // split takes the next record; pair the next two.
  if (int bad_step = unfollowed_split_or_pair(sc.steps, [](Step::Kind k) { return k == Step::Send || k == Step::Record; })) {
    // The check returns a step position counted from 1, with 0 meaning that nothing is wrong.
    const Step& s = sc.steps[static_cast<size_t>(bad_step - 1)];
    // By now `lineno` is at the end of the file, so the message needs the line stored in the step.
    lineno = s.line;
    return fail(s.kind == Step::Pair ? "pair must be followed by two records to send"
                                     : "split must be followed by a record to send");
  }
  if (!sc.terminal_type.empty() && sc.terminal_type.size() > 40) {
    // Settings do not remember their line, so this message carries 0 as its line number.
    lineno = 0;
    return fail("terminal type longer than 40 characters");
  }
  return sc;
}

}  // namespace host5250
