// The decode-settings editor's view (see lurvin_view.h): the spinner and the
// symbology list's model first, then the view: its start (maker and model
// lists from the terminal catalogue, option groups, symbology list), the
// option area shown and taken over, and the handlers of its controls.
#include "lurvin_view.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QToolButton>
#include <QVBoxLayout>

#include "config_home.h"
#include "field_text.h"
#include "lurvin_app.h"
#include "lurvin_doc.h"
#include "platform/machine.h"
#include "platform/msgbox.h"

namespace {

constexpr int kStartGroups = 10;
// Placement of one option's controls in the option area.
constexpr int kLeft = 5, kTop = 5;
constexpr int kLabelWidth = 200, kControlX = 210, kLineHeight = 20;
constexpr int kCheckStep = 30, kNumberStep = 32, kRadioStep = 25, kChoiceGap = 5;

void Box(const std::string& text) {
  plat::message_box(text, "DovaClient Decoder Control", plat::MB_OK | plat::MB_ICONEXCLAMATION);
}

// Adds a name to a drop-down list once, in sorted place (case ignored):
// shown as every dialog shows a file's bytes, its own bytes kept with it.
void AddSorted(QComboBox* combo, const std::string& text) {
  QString t = FieldText(text);
  int at = combo->count();
  for (int i = 0; i < combo->count(); ++i) {
    int c = combo->itemText(i).compare(t, Qt::CaseInsensitive);
    if (c == 0) return;
    if (c > 0) {
      at = i;
      break;
    }
  }
  combo->insertItem(at, t, QByteArray::fromStdString(text));
}

// The bytes of a drop-down list's entry (empty for none).
std::string EntryBytes(const QComboBox& combo, int index) {
  return combo.itemData(index).toByteArray().toStdString();
}

// Shows `text` in a drop-down list: its entry selected, else none.
void ShowValue(QComboBox* combo, const std::string& text) {
  combo->setCurrentIndex(combo->findText(FieldText(text), Qt::MatchFixedString));
}

}  // namespace

// ---- Spinner ------------------------------------------------------------------

CUpDown::CUpDown(QWidget* parent, QLineEdit* buddy) : QWidget(parent), buddy_(buddy) {
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  up_ = new QToolButton(this);
  down_ = new QToolButton(this);
  for (auto [b, arrow] : {std::pair{up_, Qt::UpArrow}, std::pair{down_, Qt::DownArrow}}) {
    b->setArrowType(arrow);
    b->setAutoRepeat(true);
    b->setFocusPolicy(Qt::NoFocus);
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    col->addWidget(b);
  }
  connect(up_, &QToolButton::clicked, this, [this] { Step(1); });
  connect(down_, &QToolButton::clicked, this, [this] { Step(-1); });
}

void CUpDown::SetNames(const QString& name) {
  setObjectName(name);
  up_->setObjectName(name + "_up");
  down_->setObjectName(name + "_down");
}

void CUpDown::SetRange(int lo, int hi) {
  lo_ = lo;
  hi_ = hi;
}

void CUpDown::Step(int delta) {
  int lo = std::min(lo_, hi_), hi = std::max(lo_, hi_);
  long long v = static_cast<long long>(buddy_->text().toInt()) + delta;
  if (v < lo) v = lo;
  if (v > hi) v = hi;
  buddy_->setText(QString::number(v));
}

// ---- Symbology list -------------------------------------------------------------

int CSymbologyModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(lines_.size());
}

QVariant CSymbologyModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const Line& l = lines_[size_t(index.row())];
  if (role == Qt::DisplayRole) return l.text;
  if (role == Qt::CheckStateRole) return l.checked ? Qt::Checked : Qt::Unchecked;
  return {};
}

bool CSymbologyModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::CheckStateRole || !index.isValid() || index.row() >= rowCount()) return false;
  lines_[size_t(index.row())].checked = value.toInt() == Qt::Checked;
  emit dataChanged(index, index, {Qt::CheckStateRole});
  return true;
}

Qt::ItemFlags CSymbologyModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
}

void CSymbologyModel::SetLines(std::vector<Line> lines) {
  beginResetModel();
  lines_ = std::move(lines);
  endResetModel();
}

void CSymbologyModel::SetAllChecked(bool on) {
  for (Line& l : lines_) l.checked = on;
  if (!lines_.empty()) emit dataChanged(index(0), index(rowCount() - 1), {Qt::CheckStateRole});
}

// ---- View -----------------------------------------------------------------------

