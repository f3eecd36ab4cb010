// The key-map editor's document, view, dialogs and frame (see
// tamblin_app.h).
#include "tamblin_app.h"

#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <algorithm>

#include "cfk_keymap.h"
#include "config_home.h"
#include "field_text.h"
#include "key_caption.h"
#include "platform/files.h"
#include "platform/msgbox.h"
#include "profile.h"
#include "ui_AboutDlg.h"
#include "ui_KeyboardDlg.h"
#include "ui_TamblinView.h"

namespace tamblin {

namespace {

// A message that may quote a file's bytes (a keyboard name, a key top):
// shown as every dialog shows them, Latin-1 where they are no UTF-8.
void Message(const std::string& text) {
  plat::message_box(FieldText(text).toStdString(), kProgram, plat::MB_OK | plat::MB_ICONEXCLAMATION);
}

const QColor kGrey(150, 150, 150);

std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return {};
  size_t b = s.find_last_not_of(' ');
  return s.substr(a, b - a + 1);
}

// Where the view's form puts a keyboard: each key's place, in grid units
// from the smallest row and column (12 x 14 pixels) or the keyboard's own
// pixels when its first key has them; the modifier rows 31 pixels right of
// the keys; and the size of the whole form.
struct FormPlan {
  std::vector<QRect> keys;
  int right = 0, bottom = 0;  // the keys' right and bottom edges
  int x0 = 0;                 // where the modifier rows begin
  int last = 0;               // below the last modifier row shown
  QSize size;
};

// Works out the layout from the records alone and touches no widget. OnInitialUpdate places the
// controls by it and LargestForm measures the table's keyboards with it, so a change here moves
// both together. With no keys the plan stays as constructed: no rectangles, and an invalid size
// that expandedTo lets the other size win over.
FormPlan PlanForm(const KeyRecords& keys, size_t rows) {
  FormPlan plan;
  if (keys.empty()) return plan;
  // The first record decides for all the others: if its x is 0 the whole keyboard is laid out by
  // col and row, even where a later key has pixels.
  const bool pixels = keys[0].x != 0;
  int min_a = 1 << 30, min_b = 1 << 30;
  for (const KeyRecord& k : keys) {
    min_a = std::min(min_a, pixels ? k.x : k.col);
    min_b = std::min(min_b, pixels ? k.y : k.row);
  }
  // Stops at kMaxKeys because OnInitialUpdate uses each index on buttons_, which holds kMaxKeys +
  // 1 entries. The smallest place above was taken over every record, also those left out here.
  for (size_t i = 0; i < keys.size() && i < size_t(kMaxKeys); ++i) {
    const KeyRecord& k = keys[i];
    // Subtracting the smallest place puts the leftmost key at 20 and the topmost at 30. On the
    // grid a key 3 columns and 2 rows further on, 2 wide and 1 high, gets x = 3 * 12 + 20 = 56, y
    // = 2 * 14 + 30 = 58 and 24 x 14 pixels; a height of 0 gives half a row, 7 pixels.
    const QRect r = pixels ? QRect(k.x - min_a + 20, k.y - min_b + 30, k.cx, k.cy)
                           : QRect((k.col - min_a) * 12 + 20, (k.row - min_b) * 14 + 30, k.width * 12,
                                   k.height ? k.height * 14 : 7);
    plan.keys.push_back(r);
    plan.right = std::max(plan.right, r.right() + 1);
    plan.bottom = std::max(plan.bottom, r.bottom() + 1);
  }
  plan.x0 = plan.right + 31;
  rows = std::min<size_t>(rows, kColumns);
  plan.last = rows ? 30 + int(rows) * 28 : 0;
  // The mode lists begin 204 right of x0 and get 110 more for their width. With right 300 and
  // bottom 200, x0 is 331 and four rows end at 142, so the form is 645 wide and max(142, 220) + 10
  // = 230 high.
  plan.size = QSize(std::max(plan.x0 + 204 + 110, plan.right + 20), std::max(plan.last, plan.bottom + 20) + 10);
  return plan;
}

}  // namespace

