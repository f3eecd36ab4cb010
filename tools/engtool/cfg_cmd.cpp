// engtool cfg / engtool setup: look at a terminal configuration the way the
// engine reads it.
//
//   engtool cfg dump FILE.cf [--emul 5250|3270|vt]
//       loads the file with the loader of that build and prints every field
//       of the configuration record with its value and where the value came
//       from (default, file, or unset), then each line counted as an error
//       with what was wrong ("line 4: no key foo for the 5250 and 3270
//       builds"), then "N entries, M errors". The exit code is the error
//       count (capped at 100), 101 when the file cannot be read, 102 for a
//       command line it does not take.
//   engtool setup --cf FILE.cf --version 7.8.2 [--cfk FILE.cfk] [--model M --keyboard K]
//     (every key-map line the reader refuses is listed first, with its reason)
//       runs the terminal set-up against a simulated terminal that reports
//       the given firmware version, and prints the frames it sends, one line
//       per frame, message by message.
//
// Both read the files named where they are: the engine asks for them by the
// device paths it knows (the program folder's tnvt.cf, a key map), and the
// services installed here give it the named files under those paths and no
// other file, so that nothing is copied and a file that can be read is
// read, whatever the disk or a file-size limit allows to be written.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cfg_load.h"
#include "cfg_rec.h"
#include "cfk_keymap.h"
#include "dblog.h"
#include "host_files.h"
#include "port.h"
#include "term_setup.h"
#include "tip.h"
#include "tool_cli.h"

namespace fs = std::filesystem;

int tip_frames_main(int mode, const std::vector<uint8_t>& message);

namespace {

const char* origin_name(cfg_origin o) {
  switch (o) {
    case cfg_origin::defaults: return "default";
    case cfg_origin::file: return "file";
    case cfg_origin::none: break;
  }
  return "unset";
}

constexpr const char* kConfigPath = "\\Program Files\\Brevann\\ZELCE\\tnvt.cf";
constexpr const char* kKeyMapPath = "\\Program Files\\Brevann\\ZELCE\\engtool-keys.cfk";

// The engine's services with a few device paths that stand for files of
// this computer; every other device file is missing. Installed while it
// lives.
class NamedFiles final : public host_files {
 public:
  NamedFiles() : host_files(eng_svc()), prev_(eng_set_services(this)) {}
  ~NamedFiles() override { eng_set_services(prev_); }
  // The device path `device` reads the file `host` (relative to the
  // working folder or absolute).
  void name(std::string device, std::string host) { files_[std::move(device)] = std::move(host); }
  // The file `device` stands for opened as the engine will open it: false
  // with the cause on standard error ("TOOL: cannot read PATH: reason").
  bool readable(const char* tool, const std::string& device) {
    std::FILE* f = open_file(device.c_str(), "r");
    if (!f) {
      std::fprintf(stderr, "%s: cannot read %s: %s\n", tool, files_[device].c_str(), std::strerror(errno));
      return false;
    }
    std::fclose(f);
    return true;
  }

  std::string program_folder() override { return "\\Program Files\\Brevann\\ZELCE\\"; }
  std::FILE* open_file(const char* device_path, const char* mode) override {
    const char* host = find(device_path);
    if (!host || !mode || mode[0] != 'r' || std::strchr(mode, '+')) {
      errno = host ? EACCES : ENOENT;
      return nullptr;
    }
    return host_open(host, "r");
  }
  int stat_file(const char* device_path, int64_t* size) override {
    const char* host = find(device_path);
    std::error_code ec;
    const auto n = host ? fs::file_size(host, ec) : 0;
    if (!host || ec) return -1;
    *size = static_cast<int64_t>(n);
    return 0;
  }
  int remove_file(const char*) override { return -1; }

