// The settings pages of the configuration manager's view: the eight
// Advanced pages (Keyboard, Display, Scanner, Log Levels, Timers, Alarm,
// Misc, Printer) and the three Standard Settings pages (the VT and the IBM
// page of Symbol DOS terminals, and the general one).
//
// Each page edits its group of keys of the record as plain text fields,
// one a row, named by their keys and labelled with them: a field takes at
// most its key's capacity, and a field whose key the current emulation does
// not write is disabled. Leaving the page stores every field and marks the
// document modified at the first key that changed. This is the working
// form of the pages; their own controls (lists, check boxes, enabling
// rules, field checks) replace the fields page by page.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "config_page.h"

class QLineEdit;

namespace Ui {
class KeyTablePage;
}

class CKeyTablePage : public CConfigPage {
  Q_OBJECT

 public:
  CKeyTablePage(int dialog_id, const QString& caption, std::vector<std::string> keys);
  ~CKeyTablePage() override;

  const std::vector<std::string>& Keys() const { return keys_; }

  void OnInitDialog() override;
  bool OnKillActive() override;
  void UpdateControls() override;
  void RefreshLists() override {}

 protected:
  void OnCreatePage() override;

 private:
  std::vector<std::string> keys_;
  std::unique_ptr<Ui::KeyTablePage> ui_;
  std::vector<QLineEdit*> fields_;
};

// The Advanced pages.
class CKeyDlg : public CKeyTablePage {
 public:
  CKeyDlg();
};
class CDisplayDlg : public CKeyTablePage {
 public:
  CDisplayDlg();
};
class CScanDlg : public CKeyTablePage {
 public:
  CScanDlg();
};
class CLogDlg : public CKeyTablePage {
 public:
  CLogDlg();
};
class CPollDlg : public CKeyTablePage {
 public:
  CPollDlg();
};
class CAlarmDlg : public CKeyTablePage {
 public:
  CAlarmDlg();
};
class CMiscDlg : public CKeyTablePage {
 public:
  CMiscDlg();
};
class CPrinterDlg : public CKeyTablePage {
 public:
  CPrinterDlg();
};

// The Standard Settings pages: VT family on Symbol DOS terminals, 3270 and
// 5250 on those terminals, and every other terminal.
class CStandardDlg1 : public CKeyTablePage {
 public:
  CStandardDlg1();
};
class CStandardDlg2 : public CKeyTablePage {
 public:
  CStandardDlg2();
};
class CStandardDlg3 : public CKeyTablePage {
 public:
  CStandardDlg3();
};