// ---- Document ------------------------------------------------------------------

const KeyboardType* CTamblinDoc::Keyboard() const {
  const auto& t = KeyboardTypeTable();
  return keyboard >= 0 && size_t(keyboard) < t.size() ? &t[size_t(keyboard)] : nullptr;
}

bool CTamblinDoc::OnNewDocument() {
  if (!CDocument::OnNewDocument()) return false;
  if (!view) return false;
  if (view->ChooseKeyboard()) {
    file.reset();
    keyboard_line.clear();
    view->OnInitialUpdate();
    return true;
  }
  // Cancelled: with a keyboard already on screen it stays, in a document
  // with no name; without one there is no document.
  return keyboard >= 0;
}

// Saves to or loads from path, and says in a box when it fails. A load changes the document only
// after its last chance to fail, so an unreadable file or a cancelled question leaves the open key
// map as it was.
bool CTamblinDoc::Serialize(const std::string& path, bool storing) {
  const auto& table = KeyboardTypeTable();
  if (storing) {
    const KeyboardType* kb = Keyboard();
    std::error_code ec;
    // With no keyboard there is nothing to write, and the test of kb below stops before
    // replace_file touches the disk. A document read from a file goes through CfkFile::Bytes,
    // which edits the file's own lines; a new one is formatted from its records.
    const std::string bytes = !kb ? std::string() : file ? file->Bytes(work, keyboard_line) : FormatCfk(kb->name, work);
    if (!kb || !plat::replace_file(path, bytes, ec)) {
      Message("Error writing parameter file." + plat::cause_line(ec));
      return false;
    }
    // The saved file is what the next save edits.
    if (file) {
      file = CfkFile(bytes, *kb);
      // Bytes leaves the keyboard line out when no entry changed. It is therefore dropped only
      // once the saved text names a keyboard, and otherwise waits for the next save.
      if (FindNamedKeyboard(bytes, table).row >= 0) keyboard_line.clear();
    }
    return true;
  }
  std::string text;
  if (!plat::read_file(path, text)) {
    Message("Error loading parameter file.");
    return false;
  }
  const NamedKeyboard named = FindNamedKeyboard(text, table);
  int row = named.row;
  std::string line;
  if (row < 0) {
    // The hand-held reads a key map whatever its "#" lines say: the user
    // tells which keyboard it is for.
    const std::string why = "Unknown keyboard - " + named.name_read;
    // With a view the reason stands in the dialog, so cancelling needs no further box; without one
    // there is nobody to ask, and the reason is shown by itself.
    row = view ? view->AskKeyboard(why) : -1;
    if (row < 0) {
      if (!view) Message(why);
      return false;
    }
    line = "#" + table[size_t(row)].name;
  }
  CfkFile read(text, table[size_t(row)], Message);
  keyboard = row;
  // Must come before read is moved from below.
  work = read.Read();
  file = std::move(read);
  keyboard_line = std::move(line);
  if (view) view->OnInitialUpdate();
  return true;
}

// ---- Dialogs ----------------------------------------------------------------------

CKeyboardDlg::CKeyboardDlg(QWidget* parent) : CDialog(parent), ui_(new Ui::KeyboardDlg) { ui_->setupUi(this); }

CKeyboardDlg::~CKeyboardDlg() { delete ui_; }

// The caller fills names and prompt first, as they are read here once. The prompt goes above the
// label's own text, and the list keeps the order of names, on which OnOK relies.
void CKeyboardDlg::OnInitDialog() {
  auto& keyboardList = *ui_->id1201;
  if (!prompt.empty()) ui_->id65535->setText(FieldText(prompt) + "\n" + ui_->id65535->text());
  for (const std::string& n : names) keyboardList.addItem(QString::fromStdString(n));
  if (!names.empty()) keyboardList.setCurrentRow(0);
  // A "terminal" folder that offers no keyboard: nothing to choose.
  ui_->id1->setEnabled(!names.empty());
  connect(&keyboardList, &QListWidget::itemDoubleClicked, this, [this] { OnOK(); });
}

