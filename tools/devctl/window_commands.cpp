// devctl's window commands: list the machine's window endpoints, send a
// message to a window and print its answer, print the message-box log, and
// grab a window of another process into a PNG file.
//
//   devctl windows
//   devctl send CLASS TITLE MSG WPARAM LPARAM [DATA]
//   devctl boxes
//   devctl shot CLASS TITLE FILE.png
//   devctl shot TITLE FILE.png
//
// CLASS or TITLE "*" matches any. MSG is a number (decimal or 0x...), a
// message name (WM_CLOSE, WM_COMMAND, WM_TIMER, WM_COPYDATA, WM_KEYDOWN,
// WM_KEYUP, WM_CHAR, WM_SETTINGCHANGE), WM_USER+N, WM_APP+N, or @NAME for
// the machine's registered message NAME. DATA travels with the message (the
// bytes of WM_COPYDATA). `send` prints the handler's result and, when the
// window replied with data, that data on the next line. A message box that is
// up (ZELCE_BOXES=show or under X) is the window "#32770" titled with its
// caption: `devctl send '#32770' 'Dova Client' WM_COMMAND 7 0` answers No.
// `shot TITLE FILE.png` takes the newest shown window whose title matches the
// pattern TITLE (as the commands of gui_commands.cpp find windows).
// The commands add themselves to devctl's table (commands.h).
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "commands.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/msgbox.h"
#include "platform/window.h"
#include "platform/window_control.h"
#include "tool_cli.h"

