// The screen-format editor's smaller dialogs: Replicate Page (148), Reorder
// Terminal Fields (147), Set Scan Key (149), Keyboard Setup (150) and Field
// Summary (140). Each is built in code with the original's control ids as
// object names and holds its answer in m_ members after OK; the host view
// (host_view.cpp) opens them and applies the answers through
// format_commands.h.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "dialog.h"
#include "format_commands.h"

class QListWidget;
class QPushButton;
class QRadioButton;
class QTreeWidget;
class QComboBox;
class QLabel;

// "Which host screen should the new page be associated with:"; m_screen is
// 0 for the current screen, else the chosen number from 1.
class CReplicateDlg : public CDialog {
  Q_OBJECT
 public:
  CReplicateDlg(int screens, QWidget* parent);
  int m_screen = 0;

 protected:
  void OnOK() override;

 private:
  QRadioButton* current_;
  QRadioButton* choose_;
  QListWidget* list_;
};

// The page's input fields in order; Up and Down move the selected one.
class CReorderDlg : public CDialog {
  Q_OBJECT
 public:
  CReorderDlg(std::vector<plomber::ScreenField*> fields, QWidget* parent);
  std::vector<plomber::ScreenField*> m_order;
  QTreeWidget* List() const { return list_; }
  void Move(int step);

 private:
  void Fill(int selected);
  void UpdateButtons();
  QTreeWidget* list_;
  QPushButton* up_;
  QPushButton* down_;
};

// The key sent after a scan into the field: m_alternate (flag 0x40).
class CScanKeyDlg : public CDialog {
  Q_OBJECT
 public:
  CScanKeyDlg(bool alternate, QWidget* parent);
  bool m_alternate;

 protected:
  void OnOK() override;

 private:
  QRadioButton* standard_;
  QRadioButton* alternate_;
};

// The page key table's entries 0 to 29 as "send", "off", "pgup", "pgdn",
// "tab", "btab", "exit"; entries 30 and 31 are kept, and so is every entry
// whose list the user did not change.
class CKeyboardDlg : public CDialog {
  Q_OBJECT
 public:
  CKeyboardDlg(const std::array<uint8_t, 32>& keys, int emulation, QWidget* parent);
  std::array<uint8_t, 32> m_keys;
  // The list and label of an entry.
  QComboBox* List(int entry) const { return lists_[size_t(entry)]; }
  QLabel* Label(int entry) const { return labels_[size_t(entry)]; }

 protected:
  void OnOK() override;

 private:
  std::array<QComboBox*, 30> lists_;
  std::array<QLabel*, 30> labels_;
  std::array<int, 30> opened_{};  // each list's entry when the dialog opened
};

// The fields of the current host screen and the pages that show them.
class CFieldSummaryDlg : public CDialog {
  Q_OBJECT
 public:
  CFieldSummaryDlg(const std::vector<plomber::SummaryRow>& rows, QWidget* parent);
  QTreeWidget* List() const { return list_; }

 private:
  QTreeWidget* list_;
};
