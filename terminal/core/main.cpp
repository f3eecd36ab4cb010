// The outer life of an emulator program: start-up, the main menu, the
// hand-over to the host connection and the TIP loop, and the end with an
// exit code that the loader acts on.
//
// Start-up (RunTerminal): single-instance check on the console window, the
// two named events, the catalogue path, the device servers in their order
// (TO_InitTerminal1), the default device state, the thick-mode settings, the
// control socket, the makethin.txt marker and the login-id prompt. Then the
// main menu polls for a key every millisecond while it powers the terminal
// down after 60 s of idle, polls the control socket and the scanner and
// watches the installer's restart event. A key opens the start menu, the
// about or font screens, a device hot key, or connects.
//
// Exit codes are always driven by the pending exit code: 99 and 0 are what
// the program ends with when none is pending at the start menu's quit and at
// the end of a session.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core.h"
#include "platform/clock.h"
#include "platform/com.h"
#include "platform/files.h"
#include "platform/gui.h"
#include "platform/machine.h"
#include "platform/msgbox.h"
#include "platform/named.h"
#include "platform/registry.h"
#include "platform/window.h"
#include "cfg_load.h"
#include "cfg_rec.h"
#include "sess_hooks.h"
#include "zel_lookup.h"
#include "zelutil.h"

using namespace plat;

namespace {

CoreState g_core;
ExitFunction g_exit_fn = nullptr;
bool g_released = false;
NamedEvent g_restart_event;
NamedEvent g_anykey_event;

constexpr uint32_t kIdlePowerDownMs = 60000;

bool ci_prefix(const char* s, const char* prefix) {
  size_t n = std::strlen(prefix);
  if (std::strlen(s) < n) return false;
  return name_equal(std::string_view(s, n), prefix);
}

}  // namespace

CoreState& Core() { return g_core; }

void SetExitFunction(ExitFunction fn) { g_exit_fn = fn; }

std::string ProgramFile(const char* name) { return std::string(kProgramFolder) + name; }

bool ProgramFileExists(const char* name) { return FileAccess(ProgramFile(name).c_str(), 0) == 0; }

const char* ConfigPath() {
  std::snprintf(g_core.cfg_path, sizeof g_core.cfg_path, "%s%s", kProgramFolder, "tnvt.cf");
  return FileAccess(g_core.cfg_path, 0) == 0 ? "23" : "1800";
}

int MessageFilePath(char* buffer) {
  std::snprintf(buffer, kPathMax, "%s%s", kProgramFolder, "u_msgs.txt");
  return 0;
}

void ResetConsole() {
  ScanOff();
  ConFlushKeys();
  ConSetFontSize(0, 0);
  TermSetKeyClick(1);
  ConSetCursorType(0);
}

void DeviceKeyFunction(int code) {
  switch (code & 0x7F) {
    case 1: TermToggleLamp(); break;
    case 2: TermSetContrast(1); break;
    case 3: TermSetContrast(0); break;
    case 4: ScanActivate(2); break;
    default: break;
  }
}

void ReadAutoScan() {
  FILE* f = open_device_file(ProgramFile("AUTOSCAN"), "rb");
  if (!f) return;
  char buf[17] = {};
  size_t n = std::fread(buf, 1, 16, f);
  std::fclose(f);
  buf[n] = 0;
  long seconds = std::strtol(buf, nullptr, 10);
  if (seconds < 0) seconds = 0;
  if (seconds > 2000000) seconds = 2000000;  // keeps the milliseconds within 32 bits
  g_core.autoscan_ms = uint32_t(seconds) * 1000u;
}

void AutoScanTick() {
  if (g_core.autoscan_ms == 0) return;
  uint32_t now = GetTicks();
  if (!g_core.autoscan_started) {
    g_core.autoscan_started = true;
    g_core.autoscan_tick = now;
    return;
  }
  if (now - g_core.autoscan_tick > g_core.autoscan_ms) {
    ScanActivate(2);
    g_core.autoscan_tick = now;
  }
}

int DetectRunMode() {
  g_core.thick = false;
  if (ProgramFileExists("tnvt.cf")) {
    g_core.thick = true;
    return 0;
  }
  if (ProgramFileExists("tnvt.hld")) return 0;
  return 2;
}

