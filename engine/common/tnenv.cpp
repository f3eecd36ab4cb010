// Reader of the NEW-ENVIRON files tnenvcom.cf and tnenv.cf (see tnenv.h).
//
// Both files are text written on the desktop (CR LF line ends are common).
// A line counts up to 199 characters; its line end is removed. Each
// "name=value;" pair is taken the way the terminal always read it: the name
// runs to the first "=", the value to the next ";" (or the end of the text),
// and both must be non-empty.
#include "tnenv.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dblog.h"
#include "eng_services.h"

namespace {

// Reads one line into `line` as it counts (tnenv_line_text; the rest of
// an over-long line skipped). False at the end of the file.
bool read_line(std::FILE* f, std::string& line) {
  line.clear();
  int c;
  bool any = false;
  while ((c = std::fgetc(f)) != EOF) {
    any = true;
    if (c == '\n') break;
    if (line.size() < static_cast<size_t>(TNENV_LINE_MAX) + 1) line.push_back(static_cast<char>(c));
  }
  if (!any) return false;
  line.resize(tnenv_line_text(line).size());
  return true;
}

void copy_cut(char* dst, size_t cap, const std::string& src) {
  size_t n = src.size() < cap - 1 ? src.size() : cap - 1;
  std::memcpy(dst, src.data(), n);
  dst[n] = '\0';
}

// One pair at text[pos] (tnenv_next_pair) into name and value; moves pos
// to where the next pair starts.
bool next_pair(const std::string& text, size_t& pos, std::string& name, std::string& value) {
  tnenv_pair p;
  if (!tnenv_next_pair(text, pos, &p)) return false;
  name.assign(text, p.name, p.eq - p.name);
  value.assign(text, p.eq + 1, p.value_end - p.eq - 1);
  pos = p.end;
  return true;
}

void add_var(tnenv_set* out, const std::string& name, const std::string& value) {
  if (out->count >= TNENV_MAX_VARS) return;
  tnenv_var& v = out->vars[out->count++];
  copy_cut(v.name, sizeof v.name, name);
  copy_cut(v.value, sizeof v.value, value);
}

bool all_digits(const char* b, const char* e) {
  if (b == e) return false;
  for (const char* p = b; p < e; ++p) {
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
  }
  return true;
}

long small_number(const char* b, const char* e) {
  long v = 0;
  for (const char* p = b; p < e; ++p) {
    v = v * 10 + (*p - '0');
    if (v > 99999) return 99999;  // keeps the formatted key short; no such address part
  }
  return v;
}

}  // namespace

std::string_view tnenv_line_text(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line.substr(0, TNENV_LINE_MAX);
}

bool tnenv_next_pair(std::string_view text, size_t pos, tnenv_pair* out) {
  if (pos >= text.size()) return false;
  size_t eq = text.find('=', pos);
  if (eq == std::string_view::npos || eq == pos) return false;
  size_t semi = text.find(';', eq + 1);
  size_t vend = semi == std::string_view::npos ? text.size() : semi;
  if (vend == eq + 1) return false;
  *out = {pos, eq, vend, semi == std::string_view::npos ? text.size() : semi + 1};
  return true;
}

bool tnenv_terminal_line(std::string_view line, size_t* colon, size_t* vars_end) {
  // Split at the first ":" so that values may hold dots (a "default" line
  // with "A=1.5;" is still a default line).
  size_t c = line.find(':');
  if (c == std::string_view::npos || c == 0) return false;
  size_t bang = line.find('!', c + 1);
  size_t end = bang == std::string_view::npos ? line.size() : bang;
  if (end == c + 1) return false;
  *colon = c;
  *vars_end = end;
  return true;
}

void tnenv_line_key(const char* text, char* out, int out_size) {
  if (out_size <= 0) return;
  const char* end = text + std::strlen(text);
  const char* dot = std::strchr(text, '.');
  if (dot && all_digits(text, dot) && all_digits(dot + 1, end)) {
    std::snprintf(out, static_cast<size_t>(out_size), "%03ld.%03ld", small_number(text, dot),
                  small_number(dot + 1, end));
    return;
  }
  std::snprintf(out, static_cast<size_t>(out_size), "%s", text);
}

void tnenv_read_common(std::FILE* f, tnenv_set* out) {
  std::string line, name, value;
  while (read_line(f, line)) {
    size_t pos = 0;
    if (next_pair(line, pos, name, value)) add_var(out, name, value);
  }
}

void tnenv_read_terminal(std::FILE* f, tnenv_set* out, const char* env_key, int debug) {
  std::string line, name, value;
  while (read_line(f, line)) {
    size_t colon = 0, vars_end = 0;
    if (!tnenv_terminal_line(line, &colon, &vars_end)) continue;
    std::string id = line.substr(0, colon);
    std::string vars = line.substr(colon + 1, vars_end - colon - 1);
    char key[64];
    tnenv_line_key(id.c_str(), key, sizeof key);
    if (debug >= 2) {
      if (std::strcmp(key, id.c_str()) != 0)
        db_log("ID=%s< IP=%s< ENV=%s<", id.c_str(), key, env_key);
      else
        db_log("ID=%s< S1=%s ENV %s", id.c_str(), vars.c_str(), env_key);
    }
    bool is_default = std::strcmp(key, TNENV_DEFAULT_KEY) == 0;
    if (!is_default && std::strcmp(key, env_key) != 0) continue;
    size_t pos = 0;
    while (next_pair(vars, pos, name, value)) {
      if (name == "*CONNECT")
        copy_cut(out->devname, sizeof out->devname, value);
      else if (name == "*DEVTYPE")
        copy_cut(out->devtype, sizeof out->devtype, value);
      else if (name == "*TERMTYPE")
        copy_cut(out->ttype, sizeof out->ttype, value);
      else
        add_var(out, name, value);
    }
    if (is_default) break;
  }
}

int tnenv_load(tnenv_set* out, const char* env_key, int debug) {
  *out = tnenv_set{};
  eng_services& svc = eng_svc();
  std::string folder = svc.program_folder();
  if (std::FILE* f = svc.open_file((folder + TNENV_COMMON_FILE).c_str(), "r")) {
    tnenv_read_common(f, out);
    std::fclose(f);
  }
  if (std::FILE* f = svc.open_file((folder + TNENV_TERMINAL_FILE).c_str(), "r")) {
    tnenv_read_terminal(f, out, env_key, debug);
    std::fclose(f);
  }
  if (debug >= 3) {
    unsigned given = (out->ttype[0] ? 1u : 0u) | (out->devtype[0] ? 2u : 0u) | (out->devname[0] ? 4u : 0u);
    db_log("TN_key=%s< %d vars (%0X)", env_key, out->count, given);
    for (int i = 0; i < out->count; ++i) db_log("%s=%s", out->vars[i].name, out->vars[i].value);
  }
  return out->count;
}
