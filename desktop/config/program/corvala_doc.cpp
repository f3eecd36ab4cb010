// The configuration document (see corvala_doc.h): new, open and save, the
// platform flags from the catalogue, the maker defaults, the auto-login
// script, the send list, and the Terminal commands.
#include "corvala_doc.h"

#include <QAction>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "catalogue.h"
#include "config_home.h"
#include "config_page.h"
#include "corvala_hooks.h"
#include "corvala_view.h"
#include "frame.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/msgbox.h"
#include "profile.h"
#include "upload_file_dlg.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kSettings = "Settings";
constexpr const char* kOperations = "Settings\\Operations";

const char* key_value(const TermConfig& rec, const char* key) {
  const ConfigKeyDef* d = FindConfigKey(key);
  return d ? ConfigField(&rec, *d) : "";
}

int box(const std::string& text, uint32_t flags) { return plat::message_box(text, kCorvalaTitle, flags); }

// Reads a configuration file whole; false after a box naming it and the
// cause.
bool read_configuration(const std::string& path, std::string& text) {
  std::error_code ec;
  if (plat::read_file(path, text, ec)) return true;
  box("Unable to open " + path + ":  " + std::strerror(ec.value() ? ec.value() : EIO),
      plat::MB_OK | plat::MB_ICONEXCLAMATION);
  return false;
}

bool is_vt(int emul) { return emul == EMUL_VT100 || emul == EMUL_VT220 || emul == EMUL_HP700; }

// The profile's terminal, with emulation `emul`.
TerminalChoice profile_terminal(int emul) {
  TerminalChoice t = ProfileTerminal();
  t.emulation = emul;
  return t;
}

// The terminal choice an open makes, and whether a save holds it back (a
// terminal the file did not name, which a save writes only once the user
// has chosen another one).
struct OpenedChoice {
  TerminalChoice terminal;
  bool held = false;
};

OpenedChoice choice_after_open(const TermConfig& rec, int emul) {
  const TerminalChoice named{key_value(rec, "mfg"), key_value(rec, "terminal"), key_value(rec, "radio"), emul};
  const TerminalChoice current = profile_terminal(emul);
  const int count = int(!named.maker.empty()) + int(!named.model.empty()) + int(!named.radio.empty());
  // The file's whole terminal is the choice, whether the catalogue has it
  // or not.
  if (count == 3) return {named, true};
  // The catalogue's message, when it cannot be read, comes with the
  // terminal's flags.
  CTerminalCatalogue cat;
  const bool read = cat.Read();
  const std::optional<TerminalChoice> agreeing = read ? AgreeingTerminal(cat, named, current) : std::nullopt;
  if (count == 0) {
    // A file that names no terminal leaves the choice alone while that
    // terminal runs its emulation, and a save writes it; else the choice is
    // the terminal nearest to it that does.
    if (read && !TerminalOffers(cat, current) && agreeing && TerminalOffers(cat, *agreeing)) return {*agreeing, true};
    return {current, false};
  }
  // Some of a terminal named: a terminal of the catalogue that agrees,
  // never what is left of the last choice (which may be no terminal at all).
  return {agreeing.value_or(named), true};
}

// Runs the Terminal Loader that the program supplies.
int run_loader(const TerminalLoaderCall& call, QWidget* parent) {
  auto& loader = CorvalaDialogHooks().terminalLoader;
  if (!loader) {
    box("The Terminal Loader is not part of this program.", plat::MB_OK | plat::MB_ICONEXCLAMATION);
    return plat::IDCANCEL;
  }
  return loader(call, parent);
}

}  // namespace

std::string ProfileString(const char* entry, const char* default_value) {
  CProfile* p = ProgramProfile();
  return p ? p->GetProfileString(kSettings, entry, default_value) : std::string(default_value);
}

TerminalChoice ProfileTerminal() {
  return {ProfileString("Manufacturer"), ProfileString("Terminal"), ProfileString("Radio"),
          ProfileInt("Emulation", EMUL_VT100)};
}

