// otapeer's scenario files: one step per line, words split as tiphost
// splits them (quoted texts stay one word, "#" starts a comment). A step is
// a verb, then key=value options, then its other words: byte pieces for
// send, request and expect, a name and a file for serve, a number of
// milliseconds for quiet, pause and timeout.
#include <cstdlib>
#include <sstream>
#include <string_view>

#include "otapeer.h"
#include "tool_cli.h"

namespace otapeer {

namespace {

struct Verb {
  const char* name;
  Step::Kind kind;
};
constexpr Verb kVerbs[] = {
    {"discover", Step::Discover}, {"reply", Step::Reply},     {"datagram", Step::Datagram},
    {"check-answer", Step::CheckAnswer}, {"accept", Step::Accept}, {"send", Step::Send},
    {"request", Step::Request},   {"expect", Step::Expect},   {"aborted", Step::Aborted}, {"quiet", Step::Quiet},
    {"closed", Step::Closed},     {"close", Step::Close},     {"serve", Step::Serve},
    {"end", Step::End},           {"pause", Step::Pause},     {"timeout", Step::Timeout},
};

bool number(const std::string& s, long lo, long hi, long& out) { return tiphost::int_arg(s.c_str(), lo, hi, out); }

// The options that take numbers, by step, with their ranges (block numbers
// and error codes are 16 bits on the wire, sizes 32).
struct NumberOption {
  Step::Kind kind;
  const char* key;
  long long lo, hi;
  bool list = false;  // numbers separated by commas
};
constexpr NumberOption kNumberOptions[] = {
    {Step::Reply, "status", 0, 255},
    {Step::Reply, "kind", 0, 255},
    {Step::Reply, "marker", 0, 255},
    {Step::Request, "gap", 0, 600000},
    {Step::Request, "pieces", 1, 65536, true},
    {Step::Send, "pieces", 1, 65536, true},
    {Step::Send, "gap", 0, 600000},
    {Step::Serve, "kind", 0, 0xFFFFFFFF},
    {Step::Serve, "size", 0, 0xFFFFFFFF},
    {Step::Serve, "error", 0, 0xFFFF},
    {Step::Serve, "wrong-block", 1, 0xFFFF},
    {Step::Serve, "bad-opcode", 1, 0xFFFF},
    {Step::Serve, "refuse", 1, 0xFFFF},
    {Step::Serve, "oversize", 1, 0xFFFF},
    {Step::Serve, "no-ack", 1, 0xFFFF},
    {Step::Serve, "close-after", 1, 0xFFFF},
    {Step::Serve, "unkept", 0, 0xFFFF},
    {Step::Serve, "code", 0, 0xFFFF},
    {Step::Serve, "refused", 0, 0xFFFF},
    {Step::Serve, "gap", 0, 600000},
    {Step::Serve, "pieces", 1, 65536, true},
};

// An option word: key=value with the key in lower case letters and '-'.
bool option(const std::string& w, std::string& key, std::string& value) {
  size_t eq = w.find('=');
  if (eq == std::string::npos || eq == 0 || w[0] == '"') return false;
  for (size_t i = 0; i < eq; ++i)
    if (!((w[i] >= 'a' && w[i] <= 'z') || w[i] == '-')) return false;
  key = w.substr(0, eq);
  value = w.substr(eq + 1);
  return true;
}

}  // namespace

bool parse_scenario(const std::string& text, std::vector<Step>& steps, std::string& error) {
  std::istringstream in(text);
  std::string line;
  int no = 0;
  while (std::getline(in, line)) {
    ++no;
    std::vector<std::string> words;
    std::string e;
    auto bad = [&](const std::string& what) {
      error = "line " + std::to_string(no) + ": " + what;
      return false;
    };
    if (!tiphost::split_words(line, words, e)) return bad(e);
    if (words.empty()) continue;
    Step s;
    s.line = no;
    s.text = line;
    bool known = false;
    for (const Verb& v : kVerbs)
      if (words[0] == v.name) {
        s.kind = v.kind;
        known = true;
      }
    if (!known) return bad("unknown step '" + words[0] + "'");
    for (size_t i = 1; i < words.size(); ++i) {
      std::string k, v;
      if (s.pieces.empty() && option(words[i], k, v)) s.opts[k] = v;
      else if (s.kind == Step::Reply && words[i] == "once") s.opts["once"] = "1";
      else if (s.kind == Step::Serve && words[i] == "resend") s.opts["resend"] = "1";
      else if (s.kind == Step::Serve && words[i] == "unkept") s.opts["unkept"] = "0";
      else if (s.kind == Step::Send || s.kind == Step::Expect || s.kind == Step::Datagram ||
               (s.kind == Step::Request && !s.args.empty()))
        s.pieces.push_back(words[i]);
      else
        s.args.push_back(words[i]);
    }
    // Number options are checked now, so that a scenario with a word where
    // a number belongs is refused before anything is played.
    for (const NumberOption& n : kNumberOptions) {
      auto it = s.opts.find(n.key);
      if (s.kind != n.kind || it == s.opts.end()) continue;
      if (n.list) {
        std::stringstream list(it->second);
        std::string part;
        long long v = 0;
        bool whole = !it->second.empty();
        while (whole && std::getline(list, part, ',')) whole = toolcli::parse_number(part, n.lo, n.hi, v);
        if (!whole)
          return bad(std::string(n.key) + "= takes numbers from " + std::to_string(n.lo) + " to " + std::to_string(n.hi) +
                     " separated by commas, not " + it->second);
        continue;
      }
      long long v = 0;
      const bool hex = std::string_view(n.key) == "marker";
      // The marker is a byte in hexadecimal, as a dump shows it.
      if (hex ? !(it->second.size() == 2 && toolcli::parse_number("0x" + it->second, n.lo, n.hi, v, true))
              : !toolcli::parse_number(it->second, n.lo, n.hi, v))
        return bad(toolcli::bad_number(std::string(n.key) + "=", it->second, n.lo, n.hi) +
                   (hex ? " (two hex digits)" : ""));
    }
    // Byte pieces are checked now (placeholders stand for six or four bytes).
    if (!s.pieces.empty()) {
      std::vector<std::string> probe;
      for (const std::string& p : s.pieces) probe.push_back(p == "{mac}" ? "000000000000" : p == "{ip}" ? "00000000" : p);
      Pattern pat;
      if (!tiphost::parse_pieces(probe, 0, s.kind == Step::Expect, pat, e)) return bad(e);
    }
    switch (s.kind) {
      case Step::Quiet:
      case Step::Pause:
      case Step::Timeout:
        if (s.args.size() != 1 || !number(s.args[0], 0, 600000, s.number)) return bad("needs milliseconds");
        break;
      case Step::Request:
        if (s.args.size() != 1 || !number(s.args[0], 0, 255, s.number)) return bad("needs a request code 0-255");
        break;
      case Step::Serve:
        if (s.args.size() != 2) return bad("serve NAME FILE [options]");
        break;
      case Step::Send:
      case Step::Expect:
      case Step::Datagram:
        if (s.pieces.empty()) return bad("needs byte pieces");
        break;
      default:
        if (!s.args.empty()) return bad("unexpected '" + s.args[0] + "'");
        break;
    }
    steps.push_back(std::move(s));
  }
  return true;
}

}  // namespace otapeer
