// The Terminal Loader and its load procedure (see terminal_loader_dlg.h):
// the lists from the catalogue's offered sections, the ports, the load set,
// the instructions, the dispatch table and the ActiveSync delivery's call.
#include "terminal_loader_dlg.h"

#include <QApplication>

#include "config_home.h"
#include "corvala_doc.h"
#include "corvala_hooks.h"
#include "field_text.h"
#include "load_files.h"
#include "operations_dlg.h"
#include "platform/machine.h"
#include "platform/msgbox.h"
#include "platform/registry.h"
#include "platform/serial.h"
#include "profile.h"
#include "rapi_transfer_dlg.h"
#include "terminal_choice.h"
#include "ui_TerminalLoaderDlg.h"

namespace {

// Runs the Terminal Loader dialog and the loads started from it. Opening it reads the catalogue,
// then either loads at once from the stored choice or fills maker, model and radio lists, each
// narrowing the next. A load rebuilds m_loadList from given_, adds the catalogue's and generated
// files, picks a kind through LoadKind and passes the set to RunLoad. RunLoad calls the ActiveSync
// delivery directly and finds other kinds in the shared procedure map, which must be filled before
// such a load runs. The outcome is kept in m_result and becomes the dialog's code when it closes.
constexpr const char* kSettings = "Settings";

// Returns the button pressed, which LoadByActiveSync needs for its OK/Cancel question. The default
// flags suit an error with nothing to decide.
int box(const std::string& text, uint32_t flags = plat::MB_OK | plat::MB_ICONEXCLAMATION) {
  return plat::message_box(text, kCorvalaTitle, flags);
}

// Keeps the order of first appearance: adding a, b, a gives a, b. The search is linear, which
// suits short file lists.
void add_unique(std::vector<std::string>& list, const std::string& v) {
  for (const std::string& s : list)
    if (s == v) return;
  list.push_back(v);
}

// A null list and an empty one both come out empty here; m_listGiven is what still tells them
// apart.
CTransferList file_entries_of(const CTransferList* list) { return list ? *list : CTransferList{}; }

}  // namespace

// The map is made on the first call, so a supplier can register from its own static initialiser
// without depending on link order. Callers share the one map and change it through the reference.
std::map<std::string, LoadProcedure>& LoadProcedures() {
  static std::map<std::string, LoadProcedure> procedures;
  return procedures;
}

// The first rule that applies wins, so the order of the table is part of the result. Symbol 1740
// without CE gives HotSync, another Symbol model gives SymbolImage whatever its protocol, and
// Telxon without program files falls through to its protocol. No match gives an empty string.
std::string LoadKind(const std::string& maker, const std::string& model, const LoadContext& c, bool listGiven,
                     bool programFiles) {
  struct Rule {
    const char* kind;
    std::function<bool()> applies;
  };
  // Narrow rules stand before wide ones: HotSync placed after SymbolImage would never be reached.
  // The conditions capture the arguments by reference and are run only within this call.
  const Rule rules[] = {
      {"ActiveSync",
       [&] { return c.ce && model != "LanPointCE" && model != "LanPointCEdotNET" && model != "LanPointPlus"; }},
      {"HotSync", [&] { return maker == "Symbol" && model == "1740"; }},
      {"SymbolImage", [&] { return maker == "Symbol"; }},
      {"Casio", [&] { return maker == "Casio"; }},
      {"StellumImages", [&] { return maker == "Stellum" && !c.ce && !listGiven; }},
      {"TelxonArc", [&] { return maker == "Telxon" && programFiles; }},
      {"IntermecList", [&] { return maker == "Intermec"; }},
      {"XMODEM", [&] { return c.protocol == "XMODEM"; }},
      {"YMODEM", [&] { return c.protocol == "YMODEM"; }},
      {"YMODEMBATCH", [&] { return c.protocol == "YMODEMBATCH"; }},
      {"ZMODEM", [&] { return c.protocol == "ZMODEM"; }},
      {"FOLDER", [&] { return c.protocol == "FOLDER"; }},
      {"FTP", [&] { return c.protocol == "FTP"; }},
      {"INSTALL", [&] { return c.protocol == "INSTALL"; }},
  };
  for (const Rule& r : rules)
    if (r.applies()) return r.kind;
  return {};
}

