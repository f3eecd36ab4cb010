// The key-map editor's windows: the document (one key map), the view (the
// keyboard drawn as buttons with the transmit and mode lists of each
// modifier column), the keyboard dialog, the About box and the main frame.
//
// The document holds the chosen keyboard (its row of the keyboard table)
// and the working set of key records; the view shows them and changes them
// as the user picks values and modes. New asks for a keyboard (the only
// offered one is taken without asking) and is written whole; a document
// opened from a file keeps the file's lines, and its saves change only the
// entries the user changed (cfk_file.h). A file that names no keyboard is
// opened for the keyboard the user then chooses. The frame keeps its place
// in the profile ("Local AppWizard-Generated Applications", section
// "Settings").
#pragma once
#include <QLabel>
#include <QScrollArea>
#include <array>
#include <optional>
#include <string>

#include "cfk_file.h"
#include "dialog.h"
#include "document.h"
#include "frame.h"
#include "keyboard_table.h"

class QComboBox;
class QPushButton;
class QGroupBox;
namespace Ui {
class TamblinView;
class KeyboardDlg;
class AboutDlg;
}  // namespace Ui

namespace tamblin {

constexpr const char* kRegistryKey = "Local AppWizard-Generated Applications";
constexpr const char* kProgram = "tamblin";
constexpr const char* kTemplate =
    "DovaClient Keyboard Mapper\ntamblin\ntamblin\nKeyboard files (*.cfk)\n.cfk\ntamblin.Document\ntamblin Document";
constexpr int kKeyButton0 = 1050;
constexpr int ID_VIEW_STATUS_BAR = 59393;

class CTamblinView;

class CTamblinDoc : public CDocument {
 public:
  int keyboard = -1;  // row of the keyboard table, -1 while empty
  KeyRecords work;    // the working set
  // The file the document was read from, kept line by line; none for a new
  // key map, which is written whole.
  std::optional<CfkFile> file;
  // "#<keyboard>", written first at the next save that changes something,
  // when the file named no keyboard and the user chose one.
  std::string keyboard_line;
  CTamblinView* view = nullptr;

  bool OnNewDocument() override;
  bool Serialize(const std::string& path, bool storing) override;
  const KeyboardType* Keyboard() const;
};

// Keyboard dialog: the offered keyboards' names; the chosen one in m_name.
class CKeyboardDlg : public CDialog {
  Q_OBJECT
 public:
  explicit CKeyboardDlg(QWidget* parent);
  ~CKeyboardDlg() override;
  std::vector<std::string> names;
  // Shown above the question when not empty (why it is asked).
  std::string prompt;
  std::string m_name;

 protected:
  void OnInitDialog() override;
  void OnOK() override;

 private:
  Ui::KeyboardDlg* ui_;
};

class CAboutDlg : public CDialog {
  Q_OBJECT
 public:
  explicit CAboutDlg(QWidget* parent);
  ~CAboutDlg() override;

 private:
  Ui::AboutDlg* ui_;
};

class CTamblinView : public QScrollArea {
  Q_OBJECT
 public:
  CTamblinView(CTamblinDoc* doc, QWidget* parent);
  ~CTamblinView() override;

  // Asks for a keyboard (or takes the only one offered); false when the
  // choice was cancelled. The chosen keyboard's records become the
  // working set.
  bool ChooseKeyboard();
  // Asks which keyboard a file that names none is for, `why` above the
  // question: the row chosen, -1 when cancelled. Every offered keyboard is
  // listed (every keyboard when none is offered), even a single one.
  int AskKeyboard(const std::string& why);
  // Lays out the document's keyboard and selects its first key.
  void OnInitialUpdate();
  // The size of the form of the keyboard of the table that needs the most
  // room, across and down.
  static QSize LargestForm();
  int OfferedCount() const { return offered_; }

  // The user's actions, as the controls make them.
  void SelectKey(int index);
  void OnTransmitChanged(int row, int item);
  void OnModeChanged(int row, int item);

  int SelectedKey() const { return selected_; }
  QPushButton* KeyButton(int index) const { return buttons_[size_t(index)]; }
  QComboBox* TransmitList(int row) const { return xmit_[size_t(row)]; }
  QComboBox* ModeList(int row) const { return mode_[size_t(row)]; }
  QLabel* RowLabel(int row) const { return labels_[size_t(row)]; }
  QGroupBox* GroupBox() const;
  // Whether a row's transmit text is drawn grey (the built-in value).
  bool IsGrey(int row) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ShowKey(int index);
  void FillModes(int row, const std::string& value);
  void UpdateGrey(int row);
  const KeyRecord* BuiltIn(int index) const;

  CTamblinDoc* doc_;
  QWidget* form_;
  Ui::TamblinView* ui_;
  std::array<QPushButton*, kMaxKeys + 1> buttons_{};
  std::array<QLabel*, kColumns> labels_{};
  std::array<QComboBox*, kColumns> xmit_{};
  std::array<QComboBox*, kColumns> mode_{};
  int offered_ = 0;
  int selected_ = -1;
  int shown_rows_ = 0;
};

class CMainFrame : public CFrameWnd {
  Q_OBJECT
 public:
  CMainFrame();
  ~CMainFrame() override;
  CTamblinDoc* Doc() const { return static_cast<CTamblinDoc*>(GetActiveDocument()); }
  CTamblinView* View() const { return view_; }
  // Stores the window's place (the frame's destruction in the original).
  void SavePlacement();
  // Sizes the window to the keyboard's form unless a place was stored.
  void FitToKeyboard();

 private:
  // The window's size that shows a form of that size whole (within the
  // limits a window keeps on a screen).
  QSize SizeFor(QSize form) const;
  CTamblinView* view_;
  bool placed_ = false;
};

}  // namespace tamblin
