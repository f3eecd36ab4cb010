// The script editor's view (see script_editor.h).
#include "script_editor.h"

#include <algorithm>

#include <QComboBox>
#include <QEvent>
#include <QLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>

#include "field_text.h"
#include "quillet_doc.h"
#include "spin_button.h"
#include "ui_ScriptEditor.h"

namespace {

// The distances of the placement rule, in pixels.
constexpr int kPromptGap = 20;
constexpr int kPromptDrop = 2;
// The prompt rows: a label's height, the distance from one row to the next,
// and the widest prompt control (the text edit 1115).
constexpr int kPromptLabelHeight = 20;
constexpr int kPromptRowPitch = 32;
constexpr int kWidestPrompt = 300;
// The command list's width and the rows it shows at the least.
constexpr int kCommandListWidth = 180;
constexpr int kCommandRowsShown = 20;

QString q(const std::string& s) { return QString::fromStdString(s); }
// A text made of a value's bytes, as every dialog shows them.
QString shown(const std::string& bytes) { return FieldText(bytes); }

// The text a control shows.
QString control_text(QWidget* w) {
  if (auto* c = qobject_cast<QComboBox*>(w)) return c->currentText();
  if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
  return {};
}

}  // namespace

CScriptEditor::CScriptEditor(CQuilletDoc* doc, QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::ScriptEditor>()), doc_(doc) {
  ui_->setupUi(this);
  labels_ = {ui_->id1110, ui_->id1111, ui_->id1112, ui_->id1120};
  controls_ = {{IDC_PROMPT_VARIABLE, ui_->id1113}, {IDC_PROMPT_TEXT_OR_VAR, ui_->id1121},
               {IDC_PROMPT_LABEL, ui_->id1114},    {IDC_PROMPT_TEXT, ui_->id1115},
               {IDC_PROMPT_NUMBER1, ui_->id1116},  {IDC_PROMPT_NUMBER2, ui_->id1117},
               {IDC_PROMPT_NUMBER3, ui_->id1118},  {IDC_PROMPT_CHOICE, ui_->id1119}};
  spinners_ = {{IDC_PROMPT_NUMBER1, ui_->id1014}, {IDC_PROMPT_NUMBER2, ui_->id1015}, {IDC_PROMPT_NUMBER3, ui_->id1023}};
  // The cast holds because all three number prompts are line edits. controls_ must be filled by
  // now: indexing a missing id would add a null control.
  for (auto& [id, spin] : spinners_) spin->SetBuddy(static_cast<QLineEdit*>(controls_[id]));

  connect(ui_->id1038, &QListWidget::currentRowChanged, this, [this](int row) { OnScriptSelChange(row); });
  auto& commandList = *ui_->id1103;
  connect(&commandList, &QListWidget::currentRowChanged, this, [this](int row) { OnCommandSelChange(row); });
  connect(&commandList, &QListWidget::itemDoubleClicked, this, [this] { OnAdd(); });
  connect(ui_->id1040, &QPushButton::clicked, this, [this] { OnUp(); });
  connect(ui_->id1041, &QPushButton::clicked, this, [this] { OnDown(); });
  connect(ui_->id1102, &QPushButton::clicked, this, [this] { OnDelete(); });
  connect(ui_->id1098, &QPushButton::clicked, this, [this] { OnAdd(); });
  connect(ui_->id1099, &QPushButton::clicked, this, [this] { OnInsert(); });
  for (QLineEdit* e : {ui_->id1115, ui_->id1116, ui_->id1117, ui_->id1118})
    connect(e, &QLineEdit::textChanged, this, [this] { OnPromptEdited(); });
  // A combo's selection or edit; for the editable ones a chosen entry is put
  // into the edit first, which Qt does before it tells.
  for (QComboBox* c : {ui_->id1113, ui_->id1121, ui_->id1114, ui_->id1119})
    connect(c, &QComboBox::currentTextChanged, this, [this] { OnPromptEdited(); });

  // The rows follow the command table, so a row number is also a command's kind. SelectLine, OnAdd
  // and OnInsert depend on this, so the list must not be sorted or filtered.
  for (int i = 0; i < kScriptCommandCount; ++i) {
    auto* item = new QListWidgetItem(ScriptCommandTable[i].display, &commandList);
    item->setData(Qt::UserRole, QString(ScriptCommandTable[i].description));
  }

  // The command list: rows of one height, no sideways scrolling, and a
  // whole number of rows in its place.
  commandList.setUniformItemSizes(true);
  commandList.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  const int rowHeight = commandList.sizeHintForRow(0);
  const int frame = 2 * commandList.frameWidth();
  // With rows of 17 pixels and a frame of 2 in all, the least height is 20 * 17 + 2 = 342.
  ui_->commandsHolder->setMinimumSize(kCommandListWidth, kCommandRowsShown * rowHeight + frame);
  ui_->commandsHolder->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  ui_->commandsHolder->installEventFilter(this);
  ui_->id1038->setMinimumHeight(ui_->commandsHolder->minimumHeight() / 2);

  // The prompt rows: every label as wide as the longest prompt of any kind,
  // one under the other; the panel as wide as a label and the widest control.
  int labelWidth = 0;
  for (int k = 0; k < kScriptCommandCount; ++k) {
    auto cmd = doc_->m_script.Create(k);
    for (int i = 0; i < 4; ++i)
      labelWidth = std::max(labelWidth, labels_[0]->fontMetrics().horizontalAdvance(q(cmd->Prompt(i))));
  }
  labelWidth += 2 * labels_[0]->margin() + 2;
  // The four labels start at y = 2, 34, 66 and 98. ShowPrompt places each control from its label's
  // geometry, so these positions settle the whole panel.
  for (int i = 0; i < 4; ++i)
    labels_[size_t(i)]->setGeometry(0, kPromptDrop + i * kPromptRowPitch, labelWidth, kPromptLabelHeight);
  ui_->promptPanel->setMinimumWidth(labelWidth + kPromptGap + kWidestPrompt);
  // The script list and the buttons beside it hold that width while the
  // panel is hidden, so that the window keeps its width when prompts show.
  ui_->id1038->setMinimumWidth(ui_->promptPanel->minimumWidth() - ui_->scriptRow->spacing() -
                               ui_->id1040->minimumWidth());
  HidePrompts();
}

