// The screen-format editor's smaller dialogs (see page_dialogs.h).
#include "page_dialogs.h"

#include <algorithm>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {
// OK and Cancel (ids 1 and 2) at the foot of a dialog.
QDialogButtonBox* OkCancel(QWidget* dlg, bool cancel = true) {
  auto* box = new QDialogButtonBox(dlg);
  box->addButton("OK", QDialogButtonBox::AcceptRole)->setObjectName("id1");
  // Only Field Summary passes false, as it has no answer to abandon.
  if (cancel) box->addButton("Cancel", QDialogButtonBox::RejectRole)->setObjectName("id2");
  return box;
}

// A negative number gives an empty cell, but 0 is shown as "0"; callers that treat 0 as nothing
// must test for it themselves.
QString Number(int v) { return v < 0 ? QString() : QString::number(v); }

// The three 16-pixel images of the field lists: unused input field, used
// input field, other field (the legend's colours).
QIcon FieldImage(int image) {
  static const QColor colours[3] = {QColor(0, 225, 225), Qt::blue, Qt::magenta};
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  // The square of 10 pixels leaves a margin of 3 on each side of the 16. An index out of range is
  // clamped to a valid colour: 7 gives the third one, -1 the first.
  p.fillRect(3, 3, 10, 10, colours[std::clamp(image, 0, 2)]);
  return QIcon(pm);
}

// The keys' actions in list order and their table values.
const char* const kActionNames[7] = {"send", "off", "pgup", "pgdn", "tab", "btab", "exit"};
// Both arrays are read with the same index and must stay in step. A list row is not the stored
// value: row 0, "send", stands for 1, and row 1, "off", for 0.
const uint8_t kActionValues[7] = {1, 0, 2, 3, 4, 5, 6};
}  // namespace

// --- Replicate Page ---------------------------------------------------------

CReplicateDlg::CReplicateDlg(int screens, QWidget* parent)
    : CDialog(parent), current_(new QRadioButton("&Use the current screen", this)),
      choose_(new QRadioButton("&Choose a screen from the list", this)), list_(new QListWidget(this)) {
  setObjectName("dialog148");
  setWindowTitle("Replicate Page");
  auto* v = new QVBoxLayout(this);
  v->addWidget(new QLabel("Which host screen should the new page be associated with:", this));
  v->addWidget(current_);
  v->addWidget(choose_);
  v->addWidget(list_);
  v->addWidget(OkCancel(this));
  list_->setObjectName("id1038");
  // Numbers start at 1 while rows start at 0, so screen 3 is in row 2; OnOK() adds the 1 back.
  for (int i = 1; i <= screens; ++i) list_->addItem(QString::number(i));
  list_->setCurrentRow(0);
  list_->setEnabled(false);
  current_->setChecked(true);
  // The list follows the second radio button, so it can be used only while a choice from it
  // counts.
  connect(choose_, &QRadioButton::toggled, list_, &QWidget::setEnabled);
  connect(list_, &QListWidget::itemDoubleClicked, this, [this] { OnOK(); });
}

void CReplicateDlg::OnOK() {
  // With the second button checked and row 2 current the answer is 3. With the first button
  // checked, or with an empty list whose current row is -1, it is 0.
  m_screen = choose_->isChecked() && list_->currentRow() >= 0 ? list_->currentRow() + 1 : 0;
  CDialog::OnOK();
}

// --- Reorder Terminal Fields ----------------------------------------------