CLurvinView::CLurvinView(CLurvinDoc* doc, QWidget* parent) : QWidget(parent), doc_(doc) {
  ui_.setupUi(this);
  model_ = new CSymbologyModel(this);
  ui_.id1000->setModel(model_);
  connect(ui_.id1000->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    if (!filling_) ShowOptions();
  });
  connect(ui_.id1001, &QPushButton::clicked, this, [this] { SelectAll(true); });
  connect(ui_.id1002, &QPushButton::clicked, this, [this] { SelectAll(false); });
  connect(ui_.id1003, &QComboBox::activated, this, [this] { OnMakerChanged(); });
  connect(ui_.id1004, &QComboBox::activated, this, [this] { OnModelChanged(); });
}

void CLurvinView::OnInitialUpdate() {
  CLurvinApp* app = TheLurvinApp();
  std::string maker = app ? app->m_maker : std::string(), model = app ? app->m_model : std::string();
  filling_ = true;
  FillCombos();
  filling_ = false;
  while (groups_.size() < size_t(kStartGroups)) CreateGroup();
  HideGroups();
  // The lists may have chosen the terminal only now (none was given): the
  // table then follows that terminal's decode.txt too.
  if (app && (app->m_maker != maker || app->m_model != model)) doc_->ResetTable();
  FillSymbologyList();
}

void CLurvinView::Clear() {
  HideGroups();
  filling_ = true;
  model_->SetLines({});
  filling_ = false;
  display_.clear();
  shown_rows_.clear();
  shown_values_.clear();
}

void CLurvinView::FillCombos() {
  CLurvinApp* app = TheLurvinApp();
  ChangeToConfigHome();
  sections_.clear();
  CTerminalCatalogue catalogue;
  if (catalogue.Read())
    sections_ = OfferedSections(catalogue);
  else
    Box(catalogue.Error());
  auto& makers = *ui_.id1003;
  auto& models = *ui_.id1004;
  auto& singleMaker = *ui_.id1165;
  makers.clear();
  models.clear();
  if (sections_.empty()) {
    Box("Error reading rffiles.txt");
    makers.setEnabled(false);
    models.setEnabled(false);
    makers.setVisible(true);
    singleMaker.setVisible(false);
    if (app) {
      app->m_maker.clear();
      app->m_model.clear();
    }
    return;
  }
  makers.setEnabled(true);
  models.setEnabled(true);
  for (const CatalogueHeader& h : sections_)
    if (h.maker()[0] != '*') AddSorted(&makers, h.maker());
  if (app && app->m_maker.empty() && makers.count() > 0) app->m_maker = EntryBytes(makers, 0);
  bool single = makers.count() == 1;
  makers.setVisible(!single);
  singleMaker.setVisible(single);
  singleMaker.setText(single ? makers.itemText(0) : QString());
  ui_.labelMaker->setBuddy(single ? static_cast<QWidget*>(&singleMaker) : &makers);
  FillModels();
  if (app) ShowValue(&makers, app->m_maker);
}

void CLurvinView::FillModels() {
  CLurvinApp* app = TheLurvinApp();
  std::string maker = app ? app->m_maker : std::string();
  auto& models = *ui_.id1004;
  models.clear();
  for (const CatalogueHeader& h : sections_) {
    if (!plat::name_equal(h.maker(), maker)) continue;
    if (h.model() == "*" || h.model()[0] == '~') continue;
    AddSorted(&models, h.model());
  }
  if (app && app->m_model.empty() && models.count() > 0) app->m_model = EntryBytes(models, 0);
  if (app) ShowValue(&models, app->m_model);
}

void CLurvinView::CreateGroup() {
  const int g = static_cast<int>(groups_.size());
  QWidget* area = ui_.optionArea;
  OptionGroup grp;
  grp.label = new QLabel(area);
  grp.label->setObjectName(QString("optionLabel%1").arg(g));
  grp.label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  grp.check = new QCheckBox(area);
  grp.check->setObjectName(QString("id%1").arg(3000 + g));
  // Clicked, a box that showed a value of its own becomes a plain one.
  connect(grp.check, &QCheckBox::clicked, grp.check, [c = grp.check] {
    if (c->checkState() == Qt::PartiallyChecked) return;
    c->setTristate(false);
    c->setToolTip({});
  });
  grp.edit = new QLineEdit(area);
  grp.edit->setObjectName(QString("id%1").arg(4000 + g));
  grp.edit->setValidator(new QRegularExpressionValidator(QRegularExpression("-?[0-9]{0,9}"), grp.edit));
  grp.spin = new CUpDown(area, grp.edit);
  grp.spin->SetNames(QString("id%1").arg(5000 + g));
  grp.radioGroup = new QButtonGroup(area);
  for (int k = 0; k < 4; ++k) {
    auto* r = new QRadioButton(area);
    r->setObjectName(QString("id%1_%2").arg(6000 + g).arg(k));
    r->setAutoExclusive(false);
    grp.radioGroup->addButton(r, k);
    grp.radios[size_t(k)] = r;
  }
  groups_.push_back(grp);
  HideGroup(groups_.back());
}