namespace {

using namespace plat::win;

std::optional<std::string_view> any_or(const std::string& s) {
  if (s == "*") return std::nullopt;
  return std::string_view(s);
}

// A message number or parameter: decimal or 0x hex, negative too.
bool parse_number(const std::string& s, int64_t& out) {
  long long v = 0;
  if (!toolcli::parse_number(s, LLONG_MIN, LLONG_MAX, v, true)) return false;
  out = v;
  return true;
}

bool parse_message(const std::string& s, uint32_t& msg) {
  struct Named {
    const char* name;
    uint32_t value;
  } static const names[] = {{"WM_NULL", WM_NULL},
                            {"WM_DESTROY", WM_DESTROY},
                            {"WM_CLOSE", WM_CLOSE},
                            {"WM_SETTINGCHANGE", WM_SETTINGCHANGE},
                            {"WM_COPYDATA", WM_COPYDATA},
                            {"WM_KEYDOWN", WM_KEYDOWN},
                            {"WM_KEYUP", WM_KEYUP},
                            {"WM_CHAR", WM_CHAR},
                            {"WM_SYSKEYDOWN", WM_SYSKEYDOWN},
                            {"WM_SYSKEYUP", WM_SYSKEYUP},
                            {"WM_COMMAND", WM_COMMAND},
                            {"WM_TIMER", WM_TIMER},
                            {"WM_USER", WM_USER},
                            {"WM_APP", WM_APP}};
  if (!s.empty() && s[0] == '@') {
    msg = register_window_message(s.substr(1));
    return msg != 0;
  }
  std::string base = s, add;
  if (size_t plus = s.find('+'); plus != std::string::npos) {
    base = s.substr(0, plus);
    add = s.substr(plus + 1);
  }
  int64_t n = 0, k = 0;
  bool found = false;
  for (auto& x : names)
    if (plat::name_equal(base, x.name)) {
      n = x.value;
      found = true;
    }
  if (!found && !parse_number(base, n)) return false;
  if (!add.empty() && !parse_number(add, k)) return false;
  if (n + k < 0 || n + k > 0xFFFFFFFFll) return false;
  msg = uint32_t(n + k);
  return true;
}

Hwnd find_or_complain(const std::string& cls, const std::string& title) {
  Hwnd h = find_window(any_or(cls), any_or(title));
  if (!h) std::fprintf(stderr, "devctl: no window of class \"%s\" titled \"%s\"\n", cls.c_str(), title.c_str());
  return h;
}

int cmd_windows(const devctl::Args& args) {
  if (!args.empty()) {
    return devctl::usage_error("windows");
  }
  std::printf("%-16s %7s %-16s %-20s %s\n", "HWND", "PID", "PARENT", "CLASS", "TITLE");
  for (auto& w : list_windows())
    std::printf("%016llx %7d %016llx %-20s \"%s\"\n", static_cast<unsigned long long>(w.hwnd), int(w.pid),
                static_cast<unsigned long long>(w.parent), w.class_name.c_str(), w.title.c_str());
  return 0;
}

int cmd_send(const devctl::Args& args) {
  if (args.size() < 5 || args.size() > 6) {
    return devctl::usage_error("send");
  }
  uint32_t msg = 0;
  int64_t w = 0, l = 0;
  if (!parse_message(args[2], msg)) {
    std::fprintf(stderr, "devctl: bad message \"%s\"\n", args[2].c_str());
    return 2;
  }
  for (auto [name, text, out] : {std::tuple{"WPARAM", &args[3], &w}, std::tuple{"LPARAM", &args[4], &l}}) {
    if (parse_number(*text, *out)) continue;
    std::fprintf(stderr, "devctl: %s takes a number, not %s\n", name, text->c_str());
    return 2;
  }
  Hwnd h = find_or_complain(args[0], args[1]);
  if (!h) return 1;
  auto r = send_message(h, msg, uint64_t(w), l, args.size() == 6 ? args[5] : std::string(), 10000);
  switch (r.status) {
    case SendStatus::ok: break;
    case SendStatus::timeout: std::fprintf(stderr, "devctl: the window did not answer in time\n"); return 1;
    case SendStatus::no_window: std::fprintf(stderr, "devctl: the window is gone\n"); return 1;
    default: std::fprintf(stderr, "devctl: the message could not be delivered\n"); return 1;
  }
  std::printf("%lld\n", static_cast<long long>(r.result));
  if (!r.reply.empty()) {
    std::fwrite(r.reply.data(), 1, r.reply.size(), stdout);
    if (r.reply.back() != '\n') std::putchar('\n');
  }
  return 0;
}

int cmd_boxes(const devctl::Args& args) {
  if (!args.empty()) {
    return devctl::usage_error("boxes");
  }
  std::string text;
  plat::read_file(plat::boxes_log_path(), text);  // no log yet: no boxes
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}

int cmd_shot(const devctl::Args& args) {
  if (args.size() != 3 && args.size() != 2) {
    return devctl::usage_error("shot");
  }
  Hwnd h = 0;
  if (args.size() == 3) {
    h = find_or_complain(args[0], args[1]);
  } else {
    // Any request a shown window answers names it; a hidden one declines.
    h = plat::winctl::control_titled(args[0], {"controls"}).hwnd;
    if (!h) std::fprintf(stderr, "devctl: no shown window titled \"%s\"\n", args[0].c_str());
  }
  if (!h) return 1;
  auto r = grab_window_png(h, 10000);
  if (!r) {
    std::fprintf(stderr, "devctl: %s\n", r.status == SendStatus::no_window ? "the window has nothing to grab"
                                         : r.status == SendStatus::timeout ? "the window did not answer in time"
                                                                           : "the grab failed");
    return 1;
  }
  std::error_code ec;
  const std::string& file = args.back();
  // What killed saves left beside the picture's file goes first, as every
  // program that saves a user's files does.
  plat::remove_leftover_new_files(std::filesystem::path(file).parent_path());
  if (!plat::replace_file(file, r.reply, ec)) {
    std::fprintf(stderr, "devctl: cannot write %s: %s\n", file.c_str(), ec.message().c_str());
    return 1;
  }
  return 0;
}

}  // namespace

static devctl::Register reg_windows("windows", cmd_windows, "windows");
static devctl::Register reg_send("send", cmd_send, "send CLASS TITLE MSG WPARAM LPARAM [DATA]");
static devctl::Register reg_boxes("boxes", cmd_boxes, "boxes");
static devctl::Register reg_shot("shot", cmd_shot, "shot CLASS TITLE FILE.png\n  shot TITLE FILE.png");
