// sancor: the terminal-management server. Serves the terminals'
// over-the-air loader (discovery on UDP 2137, sessions on TCP 1804),
// wakes groups on their schedule, and answers the management control and
// the configuration manager through its automation object on the session
// bus.
//
//   sancor [--machine DIR] [/W SECONDS] [/Automation | /Embedding]
//
// Start: the startup mutex, the bus name, the working folder (HomeDir), the
// log sancor.log, the /W pause, the own IP settings, the switches, the
// groups ("New Group" when there is none), the supervisor. Started as an
// automation server it stays hidden and does not register itself. It ends
// when its window is closed, on SIGTERM or SIGINT, and when its session bus
// goes away.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QMetaObject>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "dblog.h"
#include "command_line.h"
#include "desktop_machine.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/named.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "sancor_app.h"
#include "shell_types.h"

namespace fs = std::filesystem;
namespace reg = plat::reg;

namespace {

struct App {
  sancor::CGroupList groups;
  std::unique_ptr<sancor::CSancorServer> server;
  CSancorFrame* frame = nullptr;
  CSancorDoc* doc = nullptr;
  bool automation = false;
  int waitSeconds = 0;
  std::atomic<bool> closing{false};
};
App* g_app = nullptr;

// Carries a call onto the main thread and waits for it (the original sent
// the main window a message). Nothing is carried once the program closes.
template <typename R, typename F>
R OnMainThread(F f, R fallback) {
  if (!g_app || g_app->closing) return fallback;
  R out = fallback;
  QMetaObject::invokeMethod(
      g_app->frame, [&] { out = f(); }, Qt::BlockingQueuedConnection);
  return out;
}

void ParseCommandLine(App& app, int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "/W" || a == "-W") {
      if (i + 1 < argc) app.waitSeconds = std::atoi(argv[++i]);
    } else if (a.rfind("/W", 0) == 0 && a.size() > 2) {
      app.waitSeconds = std::atoi(a.c_str() + 2);
    } else if (plat::name_equal(a, "/Automation") || plat::name_equal(a, "-Automation") ||
               plat::name_equal(a, "/Embedding") || plat::name_equal(a, "-Embedding")) {
      app.automation = true;
    }
  }
}

bool Start() {
  plat::NamedMutex startup = plat::NamedMutex::create(sancor::kStartupMutex);
  if (startup) startup.wait(60000);
  struct Release {
    plat::NamedMutex& m;
    ~Release() {
      if (m) m.release_mutex();
    }
  } release{startup};

  g_app->frame = new CSancorFrame();
  g_app->server = std::make_unique<sancor::CSancorServer>(g_app->groups);
  sancor::CSancorServer& server = *g_app->server;

  // The working folder, which is also the home of the desktop names the
  // sessions serve.
  if (auto home = reg::get_string(plat::HKEY_LOCAL_MACHINE, sancor::kSancorKey, "HomeDir")) {
    std::error_code ec;
    fs::current_path(*home, ec);
  }
  ::setenv("CORVALA_HOME", fs::current_path().c_str(), 1);
  db_set_limit(100000);
  db_init("sancor.log", 0);
  db_hex_on(1);
  sancor::SetServerLogSink([](const std::string& line) {
    std::string cut = line.substr(0, 160);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    db_log("%s", cut.c_str());
    if (g_app && g_app->frame) g_app->frame->AddLine(QString::fromStdString(cut));
  });
  sancor::ServerLog("sancor started");

  // Started as itself (not for a client), it registers itself as the
  // automation server before the object is on the bus: a client that finds
  // the object there (gdbus wait, then ctlhost tidemir) also finds the
  // ProgID it binds by.
  fs::path self = CurrentProgramPath();
  if (!g_app->automation && !RegisterSancorServer(self.string())) {
    // Clients will not find the server by its ProgID: the log says why.
    const sancor::StoreError failed{std::string("Error registering ") + kSancorProgId,
                                    plat::LONG(plat::GetLastError()), reg::last_cause()};
    sancor::ServerLogLines(failed.Text());
  }

  // The automation object.
  QDBusConnection bus = QDBusConnection::sessionBus();
  g_app->doc = new CSancorDoc(server, g_app->frame);
  bool onBus = bus.isConnected() &&
               bus.registerObject(kSancorPath, g_app->doc, QDBusConnection::ExportAllSlots) &&
               bus.registerService(kSancorService);
  if (!onBus) {
    sancor::ServerLog("Automation object not available: %s", bus.lastError().message().toStdString().c_str());
    if (g_app->automation) return false;
  } else {
    // The session bus ends with the session it belongs to (a logout, or
    // dbus-run-session whose command has ended): its clients are gone and
    // nothing reaches the server any more, so it ends too, as it does when
    // its window is closed.
    bus.connect(QString(), "/org/freedesktop/DBus/Local", "org.freedesktop.DBus.Local", "Disconnected",
                g_app->frame, SLOT(OnBusGone()));
  }

  if (g_app->waitSeconds > 0) std::this_thread::sleep_for(std::chrono::seconds(g_app->waitSeconds));
  {
    sancor::OwnIp ip;
    std::string interface;
    if (g_app->frame->RefreshIp(ip, interface)) server.SetIp(ip, interface);
  }

  sancor::ServerSettings s;
  std::error_code ec;
  if (fs::is_directory("terminal/Datalogic", ec)) s.Active = false;
  s.Load();
  server.SetSettingsQuiet(s);
  // A store that could not be read gets no first group written over it.
  bool loaded = g_app->groups.Load();
  bool none = g_app->groups.Read([](const auto& groups) { return groups.empty(); });
  if (loaded && none) {
    g_app->groups.ChangeStored([](auto& groups) {
      auto g = std::make_unique<sancor::CGroup>("New Group");
      g->IsDefault = true;
      // A group the store did not take is not served as if it were there
      // (the failure and its cause are in the log).
      if (g->Save()) groups.push_back(std::move(g));
      return 0;
    });
  }

  server.refreshIp = [](sancor::OwnIp& ip, std::string& interface) {
    return OnMainThread([&] { return g_app->frame->RefreshIp(ip, interface); }, false);
  };
  server.poolAddress = [](uint32_t agent, const kavadrop::Mac& mac) {
    return OnMainThread([&] { return g_app->frame->PoolAddress(agent, mac); }, int64_t(-1));
  };
  server.onFinished = [] { QuitProgram(g_app && g_app->server && g_app->server->Failed() ? 1 : 0); };
  server.showMsg = self.parent_path() / "showmsg";
  server.Start();

  if (!g_app->automation) g_app->frame->show();
  return true;
}