bool CScriptEditor::eventFilter(QObject* watched, QEvent* event) {
  // The list is sized by hand inside its holder, so it has to follow each resize of the holder.
  // The event is still passed on.
  if (watched == ui_->commandsHolder && event->type() == QEvent::Resize) FitCommandList();
  return QWidget::eventFilter(watched, event);
}

// Rounds the list down to whole rows: a holder 350 high with rows of 17 and a frame of 2 gives 348
// / 17 = 20 rows, so the list is 342 high. The lower bounds of 1 prevent a division by zero or a
// negative row height and keep one row in a very small holder.
void CScriptEditor::FitCommandList() {
  QListWidget& list = *ui_->id1103;
  const int frame = 2 * list.frameWidth();
  const int rowHeight = std::max(1, list.sizeHintForRow(0));
  const int rows = std::max(1, (ui_->commandsHolder->height() - frame) / rowHeight);
  list.setGeometry(0, 0, ui_->commandsHolder->width(), rows * rowHeight + frame);
}

void CScriptEditor::FitPromptPanel() {
  // The rows down to the last prompt shown; none hides the panel.
  int rows = 0;
  // A gap counts as a row: labels shown in slots 0 and 2 give three rows. isHidden is asked
  // because isVisible would be false for every label while the panel itself is hidden.
  for (int i = 0; i < 4; ++i)
    if (!labels_[size_t(i)]->isHidden()) rows = i + 1;
  QWidget& panel = *ui_->promptPanel;
  // The last row's control ends kPromptDrop under its label.
  const int height = rows == 0 ? 0 : (rows - 1) * kPromptRowPitch + 2 * kPromptDrop + kPromptLabelHeight;
  // ShowPrompt comes here once for each prompt, so an unchanged panel skips the new layout and the
  // scrolling.
  if (panel.isHidden() == (rows == 0) && panel.height() == height) return;
  panel.setFixedHeight(height);
  panel.setVisible(rows > 0);
  // The script list changes height with it: its current line stays in view.
  if (layout()) layout()->activate();
  if (QListWidgetItem* item = ui_->id1038->currentItem()) ui_->id1038->scrollToItem(item);
}

CScriptEditor::~CScriptEditor() = default;

// Labels (ending in ':') and lines starting with '#' stand at the left edge, other commands are
// indented by five spaces. A line of negative kind is shown without an added indent, since it is
// kept as it stands.
QString CScriptEditor::ListText(const CScriptCommand& command) {
  std::string t = command.DisplayText();
  if (command.Kind() < 0) return shown(t);
  const bool flush = (!t.empty() && t.back() == ':') || (!t.empty() && t.front() == '#');
  return shown(flush ? t : "     " + t);
}

QListWidgetItem* CScriptEditor::MakeItem(const CScriptCommand& command) const {
  auto* item = new QListWidgetItem(ListText(command));
  item->setData(Qt::UserRole, command.Kind());
  if (command.Kind() < 0) item->setForeground(palette().color(QPalette::Disabled, QPalette::Text));
  return item;
}