CReorderDlg::CReorderDlg(std::vector<plomber::ScreenField*> fields, QWidget* parent)
    : CDialog(parent), m_order(std::move(fields)), list_(new QTreeWidget(this)),
      up_(new QPushButton("&Up", this)), down_(new QPushButton("&Down", this)) {
  setObjectName("dialog147");
  setWindowTitle("Reorder Terminal Fields");
  list_->setObjectName("id1038");
  up_->setObjectName("id1040");
  down_->setObjectName("id1041");
  list_->setColumnCount(4);
  list_->setHeaderLabels({"", "Row", "Column", "Length"});
  for (int c = 0; c < 4; ++c) list_->setColumnWidth(c, 50);
  list_->setRootIsDecorated(false);
  auto* grid = new QGridLayout(this);
  grid->addWidget(list_, 0, 0, 3, 1);
  grid->addWidget(up_, 0, 1);
  grid->addWidget(down_, 1, 1);
  grid->addWidget(OkCancel(this), 3, 0, 1, 2);
  connect(up_, &QPushButton::clicked, this, [this] { Move(-1); });
  connect(down_, &QPushButton::clicked, this, [this] { Move(+1); });
  connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
  // An empty order selects nothing; otherwise the first field is selected at the start.
  Fill(m_order.empty() ? -1 : 0);
}

void CReorderDlg::Fill(int selected) {
  // The list is rebuilt from m_order each time, so a row's index is also the field's index in
  // m_order. UpdateButtons() and Move() rely on this.
  list_->clear();
  for (plomber::ScreenField* f : m_order) {
    auto* item = new QTreeWidgetItem(list_, {"", Number(f->row), Number(f->column), Number(f->length)});
    item->setIcon(0, FieldImage(f->used ? 1 : 0));
  }
  if (selected >= 0) list_->setCurrentItem(list_->topLevelItem(selected));
  UpdateButtons();
}

void CReorderDlg::UpdateButtons() {
  // A tree can have a current item that is not selected; that counts as no selection here, and -1
  // greys both buttons.
  const int at = list_->currentItem() && list_->currentItem()->isSelected() ? list_->indexOfTopLevelItem(list_->currentItem()) : -1;
  up_->setEnabled(at > 0);
  // With three fields, row 0 allows only Down, row 1 both and row 2 only Up.
  down_->setEnabled(at >= 0 && at + 1 < int(m_order.size()));
}

void CReorderDlg::Move(int step) {
  const int at = list_->currentItem() ? list_->indexOfTopLevelItem(list_->currentItem()) : -1;
  const int to = at + step;
  // Move() is public and so checks its own bounds: with no current item, or a step past either
  // end, the order stays as it is.
  if (at < 0 || to < 0 || to >= int(m_order.size())) return;
  // Only the pointers change places; the fields themselves are not altered by the dialog. Fill()
  // then selects the moved field in its new row, so a further click moves it on.
  std::swap(m_order[size_t(at)], m_order[size_t(to)]);
  Fill(to);
}

// --- Set Scan Key -----------------------------------------------------------

CScanKeyDlg::CScanKeyDlg(bool alternate, QWidget* parent)
    : CDialog(parent), m_alternate(alternate), standard_(new QRadioButton("The &Standard key", this)),
      alternate_(new QRadioButton("The &Alternate key", this)) {
  setObjectName("dialog149");
  setWindowTitle("Set Scan Key");
  auto* v = new QVBoxLayout(this);
  v->addWidget(new QLabel("When scanning this field, transmit...", this));
  v->addWidget(standard_);
  v->addWidget(alternate_);
  v->addWidget(OkCancel(this));
  (alternate ? alternate_ : standard_)->setChecked(true);
}

void CScanKeyDlg::OnOK() {
  // m_alternate holds the value given to the constructor until OK replaces it.
  m_alternate = alternate_->isChecked();
  CDialog::OnOK();
}

// --- Keyboard Setup -----------------------------------------------------------

