// The Terminal Operations dialog (see operations_dlg.h): the maker rules,
// the values of Settings\Operations with their defaults, the click rules,
// OK and the AirBeam package.
#include "operations_dlg.h"

#include <filesystem>

#include "catalogue.h"
#include "config_home.h"
#include "corvala_doc.h"
#include "field_text.h"
#include "load_files.h"
#include "platform/clock.h"
#include "platform/msgbox.h"
#include "process_starter.h"
#include "profile.h"
#include "ui_OperationsDlg.h"

namespace {
// Profile section that OnInitDialog reads and OnOK writes; both must use the same key names in it,
// or a setting falls back to its default at the next opening.
constexpr const char* kOperations = "Settings\\Operations";

int box(const std::string& text) {
  return plat::message_box(text, kCorvalaTitle, plat::MB_OK | plat::MB_ICONEXCLAMATION);
}

// Surrounding blanks are accepted. Empty text, trailing letters such as "12a" and numbers too
// large for an int give false, and `out` is then 0, so callers must test the result before using
// it.
bool parse_int(const QString& text, int& out) {
  bool ok = false;
  out = text.trimmed().toInt(&ok);
  return ok;
}
}  // namespace

// setupUi must come first because it creates the widgets used below. The combo boxes are filled
// here so that OnInitDialog can select among their items.
COperationsDlg::COperationsDlg(QWidget* parent) : CDialog(parent), ui_(std::make_unique<Ui::OperationsDlg>()) {
  ui_->setupUi(this);
  for (int i = 1; i <= 6; ++i) ui_->id1225->addItem(QString::number(i));
  for (const char* p : {"<none>", "<default>", "COM1", "COM2", "COM3", "COM4"}) ui_->id1079->addItem(p);
  // `clicked` comes only from the user; setChecked does not emit it. Loading the stored values, or
  // one rule unchecking the other's box, therefore starts no further rule.
  connect(ui_->id1223, &QCheckBox::clicked, this, [this] { OnAggressiveLinear(); });
  connect(ui_->id1285, &QCheckBox::clicked, this, [this] { OnQuickOmniScan(); });
  connect(ui_->id1208, &QCheckBox::clicked, this, [this] { OnRunKavadropper(); });
  connect(ui_->id1222, &QPushButton::clicked, this, [this] { OnAirBeam(); });
}

// Defined here because the header only forward-declares Ui::OperationsDlg, and unique_ptr needs
// the complete type to delete it.
COperationsDlg::~COperationsDlg() = default;