void CLurvinView::HideGroup(OptionGroup& g) {
  g.label->hide();
  g.check->hide();
  g.edit->hide();
  g.spin->hide();
  for (QRadioButton* r : g.radios) r->hide();
}

void CLurvinView::HideGroups() {
  for (OptionGroup& g : groups_) HideGroup(g);
}

int CLurvinView::SelectedLine() const {
  QModelIndexList sel = ui_.id1000->selectionModel()->selectedRows();
  return sel.isEmpty() ? -1 : sel.first().row();
}

void CLurvinView::FillSymbologyList() {
  std::vector<CSymbologyModel::Line> lines;
  const auto& rows = doc_->m_table.Rows();
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i].kind == kSwitch && rows[i].shown)
      lines.push_back({i, FieldText(rows[i].label_in_use), rows[i].value != 0});
  filling_ = true;
  model_->SetLines(std::move(lines));
  if (model_->rowCount() > 0)
    ui_.id1000->selectionModel()->setCurrentIndex(model_->index(0), QItemSelectionModel::ClearAndSelect);
  filling_ = false;
  display_.clear();
  shown_rows_.clear();
  shown_values_.clear();
  ShowOptions();
}

void CLurvinView::ShowOptions() {
  TakeOverOptions();
  // A change the hand-held could not read as made is set back here, where
  // it was made, before another symbology's options take the area.
  doc_->SetBackUntakeable();
  HideGroups();
  display_.clear();
  shown_rows_.clear();
  shown_values_.clear();
  int line = SelectedLine();
  if (line < 0 || size_t(line) >= model_->Lines().size()) return;
  CDecodeTable& table = doc_->m_table;
  size_t switch_row = model_->Lines()[size_t(line)].row;
  if (switch_row >= table.Rows().size()) return;
  const std::string symbology = table.Rows()[switch_row].symbology;
  int y = kTop;
  const int x = kLeft;
  for (size_t idx : table.ShownOptionsOf(symbology)) {
    if (shown_rows_.size() == groups_.size()) CreateGroup();
    OptionGroup& g = groups_[shown_rows_.size()];
    const DecodeRow& r = table.Rows()[idx];
    shown_rows_.push_back(idx);
    // What the control shows; only a value the user made otherwise is a change.
    shown_values_.push_back(r.value);
    g.label->setText(FieldText(r.label_in_use) + ":");
    g.label->setGeometry(x, y, kLabelWidth, kLineHeight);
    g.label->show();
    if (r.kind == kCheck) {
      // A value other than 0 and 1 (the file's own) shows partly checked,
      // its number in the tip, until the user clicks the box.
      const bool other = r.value != 0 && r.value != 1;
      g.check->setGeometry(x + kControlX, y, 50, kLineHeight);
      g.check->setTristate(other);
      g.check->setCheckState(other ? Qt::PartiallyChecked : r.value ? Qt::Checked : Qt::Unchecked);
      g.check->setToolTip(other ? QString::number(r.value) : QString());
      g.check->show();
      g.label->setBuddy(g.check);
      y += kCheckStep;
    } else if (r.kind == kNumber) {
      // A value of the file shows as read, inside the range or not; a
      // default is brought into the range first.
      int v = r.value;
      if (!r.read && v < r.min) v = r.min;
      if (!r.read && v > r.max) v = r.max;
      shown_values_.back() = v;
      g.edit->setGeometry(x + kControlX, y, 40, 22);
      g.edit->setText(QString::number(v));
      g.spin->setGeometry(x + kControlX + 40, y, 20, 22);
      g.spin->SetRange(r.min, r.max);
      g.edit->show();
      g.spin->show();
      g.label->setBuddy(g.edit);
      y += kNumberStep;
    } else {
      g.radioGroup->setExclusive(false);
      QWidget* first = nullptr;
      for (size_t k = 0; k < 4; ++k) {
        QRadioButton* b = g.radios[k];
        b->setChecked(false);
        if (r.choices[k].empty()) continue;
        b->setText(FieldText(r.choices[k]));
        b->setGeometry(x + kControlX, y, 200, kLineHeight);
        b->setChecked(r.value == int(k));
        b->show();
        if (!first) first = b;
        y += kRadioStep;
      }
      g.radioGroup->setExclusive(true);
      g.label->setBuddy(first);
      y += kChoiceGap;
    }
  }
  ui_.optionArea->resize(x + kControlX + 210, y + kTop);
  display_ = symbology;
}

