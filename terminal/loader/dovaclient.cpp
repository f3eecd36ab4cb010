// The loader's main program, its IP check, the emulator runs and the status
// text (see dovaclient.h). The steps of the over-the-air load that come
// before the session are in kavadropper.cpp.
#include "dovaclient.h"

#include <arpa/inet.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "loader_common.h"
#include "platform/clock.h"
#include "platform/com.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/msgbox.h"
#include "platform/named.h"
#include "platform/netaddr.h"
#include "platform/process.h"
#include "platform/shell.h"
#include "platform/window.h"
#include "zel_lookup.h"

namespace loader {

using namespace plat;

namespace {

LoaderState* g_loader = new LoaderState;  // lives to the end, as the device's statics

struct Emulation {
  const char* line4;  // first 4 characters compared
  const char* program;
  const char* name;
};
constexpr Emulation kEmulations[] = {
    {"SELVO", "ZELCEVT.exe", "SELVO"},
    {"3270", "ZELCE3270.exe", "3270"},
    {"5250", "ZELCE5250.exe", "5250"},
};

constexpr uint32_t kLoopbackOne = 0x0100007F;  // 127.0.0.1 in network order

// ---------------------------------------------------------------- task bar

struct TaskBar {
  bool hidden = false;
};

void hide_task_bar(TaskBar& tb) {
  win::Hwnd h = win::find_window(std::string_view("HHTaskBar"), std::nullopt);
  if (h) {
    win::enable_window(h, false);
    win::show_window(h, false);
  }
  int w, hgt;
  shell::screen_size(w, hgt);
  shell::set_work_area(RECT{0, 0, w, hgt});
  tb.hidden = true;
}

void show_task_bar(TaskBar& tb) {
  if (!tb.hidden) return;
  tb.hidden = false;
  win::Hwnd h = win::find_window(std::string_view("HHTaskBar"), std::nullopt);
  if (!h) return;
  win::enable_window(h, true);
  win::show_window(h, true);
  int w, hgt;
  shell::screen_size(w, hgt);
  RECT bar = win::window_info(h).value_or(win::WindowInfo{}).rect;
  // The work area is the screen less the task bar: above it when it stands
  // lower down, below it when it stands at the top.
  RECT area = bar.top != 0 ? RECT{0, 0, w, bar.top} : RECT{0, bar.bottom, w, hgt};
  shell::set_work_area(area);
}

// ---------------------------------------------------------------- one pass

// The configuration insert from <flash>\CE_tnvt.txt into tnvt.cf; a write
// that fails keeps tnvt.cf as it was and is logged with its cause.
void insert_configuration() {
  const std::string ce = JoinPath(Loader().flash, "CE_tnvt.txt");
  if (!FileExists(ce)) return;
  auto line = ReadLine(ce, 1, 63);
  const std::string tnvt = ProgramPath("tnvt.cf");
  std::error_code ec;
  auto target = map_path(tnvt, ec);
  std::string text;
  if (!line || !target || !read_file(*target, text)) return;
  if (auto updated = InsertConfigLine(text, *line); updated && !replace_file(*target, *updated, ec))
    LoaderLog("cannot write " + tnvt + ": " + ec.message());
}

// tnvt.cf, tnvt.hld and velmar.srv back into the flash folder; a file that
// is gone from the program folder goes from the flash folder too. A copy
// that fails (a full flash) keeps the old back-up and is logged with its
// cause.
void back_up() {
  for (const char* name : {"tnvt.cf", "tnvt.hld", "velmar.srv"}) {
    std::string from = ProgramPath(name), to = JoinPath(Loader().flash, name);
    std::error_code ec;
    if (!FileExists(from)) DeleteDeviceFile(to);
    else if (!CopyDeviceFile(from, to, &ec)) LoaderLog(CopyFailure(from, to, ec));
  }
}

// The loader's log when there is no status window: standard error.
void log_text(const char* text) {
  size_t n = std::strlen(text);
  std::fprintf(stderr, "DovaClient: %s%s", text, n && text[n - 1] == '\n' ? "" : "\n");
}

}  // namespace

void LoaderLog(const std::string& line) { log_text(line.c_str()); }

namespace {

int status_vprint(const char* format, va_list ap) {
  char buf[StatusText::kFormatChars];
  if (std::vsnprintf(buf, sizeof buf, format, ap) < 0) return -1;
  LoaderState& L = Loader();
  if (!L.status.is_open()) {
    log_text(buf);
    return int(std::strlen(buf));
  }
  StatusText::Effect e = L.status_text.apply(buf);
  if (e.progress) L.status.set_progress(*e.progress);
  if (e.text_changed) L.status.set_text(L.status_text.text());
  return int(std::strlen(buf));
}

}  // namespace

LoaderState& Loader() { return *g_loader; }

void ResetLoader() {
  g_loader->status.close();
  g_loader->loader_flag = true;
  g_loader->started_by_installer = false;
  g_loader->ip_checked = false;
  g_loader->flash.clear();
  g_loader->status_text.clear();
  g_loader->discovery_to = 0xFFFFFFFFu;
  g_loader->discovery_port = 2137;
  g_loader->session_port = 1804;
}

int StatusPrint(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = status_vprint(format, ap);
  va_end(ap);
  return n;
}

int StatusTrace(int level, const char* format, ...) {
  if (Loader().trace_level < level) return 0;
  va_list ap;
  va_start(ap, format);
  int n = status_vprint(format, ap);
  va_end(ap);
  return n;
}

std::optional<std::string> InsertConfigLine(const std::string& tnvt, const std::string& text) {
  // The line's own end is the file's; a stray CR at its end would be read
  // back as part of a CR LF.
  std::string line = text;
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  if (line.empty()) return std::nullopt;
  struct Line {
    std::string text, end;
  };
  std::vector<Line> lines;
  for (size_t pos = 0; pos < tnvt.size();) {
    size_t nl = tnvt.find('\n', pos);
    Line l;
    if (nl == std::string::npos) {
      l.text = tnvt.substr(pos);
      pos = tnvt.size();
    } else {
      size_t e = nl > pos && tnvt[nl - 1] == '\r' ? nl - 1 : nl;
      l.text = tnvt.substr(pos, e - pos);
      l.end = tnvt.substr(e, nl + 1 - e);
      pos = nl + 1;
    }
    lines.push_back(std::move(l));
  }
  size_t anchor = lines.size();
  for (size_t i = 0; i < lines.size() && anchor == lines.size(); ++i)
    if (lines[i].text.find("bkspdel") != std::string::npos) anchor = i;
  if (anchor == lines.size()) return std::nullopt;

  // The line end of the bkspdel line; for a last line without one, the
  // file's first line end (CR LF in a file of one line).
  std::string end = lines[anchor].end;
  for (size_t i = 0; i < lines.size() && end.empty(); ++i) end = lines[i].end;
  if (end.empty()) end = "\r\n";
  // A last line that ends in a bare CR would take a LF for a CR LF.
  if (lines[anchor].end.empty() && end == "\n" && !lines[anchor].text.empty() && lines[anchor].text.back() == '\r')
    end = "\r\n";
  auto key_of = [](const std::string& t) { return t.substr(0, t.find('=')); };
  const std::string key = key_of(line);

  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i == anchor) {
      out += lines[i].text + (lines[i].end.empty() ? end : lines[i].end);
      out += line + end;
    } else if (key_of(lines[i].text) != key) {
      out += lines[i].text + lines[i].end;
    }
  }
  return out;
}