int TO_SwitchModes() {
  if (DetectRunMode() == 2) {
    ReportError(72, "TO_SwitchModes", 0, __FILE__, __LINE__);
    return 0;
  }
  std::string source, target;
  int message;
  if (g_core.thick) {
    source = ProgramFile("tnvt.cf");
    target = ProgramFile("tnvt.hld");
    g_core.thick = false;
    message = 75;
  } else {
    source = ProgramFile("tnvt.hld");
    target = ProgramFile("tnvt.cf");
    g_core.thick = true;
    message = 74;
  }
  DisplayMessage(message, nullptr, 7, 1, 0);
  RemoveFile(target.c_str());
  std::error_code ec1, ec2;
  auto from = map_path(source, ec1);
  auto to = map_path(target, ec2);
  std::error_code ec;
  bool moved = from && to;
  if (moved) {
    fs::rename(*from, *to, ec);
    moved = !ec;
  }
  if (!moved) {
    std::string text = "Failed To Copy " + source + " To " + target;
    message_box(text, "", MB_OK);
    // Mode and files must agree: take the mode from what is on disk now.
    DetectRunMode();
  }
  return 0;
}

// The configuration's language and sound keys, converted by the engine's
// own key table (defaults first, then the file's values of just these keys).
static void read_sound_and_language(cfg_rec& rec) {
  const BuildProfile& p = *g_core.profile;
  cfg_family family = p.cfg_vt_family ? cfg_family::vt : cfg_family::ibm;
  cfg_defaults(g_core.cfg_path, &rec, p.cfg_emul);
  FILE* f = open_device_file(g_core.cfg_path, "r");
  if (!f) return;
  static const char* const kKeys[] = {"lang", "volume", "beep_dur", "beep_frq", "sbeep_dur", "sbeep_frq"};
  std::string line, key, value;
  while (read_line(f, line)) {
    if (line.empty() || line[0] == '#' || !SplitKeyLine(line, key, value)) continue;
    for (const char* k : kKeys)
      if (key == k) cfg_set_key(&rec, key.c_str(), value.c_str(), p.cfg_emul, family);
  }
  std::fclose(f);
}

int ApplySettings() {
  if (!g_core.thick) return 0;
  std::snprintf(g_core.language_setting, sizeof g_core.language_setting, "%s", "english");
  sess_config(g_core.cfg_path);
  static cfg_rec rec;
  rec = cfg_rec{};
  read_sound_and_language(rec);
  if (rec.lang[0]) std::snprintf(g_core.language_setting, sizeof g_core.language_setting, "%.15s", rec.lang);
  SetLanguage(g_core.language_setting);
  char text[64];
  std::snprintf(text, sizeof text, "%d,%d,%d,%d,", int(rec.beep_dur), int(rec.beep_frq), int(rec.sbeep_dur),
                int(rec.sbeep_frq));
  uint8_t frame[80] = {};
  frame[0] = 'Z';
  frame[2] = 'H';
  frame[3] = rec.volume ? '1' : '0';
  frame[4] = ',';
  size_t n = std::strlen(text);
  std::memcpy(frame + 5, text, n);
  frame[1] = uint8_t(3 + n);
  TerminalSound(frame);
  return 0;
}

void ReadCorvala() {
  FILE* f = open_device_file(ProgramFile("corvala.txt"), "r");
  if (!f) return;
  std::string line1, line2, line;
  read_line(f, line1);
  read_line(f, line2);
  if (line1.size() > 100) line1.resize(100);
  if (line2.size() > 100) line2.resize(100);
  g_core.device_model_psc = ci_prefix(line1.c_str(), "PSC") && ci_prefix(line2.c_str(), "Falcon4210");
  std::string key, value;
  while (read_line(f, line)) {
    if (line.size() > 100) line.resize(100);
    if (SplitKeyLine(line, key, value) && key == "GUIScreens") g_core.gui_screens = eng_read_int(value.c_str());
  }
  std::fclose(f);
}