// Rebuilds the form from the model. current_ is dropped without a commit, because the command it
// pointed to may no longer exist. With the signals blocked, a half-filled list cannot select a
// line, so the first one is selected by hand afterwards.
void CScriptEditor::OnInitialUpdate() {
  current_ = nullptr;
  auto& scriptList = *ui_->id1038;
  {
    QSignalBlocker b1(ui_->id1103), b2(&scriptList);
    ui_->id1103->setCurrentRow(0);
    scriptList.clear();
    for (const auto& cmd : doc_->m_script.commands) scriptList.addItem(MakeItem(*cmd));
  }
  OnCommandSelChange(0);
  if (scriptList.count() > 0) {
    SetListRow(0);
    SelectLine(0);
  } else {
    HidePrompts();
  }
  ui_->id1->hide();
  ui_->id2->hide();
}

// Moves only the highlight. With the signal blocked OnScriptSelChange does not run, so a caller
// that also wants another command's prompts must call SelectLine itself.
void CScriptEditor::SetListRow(int row) {
  QSignalBlocker b(ui_->id1038);
  ui_->id1038->setCurrentRow(row);
}

void CScriptEditor::RedrawLine(const CScriptCommand& command) {
  int row = doc_->m_script.IndexOf(&command);
  if (QListWidgetItem* item = ui_->id1038->item(row)) item->setText(ListText(command));
}

// Texts are ordered by the command's prompt slots, and a slot without a known control stays empty.
// filled_ describes only the prompts on show, so the command passed must be the one they belong
// to.
std::array<std::string, 4> CScriptEditor::ControlTexts(const CScriptCommand& command) const {
  std::array<std::string, 4> texts;
  for (int i = 0; i < 4; ++i) {
    auto it = controls_.find(command.Control(i));
    if (it == controls_.end()) continue;
    // The bytes the control was filled with, but for what the user typed
    // (in the value's encoding); a list's other entry is its own name.
    const int control = command.Control(i);
    const bool typed = control != IDC_PROMPT_VARIABLE && control != IDC_PROMPT_CHOICE;
    texts[size_t(i)] = FieldBytes(filled_[size_t(i)], control_text(it->second), typed, doc_->m_script.Encoding());
  }
  return texts;
}

// Having no current command counts as success. The arguments are assigned before the check, so a
// failing command keeps the new texts in the model; the highlight goes back to its line and the
// caller must stop.
bool CScriptEditor::CommitCurrent() {
  if (!current_) return true;
  current_->AssignArguments(ControlTexts(*current_));
  if (!current_->Check()) {
    SetListRow(doc_->m_script.IndexOf(current_));
    return false;
  }
  RedrawLine(*current_);
  return true;
}

void CScriptEditor::OnScriptSelChange(int row) {
  if (filling_) return;
  // A failed commit has already moved the highlight back, so returning here leaves the old command
  // and its prompts in place. Choosing the current command's own row needs no commit.
  if (current_ && doc_->m_script.IndexOf(current_) != row && !CommitCurrent()) return;
  SelectLine(row);
}

void CScriptEditor::SelectLine(int row) {
  const auto& cmds = doc_->m_script.commands;
  // Row -1, which an empty list gives, ends here with no current command and no prompts.
  if (row < 0 || row >= int(cmds.size())) {
    current_ = nullptr;
    HidePrompts();
    return;
  }
  CScriptCommand* cmd = cmds[size_t(row)].get();
  auto& commandList = *ui_->id1103;
  {
    // The command list only mirrors the line here. Its signal is blocked, so the description is
    // set directly below.
    QSignalBlocker b(&commandList);
    if (cmd->Kind() >= 0)
      commandList.setCurrentRow(cmd->Kind());
    else
      commandList.setCurrentRow(-1);
  }
  if (cmd->Kind() >= 0) OnCommandSelChange(cmd->Kind());
  else
    ui_->id1104->setText("A line that no command reads as the terminal does: it is kept as it stands.");
  // Must be set before the prompts are shown, because UpdateSecretEcho looks at the current
  // command's kind.
  current_ = cmd;
  ShowCommandPrompts(*cmd);
}

void CScriptEditor::OnCommandSelChange(int row) {
  QListWidgetItem* item = ui_->id1103->item(row);
  ui_->id1104->setText(item ? item->data(Qt::UserRole).toString() : QString());
}