// The caller's list is copied into given_, so a load neither changes it nor needs it to stay
// alive. The null test has to be made on the pointer itself, since the copy no longer shows it.
CTerminalLoaderDlg::CTerminalLoaderDlg(bool sending, bool selectOnly, bool autoLoad, const CTransferList* fileList,
                                       bool programFiles, QWidget* parent)
    : CDialog(parent),
      m_programFiles(programFiles),
      m_listGiven(fileList != nullptr),
      m_sending(sending),
      m_selectOnly(selectOnly),
      m_autoLoad(autoLoad),
      ui_(std::make_unique<Ui::TerminalLoaderDlg>()),
      given_(file_entries_of(fileList)),
      parent_(parent) {
  ui_->setupUi(this);
  ChangeToConfigHome();
  connect(ui_->id1007, &QPushButton::clicked, this, [this] { OnLoad(); });
  // Qt reports row -1 when no row is current, as when a list is emptied for refilling. Ignoring it
  // keeps the choice already held instead of overwriting it with nothing.
  connect(ui_->id1000, &QListWidget::currentRowChanged, this, [this](int row) {
    if (row < 0) return;
    m_manufacturer = FieldEntryBytes(ui_->id1000->item(row));
    FillModels();
  });
  connect(ui_->id1001, &QListWidget::currentRowChanged, this, [this](int row) {
    if (row < 0) return;
    m_terminal = FieldEntryBytes(ui_->id1001->item(row));
    FillRadios();
  });
  connect(ui_->id1048, &QListWidget::currentRowChanged, this, [this](int row) {
    if (row >= 0) m_radio = FieldEntryBytes(ui_->id1048->item(row));
  });
}

CTerminalLoaderDlg::~CTerminalLoaderDlg() = default;

// During an auto-load this dialog is not on screen yet, so dialogs opened by the load hang on the
// caller's window instead.
QWidget* CTerminalLoaderDlg::LoadParent() { return isVisible() ? this : parent_; }

// Both lists are cleared first, so a failed read leaves no stale sections. On success m_sections
// holds the texts of headers_ in the same order.
bool CTerminalLoaderDlg::ReadSections() {
  m_sections.clear();
  headers_.clear();
  CTerminalCatalogue cat;
  if (!cat.Read()) return false;
  headers_ = OfferedSections(cat);
  for (const CatalogueHeader& h : headers_) m_sections.push_back(h.text);
  return true;
}

void CTerminalLoaderDlg::OnInitDialog() {
  setWindowIcon(QApplication::windowIcon());
  if (m_selectOnly) {
    ui_->id1007->setText("OK");
    ui_->id2->setText("Cancel");
  }
  if (!ReadSections()) {
    m_sections.clear();
    EndDialog(m_result);
    return;
  }
  FillPorts();
  // "<empty>" marks an entry the profile does not hold. If one of the three is missing, the
  // auto-load is given up and the dialog goes on to let the user choose.
  if (m_autoLoad) {
    ReadChoice("<empty>", "<empty>", "<empty>");
    SelectPort(m_port);
    if (m_manufacturer != "<empty>" && m_terminal != "<empty>" && m_radio != "<empty>") {
      LoadTerminal();
      EndDialog(m_result);
      return;
    }
  }
  // The choice the lists start from: the stored one when the catalogue
  // names it, else a default that takes the open document's emulation.
  // Nothing is stored before OK (Load): a Cancel leaves the choice as it
  // was, and the emulation stays the document's whatever the user picks.
  std::optional<CheckedChoice> checked = CheckedTerminalChoice(true);
  if (!checked) {
    EndDialog(m_result);
    return;
  }
  // This call matters for the emulation and the port; the three texts it reads are replaced by the
  // checked choice just below.
  ReadChoice("Symbol", "3840-46", "Spectrum-24");
  m_manufacturer = checked->choice.maker;
  m_terminal = checked->choice.model;
  m_radio = checked->choice.radio;
  SelectPort(m_port);
  FillMakers();
}

// Without a profile the members stay as they are, and the text defaults passed in are not applied.
void CTerminalLoaderDlg::ReadChoice(const char* maker, const char* model, const char* radio) {
  CProfile* p = ProgramProfile();
  if (!p) return;
  m_manufacturer = p->GetProfileString(kSettings, "Manufacturer", maker);
  m_terminal = p->GetProfileString(kSettings, "Terminal", model);
  m_radio = p->GetProfileString(kSettings, "Radio", radio);
  m_emulation = p->GetProfileInt(kSettings, "Emulation", 100);
  m_port = p->GetProfileInt(kSettings, "Port", 0);
}

