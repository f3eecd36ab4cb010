// devreg: reads and writes the registry of a simulated machine from a shell.
//
//   devreg [--machine DIR] dump [KEY]
//   devreg [--machine DIR] get KEY [VALUE]
//   devreg [--machine DIR] set KEY VALUE sz|dword|binary DATA
//   devreg [--machine DIR] delete KEY [VALUE]
//   devreg [--machine DIR] import FILE.reg
//
// KEY is a full path with its root ("HKEY_LOCAL_MACHINE\Software\X", or
// HKLM / HKCU / HKCR); names ignore case. VALUE '' is the key's default
// value. Without --machine the machine is ZELCE_ROOT; a machine folder that
// does not exist is refused ("no machine folder at PATH"), never made.
//
// dump writes REGEDIT4 text (the whole registry, or one key and everything
// below it) that `import` reads back. get prints a string as it is, a dword
// in decimal, binary data as hex bytes. set takes a dword in decimal or 0x
// hex, binary data as hex bytes (optionally separated by commas or blanks).
// Exit codes: 0 done (and --help), 1 not found or (import) some lines
// skipped, 2 usage, machine, file or store error.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/machine.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "tool_cli.h"

using namespace plat;
namespace fs = std::filesystem;

namespace {

constexpr const char* kUsage =
    "usage: devreg [--machine DIR] dump [KEY]\n"
    "       devreg [--machine DIR] get KEY [VALUE]\n"
    "       devreg [--machine DIR] set KEY VALUE sz|dword|binary DATA\n"
    "       devreg [--machine DIR] delete KEY [VALUE]\n"
    "       devreg [--machine DIR] import FILE.reg\n"
    "       devreg --help\n"
    "KEY begins with HKEY_CLASSES_ROOT, HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER\n"
    "(or HKCR, HKLM, HKCU); VALUE '' is the default value. Without --machine the\n"
    "machine is ZELCE_ROOT; the machine folder must exist.\n";

// A command given the wrong number of words.
int usage(const char* cmd) { return toolcli::usage_error("devreg", std::string(cmd) + ": wrong arguments", kUsage); }

bool parse_key(const std::string& full, HKEY& root, std::string& path) {
  if (reg::split_root(full, root, path)) return true;
  std::fprintf(stderr, "devreg: %s: key must begin with HKEY_CLASSES_ROOT, HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER\n",
               full.c_str());
  return false;
}

std::string reg_quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

std::string hex_bytes(const std::vector<uint8_t>& d, const char* sep) {
  std::string out;
  char b[4];
  for (size_t i = 0; i < d.size(); ++i) {
    std::snprintf(b, sizeof b, "%02x", d[i]);
    if (i) out += sep;
    out += b;
  }
  return out;
}

std::string reg_data(const reg::Value& v) {
  char b[32];
  if (v.type == REG_SZ) {
    if (auto s = v.as_string()) return reg_quote(*s);
  }
  if (auto n = v.as_dword()) {
    std::snprintf(b, sizeof b, "dword:%08x", *n);
    return b;
  }
  if (v.type == REG_BINARY) return "hex:" + hex_bytes(v.data, ",");
  std::vector<uint8_t> data = v.data;
  if (v.type == REG_EXPAND_SZ || v.type == REG_MULTI_SZ || v.type == REG_SZ) {
    // REGEDIT4 writes these as 8-bit text: UTF-8 here.
    std::u16string w(data.size() / 2, u'\0');
    if (!w.empty()) std::memcpy(w.data(), data.data(), w.size() * 2);
    std::string n = u16_to_utf8(w);
    data.assign(n.begin(), n.end());
  }
  std::snprintf(b, sizeof b, "hex(%x):", v.type);
  return b + hex_bytes(data, ",");
}

// What a store error number means, with what the system said when the
// store's call failed on its file (called right after it):
// "store error (error 1013: File too large)".
std::string store_error(LONG e) { return reg::error_text(e, reg::last_cause()); }

// Prints a key and everything below it; false (with a message) when the
// store could not be read.
bool dump_key(HKEY root, const std::string& path) {
  std::string full = reg::root_name(root) + (path.empty() ? "" : "\\" + path);
  auto vals = reg::values(root, path);
  auto subs = reg::subkeys(root, path);
  LONG e = vals.failed() ? vals.status() : subs.status();
  if (vals.failed() || subs.failed()) {
    std::fprintf(stderr, "devreg: %s: %s\n", full.c_str(), store_error(e).c_str());
    return false;
  }
  std::printf("[%s]\n", full.c_str());
  for (auto& v : vals) {
    std::string name = v.name.empty() ? "@" : reg_quote(v.name);
    std::printf("%s=%s\n", name.c_str(), reg_data(v).c_str());
  }
  std::printf("\n");
  for (auto& sub : subs)
    if (!dump_key(root, path.empty() ? sub : path + "\\" + sub)) return false;
  return true;
}

int cmd_dump(const std::vector<std::string>& a) {
  if (a.size() > 1) return usage("dump");
  std::printf("REGEDIT4\n\n");
  if (a.empty()) {
    for (HKEY r : {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE})
      if (!dump_key(r, "")) return 2;
    return 0;
  }
  HKEY root;
  std::string path;
  if (!parse_key(a[0], root, path)) return 2;
  if (!reg::key_exists(root, path)) {
    LONG e = static_cast<LONG>(GetLastError());
    if (e != ERROR_FILE_NOT_FOUND) {
      std::fprintf(stderr, "devreg: %s: %s\n", a[0].c_str(), store_error(e).c_str());
      return 2;
    }
    std::fprintf(stderr, "devreg: %s: no such key\n", a[0].c_str());
    return 1;
  }
  return dump_key(root, path) ? 0 : 2;
}

int cmd_get(const std::vector<std::string>& a) {
  if (a.empty() || a.size() > 2) return usage("get");
  HKEY root;
  std::string path;
  if (!parse_key(a[0], root, path)) return 2;
  std::string name = a.size() > 1 ? a[1] : "";
  auto v = reg::get_value(root, path, name);
  if (v.failed()) {
    std::fprintf(stderr, "devreg: %s: %s\n", a[0].c_str(), store_error(v.status()).c_str());
    return 2;
  }
  if (!v) {
    bool key = reg::key_exists(root, path);
    LONG e = static_cast<LONG>(GetLastError());
    if (!key && e != ERROR_FILE_NOT_FOUND) {
      std::fprintf(stderr, "devreg: %s: %s\n", a[0].c_str(), store_error(e).c_str());
      return 2;
    }
    std::fprintf(stderr, "devreg: %s: %s\n", a[0].c_str(), key ? ("no value " + reg_quote(name)).c_str() : "no such key");
    return 1;
  }
  if (auto s = v->as_string()) std::printf("%s\n", s->c_str());
  else if (auto n = v->as_dword()) std::printf("%u\n", *n);
  else std::printf("%s\n", hex_bytes(v->data, " ").c_str());
  return 0;
}

bool parse_hex(const std::string& s, std::vector<uint8_t>& out) {
  std::string digits;
  for (char c : s) {
    if (c == ',' || c == ' ' || c == ':') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    digits.push_back(c);
  }
  if (digits.size() % 2) return false;
  for (size_t i = 0; i < digits.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return true;
}

int cmd_set(const std::vector<std::string>& a) {
  if (a.size() != 4) return usage("set");
  HKEY root;
  std::string path;
  if (!parse_key(a[0], root, path)) return 2;
  const std::string &name = a[1], &type = a[2], &data = a[3];
  bool ok;
  if (type == "sz") {
    ok = reg::set_string(root, path, name, data);
  } else if (type == "dword") {
    char* end = nullptr;
    errno = 0;
    unsigned long long n = std::strtoull(data.c_str(), &end, 0);
    if (data.empty() || *end || errno || n > 0xFFFFFFFFull || data[0] == '-') {
      std::fprintf(stderr, "devreg: %s: not a 32-bit number\n", data.c_str());
      return 2;
    }
    ok = reg::set_dword(root, path, name, static_cast<uint32_t>(n));
  } else if (type == "binary") {
    std::vector<uint8_t> bytes;
    if (!parse_hex(data, bytes)) {
      std::fprintf(stderr, "devreg: %s: not hex bytes\n", data.c_str());
      return 2;
    }
    ok = reg::set_binary(root, path, name, bytes);
  } else {
    std::fprintf(stderr, "devreg: type must be sz, dword or binary\n");
    return 2;
  }
  if (!ok) {
    std::fprintf(stderr, "devreg: cannot write %s: %s\n", a[0].c_str(),
                 store_error(static_cast<LONG>(GetLastError())).c_str());
    return 2;
  }
  return 0;
}

int cmd_delete(const std::vector<std::string>& a) {
  if (a.empty() || a.size() > 2) return usage("delete");
  HKEY root;
  std::string path;
  if (!parse_key(a[0], root, path)) return 2;
  if (a.size() == 1 && path.find_first_not_of('\\') == std::string::npos) {
    std::fprintf(stderr, "devreg: a root key cannot be deleted\n");
    return 2;
  }
  bool ok = a.size() == 2 ? reg::delete_value(root, path, a[1]) : reg::delete_key(root, path);
  if (!ok) {
    LONG e = static_cast<LONG>(GetLastError());
    if (e != ERROR_FILE_NOT_FOUND) {
      std::fprintf(stderr, "devreg: %s: %s\n", a[0].c_str(), store_error(e).c_str());
      return 2;
    }
    std::fprintf(stderr, "devreg: %s: not found\n", a[0].c_str());
    return 1;
  }
  return 0;
}

int cmd_import(const std::vector<std::string>& a) {
  if (a.size() != 1) return usage("import");
  auto r = reg::import_reg_file(a[0]);
  for (auto& p : r.problems) {
    if (p.line == 0) std::fprintf(stderr, "devreg: %s\n", p.message.c_str());  // the file itself
    else std::fprintf(stderr, "%s:%d: %s\n", a[0].c_str(), p.line, p.message.c_str());
  }
  if (r.status != ERROR_SUCCESS) {
    std::fprintf(stderr, "devreg: %s: nothing imported (error %d)\n", a[0].c_str(), r.status);
    return 2;
  }
  return r.problems.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  plat::ignore_file_size_signal();
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && toolcli::is_help(args[0])) return toolcli::show_help(kUsage);
  fs::path machine;
  if (!args.empty() && args[0] == "--machine") {
    if (args.size() < 2) return toolcli::usage_error("devreg", "--machine needs a folder", kUsage);
    machine = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.empty()) return toolcli::usage_error("devreg", "no command", kUsage);
  if (toolcli::is_help(args[0])) return toolcli::show_help(kUsage);
  static const char* const kCommands[] = {"dump", "get", "set", "delete", "import"};
  const std::string cmd = args[0];
  if (std::find(std::begin(kCommands), std::end(kCommands), cmd) == std::end(kCommands))
    return toolcli::usage_error("devreg", cmd[0] == '-' ? toolcli::bad_word(cmd) : "unknown command " + cmd, kUsage);
  if (!plat::open_machine_folder(machine, "devreg")) return 2;
  args.erase(args.begin());
  return toolcli::run_guarded("devreg", 2, [&] {
    if (cmd == "dump") return cmd_dump(args);
    if (cmd == "get") return cmd_get(args);
    if (cmd == "set") return cmd_set(args);
    if (cmd == "delete") return cmd_delete(args);
    return cmd_import(args);
  });
}
