// The script reader under arbitrary input (run under the sanitizers in the
// asan build): random bytes and random lines built from the keywords and
// the characters that matter (separators, "-", indicators, "NULL", blanks,
// line ends, NUL, long runs), the last line at times without its end.
// Whatever is read is written back byte for byte; after random deletions
// and additions the lines read are still there in their order; after random
// moves the file holds the same lines (a last line without its end, once a
// save ends it, as the interpreter read it: one character shorter at most). Random
// prompt texts go through the checks, list texts and lines of every kind.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "dialog.h"
#include "platform/kept_lines.h"
#include "script_model.h"

namespace {

std::string random_bytes(std::mt19937& rng, size_t max) {
  std::uniform_int_distribution<size_t> len(0, max);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string s(len(rng), '\0');
  for (char& c : s) c = char(byte(rng));
  return s;
}

std::string random_lines(std::mt19937& rng) {
  static const std::vector<std::string> words = {
      "label", "goto", "onfail", "equal", "compare", "setparm", "modify", "concat", "insert", "session",
      "host on", "host off", "host scan", "host update", "host send", "host copy", "host state", "settle",
      "term enable", "term clear", "term display", "term input", "term noecho", "term wait", "term logoff",
      "term beep", "exit", "sleep", "parmchar", "log", "#", "filter", "term test", "host", "exit fail", "",
      "label end", "label e", "goto end", "onfail end"};
  static const std::vector<std::string> bits = {
      ",", ";", "-", "$", "#", "*", "NULL", " ", "\t", "c", "7", "var07", "varEntry", "~^", "~^A5", "$c",
      "#c", "enter", "pf25", "+", "=", "$!=", "fail", "normal", ":", "\r", "\n", "\r\n", std::string(1, '\0'),
      std::string(120, 'x'), "Label1", "\xff", "%s"};
  std::uniform_int_distribution<size_t> nlines(0, 12), nbits(0, 10), w(0, words.size() - 1),
      b(0, bits.size() - 1), indent(0, 3);
  std::string s;
  for (size_t l = nlines(rng); l > 0; --l) {
    s += std::string(indent(rng), ' ') + words[w(rng)];
    for (size_t k = nbits(rng); k > 0; --k) s += bits[b(rng)];
    s += "\r\n";
  }
  if (!s.empty() && rng() % 3 == 0) s.resize(s.size() - 2);  // a last line without its end
  return s;
}

// The texts of a file's lines without the CRs that end them: a line that
// takes the file's line end at a new place (moved, or a last line that a
// line now follows) may have a CR of its text become part of that end, as
// the terminal's text-mode reader takes it either way.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> v;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    size_t end = nl == std::string::npos ? text.size() : nl;
    size_t cut = end;
    while (cut > at && text[cut - 1] == '\r') --cut;
    v.push_back(text.substr(at, cut - at));
    at = nl == std::string::npos ? text.size() : nl + 1;
  }
  return v;
}

