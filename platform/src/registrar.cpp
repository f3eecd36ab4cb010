// Registration scripts: the lexer and parser that turn a library's script
// into a tree of keys, and the two walks over that tree that register and
// remove it (see registrar.h for the grammar and the removal rules).
//
// Everything from the script is checked before it reaches the store: names
// are bounded by the registry's limits, blocks by a nesting limit (the parser
// recurses), numbers by 32 bits. Both walks gather their changes in one
// registry batch and commit it at the end.
#include "platform/registrar.h"

#include <cctype>
#include <charconv>
#include <optional>

#include "platform/machine.h"
#include "platform/text.h"

namespace plat::registrar {

namespace {

constexpr size_t kMaxScript = 1u << 20;
constexpr int kMaxDepth = 32;

struct Token {
  enum Kind { end, word, quoted, open, close, equals } kind = end;
  std::string text;
  int line = 1;
};

class Lexer {
 public:
  explicit Lexer(std::string_view s) : s_(s) {}

  // False with an error message for an unterminated quote.
  bool next(Token& t, std::string& error) {
    skip_space();
    t = Token{};
    t.line = line_;
    if (i_ >= s_.size()) return true;
    char c = s_[i_];
    if (c == '=') { ++i_; t.kind = Token::equals; return true; }
    if (c == '}') { ++i_; t.kind = Token::close; return true; }
    if (c == '\'') return quoted(t, error);
    if (c == '{') {
      // A lone brace opens a block; "{...}" glued to text is a class id.
      char n = i_ + 1 < s_.size() ? s_[i_ + 1] : ' ';
      if (is_space(n) || n == '{' || n == '}' || n == '\'' || n == '=') {
        ++i_;
        t.kind = Token::open;
        return true;
      }
      size_t j = s_.find('}', i_);
      size_t stop = i_;
      while (stop < s_.size() && !is_space(s_[stop]) && s_[stop] != '=' && s_[stop] != '\'') ++stop;
      if (j != std::string_view::npos && j < stop) stop = j + 1;
      t.kind = Token::word;
      t.text.assign(s_.substr(i_, stop - i_));
      i_ = stop;
      return true;
    }
    size_t stop = i_;
    while (stop < s_.size() && !is_space(s_[stop]) && s_[stop] != '=' && s_[stop] != '{' && s_[stop] != '}' &&
           s_[stop] != '\'')
      ++stop;
    t.kind = Token::word;
    t.text.assign(s_.substr(i_, stop - i_));
    i_ = stop;
    return true;
  }

 private:
  static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }
  void skip_space() {
    while (i_ < s_.size() && is_space(s_[i_])) {
      if (s_[i_] == '\n') ++line_;
      ++i_;
    }
  }
  bool quoted(Token& t, std::string& error) {
    ++i_;
    t.kind = Token::quoted;
    while (i_ < s_.size()) {
      char c = s_[i_++];
      if (c == '\'') {
        if (i_ < s_.size() && s_[i_] == '\'') { t.text.push_back('\''); ++i_; continue; }
        return true;
      }
      if (c == '\n') ++line_;
      t.text.push_back(c);
    }
    error = "line " + std::to_string(t.line) + ": unterminated quoted text";
    return false;
  }

  std::string_view s_;
  size_t i_ = 0;
  int line_ = 1;
};

bool keyword(const Token& t, std::string_view k) { return t.kind == Token::word && name_equal(t.text, k); }

class Parser {
 public:
  Parser(std::string_view text, const Replacements& repl) : lex_(text), repl_(repl) {}

  bool parse(Script& out) {
    if (!advance()) return false;
    while (tok_.kind != Token::end) {
      if (tok_.kind != Token::word) return fail("a root key name (HKCR, HKLM, HKCU) expected");
      Root r;
      std::string path;
      if (!reg::split_root(tok_.text, r.root, path) || !path.empty())
        return fail("unknown root '" + tok_.text + "'");
      if (!advance()) return false;
      if (tok_.kind != Token::open) return fail("'{' expected after the root");
      if (!advance()) return false;
      if (!block(r.keys, nullptr, 1)) return false;
      out.roots.push_back(std::move(r));
    }
    return true;
  }

  const std::string& error() const { return error_; }