int ProfileInt(const char* entry, int default_value) {
  CProfile* p = ProgramProfile();
  return p ? p->GetProfileInt(kSettings, entry, default_value) : default_value;
}

bool StoreEmulationChoice(int code) {
  CProfile* p = ProgramProfile();
  if (!p) return true;
  CProfileValues values(*p);
  values.Int(kSettings, "Emulation", code);
  return StoreSettings(values, kCorvalaTitle);
}

CCorvalaDoc::CCorvalaDoc() { ConfigFieldDefaults(&m_config); }

CCorvalaDoc::~CCorvalaDoc() { FreeObjectLists(); }

int CCorvalaDoc::ViewEmulation() const { return view_ ? view_->Emulation() : CurrentEmulation(); }

QWidget* CCorvalaDoc::Window() const { return GetFrame(); }

// ------------------------------------------------------------ new, open, save

bool CCorvalaDoc::OnNewDocument() {
  if (!CDocument::OnNewDocument()) return false;
  m_file = ConfigFile{};
  held_.reset();
  // The desktop defaults of the view's emulation, with the VT overrides
  // for the VT family.
  ConfigLoad(&m_config, ViewEmulation());
  bool standard = view_ ? !view_->IsAdvanced() : ProfileInt("Advanced", 1) != 1;
  if (standard) {
    ConfigSetKey(&m_config, "cmode", "char");
    ConfigSetKey(&m_config, "beep_dur", "100");
    ConfigSetKey(&m_config, "beep_frq", "1000");
    ConfigSetKey(&m_config, "bklite", "5");
  }
  ReadTerminalFlags();
  std::string maker = ProfileString("Manufacturer");
  if (maker == "Symbol" && m_bDosTerminal)
    SetSymbolKeyboardMap();
  else if (maker == "Casio" && m_bDosTerminal)
    ConfigSetKey(&m_config, "dbl_hi", "yes");
  else if (maker == "HHP" && !m_bDosTerminal)
    ConfigSetKey(&m_config, "power", "0");
  return true;
}

bool CCorvalaDoc::OnOpenDocument(const std::string& path) {
  // The file is read whole before anything of the open document goes: one
  // that cannot be read (none, a folder, an I/O error) opens nothing, and
  // the document that was open stays. An empty document in its place would
  // be saved over the file as a few lines of the desktop's own.
  std::string text;
  if (!read_configuration(path, text)) return false;
  opened_text_ = std::move(text);
  const bool ok = CDocument::OnOpenDocument(path);
  opened_text_.reset();
  return ok;
}

bool CCorvalaDoc::OnSaveDocument(const std::string& path) {
  // The pages store what they hold. A page that refuses a value (after its
  // box) stops the save: the file would not hold what the page shows.
  if (view_ && !view_->ApplyPages()) return false;
  return CDocument::OnSaveDocument(path);
}

bool CCorvalaDoc::SaveModified() {
  if (view_ && !view_->ApplyPages()) return false;
  return CDocument::SaveModified();
}

void CCorvalaDoc::OnEmulationChanged(int code) { ConfigChangeEmulation(m_file, &m_config, code); }

