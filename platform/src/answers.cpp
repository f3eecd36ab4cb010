// The answers file and the box log (see answers_internal.h and msgbox.h):
// patterns matched without regard to case, the rules of ZELCE_ANSWERS, and
// the log line that every answered box or chooser leaves.
//
// Patterns: "*" matches any run of characters (line breaks too), "?" one
// character (one UTF-8 sequence), and "\n", "\t", "\r", "\*", "\?", "\\"
// stand for a line break, a tab, a CR, a literal "*", "?" and "\". The
// matcher keeps one backtracking point (the last "*"), so it is linear in
// practice and never exponential.
#include <fcntl.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "answers_internal.h"
#include "log_line.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/msgbox.h"

namespace plat {

namespace {

// One element of a compiled pattern: a byte to match (case ignored), any one
// character, or any run.
struct Tok {
  enum Kind { lit, one, run } kind;
  char c;
};

std::vector<Tok> compile(std::string_view p) {
  std::vector<Tok> out;
  for (size_t i = 0; i < p.size(); ++i) {
    char c = p[i];
    if (c == '\\' && i + 1 < p.size()) {
      char n = p[++i];
      out.push_back({Tok::lit, n == 'n' ? '\n' : n == 't' ? '\t' : n == 'r' ? '\r' : n});
    } else if (c == '*') {
      if (out.empty() || out.back().kind != Tok::run) out.push_back({Tok::run, 0});
    } else if (c == '?') {
      out.push_back({Tok::one, 0});
    } else {
      out.push_back({Tok::lit, c});
    }
  }
  return out;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// Length in bytes of the UTF-8 character starting at s[i] (1 for a stray byte).
size_t char_len(std::string_view s, size_t i) {
  size_t n = 1;
  while (i + n < s.size() && (static_cast<unsigned char>(s[i + n]) & 0xC0) == 0x80) ++n;
  return n;
}

bool glob_match(const std::vector<Tok>& pat, std::string_view s) {
  size_t pi = 0, si = 0;
  size_t star_p = SIZE_MAX, star_s = 0;
  while (si < s.size()) {
    if (pi < pat.size() && pat[pi].kind == Tok::run) {
      star_p = ++pi;
      star_s = si;
      continue;
    }
    if (pi < pat.size() && pat[pi].kind == Tok::one) {
      si += char_len(s, si);
      ++pi;
      continue;
    }
    if (pi < pat.size() && pat[pi].kind == Tok::lit && lower(pat[pi].c) == lower(s[si])) {
      ++si;
      ++pi;
      continue;
    }
    if (star_p == SIZE_MAX) return false;
    pi = star_p;
    si = ++star_s;
  }
  while (pi < pat.size() && pat[pi].kind == Tok::run) ++pi;
  return pi == pat.size();
}

std::string trim_blanks(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  return s.substr(i);
}

}  // namespace

bool caption_match(std::string_view pattern, std::string_view text) { return glob_match(compile(pattern), text); }

namespace detail {

std::vector<AnswerRule> answer_rules() {
  std::vector<AnswerRule> out;
  const char* path = std::getenv("ZELCE_ANSWERS");
  if (!path || !*path) return out;
  FILE* f = std::fopen(path, "rb");
  if (!f) return out;
  std::string line;
  int lineno = 0;
  while (read_line(f, line)) {
    ++lineno;
    if (line.empty() || line[0] == '#') continue;
    size_t t1 = line.find('\t');
    if (t1 == std::string::npos) continue;
    size_t t2 = line.find('\t', t1 + 1);
    if (t2 == std::string::npos) continue;
    out.push_back({line.substr(0, t1), line.substr(t1 + 1, t2 - t1 - 1), trim_blanks(line.substr(t2 + 1)),
                   "rule " + std::string(path) + ":" + std::to_string(lineno)});
  }
  std::fclose(f);
  return out;
}

void log_answer(std::string_view caption, std::string_view text, std::string_view choices, std::string_view answer,
                std::string_view how) {
  std::string path = boxes_log_path();
  if (path.empty()) return;
  std::string line = local_time_text() + "\t" + std::to_string(::getpid()) + "\t" +
                     escape_field(program_invocation_short_name ? program_invocation_short_name : "") + "\t" +
                     escape_field(caption) + "\t" + escape_field(text) + "\t" + std::string(choices) + "\t" +
                     escape_field(answer) + "\t" + escape_field(how) + "\n";
  append_log_line(path, line);
}

}  // namespace detail

}  // namespace plat
