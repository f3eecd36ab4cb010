// The dialogs and procedures that the configuration manager's commands open
// and that other parts of the program supply: the Terminal Loader (sending,
// receiving, the terminal choice), the import of old configuration files,
// the wizard, and the Settings and Tools dialogs.
//
// Each part sets its entry once at start-up (before the main window is
// made); a command whose entry is empty is shown disabled, whatever its own
// enabling rule says, so a build without a dialog offers no dead command.
// Tests set recording stand-ins.
#pragma once
#include <functional>
#include <optional>

#include "transfer_file.h"

class QWidget;
class CCorvalaDoc;

// What the callers of the Terminal Loader give it.
struct TerminalLoaderCall {
  bool sending = true;         // files go to the terminal
  bool selectOnly = false;     // only choose the terminal (Settings > Options)
  bool autoLoad = false;       // load at once when the profile holds a whole choice
  CTransferList* fileList = nullptr;  // the caller's list, or none
  bool programFiles = false;   // the catalogue's program files and commands go too
};

struct CorvalaDialogs {
  // Runs the Terminal Loader modally; returns its end code (IDOK when a
  // load went through or, in selection mode, when OK was pressed).
  std::function<int(const TerminalLoaderCall&, QWidget* parent)> terminalLoader;
  // File > Import: imports an old configuration file into the document.
  std::function<void(CCorvalaDoc& doc, QWidget* parent)> import;
  // Settings > Emulation: the chosen emulation code, nothing on Cancel.
  std::function<std::optional<int>(int current, QWidget* parent)> emulation;
  // The other dialogs, each run modally.
  std::function<void(QWidget* parent)> wizard, newEnviron, operations, kavadropper, screenWatcher, messenger,
      serverTransfer;
};

// The program's one set.
CorvalaDialogs& CorvalaDialogHooks();