bool CCorvalaDoc::Serialize(const std::string& path, bool storing) {
  std::error_code ec;
  std::string full = fs::absolute(path, ec).lexically_normal().string();
  if (ec) full = path;
  CProfile* profile = ProgramProfile();
  if (storing) {
    int emul = ViewEmulation();
    if (ConfigGroup(emul) == 0) {
      box("Unable to save " + path + ":  unknown emulation code " + std::to_string(emul),
          plat::MB_OK | plat::MB_ICONEXCLAMATION);
      return false;
    }
    const TerminalChoice chosen = profile_terminal(emul);
    // A terminal the open held back is written once the user has chosen
    // another one.
    TerminalChoice written = chosen;
    if (held_ && SameTerminal(*held_, chosen)) written.maker = written.model = written.radio = "";
    std::string text;
    if (m_file.reading) {
      // An opened file: its own lines with what the user changed.
      ConfigChangeEmulation(m_file, &m_config, emul);
      text = ConfigEditedText(m_file, m_config, emul, written.maker, written.model, written.radio);
    } else {
      ConfigSetKey(&m_config, "mfg", chosen.maker.c_str());
      ConfigSetKey(&m_config, "terminal", chosen.model.c_str());
      ConfigSetKey(&m_config, "radio", chosen.radio.c_str());
      text = ConfigText(&m_config, emul);
    }
    std::error_code wec;
    if (!plat::replace_file(path, text, wec)) {
      box("Unable to save " + path + ":  " + std::strerror(wec.value() ? wec.value() : EIO),
          plat::MB_OK | plat::MB_ICONEXCLAMATION);
      return false;
    }
    // What was saved is the file the document edits from now on, and its
    // terminal is rewritten only when the user chooses another one.
    ConfigSavedText(m_file, text, m_config, emul);
    held_ = chosen;
    if (profile) profile->WriteProfileString(kSettings, "LastConfigFile", full);
    return true;
  }
  // The text OnOpenDocument read; a load that comes another way reads the
  // file here, and one that cannot be read is refused the same way.
  std::string text;
  if (opened_text_)
    text = std::move(*opened_text_);
  else if (!read_configuration(path, text))
    return false;
  ConfigOpenText(m_file, text, &m_config);
  // The file's emulation, as the hand-held reads it, becomes the current
  // one, and its terminal the current choice. The file is open either way;
  // a choice the store does not take is said, since the pages and a save
  // go on from the choice the store still holds.
  if (view_) view_->SetEmulation(m_file.emulation);
  else SetCurrentEmulation(m_file.emulation);
  held_.reset();
  if (profile) {
    const OpenedChoice opened = choice_after_open(m_config, m_file.emulation);
    if (opened.held) held_ = opened.terminal;
    CProfileValues choice(*profile);
    choice.Int(kSettings, "Emulation", m_file.emulation)
        .String(kSettings, "Manufacturer", opened.terminal.maker)
        .String(kSettings, "Terminal", opened.terminal.model)
        .String(kSettings, "Radio", opened.terminal.radio);
    StoreSettings(choice, kCorvalaTitle);
  }
  ReadTerminalFlags();
  if (view_) view_->SelectStandardPage();
  SelectAutoLoginScript();
  if (profile) profile->WriteProfileString(kSettings, "LastConfigFile", full);
  return true;
}

// ----------------------------------------------------------- terminal rules

bool ReadTerminalFlags(TerminalFlags& flags) {
  flags = TerminalFlags{};
  CTerminalCatalogue cat;
  if (!cat.Read()) {
    box(cat.Error(), plat::MB_OK | plat::MB_ICONEXCLAMATION);
    return false;
  }
  std::string maker = ProfileString("Manufacturer"), model = ProfileString("Terminal");
  for (const CatalogueSection& s : cat.Sections()) {
    const CatalogueHeader& h = s.header;
    if (h.count < 2 || !plat::name_equal(h.maker(), maker) || !plat::name_equal(h.model(), model)) continue;
    for (const std::string& line : s.lines) {
      size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      std::string_view key = std::string_view(line).substr(0, eq);
      std::string value = CatalogueFirstWord(line);
      bool mark = CatalogueMark(value);
      if (plat::name_equal(key, "palm")) {
        if (mark) flags.dos = 0;
      } else if (plat::name_equal(key, "ce")) {
        if (mark) flags.dos = 0, flags.ce = 1;
      } else if (plat::name_equal(key, "windows")) {
        if (mark) flags.dos = 0, flags.windows = 1;
      } else if (plat::name_equal(key, "TERMSIZES") && value == "VARIABLE") {
        flags.variableTermSizes = 1;
      }
    }
  }
  return true;
}

bool CCorvalaDoc::ReadTerminalFlags() {
  TerminalFlags flags;
  bool ok = ::ReadTerminalFlags(flags);
  m_bDosTerminal = flags.dos;
  m_bCeTerminal = flags.ce;
  m_bWindowsTerminal = flags.windows;
  m_bVariableTermSizes = flags.variableTermSizes;
  return ok;
}

