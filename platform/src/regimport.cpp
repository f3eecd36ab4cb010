// REGEDIT4 import: turns a .reg text into one registry transaction (see
// registry.h, reg::import_reg). This is what regmerge.exe does on the device.
//
// The text is read line by line. A line ending in a backslash inside a hex
// list continues on the next line. Each entry is parsed on its own; an entry
// that cannot be used is reported with its line number and skipped, and
// values that follow a section that could not be used are skipped with it.
// Everything that parsed is applied at the end in one Batch, so a failing
// store leaves the registry as it was.
#include <cstring>

#include "platform/files.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace plat::reg {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads a quoted string with \\ and \" escapes starting at s[0] == '"'.
// On success `used` is the number of characters taken, closing quote included.
bool quoted(std::string_view s, std::string& out, size_t& used) {
  out.clear();
  if (s.empty() || s[0] != '"') return false;
  for (size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\\') {
      if (i + 1 >= s.size()) return false;
      char n = s[++i];
      if (n != '\\' && n != '"') return false;
      out.push_back(n);
    } else if (c == '"') {
      used = i + 1;
      return true;
    } else {
      out.push_back(c);
    }
  }
  return false;
}

// "xx,xx,..." -> bytes (spaces allowed, trailing comma allowed).
bool hex_list(std::string_view s, std::vector<uint8_t>& out, std::string& why) {
  out.clear();
  size_t i = 0;
  auto skip_blank = [&] {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  };
  skip_blank();
  while (i < s.size()) {
    int hi = hexval(s[i]);
    if (hi < 0) {
      why = "bad hex byte";
      return false;
    }
    int v = hi;
    ++i;
    if (i < s.size() && hexval(s[i]) >= 0) v = v * 16 + hexval(s[i++]);
    out.push_back(static_cast<uint8_t>(v));
    skip_blank();
    if (i >= s.size()) break;
    if (s[i] != ',') {
      why = "hex bytes must be separated by commas";
      return false;
    }
    ++i;
    skip_blank();
  }
  return true;
}

std::vector<uint8_t> utf16_bytes(const std::u16string& w) {
  std::vector<uint8_t> out(w.size() * 2);
  if (!out.empty()) std::memcpy(out.data(), w.data(), out.size());
  return out;
}

struct Parser {
  ImportResult result;
  Batch batch;
  bool have_key = false;  // a usable [KEY] section is open
  bool bad_section = false;
  HKEY root = nullptr;
  std::string path;
  bool unicode_hex = false;  // REGEDIT5: hex(1/2/7) data is UTF-16 already

  void problem(int line, std::string msg) { result.problems.push_back({line, std::move(msg)}); }

  void section(int line, std::string_view s) {
    // s is "[...]" possibly with trailing text after ']'.
    size_t close = s.rfind(']');
    if (close == std::string_view::npos || trim(s.substr(close + 1)).size() != 0) {
      problem(line, "section line without closing ']'");
      have_key = false;
      bad_section = true;
      return;
    }
    std::string_view name = s.substr(1, close - 1);
    bool remove = !name.empty() && name[0] == '-';
    if (remove) name.remove_prefix(1);
    HKEY r;
    std::string p;
    if (!split_root(name, r, p)) {
      problem(line, "unknown root key in [" + std::string(name) + "]");
      have_key = false;
      bad_section = true;
      return;
    }
    for (size_t at = 0; at <= p.size();) {
      size_t end = p.find('\\', at);
      if (end == std::string::npos) end = p.size();
      if (utf8_to_u16(std::string_view(p).substr(at, end - at)).size() > REG_MAX_KEY_NAME) {
        problem(line, "key name longer than 255 characters");
        have_key = false;
        bad_section = true;
        return;
      }
      at = end + 1;
    }
    bad_section = false;
    if (remove) {
      if (p.find_first_not_of('\\') == std::string::npos) {
        problem(line, "a root key cannot be deleted");
        have_key = false;
        return;
      }
      batch.delete_key(r, p);
      ++result.applied;
      have_key = false;
      return;
    }
    batch.create_key(r, p);
    ++result.applied;
    have_key = true;
    root = r;
    path = std::move(p);
  }

