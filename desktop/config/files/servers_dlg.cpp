// The Servers and Server Properties dialogs (see servers_dlg.h).
#include "servers_dlg.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <QApplication>
#include <QItemSelectionModel>
#include <QRegularExpressionValidator>
#include <QTreeView>
#include <algorithm>
#include <filesystem>

#include "config_home.h"
#include "file_dialog.h"
#include "platform/msgbox.h"
#include "platform/layout_check.h"
#include "profile.h"
#include "serverlist.h"
#include "ui_ServerPropDlg.h"
#include "ui_ServersDlg.h"

namespace fs = std::filesystem;

namespace {

// Open resolves this name through HomePath. OnOK only shows it in its failure box, where the store
// itself goes through StoreHomeServerList.
constexpr const char* kServerFile = "velmar.srv";
constexpr const char* kFilter = "Server List Files (*.svr)|*.svr||";

// Without a program profile the boxes are still titled, with "Servers".
std::string caption() {
  CProfile* p = ProgramProfile();
  return p ? p->Program() : std::string("Servers");
}

void box(const std::string& text, uint32_t flags = plat::MB_OK | plat::MB_ICONEXCLAMATION) {
  plat::message_box(text, caption(), flags);
}

}  // namespace

// ------------------------------------------------------------------ rows

int CServerListModel::rowCount(const QModelIndex& parent) const {
  // The list is flat: a valid parent is a row, and rows have no children, so the tree view finds
  // nothing to expand.
  return parent.isValid() ? 0 : int(list_.size());
}

int CServerListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 4; }

QVariant CServerListModel::data(const QModelIndex& index, int role) const {
  // A cell too narrow for a long text shows it whole as its tip.
  if ((role != Qt::DisplayRole && role != Qt::ToolTipRole) || !index.isValid() || index.row() >= int(list_.size()))
    return {};
  const ServerEntry& e = list_.Entries()[size_t(index.row())];
  // The order of the cells is the column order. It has to agree with the names in headerData, the
  // 4 of columnCount and the last column 3 that SetRow and Swap report.
  const std::string* cells[] = {&e.name, &e.address, &e.port, &e.type};
  return FieldText(*cells[index.column()]);
}

QVariant CServerListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  static const char* names[] = {"Server Name", "IP Address", "IP Port", "Terminal Type"};
  if (orientation != Qt::Horizontal || section < 0 || section > 3) return {};
  if (role == Qt::DisplayRole) return QString(names[section]);
  if (role == Qt::TextAlignmentRole) return int(Qt::AlignLeft | Qt::AlignVCenter);
  return {};
}

void CServerListModel::SetList(CServerList list) {
  beginResetModel();
  list_ = std::move(list);
  endResetModel();
}

// `row` must be an existing row: a negative one would turn into a huge index in the cast. All four
// columns are reported, since an edit may touch more than one field.
void CServerListModel::SetRow(int row, const ServerEntry& e) {
  list_.Set(size_t(row), e);
  emit dataChanged(index(row, 0), index(row, 3));
}

void CServerListModel::Append(const ServerEntry& e) {
  // The row is taken before the entry is added, because beginInsertRows wants the place the new
  // row will have: with 3 entries that is row 3, and afterwards size() is 4.
  int row = int(list_.size());
  beginInsertRows(QModelIndex(), row, row);
  list_.Append(e);
  endInsertRows();
}

void CServerListModel::Remove(int row) {
  beginRemoveRows(QModelIndex(), row, row);
  list_.Remove(size_t(row));
  endRemoveRows();
}

void CServerListModel::Swap(int a, int b) {
  list_.Swap(size_t(a), size_t(b));
  // The reported range must run from the upper row to the lower one, whichever way the entry
  // moved: Swap(2, 1) reports rows 1 to 2. The selection does not follow the entry; OnMove sees to
  // that.
  emit dataChanged(index(std::min(a, b), 0), index(std::max(a, b), 3));
}

// ------------------------------------------------------ Server Properties

CServerPropDlg::CServerPropDlg(QWidget* parent) : CDialog(parent), ui_(std::make_unique<Ui::ServerPropDlg>()) {
  ui_->setupUi(this);
  // The pattern also matches an empty text, so a missing port is caught in OnOK. Text set by the
  // program is not held to a validator, so a port from a list file shows as it is.
  ui_->m_port->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), ui_->m_port));
  ui_->m_type->lineEdit()->setMaxLength(kServerTypeMax);
  // The address field shows its widest address (its form names it) whole.
  plat::layout::fit_to_widest(ui_->m_address);
  connect(ui_->m_lookup, &QPushButton::clicked, this, &CServerPropDlg::OnLookup);
}

// Defined here, where the Ui class is complete: the unique_ptr in the header sees only its forward
// declaration and could not delete it there.
CServerPropDlg::~CServerPropDlg() = default;