void CTerminalLoaderDlg::FillPorts() { FillSerialPorts(ui_->id1079); }

void CTerminalLoaderDlg::SelectPort(int port) { m_portIndex = SelectSerialPort(ui_->id1079, port); }

// With exactly one maker there is nothing to pick, so a label takes the list's place. Filling runs
// downwards, makers to models to radios, because each list is filtered by the choice above it.
void CTerminalLoaderDlg::FillMakers() {
  std::vector<std::string> makers = ChoiceMakers(headers_);
  FillChoiceList(ui_->id1000, makers, m_manufacturer);
  bool one = makers.size() == 1;
  ui_->id1000->setVisible(!one);
  ui_->id1165->setVisible(one);
  ui_->id1165->setText(one ? FieldText(makers[0]) : QString());
  FillModels();
}

void CTerminalLoaderDlg::FillModels() {
  std::vector<std::string> models = ChoiceModels(headers_, m_manufacturer);
  // The placeholder keeps the list from being blank and also serves as the mark that switches the
  // Load button off below.
  if (models.empty()) {
    models.push_back("<none>");
    m_terminal = "<none>";
  }
  FillChoiceList(ui_->id1001, models, m_terminal);
  ui_->id1007->setEnabled(m_terminal != "<none>");
  FillRadios();
}

void CTerminalLoaderDlg::FillRadios() {
  FillChoiceList(ui_->id1048, ChoiceRadios(headers_, m_manufacturer, m_terminal), m_radio);
}

void CTerminalLoaderDlg::OnLoad() {
  // OnOK calls this method directly, so a disabled button alone would not stop a load with no
  // model.
  if (!ui_->id1007->isEnabled()) return;
  auto& manufacturers = *ui_->id1000;
  // A hidden list means a single maker; m_manufacturer then stays as it is.
  if (manufacturers.isVisible() && manufacturers.currentItem())
    m_manufacturer = FieldEntryBytes(manufacturers.currentItem());
  if (ui_->id1001->currentItem()) m_terminal = FieldEntryBytes(ui_->id1001->currentItem());
  if (ui_->id1048->currentItem()) m_radio = FieldEntryBytes(ui_->id1048->currentItem());
  m_portIndex = ui_->id1079->currentIndex();
  // With no port selected the index is -1 and the earlier port number is kept and stored again.
  if (m_portIndex >= 0) m_port = ui_->id1079->currentData().toInt();
  // If there is no profile, nothing is stored and the load still goes ahead. The emulation is not
  // among the values written.
  if (CProfile* p = ProgramProfile()) {
    CProfileValues choice(*p);
    choice.Int(kSettings, "Port", m_port)
        .String(kSettings, "Manufacturer", m_manufacturer)
        .String(kSettings, "Terminal", m_terminal)
        .String(kSettings, "Radio", m_radio);
    // A choice the store did not take is neither the current terminal nor
    // loaded: the dialog stays with it, for the button again.
    if (!StoreSettings(choice, kCorvalaTitle)) return;
  }
  if (m_selectOnly) {
    EndDialog(plat::IDOK);
    return;
  }
  // The dialog is not ended here, so the user can load again or choose another terminal.
  LoadTerminal();
}

// Closing returns m_result as the loads left it, for example 2 after a kind with no procedure.
void CTerminalLoaderDlg::OnCancel() {
  m_sections.clear();
  EndDialog(m_result);
}

// ---------------------------------------------------------------- the load

