// The Session Settings dialog (see session_settings_dlg.h).
#include "session_settings_dlg.h"

#include <arpa/inet.h>

#include "file_dialog.h"
#include "platform/msgbox.h"
#include "profile.h"
#include "ui_SessionSettingsDlg.h"

namespace {

constexpr int kMin = 1, kMax = 200;

struct VtChoice {
  const char* text;
  int emulation;
};
// The constructor fills the combo from this table in order, so a combo index is also an index
// here; OnOK goes back from the text to the number.
constexpr VtChoice kVtChoices[] = {{"vt-100", 100}, {"vt-220", 220}, {"hp-700", 92}};

std::string Caption() {
  CProfile* p = ProgramProfile();
  return p ? p->Program() : std::string();
}

// A whole number 1..200 from an edit box.
bool ReadSize(const QString& text, int* out) {
  // " 24 " gives 24; an empty box, "8x", "0" and "201" are refused, and *out then keeps its value.
  bool ok = false;
  const int v = text.trimmed().toInt(&ok);
  if (!ok || v < kMin || v > kMax) return false;
  *out = v;
  return true;
}

// An edit box and its spinner move together.
void Pair(QLineEdit* edit, QSpinBox* spin) {
  // Numbers are compared, not texts, so "024" is left as typed when the spinner reaches 24.
  // setText does not emit textEdited, so the change does not come back.
  QObject::connect(spin, &QSpinBox::valueChanged, edit, [edit](int v) {
    if (edit->text().trimmed().toInt() != v) edit->setText(QString::number(v));
  });
  QObject::connect(edit, &QLineEdit::textEdited, spin, [spin](const QString& t) {
    bool ok = false;
    const int v = t.trimmed().toInt(&ok);
    // Typing 250 moves the spinner to 2, then 25, where it stays while the box shows 250. OnOK
    // reads the box, so it still refuses the 250.
    if (ok && v >= kMin && v <= kMax) {
      const QSignalBlocker b(spin);
      spin->setValue(v);
    }
  });
}

}  // namespace

CSessionSettingsDlg::CSessionSettingsDlg(QWidget* parent) : CDialog(parent), ui_(std::make_unique<Ui::SessionSettingsDlg>()) {
  ui_->setupUi(this);
  Pair(ui_->id1002, ui_->id1005);
  Pair(ui_->id1003, ui_->id1007);
  for (const VtChoice& c : kVtChoices) ui_->id1006->addItem(c.text);
  connect(ui_->id1009, &QRadioButton::toggled, this, [this] { EnableFileControls(); });
  connect(ui_->id1010, &QRadioButton::toggled, this, [this] { EnableFileControls(); });
  connect(ui_->id1012, &QPushButton::clicked, this, [this] { OnBrowse(); });
}

CSessionSettingsDlg::~CSessionSettingsDlg() = default;

bool CSessionSettingsDlg::ValidAddress(const std::string& text) {
  in_addr a{};
  if (::inet_aton(text.c_str(), &a) == 0) return false;
  return a.s_addr != INADDR_NONE;
}

void CSessionSettingsDlg::OnInitDialog() {
  ui_->id1000->setText(QString::fromStdString(m_hostAddress));
  ui_->id1001->setText(QString::fromStdString(m_hostPort));
  ui_->id1002->setText(QString::number(m_rows));
  ui_->id1003->setText(QString::number(m_columns));
  // A stored 500 is passed on as 200; if that moves the spinner, Pair also rewrites the edit box
  // from it.
  ui_->id1005->setValue(std::clamp(m_rows, kMin, kMax));
  ui_->id1007->setValue(std::clamp(m_columns, kMin, kMax));
  ui_->id1011->setText(QString::fromStdString(m_configFile));
  (m_configFile.empty() ? ui_->id1010 : ui_->id1009)->setChecked(true);
  // For 3270 and 5250 the combo is hidden, and OnOK then leaves m_emulation alone.
  const bool vt = m_emulation != 3270 && m_emulation != 5250;
  auto& emulationCombo = *ui_->id1006;
  emulationCombo.setVisible(vt);
  ui_->id1008->setVisible(vt);
  // An emulation missing from the table leaves the combo's current item, which OnOK takes if no
  // file is chosen.
  for (int i = 0; i < emulationCombo.count(); ++i)
    if (kVtChoices[i].emulation == m_emulation) emulationCombo.setCurrentIndex(i);
  EnableFileControls();
}

void CSessionSettingsDlg::EnableFileControls() {
  const bool file = ui_->id1009->isChecked();
  ui_->id1011->setEnabled(file);
  ui_->id1012->setEnabled(file);
}

void CSessionSettingsDlg::OnBrowse() {
  CFileDialog dlg(true, "cf", {}, "Configuration files (*.cf)|*.cf|All Files (*.*)|*.*||", this);
  dlg.m_title = "Open Configuration File";
  if (dlg.DoModal() != plat::IDOK) return;
  ui_->id1011->setText(QString::fromStdString(dlg.GetPathName()));
}

void CSessionSettingsDlg::OnOK() {
  // Each use returns from OnOK before the base call, which is what keeps the dialog open, with the
  // focus on the field to correct.
  const auto refuse = [](const char* text, QWidget* field) {
    plat::message_box(text, Caption(), plat::MB_OK | plat::MB_ICONEXCLAMATION);
    field->setFocus();
  };
  int rows = 0, columns = 0;
  // The sizes are checked in both modes, before a member is changed.
  if (!ReadSize(ui_->id1002->text(), &rows)) return refuse("Please enter an integer between 1 and 200.", ui_->id1002);
  if (!ReadSize(ui_->id1003->text(), &columns))
    return refuse("Please enter an integer between 1 and 200.", ui_->id1003);
  const std::string address = ui_->id1000->text().trimmed().toStdString();
  const std::string port = ui_->id1001->text().trimmed().toStdString();
  // With a file, the address and port are still stored as typed, though unchecked, and the
  // emulation is kept.
  if (ui_->id1009->isChecked()) {
    const std::string file = ui_->id1011->text().toStdString();
    if (file.empty()) return refuse("Configuration file must be specified", ui_->id1011);
    m_configFile = file;
  } else {
    if (!ValidAddress(address)) return refuse("Invalid address specified", ui_->id1000);
    if (port.empty()) return refuse("Invalid port specified", ui_->id1001);
    // isVisibleTo asks whether the combo would show along with the dialog, so the answer does not
    // depend on the dialog being on screen.
    if (ui_->id1006->isVisibleTo(this)) {
      const QString t = ui_->id1006->currentText();
      for (const VtChoice& c : kVtChoices)
        if (t == c.text) m_emulation = c.emulation;
    }
    // The empty path is stored as well, and makes OnInitDialog select the address choice next
    // time.
    m_configFile.clear();
  }
  m_hostAddress = address;
  m_hostPort = port;
  m_rows = rows;
  m_columns = columns;
  // The settings are the next start's too; ones the store does not take
  // keep the dialog open on them, and the session is not changed.
  const bool stored = StoreProgramSettings(
      [&](CProfileValues& values) {
        values.String("Settings", "Host Address", m_hostAddress)
            .String("Settings", "Host Port", m_hostPort)
            .Int("Settings", "Rows", m_rows)
            .Int("Settings", "Columns", m_columns)
            .Int("Settings", "Emulation", m_emulation)
            .String("Settings", "Config File", m_configFile);
      },
      Caption());
  // The members already hold the new values here, even if the user then cancels.
  if (!stored) return;
  CDialog::OnOK();
}