// Takes the m_ members, which the caller sets before DoModal, into the controls. OnOK later uses
// the same members as the text each field was given.
void CServerPropDlg::OnInitDialog() {
  CProfile* p = ProgramProfile();
  bool hhp = p && p->GetProfileString("Settings", "Manufacturer") == "HHP";
  // Emptied first, so that the choices are those added below and do not double if this runs again.
  ui_->m_type->clear();
  for (const char* t : {"VT100", "VT220", "HP-700/92", "IBM-5291-1", "IBM-3278-2"})
    if (!(hhp && std::string(t) == "HP-700/92")) ui_->m_type->addItem(t);
  // A field holds what is typed up to its limit, and an entry a list file
  // gave longer than that whole.
  auto fill = [](QLineEdit* field, int limit, const std::string& text) {
    // The limit must be set before the text, since setText cuts at the limit in force. An address
    // of 20 bytes gets limit 20 instead of 15, while a short one keeps 15.
    field->setMaxLength(std::max(limit, int(text.size())));
    field->setText(FieldText(text));
    field->setCursorPosition(0);  // a long text shows from its start
  };
  fill(ui_->m_name, kServerNameMax, m_name);
  fill(ui_->m_address, kServerAddressMax, m_address);
  fill(ui_->m_port, kServerPortMax, m_port);
  // Filled after the choices are added: the first item added to an empty combo box becomes its
  // current text, and an entry without a type would otherwise show "VT100".
  fill(ui_->m_type->lineEdit(), kServerTypeMax, m_type);
}

void CServerPropDlg::OnLookup() {
  std::string name = ui_->m_name->text().toStdString();
  // getaddrinfo blocks the dialog until it answers, so the wait cursor shows meanwhile. Override
  // cursors stack, so each one set needs its restore; all paths below meet at that call before any
  // return.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  std::string found;
  if (!name.empty()) {
    addrinfo hints{};
    // Asking for IPv4 only is what makes the cast to sockaddr_in below hold.
    hints.ai_family = AF_INET;
    addrinfo* res = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &res) == 0 && res) {
      char text[INET_ADDRSTRLEN];
      auto* sin = reinterpret_cast<sockaddr_in*>(res->ai_addr);
      if (::inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text)) found = text;
      ::freeaddrinfo(res);
    }
  }
  QApplication::restoreOverrideCursor();
  // An empty name and a failed lookup both end here, with a beep and the address field left as it
  // was.
  if (found.empty()) {
    QApplication::beep();
    return;
  }
  ui_->m_address->setText(QString::fromStdString(found));
}

bool CServerPropDlg::ValidAddress(const std::string& address) {
  // The terminal's own reading of the address; the all-ones address, which
  // it reads too, is no server.
  auto a = address.empty() ? std::nullopt : serverlist::read_address(address);
  return a && *a != INADDR_NONE;
}

QWidget* CServerPropDlg::FieldControl(ServerField field) const {
  switch (field) {
    case ServerField::name: return ui_->m_name;
    case ServerField::address: return ui_->m_address;
    case ServerField::port: return ui_->m_port;
    // The type shares the return after the switch, which also gives the function a result on every
    // path.
    case ServerField::type: break;
  }
  return ui_->m_type;
}

// All four fields are worked out before any check, and a refusal found on the way waits in its
// FieldEdit until the name, address and port have passed their own checks. Each failed check
// returns with the dialog still open.
void CServerPropDlg::OnOK() {
  // Each field's bytes: what the user did not type as given (a list file
  // may hold text that is no UTF-8), what was typed in the list's encoding.
  const auto edit = [&](ServerField f, const std::string& given, const QString& now) {
    return EditField(ServerFieldRule(f, m_encoding), given, now, true);
  };
  const FieldEdit name = edit(ServerField::name, m_name, ui_->m_name->text());
  const FieldEdit address = edit(ServerField::address, m_address, ui_->m_address->text());
  const FieldEdit port = edit(ServerField::port, m_port, ui_->m_port->text());
  const FieldEdit type = edit(ServerField::type, m_type, ui_->m_type->currentText());
  if (name.bytes.empty()) {
    box("Invalid server name specified");
    return;
  }
  if (!ValidAddress(address.bytes)) {
    box("Invalid address specified");
    return;
  }
  if (port.bytes.empty()) {
    box("Invalid port specified");
    return;
  }
  // The order here decides which refusal is shown when several fields have one: the first in the
  // list, and only that one.
  const std::pair<ServerField, const FieldEdit*> fields[] = {
      {ServerField::name, &name}, {ServerField::address, &address}, {ServerField::port, &port}, {ServerField::type, &type}};
  for (const auto& [field, e] : fields)
    if (e->refusal) {
      RefuseField(*e->refusal, caption(), FieldControl(field));
      return;
    }
  const ServerEntry entry{name.bytes, address.bytes, port.bytes, type.bytes};
  // This needs the complete entry, since a longer field shifts those after it in the line. An
  // empty std::function must not be called, hence the test.
  if (m_lineCheck)
    if (auto refused = m_lineCheck(entry)) {
      RefuseField(refused->text, caption(), FieldControl(refused->field));
      return;
    }
  // The members change only once nothing is refused. Until then they hold the given bytes, which
  // the next OK needs again to tell typed text from text left alone.
  m_name = entry.name;
  m_address = entry.address;
  m_port = entry.port;
  m_type = entry.type;
  CDialog::OnOK();
}

