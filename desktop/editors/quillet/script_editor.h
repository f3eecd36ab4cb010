// The script editor's view (form 156): the command list, the script list,
// the prompt controls of the command being edited and the buttons.
//
// The command list (1103) holds the 31 commands of ScriptCommandTable with
// their descriptions; its selection's description shows in 1104, and a
// double click adds that command. The script list (1038) shows one line per
// command of the script (its display text, indented by five blanks unless it
// is a label or a comment; kept lines as they stand, in grey), each with the
// index of its kind in the command list as item data (-1 for a kept line).
//
// The line selected in the script list is the current command: its
// arguments are shown in the prompt controls (1113 variables, 1121 text or
// variable, 1114 labels of the script, 1115 text, 1116-1118 numbers with the
// spinners 1014, 1015, 1023, 1119 a choice), each placed to the right of its
// prompt label (1110, 1111, 1112, 1120: 20 pixels after the label's right
// edge, its bottom 2 below the label's). Editing a prompt copies the
// controls into the command at once, without checking, and marks the
// document modified. Leaving the command (selecting another line, Add,
// Insert, Up, Down, saving) commits it: the controls are copied in and the
// kind's check runs; a failing check shows its message and keeps the
// command selected, and the action does not happen.
//
// The form fills its window: the command list and its description down the
// left, the script list with the buttons beside it on the right, and under
// the script list the prompts of the current command, as many rows as it has
// arguments (none, and the script list reaches the bottom). The command list
// is a whole number of rows high, as a list box of integral height: what is
// left of its place, less than a row, stays blank under it.
//
// A kept line (a line of the file that no command reads as the terminal's
// interpreter does) shows as it stands, in grey, with no prompts.
//
// Add appends a new command of the kind selected in the command list,
// Insert puts it before the selected line (Add without a selection),
// Delete removes the selected line without checking it, Up and Down move
// it. Every change marks the document modified.
#pragma once
#include <QWidget>
#include <array>
#include <map>

#include "script_model.h"

class CQuilletDoc;
class CSpinButtonCtrl;
class QLabel;
class QListWidgetItem;

namespace Ui {
class ScriptEditor;
}

class CScriptEditor : public QWidget, public IPromptPanel {
  Q_OBJECT

 public:
  explicit CScriptEditor(CQuilletDoc* doc, QWidget* parent = nullptr);
  ~CScriptEditor() override;

  // Fills both lists from the document and selects the first lines.
  void OnInitialUpdate();
  // Commits the current command (see above); false when its check failed.
  bool CommitCurrent();

  // The buttons.
  void OnAdd();
  void OnInsert();
  void OnDelete();
  void OnUp();
  void OnDown();

  CScriptCommand* CurrentCommand() const { return current_; }
  // Forgets the current command (the model is about to be emptied).
  void ReleaseCommand() { current_ = nullptr; }
  // The text of a command's line in the script list.
  static QString ListText(const CScriptCommand& command);

  // IPromptPanel
  void HidePrompts() override;
  void FillChoices(const std::vector<std::string>& choices) override;
  void ShowPrompt(int slot, int control, const std::string& prompt, const std::string& value) override;

 private:
  void OnScriptSelChange(int row);
  void OnCommandSelChange(int row);
  void OnPromptEdited();
  // Selects a line and makes its command the current one (no commit).
  void SelectLine(int row);
  void ShowCommandPrompts(const CScriptCommand& command);
  void SetListRow(int row);
  void RedrawLine(const CScriptCommand& command);
  QListWidgetItem* MakeItem(const CScriptCommand& command) const;
  std::array<std::string, 4> ControlTexts(const CScriptCommand& command) const;
  void UpdateSecretEcho();
  void InsertCommand(int row, int kind);
  void FitPromptPanel();
  void FitCommandList();
  bool eventFilter(QObject* watched, QEvent* event) override;

  std::unique_ptr<Ui::ScriptEditor> ui_;
  CQuilletDoc* doc_;
  CScriptCommand* current_ = nullptr;
  bool filling_ = false;
  std::array<QLabel*, 4> labels_{};
  std::map<int, QWidget*> controls_;
  std::map<int, CSpinButtonCtrl*> spinners_;
  // The value each prompt of the current command was filled with (the
  // control shows it as FieldText does).
  std::array<std::string, 4> filled_;
};