void CCorvalaDoc::SetSymbolKeyboardMap() {
  bool standard = view_ ? !view_->IsAdvanced() : ProfileInt("Advanced", 1) != 1;
  if (!standard) return;
  std::string model = ProfileString("Terminal");
  if (model == "7500") return;
  int emul = ProfileInt("Emulation", EMUL_VT100);
  std::string map = model;
  if (is_vt(emul))
    map += "1";
  else if (emul == EMUL_3270)
    map += "3";
  else if (emul == EMUL_5250)
    map += "5";
  ConfigSetKey(&m_config, "tamblin", map.c_str());  // cut to the key's capacity
}

void CCorvalaDoc::SelectAutoLoginScript() {
  // The auto-login keys are the VT family's: a 3270 or 5250 file's script
  // is its own, whatever such keys it holds.
  const int emul = ViewEmulation();
  std::string dialog = key_value(m_config, "dialog");
  if (is_vt(emul) && (dialog.empty() || plat::name_equal(dialog, "symvt1") || plat::name_equal(dialog, "symvt2"))) {
    // The auto-login keys as the hand-held reads them ("01" is 1).
    auto one = [&](const char* key) { return ConfigSameMeaning(key, key_value(m_config, key), "1", emul); };
    bool name = one("autologinname");
    bool password = one("autologinpassword");
    ConfigSetKey(&m_config, "dialog", name && password ? "symvt2" : name ? "symvt1" : "");
  }
  if (view_) view_->ReloadPages();
}

// ---------------------------------------------------------------- send list

std::string CCorvalaDoc::ConfigurationName() const {
  CProfile* p = ProgramProfile();
  if (!p || p->GetProfileInt(kOperations, "MultipleEmulation", 0) == 0) return "tnvt.cf";
  int emul = ViewEmulation();
  return emul == EMUL_5250 ? "tn52.cf" : emul == EMUL_3270 ? "tn32.cf" : "tnselvo.cf";
}

bool CCorvalaDoc::BuildSendList(CTransferList& list) {
  list.clear();
  std::string maker = ProfileString("Manufacturer");
  // 1. Clean-up commands: the terminal's earlier object files go first.
  bool cleanup = !(m_bDosTerminal && (maker == "Casio" || maker == "Stellum" || maker == "IntelInst"));
  if (cleanup) {
    static const char* const kCleanExt[] = {"sdm", "cfk", "sce", "tsf", "dcm", "cmd", "sdc", "kbm", "hld", "log"};
    if (m_bDosTerminal) list.emplace_back("cd \\", "", TRANSFER_COMMAND);
    for (const char* ext : kCleanExt) {
      std::string cmd = m_bDosTerminal ? std::string("for %%i in (*.") + ext + ") do del %%i"
                                       : std::string("del *.") + ext + " >nul";
      list.emplace_back(cmd, "", TRANSFER_COMMAND);
    }
  }
  // 2. The configuration file, copied into the home under the name the
  //    terminal reads.
  if (!GetPathName().empty()) {
    std::string name = ConfigurationName();
    auto target = HomePath(name);
    std::error_code ec;
    if (!target) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    if (!target || !plat::copy_file(GetPathName(), *target, ec)) {
      box("Unable to copy " + GetPathName() + " to " + name + " in the configuration home:  " + ec.message(),
          plat::MB_OK | plat::MB_ICONEXCLAMATION);
      list.clear();
      return false;
    }
    list.emplace_back(name, name, TRANSFER_FILE);
  }
  // 3. The object files the record names.
  const std::pair<const char*, const char*> objects[] = {
      {"scanmap", ".sdm"}, {"ravelin", ".sce"}, {"sctl", ".sdc"},   {"tsf", ".tsf"},     {"dialog", ".cmd"},
      {"pinit", ".ini"},   {"dspmap", ".dcm"},  {"kmacro", ".kbm"}, {"tamblin", ".cfk"},
  };
  for (auto& [key, ext] : objects) {
    std::string base = key_value(m_config, key);
    if (base.empty()) continue;
    list.emplace_back(base + ext, "", TRANSFER_FILE);
    if (std::strcmp(key, "tsf") == 0 && HomeFileExists(base + ".fsc")) list.emplace_back(base + ".fsc", "", TRANSFER_FILE);
  }
  // 4. The server list, the environment and code-table files of the home;
  //    a missing one is deleted on the terminal.
  if (HomeFileExists("velmar.srv")) list.emplace_back("velmar.srv", "", TRANSFER_FILE);
  for (const char* name : {"tnenv.cf", "tnenvcom.cf", "a2ehex.tb", "e2ahex.tb"}) {
    if (HomeFileExists(name))
      list.emplace_back(name, "", TRANSFER_FILE);
    else if (cleanup)
      list.emplace_back(std::string("del ") + name + " >nul", "", TRANSFER_COMMAND);
  }
  return true;
}