// ------------------------------------------------------ The list and its buttons

CServerListEditor::CServerListEditor(QTreeView* list, Buttons buttons, QWidget* parent)
    : QObject(parent), list_(list), buttons_(buttons), parent_(parent) {
  // The model must be set before the selection model is asked for: setModel gives the view a new
  // selection model, and a connection made earlier would listen to the old one.
  list_->setModel(&model_);
  connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { UpdateServerButtons(); });
  connect(list_, &QTreeView::doubleClicked, this, [this] { OnEdit(); });
  connect(buttons_.add, &QAbstractButton::clicked, this, [this] { OnAdd(); });
  connect(buttons_.edit, &QAbstractButton::clicked, this, [this] { OnEdit(); });
  connect(buttons_.remove, &QAbstractButton::clicked, this, [this] { OnDelete(); });
  connect(buttons_.up, &QAbstractButton::clicked, this, [this] { OnMove(-1); });
  connect(buttons_.down, &QAbstractButton::clicked, this, [this] { OnMove(1); });
}

void CServerListEditor::Open() {
  const int widths[] = {110, 100, 60, 100};
  for (int c = 0; c < 4; ++c) list_->setColumnWidth(c, widths[c]);
  ChangeToConfigHome();
  auto file = HomePath(kServerFile);
  // Without a home path the empty string makes ReadServerList start a new, empty list.
  ReadServerList(file ? file->string() : std::string());
  // ReadServerList has just set the flag. Left set, it would make Modified() true from the start,
  // and OK would store a list nobody touched.
  loaded_ = false;  // the list the dialog started from
  if (!model_.Rows().empty()) Select(0);
  list_->setFocus();
  UpdateServerButtons();
}

void CServerListEditor::ReadServerList(const std::string& host_path) {
  auto list = host_path.empty() ? std::nullopt : ReadServerListFile(host_path);
  model_.SetList(list ? std::move(*list) : CServerList());
  // A list just read reports no change of its own, so this flag is what tells OnOK that the rows
  // no longer come from the file read at Open.
  loaded_ = true;
}

int CServerListEditor::Selected() const { return GetFirstSelectedItem(list_); }