void CTerminalLoaderDlg::LoadTerminal() {
  // Each load starts from the caller's entries as given.
  m_loadList = given_;
  m_customFiles.clear();
  m_programFileNames.clear();
  m_configFileNames.clear();
  // Empties the load set on every way out, early returns included. A procedure may therefore rely
  // on m_loadList only until it returns.
  struct Cleanup {
    CTransferList& list;
    ~Cleanup() { list.clear(); }
  } cleanup{m_loadList};

  std::string group = EmulationGroup(m_emulation);
  ChangeToConfigHome();
  CTerminalCatalogue cat;
  // The catalogue is read afresh for each load; headers_ serves only the lists on screen.
  if (!cat.Read()) {
    box(cat.Error());
    return;
  }
  // The configuration files: the file entries the caller gave.
  for (const CTransferFile& e : given_)
    if (!e.IsCommand()) m_configFileNames.push_back(e.m_source);

  TerminalFlags flags;
  ReadTerminalFlags(flags);
  LoadContext c;
  c.dos = flags.dos != 0;
  CatalogueLoadRules rules =
      ReadLoadRules(cat, {m_manufacturer, m_terminal, m_radio, m_emulation}, HomeFileExists("testdown.txt"));
  c.protocol = rules.protocol;
  c.responseBaud = rules.response_baud;
  c.ceValue = rules.ce;
  c.serialBaud = rules.SerialBaud(m_sending);
  // The direction picks the template, and a missing one becomes an empty text.
  const std::optional<std::string>& t = m_sending ? rules.dncmd : rules.upcmd;
  std::string templ = t ? *t : std::string();

  // The catalogue's commands and files go in front of the caller's entries.
  size_t at = 0;
  // Counting the insert position up keeps catalogue order: items 1 and 2 before caller entry A
  // give 1, 2, A. Inserting at the front each time would give 2, 1, A.
  for (const CatalogueItem& item : rules.items) {
    if (!m_programFiles || item.protocol == "INSTALL") continue;
    if (item.kind == CatalogueItem::command) {
      if (c.dos) continue;
      m_loadList.insert(m_loadList.begin() + at++, CTransferFile(item.text, "", TRANSFER_COMMAND));
    } else {
      if (m_manufacturer == "Telxon" || (m_manufacturer == "Symbol" && c.dos)) continue;
      // One catalogue item can expand to several files, and each moves the insert position on.
      for (const CatalogueFile& f : ExpandCatalogueFile(item.folder, item.text))
        m_loadList.insert(m_loadList.begin() + at++, CTransferFile(f.source, f.target, TRANSFER_FILE));
    }
  }
  if (m_sending) {
    if (!WriteIdentityFile("corvala.txt", m_manufacturer, m_terminal, m_radio, group)) return;
    m_loadList.emplace_back("corvala.txt", "", TRANSFER_FILE);
    // A caller's list is taken as complete, so velmar.srv is added only when none was given.
    if (!m_listGiven && HomeFileExists("velmar.srv")) m_loadList.emplace_back("velmar.srv", "", TRANSFER_FILE);
  }
  // The marks are needed from here on by the response file, the CE lists and LoadKind. The raw CE
  // text stays in ceValue, because the ActiveSync delivery may read folders from it.
  c.ce = CatalogueMark(rules.ce);
  c.windows = CatalogueMark(rules.windows);

  // Built before response.bat joins the set, so the file does not name itself.
  if (!BuildResponseFile(m_sending, m_loadList, templ, {m_manufacturer, m_terminal, c.dos, c.ce, c.windows})) {
    box("Error building response file");
    m_result = 2;
    return;
  }
  // These loads still have the file built above but do not send it.
  bool no_response = (m_manufacturer == "Symbol" && m_programFiles && c.dos) ||
                     (m_manufacturer == "Stellum" && !m_listGiven) || (m_manufacturer == "Telxon" && m_programFiles) ||
                     c.protocol == "FOLDER" || c.protocol == "FTP";
  // Put at the head, ahead of catalogue and caller entries alike.
  if (!no_response) m_loadList.insert(m_loadList.begin(), CTransferFile("response.bat", "", TRANSFER_FILE));

  // What the user does on the terminal.
  if (m_manufacturer == "Casio" && c.dos) {
    box("Turn off the terminal (press the PW key).\nPress and hold the FNC and 0 keys and press PW.\nRelease all keys "
        "and the terminal should show the System Menu.\nSelect 4:TRANSMIT.\nSelect 5:COM PORT.\nSelect 1:COMO(IR) "
        "and press ENT.\nSelect 6:COM SPEED.\nSelect 4:115200 BPS and press ENT.\nSelect 2:AP INSTALL.\n",
        plat::MB_OK | plat::MB_ICONINFORMATION);
  } else if (m_manufacturer == "Denso" && c.dos) {
    std::string text = "Start the YMODEM download from System Menu.";
    if (m_terminal == "103") text += "\n\nMake sure the terminal contains special firmware version E001 or newer.";
    if (m_terminal == "7500W") text += "\n\nMake sure the terminal contains special firmware version SB06 or newer.";
    if (m_terminal == "7500S") text += "\n\nMake sure the terminal contains firmware version 1.12 or newer.";
    box(text, plat::MB_OK | plat::MB_ICONINFORMATION);
  } else if (c.dos && m_manufacturer != "Symbol" && m_manufacturer != "Intermec" && c.protocol != "FOLDER" &&
             c.protocol != "FTP" && !(m_manufacturer == "Stellum" && !m_listGiven) &&
             !(m_manufacturer == "Telxon" && m_programFiles)) {
    // Casio and Denso were taken by the branches above; the makers and protocols excluded here do
    // not get the LD.BAT instruction.
    box("Run the LD.BAT utility on the terminal.", plat::MB_OK | plat::MB_ICONINFORMATION);
  } else if (c.windows && c.protocol != "INSTALL") {
    box("Run the Dova Client loader utility on the terminal.", plat::MB_OK | plat::MB_ICONINFORMATION);
  }

  // The flash-folder lists of a CE terminal.
  if (c.ce) {
    if (m_programFiles) {
      for (const CTransferFile& e : m_loadList) {
        if (e.IsCommand()) continue;
        bool config = false;
        // Names are compared as exact text, so a caller's file counts as configuration only where
        // its source is spelled the same.
        for (const std::string& n : m_configFileNames) config = config || n == e.m_source;
        if (!config) add_unique(m_programFileNames, e.m_source);
      }
    }
    // The program names were gathered before either list file is written, so the lists do not name
    // themselves. By then response.bat is in the set and is counted among the programs.
    WriteCEFileList(m_configFileNames, "CECfgFiles.txt", m_loadList);
    WriteCEFileList(m_programFileNames, "CEProgFiles.txt", m_loadList);
  }

  std::string kind = LoadKind(m_manufacturer, m_terminal, c, m_listGiven, m_programFiles);
  if (kind.empty()) {
    box("Invalid protocol setting");
    return;
  }
  m_result = RunLoad(kind, c);

  bool quiet = m_manufacturer == "IntelInst" || (m_manufacturer == "Symbol" && m_terminal == "1740") ||
               (m_manufacturer == "Windows" && c.protocol == "INSTALL");
  if (m_result == 1 && !quiet) {
    QApplication::beep();
    std::string text = "Transfer Complete.\n\n";
    // The reminder is for an auto-load sent without a caller's list, where no configuration
    // entries came along.
    if (m_sending && !m_listGiven && m_autoLoad && m_manufacturer != "Telxon" &&
        !(m_manufacturer == "Symbol" && c.dos))
      text += "Please send Configuration files, also.";
    box(text, plat::MB_OK | plat::MB_ICONINFORMATION);
  }
}

