// The settings pages (see settings_pages.h): one key-table page class and
// the eleven pages with their dialog ids, tab titles and keys.
#include "settings_pages.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <cstring>

#include "corvala_doc.h"
#include "ui_KeyTablePage.h"

namespace {

// Whether the current emulation's file carries a key of `group`.
bool written_for(KeyGroup group) {
  // The emulation is read afresh on each call, so the answer follows a change of emulation the
  // next time UpdateControls runs.
  int e = CurrentEmulation();
  switch (group) {
    // The VT case compares the emulation's group, so every emulation that ConfigGroup maps to
    // EMUL_VT100 passes, while the 3270 and 5250 cases test the exact emulation.
    case KeyGroup::vt: return ConfigGroup(e) == EMUL_VT100;
    case KeyGroup::ibm: return e == EMUL_3270 || e == EMUL_5250;
    case KeyGroup::e3270: return e == EMUL_3270;
    case KeyGroup::e5250: return e == EMUL_5250;
    // Common keys leave the switch and reach the final return, so they count as written under
    // every emulation.
    case KeyGroup::common: break;
  }
  return true;
}

}  // namespace

CKeyTablePage::CKeyTablePage(int dialog_id, const QString& caption, std::vector<std::string> keys)
    : CConfigPage(dialog_id, caption), keys_(std::move(keys)) {}

// Defined here because the header only forward-declares Ui::KeyTablePage, and unique_ptr needs the
// complete type to delete it.
CKeyTablePage::~CKeyTablePage() = default;

// Builds one row per key, in list order, so that fields_[i] belongs to keys_[i]; the other methods
// rely on that pairing. A key without a definition still gets its row, which keeps the indexes
// aligned.
void CKeyTablePage::OnCreatePage() {
  ui_ = std::make_unique<Ui::KeyTablePage>();
  ui_->setupUi(this);
  fields_.clear();
  for (const std::string& key : keys_) {
    const ConfigKeyDef* def = FindConfigKey(key.c_str());
    // The parent widget owns the field; fields_ only borrows the pointer.
    auto* field = new QLineEdit(ui_->keyTable);
    field->setObjectName(QString::fromStdString(key));
    if (def) field->setMaxLength(def->capacity);
    // The password the terminal sends is never shown.
    if (key == "AutoPwd") field->setEchoMode(QLineEdit::Password);
    auto* label = new QLabel(QString::fromStdString(key) + ":", ui_->keyTable);
    label->setBuddy(field);
    ui_->keyForm->addRow(label, field);
    fields_.push_back(field);
  }
}

void CKeyTablePage::OnInitDialog() {
  CConfigPage::OnInitDialog();
  if (!m_pConfig) return;
  for (size_t i = 0; i < keys_.size() && i < fields_.size(); ++i)
    if (const ConfigKeyDef* def = FindConfigKey(keys_[i].c_str()))
      fields_[i]->setText(QString::fromStdString(ConfigField(m_pConfig, *def)));
}

// Copies the fields back into the record. It returns true on every path, so this page never holds
// the user back.
bool CKeyTablePage::OnKillActive() {
  if (!m_pConfig || !IsCreated()) return true;
  bool changed = false;
  // The fields_ bound makes the loop do nothing until OnCreatePage has filled the list.
  for (size_t i = 0; i < keys_.size() && i < fields_.size(); ++i) {
    const ConfigKeyDef* def = FindConfigKey(keys_[i].c_str());
    if (!def) continue;
    std::string text = fields_[i]->text().toStdString();
    // The field's limit counts UTF-16 units but the record holds UTF-8 bytes: with a capacity of
    // 8, eight "é" pass the field yet make 16 bytes and are cut to 8 here.
    if (text.size() > def->capacity) text.resize(def->capacity);
    char* field = ConfigField(m_pConfig, *def);
    // Compares contents, not addresses, since one side is a std::string.
    if (text != field) {
      changed = true;
      // The extra byte is the terminating NUL, so a record field needs room for capacity + 1
      // bytes.
      std::memcpy(field, text.c_str(), text.size() + 1);
    }
  }
  // Runs after the loop, once however many keys changed, and not at all when none did.
  if (changed && m_pDoc) m_pDoc->SetModifiedFlag();
  return true;
}