 private:
  bool advance() {
    std::string err;
    if (!lex_.next(tok_, err)) { error_ = err; return false; }
    return true;
  }
  bool fail(const std::string& what) {
    if (error_.empty()) error_ = "line " + std::to_string(tok_.line) + ": " + what;
    return false;
  }

  // Replaces %NAME% and %% in one word.
  bool expand(const std::string& in, std::string& out) {
    out.clear();
    for (size_t i = 0; i < in.size(); ++i) {
      if (in[i] != '%') { out.push_back(in[i]); continue; }
      size_t j = in.find('%', i + 1);
      if (j == std::string::npos) return fail("'%' without its closing '%'");
      std::string_view name(in.data() + i + 1, j - i - 1);
      if (name.empty()) {
        out.push_back('%');
      } else {
        bool found = false;
        for (const auto& [k, v] : repl_) {
          if (name_equal(k, name)) { out += v; found = true; break; }
        }
        if (!found) return fail("unknown replacement %" + std::string(name) + "%");
      }
      i = j;
    }
    return true;
  }

  // A name (key or value): a bare word or quoted text, expanded.
  bool name(std::string& out, bool key) {
    if (tok_.kind != Token::word && tok_.kind != Token::quoted) return fail("a name expected");
    if (!expand(tok_.text, out)) return false;
    if (key) {
      if (out.empty()) return fail("empty key name");
      if (out.size() > REG_MAX_KEY_NAME) return fail("key name too long");
      if (out.find('\\') != std::string::npos) return fail("key name with a backslash");
    } else if (out.size() > REG_MAX_VALUE_NAME) {
      return fail("value name too long");
    }
    if (out.find('\0') != std::string::npos) return fail("name with a zero byte");
    return advance();
  }

  // "= s 'text'" or "= d 'number'" (the '=' is the current token).
  bool data(Data& d) {
    if (!advance()) return false;
    if (tok_.kind != Token::word) return fail("a value type (s or d) expected");
    bool is_text = name_equal(tok_.text, "s");
    bool is_num = name_equal(tok_.text, "d");
    if (!is_text && !is_num) return fail("unsupported value type '" + tok_.text + "'");
    if (!advance()) return false;
    if (tok_.kind != Token::word && tok_.kind != Token::quoted) return fail("value data expected");
    std::string text;
    if (!expand(tok_.text, text)) return false;
    if (text.find('\0') != std::string::npos) return fail("text with a zero byte");
    if (is_text) {
      d.kind = Data::text;
      d.str = std::move(text);
    } else {
      d.kind = Data::number;
      std::string_view v = text;
      int base = 10;
      if (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) { v.remove_prefix(2); base = 16; }
      uint32_t n = 0;
      auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n, base);
      if (v.empty() || ec != std::errc() || p != v.data() + v.size()) return fail("bad number '" + text + "'");
      d.num = n;
    }
    return advance();
  }

  // The entries of a block, up to and including its closing brace.
  bool block(std::vector<Key>& keys, std::vector<std::pair<std::string, Data>>* values, int depth) {
    if (depth > kMaxDepth) return fail("blocks nested too deeply");
    for (;;) {
      if (tok_.kind == Token::close) return advance();
      if (tok_.kind == Token::end) return fail("'}' missing at the end");
      if (keyword(tok_, "val")) {
        if (!values) return fail("'val' directly under a root");
        if (!advance()) return false;
        std::string n;
        if (!name(n, false)) return false;
        if (tok_.kind != Token::equals) return fail("'=' expected after the value name");
        Data d;
        if (!data(d)) return false;
        values->emplace_back(std::move(n), std::move(d));
        continue;
      }
      Key k;
      if (keyword(tok_, "NoRemove")) {
        k.flag = Key::no_remove;
        if (!advance()) return false;
      } else if (keyword(tok_, "ForceRemove")) {
        k.flag = Key::force_remove;
        if (!advance()) return false;
      }
      if (!name(k.name, true)) return false;
      if (tok_.kind == Token::equals) {
        k.has_default = true;
        if (!data(k.def)) return false;
      }
      if (tok_.kind == Token::open) {
        if (!advance()) return false;
        if (!block(k.keys, &k.values, depth + 1)) return false;
      }
      keys.push_back(std::move(k));
    }
  }

  Lexer lex_;
  const Replacements& repl_;
  Token tok_;
  std::string error_;
};

