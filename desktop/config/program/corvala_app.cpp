// The configuration manager's application (see corvala_app.h): start-up,
// the application's commands, and the services of the settings pages.
#include "corvala_app.h"

#include <stdlib.h>

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QMenu>
#include <QMenuBar>
#include <QThread>
#include <cstring>
#include <filesystem>

#include "about_dlg.h"
#include "catalogue.h"
#include "config_home.h"
#include "corvala_doc.h"
#include "field_text.h"
#include "corvala_hooks.h"
#include "corvala_view.h"
#include "file_dialog.h"
#include "main_frame.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/msgbox.h"
#include "process_starter.h"
#include "profile.h"
#include "servers_dlg.h"
#include "splash_wnd.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxPath = 260;
constexpr size_t kPrinterLineMax = 99;
constexpr const char* kVersionMarker = "+++BrevannVersion";

CCorvalaApp* g_app = nullptr;

int box(const std::string& text, uint32_t flags = plat::MB_OK | plat::MB_ICONEXCLAMATION) {
  return plat::message_box(text, kCorvalaTitle, flags);
}

// Flags of the framework's command line; "/" before one of these words is a
// flag, any other argument beginning with "/" is a path of this computer.
bool is_flag(const std::string& arg, std::string& word) {
  if (arg.size() < 2) return false;
  word = arg.substr(1);
  if (arg[0] == '-') return true;
  if (arg[0] != '/') return false;
  for (const char* known : {"nologo", "dde", "p", "pt", "automation", "embedding", "unregister", "unregserver",
                            "register", "regserver"})
    if (plat::name_equal(word, known)) return true;
  return false;
}

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return {};
  size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

// What a start outside a configuration home needs to know: that the folder
// it started in is its home, and where --in-home starts it instead (the
// home as the desktop names it before this start names its own).
std::string AboutTheStartHome(const std::string& start) {
  const char* named = std::getenv("CORVALA_HOME");
  const auto home = ConfigHomeFolder();
  return "The configuration manager takes the folder it starts in, " + start +
         ", as its configuration home. Start it in a configuration home, or with --in-home to start it in " +
         (home ? home->string() : GetConfigHome()) +
         (named && *named ? " (named by CORVALA_HOME)." : " (the desktop's Velmar folder; CORVALA_HOME names another).");
}

}  // namespace

CCorvalaApp* TheApp() { return g_app; }

CCommandLineInfo ParseCorvalaCommandLine(const std::vector<std::string>& args) {
  CCommandLineInfo info;
  for (const std::string& a : args) {
    std::string word;
    if (is_flag(a, word)) {
      if (plat::name_equal(word, "nologo")) info.m_bShowSplash = false;
      continue;
    }
    if (info.m_strFileName.empty()) info.m_strFileName = a;
  }
  return info;
}

CCorvalaApp::CCorvalaApp() { g_app = this; }

CCorvalaApp::~CCorvalaApp() {
  ExitInstance();
  if (g_app == this) g_app = nullptr;
}

bool CCorvalaApp::InitInstance(const std::vector<std::string>& args) {
  m_cmdInfo = ParseCorvalaCommandLine(args);
  CSplashWnd::EnableSplashScreen(m_cmdInfo.m_bShowSplash);
  SetProgramProfile("Brevann", kCorvalaTitle);
  // The folder the program started in is the configuration home of this
  // program and of every program it starts. Where --in-home would have
  // started it (the desktop's home: CORVALA_HOME, else its Velmar folder)
  // is told with a catalogue that is not here.
  std::error_code ec;
  std::string start = fs::current_path(ec).string();
  const std::string about_home = AboutTheStartHome(start);
  if (!ec && start.size() < kMaxPath) ::setenv("CORVALA_HOME", start.c_str(), 1);
  // What saves cut short left in the home (new files whose writers have
  // ended) goes; the new file of a program still writing stays.
  if (!ec) plat::remove_leftover_new_files(start);
  qApp->installEventFilter(this);
  if (!CheckTerminalChoice(about_home)) return false;

  frame_ = new CMainFrame;
  std::string file = m_cmdInfo.m_strFileName;
  if (file.empty() && ProfileInt("LoadLastConfig", 1) != 0) {
    std::string last = ProfileString("LastConfigFile");
    if (!last.empty() && fs::exists(last, ec)) file = last;
  }
  // A file named on the command line that cannot be opened leaves a new
  // document after its box; the last configuration was found to exist.
  bool ok = file.empty()                        ? frame_->NewDocument()
            : file == m_cmdInfo.m_strFileName ? frame_->OpenCommandLineFile(file)
                                              : frame_->OpenDocumentFile(file);
  if (!ok) {
    ExitInstance();
    return false;
  }
  // The panes and commands show this document from the first paint, not the
  // status bar's sizing texts until the first idle tick.
  frame_->IdleUpdate();
  frame_->show();
  if (CSplashWnd* splash = CSplashWnd::Current()) splash->raise();
  ChangeToConfigHome();
  // Without the maker's manual the Help menu offers no item for it.
  if (!HomeFileExists(HelpFile()))
    if (QAction* help = frame_->FindCommand(ID_HELP_FINDER))
      if (QMenu* menu = frame_->menuBar()->actions().isEmpty() ? nullptr : frame_->menuBar()->actions().last()->menu())
        menu->removeAction(help);
  return true;
}

