// devctl's commands for the windows of programs' GUI threads: the dialogs,
// frames and sheets of the desktop programs and the hand-held's dialogs,
// driven as a person would (platform/window_control.h).
//
//   devctl dialogs                        every window that answers, one line each
//   devctl controls TITLE                 its controls: name class enabled visible label value
//   devctl get TITLE CONTROL              a control's value (a list: one line per row)
//   devctl items TITLE CONTROL            the entries of a combo box or the rows of a list
//   devctl set TITLE CONTROL VALUE        types, picks, checks or turns to a tab
//   devctl press TITLE CONTROL            clicks a button (after replying)
//   devctl menu TITLE "File>Save As..."   chooses a menu command (after replying)
//   devctl layout TITLE                   the window's layout faults, one a line
//                                         (exit code 1 when there is any)
//   devctl display                        whether the programs' windows can be
//                                         shown on the display the environment
//                                         names (exit code 1, with why, when not)
//
// TITLE is a pattern as in the answers file ("*" any run, "?" one character,
// case ignored); the newest shown window whose title matches answers.
// CONTROL is a control's object name ("id1000", a member name), the text of
// its label, or its caption. A refused request ends with exit code 1 and the
// window's reason on standard error.
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "platform/gui.h"
#include "platform/window.h"
#include "platform/window_control.h"

namespace {

using namespace plat;

// Sends a request to the window titled `title`; with `print`, writes the
// reply as one or more lines (an empty value as an empty line).
int ask(const std::string& title, const std::vector<std::string>& words, bool print) {
  winctl::Answer a = winctl::control_titled(title, words);
  if (!a.hwnd) {
    std::fprintf(stderr, "devctl: no shown window titled \"%s\"\n", title.c_str());
    return 1;
  }
  if (a.result != winctl::kDone) {
    std::fprintf(stderr, "devctl: %s\n", a.reply.c_str());
    return 1;
  }
  if (print) {
    std::fwrite(a.reply.data(), 1, a.reply.size(), stdout);
    if (a.reply.empty() || a.reply.back() != '\n') std::putchar('\n');
  }
  return 0;
}

int cmd_dialogs(const devctl::Args& args) {
  if (!args.empty()) return devctl::usage_error("dialogs");
  std::printf("%-16s %7s %-20s %-7s %-5s %s\n", "HWND", "PID", "CLASS", "VISIBLE", "MODAL", "TITLE");
  for (const win::WindowInfo& w : win::list_windows()) {
    win::SendResult r = winctl::control_window(w.hwnd, {"info"}, 3000);
    if (!r || r.result != winctl::kDone) continue;
    // class, visible, modal, title
    std::vector<std::string> f;
    size_t s = 0;
    for (size_t t; f.size() < 3 && (t = r.reply.find('\t', s)) != std::string::npos; s = t + 1)
      f.push_back(r.reply.substr(s, t - s));
    f.push_back(r.reply.substr(s));
    if (f.size() != 4) continue;
    std::printf("%016llx %7d %-20s %-7s %-5s \"%s\"\n", static_cast<unsigned long long>(w.hwnd), int(w.pid),
                f[0].c_str(), f[1] == "1" ? "yes" : "no", f[2] == "1" ? "yes" : "no", f[3].c_str());
  }
  return 0;
}

int cmd_controls(const devctl::Args& args) {
  if (args.size() != 1) return devctl::usage_error("controls");
  winctl::Answer a = winctl::control_titled(args[0], {"controls"});
  if (a.hwnd && a.result == winctl::kDone && a.reply.empty()) return 0;  // no controls: no lines
  return ask(args[0], {"controls"}, true);
}

int cmd_get(const devctl::Args& args) {
  if (args.size() != 2) return devctl::usage_error("get");
  return ask(args[0], {"get", args[1]}, true);
}

int cmd_items(const devctl::Args& args) {
  if (args.size() != 2) return devctl::usage_error("items");
  winctl::Answer a = winctl::control_titled(args[0], {"items", args[1]});
  if (a.hwnd && a.result == winctl::kDone && a.reply.empty()) return 0;  // no entries: no lines
  return ask(args[0], {"items", args[1]}, true);
}

int cmd_set(const devctl::Args& args) {
  if (args.size() != 3) return devctl::usage_error("set");
  return ask(args[0], {"set", args[1], args[2]}, false);
}

int cmd_press(const devctl::Args& args) {
  if (args.size() != 2) return devctl::usage_error("press");
  return ask(args[0], {"press", args[1]}, false);
}

int cmd_menu(const devctl::Args& args) {
  if (args.size() != 2) return devctl::usage_error("menu");
  return ask(args[0], {"menu", args[1]}, false);
}

int cmd_layout(const devctl::Args& args) {
  if (args.size() != 1) return devctl::usage_error("layout");
  winctl::Answer a = winctl::control_titled(args[0], {"layout"});
  if (a.hwnd && a.result == winctl::kDone) {
    std::fwrite(a.reply.data(), 1, a.reply.size(), stdout);
    return a.reply.empty() ? 0 : 1;
  }
  return ask(args[0], {"layout"}, true);
}

// The programs' windows are shown where the environment says, or drawn in
// memory (QT_QPA_PLATFORM=offscreen); otherwise why not.
int cmd_display(const devctl::Args& args) {
  if (!args.empty()) return devctl::usage_error("display");
  const std::string problem = plat::gui::display_problem();
  if (!problem.empty()) {
    std::printf("no display: %s\n", problem.c_str());
    return 1;
  }
  std::printf(plat::gui::headless() ? "no display needed: windows are drawn in memory\n"
                                    : "windows are shown on the display\n");
  return 0;
}

}  // namespace

static devctl::Register reg_display("display", cmd_display, "display");
static devctl::Register reg_dialogs("dialogs", cmd_dialogs, "dialogs");
static devctl::Register reg_controls("controls", cmd_controls, "controls TITLE");
static devctl::Register reg_get("get", cmd_get, "get TITLE CONTROL");
static devctl::Register reg_items("items", cmd_items, "items TITLE CONTROL");
static devctl::Register reg_set("set", cmd_set, "set TITLE CONTROL VALUE");
static devctl::Register reg_press("press", cmd_press, "press TITLE CONTROL");
static devctl::Register reg_menu("menu", cmd_menu, "menu TITLE \"File>Save As...\"");
static devctl::Register reg_layout("layout", cmd_layout, "layout TITLE");