void CServerListEditor::Select(int row) {
  QModelIndex at = model_.index(row, 0);
  list_->selectionModel()->setCurrentIndex(at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void CServerListEditor::UpdateServerButtons() {
  int sel = Selected();
  int count = int(model_.Rows().size());
  // With 3 rows and row 2 selected, Up is on and Down is off; with no selection (below 0) both are
  // off.
  buttons_.up->setEnabled(!(sel == 0 || sel < 0));
  buttons_.down->setEnabled(!(sel == count - 1 || sel < 0 || count == 0));
  // A list file may bring more entries than the limit; Add is then off as well.
  buttons_.add->setEnabled(count < kServerListMax);
  // Edit and Delete depend on the rows alone, so their handlers check for a missing selection
  // themselves.
  buttons_.edit->setEnabled(count != 0);
  buttons_.remove->setEnabled(count != 0);
  // Disabling a button that has the focus, such as the one just clicked, would pass the focus on
  // to another control; this brings it back to the list.
  list_->setFocus();
}

void CServerListEditor::OnAdd() {
  CServerPropDlg dlg(parent_);
  dlg.m_port = "23";
  dlg.m_encoding = model_.List().Encoding();
  dlg.m_lineCheck = [this](const ServerEntry& e) { return model_.List().LineRefusal(plat::KeptLines::npos, e); };
  if (dlg.DoModal() != plat::IDOK) return;
  // The values follow the member order of ServerEntry. All are strings, so a mix-up would compile
  // unnoticed.
  model_.Append({dlg.m_name, dlg.m_address, dlg.m_port, dlg.m_type});
  Select(int(model_.Rows().size()) - 1);
  list_->setFocus();
  UpdateServerButtons();
}

void CServerListEditor::OnEdit() {
  int sel = Selected();
  if (sel < 0) return;  // rows but none selected: nothing to edit
  // The reference points into the model's rows, which SetRow changes; it is used only to fill the
  // dialog.
  const ServerEntry& e = model_.Rows()[size_t(sel)];
  CServerPropDlg dlg(parent_);
  dlg.m_name = e.name;
  dlg.m_address = e.address;
  dlg.m_port = e.port;
  dlg.m_type = e.type;
  dlg.m_encoding = model_.List().Encoding();
  dlg.m_lineCheck = [this, sel](const ServerEntry& edited) { return model_.List().LineRefusal(size_t(sel), edited); };
  if (dlg.DoModal() != plat::IDOK) return;
  // Set changes nothing for an equal entry, so OK without an edit does not mark the list as
  // changed.
  model_.SetRow(sel, {dlg.m_name, dlg.m_address, dlg.m_port, dlg.m_type});
}

void CServerListEditor::OnDelete() {
  int sel = Selected();
  if (sel < 0) return;
  model_.Remove(sel);
  int count = int(model_.Rows().size());
  // The row that moved up into the gap is selected, or the new last one: of 3 rows, deleting row 1
  // selects row 1, and deleting row 2 leaves 2 rows and also selects row 1.
  if (count > 0) Select(sel < count ? sel : count - 1);
  list_->setFocus();
  UpdateServerButtons();
}

void CServerListEditor::OnMove(int by) {
  int sel = Selected();
  int to = sel + by;
  // The range is checked here too, apart from the button states: row 0 moved by -1 gives -1 and is
  // left alone.
  if (sel < 0 || to < 0 || to >= int(model_.Rows().size())) return;
  model_.Swap(sel, to);
  // The selection goes along with the entry, so repeated clicks carry the same one further.
  Select(to);
  UpdateServerButtons();
}

// ---------------------------------------------------------------- Servers

CServersDlg::CServersDlg(QWidget* parent) : CDialog(parent), ui_(std::make_unique<Ui::ServersDlg>()) {
  ui_->setupUi(this);
  // Made after setupUi, which creates the controls passed in. The editor is both a child of the
  // dialog and held by editor_; the member is destroyed before the QObject base, and the editor
  // then leaves its parent's children, so it is deleted once.
  editor_ = std::make_unique<CServerListEditor>(
      ui_->m_list, CServerListEditor::Buttons{ui_->m_add, ui_->m_edit, ui_->m_delete, ui_->m_up, ui_->m_down}, this);
  connect(ui_->m_load, &QPushButton::clicked, this, &CServersDlg::OnLoad);
  connect(ui_->m_saveAs, &QPushButton::clicked, this, &CServersDlg::OnSaveAs);
}

CServersDlg::~CServersDlg() = default;

void CServersDlg::OnInitDialog() { editor_->Open(); }

void CServersDlg::ReadServerList(const std::string& host_path) { editor_->ReadServerList(host_path); }

// `host_path` is where the file is written and `shown` is what the box calls it. Writing leaves
// Modified() as it was, so after Save As an edited list is still stored by OK.
bool CServersDlg::WriteServerList(const std::string& host_path, const std::string& shown) {
  std::error_code ec;
  if (!WriteServerListFile(host_path, editor_->List(), ec)) {
    box("Unable to create file: " + shown + plat::cause_line(ec));
    return false;
  }
  return true;
}

void CServersDlg::OnLoad() {
  CFileDialog dlg(true, "svr", {}, kFilter, this);
  if (dlg.DoModal() != plat::IDOK) return;
  ReadServerList(dlg.GetPathName());
  // Replacing the list resets the model, which clears the selection without a selectionChanged
  // signal, so the buttons are updated by hand.
  UpdateServerButtons();
}

void CServersDlg::OnSaveAs() {
  CFileDialog dlg(false, "svr", {}, kFilter, this);
  if (dlg.DoModal() != plat::IDOK) return;
  std::string path = dlg.GetPathName();
  std::error_code ec;
  // With `ec` given, exists does not throw; an error counts as no such file, and the write that
  // follows then reports its own cause.
  if (fs::exists(path, ec) &&
      plat::message_box("File already exists.\nDo you want to replace it?", caption(),
                        plat::MB_YESNO | plat::MB_ICONQUESTION) != plat::IDYES)
    return;
  // The result is not needed: a failure has already been shown, and the dialog stays open either
  // way.
  WriteServerList(path, path);
}

void CServersDlg::OnOK() {
  // Nothing changed: the file stays as it is (and keeps its time, by which
  // the management server decides whether to send it again).
  if (editor_->Modified()) {
    std::error_code ec;
    // An empty list removes the file instead of writing it, which is why the failure text below
    // depends on the rows.
    if (!StoreHomeServerList(editor_->List(), ec)) {
      // The dialog stays with the rows as edited, so that OK can be tried again.
      std::string text = editor_->Rows().empty() ? "Unable to delete file: " : "Unable to create file: ";
      text += kServerFile;
      box(text + plat::cause_line(ec));
      return;
    }
  }
  CDialog::OnOK();
}