void CLurvinView::TakeOverOptions() {
  if (display_.empty()) return;
  CDecodeTable& table = doc_->m_table;
  for (size_t i = 0; i < shown_rows_.size() && i < groups_.size(); ++i) {
    if (shown_rows_[i] >= table.Rows().size()) break;
    DecodeRow& r = table.Row(shown_rows_[i]);
    const OptionGroup& g = groups_[i];
    int v = r.value;
    if (r.kind == kCheck) {
      if (g.check->checkState() != Qt::PartiallyChecked) v = g.check->isChecked() ? 1 : 0;
    } else if (r.kind == kNumber) {
      bool number = false;
      const int typed = g.edit->text().toInt(&number);
      if (!number) {
        // Left empty (or a sign alone): the hand-held would read 0.
        const int was = i < shown_values_.size() ? shown_values_[i] : r.value;
        g.edit->setText(QString::number(was));
        RefuseField(FieldText(r.symbology + ": " + r.label_in_use).toStdString() +
                        " needs a number: the hand-held would read the value as 0. It is set back to " +
                        std::to_string(was) + ".",
                    "DovaClient Decoder Control", g.edit);
        continue;
      }
      v = typed;
    } else {
      int checked = g.radioGroup->checkedId();
      if (checked >= 0) v = checked;
    }
    // Only a control the user set otherwise than it first showed is a
    // change: it marks the document and is written. A value the file gave
    // stays as read; a default that the display brought into range is
    // taken as shown.
    if (i < shown_values_.size() && v == shown_values_[i]) {
      if (!r.read) r.value = v;
      continue;
    }
    if (v != r.value || !r.user_set) {
      r.value = v;
      r.user_set = true;
      doc_->SetModifiedFlag();
    }
  }
}

void CLurvinView::CompareChecks() {
  const auto& rows = doc_->m_table.Rows();
  for (const CSymbologyModel::Line& l : model_->Lines())
    if (l.row < rows.size() && (rows[l.row].value != 0) != l.checked) doc_->SetModifiedFlag();
}

void CLurvinView::TakeOverChecks() {
  CDecodeTable& table = doc_->m_table;
  for (const CSymbologyModel::Line& l : model_->Lines()) {
    if (l.row >= table.Rows().size()) continue;
    // A state the line shows as checked (any value but 0) stays as it is.
    DecodeRow& sw = table.Row(l.row);
    if ((sw.value != 0) == l.checked) continue;
    sw.value = l.checked ? 1 : 0;
    sw.user_set = true;
  }
}

void CLurvinView::Refresh() {
  const std::string symbology = display_;
  // The list shows its first line's options, as when the document was
  // first shown, and selecting the symbology again takes them over: a
  // default shown there stays brought into range, as on every line once
  // shown.
  FillSymbologyList();
  const auto& lines = model_->Lines();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].row >= doc_->m_table.Rows().size() || doc_->m_table.Rows()[lines[i].row].symbology != symbology)
      continue;
    ui_.id1000->selectionModel()->setCurrentIndex(model_->index(int(i)), QItemSelectionModel::ClearAndSelect);
    break;
  }
}

void CLurvinView::SelectAll(bool on) { model_->SetAllChecked(on); }

void CLurvinView::OnMakerChanged() {
  if (filling_) return;
  CLurvinApp* app = TheLurvinApp();
  if (!app) return;
  app->m_maker = EntryBytes(*ui_.id1003, ui_.id1003->currentIndex());
  app->m_model.clear();
  filling_ = true;
  FillModels();  // the first model is chosen
  filling_ = false;
  ui_.id1004->setCurrentIndex(ui_.id1004->count() > 0 ? 0 : -1);
  OnModelChanged();
}

void CLurvinView::OnModelChanged() {
  if (filling_) return;
  CLurvinApp* app = TheLurvinApp();
  if (!app) return;
  app->m_model = EntryBytes(*ui_.id1004, ui_.id1004->currentIndex());
  // A document read from a file keeps its values across the change: the
  // option area and the checks are taken over first.
  if (doc_->FromFile()) {
    TakeOverOptions();
    CompareChecks();
    TakeOverChecks();
  }
  display_.clear();
  shown_rows_.clear();
  shown_values_.clear();
  doc_->ResetTable();
  FillSymbologyList();
}
