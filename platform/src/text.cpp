// UTF-8 and UTF-16 conversions for wide text (see text.h).
#include "platform/text.h"

namespace plat {

namespace {

// Decodes the UTF-8 sequence at s[i] into cp and steps i past it; false (i
// stepped one byte) for a byte that starts no well-formed sequence: a stray
// continuation byte, a sequence cut short, an overlong form, a surrogate or
// a code point past U+10FFFF.
bool next_code_point(std::string_view s, size_t& i, char32_t& cp) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  size_t need;
  if (c < 0x80) { cp = c; need = 0; }
  else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; need = 1; }
  else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; need = 2; }
  else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; need = 3; }
  else { ++i; return false; }
  for (size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) { ++i; return false; }
    unsigned char d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) { ++i; return false; }
    cp = (cp << 6) | (d & 0x3F);
  }
  static const char32_t min_for[4] = {0, 0x80, 0x800, 0x10000};
  if (cp < min_for[need] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) { ++i; return false; }
  i += need + 1;
  return true;
}

}  // namespace

std::u16string utf8_to_u16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    char32_t cp;
    if (!next_code_point(s, i, cp)) {
      out.push_back(0xFFFD);
      continue;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(char16_t(0xD800 + (cp >> 10)));
      out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(char16_t(cp));
    }
  }
  return out;
}

bool is_utf8(std::string_view s) {
  size_t i = 0;
  char32_t cp;
  while (i < s.size())
    if (!next_code_point(s, i, cp)) return false;
  return true;
}

std::string u16_to_utf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t cp = s[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) out.push_back(char(cp));
    else if (cp < 0x800) { out.push_back(char(0xC0 | (cp >> 6))); out.push_back(char(0x80 | (cp & 0x3F))); }
    else if (cp < 0x10000) {
      out.push_back(char(0xE0 | (cp >> 12)));
      out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(char(0xF0 | (cp >> 18)));
      out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

size_t u16_len(const char16_t* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

std::string next_command_word(std::string_view& rest) {
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  std::string word;
  if (!rest.empty() && rest.front() == '"') {
    rest.remove_prefix(1);
    size_t q = rest.find('"');
    word = std::string(rest.substr(0, q));
    rest.remove_prefix(q == std::string_view::npos ? rest.size() : q + 1);
  } else {
    size_t b = rest.find(' ');
    word = std::string(rest.substr(0, b));
    rest.remove_prefix(b == std::string_view::npos ? rest.size() : b);
  }
  return word;
}

}  // namespace plat