// Works in three steps: rows are hidden or greyed by terminal flags, maker and model; the stored
// values go into the members and then the widgets; last, the click rules adjust the enabling to
// the loaded checks.
void COperationsDlg::OnInitDialog() {
  CProfile* p = ProgramProfile();
  std::string maker = p ? p->GetProfileString("Settings", "Manufacturer", "<empty>") : "<empty>";
  std::string model = p ? p->GetProfileString("Settings", "Terminal", "<empty>") : "<empty>";
  TerminalFlags flags;
  ReadTerminalFlags(flags);
  bool ce = flags.ce != 0, windows = flags.windows != 0;
  Ui::OperationsDlg& u = *ui_;

  auto& multipleEmulations = *u.id1045;
  auto& centeringBeam = *u.id1212;
  auto& aimTimeoutLabel = *u.id1213;
  auto& aimTimeout = *u.id1214;
  auto& aggressiveLinear = *u.id1223;
  auto& searchRange = *u.id1225;
  auto& searchRangeLabel = *u.id1226;
  auto& scannerPort = *u.id1079;
  auto& quickOmniScan = *u.id1285;
  // The dialog ends 20 pixels below `last`; the rows under it, which its
  // edge would cut off, are not shown (the rows are laid out one under the
  // other, so a hidden row leaves no gap).
  auto endBelow = [&](QWidget& last, bool cut) {
    if (cut)
      for (QWidget* w : std::initializer_list<QWidget*>{&centeringBeam, &aggressiveLinear, &quickOmniScan,
                                                        &searchRangeLabel, &searchRange})
        w->hide();
    // Forces the pending layout to be computed now, after rows were shown or hidden; otherwise the
    // geometry read on the next line could still be the old one.
    layout()->activate();
    setFixedHeight(last.geometry().bottom() + 20);
  };

  // The group box holds exactly the switches that follow its state, so a
  // greyed box never frames a control that still works.
  if (!ce && !windows)
    for (QWidget* w : std::initializer_list<QWidget*>{u.id1206, &multipleEmulations, u.id1210, u.id1215, u.id1211,
                                                      u.id1279, u.id1280})
      w->setEnabled(false);
  // Nothing here enables this box again, yet its stored state is still loaded and written back by
  // OnOK.
  multipleEmulations.setEnabled(false);
  // Start with every maker's special rows hidden; the branches below show what their maker needs.
  // A hidden widget still holds its value, and OnOK stores it like the others.
  for (QWidget* w : std::initializer_list<QWidget*>{&centeringBeam, &aimTimeoutLabel, &aimTimeout, u.id1222,
                                                    &aggressiveLinear, &searchRange, &searchRangeLabel})
    w->hide();
  u.id1278->setEnabled(false);
  scannerPort.setEnabled(false);

  // The match is case-sensitive and may be anywhere in the model name.
  bool laser = model.find("ALR") != std::string::npos || model.find("Laser") != std::string::npos;
  if (maker == "HHP") {
    for (QWidget* w : std::initializer_list<QWidget*>{&centeringBeam, &aimTimeoutLabel, &aimTimeout, &aggressiveLinear,
                                                      &searchRange, &searchRangeLabel})
      w->show();
    // For HHP the two sets exclude each other: a CE laser model gets the aim time, any other CE
    // model the remaining scanner settings, and a terminal without CE neither.
    aimTimeoutLabel.setEnabled(ce && laser);
    aimTimeout.setEnabled(ce && laser);
    for (QWidget* w :
         std::initializer_list<QWidget*>{&centeringBeam, &aggressiveLinear, &searchRange, &searchRangeLabel})
      w->setEnabled(ce && !laser);
    endBelow(searchRange, false);
  } else if (maker == "Symbol") {
    u.id1222->show();
    endBelow(quickOmniScan, false);
  } else if (maker == "Teklogix") {
    aimTimeoutLabel.show();
    aimTimeout.show();
    endBelow(aimTimeoutLabel, true);
  } else {
    // rfind with position 0 tests for a prefix, so any model name that begins with "LanPointPlus"
    // qualifies.
    if (maker == "Windows" || (maker == "IntelInst" && model.rfind("LanPointPlus", 0) == 0)) {
      u.id1278->setEnabled(true);
      scannerPort.setEnabled(true);
    }
    endBelow(*u.id1211, true);
  }

  // Without a profile each value takes its default, so the dialog still opens filled.
  auto get = [p](const char* name, int def) { return p ? p->GetProfileInt(kOperations, name, def) : def; };
  m_runKavadropper = get("RunKavadropper", maker == "HHP" || maker == "PSC" ? 0 : 1);
  m_startup = get("Startup", 1);
  m_multipleEmulation = get("MultipleEmulation", 0);
  m_hideTaskBar = get("HideTaskBar", 0);
  m_guiScreens = get("GUIScreens", 0);
  m_centering = get("Centering", 1);
  m_aimTime = get("AimTime", 1);
  m_aggressiveLinear = get("ALD", 0);
  m_quickOmniScan = get("QOS", 0);
  m_searchRange = std::to_string(get("SearchRange", 3));
  // Turns the stored port into a list index: a missing entry gives 0 + 1 = 1, "<default>"; a
  // stored 2 gives 3, "COM2".
  m_scannerPort = get("Port", 0) + 1;
  m_codePage = get("CodePage", 0);
  // "~" is the stored form of "no address"; OnOK writes it back for an empty one.
  m_serverAddress = p ? p->GetProfileString(kOperations, "KavadropperIP", "~") : "~";
  if (m_serverAddress == "~") m_serverAddress.clear();
  // On CE laser models both boxes come up unchecked, whatever the profile holds.
  if (ce && laser) m_aggressiveLinear = m_quickOmniScan = 0;

  aimTimeout.setText(QString::number(m_aimTime));
  u.id1208->setChecked(m_runKavadropper);
  centeringBeam.setChecked(m_centering);
  u.id1210->setChecked(m_hideTaskBar);
  u.id1206->setChecked(m_startup);
  multipleEmulations.setChecked(m_multipleEmulation);
  aggressiveLinear.setChecked(m_aggressiveLinear);
  u.id1285->setChecked(m_quickOmniScan);
  // findText gives -1 for a value outside 1 to 6, which leaves the list without a selection.
  searchRange.setCurrentIndex(searchRange.findText(QString::fromStdString(m_searchRange)));
  u.id1227->setText(FieldText(m_serverAddress));
  u.id1215->setChecked(m_guiScreens);
  // An index outside the list, as from a stored Port of 9, becomes -1: no selection.
  scannerPort.setCurrentIndex(m_scannerPort >= 0 && m_scannerPort < scannerPort.count() ? m_scannerPort : -1);
  u.id1279->setText(QString::number(m_codePage));
  if (ce && !laser) {
    // False keeps the stored checks and applies only the enabling. Both calls set the search
    // range's enabling, so the second one decides it.
    OnAggressiveLinear(false);
    OnQuickOmniScan(false);
  }
  OnRunKavadropper();
}

