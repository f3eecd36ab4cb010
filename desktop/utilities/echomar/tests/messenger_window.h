// The Terminal Messenger's window as the ping tool finds it (by its title),
// played by the test: it records the host of every notice (WM_COPYDATA).
#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "platform/window.h"

namespace echotest {

class MessengerWindow {
 public:
  MessengerWindow()
      : hwnd_(plat::win::create_window({"#32770", "Terminal Messenger", 0}, [this](plat::win::Message& m) {
          if (m.msg == plat::win::WM_COPYDATA) {
            std::lock_guard<std::mutex> g(lock_);
            notices_.push_back(m.data);
          }
          return int64_t(0);
        })) {}
  ~MessengerWindow() {
    if (hwnd_) plat::win::destroy_window(hwnd_);
  }
  MessengerWindow(const MessengerWindow&) = delete;
  MessengerWindow& operator=(const MessengerWindow&) = delete;

  bool ok() const { return hwnd_ != 0; }
  std::vector<std::string> notices() {
    std::lock_guard<std::mutex> g(lock_);
    return notices_;
  }

 private:
  std::mutex lock_;
  std::vector<std::string> notices_;
  plat::win::Hwnd hwnd_;
};

}  // namespace echotest
