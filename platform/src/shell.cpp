// The device's shell (see shell.h): screen size, work area, boot count and
// the reboot request, each a small file or named event of the machine.
#include "platform/shell.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/files.h"
#include "platform/machine.h"
#include "platform/named.h"
#include "platform/window.h"

namespace plat::shell {

namespace {

fs::path state_file(const char* name) {
  if (machine_root().empty()) return {};
  fs::path d = machine_state_dir();
  return d.empty() ? fs::path() : d / name;
}

}  // namespace

void screen_size(int& width, int& height) {
  width = 240;
  height = 320;
  std::string text;
  fs::path f = state_file("screen");
  if (f.empty() || !read_file(f, text)) return;
  int w = 0, h = 0;
  if (std::sscanf(text.c_str(), "%dx%d", &w, &h) == 2 && w >= 16 && h >= 16 && w <= 4096 && h <= 4096) {
    width = w;
    height = h;
  }
}

RECT work_area() {
  int w, h;
  screen_size(w, h);
  RECT whole{0, 0, w, h};
  std::string text;
  fs::path f = state_file("workarea");
  if (f.empty() || !read_file(f, text)) return whole;
  RECT r;
  if (std::sscanf(text.c_str(), "%d %d %d %d", &r.left, &r.top, &r.right, &r.bottom) != 4) return whole;
  if (r.left < 0 || r.top < 0 || r.right > w || r.bottom > h || r.left >= r.right || r.top >= r.bottom)
    return whole;
  return r;
}

bool set_work_area(const RECT& r) {
  int w, h;
  screen_size(w, h);
  if (r.left < 0 || r.top < 0 || r.right > w || r.bottom > h || r.left >= r.right || r.top >= r.bottom)
    return false;
  fs::path f = state_file("workarea");
  std::error_code ec;
  std::string text = std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.right) + " " +
                     std::to_string(r.bottom) + "\n";
  if (f.empty() || !replace_state_file(f, text, ec)) return false;
  for (win::Hwnd top : win::child_windows(0)) win::post_message(top, win::WM_SETTINGCHANGE, SPI_SETWORKAREA, 0);
  return true;
}

bool request_reboot() {
  HANDLE e = OpenEventA(EVENT_MODIFY_STATE, 0, kRebootEventName);
  if (!e) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  BOOL ok = SetEvent(e);
  CloseHandle(e);
  return ok != 0;
}

int boot_count() {
  std::string text;
  fs::path f = state_file("boot");
  if (f.empty() || !read_file(f, text)) return 0;
  return std::atoi(text.c_str());
}

int next_boot() {
  int n = boot_count() + 1;
  fs::path f = state_file("boot");
  std::error_code ec;
  if (!f.empty()) replace_state_file(f, std::to_string(n) + "\n", ec);
  return n;
}

}  // namespace plat::shell