// Aggressive linear excludes centering and quick omni: while it is checked both are greyed, and a
// user's click also unchecks them. Unchecking it enables them again but does not restore their
// earlier checks.
void COperationsDlg::OnAggressiveLinear(bool clear) {
  bool set = ui_->id1223->isChecked();
  ui_->id1225->setEnabled(set);
  ui_->id1226->setEnabled(set);
  ui_->id1212->setEnabled(!set);
  ui_->id1285->setEnabled(!set);
  if (set && clear) {
    ui_->id1212->setChecked(false);
    ui_->id1285->setChecked(false);
  }
}

// The opposite direction of the rule above; centering is left alone here.
void COperationsDlg::OnQuickOmniScan(bool clear) {
  bool set = ui_->id1285->isChecked();
  ui_->id1223->setEnabled(!set);
  ui_->id1225->setEnabled(!set);
  ui_->id1226->setEnabled(!set);
  if (set && clear) ui_->id1223->setChecked(false);
}

// Greys the address without emptying it; OnOK still checks and stores the text.
void COperationsDlg::OnRunKavadropper() {
  bool on = ui_->id1208->isChecked();
  ui_->id1227->setEnabled(on);
  ui_->id1228->setEnabled(on);
}

// All input is checked into locals before any member changes, so a refused entry leaves the
// members as they were. Returning without CDialog::OnOK keeps the dialog open.
void COperationsDlg::OnOK() {
  Ui::OperationsDlg& u = *ui_;
  int aim = 0, code_page = 0;
  auto& aimTimeout = *u.id1214;
  if (!parse_int(aimTimeout.text(), aim)) {
    box("Please enter an integer.");
    aimTimeout.setFocus();
    return;
  }
  // Both ends are allowed: 0 and 30 pass, 31 is refused.
  if (aim < 0 || aim > 30) {
    box("Please enter an integer between 0 and 30.");
    aimTimeout.setFocus();
    return;
  }
  if (!parse_int(u.id1279->text(), code_page)) {
    box("Please enter an integer.");
    u.id1279->setFocus();
    return;
  }
  // The address goes into the identity file as "KavadropperIP=address;",
  // whose reader on the hand-held ends the value at the ";" and the line at
  // its end; what the user did not type keeps its bytes.
  static constexpr std::string_view kIdentityStops(";\r\n\0", 4);
  // The explicit length 4 above keeps the NUL in the set of stop characters. m_serverAddress must
  // still hold the earlier address here, since the edit is made against it.
  const FieldEdit address = EditField({"Kavadropper server IP address", kIdentityStops}, m_serverAddress,
                                      u.id1227->text(), true);
  // Fifteen characters are just enough for the longest dotted IPv4 address, such as
  // 255.255.255.255. The length is tested before the refusal, so its message comes first when both
  // apply.
  if (FieldText(address.bytes).size() > 15) {
    box("Enter no more than 15 characters.");
    u.id1227->setFocus();
    return;
  }
  if (address.refusal) {
    RefuseField(*address.refusal, kCorvalaTitle, u.id1227);
    return;
  }
  m_aimTime = aim;
  m_codePage = code_page;
  m_serverAddress = address.bytes;
  m_runKavadropper = u.id1208->isChecked();
  m_centering = u.id1212->isChecked();
  m_hideTaskBar = u.id1210->isChecked();
  m_startup = u.id1206->isChecked();
  m_multipleEmulation = u.id1045->isChecked();
  m_aggressiveLinear = u.id1223->isChecked();
  m_quickOmniScan = u.id1285->isChecked();
  m_searchRange = u.id1225->currentText().toStdString();
  m_guiScreens = u.id1215->isChecked();
  m_scannerPort = u.id1079->currentIndex();
  // Without a profile nothing is stored, but the members are set and the dialog closes.
  if (CProfile* p = ProgramProfile()) {
    CProfileValues values(*p);
    // The values are collected first and stored by one StoreSettings call. Port goes back from
    // index to stored number ("COM1", index 2, becomes 1), and LastUpdate is the wall clock in
    // whole seconds.
    values.Int(kOperations, "RunKavadropper", m_runKavadropper)
        .Int(kOperations, "Startup", m_startup)
        .Int(kOperations, "MultipleEmulation", m_multipleEmulation)
        .Int(kOperations, "HideTaskBar", m_hideTaskBar)
        .Int(kOperations, "GUIScreens", m_guiScreens)
        .Int(kOperations, "Centering", m_centering)
        .Int(kOperations, "AimTime", m_aimTime)
        .Int(kOperations, "ALD", m_aggressiveLinear)
        .Int(kOperations, "QOS", m_quickOmniScan)
        .Int(kOperations, "SearchRange", std::atoi(m_searchRange.c_str()))
        .Int(kOperations, "Port", m_scannerPort - 1)
        .String(kOperations, "KavadropperIP", m_serverAddress.empty() ? "~" : m_serverAddress)
        .Int(kOperations, "CodePage", m_codePage)
        .Int(kOperations, "LastUpdate", static_cast<int>(plat::clock::wall_ms() / 1000));
    // Not stored: the dialog stays with the user's choices, for OK again.
    if (!StoreSettings(values, kCorvalaTitle)) return;
  }
  CDialog::OnOK();
}

