// The decode-settings editor's view (its form is LurvinView.ui): the check
// list of symbologies (control 1000, one line per shown switch row, checked
// when the symbology is on), "Select All" (1001) and "Clear All" (1002),
// the maker and model drop-down lists (1003, 1004; static 1165 stands for
// the maker list when the catalogue offers a single maker) and the option
// area of the selected symbology.
//
// The option area is built from groups of controls, one group per shown
// option: a right-aligned label, a check box (3000 + group), an edit
// (4000 + group) with an up-down spinner bound to it (5000 + group), and
// four radio buttons (6000 + group, named "id6000_0" to "id6000_3" for
// group 0). Ten groups are made when the view starts, more when a symbology
// shows more options; the area scrolls when they do not fit.
//
// Values flow one way at a time: showing a symbology puts its rows' values
// into the controls (a value read from the file as it is, a default brought
// into its working range first); taking over reads back the controls the
// user set otherwise than they showed, marks those rows as changed and the
// document modified. The list's checks are compared with the switch rows'
// values before the question about saving, and a check the user changed
// becomes its row's value when the file is written.
#pragma once
#include <QAbstractListModel>
#include <QWidget>
#include <array>
#include <string>
#include <vector>

#include "catalogue.h"
#include "ui_LurvinView.h"

class CLurvinDoc;
class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QToolButton;

// The up-down spinner bound to an edit: its arrows step the edit's number
// within a range.
class CUpDown : public QWidget {
  Q_OBJECT

 public:
  CUpDown(QWidget* parent, QLineEdit* buddy);
  // Names the spinner and its arrows ("<name>_up", "<name>_down").
  void SetNames(const QString& name);
  void SetRange(int lo, int hi);
  int Lower() const { return lo_; }
  int Upper() const { return hi_; }
  // One step up (+1) or down (-1), as the arrows do.
  void Step(int delta);

 private:
  QLineEdit* buddy_;
  QToolButton* up_;
  QToolButton* down_;
  int lo_ = 0, hi_ = 0;
};

// The lines of the symbology list: a row index of the table each, with the
// text and check state shown.
class CSymbologyModel : public QAbstractListModel {
  Q_OBJECT

 public:
  struct Line {
    size_t row;
    QString text;
    bool checked;
  };
  using QAbstractListModel::QAbstractListModel;
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  void SetLines(std::vector<Line> lines);
  const std::vector<Line>& Lines() const { return lines_; }
  void SetAllChecked(bool on);

 private:
  std::vector<Line> lines_;
};

class CLurvinView : public QWidget {
  Q_OBJECT

 public:
  explicit CLurvinView(CLurvinDoc* doc, QWidget* parent = nullptr);

  // One group of option controls.
  struct OptionGroup {
    QLabel* label;
    QCheckBox* check;
    QLineEdit* edit;
    CUpDown* spin;
    std::array<QRadioButton*, 4> radios;
    QButtonGroup* radioGroup;
  };

  // The view's start for each new or opened document: the maker and model
  // lists, the option groups (once) and the symbology list.
  void OnInitialUpdate();
  // Empties the view for a new document: the option controls hidden, the
  // symbology list emptied, no symbology on display.
  void Clear();

  // Reads the option area into the rows of the symbology on display;
  // marks the document modified when a value changed.
  void TakeOverOptions();
  // Marks the document modified when a symbology's check differs from its
  // switch row's value (before the question about saving).
  void CompareChecks();
  // The checks the user changed become the switch rows' values (before
  // writing).
  void TakeOverChecks();
  // Shows the document again after it was written and read back, with the
  // same symbology selected.
  void Refresh();

  // The list and the option area of the selected line.
  void FillSymbologyList();
  void ShowOptions();
  void SelectAll(bool on);
  void OnMakerChanged();
  void OnModelChanged();

  const std::string& Display() const { return display_; }
  const std::vector<OptionGroup>& Groups() const { return groups_; }
  CSymbologyModel* SymbologyModel() const { return model_; }
  Ui::LurvinView& Form() { return ui_; }
  const std::vector<CatalogueHeader>& Sections() const { return sections_; }

 private:
  void FillCombos();
  void FillModels();
  void CreateGroup();
  void HideGroup(OptionGroup& g);
  void HideGroups();
  int SelectedLine() const;

  Ui::LurvinView ui_;
  CLurvinDoc* doc_;
  CSymbologyModel* model_;
  std::vector<OptionGroup> groups_;
  std::vector<CatalogueHeader> sections_;
  std::string display_;  // the symbology whose options are on display
  std::vector<size_t> shown_rows_;  // its rows, one per group in use
  std::vector<int> shown_values_;   // the value each of them showed at first
  bool filling_ = false;  // the lists are being filled: no change handlers
};