int TO_InitTerminal1() {
  g_core.autoscan_started = false;
  g_core.autoscan_tick = 0;
  CoInitializeEx(nullptr, 0);
  DeviceState& d = Dev();

  CLSID clsid{};
  if (CLSIDFromString(zel::PROGID_ZELCon, &clsid) < 0) return 1;
  if (CreateServer(reinterpret_cast<IUnknown**>(&d.con), clsid, zel::ZEL_SERVER_CONTEXT, zel::IID_IZELCon) < 0)
    return 1;
  d.con->Init();

  std::u16string rf, scan, term;
  if (zel::ZelReadServerValue(zel::ZEL_ROLE_RF, rf) == REGDB_E_KEYMISSING) return 1;
  if (zel::ZelReadServerValue(zel::ZEL_ROLE_SCAN, scan) == REGDB_E_KEYMISSING) return 1;
  if (zel::ZelReadServerValue(zel::ZEL_ROLE_TERM, term) == REGDB_E_KEYMISSING) return 1;

  auto create = [](const std::u16string& value, IUnknown** slot, const IID& iid) -> bool {
    CLSID id{};
    if (value.empty() || zel::ZelServerClsid(value.c_str(), &id) < 0) return false;
    return CreateServer(slot, id, zel::ZEL_SERVER_CONTEXT, iid) >= 0;
  };
  if (!create(scan, reinterpret_cast<IUnknown**>(&d.scan), zel::IID_IZELScan)) return 1;
  if (d.scan->Init() >= 0) {
    if (!create(term, reinterpret_cast<IUnknown**>(&d.term), zel::IID_IZELTerm)) return 1;
    if (d.term->Init() >= 0) {
      if (!create(rf, reinterpret_cast<IUnknown**>(&d.rf), zel::IID_IZELRF)) return 1;
      d.rf->Init();
    }
  }

  ConSetKbdEmulationCode(g_core.profile->kbd_emulation);

  ConfigPath();
  uint8_t mac[6];
  GetLocalMACAddr(mac);
  ResetConsole();
  ScanResetBarcodes();
  ScanSetBeep(0, 300);
  ScanOn();
  ConSetFontSize(0, 0);

  int mode = DetectRunMode();
  ReadCorvala();
  return mode;
}

int TO_InitTerminal2() {
  // The Explorer "Suspend" value mattered only on system versions before 3;
  // this device reports a later version, so there is nothing to change.
  ReadAutoScan();
  return 0;
}

int PromptLoginId() {
  FILE* f = open_device_file(ProgramFile("corvala.txt"), "r");
  if (!f) return 0;
  bool on = false;
  std::string line, key, value;
  while (read_line(f, line)) {
    if (line.size() > 100) line.resize(100);
    if (SplitKeyLine(line, key, value) && key == "RequestLogin") {
      on = eng_read_int(value.c_str()) != 0;
      break;
    }
  }
  std::fclose(f);
  if (!on) return 0;

  char id[101] = {};
  for (;;) {
    ConClearScreen(7);
    DisplayMessage(361, nullptr, 7, 0, 0);
    int key = 0;
    id[0] = 0;
    int r = LocalInputField(4, 1, 6, 198, 8, "", id, &key);
    if (r == ZR_EXIT_PENDING) ExitTerminal(g_core.pending_exit);
    if (std::strlen(id) == 6) break;
  }
  WriteCoreFile(ProgramFile("login.txt"), "w", std::string(id) + "\n");
  return 0;
}

void ReleaseDeviceServers() {
  if (g_released) return;
  g_released = true;
  ClosePrintPort();
  DeviceState& d = Dev();
  auto drop = [](auto*& p) {
    if (p) {
      p->ReleaseResource();
      p->Release();
      p = nullptr;
    }
  };
  drop(d.rf);
  drop(d.term);
  drop(d.scan);
  drop(d.con);
  CoUninitialize();
}

int ShutdownTerminal() {
  ConFlushKeys();
  uint32_t start = GetTicks();
  for (;;) {
    uint32_t now = GetTicks();
    if (now < start || now - start >= 1000) break;
    clock::sleep_ms(10);
  }
  TO_Disconnect();
  ConFlushKeys();
  if (g_core.pending_exit == -1) {
    ConClearScreen(7);
    DisplayMessage(39, nullptr, 7, 1, 0);
  }
  CloseControlSockets();
  ScanOff();
  ReleaseDeviceServers();
  return 0;
}

void ExitTerminal(int code) {
  ReleaseDeviceServers();
  g_restart_event.reset();
  g_anykey_event.reset();
  if (g_exit_fn) g_exit_fn(code);
  std::fflush(nullptr);
  gui::shutdown(2000);
  std::_Exit(code);
}