void CCorvalaApp::ExitInstance() {
  if (qApp) qApp->removeEventFilter(this);
  delete frame_;
  frame_ = nullptr;
  main_ = nullptr;
}

bool CCorvalaApp::eventFilter(QObject* watched, QEvent* e) {
  if (CSplashWnd::PreTranslateAppMessage(e)) return true;
  return QObject::eventFilter(watched, e);
}

// ------------------------------------------------------- running programs

bool CCorvalaApp::RunAndWait(const std::string& cmdline) {
  ChangeToConfigHome();
  StartOptions o;
  if (auto home = ConfigHomeFolder()) o.folder = home->string();
  o.wait = true;
  o.main_window = frame_;
  o.new_group = true;
  StartResult r = StartCommandLine(cmdline, o);
  if (!r.started) {
    box("Error starting process - " + cmdline);
    return false;
  }
  // New object files show up in the pages' lists.
  if (frame_ && frame_->GetView()) frame_->GetView()->RefreshPages();
  return true;
}

std::string CCorvalaApp::TextEditor() {
  std::string chosen = ProfileString("TextEditor");
  if (!trim(chosen).empty()) return trim(chosen);
  std::vector<std::string> candidates = {"notepad"};
  for (const char* env : {"VISUAL", "EDITOR"})
    if (const char* v = std::getenv(env); v && *v) candidates.push_back(v);
  candidates.push_back("xdg-open");
  for (const std::string& c : candidates) {
    std::vector<std::string> words = SplitCommandLine(c);
    if (!words.empty() && FindProgram(words[0])) return trim(c);
  }
  return "notepad";
}

void CCorvalaApp::EditObjectFile(const std::string& name, const std::string& ext) {
  std::string file;
  if (!name.empty()) {
    file = name + "." + ext;
  } else {
    ChangeToConfigHome();
    CFileDialog dlg(true, ext, {}, "Object Editor Files (*." + ext + ")|*." + ext + "||", frame_);
    dlg.m_title = "Select Object Editor File";
    if (dlg.DoModal() != plat::IDOK) return;
    file = dlg.GetPathName();
  }
  // Quoted, so that a name with blanks stays one argument.
  RunAndWait(TextEditor() + " \"" + file + "\"");
}

void CCorvalaApp::OnEditorProgram(const char* program) { RunAndWait(program); }

void CCorvalaApp::OnScreenCapture() {
  int emul = frame_ && frame_->GetView() ? frame_->GetView()->Emulation() : EMUL_VT100;
  RunAndWait(emul == EMUL_3270 ? "tessike.exe" : emul == EMUL_5250 ? "rondel.exe" : "vantle.exe");
}

void CCorvalaApp::OnRfMonitor() {
  StartOptions o;
  o.new_group = true;
  StartResult r = StartCommandLine("wavewatch.exe", o);
  if (!r.started) {
    char text[64];
    std::snprintf(text, sizeof text, "Error %d starting WaveWatch process", r.error.value());
    box(text);
  }
}

std::string CCorvalaApp::HelpFile() {
  std::string maker = ProfileString("Manufacturer", "<empty>");
  return "terminal\\" + maker + "\\" + maker + "dv.chm";
}

void CCorvalaApp::WinHelp() {
  auto path = HomePath(HelpFile());
  StartResult r;
  if (path) r = StartCommandLine("xdg-open \"" + path->string() + "\"");
  if (!r.started) box("Unable to open the help file " + HelpFile());
}

// ------------------------------------------------------------- dialogs

void CCorvalaApp::OnAppAbout() {
  CAboutDlg dlg(frame_);
  dlg.DoModal();
}

void CCorvalaApp::OnSettingsServers() {
  CServersDlg dlg(frame_);
  dlg.DoModal();
}

void CCorvalaApp::OnSettingsOptions() {
  auto& loader = CorvalaDialogHooks().terminalLoader;
  if (!loader || !frame_) return;
  const TerminalChoice before = ProfileTerminal();
  TerminalLoaderCall call;
  call.sending = true;
  call.selectOnly = true;
  call.programFiles = true;
  if (loader(call, frame_) != plat::IDOK) return;
  const int emulation = EmulationOfChosenTerminal(before);
  frame_->OnTerminalChosen();
  frame_->GetView()->ChangeEmulation(emulation);
  frame_->UpdatePanes();
}