std::string without_end_crs(std::string text) {
  while (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

// Whether a line written is the line read. The last line of a file without
// its end (`open`) may come back as the interpreter read it: without its
// last character, which the interpreter cut.
bool comes_back_as(const std::string& written, const std::string& read, bool open) {
  return written == read || (open && !read.empty() && written == without_end_crs(read.substr(0, read.size() - 1)));
}

bool sets_an_indicator(const CScriptModel& m) {
  for (const auto& c : m.commands)
    if (c->SetsIndicator()) return true;
  return false;
}

TEST(ScriptFuzz, ArbitraryFilesComeBackAndEditsLeaveTheOtherLines) {
  std::mt19937 rng(4307);
  for (int round = 0; round < 6000; ++round) {
    SCOPED_TRACE(round);
    const std::string input = round % 2 ? random_bytes(rng, 700) : random_lines(rng);
    CScriptModel m;
    m.ReadText(input);
    for (const auto& c : m.commands) {
      (void)c->DisplayText();
      (void)c->CheckMessage();
    }
    // Nothing changed: the same bytes (an empty file is a new script).
    ASSERT_EQ(m.WriteText(), input.empty() ? std::string("\r\n") : input);
    if (m.commands.empty()) continue;
    const std::vector<std::string> read = lines_of(input);
    const bool open = input.back() != '\n';  // the last line has no end
    std::uniform_int_distribution<int> op(0, 3);
    if (round % 3 == 0) {
      // Moves: the same lines, in another order.
      for (int k = 0; k < 6; ++k) {
        size_t i = std::uniform_int_distribution<size_t>(0, m.commands.size() - 1)(rng);
        size_t j = std::uniform_int_distribution<size_t>(0, m.commands.size() - 1)(rng);
        std::swap(m.commands[i], m.commands[j]);
      }
      if (sets_an_indicator(m)) continue;  // variables may be re-spelled
      std::vector<std::string> a = read, b = lines_of(m.WriteText());
      if (open) {
        auto last = std::find(b.begin(), b.end(), a.back());
        if (last == b.end())
          last = std::find_if(b.begin(), b.end(), [&](const std::string& l) { return comes_back_as(l, a.back(), true); });
        ASSERT_NE(last, b.end()) << "the last line did not come back";
        a.pop_back();
        b.erase(last);
      }
      std::sort(a.begin(), a.end());
      std::sort(b.begin(), b.end());
      ASSERT_EQ(a, b);
      continue;
    }
    // Deletions and additions: every other line read comes back, in order.
    std::vector<size_t> deleted;
    size_t added = 0;
    for (int k = 0; k < 4 && !m.commands.empty(); ++k) {
      size_t at = std::uniform_int_distribution<size_t>(0, m.commands.size() - 1)(rng);
      if (op(rng) < 2) {
        if (m.commands[at]->SourceLine() == plat::KeptLines::npos) --added;
        else deleted.push_back(m.commands[at]->SourceLine());
        m.commands.erase(m.commands.begin() + long(at));
      } else {
        int kind = std::uniform_int_distribution<int>(0, kScriptCommandCount - 1)(rng);
        m.commands.insert(m.commands.begin() + long(at), m.Create(kind));
        ++added;
      }
    }
    if (sets_an_indicator(m)) continue;
    std::vector<std::string> kept;
    for (size_t i = 0; i < read.size(); ++i)
      if (std::find(deleted.begin(), deleted.end(), i) == deleted.end()) kept.push_back(read[i]);
    const bool open_kept = open && std::find(deleted.begin(), deleted.end(), read.size() - 1) == deleted.end();
    const std::vector<std::string> out = lines_of(m.WriteText());
    ASSERT_EQ(out.size(), kept.size() + added);
    size_t next = 0;
    for (const std::string& line : out)
      if (next < kept.size() && comes_back_as(line, kept[next], open_kept && next + 1 == kept.size())) ++next;
    ASSERT_EQ(next, kept.size()) << "a line read did not come back in its place";
  }
}

// ---- What the terminal reads -----------------------------------------------------

using Reading = std::vector<dialog_line_reading>;

// Each line of a file as the terminal reads it (its text-mode reader gives
// a line with "\n", none for a last line without its end): piece by piece
// what the step runs and what a jump's label search finds there.
std::vector<Reading> readings_of(const std::string& file) {
  const plat::KeptLines lines(file);
  std::vector<Reading> out;
  for (size_t i = 0; i < lines.size(); ++i)
    out.push_back(dialog_read_pieces(lines.text(i) + (lines.end(i).empty() ? "" : "\n")));
  return out;
}

// Whether the step runs a piece as nothing: skipped, a label whatever its
// name, or the empty verb (what is left of a last piece of one character
// once the step cut it).
bool nothing(const dialog_line_reading& r) {
  return r.how == dialog_line_reading::kind::skipped || r.verb == "label" || r.verb.empty();
}

// Whether the step passes over a piece: it runs nothing there, or a word it
// does not know (which it logs).
bool passed_over(const dialog_line_reading& r) {
  static const std::vector<std::string> verbs = {"goto",  "onfail",  "exit",    "host",   "term",   "session",
                                                 "label", "log",     "sleep",   "equal",  "compare", "setparm",
                                                 "modify", "concat", "insert", "settle", "parmchar"};
  return nothing(r) || std::find(verbs.begin(), verbs.end(), r.verb) == verbs.end();
}

// The same to the label search, and to the step but for pieces it runs as
// nothing in both. A last line without its end may also go from one word
// the step passes over to another ("label" alone, which the step reads as
// "labe" and the search as a label, keeps the label).
bool alike(const Reading& a, const Reading& b, bool open = false) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].label != b[i].label) return false;
    if (a[i] == b[i] || (nothing(a[i]) && nothing(b[i]))) continue;
    if (!(open && passed_over(a[i]) && passed_over(b[i]))) return false;
  }
  return true;
}