void Finish() {
  g_app->closing = true;
  if (g_app->server) {
    g_app->server->Stop();
    // The workers may wait for the main thread: its queue runs while they end.
    std::atomic<bool> joined{false};
    std::thread joiner([&] {
      g_app->server->Join();
      joined = true;
    });
    while (!joined) {
      QCoreApplication::processEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    joiner.join();
  }
  QDBusConnection::sessionBus().unregisterService(kSancorService);
  delete g_app->frame;
  g_app->frame = nullptr;
  sancor::SetServerLogSink({});
  db_close();
}

}  // namespace

int main(int argc, char** argv) {
  plat::ignore_file_size_signal();
  const ProgramUsage usage{
      "sancor", kDesktopVersion, "usage: sancor [--machine DIR] [/W SECONDS] [/Automation | /Embedding]\n",
      "The terminal-management server: serves the terminals' over-the-air loader\n"
      "(discovery on UDP 2137, sessions on TCP 1804) and its automation object\n"
      "sancor.Document on the session bus; without a session bus, start it under\n"
      "dbus-run-session. /W waits SECONDS before it starts serving; /Automation\n"
      "(or /Embedding) starts it hidden, as the bus starts it. Its folder is the\n"
      "registry value HomeDir of HKLM\\SOFTWARE\\Brevann\\sancor, else the one it\n"
      "starts in.\n"};
  ProgramOptions options = ReadProgramOptions(usage, argc, argv);
  if (options.exit_code) return *options.exit_code;
  App app;
  ParseCommandLine(app, argc, argv);
  // Its window is the server's log; started for the bus's clients alone it
  // shows none, and so needs no display.
  options.shows_windows = !app.automation;
  if (!OpenDesktopMachine("sancor", options)) return 2;
  // SIGTERM and SIGINT close the program as its window's close does: every
  // thread started from here on leaves them to the one that waits for them.
  sigset_t quit;
  sigemptyset(&quit);
  sigaddset(&quit, SIGTERM);
  sigaddset(&quit, SIGINT);
  pthread_sigmask(SIG_BLOCK, &quit, nullptr);
  std::thread([quit] {
    int sig = 0;
    sigwait(&quit, &sig);
    QuitProgram(0);
  }).detach();
  g_app = &app;
  int rc = RunDesktopProgram(Start, Finish);
  g_app = nullptr;
  return rc;
}