 private:
  const char* find(const char* device_path) const {
    auto it = device_path ? files_.find(device_path) : files_.end();
    return it == files_.end() ? nullptr : it->second.c_str();
  }
  eng_services* prev_;
  std::map<std::string, std::string> files_;
};

int parse_emul(const std::string& s, int* emul, cfg_family* family) {
  if (s == "5250") { *emul = CFG_EMUL_5250; *family = cfg_family::ibm; return 0; }
  if (s == "3270") { *emul = CFG_EMUL_3270; *family = cfg_family::ibm; return 0; }
  if (s == "vt" || s == "100") { *emul = CFG_EMUL_VT; *family = cfg_family::vt; return 0; }
  return -1;
}

// Each line the loader counted as an error, with what was wrong, in file
// order: "line N: ..." (lines from 1).
void print_errors(const std::string& text, int emul, cfg_family family) {
  cfg_text_reading r;
  cfg_read_text(text, emul, family, r);
  std::vector<std::pair<size_t, std::string>> errors;
  for (size_t line : r.unreadable_lines) errors.emplace_back(line, "not a key=value; entry");
  const char* build = family == cfg_family::vt ? "the VT build" : "the 5250 and 3270 builds";
  for (const cfg_text_entry& e : r.entries) {
    if (!e.def)
      errors.emplace_back(e.line, "no key " + e.key + " for " + build);
    else if (!e.stored)
      errors.emplace_back(e.line, e.key + "=" + e.value + ": " + cfg_refusal(*e.def, e.value));
  }
  std::stable_sort(errors.begin(), errors.end(), [](auto& a, auto& b) { return a.first < b.first; });
  for (const auto& [line, what] : errors) std::printf("line %zu: %s\n", line + 1, what.c_str());
}

int cfg_dump(int argc, char** argv) {
  std::string file, emul_text = "5250";
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--emul" && i + 1 >= argc) {
      std::fprintf(stderr, "engtool cfg dump: --emul needs a value\n");
      return 102;
    }
    if (a == "--emul") emul_text = argv[++i];
    else if (file.empty() && !a.empty() && a[0] != '-') file = a;
    else { std::fprintf(stderr, "engtool cfg dump: %s\n", toolcli::bad_word(a).c_str()); return 102; }
  }
  int emul;
  cfg_family family;
  if (file.empty() || parse_emul(emul_text, &emul, &family) != 0) {
    toolcli::usage_error("engtool cfg dump", file.empty() ? "no FILE.cf named" : "no emulation " + emul_text,
                         "usage: engtool cfg dump FILE.cf [--emul 5250|3270|vt]");
    return 102;
  }
  if (!toolcli::readable_file("engtool cfg dump", file)) return 101;
  NamedFiles files;
  files.name(kConfigPath, file);
  if (!files.readable("engtool cfg dump", kConfigPath)) return 101;
  cfg_reset_state();
  static cfg_rec rec;
  std::memset(&rec, 0, sizeof rec);
  errno = 0;
  int errors = cfg_load_file(kConfigPath, &rec, emul, family);
  if (errors < 0) {
    std::fprintf(stderr, "engtool cfg dump: cannot read %s: %s\n", file.c_str(), std::strerror(errno ? errno : EIO));
    return 101;
  }
  for (const cfg_key_def& def : cfg_key_table()) {
    if (def.alias) continue;
    if (family == cfg_family::vt ? def.family == cfg_family::ibm : def.family == cfg_family::vt) continue;
    const char* origin = origin_name(cfg_key_origin(def));
    if (def.secret) {
      // A secret is shown as set or not, never as its value.
      std::printf("%-12s = \"%s\" (%s)\n", def.key, cfg_text_field(&rec, def)[0] ? "*" : "", origin);
    } else if (def.is_text()) {
      std::printf("%-12s = \"%s\" (%s)\n", def.key, cfg_text_field(&rec, def), origin);
    } else {
      std::printf("%-12s = %d (%s)\n", def.key, static_cast<int>(*cfg_int_field(&rec, def)), origin);
    }
  }
  if (errors > 0) {
    std::string text, why;
    if (toolcli::read_file(file, text, why)) print_errors(text, emul, family);
  }
  std::printf("%d entries, %d errors\n", cfg_last_entries(), errors);
  return errors > 100 ? 100 : errors;
}