int CCorvalaApp::EmulationOfChosenTerminal(const TerminalChoice& before) {
  const int current = frame_->GetView()->Emulation();
  TerminalChoice chosen = ProfileTerminal();
  chosen.emulation = current;
  CTerminalCatalogue catalogue;
  if (!catalogue.Read()) return current;
  const int runs = EmulationForTerminal(catalogue, chosen);
  if (runs == current) return current;
  // The terminal does not offer the document's emulation: the user says
  // whether the emulation follows it, or the terminal stays the one before.
  auto word = [](int code) { return std::string(EmulationWord(code) ? EmulationWord(code) : ""); };
  const std::string text = "The " + chosen.maker + " " + chosen.model + " does not offer the " + word(current) +
                           " emulation.\nChange the emulation to " + word(runs) + "?";
  if (box(text, plat::MB_YESNO | plat::MB_ICONQUESTION) == plat::IDYES) return runs;
  StoreProgramSettings(
      [&](CProfileValues& values) {
        values.String("Settings", "Manufacturer", before.maker)
            .String("Settings", "Terminal", before.model)
            .String("Settings", "Radio", before.radio);
      },
      kCorvalaTitle);
  return current;
}

// ------------------------------------------------------- version stamp

bool CCorvalaApp::ReadVersionStamp(const std::string& file, std::string& version) {
  ChangeToConfigHome();
  auto path = HomePath(file);
  if (!path) return false;
  // The wait cursor shows only when the program's GUI thread reads.
  bool cursor = qApp && QThread::currentThread() == qApp->thread();
  if (cursor) QApplication::setOverrideCursor(Qt::WaitCursor);
  std::string data;
  bool read = plat::read_file(*path, data);
  if (cursor) QApplication::restoreOverrideCursor();
  if (!read) return false;
  size_t at = data.find(kVersionMarker);
  // The version, one blank, then the marker: five characters that end one
  // byte before it.
  if (at == std::string::npos || at < 6) return false;
  version = data.substr(at - 6, 5);
  return true;
}

// -------------------------------------------------------- printer lists

void CCorvalaApp::FillPrinterList(QComboBox* combo, const std::string& current) {
  std::string maker = ProfileString("Manufacturer", "<empty>");
  std::string model = ProfileString("Terminal", "<empty>");
  std::string radio = ProfileString("Radio", "<empty>");
  int emul = ProfileInt("Emulation", EMUL_VT100);
  CTerminalCatalogue cat;
  if (!cat.Read()) {
    box(cat.Error());
    return;  // the list stays as it was
  }
  TerminalChoice choice{maker, model, radio, emul};
  std::string printers;
  bool found = false;
  for (const CatalogueSection& s : cat.Sections()) {
    if (!CatalogueApplies(s.header, choice, {})) continue;
    for (const std::string& line : s.lines) {
      std::string v;
      if (CatalogueKey(line, "PRINTERS=", &v)) printers = v, found = true;
    }
  }
  combo->clear();
  combo->addItem("none", -1);
  std::string selection = "none";
  std::string rest;
  if (!found || printers.empty()) {
    // The stored word is selected: leaving it at "none" would make the
    // printer page write "none" over it.
    for (const char* word : kPrinterTypeWords) {
      if (std::strcmp(word, "none") == 0) continue;
      combo->addItem(word, -1);
      if (current == word) selection = word;
    }
  } else if (CatalogueKey(printers, "FILE:", &rest)) {
    for (std::string& v : m_printerValues) v.clear();
    auto path = HomePath(trim(rest));
    std::FILE* f = path ? plat::open_file(*path, "r") : nullptr;
    if (f) {
      char buf[kPrinterLineMax + 1];
      // Position 0 is "none": a file gives at most 49 printers.
      while (combo->count() < int(m_printerValues.size()) && plat::read_line_into(f, buf, sizeof buf)) {
        std::string line(buf);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        // "%[^,],%[^;];": a name of one character at least, then its value.
        size_t comma = line.find(',');
        std::string name = line.substr(0, comma);
        if (name.empty()) continue;
        std::string value;
        if (comma != std::string::npos) value = line.substr(comma + 1, line.find(';', comma + 1) - comma - 1);
        int pos = combo->count();
        m_printerValues[size_t(pos)] = value;
        combo->addItem(FieldText(name), QString::fromStdString(value));
        if (value == current) selection = name;
      }
      std::fclose(f);
    }
  } else {
    // name, number, name, number ...; a last name without a number gets 0.
    std::vector<std::string> parts;
    size_t s = 0;
    for (size_t comma; (comma = printers.find(',', s)) != std::string::npos; s = comma + 1)
      parts.push_back(trim(printers.substr(s, comma - s)));
    parts.push_back(trim(printers.substr(s)));
    for (size_t i = 0; i < parts.size(); i += 2) {
      const std::string& name = parts[i];
      if (name.empty()) continue;
      std::string number = i + 1 < parts.size() ? parts[i + 1] : std::string();
      combo->addItem(FieldText(name), number.empty() ? 0 : std::atoi(number.c_str()));
      if (current == name || (!number.empty() && current == number)) selection = name;
    }
  }
  combo->setCurrentIndex(combo->findText(FieldText(selection), Qt::MatchFixedString | Qt::MatchCaseSensitive));
}