CKeyboardDlg::CKeyboardDlg(const std::array<uint8_t, 32>& keys, int emulation, QWidget* parent)
    : CDialog(parent), m_keys(keys) {
  setObjectName("dialog150");
  setWindowTitle("Keyboard Setup");
  auto* grid = new QGridLayout(this);
  static const char* const kLast[6] = {"PA1", "PA2", "PA3", "CLR", "SREQ", "ENTR"};
  static const char* const k5250[4] = {"ENTR", "FXIT", "RLUP", "RLDN"};
  for (int i = 0; i < 30; ++i) {
    // Entries 0 to 23 are named PF1 to PF24, and 24 to 29 take the names in kLast. For the 5250
    // emulation entries 24 to 27 are renamed, and 28 and 29 are hidden further down.
    QString name = i < 24 ? QString("PF%1").arg(i + 1) : QString(kLast[i - 24]);
    if (emulation == plomber::kEmul5250 && i >= 24 && i < 28) name = k5250[i - 24];
    labels_[size_t(i)] = new QLabel(name, this);
    auto* list = new QComboBox(this);
    lists_[size_t(i)] = list;
    list->setObjectName(QString("id%1").arg(1049 + i));
    for (const char* a : kActionNames) list->addItem(a);
    const uint8_t action = keys[size_t(i)];
    int row = 0;  // "send" for a value of no action
    for (int k = 0; k < 7; ++k)
      if (kActionValues[k] == action) row = k;
    list->setCurrentIndex(row);
    // The row shown is remembered, not the value. An entry holding 9, say, shows row 0, and OnOK()
    // leaves the 9 alone as long as the list stays on that row.
    opened_[size_t(i)] = row;
    // Ten entries go into each pair of columns, label then list: entry 23 lands in row 3, columns
    // 4 and 5.
    const int column = (i / 10) * 2;
    grid->addWidget(labels_[size_t(i)], i % 10, column);
    grid->addWidget(list, i % 10, column + 1);
    if (emulation == plomber::kEmul5250 && i >= 28) {
      // The hidden lists still exist, because OnOK() reads all 30; their rows stay as opened, so
      // these entries keep their values.
      labels_[size_t(i)]->hide();
      list->hide();
    }
  }
  grid->addWidget(OkCancel(this), 10, 0, 1, 6);
}

// Only the entries whose list the user changed take its action: an entry
// whose value no list entry holds keeps it.
void CKeyboardDlg::OnOK() {
  for (int i = 0; i < 30; ++i)
    if (lists_[size_t(i)]->currentIndex() != opened_[size_t(i)])
      m_keys[size_t(i)] = kActionValues[std::clamp(lists_[size_t(i)]->currentIndex(), 0, 6)];
  CDialog::OnOK();
}

// --- Field Summary ------------------------------------------------------------

CFieldSummaryDlg::CFieldSummaryDlg(const std::vector<plomber::SummaryRow>& rows, QWidget* parent)
    : CDialog(parent), list_(new QTreeWidget(this)) {
  setObjectName("dialog140");
  setWindowTitle("Field Summary");
  list_->setObjectName("id1038");
  list_->setRootIsDecorated(false);
  list_->setColumnCount(9);
  list_->setHeaderLabels({"", "Host Row", "Column", "Length", "", "Terminal Page", "Row", "Column", "Length"});
  // The header would otherwise hold the 5-pixel spacer column at its larger default minimum.
  list_->header()->setMinimumSectionSize(5);
  // Stretching would give the last column all the spare width in place of the one set below.
  list_->header()->setStretchLastSection(false);
  // The column widths were chosen for a small dialog font; a caption wider
  // than its column in this font widens the column instead of being cut.
  const int widths[9] = {30, 60, 50, 50, 5, 80, 50, 50, 50};
  // If a caption needs 72 pixels and the table says 50, the column gets 72.
  for (int c = 0; c < 9; ++c) list_->setColumnWidth(c, std::max(widths[c], list_->header()->sectionSizeHint(c)));
  for (const plomber::SummaryRow& r : rows) {
    // A page number of 0 means no page for this row, and the four terminal cells are left empty
    // instead of showing zeros.
    auto* item = new QTreeWidgetItem(list_, {"", Number(r.host_row), Number(r.host_column), Number(r.host_length), "",
                                             r.page ? Number(r.page) : QString(), r.page ? Number(r.row) : QString(),
                                             r.page ? Number(r.column) : QString(),
                                             r.page ? Number(r.length) : QString()});
    item->setIcon(0, FieldImage(r.image));
    for (int c = 5; c < 9; ++c) item->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
  }
  for (int c = 5; c < 9; ++c) list_->headerItem()->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
  auto* v = new QVBoxLayout(this);
  v->addWidget(list_);
  v->addWidget(OkCancel(this, false));
  resize(520, 320);
}
