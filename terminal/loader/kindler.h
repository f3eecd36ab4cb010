// The installer kindler: copies the terminal software from the flash folder
// into the program folder, registers the servers it copied, signals a
// running emulator to end, asks for a reboot when one is needed, and starts
// the loader.
//
//   KindlerMain       one run: the option, the status window, the folders,
//                     the restart signal, Install, the reboot question, Start;
//                     0, or 1 when a copy or a server's registration failed
//   FindFlashFolder   <program folder>flashpath.txt, else the first folder of
//                     the machine (depth first, RECYCLER and the machine's
//                     own .machine skipped) that holds a flashpath.txt
#pragma once
#include <string>

namespace loader {

enum class KindlerOption { none, kavadropper, install, airbeam, norun, windows };

// The first option of the command line in the order /Kavadropper, /install,
// /AirBeam, /norun, /windows (case-sensitive substrings).
KindlerOption ParseKindlerOption(const std::string& cmdline);
std::string FindFlashFolder();
int KindlerMain(const std::string& cmdline);

}  // namespace loader