int setup_cmd(int argc, char** argv) {
  std::string cf, cfk, version = "7.8.2", model = "3900", keyboard = "54";
  for (int i = 0; i + 1 < argc; i += 2) {
    std::string a = argv[i], v = argv[i + 1];
    if (a == "--cf") cf = v;
    else if (a == "--cfk") cfk = v;
    else if (a == "--version") version = v;
    else if (a == "--model") model = v;
    else if (a == "--keyboard") keyboard = v;
    else { std::fprintf(stderr, "engtool setup: unknown option %s\n", a.c_str()); return 2; }
  }
  if (argc % 2 != 0 || cf.empty() || version.size() > 5 || model.size() > 4 || keyboard.size() > 2) {
    return toolcli::usage_error("engtool setup",
                                argc % 2 != 0 ? std::string(argv[argc - 1]) + " needs a value"
                                : cf.empty()  ? "no --cf FILE.cf named"
                                              : "a value is too long",
                                "usage: engtool setup --cf FILE.cf --version V (at most 5 characters) [--cfk FILE.cfk]\n"
                                "                     [--model M (4)] [--keyboard K (2)]");
  }
  if (!toolcli::readable_file("engtool setup", cf) || (!cfk.empty() && !toolcli::readable_file("engtool setup", cfk)))
    return 1;
  NamedFiles files;
  files.name(kConfigPath, cf);
  if (!cfk.empty()) files.name(kKeyMapPath, cfk);
  if (!files.readable("engtool setup", kConfigPath) || (!cfk.empty() && !files.readable("engtool setup", kKeyMapPath)))
    return 1;
  cfg_reset_state();
  tip_reset_state();
  tip_setup_reset();
  port_reset();
  static cfg_rec rec;
  std::memset(&rec, 0, sizeof rec);
  int errors = cfg_cf_load(kConfigPath, &rec, CFG_EMUL_5250);
  if (errors > 0) std::printf("(configuration: %d errors)\n", errors);
  if (!cfk.empty()) {
    // The key map is named by its full device path, which the key-map reader
    // takes as it is when no model-specific file exists.
    tip_set_kbdmap(kKeyMapPath);
    // Each line the key-map reader refuses is listed with its reason.
    tip_set_refused_listener([](const char* line, const char* reason) {
      std::printf("refused line: %s (%s)\n", line, reason);
    });
  }
  // The simulated terminal: the link answers the query with this identity.
  uint8_t id[PORT_IDENT_LEN - 1] = {};
  std::memset(id, ' ', 11);
  std::memcpy(id, model.data(), model.size());
  std::memcpy(id + 4, keyboard.data(), keyboard.size());
  std::memcpy(id + 6, version.data(), version.size());
  id[11] = 16;
  id[12] = 20;
  port_set_ident(id);
  port_set_term(11);
  if (tip_setup(11, 1, nullptr, 0) != 0) {
    std::fprintf(stderr, "engtool setup: the set-up failed\n");
    return 1;
  }
  std::printf("firmware level %d\n", tip_get_rev());
  uint8_t buf[PORT_DATA_MAX];
  int len = 0, n = 0;
  while (port_dequeue(buf, sizeof buf, &len) == 1) {
    std::printf("message %d (%d bytes):\n", ++n, len);
    if (tip_frames_main(1, std::vector<uint8_t>(buf, buf + len)) != 0) return 1;
  }
  return 0;
}

}  // namespace

int cfg_main(int argc, char** argv) {
  if (argc >= 1 && std::string(argv[0]) == "dump") return cfg_dump(argc - 1, argv + 1);
  toolcli::usage_error("engtool cfg", argc == 0 ? "no command" : "unknown command " + std::string(argv[0]),
                       "usage: engtool cfg dump FILE.cf [--emul 5250|3270|vt]");
  return 102;
}

int setup_main(int argc, char** argv) { return setup_cmd(argc, argv); }
