// Whether the display the environment names can be reached (see gui.h).
//
// Qt ends the whole process (abort) when its platform plugin cannot connect
// to the display, so the question is asked here first, the way that plugin
// would connect:
//   - X (DISPLAY): a connection through libxcb, the library Qt's X plugin
//     connects with, which reads the display name, finds the server's
//     socket (local or over TCP) and does the X handshake with the user's
//     authorization. libxcb is loaded when needed, so that nothing here
//     depends on it at build time; where it is missing, Qt's X plugin cannot
//     load either and the display counts as unreachable.
//   - Wayland (WAYLAND_DISPLAY): a connection to the compositor's socket,
//     the name taken as a path when it is absolute and else below
//     XDG_RUNTIME_DIR.
// A display that can be reached by either way will do. The answer is kept
// for the environment it was given for, so that the message boxes, which
// ask whether windows are shown, do not connect each time.
#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "gui_internal.h"
#include "platform/gui.h"

namespace plat::gui {

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// libxcb's connection calls, by their C names; the connection is opaque.
struct Xcb {
  void* (*connect)(const char* display, int* screen) = nullptr;
  int (*has_error)(void* connection) = nullptr;
  void (*disconnect)(void* connection) = nullptr;
};

const Xcb* xcb() {
  static const Xcb* loaded = [] () -> const Xcb* {
    void* lib = ::dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return nullptr;
    static Xcb x;
    x.connect = reinterpret_cast<void* (*)(const char*, int*)>(::dlsym(lib, "xcb_connect"));
    x.has_error = reinterpret_cast<int (*)(void*)>(::dlsym(lib, "xcb_connection_has_error"));
    x.disconnect = reinterpret_cast<void (*)(void*)>(::dlsym(lib, "xcb_disconnect"));
    return x.connect && x.has_error && x.disconnect ? &x : nullptr;
  }();
  return loaded;
}

// Why the X display `name` cannot be reached; empty when it can.
std::string x_problem(const std::string& name) {
  const Xcb* x = xcb();
  if (!x) return "libxcb.so.1, which X programs connect with, cannot be loaded";
  int screen = 0;
  void* c = x->connect(name.c_str(), &screen);
  const int error = c ? x->has_error(c) : 1;
  if (c) x->disconnect(c);
  switch (error) {
    case 0: return {};
    case 5: return "that is no display name";
    case 6: return "that display has no such screen";
    default: return "no X server accepted a connection to it";
  }
}

// Why the Wayland display `name` cannot be reached; empty when it can.
std::string wayland_problem(const std::string& name) {
  std::string path = name;
  if (path.empty() || path[0] != '/') {
    const std::string runtime = env("XDG_RUNTIME_DIR");
    if (runtime.empty()) return "it is looked for in XDG_RUNTIME_DIR, which is not set";
    path = runtime + "/" + name;
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return "its socket's path is too long";
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::strerror(errno);
  const int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  const int e = errno;
  ::close(fd);
  return rc == 0 ? std::string() : path + ": " + std::strerror(e);
}

// Why neither named display can be reached; empty when one of them can.
std::string problem_of(const std::string& display, const std::string& wayland) {
  std::string problem;
  if (!wayland.empty()) {
    const std::string why = wayland_problem(wayland);
    if (why.empty()) return {};
    problem = "WAYLAND_DISPLAY names " + wayland + ", which cannot be reached: " + why;
  }
  if (!display.empty()) {
    const std::string why = x_problem(display);
    if (why.empty()) return {};
    problem += (problem.empty() ? "" : "; ") + std::string("DISPLAY names ") + display +
               ", which cannot be reached: " + why;
  }
  return problem;
}

struct Answer {
  std::mutex m;
  bool known = false;
  std::string platform, display, wayland;  // the environment the answer is for
  std::string problem;
};

// Why the display that the Qt platform `platform` connects to cannot be
// reached (no platform named: either display will do); empty when it can,
// or when the platform is none of the display servers' (it finds its own
// screen, or draws into memory).
std::string problem_for_platform(const std::string& platform, const std::string& display,
                                 const std::string& wayland) {
  if (platform.empty()) {
    if (display.empty() && wayland.empty()) return "neither DISPLAY nor WAYLAND_DISPLAY is set";
    return problem_of(display, wayland);
  }
  if (platform == "xcb") {
    if (display.empty()) return "QT_QPA_PLATFORM names xcb and DISPLAY is not set";
    return problem_of(display, "");
  }
  if (platform.rfind("wayland", 0) == 0) {
    if (wayland.empty()) return "QT_QPA_PLATFORM names " + platform + " and WAYLAND_DISPLAY is not set";
    return problem_of("", wayland);
  }
  return {};
}

}  // namespace

namespace detail {

std::string named_platform() {
  std::string name = env("QT_QPA_PLATFORM");
  name = name.substr(0, name.find(':'));
  for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

bool draws_in_memory(const std::string& platform) {
  return platform == "offscreen" || platform == "minimal" || platform == "minimalegl";
}

}  // namespace detail

std::string display_problem() {
  const std::string platform = detail::named_platform();
  if (detail::draws_in_memory(platform)) return {};
  const std::string display = env("DISPLAY"), wayland = env("WAYLAND_DISPLAY");
  static Answer* answer = new Answer;  // never destroyed: asked until the end
  std::lock_guard<std::mutex> g(answer->m);
  if (!answer->known || answer->platform != platform || answer->display != display || answer->wayland != wayland) {
    answer->problem = problem_for_platform(platform, display, wayland);
    answer->platform = platform;
    answer->display = display;
    answer->wayland = wayland;
    answer->known = true;
  }
  return answer->problem;
}

}  // namespace plat::gui
