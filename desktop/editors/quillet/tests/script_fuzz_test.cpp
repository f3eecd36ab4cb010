// The script reader under arbitrary input (run under the sanitizers in the
// asan build): random bytes and random lines built from the keywords and
// the characters that matter (separators, "-", indicators, "NULL", blanks,
// line ends, NUL). Whatever is read writes a file of whole CR LF lines, and
// the file written is a fixed point: read again it writes the same bytes
// (while its lines stay within one read piece). Random prompt texts go
// through the checks, list texts and lines of every kind.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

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
      "term beep", "exit", "sleep", "parmchar", "log", "#", "filter", "term test", "host", "exit fail", ""};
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
  return s;
}

bool whole_crlf_lines(const std::string& text, size_t* longest) {
  if (text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0) return false;
  *longest = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t lf = text.find('\n', start);
    if (lf == std::string::npos || lf == start || text[lf - 1] != '\r') return false;
    *longest = std::max(*longest, lf - start);
    start = lf + 1;
  }
  return true;
}

TEST(ScriptFuzz, ArbitraryFilesReadAndWriteWholeLinesAndAFixedPoint) {
  std::mt19937 rng(4307);
  for (int round = 0; round < 6000; ++round) {
    std::string input = round % 2 ? random_bytes(rng, 700) : random_lines(rng);
    CScriptModel m;
    m.ReadText(input);
    for (const auto& c : m.commands) {
      (void)c->DisplayText();
      (void)c->CheckMessage();
    }
    const std::string out = m.WriteText();
    size_t longest = 0;
    ASSERT_TRUE(whole_crlf_lines(out, &longest)) << round;
    CScriptModel again;
    again.ReadText(out);
    if (longest < kScriptReadPiece - 5) {
      ASSERT_EQ(again.WriteText(), out) << "round " << round;
    } else {
      (void)again.WriteText();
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