// The main menu. Returns only to begin a connection.
int MainMenu() {
  for (;;) {
    ConClearScreen(7);
    ConSetCursor(1, 1);
    MessageRecord rec;
    ReadMessage(g_core.thick ? g_core.profile->thick_menu_entry : 82, &rec);
    rec.row = 1, rec.col = 1, rec.time = 0, rec.bells = 0;
    DisplayMessage(0, &rec, 7, 0, 0);
    ReadMessage(89, &rec);
    rec.row = 2, rec.col = 1, rec.time = 0, rec.bells = 0;
    DisplayMessage(0, &rec, 7, 0, 0);
    ReadMessage(80, &rec);
    const int start_menu_key = rec.row;
    rec.row = 4, rec.col = 1, rec.time = 0, rec.bells = 0;
    DisplayMessage(0, &rec, 7, 0, 0);

    uint32_t start = GetTicks();
    g_anykey_event.set();
    uint8_t key[2] = {};
    uint8_t scan[2049];
    while (ConGetKey(key) == ZR_NONE) {
      uint32_t now = GetTicks();
      uint32_t deadline = start + kIdlePowerDownMs;
      if (now < start) {
        start = now;  // the counter wrapped
      } else if (deadline > start && now > deadline) {
        AfterKeyHook();
        DiagnosticOutput("main menu: no key for 60 s, powering the terminal down");
        TermPowerDown();
        start = GetTicks();
      }
      PollControlSockets();
      if (g_core.pending_exit != -1) ExitTerminal(g_core.pending_exit);
      int len = 0;
      ScanGetData(scan, &len);
      if (g_restart_event && g_restart_event.wait(0) == WAIT_OBJECT_0) {
        g_restart_event.reset();
        ExitTerminal(kExitRestartSignal);
      }
    }
    AfterKeyHook();
    int value = KeyValue(key);
    if (value == start_menu_key) {
      g_anykey_event.reset_event();
      if (StartMenu() != 0) continue;
      CloseControlSockets();
      ExitTerminal(g_core.pending_exit != -1 ? g_core.pending_exit : 99);
    }
    if (key[0] == 64 && key[1] > 128) {
      DeviceKeyFunction(key[1]);
      continue;
    }
    if (value == 73) {
      AboutScreen();
      continue;
    }
    if (value == 70) {
      FontTest();
      continue;
    }
    return 0;
  }
}

int RunTerminal() {
  if (win::Hwnd h = win::find_window(std::string_view("ZELConsole"), std::string_view("DovaClient Console"))) {
    win::set_foreground_window(h);
    return 0;
  }
  // Created not signalled: a signal that the installer left on the event
  // (it holds it while it installs) was meant for an emulator before this one.
  g_restart_event = NamedEvent::create(kRestartEventName, true, false);
  g_restart_event.reset_event();
  g_anykey_event = NamedEvent::create("DovaClientPressAnyKey", true, false);
  g_core.gui_screens = 0;
  MessageFilePath(g_core.msg_path);
  InstallEngineServices();

  int r = TO_InitTerminal1();
  if (r != 0 && r != 2) FatalError(0, "TO_InitTerminal1", r, __FILE__, __LINE__);
  r = SetDeviceDefaults();
  if (r != 0) ExitTerminal(r);
  ApplySettings();
  OpenControlSocket();
  if (ProgramFileExists("makethin.txt")) {
    if (g_core.thick) TO_SwitchModes();
    RemoveFile(ProgramFile("makethin.txt").c_str());
  }
  PromptLoginId();

  MainMenu();

  g_anykey_event.reset_event();
  ConClearScreen(7);
  DisplayMessage(45, nullptr, 7, 0, 0);
  r = TO_Connect();
  if (r != 0) ExitTerminal(r);
  TO_InitTerminal2();
  g_core.session_running = true;
  if (!g_core.skip_tip_loop) RunTipLoop();
  ShutdownTerminal();
  g_anykey_event.reset();
  ExitTerminal(g_core.pending_exit != -1 ? g_core.pending_exit : 0);
}

int WinMain(const BuildProfile& profile) {
  g_core.profile = &profile;
  // The program writes files of its own (BVXLANG, login.txt, the tone file,
  // the debug log): under a file-size limit such a write fails and is
  // reported, where SIGXFSZ would end the session in the middle.
  plat::ignore_file_size_signal();
  // The machine folder is the device: without it there is nothing to run
  // on, and making one here would hide a mistyped ZELCE_ROOT behind an empty
  // new machine. The refusal names the folder, or ZELCE_ROOT when unset.
  const std::string program = std::string("ZELCE") + profile.name + ".exe";
  if (!plat::open_machine_folder({}, program)) return 2;
  return RunTerminal();
}
