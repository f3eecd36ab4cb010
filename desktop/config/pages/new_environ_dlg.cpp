// The New-Environ Settings dialog (see new_environ_dlg.h).
#include "new_environ_dlg.h"

#include <QAction>
#include <QKeyEvent>
#include <algorithm>

#include "config_home.h"
#include "corvala_doc.h"
#include "platform/msgbox.h"
#include "ui_NewEnvironDlg.h"

namespace {

// Edits New-Environ entries in a working copy, files_, which goes to disk only on OK. The list is
// a filtered and sorted view of that copy, and each row carries the index of its entry, which
// selection and deletion use to find it again. A change to files_ must therefore be followed by
// RebuildRows, or the rows would hold stale indexes. selected_ keeps the entry last picked, so
// that its original bytes can stand for field text nobody edited. filling_ mutes the scope and
// selection handlers while the code itself changes the controls.
QString q(const std::string& s) { return FieldText(s); }

std::string home_folder() {
  auto home = ConfigHomeFolder();
  return home ? home->string() : std::string();
}

void box(const std::string& text) {
  plat::message_box(text, kCorvalaTitle, plat::MB_OK | plat::MB_ICONEXCLAMATION);
}

}  // namespace

CNewEnvironDlg::CNewEnvironDlg(QWidget* parent) : CDialog(parent), ui_(std::make_unique<Ui::NewEnvironDlg>()) {
  ui_->setupUi(this);
}

CNewEnvironDlg::~CNewEnvironDlg() = default;

void CNewEnvironDlg::OnInitDialog() {
  // 60 pixels, or what "<common>" needs in the font in use.
  ui_->m_list->setColumnWidth(0, std::max(60, ui_->m_list->fontMetrics().horizontalAdvance("<common>") + 12));
  ui_->m_list->setColumnWidth(1, 140);
  ui_->m_list->setColumnWidth(2, 140);
  ui_->m_list->setSortingEnabled(false);
  ui_->m_list->installEventFilter(this);
  // The Delete key, also offered on the list's context menu.
  auto* remove = new QAction("&Delete", ui_->m_list);
  remove->setObjectName("delete");
  ui_->m_list->addAction(remove);
  ui_->m_list->setContextMenuPolicy(Qt::ActionsContextMenu);
  connect(remove, &QAction::triggered, this, [this] { OnDelete(); });
  ui_->m_common->setChecked(true);
  ui_->m_address->setEnabled(false);
  ui_->m_addressLabel->setEnabled(false);
  ChangeToConfigHome();
  files_ = CTnEnvFiles::Read(home_folder());
  ui_->m_variable->clear();
  AddVariableName("DEVNAME");
  for (const TnEnvEntry& e : files_.Entries()) AddVariableName(e.variable);
  ui_->m_variable->setEditText({});
  RebuildRows();
  UpdateSetButton();

  // Connected only after the controls are filled, so that the setup above does not run these
  // handlers; hence its own calls of RebuildRows and UpdateSetButton.
  connect(ui_->m_common, &QRadioButton::toggled, this, [this] { OnScope(); });
  connect(ui_->m_showAll, &QCheckBox::toggled, this, [this] { RebuildRows(); });
  connect(ui_->m_address, &QLineEdit::textEdited, this, [this] { UpdateSetButton(); });
  connect(ui_->m_value, &QLineEdit::textChanged, this, [this] { UpdateSetButton(); });
  connect(ui_->m_variable, &QComboBox::editTextChanged, this, [this] { UpdateSetButton(); });
  connect(ui_->m_list, &QTreeWidget::itemSelectionChanged, this, [this] { OnSelectRow(); });
  connect(ui_->m_set, &QPushButton::clicked, this, [this] { OnSet(); });
}

void CNewEnvironDlg::AddVariableName(const std::string& name) {
  QComboBox* v = ui_->m_variable;
  if (v->findText(q(name), Qt::MatchExactly | Qt::MatchCaseSensitive) >= 0) return;
  // The drop-down is sorted; each entry holds the name's bytes.
  int at = 0;
  while (at < v->count() && v->itemText(at) < q(name)) ++at;
  // Inserting into the combo box can change its edit text, so what the user has typed is saved and
  // put back.
  QString typed = v->currentText();
  v->insertItem(at, q(name), QByteArray::fromStdString(name));
  v->setEditText(typed);
}