// ---------------------------------------------------------------- radio

HRESULT GetRadioMAC(uint8_t mac[6]) {
  std::memset(mac, 0, 6);
  std::u16string value;
  if (FAILED(zel::ZelReadServerValue(zel::ZEL_ROLE_RF, value))) {
    message_box("Failed to read registry.", "Fatal Error.", MB_OK);
    return REGDB_E_READREGDB;
  }
  CLSID clsid{};
  zel::IZELRF* rf = nullptr;
  HRESULT hr = zel::ZelServerClsid(value.c_str(), &clsid);
  if (SUCCEEDED(hr))
    hr = zel::ZelCreateServerObject(clsid, zel::ZEL_SERVER_CONTEXT, zel::IID_IZELRF, reinterpret_cast<void**>(&rf));
  if (FAILED(hr)) {
    message_box("Failed to instantiate RF server.", "Fatal Error.", MB_OK);
    return hr;
  }
  if (!rf) {
    ComErrorBox(E_POINTER);
    return E_POINTER;
  }
  rf->Init();
  int size = 6;
  rf->GetMACAddress(mac, &size);
  hr = rf->ReleaseResource();
  rf->Release();
  return hr;
}

// ---------------------------------------------------------------- IP check

int CheckIpAddress() {
  uint8_t mac[6];
  GetRadioMAC(mac);
  Loader().ip_checked = true;
  if (!Loader().started_by_installer) return 1;
  for (int i = 0; i < 20; ++i) {
    uint32_t own = net::own_address();
    if (own != 0 && own != kLoopbackOne) return 1;
    clock::sleep_ms(1000);
  }
  int answer = message_box("Dova Client was unable to detect a valid IP address. Continue...",
                           "Configuration Error", MB_YESNO | MB_SETFOREGROUND | MB_TOPMOST);
  return answer == IDYES ? 1 : 0;
}