// ------------------------------------------------------------ Terminal menu

bool CCorvalaDoc::EnsureSaved() {
  if (!GetPathName().empty()) return true;
  if (box("Must save file to disk before transferring to terminal.", plat::MB_OKCANCEL | plat::MB_ICONEXCLAMATION) !=
      plat::IDOK)
    return false;
  DoFileSave();
  return !GetPathName().empty();
}

void CCorvalaDoc::OnSendConfiguration() {
  if (!SaveModified() || !EnsureSaved()) return;
  CTransferList list;
  if (!BuildSendList(list)) return;
  run_loader({true, false, true, &list, false}, Window());
  list.clear();
}

void CCorvalaDoc::OnSendProgramFiles() {
  std::string maker = ProfileString("Manufacturer");
  bool always = (maker == "Symbol" && m_bDosTerminal) || maker == "Telxon";
  int answer = plat::IDYES;
  if (!always) {
    answer = maker == "Stellum" && m_bDosTerminal
                 ? plat::IDNO
                 : box("Would you also like to load the configuration files?", plat::MB_YESNOCANCEL | plat::MB_ICONQUESTION);
  }
  if (answer == plat::IDCANCEL) return;
  CTransferList list;
  bool with_config = answer == plat::IDYES;
  if (with_config) {
    if (!SaveModified()) return;
    if (!always && !EnsureSaved()) return;
    if (!BuildSendList(list)) return;
  }
  run_loader({true, false, true, with_config ? &list : nullptr, true}, Window());
  list.clear();
}

void CCorvalaDoc::OnReceiveFile() {
  CUploadFileDlg dlg(Window());
  dlg.m_strFile = ProfileString("Upload File", "rf.log");
  if (dlg.DoModal() != plat::IDOK) return;
  if (CProfile* p = ProgramProfile()) p->WriteProfileString(kSettings, "Upload File", dlg.m_strFile);
  CTransferList list;
  list.emplace_back(CUploadFileDlg::LocalName(dlg.m_strFile), dlg.m_strFile, TRANSFER_RECEIVE);
  run_loader({false, false, true, &list, false}, Window());
  list.clear();
}

void CCorvalaDoc::OnImport() {
  if (auto& import = CorvalaDialogHooks().import) import(*this, Window());
}

void CCorvalaDoc::OnUpdateSendConfiguration(QAction* a) {
  a->setEnabled(bool(CorvalaDialogHooks().terminalLoader) && ProfileString("Radio") != "Spectrum-One");
}

void CCorvalaDoc::OnUpdateReceiveFile(QAction* a) {
  a->setEnabled(bool(CorvalaDialogHooks().terminalLoader) &&
                !(ProfileString("Manufacturer") == "Symbol" && m_bDosTerminal));
}

void CCorvalaDoc::OnUpdateSendProgramFiles(QAction* a) {
  a->setEnabled(bool(CorvalaDialogHooks().terminalLoader) &&
                !(ProfileString("Manufacturer") == "Stellum" && m_bDosTerminal));
}

void CCorvalaDoc::OnUpdateImport(QAction* a) {
  a->setEnabled(bool(CorvalaDialogHooks().import) && ProfileString("Manufacturer") == "Symbol");
}
