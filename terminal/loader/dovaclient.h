// The loader DovaClient: between the installer and the emulator programs.
//
//   LoaderMain       options, single instance, the flash folder, then the
//                    main loop: the over-the-air load while the loader flag
//                    is set, the IP check once, and the emulator runs
//   KavadropperRun   is a load wanted, the status window, the IP check, then
//                    the load itself (kavadrop_session.cpp)
//   CheckIpAddress   the radio's MAC once, then (when the installer started
//                    the loader) up to 20 s for an own address
//   RunEmulator      the configuration insert, the emulator of corvala.txt's
//                    line 4, its runs by exit code, the back-ups
//   StatusPrint      the one way texts and progress reach the status window
//   GetRadioMAC      the MAC address through the radio server named under
//                    ZELServers\RF
//   KavadropperLoad  the load with the server (kavadrop_session.cpp, on
//                    KavadropClient)
//
// State is process-wide as on the device, in one struct.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "platform/com.h"
#include "status_window.h"

namespace loader {

struct LoaderState {
  bool loader_flag = true;            // run the over-the-air load
  bool started_by_installer = false;  // /kindler
  bool ip_checked = false;
  std::string flash;                  // the flash folder (device path)
  uint8_t trace_level = 1;            // messages of the load up to this level are shown
  // Where the load looks for its server (tests point them at loopback).
  uint32_t discovery_to = 0xFFFFFFFFu;  // network order: 255.255.255.255
  uint16_t discovery_port = 2137;
  uint16_t session_port = 1804;
  StatusWindow status;
  StatusText status_text;
};
LoaderState& Loader();
// Back to the state of a fresh start (tests).
void ResetLoader();

int LoaderMain(const std::string& cmdline);
// Steps before the load session: 1 go on to the emulator, 0 end the loader.
int KavadropperRun();
int CheckIpAddress();
int RunEmulator();
int StatusPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
// One line of the loader's log, the device's diagnostic output (standard
// error, "DovaClient: LINE"): what failed, kept after the status window
// has gone.
void LoaderLog(const std::string& line);
// StatusPrint of a message of the load at `level`: shown when the trace
// level reaches it.
int StatusTrace(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
plat::HRESULT GetRadioMAC(uint8_t mac[6]);

// The load with the management server (discovery, session, hand-over to the
// installer) for a server address in network order (0: none stored).
// 1 go on to the emulator, 0 end the loader.
int KavadropperLoad(uint32_t server_address);
// The load's surroundings from this machine and the loader's state.
struct KavadropContext;
KavadropContext MachineKavadropContext();

// The configuration insert on the texts of tnvt.cf and the first line of
// CE_tnvt.txt: the line goes right after the first line holding "bkspdel",
// with that line's own line end; other lines with the same key go. nullopt
// when the file has no such line (or the line is empty): tnvt.cf stays.
std::optional<std::string> InsertConfigLine(const std::string& tnvt, const std::string& line);

}  // namespace loader
