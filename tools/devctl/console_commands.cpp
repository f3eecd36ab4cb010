// devctl's console commands: read the console's screen and type into it.
//
//   devctl screen [--attrs]
//   devctl type TEXT
//   devctl key NAME|VK [--shift] [--ctrl] [--alt]
//   devctl wait screen TEXT [--timeout SECONDS]
//   devctl wait window CLASS TITLE [--timeout SECONDS]
//
// The console window is the endpoint of class ZELConsole titled "DovaClient
// Console". `screen` asks it with the registered message
// "ZELConsole.DumpScreen" and prints its rows; with --attrs also its size,
// cursor (1-based row and column, cursor type) and the attribute runs of
// every row. `type` and `key` send the messages a keyboard gives, in order
// and each waiting for the window: modifier key-down, key-down, character,
// key-up, modifier key-up (alt keys as system keys with the context bit), so
// the console's key rules and the terminal server's queue and table all run.
// Key names: F1..F24, UP, DOWN, LEFT, RIGHT, HOME, END, PGUP, PGDN, INSERT,
// DELETE, ENTER, TAB, ESC, BACKSPACE, SPACE, CAPSLOCK, a letter or digit, or
// a virtual-key number (decimal or 0x..).
// `wait` waits, at most SECONDS (120 by default), until the console shows
// TEXT (then prints the screen as `screen` does) or until a window of CLASS
// titled TITLE ("*" any) is there: what a script needs right after `devsim
// boot &`, whose programs take their time to start on a busy machine. On
// time-out it says what it waited for (and the screen shown last) on standard
// error and ends with exit code 1.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "commands.h"
#include "platform/machine.h"
#include "platform/text.h"
#include "platform/window.h"

