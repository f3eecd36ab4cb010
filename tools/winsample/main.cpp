// winsample: one window that other processes find and talk to.
//
// It opens a window of class ZELConsole titled "DovaClient Console" (the
// console's own class and title, so the emulators' single-instance check and
// `devctl` can be tried against it), with a child endpoint "Sample Panel",
// draws a few lines of text, blinks a cursor with a 500 ms timer, and answers:
//   WM_USER+1 (a, b)        -> a + b
//   WM_USER+2 data          -> reply "pong:" + data, result = data length
//   WM_USER+3 (n) posted    -> checks that n counts 0, 1, 2, ... in order
//   WM_USER+4               -> posts seen in order so far, -1 after a gap
//   WM_USER+5 data          -> the registered number of the name in data
//   WM_USER+6 (a, b) data   -> sends WM_USER+1 (a, b) to the window whose
//                              handle is data (16 hex digits), result + 1
//   WM_USER+7 (ms)          -> sleeps ms milliseconds, then returns 7
//   WM_USER+8               -> returns 8, and the program ends at once after
//                              (a handler whose work ends its program)
//   WM_COPYDATA data        -> shows the text in the window, result 1
//   WM_CLOSE                -> ends the program
// Options (one command line, as the device starts programs):
//   /seconds N   end by itself after N seconds (tests use it as a safety net)
//   /class NAME  another class name;  /title TEXT  another title (rest of line)
#include <QApplication>
#include <QPainter>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "platform/gui.h"
#include "platform/process.h"
#include "platform/window.h"
#include "tool_cli.h"

namespace {

using namespace plat::win;

std::mutex g_lock;
std::condition_variable g_cv;
bool g_closed = false;

class SampleWidget : public QWidget {
 public:
  std::string note = "(no message yet)";
  bool blink = true;
  int ticks = 0;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    p.setPen(Qt::black);
    QFont f("Monospace");
    f.setStyleHint(QFont::TypeWriter);
    f.setPointSize(11);
    p.setFont(f);
    int y = 24;
    for (const char* line : {"DovaClient Console", "winsample - a window endpoint", ""}) {
      p.drawText(10, y, QString::fromUtf8(line));
      y += 20;
    }
    p.drawText(10, y, QString::fromStdString("last text: " + note));
    y += 20;
    p.drawText(10, y, QString("timer ticks: %1").arg(ticks));
    if (blink) p.fillRect(10, y + 10, 9, 16, Qt::black);
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::istringstream args(plat::command_line(argc, argv));
  std::string word, cls = "ZELConsole", title = "DovaClient Console";
  int seconds = 0;
  while (args >> word) {
    if (word == "/seconds") {
      std::string v;
      args >> v;
      if (!toolcli::parse_number(v, 0, 86400, seconds))
        return toolcli::usage_error("winsample", toolcli::bad_number(word, v, 0, 86400),
                                    "usage: winsample [/seconds N] [/class NAME] [/title TEXT]\n");
    } else if (word == "/class") {
      args >> cls;
    } else if (word == "/title") {
      std::getline(args >> std::ws, title);
    }
  }

  Hwnd main_hwnd = 0;
  int expected = 0;
  bool disorder = false;
  SampleWidget* widget = nullptr;
  bool ok = plat::gui::run_sync([&] {
    widget = new SampleWidget;
    widget->setWindowTitle(QString::fromStdString(title));
    widget->resize(360, 160);
    widget->show();
    main_hwnd = create_window({cls, title, 0}, [&](Message& m) -> int64_t {
      switch (m.msg) {
        case WM_USER + 1: return int64_t(m.wparam) + m.lparam;
        case WM_USER + 2: m.reply = "pong:" + m.data; return int64_t(m.data.size());
        case WM_USER + 3:
          if (int64_t(m.wparam) == expected) ++expected; else disorder = true;
          return 0;
        case WM_USER + 4: return disorder ? -1 : expected;
        case WM_USER + 5: return register_window_message(m.data);
        case WM_USER + 6: {
          Hwnd back = std::strtoull(m.data.c_str(), nullptr, 16);
          auto r = send_message(back, WM_USER + 1, m.wparam, m.lparam, {}, 5000);
          return r ? r.result + 1 : -1;
        }
        case WM_USER + 7:
          std::this_thread::sleep_for(std::chrono::milliseconds(m.wparam));
          return 7;
        case WM_USER + 8:
          // Queued behind this message: runs as soon as the handler has
          // returned, before anything else the program would do.
          plat::gui::run_async([] { std::_Exit(0); });
          return 8;
        case WM_COPYDATA:
          widget->note = m.data;
          widget->update();
          return 1;
        case WM_TIMER:
          widget->blink = !widget->blink;
          ++widget->ticks;
          widget->update();
          return 0;
        case WM_CLOSE: {
          std::lock_guard<std::mutex> g(g_lock);
          g_closed = true;
          g_cv.notify_all();
          return 0;
        }
        default: return 0;
      }
    });
    attach_widget(main_hwnd, widget);
    create_window({"SamplePanel", "Sample Panel", main_hwnd}, [](Message&) -> int64_t { return 0; });
    set_timer(main_hwnd, 1, 500);
  });
  if (!ok || main_hwnd == 0) {
    std::fprintf(stderr, "winsample: cannot open the window (is ZELCE_ROOT set?)\n");
    return 1;
  }
  std::unique_lock<std::mutex> l(g_lock);
  if (seconds > 0)
    g_cv.wait_for(l, std::chrono::seconds(seconds), [] { return g_closed; });
  else
    g_cv.wait(l, [] { return g_closed; });
  l.unlock();
  plat::gui::run_sync([&] { delete widget; });
  plat::gui::shutdown();
  return 0;
}