void CScriptEditor::ShowCommandPrompts(const CScriptCommand& command) {
  // Filling the controls can raise the same signals as typing. The flag keeps OnPromptEdited from
  // writing half-filled prompts into the command and marking the document modified. It also skips
  // the echo update there, hence the call at the end.
  filling_ = true;
  command.ShowPrompts(*this);
  filling_ = false;
  UpdateSecretEcho();
}

void CScriptEditor::HidePrompts() {
  for (QLabel* l : labels_) l->hide();
  for (auto& [id, w] : controls_) w->hide();
  for (auto& [id, s] : spinners_) s->hide();
  ui_->id1121->lineEdit()->setEchoMode(QLineEdit::Normal);
  FitPromptPanel();
}

// Has to run before ShowPrompt handles IDC_PROMPT_CHOICE, which looks the value up among these
// entries.
void CScriptEditor::FillChoices(const std::vector<std::string>& choices) {
  auto& choiceCombo = *ui_->id1119;
  QSignalBlocker b(&choiceCombo);
  choiceCombo.clear();
  for (const auto& c : choices) choiceCombo.addItem(q(c));
}

void CScriptEditor::ShowPrompt(int slot, int control, const std::string& prompt, const std::string& value) {
  if (slot < 0 || slot > 3) return;
  auto it = controls_.find(control);
  if (it == controls_.end()) return;
  QLabel* label = labels_[size_t(slot)];
  QWidget* w = it->second;
  const QRect lr = label->geometry();
  // Lines up the bottoms: for a label at y = 34 with height 20, a control 24 high goes to 34 + 20
  // + 2 - 24 = 32, so it ends 2 pixels below the label.
  w->move(lr.x() + lr.width() + kPromptGap, lr.y() + lr.height() + kPromptDrop - w->height());
  w->show();
  if (slot == 0) w->setFocus();
  label->setText(q(prompt));
  label->show();
  if (auto sp = spinners_.find(control); sp != spinners_.end()) {
    sp->second->move(w->x() + w->width(), w->y());
    sp->second->resize(sp->second->width(), w->height());
    sp->second->SetRange(0, 999);
    sp->second->show();
  }
  FitPromptPanel();
  QSignalBlocker block(w);
  auto fill_names = [](QComboBox* c) {
    c->clear();
    for (const auto& n : ScriptVariableNames()) c->addItem(q(n));
  };
  auto& variableCombo = *ui_->id1113;
  auto& textOrVariableCombo = *ui_->id1121;
  auto& labelCombo = *ui_->id1114;
  switch (control) {
    case IDC_PROMPT_VARIABLE:
      fill_names(&variableCombo);
      // A name that is not in the list gives index -1 and an empty selection; filled_ below still
      // keeps the value itself.
      variableCombo.setCurrentIndex(variableCombo.findText(q(value), Qt::MatchExactly | Qt::MatchCaseSensitive));
      break;
    case IDC_PROMPT_TEXT_OR_VAR:
      fill_names(&textOrVariableCombo);
      // Adding entries to an empty combo selects the first one. Index -1 undoes that before the
      // value goes into the edit.
      textOrVariableCombo.setCurrentIndex(-1);
      textOrVariableCombo.setEditText(shown(value));
      break;
    case IDC_PROMPT_LABEL:
      labelCombo.clear();
      for (const auto& l : doc_->m_script.Labels()) labelCombo.addItem(shown(l));
      labelCombo.setCurrentIndex(-1);
      labelCombo.setEditText(shown(value));
      break;
    case IDC_PROMPT_CHOICE:
      ui_->id1119->setCurrentIndex(ui_->id1119->findText(q(value), Qt::MatchExactly | Qt::MatchCaseSensitive));
      break;
    default:
      static_cast<QLineEdit*>(w)->setText(shown(value));
      break;
  }
  // The original bytes are kept because the shown text may differ from them; ControlTexts hands
  // both to FieldBytes when it reads the prompt back.
  filled_[size_t(slot)] = value;
}

void CScriptEditor::UpdateSecretEcho() {
  // A Host Send text that is or will be protected is not shown in the clear.
  const bool secret = current_ && current_->Kind() == kHostSend && ui_->id1121->currentText().startsWith("~^");
  QLineEdit* e = ui_->id1121->lineEdit();
  QLineEdit::EchoMode mode = secret ? QLineEdit::Password : QLineEdit::Normal;
  // This runs after every prompt edit, so the mode is set only when the "~^" prefix or the kind of
  // command has changed it.
  if (e->echoMode() != mode) e->setEchoMode(mode);
}