int CTerminalLoaderDlg::RunLoad(const std::string& kind, const LoadContext& c) {
  if (kind == "ActiveSync") return LoadByActiveSync(c.ceValue);
  auto& procedures = LoadProcedures();
  auto it = procedures.find(kind);
  // An entry holding an empty function counts as not supplied, since calling it would throw.
  if (it == procedures.end() || !it->second) {
    box("The " + kind + " load is not available in this program.");
    return 2;
  }
  return it->second(*this, c);
}

// Declining the question counts as a cancelled load, result 2, before any transfer dialog is made.
int CTerminalLoaderDlg::LoadByActiveSync(const std::string& ceValue) {
  if (box("Please verify that ActiveSync is running. If not,\nconnect the device to start ActiveSync. Then click\nOK "
          "when ActiveSync is running.",
          plat::MB_OKCANCEL | plat::MB_ICONINFORMATION) != plat::IDOK)
    return 2;
  CRapiTransferDlg dlg(m_sending ? 1 : 0, 1, 1, 1, &m_loadList, LoadParent());
  // CE= has two uses: "true" and "false" are plain marks, while other text names the target
  // folders. CE=true therefore leaves m_targetFolders at its default.
  if (!plat::name_equal(ceValue, "true") && !plat::name_equal(ceValue, "false")) dlg.m_targetFolders = ceValue;
  int code = dlg.DoModal();
  // A load that moved nothing is no completed transfer.
  if (code == plat::IDOK && dlg.FilesMoved() == 0) return 2;
  return code;
}

// ---------------------------------------------------------------- hooks

void InstallLoadDialogs() {
  CorvalaDialogs& hooks = CorvalaDialogHooks();
  // The dialog lives only for this call and runs modally, so the caller gets its end code once it
  // has closed.
  hooks.terminalLoader = [](const TerminalLoaderCall& call, QWidget* parent) {
    CTerminalLoaderDlg dlg(call.sending, call.selectOnly, call.autoLoad, call.fileList, call.programFiles, parent);
    return dlg.DoModal();
  };
  hooks.operations = [](QWidget* parent) {
    COperationsDlg dlg(parent);
    dlg.DoModal();
  };
}