  void value(int line, std::string_view s) {
    if (!have_key) {
      if (!bad_section) problem(line, "value outside a [KEY] section");
      else problem(line, "value of a section that could not be used");
      return;
    }
    std::string name;
    size_t pos;
    if (s[0] == '@') {
      pos = 1;
    } else if (!quoted(s, name, pos)) {
      problem(line, "bad value name");
      return;
    }
    if (utf8_to_u16(name).size() > REG_MAX_VALUE_NAME) {
      problem(line, "value name too long");
      return;
    }
    std::string_view rest = trim(s.substr(pos));
    if (rest.empty() || rest[0] != '=') {
      problem(line, "'=' expected after the value name");
      return;
    }
    rest = trim(rest.substr(1));
    if (rest == "-") {
      batch.delete_value(root, path, name);
      ++result.applied;
      return;
    }
    Value v;
    v.name = name;
    if (!rest.empty() && rest[0] == '"') {
      std::string text;
      size_t used;
      if (!quoted(rest, text, used) || trim(rest.substr(used)).size() != 0) {
        problem(line, "bad string data");
        return;
      }
      std::u16string w = utf8_to_u16(text);
      w.push_back(u'\0');
      v.type = REG_SZ;
      v.data = utf16_bytes(w);
    } else if (rest.substr(0, 6) == "dword:") {
      std::string_view digits = rest.substr(6);
      if (digits.empty() || digits.size() > 8) {
        problem(line, "dword needs 1 to 8 hex digits");
        return;
      }
      uint32_t n = 0;
      for (char c : digits) {
        int h = hexval(c);
        if (h < 0) {
          problem(line, "bad dword digit");
          return;
        }
        n = n * 16 + static_cast<uint32_t>(h);
      }
      v.type = REG_DWORD;
      v.data.resize(4);
      std::memcpy(v.data.data(), &n, 4);
    } else if (rest.substr(0, 3) == "hex") {
      std::string_view h = rest.substr(3);
      DWORD type = REG_BINARY;
      if (!h.empty() && h[0] == '(') {
        size_t close = h.find(')');
        if (close == std::string_view::npos || close < 2 || close > 9) {
          problem(line, "bad hex(type)");
          return;
        }
        uint32_t t = 0;
        for (char c : h.substr(1, close - 1)) {
          int d = hexval(c);
          if (d < 0) {
            problem(line, "bad hex(type)");
            return;
          }
          t = t * 16 + static_cast<uint32_t>(d);
        }
        type = t;
        h = h.substr(close + 1);
      }
      if (h.empty() || h[0] != ':') {
        problem(line, "':' expected after hex");
        return;
      }
      std::string why;
      if (!hex_list(h.substr(1), v.data, why)) {
        problem(line, why);
        return;
      }
      if (type != REG_NONE && type != REG_SZ && type != REG_EXPAND_SZ && type != REG_BINARY &&
          type != REG_DWORD && type != REG_MULTI_SZ) {
        problem(line, "value type " + std::to_string(type) + " is not kept by this registry");
        return;
      }
      if (type == REG_DWORD && v.data.size() != 4) {
        problem(line, "hex(4) needs exactly 4 bytes");
        return;
      }
      if ((type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) && !unicode_hex) {
        // REGEDIT4 writes these as 8-bit text; the store keeps UTF-16.
        std::string text(v.data.begin(), v.data.end());
        v.data = utf16_bytes(utf8_to_u16(text));
      }
      v.type = type;
    } else {
      problem(line, "unknown data form");
      return;
    }
    batch.set(root, path, v);
    ++result.applied;
  }
};

}  // namespace

ImportResult import_reg(std::string_view text) {
  Parser p;
  // Physical lines.
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  size_t i = 0;
  // Header: the first line that is not blank.
  while (i < lines.size() && trim(lines[i]).empty()) ++i;
  std::string_view head = i < lines.size() ? trim(lines[i]) : std::string_view();
  if (head.substr(0, 3) == "\xEF\xBB\xBF") head.remove_prefix(3);
  if (head == "Windows Registry Editor Version 5.00") {
    p.unicode_hex = true;
  } else if (head != "REGEDIT4") {
    p.problem(static_cast<int>(i + 1), "not a REGEDIT4 file (first line must be REGEDIT4)");
    p.result.status = ERROR_BADDB;
    p.result.applied = 0;
    return p.result;
  }
  ++i;
  for (; i < lines.size(); ++i) {
    int line_no = static_cast<int>(i + 1);
    std::string_view l = trim(lines[i]);
    if (l.empty() || l[0] == ';') continue;
    if (l[0] == '[') {
      p.section(line_no, l);
      continue;
    }
    if (l[0] != '"' && l[0] != '@') {
      p.problem(line_no, "line not understood");
      continue;
    }
    // Hex lists continue over lines ending in a backslash.
    std::string joined(l);
    auto is_hex_entry = [&] {
      size_t eq = joined.find("=hex");
      return eq != std::string::npos;
    };
    while (!joined.empty() && joined.back() == '\\' && is_hex_entry() && i + 1 < lines.size()) {
      joined.pop_back();
      joined += trim(lines[++i]);
    }
    p.value(line_no, joined);
  }
  if (p.batch.empty()) return p.result;
  p.result.status = p.batch.commit();
  if (p.result.status != ERROR_SUCCESS) p.result.applied = 0;
  return p.result;
}

ImportResult import_reg_file(const std::string& host_path) {
  // Read whole and at once: a folder, a missing or unreadable file is one
  // reported problem (its reason named), never an exception.
  std::string raw;
  std::error_code ec;
  if (!read_file(host_path, raw, ec)) {
    ImportResult r;
    r.status = ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted ? ERROR_ACCESS_DENIED
                                                                                                : ERROR_FILE_NOT_FOUND;
    r.problems.push_back({0, "cannot read " + host_path + ": " + ec.message()});
    return r;
  }
  if (raw.size() >= 2 && static_cast<unsigned char>(raw[0]) == 0xFF && static_cast<unsigned char>(raw[1]) == 0xFE) {
    std::u16string w((raw.size() - 2) / 2, u'\0');
    if (!w.empty()) std::memcpy(w.data(), raw.data() + 2, w.size() * 2);
    raw = u16_to_utf8(w);
  } else if (raw.size() >= 3 && raw.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    raw.erase(0, 3);
  }
  return import_reg(raw);
}

}  // namespace plat::reg