// Writes each edit straight into the model and the list line. There is no Check here, since a
// half-typed value may fail it; that waits for CommitCurrent. An edit arriving while another row
// is highlighted is ignored.
void CScriptEditor::OnPromptEdited() {
  if (filling_ || !current_) return;
  if (doc_->m_script.IndexOf(current_) != ui_->id1038->currentRow()) return;
  current_->AssignArguments(ControlTexts(*current_));
  RedrawLine(*current_);
  UpdateSecretEcho();
  doc_->SetModifiedFlag();
}

// Expects a row from 0 to the number of commands, and a caller that has already committed, because
// current_ is replaced here. p stays valid after the move, since the vector holds pointers and not
// the commands themselves.
void CScriptEditor::InsertCommand(int row, int kind) {
  auto& cmds = doc_->m_script.commands;
  auto cmd = doc_->m_script.Create(kind);
  CScriptCommand* p = cmd.get();
  cmds.insert(cmds.begin() + row, std::move(cmd));
  current_ = p;
  ShowCommandPrompts(*p);
  QListWidgetItem* item = MakeItem(*p);
  {
    // Inserting can shift the current row and raise its signal, which would start a commit while
    // the highlight does not yet match current_.
    QSignalBlocker b(ui_->id1038);
    ui_->id1038->insertItem(row, item);
  }
  SetListRow(row);
  item->setData(Qt::UserRole, kind);
  doc_->SetModifiedFlag();
}

void CScriptEditor::OnAdd() {
  if (!CommitCurrent()) return;
  int kind = ui_->id1103->currentRow();
  // The kind is -1 while a line that no command reads is selected, so nothing is added until a
  // command is chosen.
  if (kind < 0 || kind >= kScriptCommandCount) return;
  InsertCommand(int(doc_->m_script.commands.size()), kind);
}

// The new command takes the selected line's row and pushes that line down by one. With no line
// selected it is appended instead.
void CScriptEditor::OnInsert() {
  int row = ui_->id1038->currentRow();
  if (row < 0) {
    OnAdd();
    return;
  }
  if (!CommitCurrent()) return;
  int kind = ui_->id1103->currentRow();
  if (kind < 0 || kind >= kScriptCommandCount) return;
  InsertCommand(row, kind);
}

void CScriptEditor::OnDelete() {
  auto& cmds = doc_->m_script.commands;
  auto& scriptList = *ui_->id1038;
  int row = scriptList.currentRow();
  if (cmds.empty() || row < 0 || row >= int(cmds.size())) return;
  // Cleared before the erase frees the command, so that current_ never points at a deleted one. No
  // commit is needed for a command that is going away.
  if (current_ == cmds[size_t(row)].get()) current_ = nullptr;
  cmds.erase(cmds.begin() + row);
  {
    QSignalBlocker b(&scriptList);
    // takeItem hands the item over to the caller, so it must be deleted here.
    delete scriptList.takeItem(row);
  }
  // The line that moves up is selected next, or the new last one: of three lines, deleting row 0
  // selects 0 and deleting row 2 selects 1. Deleting the only line gives -1, which hides the
  // prompts.
  int next = row < int(cmds.size()) ? row : int(cmds.size()) - 1;
  SetListRow(next);
  current_ = nullptr;
  SelectLine(next);
  doc_->SetModifiedFlag();
}

void CScriptEditor::OnUp() {
  auto& scriptList = *ui_->id1038;
  int row = scriptList.currentRow();
  if (row <= 0) return;
  if (!CommitCurrent()) return;
  auto& cmds = doc_->m_script.commands;
  // Only the pointers change places, so current_ still names the same command and its prompts need
  // no refill. The commit comes first because it redraws the line at its old row.
  std::swap(cmds[size_t(row)], cmds[size_t(row - 1)]);
  {
    // Taking the item out moves the current row for a moment; unblocked, that would select another
    // line.
    QSignalBlocker b(&scriptList);
    QListWidgetItem* item = scriptList.takeItem(row);
    scriptList.insertItem(row - 1, item);
  }
  SetListRow(row - 1);
  doc_->SetModifiedFlag();
}

void CScriptEditor::OnDown() {
  auto& scriptList = *ui_->id1038;
  int row = scriptList.currentRow();
  if (row < 0 || row >= scriptList.count() - 1) return;
  if (!CommitCurrent()) return;
  auto& cmds = doc_->m_script.commands;
  std::swap(cmds[size_t(row)], cmds[size_t(row + 1)]);
  {
    QSignalBlocker b(&scriptList);
    QListWidgetItem* item = scriptList.takeItem(row);
    // The row counts after the removal: moving row 1 of three leaves two items, and inserting at 2
    // puts it last.
    scriptList.insertItem(row + 1, item);
  }
  SetListRow(row + 1);
  doc_->SetModifiedFlag();
}
