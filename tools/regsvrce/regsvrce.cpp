// regsvrce.exe: loads an in-process server library of the machine and calls
// its DllRegisterServer (or, with /u, its DllUnregisterServer).
//
//   regsvrce.exe [/s] [/u] <device path of the library>
//
// The options come first; everything after them is ONE path, blanks
// included, because the installer passes " /s \Program Files\Brevann\ZELCE\x.dll"
// without quotes. A path in double quotes has them removed. /s runs
// silently; otherwise the outcome is reported as one line on standard output.
//
// `regsvrce.exe --help` prints the usage on standard output. A command line
// without a path, or with a word beginning with "--" in its place, is a
// usage error: the usage goes to standard error (nothing with /s).
//
// Exit codes: 0 done (and --help), 2 bad command line or no machine folder,
// 3 the library could not be loaded (missing, a folder, unreadable, not a
// library: the reason follows the path), 4 it has no such entry point, 5 the
// entry point reported a failure.
// The library stays loaded until the program ends (never unloaded early).
#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/com.h"
#include "platform/machine.h"
#include "platform/process.h"
#include "tool_cli.h"

namespace {

using plat::HRESULT;

struct Options {
  bool silent = false;
  bool unregister = false;
  std::string path;
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Options are "/s" and "/u" (either case, "-" also accepted), each standing
// alone; the first word that is no option starts the path.
Options parse_command_line(std::string_view cl) {
  Options o;
  size_t i = 0;
  for (;;) {
    while (i < cl.size() && is_blank(cl[i])) ++i;
    if (i + 1 < cl.size() && (cl[i] == '/' || cl[i] == '-') && (i + 2 == cl.size() || is_blank(cl[i + 2]))) {
      char c = static_cast<char>(cl[i + 1] | 0x20);
      if (c == 's') { o.silent = true; i += 2; continue; }
      if (c == 'u') { o.unregister = true; i += 2; continue; }
    }
    break;
  }
  std::string_view rest = cl.substr(i);
  while (!rest.empty() && is_blank(rest.back())) rest.remove_suffix(1);
  if (rest.size() >= 2 && rest.front() == '"' && rest.back() == '"') rest = rest.substr(1, rest.size() - 2);
  o.path.assign(rest);
  return o;
}

void report(const Options& o, const std::string& text) {
  if (!o.silent) {
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);  // the outcome line comes before any reason on standard error
  }
}

constexpr const char* kUsage =
    "usage: regsvrce.exe [/s] [/u] LIBRARY\n"
    "LIBRARY is a device path in the machine folder (ZELCE_ROOT), blanks allowed;\n"
    "/u unregisters, /s reports nothing.\n";

// Why a library did not load: the file's own state first (missing, a folder,
// unreadable), else what the loader said.
std::string why_not_loaded(const std::filesystem::path& host) {
  std::string why;
  if (!toolcli::can_read(host.string(), why)) return why;
  const char* e = ::dlerror();
  return e ? e : "not a library";
}

}  // namespace

int main(int argc, char** argv) {
  const std::string cl = plat::command_line(argc, argv);
  if (toolcli::is_help(cl) || cl == "/?") return toolcli::show_help(kUsage);
  Options o = parse_command_line(cl);
  if (o.path.empty()) return o.silent ? 2 : toolcli::usage_error("regsvrce", "no library named", kUsage);
  // A word that begins with "--" is an option this program does not have
  // (a device path begins with "\" or a name), refused before any machine
  // folder is looked for.
  if (o.path.rfind("--", 0) == 0) {
    const std::string word = o.path.substr(0, o.path.find_first_of(" \t"));
    return o.silent ? 2 : toolcli::usage_error("regsvrce", toolcli::bad_word(word), kUsage);
  }
  if (!plat::open_machine_folder({}, "regsvrce")) return 2;
  const char* entry = o.unregister ? "DllUnregisterServer" : "DllRegisterServer";

  std::error_code ec;
  auto host = plat::map_path(o.path, ec);
  void* lib = host ? ::dlopen(host->c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE) : nullptr;
  if (!lib) {
    report(o, "Failed to load " + o.path + ".");
    if (!o.silent) std::fprintf(stderr, "regsvrce: %s: %s\n", o.path.c_str(), host ? why_not_loaded(*host).c_str()
                                                                                   : ec.message().c_str());
    return 3;
  }
  auto fn = reinterpret_cast<HRESULT (*)()>(::dlsym(lib, entry));
  if (!fn) {
    report(o, o.path + " was loaded, but the " + entry + " entry point was not found.");
    return 4;
  }
  plat::CoInitializeEx(nullptr, plat::COINIT_MULTITHREADED);
  HRESULT hr = fn();
  plat::CoUninitialize();
  if (plat::FAILED(hr)) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
    report(o, std::string(entry) + " in " + o.path + " failed. Return code was: " + code + " (" +
                  plat::com_error_text(hr) + ")");
    return 5;
  }
  report(o, std::string(entry) + " in " + o.path + " succeeded.");
  return 0;
}