// ---------------------------------------------------------------- emulator

int RunEmulator() {
  insert_configuration();

  const std::string corvala = ProgramPath("corvala.txt");
  auto line4 = ReadLine(corvala, 4, 63);
  if (!line4) {
    message_box("Failed to determine emulation app", "", MB_OK);
    return 0;
  }
  const Emulation* emu = nullptr;
  for (const Emulation& e : kEmulations)
    if (line4->compare(0, 4, e.line4, 4) == 0) emu = &e;
  if (!emu) {
    // Line 4 names none of the emulations: nothing to start.
    message_box("Failed to determine emulation app", "", MB_OK);
    return 0;
  }
  const std::string program = ProgramPath(emu->program);
  if (!FileExists(program)) {
    char text[128];
    std::snprintf(text, sizeof text, "%s executable not found! Please reload program files.", emu->name);
    message_box(text, "DovaClient Loader", MB_OK | MB_ICONEXCLAMATION);
    return 0;
  }

  clock::sleep_ms(1000);
  const int startup = ReadKeyInt(corvala, "Startup", 1);
  const int hide = ReadKeyInt(corvala, "HideTaskBar", 0);
  TaskBar task_bar;
  if (hide) hide_task_bar(task_bar);

  NamedMutex running = NamedMutex::create(kRunningMutex);
  const bool second = running.existed();

  for (;;) {
    int code = kExitStartFailure;
    std::error_code ec;
    auto host = map_path(program, ec);
    std::optional<Process> p = host ? Process::start(*host, "", ec) : std::nullopt;
    if (!p) {
      message_box("Failed to start emulation app", "", MB_OK);
    } else {
      Loader().status.close();
      code = p->wait();
    }
    if (second) break;  // another loader runs the emulator: this one ran it once
    if (code != kExitRestartSignal) back_up();
    if (code == kExitLoadRequest) {
      Loader().loader_flag = true;
      break;
    }
    if (code == kExitStartFailure || code == kExitRestartSignal || startup == 0) break;
  }

  show_task_bar(task_bar);
  running.reset();
  ShowDesktop();
  return 1;
}

// ---------------------------------------------------------------- main

int LoaderMain(const std::string& cmdline) {
  LoaderState& L = Loader();
  if (cmdline.find("/NoKavadropper") != std::string::npos) L.loader_flag = false;
  if (cmdline.find("/kindler") != std::string::npos) L.started_by_installer = true;

  if (win::Hwnd h = win::find_window(std::string_view("LOADDOVACLIENT"), std::string_view("LoadDovaClient"))) {
    win::set_foreground_window(h);
    return 0;
  }
  SetComErrorProgram("DovaClient");
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // The socket library needs no start here, so the original's
  // "Failed to initialize WINSOCK!" cannot happen.
  L.flash = LoaderFlashFolder();

  int go_on = 1, again = 1;
  do {
    if (L.loader_flag) {
      go_on = KavadropperRun();
      L.loader_flag = false;
    }
    if (go_on == 1) {
      if (!L.ip_checked) go_on = CheckIpAddress();
      if (go_on == 1) again = RunEmulator();
    }
  } while (L.loader_flag && again == 1);

  L.status.close();
  CoUninitialize();
  return 0;
}

}  // namespace loader