// Disabling only stops editing: OnKillActive still goes through disabled fields. With a 5250
// emulation, for example, e3270 keys are disabled while ibm and common keys stay enabled.
void CKeyTablePage::UpdateControls() {
  for (size_t i = 0; i < keys_.size() && i < fields_.size(); ++i)
    if (const ConfigKeyDef* def = FindConfigKey(keys_[i].c_str()))
      EnableControl(fields_[i], written_for(def->group));
}

CKeyDlg::CKeyDlg()
    : CKeyTablePage(130, "Keyboard",
                    {"ae_key", "casecnv", "keyclick", "endkey", "kmacro", "tamblin", "aeof", "clrfirst", "key_atr",
                     "atr_scan", "atr_key", "lfscan", "lfkey", "lfmulti", "serial_input", "cmode"}) {}

CDisplayDlg::CDisplayDlg()
    : CKeyTablePage(132, "Display",
                    {"cursor", "lang",     "lockx",    "locky",   "sclm",      "dspmap",   "quad",
                     "atr_msk", "blnk_msk", "fld_msk", "rvid",    "waitmsg",   "dbl_hi",   "dbl_wide",
                     "row_to",  "dialog",   "scana",    "tsfmseq", "tsf",       "row_count", "row_from",
                     "move_blank", "font_size", "font_bold", "dflt_d"}) {}

CScanDlg::CScanDlg()
    : CKeyTablePage(131, "Scanner",
                    {"sctl", "ravelin", "scanmap", "sahed", "stype", "scank", "strip", "b128", "lenchk", "strunc"}) {}

CLogDlg::CLogDlg() : CKeyTablePage(135, "Log Levels", {"dbg_ddl", "dbg_ps", "dbg_tsf", "dbg", "dbg_ds", "dbg_gc"}) {}

CPollDlg::CPollDlg()
    : CKeyTablePage(136, "Timers", {"bklite", "power", "rot", "kalive", "kalive_key", "aphold"}) {}

CAlarmDlg::CAlarmDlg()
    : CKeyTablePage(134, "Alarm",
                    {"beep_dur", "beep_frq", "bellmode", "volume", "sbeep_dur", "sbeep_frq", "multibel", "xbell",
                     "xbell_y", "xbell_x", "altbel", "altbel_pr", "altbel_up"}) {}

CMiscDlg::CMiscDlg() : CKeyTablePage(137, "Misc", {"extstart", "extend", "allmdt", "nullok", "tn3270e", "ansbak"}) {}

CPrinterDlg::CPrinterDlg()
    : CKeyTablePage(157, "Printer",
                    {"pinit", "ptype", "pfch", "pfkey", "pfcol", "pdscbyte", "pdsconv", "prtend", "hexend", "lxeopt",
                     "pfrow", "prtstart", "hexstart"}) {}

// The three Standard Settings pages share one caption, so only the dialog id (164, 168 or 177)
// tells them apart.
CStandardDlg1::CStandardDlg1()
    : CKeyTablePage(164, "Standard Settings",
                    {"ptype", "AutoName", "AutoPwd", "AutoNamePrompt", "AutoPwdPrompt", "autologinname",
                     "autologinpassword", "hdx", "bkspdel", "control8", "atr_msk"}) {}

CStandardDlg2::CStandardDlg2()
    : CKeyTablePage(168, "Standard Settings",
                    {"beep_dur", "beep_frq", "ptype", "beep_delay", "beep_cnt", "reset", "no_dataids", "reprint",
                     "swap_keys", "dbl_hi", "dbl_wide", "bklite"}) {}

// All seven keys also stand on Advanced pages (ptype on Printer, keyclick on Keyboard, the rest on
// Display), and both pages edit the same record field.
CStandardDlg3::CStandardDlg3()
    : CKeyTablePage(177, "Standard Settings",
                    {"quad", "dbl_hi", "dbl_wide", "ptype", "font_size", "font_bold", "keyclick"}) {}