namespace {

using namespace plat::win;

constexpr uint16_t VK_SHIFT = 0x10, VK_CONTROL = 0x11, VK_MENU = 0x12;
constexpr int64_t kAltBit = int64_t(1) << 29;

constexpr const char* kConsoleClass = "ZELConsole";
constexpr const char* kConsoleTitle = "DovaClient Console";

Hwnd console_window() {
  Hwnd h = find_window(std::string_view(kConsoleClass), std::string_view(kConsoleTitle));
  if (!h) std::fprintf(stderr, "devctl: no console window (class ZELConsole, \"DovaClient Console\")\n");
  return h;
}

// The console's rows (with --attrs its size, cursor and attribute runs too),
// waiting at most `ms` for the window's answer.
SendResult dump_screen(Hwnd h, bool attrs, uint32_t ms) {
  return send_message(h, register_window_message("ZELConsole.DumpScreen"), attrs ? 1 : 0, 0, {}, ms);
}

bool send(Hwnd h, uint32_t msg, uint64_t w, int64_t l) {
  auto r = send_message(h, msg, w, l, {}, 10000);
  if (!r) std::fprintf(stderr, "devctl: the console window did not take the message\n");
  return bool(r);
}

int cmd_screen(const devctl::Args& args) {
  bool attrs = false;
  for (auto& a : args) {
    if (a == "--attrs") attrs = true;
    else return devctl::usage_error("screen");
  }
  Hwnd h = console_window();
  if (!h) return 1;
  auto r = dump_screen(h, attrs, 10000);
  if (!r) {
    std::fprintf(stderr, "devctl: the console window did not answer\n");
    return 1;
  }
  std::fwrite(r.reply.data(), 1, r.reply.size(), stdout);
  return 0;
}

// The virtual key of a printable character, and whether it takes shift.
uint16_t vk_for_char(char16_t c, bool& shift) {
  shift = false;
  if (c >= 'a' && c <= 'z') return uint16_t(c - 'a' + 'A');
  if (c >= 'A' && c <= 'Z') {
    shift = true;
    return uint16_t(c);
  }
  if (c >= '0' && c <= '9') return uint16_t(c);
  switch (c) {
    case ' ': return 0x20;
    case '\n': case '\r': return 0x0D;
    case '\t': return 0x09;
    case ',': return 0xBC;
    case '.': return 0xBE;
    case '-': return 0xBD;
    case '/': return 0xBF;
    default: return 0;
  }
}

bool type_char(Hwnd h, char16_t c) {
  bool shift = false;
  uint16_t vk = vk_for_char(c, shift);
  if (c == '\n') c = '\r';
  if (shift && !send(h, WM_KEYDOWN, VK_SHIFT, 0)) return false;
  bool ok = send(h, WM_KEYDOWN, vk, 0) && send(h, WM_CHAR, c, 0) && send(h, WM_KEYUP, vk, 0);
  if (shift) ok = send(h, WM_KEYUP, VK_SHIFT, 0) && ok;
  return ok;
}

int cmd_type(const devctl::Args& args) {
  if (args.size() != 1) return devctl::usage_error("type");
  Hwnd h = console_window();
  if (!h) return 1;
  for (char16_t c : plat::utf8_to_u16(args[0]))
    if (!type_char(h, c)) return 1;
  return 0;
}

// The key names, in the order `devctl --help` lists them.
struct KeyName {
  const char* name;
  uint16_t vk;
};
constexpr KeyName kKeyNames[] = {
    {"UP", 0x26},       {"DOWN", 0x28},     {"LEFT", 0x25},      {"RIGHT", 0x27},  {"HOME", 0x24},
    {"END", 0x23},      {"PGUP", 0x21},     {"PAGEUP", 0x21},    {"PRIOR", 0x21},  {"PGDN", 0x22},
    {"PAGEDOWN", 0x22}, {"NEXT", 0x22},     {"INSERT", 0x2D},    {"DELETE", 0x2E}, {"ENTER", 0x0D},
    {"RETURN", 0x0D},   {"TAB", 0x09},      {"ESC", 0x1B},       {"ESCAPE", 0x1B}, {"BACKSPACE", 0x08},
    {"BACK", 0x08},     {"SPACE", 0x20},    {"CAPSLOCK", 0x14}};

// The usage line of `key` with the names it takes.
std::string key_usage() {
  std::string names;
  for (const KeyName& k : kKeyNames) names += std::string(names.empty() ? "" : ", ") + k.name;
  return "key NAME|VK [--shift] [--ctrl] [--alt]\n"
         "      NAME: F1..F24, " + names + ",\n"
         "            a letter or a digit (case ignored); VK: a virtual-key number (decimal or 0x..)";
}

bool parse_key(std::string name, uint16_t& vk) {
  for (auto& c : name) c = char(std::toupper(uint8_t(c)));
  for (const KeyName& k : kKeyNames) {
    if (name == k.name) {
      vk = k.vk;
      return true;
    }
  }
  if (name.size() >= 2 && name[0] == 'F' && std::isdigit(uint8_t(name[1]))) {
    int n = std::atoi(name.c_str() + 1);
    if (n < 1 || n > 24 || name.find_first_not_of("0123456789", 1) != std::string::npos) return false;
    vk = uint16_t(0x70 + n - 1);
    return true;
  }
  if (name.size() == 1 && std::isalnum(uint8_t(name[0]))) {
    vk = uint16_t(name[0]);
    return true;
  }
  char* end = nullptr;
  unsigned long v = std::strtoul(name.c_str(), &end, 0);
  if (name.empty() || !end || *end || v == 0 || v > 0xFF) return false;
  vk = uint16_t(v);
  return true;
}

// The character a key gives, 0 for none.
char16_t char_for_key(uint16_t vk, bool shift, bool ctrl) {
  switch (vk) {
    case 0x0D: return 13;
    case 0x09: return 9;
    case 0x1B: return 27;
    case 0x08: return 8;
    case 0x20: return 32;
    default: break;
  }
  if (vk >= 'A' && vk <= 'Z') return ctrl ? char16_t(vk - 'A' + 1) : shift ? char16_t(vk) : char16_t(vk + 32);
  if (vk >= '0' && vk <= '9' && !ctrl) return char16_t(vk);
  return 0;
}

int cmd_key(const devctl::Args& args) {
  if (args.empty()) return devctl::usage_error("key");
  bool shift = false, ctrl = false, alt = false;
  std::string name;
  for (auto& a : args) {
    if (a == "--shift") shift = true;
    else if (a == "--ctrl" || a == "--control") ctrl = true;
    else if (a == "--alt") alt = true;
    else if (name.empty()) name = a;
    else return devctl::usage_error("key");
  }
  uint16_t vk = 0;
  if (!parse_key(name, vk)) {
    std::fprintf(stderr, "devctl: unknown key \"%s\" (devctl --help lists the key names)\n", name.c_str());
    return 2;
  }
  Hwnd h = console_window();
  if (!h) return 1;
  bool ok = true;
  if (shift) ok = ok && send(h, WM_KEYDOWN, VK_SHIFT, 0);
  if (ctrl) ok = ok && send(h, WM_KEYDOWN, VK_CONTROL, 0);
  if (alt) {
    ok = ok && send(h, WM_SYSKEYDOWN, VK_MENU, kAltBit) && send(h, WM_SYSKEYDOWN, vk, kAltBit) &&
         send(h, WM_SYSKEYUP, vk, kAltBit) && send(h, WM_KEYUP, VK_MENU, 0);
  } else {
    ok = ok && send(h, WM_KEYDOWN, vk, 0);
    if (char16_t c = char_for_key(vk, shift, ctrl)) ok = ok && send(h, WM_CHAR, c, 0);
    ok = ok && send(h, WM_KEYUP, vk, 0);
  }
  if (ctrl) ok = send(h, WM_KEYUP, VK_CONTROL, 0) && ok;
  if (shift) ok = send(h, WM_KEYUP, VK_SHIFT, 0) && ok;
  return ok ? 0 : 1;
}

// The longest wait: a day.
constexpr unsigned kMaxWaitSeconds = 86400;

// `wait screen TEXT` / `wait window CLASS TITLE`, each with [--timeout SECONDS].
int cmd_wait(const devctl::Args& args) {
  devctl::Args words;
  unsigned seconds = 120;
  bool bad_timeout = false;
  std::optional<std::string> refused;  // a --timeout value that is no number of seconds (an empty one too)
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--timeout") {
      const bool given = i + 1 < args.size();
      if (given && !devctl::parse_ms(args[i + 1], seconds, kMaxWaitSeconds) && !refused) refused = args[i + 1];
      bad_timeout = bad_timeout || !given;
      ++i;
    } else {
      words.push_back(args[i]);
    }
  }
  const bool screen = words.size() == 2 && words[0] == "screen" && !words[1].empty();
  const bool window = words.size() == 3 && words[0] == "window";
  const std::string form = words.empty() ? "" : words[0];
  if (refused) return devctl::number_refused("wait", form, "--timeout", *refused, kMaxWaitSeconds);
  if (bad_timeout || (!screen && !window)) return devctl::usage_error("wait", form);

  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  auto left_ms = [&] {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return uint32_t(left < 1 ? 1 : left);
  };
  auto any_or = [](const std::string& s) { return s == "*" ? std::nullopt : std::optional<std::string_view>(s); };
  std::string last;  // the screen shown last
  bool seen_console = false;
  for (;;) {
    if (window) {
      if (find_window(any_or(words[1]), any_or(words[2]))) return 0;
    } else if (Hwnd h = find_window(std::string_view(kConsoleClass), std::string_view(kConsoleTitle))) {
      seen_console = true;
      // A window that is busy starting answers later: each ask waits at most
      // what is left of the time.
      auto r = dump_screen(h, false, std::min<uint32_t>(left_ms(), 10000));
      if (r) {
        last = r.reply;
        if (last.find(words[1]) != std::string::npos) {
          std::fwrite(last.data(), 1, last.size(), stdout);
          return 0;
        }
      }
    }
    if (Clock::now() >= end) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min<uint32_t>(left_ms(), 100)));
  }
  if (window) {
    std::fprintf(stderr, "devctl: wait: no window of class \"%s\" titled \"%s\" within %u s\n", words[1].c_str(),
                 words[2].c_str(), seconds);
  } else if (!seen_console) {
    std::fprintf(stderr, "devctl: wait: no console window (class ZELConsole, \"DovaClient Console\") within %u s\n",
                 seconds);
  } else {
    std::fprintf(stderr, "devctl: wait: the screen did not show \"%s\" within %u s; it shows:\n%s", words[1].c_str(),
                 seconds, last.c_str());
  }
  return 1;
}

}  // namespace

static devctl::Register reg_screen("screen", cmd_screen, "screen [--attrs]");
static devctl::Register reg_type("type", cmd_type, "type TEXT");
static devctl::Register reg_key("key", cmd_key, key_usage());
static devctl::Register reg_wait("wait", cmd_wait,
                                 "wait screen TEXT [--timeout SECONDS]\n"
                                 "      until the console shows TEXT, then prints the screen (120 s at most by default)\n"
                                 "  wait window CLASS TITLE [--timeout SECONDS]\n"
                                 "      until a window of CLASS titled TITLE (\"*\" any) is there");
