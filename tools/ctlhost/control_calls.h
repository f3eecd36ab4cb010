// ctlhost's side of the management server's hidden controls: shows one
// alone, or calls one of its methods with arguments from the command line
// and prints what comes back (see main.cpp for the words).
#pragma once
#include <string>
#include <vector>

bool IsControlName(const std::string& name);
// True when the call shows a window: the control alone, or a method that
// opens a dialog (AdapterDialog, AddressDialog, AddressDialogNoInit). The
// other methods only read or write settings and print, so they need no
// display.
bool ControlCallShowsWindow(const std::vector<std::string>& args);
// args[0] is the control, args[1] the method (if any). Runs on the GUI
// thread; returns the exit code (0 done, 2 usage, 3 an automation error or
// a choice the store did not take).
int RunControl(const std::vector<std::string>& args);