std::string CNewEnvironDlg::KeyBytes() const {
  // OnSelectRow shows an empty address for a common entry, so the original text to compare with is
  // empty too, not the common key.
  return FieldBytes(selected_.key == kTnEnvCommonKey ? std::string() : selected_.key, ui_->m_address->text(), true);
}

FieldEdit CNewEnvironDlg::VariableEdit(const TnEnvEntry& scope) const {
  const FieldRule rule = TnEnvFieldRule(TnEnvField::variable, scope, files_.Encoding(scope));
  const QString text = ui_->m_variable->currentText();
  // An entry of the drop-down stands for its own bytes, unless the fields
  // show the selected row's variable.
  const int entry = ui_->m_variable->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
  if (text != q(selected_.variable) && entry >= 0)
    return {ui_->m_variable->itemData(entry).toByteArray().toStdString(), std::nullopt};
  return EditField(rule, selected_.variable, text, true);
}

bool CNewEnvironDlg::TerminalScope() const { return ui_->m_terminal->isChecked(); }

void CNewEnvironDlg::OnScope() {
  // OnSelectRow switches the radio buttons itself; rebuilding the list at that point would delete
  // the row being selected.
  if (filling_) return;
  ui_->m_address->setEnabled(TerminalScope());
  ui_->m_addressLabel->setEnabled(TerminalScope());
  RebuildRows();
  UpdateSetButton();
}

void CNewEnvironDlg::UpdateSetButton() {
  // Only emptiness is tested here, at each edit; whether the address, variable and value are
  // acceptable is decided in OnSet.
  bool on = !ui_->m_variable->currentText().isEmpty() && !ui_->m_value->text().isEmpty();
  if (TerminalScope() && ui_->m_address->text().isEmpty()) on = false;
  ui_->m_set->setEnabled(on);
}

void CNewEnvironDlg::RebuildRows() {
  const bool all = ui_->m_showAll->isChecked();
  const bool terminal = TerminalScope();
  // The terminal's own entries, under whichever spelling of its key.
  const std::string key = TnEnvReadKey(KeyBytes());
  const std::vector<TnEnvEntry> entries = files_.Entries();
  std::vector<std::pair<TnEnvEntry, int>> rows;
  for (size_t i = 0; i < entries.size(); ++i) {
    const TnEnvEntry& e = entries[i];
    const bool common = e.key == kTnEnvCommonKey;
    // Without "show all", the common scope lists the common entries and the terminal scope those
    // whose key reads the same as the address field. The position in files_.Entries() is stored
    // with the entry because sorting moves it: entry 5 may end up in row 0.
    if (all || (terminal ? !common && TnEnvReadKey(e.key) == key : common)) rows.emplace_back(e, int(i));
  }
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return TnEnvOrder(a.first, b.first); });
  filling_ = true;
  ui_->m_list->clear();
  for (const auto& [e, index] : rows) {
    auto* item = new QTreeWidgetItem(ui_->m_list, {q(e.key), q(e.variable), q(e.value)});
    item->setData(0, Qt::UserRole, index);
  }
  filling_ = false;
}

void CNewEnvironDlg::OnSelectRow() {
  if (filling_) return;
  QTreeWidgetItem* item = ui_->m_list->currentItem();
  // An item can stay current after it is deselected, so the selection is tested as well; the
  // fields then keep their contents.
  if (!item || !item->isSelected()) return;
  const std::vector<TnEnvEntry> entries = files_.Entries();
  const size_t index = size_t(item->data(0, Qt::UserRole).toInt());
  if (index >= entries.size()) return;
  const TnEnvEntry& e = entries[index];
  bool common = e.key == kTnEnvCommonKey;
  selected_ = e;
  filling_ = true;
  ui_->m_common->setChecked(common);
  ui_->m_terminal->setChecked(!common);
  ui_->m_address->setText(common ? QString() : q(e.key));
  ui_->m_address->setEnabled(!common);
  ui_->m_addressLabel->setEnabled(!common);
  ui_->m_variable->setEditText(q(e.variable));
  ui_->m_value->setText(q(e.value));
  filling_ = false;
  UpdateSetButton();
}