void CKeyboardDlg::OnOK() {
  int row = ui_->id1201->currentRow();
  if (row < 0 || size_t(row) >= names.size()) return;
  m_name = names[size_t(row)];
  CDialog::OnOK();
}

CAboutDlg::CAboutDlg(QWidget* parent) : CDialog(parent), ui_(new Ui::AboutDlg) { ui_->setupUi(this); }

CAboutDlg::~CAboutDlg() { delete ui_; }

// ---- View ------------------------------------------------------------------------------

CTamblinView::CTamblinView(CTamblinDoc* doc, QWidget* parent)
    : QScrollArea(parent), doc_(doc), form_(new QWidget), ui_(new Ui::TamblinView) {
  setObjectName("view");
  ui_->setupUi(form_);
  setWidget(form_);
  setWidgetResizable(false);
  // Button number i stands for record i of the working set from here on. The form must have all
  // the ids from kKeyButton0 to kKeyButton0 + kMaxKeys, as each pointer is used at once.
  for (int i = 0; i <= kMaxKeys; ++i) {
    auto* b = form_->findChild<QPushButton*>(QString("id%1").arg(kKeyButton0 + i));
    buttons_[size_t(i)] = b;
    b->installEventFilter(this);
    connect(b, &QPushButton::clicked, this, [this, i] { SelectKey(i); });
    b->hide();
  }
  // The lists get the vocabulary in its own order because OnTransmitChanged uses the item number
  // as an index into it.
  const auto& vocab = TransmitVocabulary();
  QStringList items;
  for (const std::string& v : vocab) items << QString::fromStdString(v);
  for (int j = 0; j < kColumns; ++j) {
    labels_[size_t(j)] = form_->findChild<QLabel*>(QString("id%1").arg(1000 + j));
    xmit_[size_t(j)] = form_->findChild<QComboBox*>(QString("id%1").arg(1021 + j));
    mode_[size_t(j)] = form_->findChild<QComboBox*>(QString("id%1").arg(1204 + j));
    xmit_[size_t(j)]->addItems(items);
    xmit_[size_t(j)]->setMaxVisibleItems(20);
    // The activated signal comes from a choice by the user, not from setCurrentIndex, so ShowKey
    // can fill the lists without changing the records or marking the document modified.
    connect(xmit_[size_t(j)], &QComboBox::activated, this, [this, j](int item) { OnTransmitChanged(j, item); });
    connect(mode_[size_t(j)], &QComboBox::activated, this, [this, j](int item) { OnModeChanged(j, item); });
  }
  // View construction: the configuration home, the offered keyboards.
  ChangeToConfigHome();
  offered_ = MarkOfferedKeyboards(KeyboardTypeTable());
}

CTamblinView::~CTamblinView() { delete ui_; }

QGroupBox* CTamblinView::GroupBox() const { return ui_->id1202; }

namespace {

// The names of the offered keyboards in table order.
std::vector<std::string> OfferedNames() {
  std::vector<std::string> names;
  for (const KeyboardType& k : KeyboardTypeTable())
    if (k.offered) names.push_back(k.name);
  return names;
}

}  // namespace

// Only returns a row and leaves the document alone; Serialize stores it after the file has been
// read for that keyboard.
int CTamblinView::AskKeyboard(const std::string& why) {
  std::vector<std::string> names = OfferedNames();
  if (names.empty())
    for (const KeyboardType& k : KeyboardTypeTable())
      if (std::find(names.begin(), names.end(), k.name) == names.end()) names.push_back(k.name);
  CKeyboardDlg dlg(window());
  dlg.names = names;
  dlg.prompt = why;
  if (dlg.DoModal() != plat::IDOK) return -1;
  return FindKeyboard(dlg.m_name);
}

