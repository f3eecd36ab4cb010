// The settings pages of the configuration manager's view: the eight
// Advanced pages (Keyboard, Display, Scanner, Log Levels, Timers, Alarm,
// Misc, Printer), the three Standard Settings pages (the VT and the IBM page
// of Symbol DOS terminals, and the general one) and the two dialogs the
// Advanced pages open (Advanced SELVO Display, Advanced 3270 Keyboard).
//
// Every page is a table of rows for CRulePage (page_rules.h), in the order
// the page compares its keys when it is left, plus its own enabling rules.
// Controls are named by their keys; a label is "<name>_label", an Edit
// button "<name>_edit".
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "dialog.h"
#include "page_rules.h"

class QCheckBox;

// The font rules the Display page and the general Standard page share: the
// sizes a terminal offers (the Standard page's list for AML has no 8) and
// which labels and boxes are shown. A size of 0 (the hand-held then sizes
// its font by the double-high setting) is shown as it is; a new document
// takes the terminal's default size in its place when the list is filled
// (18 for the Symbol 7500, 3 for an Intermec Antares, else 10).
std::vector<int> FontSizes(const TerminalKind& k, bool standard_page);
const char* DefaultFontSize(const TerminalKind& k);

// The language names of terminal\u_msgs.txt in the configuration home.
std::vector<std::string> MessageLanguages();

class CKeyDlg : public CRulePage {
  Q_OBJECT
 public:
  CKeyDlg();
  // Advanced...: the six 3270 keys in the dialog; true on OK.
  bool OnAdvanced();

 protected:
  void ApplyRules() override;
  void OnButton(const char*) override;
};

class CDisplayDlg : public CRulePage {
  Q_OBJECT
 public:
  CDisplayDlg();
  bool OnAdvanced();

 protected:
  void OnCreatePage() override;
  void FillList(const PageRow& r, CSettingsCombo* c) override;
  void AfterRefresh() override;
  void ApplyRules() override;
  void OnButton(const char*) override;

 private:
  void LockRule();
};

class CScanDlg : public CRulePage {
  Q_OBJECT
 public:
  CScanDlg();

 protected:
  void ApplyRules() override;
};

class CLogDlg : public CRulePage {
  Q_OBJECT
 public:
  CLogDlg();

 protected:
  void ApplyRules() override;
};

class CPollDlg : public CRulePage {
  Q_OBJECT
 public:
  CPollDlg();

 protected:
  void ApplyRules() override;
};

class CAlarmDlg : public CRulePage {
  Q_OBJECT
 public:
  CAlarmDlg();

 protected:
  void OnCreatePage() override;
  void AfterRefresh() override;
  void ApplyRules() override;

 private:
  void AlternateRule();
};

class CMiscDlg : public CRulePage {
  Q_OBJECT
 public:
  CMiscDlg();
};

class CPrinterDlg : public CRulePage {
  Q_OBJECT
 public:
  CPrinterDlg();
};

// VT family on Symbol DOS terminals other than the 7500: logon, control
// codes, backspace, echo, underline as reverse, printer.
class CStandardDlg1 : public CRulePage {
  Q_OBJECT
 public:
  CStandardDlg1();

 protected:
  void OnCreatePage() override;
  void ApplyRules() override;
  void AfterStore(const std::vector<size_t>& stored) override;
};

// 3270 and 5250 on those terminals: beeper, reset, reprint, printer.
class CStandardDlg2 : public CRulePage {
  Q_OBJECT
 public:
  CStandardDlg2();

 protected:
  void ApplyRules() override;
};

// Every other terminal: quadrant mode, font, key click, printer.
class CStandardDlg3 : public CRulePage {
  Q_OBJECT
 public:
  CStandardDlg3();

 protected:
  void FillList(const PageRow& r, CSettingsCombo* c) override;
  void AfterRefresh() override;
  void ApplyRules() override;
};

// Advanced SELVO Display: three masks of six bits each.
class CAdvVtDisplayDlg : public CDialog {
  Q_OBJECT
 public:
  explicit CAdvVtDisplayDlg(QWidget* parent = nullptr);
  std::string m_atr_msk, m_fld_msk, m_blnk_msk;  // decimal texts

 protected:
  void OnInitDialog() override;
  void OnOK() override;

 private:
  std::vector<QCheckBox*> boxes_[3];
};

// Advanced 3270 Keyboard: the attribute key and the last-field keys.
class CAdv3270KeyDlg : public CDialog {
  Q_OBJECT
 public:
  explicit CAdv3270KeyDlg(QWidget* parent = nullptr);
  std::string m_key_atr, m_atr_scan, m_atr_key, m_lfscan, m_lfkey, m_lfmulti;

 protected:
  void OnInitDialog() override;
  void OnOK() override;

 private:
  // The five lists with the values they show.
  std::vector<std::pair<CSettingsCombo*, std::string*>> Lists();
  CSettingsCombo *key_atr_, *atr_scan_, *atr_key_, *lfscan_, *lfkey_;
  QCheckBox* lfmulti_;
};