// Builds the entry in the order key, variable, value, because the rule for each field is asked for
// with the parts already settled. Any refusal returns before files_ is changed.
void CNewEnvironDlg::OnSet() {
  TnEnvEntry entry{kTnEnvCommonKey, {}, {}};
  if (TerminalScope()) {
    auto key = TnEnvTerminalKey(KeyBytes());
    if (!key) {
      box("Invalid terminal address");
      ui_->m_address->setFocus();
      return;
    }
    ui_->m_address->setText(q(*key));
    entry.key = *key;
  }
  // The fields' bytes: the selected row's where nothing was typed, typed
  // text in the encoding of the file's text; each by its reader's rule.
  const FieldEdit variable = VariableEdit(entry);
  if (variable.refusal) {
    RefuseField(*variable.refusal, kCorvalaTitle, ui_->m_variable);
    return;
  }
  entry.variable = variable.bytes;
  const FieldEdit value = EditField(TnEnvFieldRule(TnEnvField::value, entry, files_.Encoding(entry)), selected_.value,
                                    ui_->m_value->text(), true);
  if (value.refusal) {
    RefuseField(*value.refusal, kCorvalaTitle, ui_->m_value);
    return;
  }
  entry.value = value.bytes;
  if (auto refused = files_.Check(entry)) {
    box(*refused);
    return;
  }
  if (files_.Set(entry)) AddVariableName(entry.variable);
  RebuildRows();
  UpdateSetButton();
}

void CNewEnvironDlg::OnDelete() {
  QTreeWidget* list = ui_->m_list;
  std::vector<size_t> gone;
  int first_row = -1;
  for (int row = 0; row < list->topLevelItemCount(); ++row)
    if (list->topLevelItem(row)->isSelected()) {
      // The indexes are collected first and removed in one call, since removing entries singly
      // could shift the positions the other rows refer to.
      gone.push_back(size_t(list->topLevelItem(row)->data(0, Qt::UserRole).toInt()));
      if (first_row < 0) first_row = row;
    }
  if (gone.empty()) return;
  files_.Remove(gone);
  RebuildRows();
  if (list->topLevelItemCount() > 0) {
    // The row above the first deleted one becomes current, and OnSelectRow loads it into the
    // fields: deleting rows 3 and 4 selects row 2, deleting row 0 selects the new row 0.
    int row = first_row > 0 ? first_row - 1 : 0;
    list->setCurrentItem(list->topLevelItem(row));
  }
}

// The menu action is given no shortcut, so the Delete key reaches OnDelete through this filter;
// returning true keeps the list from handling the key as well.
bool CNewEnvironDlg::eventFilter(QObject* watched, QEvent* e) {
  if (watched == ui_->m_list && e->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(e)->key() == Qt::Key_Delete) {
    OnDelete();
    return true;
  }
  return CDialog::eventFilter(watched, e);
}

void CNewEnvironDlg::OnOK() {
  {
    // With the signal blocked, the toggled handler does not rebuild the list, which the call below
    // does once. If writing fails, the user then sees the entries of every scope.
    QSignalBlocker block(ui_->m_showAll);
    ui_->m_showAll->setChecked(true);
  }
  RebuildRows();
  ChangeToConfigHome();
  if (auto failed = WriteTnEnvFiles(home_folder(), files_)) {
    // The dialog stays with every entry, so that OK can be tried again.
    std::string text = failed->deleting ? "Error deleting " : "Error writing ";
    text += failed->name;
    box(text + plat::cause_line(failed->ec));
    return;
  }
  CDialog::OnOK();
}

void RunNewEnviron(QWidget* parent) {
  CNewEnvironDlg dlg(parent);
  dlg.DoModal();
}
