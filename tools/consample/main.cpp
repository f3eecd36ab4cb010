// consample: a small program that drives the console server the way the
// terminal core does, for trying the console by hand and for its end-to-end
// test.
//
// It creates the console by its ProgID through the machine's registry (so
// ZELConsole.dll and fennick.dll must have been registered with
// regsvrce.exe), runs Init, writes a test screen (a reverse-video title, a
// box drawn with the box characters 16..21, a block cursor), and then polls
// GetKey every millisecond as the core does. Each key it gets is printed as
// "key HH LL" on stdout and shown on the screen's last row as "last key HH
// LL" with a count. It ends when the console window is closed or after
// /seconds N (default 60).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>

#include "platform/com.h"
#include "platform/gui.h"
#include "platform/process.h"
#include "tool_cli.h"
#include "zel_interfaces.h"
#include "zel_lookup.h"

using namespace plat;

namespace {

void write_at(zel::IZELCon* con, int row, int col, const std::string& text, int attr) {
  con->WriteAt(row, col, reinterpret_cast<const uint8_t*>(text.data()), int(text.size()), attr);
}

void draw_test_screen(zel::IZELCon* con, int rows, int cols) {
  con->ClearScreen(7);
  std::string title = " ZELConsole test ";
  write_at(con, 1, 1, std::string(size_t(cols), ' '), 112);
  write_at(con, 1, std::max(1, (cols - int(title.size())) / 2 + 1), title, 112);
  // A box of 20 columns by 5 rows from row 3, column 2.
  const int w = std::min(20, cols - 2);
  std::string top = "\x14" + std::string("\xFF") + char(w - 2) + "\x11" + "\x15";
  std::string mid = "\x10" + std::string(size_t(w - 2), ' ') + "\x10";
  std::string bottom = "\x12" + std::string("\xFF") + char(w - 2) + "\x11" + "\x13";
  write_at(con, 3, 2, top, 7);
  for (int r = 4; r <= 6; ++r) write_at(con, r, 2, mid, 7);
  write_at(con, 7, 2, bottom, 7);
  write_at(con, 4, 4, "Box characters", 7);
  write_at(con, 5, 4, "REVERSE", 112);
  write_at(con, 5, 12, "normal", 7);
  write_at(con, 9, 1, "Type a key:", 7);
  write_at(con, rows, 1, "last key -- --", 7);
  con->SetCursorType(0);
  con->SetCursor(9, 13);
}

}  // namespace

int main(int argc, char** argv) {
  std::istringstream args(command_line(argc, argv));
  std::string word;
  int seconds = 60;
  while (args >> word) {
    if (word != "/seconds") continue;
    std::string v;
    args >> v;
    if (!toolcli::parse_number(v, 1, 86400, seconds))
      return toolcli::usage_error("consample", toolcli::bad_number(word, v, 1, 86400), "usage: consample [/seconds N]\n");
  }

  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  ComPtr<zel::IZELCon> con;
  HRESULT hr = zel::ZelCreateConsole(con.put());
  if (FAILED(hr)) {
    std::fprintf(stderr, "consample: cannot create the console: %s\n", com_error_text(hr).c_str());
    return 1;
  }
  hr = con->Init();
  if (hr != S_OK) {
    std::fprintf(stderr, "consample: console Init gave 0x%08X\n", unsigned(hr));
    return 1;
  }
  int rows = 0, cols = 0;
  con->GetScreenSize(&rows, &cols);
  draw_test_screen(con.get(), rows, cols);
  std::printf("ready %d %d\n", rows, cols);
  std::fflush(stdout);

  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int count = 0;
  while (std::chrono::steady_clock::now() < end) {
    int closing = 0;
    if (con->GetClosing(&closing) == S_OK && closing) break;
    uint8_t key[2] = {};
    if (con->GetKey(key, 0) == S_OK) {
      ++count;
      char line[64];
      std::snprintf(line, sizeof line, "last key %02X %02X (%d)", key[0], key[1], count);
      con->ClearArea(rows, 1, rows, cols, 7);
      write_at(con.get(), rows, 1, line, 7);
      std::printf("key %02X %02X\n", key[0], key[1]);
      std::fflush(stdout);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  con->ReleaseResource();
  con.reset();
  CoUninitialize();
  return 0;
}