// The document's keyboard and work are set together, and only when a row was found, so a cancelled
// choice leaves both as they were.
bool CTamblinView::ChooseKeyboard() {
  const auto& table = KeyboardTypeTable();
  int chosen = -1;
  std::vector<std::string> names = OfferedNames();
  if (names.size() == 1) {
    chosen = FindKeyboard(names[0]);
  } else {
    CKeyboardDlg dlg(window());
    dlg.names = names;
    if (dlg.DoModal() != plat::IDOK) return false;
    // The row whose display name was chosen (PSC and Percon rows of one
    // name share their records, so the first is the one).
    chosen = FindKeyboard(dlg.m_name);
  }
  if (chosen < 0) return false;
  doc_->keyboard = chosen;
  const KeyboardType& kb = table[size_t(chosen)];
  doc_->work = kb.keys ? *kb.keys : KeyRecords{};
  return true;
}

// Relies on the working set keeping the order of the table's records, so that one index means the
// same key in both. Null when there is no such key.
const KeyRecord* CTamblinView::BuiltIn(int index) const {
  const KeyboardType* kb = doc_->Keyboard();
  if (!kb || !kb->keys || index < 0 || size_t(index) >= kb->keys->size()) return nullptr;
  return &(*kb->keys)[size_t(index)];
}

void CTamblinView::OnInitialUpdate() {
  const KeyboardType* kb = doc_->Keyboard();
  const KeyRecords& keys = doc_->work;
  // No key counts as selected while the buttons are reset, so SelectKey(0) at the end does not
  // restyle one left from the previous keyboard.
  selected_ = -1;
  for (QPushButton* b : buttons_) {
    b->hide();
    b->setProperty("selected", false);
    b->setStyleSheet(kKeyStyle);
  }
  if (!kb || keys.empty()) return;
  const FormPlan plan = PlanForm(keys, kb->labels.size());
  for (size_t i = 0; i < plan.keys.size(); ++i) {
    const KeyRecord& k = keys[i];
    QPushButton* b = buttons_[i];
    b->setGeometry(plan.keys[i]);
    ShowKeyCaption(b, QString::fromStdString(k.caption));
    b->setToolTip(QString::fromStdString(k.caption));
    b->show();
  }
  auto& keyboardBox = *ui_->id1202;
  keyboardBox.setGeometry(5, 10, plan.right + 10, plan.bottom + 5);
  keyboardBox.setTitle(QString::fromStdString(kb->name));
  keyboardBox.lower();
  // The headings and rows begin 31 units right of the keys.
  const int x0 = plan.x0;
  ui_->id1213->move(x0 + 80, 10);
  ui_->id1214->move(x0 + 204, 10);
  // Limited to the kColumns lists that exist. ShowKey and the change handlers go by this number,
  // so it is set before SelectKey at the end.
  shown_rows_ = int(std::min<size_t>(kb->labels.size(), kColumns));
  for (int j = 0; j < kColumns; ++j) {
    const int y = 30 + j * 28;
    labels_[size_t(j)]->move(x0, y + 4);
    xmit_[size_t(j)]->move(x0 + 80, y);
    mode_[size_t(j)]->move(x0 + 204, y);
    const bool shown = j < shown_rows_;
    labels_[size_t(j)]->setVisible(shown);
    xmit_[size_t(j)]->setVisible(shown);
    mode_[size_t(j)]->setVisible(shown);
    if (shown) {
      labels_[size_t(j)]->setText(QString::fromStdString(Trim(kb->labels[size_t(j)])));
      mode_[size_t(j)]->clear();
      for (const ModeWord& m : ModeVocabulary()) mode_[size_t(j)]->addItem(m.name);
    }
  }
  form_->resize(plan.size);
  SelectKey(0);
}

// Width and height are taken separately: forms of 600 x 200 and 400 x 300 give 600 x 300, which
// may be the size of no single keyboard.
QSize CTamblinView::LargestForm() {
  QSize largest;
  for (const KeyboardType& kb : KeyboardTypeTable())
    if (kb.keys) largest = largest.expandedTo(PlanForm(*kb.keys, kb.labels.size()).size);
  return largest;
}