reg::Value to_value(const std::string& name, const Data& d) {
  reg::Value v;
  v.name = name;
  if (d.kind == Data::number) {
    v.type = REG_DWORD;
    v.data = {static_cast<uint8_t>(d.num), static_cast<uint8_t>(d.num >> 8), static_cast<uint8_t>(d.num >> 16),
              static_cast<uint8_t>(d.num >> 24)};
  } else {
    v.type = REG_SZ;
    std::u16string w = utf8_to_u16(d.str);
    for (char16_t c : w) {
      v.data.push_back(static_cast<uint8_t>(c));
      v.data.push_back(static_cast<uint8_t>(c >> 8));
    }
    v.data.push_back(0);
    v.data.push_back(0);
  }
  return v;
}

// True when the stored value `name` of `path` holds exactly `d`. A read the
// store could not answer sets `err`.
bool holds(HKEY root, const std::string& path, const std::string& name, const Data& d, LONG& err) {
  if (d.kind == Data::number) {
    auto n = reg::get_dword(root, path, name);
    if (n.failed()) err = n.status();
    return n && *n == d.num;
  }
  auto s = reg::get_string(root, path, name);
  if (s.failed()) err = s.status();
  return s && *s == d.str;
}

void add_register(reg::Batch& b, HKEY root, const std::string& parent, const Key& k, bool under_force) {
  std::string path = parent.empty() ? k.name : parent + "\\" + k.name;
  bool force = k.flag == Key::force_remove;
  // A forced key is replaced whole (deleting one that is not there does nothing).
  if (force && !under_force) b.delete_key(root, path);
  b.create_key(root, path);
  if (k.has_default) b.set(root, path, to_value("", k.def));
  for (const auto& [n, d] : k.values) b.set(root, path, to_value(n, d));
  for (const Key& c : k.keys) add_register(b, root, path, c, under_force || force);
}

// Gathers the removals below one key; true when the key will be gone. A
// read the store could not answer sets `err` (and nothing may be removed
// on a guess).
bool add_unregister(reg::Batch& b, HKEY root, const std::string& parent, const Key& k, LONG& err) {
  std::string path = parent.empty() ? k.name : parent + "\\" + k.name;
  if (!reg::key_exists(root, path)) {
    if (GetLastError() != static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) err = static_cast<LONG>(GetLastError());
    return true;
  }
  if (k.flag == Key::force_remove) {
    b.delete_key(root, path);
    return true;
  }
  std::vector<std::string> gone;
  for (const Key& c : k.keys)
    if (add_unregister(b, root, path, c, err)) gone.push_back(c.name);
  for (const auto& [n, d] : k.values)
    if (holds(root, path, n, d, err)) b.delete_value(root, path, n);
  if (k.flag == Key::no_remove) return false;
  auto subs = reg::subkeys(root, path);
  if (subs.failed()) {
    err = subs.status();
    return false;
  }
  for (const std::string& sub : subs) {
    bool going = false;
    for (const std::string& g : gone) going = going || name_equal(g, sub);
    if (!going) return false;  // something else lives below it
  }
  if (k.has_default && !holds(root, path, "", k.def, err)) return false;  // taken over by another library
  b.delete_key(root, path);
  return true;
}

}  // namespace

bool parse(std::string_view text, const Replacements& repl, Script& out, std::string& error) {
  out = Script{};
  if (text.size() > kMaxScript) {
    error = "script too long";
    return false;
  }
  Parser p(text, repl);
  if (!p.parse(out)) {
    error = p.error();
    out = Script{};
    return false;
  }
  return true;
}

HRESULT apply(const Script& script, bool do_register) {
  reg::Batch b;
  LONG err = ERROR_SUCCESS;
  for (const Root& r : script.roots) {
    for (const Key& k : r.keys) {
      if (do_register) add_register(b, r.root, "", k, false);
      else add_unregister(b, r.root, "", k, err);
    }
  }
  if (err != ERROR_SUCCESS) return REGDB_E_READREGDB;
  if (b.empty()) return S_OK;
  return b.commit() == ERROR_SUCCESS ? S_OK : REGDB_E_WRITEREGDB;
}

HRESULT run(std::string_view text, const Replacements& repl, bool do_register, std::string* error) {
  Script s;
  std::string err;
  if (!parse(text, repl, s, err)) {
    if (error) *error = err;
    return DISP_E_EXCEPTION;
  }
  return apply(s, do_register);
}

}  // namespace plat::registrar