// Random files, random deletions, additions and moves through the model: every
// line the edits did not delete reads, to the step and to a jump's label
// search, as it read in the file opened; after deletions and additions in
// its order, after moves somewhere in the file.
TEST(ScriptFuzz, UntouchedLinesReadTheSameToTheTerminalAfterEdits) {
  std::mt19937 rng(6301);
  for (int round = 0; round < 6000; ++round) {
    SCOPED_TRACE(round);
    const std::string input = round % 4 == 0 ? random_bytes(rng, 700) : random_lines(rng);
    CScriptModel m;
    m.ReadText(input);
    if (m.commands.empty()) continue;
    const plat::KeptLines in(input);
    const std::vector<Reading> before = readings_of(input);
    std::vector<bool> gone(in.size(), false);
    const bool moves = round % 3 == 0;
    for (int k = 0; k < 4 && !m.commands.empty(); ++k) {
      const size_t at = std::uniform_int_distribution<size_t>(0, m.commands.size() - 1)(rng);
      const size_t to = std::uniform_int_distribution<size_t>(0, m.commands.size() - 1)(rng);
      if (moves) {
        std::swap(m.commands[at], m.commands[to]);
      } else if (rng() % 2) {
        if (m.commands[at]->SourceLine() != plat::KeptLines::npos) gone[m.commands[at]->SourceLine()] = true;
        m.commands.erase(m.commands.begin() + long(at));
      } else {
        const int kind = std::uniform_int_distribution<int>(0, kScriptCommandCount - 1)(rng);
        m.commands.insert(m.commands.begin() + long(at), m.Create(kind));
      }
    }
    if (sets_an_indicator(m)) continue;  // variables may be re-spelled
    const std::string written = m.WriteText();
    std::vector<Reading> after = readings_of(written);
    for (size_t i = 0, next = 0; i < in.size(); ++i) {
      if (gone[i]) continue;
      if (moves) {
        auto found = std::find_if(after.begin(), after.end(),
                                  [&](const Reading& r) { return alike(r, before[i], in.end(i).empty()); });
        ASSERT_NE(found, after.end()) << "line " << i << " reads otherwise:\n" << written;
        after.erase(found);
      } else {
        while (next < after.size() && !alike(after[next], before[i], in.end(i).empty())) ++next;
        ASSERT_LT(next, after.size()) << "line " << i << " reads otherwise or moved:\n" << written;
        ++next;
      }
    }
  }
}

TEST(ScriptFuzz, ArbitraryPromptTextsInEveryKind) {
  std::mt19937 rng(1108);
  for (int round = 0; round < 3000; ++round) {
    CScriptModel m;
    m.protect_key = round % 3 ? "" : random_bytes(rng, 8);
    for (int k = 0; k < kScriptCommandCount; ++k) {
      auto cmd = m.Create(k);
      std::array<std::string, 4> texts;
      for (auto& t : texts) t = round % 5 == 0 ? "~^" + random_bytes(rng, 60) : random_bytes(rng, 60);
      cmd->AssignArguments(texts);
      (void)cmd->CheckMessage();
      (void)cmd->DisplayText();
      m.commands.push_back(std::move(cmd));
    }
    std::string out = m.WriteText();
    CScriptModel again;
    again.ReadText(out);
    (void)again.WriteText();
  }
}

}  // namespace