bool CTamblinView::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusIn) {
    auto it = std::find(buttons_.begin(), buttons_.end(), watched);
    if (it != buttons_.end()) SelectKey(int(it - buttons_.begin()));
  }
  return QScrollArea::eventFilter(watched, event);
}

void CTamblinView::SelectKey(int index) {
  if (doc_->work.empty() || index < 0 || size_t(index) >= doc_->work.size()) return;
  if (selected_ >= 0) {
    buttons_[size_t(selected_)]->setProperty("selected", false);
    buttons_[size_t(selected_)]->setStyleSheet(kKeyStyle);
  }
  // Set before ShowKey, because UpdateGrey goes through IsGrey, which reads selected_ and not the
  // index passed.
  selected_ = index;
  // The selected key's mark.
  buttons_[size_t(index)]->setProperty("selected", true);
  buttons_[size_t(index)]->setStyleSheet(kSelectedKeyStyle);
  ShowKey(index);
}

// Adding to an empty list makes its first entry current, so the callers set the index themselves
// afterwards.
void CTamblinView::FillModes(int row, const std::string& value) {
  QComboBox* m = mode_[size_t(row)];
  m->clear();
  for (const std::string& n : AllowedModeNames(value)) m->addItem(QString::fromStdString(n));
}

void CTamblinView::ShowKey(int index) {
  const KeyRecord& k = doc_->work[size_t(index)];
  for (int j = 0; j < shown_rows_; ++j) {
    QComboBox* x = xmit_[size_t(j)];
    QComboBox* m = mode_[size_t(j)];
    m->setEnabled(false);
    if (!k.name.empty() || k.scan[size_t(j)] != 0) {
      x->setEnabled(true);
      x->setCurrentIndex(-1);
      const std::string& v = k.xmit[size_t(j)];
      if (!v.empty()) {
        int at = x->findText(QString::fromStdString(v), Qt::MatchExactly | Qt::MatchCaseSensitive);
        x->setCurrentIndex(at);
        if (at >= 0) {
          FillModes(j, v);
          m->setEnabled(true);
        }
      }
      // The mode as read, also one the value does not offer ("xlat" and
      // "exten" among them): it shows as an entry of its own.
      const QString mode = QString::fromStdString(k.mode[size_t(j)]);
      int at = mode.isEmpty() ? -1 : m->findText(mode, Qt::MatchExactly | Qt::MatchCaseSensitive);
      if (!mode.isEmpty() && at < 0) {
        m->addItem(mode);
        at = m->count() - 1;
      }
      m->setCurrentIndex(at);
    } else {
      x->setCurrentIndex(-1);
      m->setCurrentIndex(-1);
      x->setEnabled(false);
    }
    UpdateGrey(j);
  }
}

// Compares the value and not the mode: a built-in value with a mode of its own is still grey, and
// so are two empty values.
bool CTamblinView::IsGrey(int row) const {
  if (selected_ < 0) return false;
  const KeyRecord* b = BuiltIn(selected_);
  return b && doc_->work[size_t(selected_)].xmit[size_t(row)] == b->xmit[size_t(row)];
}

void CTamblinView::UpdateGrey(int row) {
  QComboBox* x = xmit_[size_t(row)];
  QPalette pal = x->palette();
  const QColor c = IsGrey(row) ? kGrey : QApplication::palette().color(QPalette::ButtonText);
  pal.setColor(QPalette::ButtonText, c);
  pal.setColor(QPalette::Text, c);
  x->setPalette(pal);
}

