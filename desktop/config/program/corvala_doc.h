// The configuration manager's document: one terminal configuration (the
// record of termconfig.h) read and written as a ".cf" file, the defaults
// that depend on the chosen terminal, four flags that describe that
// terminal's platform, and the Terminal commands with the list of files and
// commands a send gives the Terminal Loader.
//
// The terminal choice lives in the profile (section Settings: Manufacturer,
// Terminal, Radio, Emulation) and is read at the moment it is needed. The
// view (corvala_view.h) holds the current emulation and the Standard or
// Advanced page set; the document asks it, and lets it apply its settings
// pages before a save and before the question whether to save changes. A
// page that refuses a value it shows (after its box) stops either.
//
// Platform flags, from the catalogue sections whose header names the chosen
// maker and model (compared without case): DOS unless a section declares
// palm, ce or windows (a value that is neither empty nor "false"); CE and
// Windows from ce and windows; variable terminal sizes from
// TERMSIZES=VARIABLE. Without a catalogue: a DOS terminal, nothing else.
//
// Open takes the file's emulation (as the hand-held reads its `emul`) and
// terminal as the current ones: a file that names its whole terminal (mfg,
// terminal, radio) gives it as it stands; one that names part of it gives
// the terminal of the catalogue that agrees (AgreeingTerminal), never the
// rest of the last choice; one that names none keeps the choice while that
// terminal offers the file's emulation, else takes the nearest that does.
// A save writes a terminal the file did not name only when the user chose
// it (Options, the wizard) or the file named none and the choice was kept;
// an unchanged choice leaves the file's terminal lines alone.
//
// A new document is saved in the desktop's own form; an opened one is
// edited in place (ConfigFile, termconfig.h): its lines come back as they
// were read but for the keys the user changed, and the terminal as above.
// A save that fails says why, keeps the document modified and leaves
// LastConfigFile as it was. A file that cannot be read whole (a folder, an
// I/O error) is not opened: a box names it and the cause, and the open
// document stays.
#pragma once
#include <optional>
#include <string>

#include "catalogue.h"
#include "document.h"
#include "termconfig.h"
#include "transfer_file.h"

class QAction;
class QWidget;
class CCorvalaView;

// Command ids of the document's commands.
enum : int {
  ID_TERMINAL_SEND_CONFIG = 32771,
  ID_TERMINAL_RECEIVE_FILE = 32772,
  ID_TERMINAL_SEND_PROGRAMS = 32790,
  ID_FILE_IMPORT = 32804,
};

// The platform flags of the profile's terminal choice, read from the
// catalogue alone: what the dialogs that need them read, without a document
// of their own (the document's record, unknown-key table and object-file
// lists belong to the one open document).
struct TerminalFlags {
  int dos = 1;
  int ce = 0;
  int windows = 0;
  int variableTermSizes = 0;
};
// Sets `flags` from the catalogue. False (after the catalogue's message)
// when it cannot be read; the flags then say DOS and nothing else.
bool ReadTerminalFlags(TerminalFlags& flags);

// The one document of the program: its constructor leaves the unknown-key
// table alone (New and Open fill it), its destructor empties the object-file
// lists (the document is closed with the program).
class CCorvalaDoc : public CDocument {
 public:
  CCorvalaDoc();
  ~CCorvalaDoc() override;

  TermConfig m_config;
  // The file the document was opened from (no reading: a new document).
  ConfigFile m_file;
  int m_bDosTerminal = 1;
  int m_bCeTerminal = 0;
  int m_bWindowsTerminal = 0;
  int m_bVariableTermSizes = 0;

  // The view that shows the document (none in tests of the document alone:
  // the current emulation then stands in for the view's).
  void SetView(CCorvalaView* view) { view_ = view; }
  CCorvalaView* GetView() const { return view_; }
  // The view's emulation code.
  int ViewEmulation() const;
  // The view's emulation became `code` (the pages have stored what they
  // hold): an opened file is read again for the new family.
  void OnEmulationChanged(int code);

  // The framework's steps.
  bool OnNewDocument() override;
  bool OnOpenDocument(const std::string& path) override;
  bool OnSaveDocument(const std::string& path) override;
  bool SaveModified() override;
  bool Serialize(const std::string& path, bool storing) override;

  // Sets the four flags from the catalogue. False (after the catalogue's
  // message) when it cannot be read; the flags then say DOS and nothing else.
  bool ReadTerminalFlags();
  // Standard mode only: the key map of a Symbol terminal by model and
  // emulation.
  void SetSymbolKeyboardMap();
  // The built-in auto-login script by the VT auto-login keys, for the VT
  // family only and unless the record names a script of its own; the view
  // then reloads its pages.
  void SelectAutoLoginScript();
  // The configuration part of a send (see the .cpp for the order). False
  // when the configuration file could not be put into the home (after a
  // message); the list is then empty.
  bool BuildSendList(CTransferList& list);
  // The file name the configuration goes to the terminal under.
  std::string ConfigurationName() const;

  // The Terminal commands and File > Import, with their enabling rules.
  void OnSendConfiguration();
  void OnSendProgramFiles();
  void OnReceiveFile();
  void OnImport();
  void OnUpdateSendConfiguration(QAction* a);
  void OnUpdateReceiveFile(QAction* a);
  void OnUpdateSendProgramFiles(QAction* a);
  void OnUpdateImport(QAction* a);

 private:
  // Asks to save a document that has no file yet; false when there is still
  // none.
  bool EnsureSaved();
  QWidget* Window() const;
  CCorvalaView* view_ = nullptr;
  // The terminal a save writes only once the user has chosen another (the
  // open's or the last save's); none for a new document, and for a kept
  // choice, which a save writes.
  std::optional<TerminalChoice> held_;
  // The file's text while OnOpenDocument has the framework load it.
  std::optional<std::string> opened_text_;
};

// The profile's Settings values the document and the view read.
std::string ProfileString(const char* entry, const char* default_value = "");
int ProfileInt(const char* entry, int default_value);
// The profile's terminal choice: Manufacturer, Terminal, Radio (empty when
// absent) and Emulation (default 100).
TerminalChoice ProfileTerminal();
// Stores an emulation the user chose (Settings > Emulation..., the wizard)
// as the profile's Emulation, which the pages and the loads read; false
// after the box that names the cause when the store does not take it.
bool StoreEmulationChoice(int code);
// The configuration manager's title, the caption of its boxes.
inline constexpr const char* kCorvalaTitle = "Dova Client Manager";