// Takes the terminal choice from the profile, and does nothing without one.
void COperationsDlg::OnAirBeam() {
  CProfile* p = ProgramProfile();
  if (!p) return;
  std::string maker = p->GetProfileString("Settings", "Manufacturer", "<empty>");
  std::string model = p->GetProfileString("Settings", "Terminal", "<empty>");
  std::string radio = p->GetProfileString("Settings", "Radio", "<empty>");
  int emulation = p->GetProfileInt("Settings", "Emulation", 100);
  TerminalFlags flags;
  ReadTerminalFlags(flags);
  // The condition covers both tests: a model other than "7500" without CE uses the shared package
  // "3000s"; "7500" and CE models use their own name.
  std::string package = model != "7500" && !flags.ce ? "3000s" : model;
  std::string folder = "terminal\\Symbol\\" + package + "\\AirBeam";
  // The error code is not examined here; whether the identity file can be written decides if the
  // procedure goes on.
  if (auto host = HomePath(folder)) {
    std::error_code ec;
    std::filesystem::create_directories(*host, ec);
  }
  if (!WriteIdentityFile(folder + "\\corvala.txt", maker, model, radio, EmulationGroup(emulation))) return;
  // For package "3000s" the path ends in terminal\Symbol\3000s\AirBeam\dv3000s.apr. The file is
  // only named here, not created.
  std::string project = GetConfigHome() + "\\" + folder + "\\dv" + package + ".apr";
  // The identity file is already written at this point, so the user can carry on by hand with the
  // path shown.
  auto builder = FindProgram("abbuild.exe");
  if (!builder) {
    box("Unable to run AirBeam Package Builder\nIn order to create your AirBeam package, please manually start "
        "AirBeam Package Builder, and open the following project file: \n\n" +
        project);
    return;
  }
  StartOptions options;
  options.new_group = true;
  // The quotes keep a program or project path containing spaces as one argument each.
  if (!StartCommandLine("\"" + builder->string() + "\" \"" + project + "\"", options).started)
    box("Error starting AirBeam Package Builder [abbuild.exe]");
}