void CTamblinView::OnTransmitChanged(int row, int item) {
  if (selected_ < 0 || row < 0 || row >= shown_rows_) return;
  const auto& vocab = TransmitVocabulary();
  if (item < 0 || size_t(item) >= vocab.size()) return;
  doc_->SetModifiedFlag();
  KeyRecord& k = doc_->work[size_t(selected_)];
  QComboBox* x = xmit_[size_t(row)];
  QComboBox* m = mode_[size_t(row)];
  const std::string& chosen = vocab[size_t(item)];
  if (chosen != kDefaultValue) {
    k.xmit[size_t(row)] = chosen;
    FillModes(row, chosen);
    m->setEnabled(true);
    m->setCurrentIndex(0);
    k.mode[size_t(row)] = m->count() ? m->itemText(0).toStdString() : std::string();
  } else {
    // Back to the keyboard's own value, no mode.
    const KeyRecord* b = BuiltIn(selected_);
    k.mode[size_t(row)].clear();
    k.xmit[size_t(row)] = b ? b->xmit[size_t(row)] : std::string();
    const std::string& v = k.xmit[size_t(row)];
    int at = v.empty() ? -1 : x->findText(QString::fromStdString(v), Qt::MatchExactly | Qt::MatchCaseSensitive);
    x->setCurrentIndex(at);
    if (at < 0) m->setEnabled(false);
    FillModes(row, v);
    m->setCurrentIndex(-1);
  }
  UpdateGrey(row);
}

void CTamblinView::OnModeChanged(int row, int item) {
  if (selected_ < 0 || row < 0 || row >= shown_rows_ || item < 0) return;
  doc_->SetModifiedFlag();
  // Taken as text, because the item numbers differ with the value: item 0 is "xmit" for "pf3" but
  // "local" for "A".
  std::string mode = mode_[size_t(row)]->itemText(item).toStdString();
  if (tip_remap_type(mode.c_str()) >= 0) doc_->work[size_t(selected_)].mode[size_t(row)] = mode;
}

// ---- Frame -----------------------------------------------------------------------------

CMainFrame::CMainFrame() : CFrameWnd(kTemplate, std::make_unique<CTamblinDoc>()) {
  setObjectName("CMainFrame");
  view_ = new CTamblinView(Doc(), this);
  // Needed before the first NewDocument or OpenCommandLineFile: without a view OnNewDocument fails
  // and Serialize cannot ask for a keyboard.
  Doc()->view = view_;
  setCentralWidget(view_);
  QMenu* file = AddMenu("&File", "menuFile");
  AddFileCommands(file, 4);
  QMenu* viewMenu = AddMenu("&View", "menuView");
  QAction* bar = AddCommand(viewMenu, ID_VIEW_STATUS_BAR, "&Status Bar", [this] {
    statusBar()->setVisible(!statusBar()->isVisible());
  });
  bar->setCheckable(true);
  OnUpdateCommand(ID_VIEW_STATUS_BAR, [this](QAction* a) { a->setChecked(statusBar()->isVisible()); });
  QMenu* help = AddMenu("&Help", "menuHelp");
  AddCommand(help, ID_APP_ABOUT, "&About tamblin...", [this] {
    CAboutDlg dlg(this);
    dlg.DoModal();
  });
  // The status bar with the standard indicators.
  statusBar()->showMessage("Ready");
  for (const char* ind : {"CAP", "NUM", "SCRL"}) {
    auto* l = new QLabel(ind, statusBar());
    l->setObjectName(QString("indicator_%1").arg(ind));
    statusBar()->addPermanentWidget(l);
  }
  // Its own size shows the largest keyboard's form whole.
  resize(SizeFor(CTamblinView::LargestForm()).expandedTo(QSize(760, 480)));
  // The stored place, unless none was stored.
  placed_ = RestorePlacement("Settings");
}

CMainFrame::~CMainFrame() = default;

QSize CMainFrame::SizeFor(QSize form) const {
  // The whole form, within reason.
  int w = std::min(form.width() + 24, 1400);
  // A form of 645 x 230 gives a width of 669 and a height of 254 plus the menu and status bars.
  // For a larger form the window stops at 1400 x 900 and the view scrolls.
  int h = std::min(form.height() + menuBar()->sizeHint().height() + statusBar()->sizeHint().height() + 24, 900);
  return QSize(std::max(w, 480), std::max(h, 320));
}

void CMainFrame::FitToKeyboard() {
  // Without a stored place the window shows the whole form.
  if (!placed_) resize(SizeFor(view_->widget()->size()));
}

void CMainFrame::SavePlacement() { CFrameWnd::SavePlacement("Settings"); }

}  // namespace tamblin
