// The Terminal Messenger dialog (see messenger_dlg.h).
#include "messenger_dlg.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCheckBox>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <cerrno>
#include <ctime>
#include <filesystem>

#include "config_home.h"
#include "messenger_model.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/msgbox.h"
#include "platform/neterr.h"
#include "process_starter.h"
#include "profile.h"
#include "ui_MessengerDlg.h"

namespace {

constexpr const char* kSettings = "Settings";
constexpr const char* kOperations = "Settings\\Operations";
// Each list item carries its numeric address under this role, so sending and saving need not parse
// the shown text.
constexpr int kAddressRole = Qt::UserRole;
// recvfrom cuts a longer datagram to this many bytes and drops the rest.
constexpr int kLoginBuffer = 256;

std::string caption() {
  CProfile* p = ProgramProfile();
  return p ? p->Program() : std::string("Terminal Messenger");
}

void box(const std::string& text, uint32_t flags = plat::MB_OK | plat::MB_ICONEXCLAMATION) {
  plat::message_box(text, caption(), flags);
}

// Takes address and port in host order and converts both to network order. Address 0 becomes
// INADDR_ANY, and port 0 in a bind lets the system choose a free port.
sockaddr_in endpoint(uint32_t address, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(address);
  a.sin_port = htons(port);
  return a;
}

}  // namespace

CMessengerDlg::CMessengerDlg(QWidget* parent, MessengerNet net)
    : CDialog(parent), ui_(new Ui::MessengerDlg), net_(net) {
  ui_->setupUi(this);
  // Fifteen characters is the longest dotted address, as in 255.255.255.255.
  ui_->id204->setMaxLength(15);
  ui_->id205->setMaxLength(15);
  connect(ui_->id1079, &QPushButton::clicked, this, [this] { AddAddressRange(); });
  connect(ui_->id1258, &QPushButton::clicked, this, [this] { OnSend(); });
  connect(ui_->id1283, &QPushButton::clicked, this, [this] { OnPing(); });
  connect(ui_->id208, &QPushButton::clicked, this, [this] { OnRemove(); });
  connect(ui_->id209, &QPushButton::clicked, this, [this] { OnRemoveAll(); });
  connect(ui_->id212, &QPushButton::clicked, this, [this] { OnSelectAll(true); });
  connect(ui_->id214, &QPushButton::clicked, this, [this] { OnSelectAll(false); });
  // The clicked signal comes from the user only. The setChecked calls in OnInitDialog and
  // OnRequestLogin do not raise it, so restoring the box never stores the setting again.
  connect(ui_->id1284, &QCheckBox::clicked, this, [this] { OnRequestLogin(); });
  connect(ui_->id216, &QListWidget::itemSelectionChanged, this, [this] { UpdateSend(); });
  // The signal is emitted on the listener thread. The queued connection runs the box on the
  // dialog's thread, and the listener does not wait for it to be closed.
  connect(this, &CMessengerDlg::listenerMessage, this, [](QString text) { box(text.toStdString()); },
          Qt::QueuedConnection);
}

// Covers a dialog destroyed without OnCancel: destroying a thread that is still joinable would
// terminate the program. After OnCancel each step finds nothing left to do, since the thread is
// joined, the socket is -1 and the window is 0.
CMessengerDlg::~CMessengerDlg() {
  m_halt = true;
  if (m_listener.joinable()) m_listener.join();
  if (m_socket >= 0) ::close(m_socket);
  if (hwnd_) plat::win::destroy_window(hwnd_);
}

void CMessengerDlg::OnInitDialog() {
  CProfile* p = ProgramProfile();
  if (p) {
    ui_->id213->setPlainText(QString::fromStdString(p->GetProfileString(kSettings, "MessengerText")));
    ui_->id204->setText(QString::fromStdString(p->GetProfileString(kSettings, "MessengerFrom")));
    ui_->id205->setText(QString::fromStdString(p->GetProfileString(kSettings, "MessengerTo")));
    ui_->id1284->setChecked(p->GetProfileInt(kOperations, "RequestLogin", 0) != 0);
    if (auto ips = p->GetProfileBinary(kSettings, "MessengerIPs")) {
      // Each address is four bytes, highest first: C0 A8 01 05 gives 192.168.1.5. The test i + 4
      // <= size ignores an incomplete tail, so six bytes yield one address. AddItem skips repeated
      // ones.
      for (size_t i = 0; i + 4 <= ips->size() && ui_->id216->count() < int(kMessengerMaxAddresses); i += 4)
        AddItem(uint32_t((*ips)[i]) << 24 | uint32_t((*ips)[i + 1]) << 16 | uint32_t((*ips)[i + 2]) << 8 |
                (*ips)[i + 3]);
    }
  }
  // An empty list raises no selection signal, so the Send button's first state must be set
  // explicitly.
  UpdateSend();
  StartListener();
}

void CMessengerDlg::showEvent(QShowEvent* e) {
  CDialog::showEvent(e);
  // A dialog can be shown more than once, but the endpoint must be created only for the first
  // showing.
  if (hwnd_) return;
  // The endpoint the ping tool finds by its title; WM_COPYDATA carries an
  // address it pinged.
  hwnd_ = plat::win::create_window({"#32770", "Terminal Messenger", 0}, [this](plat::win::Message& m) -> int64_t {
    if (m.msg == plat::win::WM_COPYDATA) {
      OnPingSuccess(m.data);
      return 0;
    }
    // A close request sent to the endpoint takes the same path as the close box, so the listener
    // is stopped here too.
    if (m.msg == plat::win::WM_CLOSE) OnCancel();
    return 0;
  });
  if (hwnd_) plat::win::attach_widget(hwnd_, this);
}

std::vector<std::string> CMessengerDlg::Items() const {
  std::vector<std::string> out;
  for (int i = 0; i < ui_->id216->count(); ++i) out.push_back(ui_->id216->item(i)->text().toStdString());
  return out;
}

// Returns false when the list already holds the address. The comparison is on the text
// DottedAddress makes, the same form every item is created with.
bool CMessengerDlg::AddItem(uint32_t address) {
  const QString text = QString::fromStdString(DottedAddress(address));
  if (!ui_->id216->findItems(text, Qt::MatchExactly).isEmpty()) return false;
  auto* item = new QListWidgetItem(text);
  item->setData(kAddressRole, QVariant::fromValue<uint>(address));
  ui_->id216->addItem(item);
  return true;
}

void CMessengerDlg::SaveList() {
  CProfile* p = ProgramProfile();
  if (!p) return;
  std::vector<uint8_t> ips;
  for (int i = 0; i < ui_->id216->count(); ++i) {
    const uint32_t a = ui_->id216->item(i)->data(kAddressRole).toUInt();
    for (int shift : {24, 16, 8, 0}) ips.push_back(uint8_t(a >> shift));
  }
  p->WriteProfileString(kSettings, "MessengerFrom", ui_->id204->text().toStdString());
  p->WriteProfileString(kSettings, "MessengerTo", ui_->id205->text().toStdString());
  p->WriteProfileBinary(kSettings, "MessengerIPs", ips);
}

// Both ends of the range are included, and an empty ending field means the starting address alone.
// Each refusal returns before the list or the profile is touched.
void CMessengerDlg::AddAddressRange() {
  auto& toAddress = *ui_->id205;
  const std::string fromText = ui_->id204->text().toStdString(), toText = toAddress.text().toStdString();
  auto from = ParseDottedAddress(fromText);
  if (!from || *from == 0) {
    box("Invalid starting address");
    ui_->id204->setFocus();
    return;
  }
  uint32_t to = *from;
  if (!toText.empty()) {
    auto t = ParseDottedAddress(toText);
    if (!t || *t == 0) {
      box("Invalid ending address");
      toAddress.setFocus();
      return;
    }
    to = *t;
  }
  if (*from > to) {
    box("Ending address can not be less than starting address");
    toAddress.setFocus();
    return;
  }
  // Count what the range would add before adding anything.
  size_t fresh = 0;
  // The counter is 64 bits wide because a range may end at 255.255.255.255. A 32-bit counter would
  // wrap to 0 there and the loop would never end.
  for (uint64_t a = *from; a <= to; ++a) {
    if (ui_->id216->findItems(QString::fromStdString(DottedAddress(uint32_t(a))), Qt::MatchExactly).isEmpty())
      ++fresh;
    // Testing inside the loop stops a huge range early. With 2040 addresses listed and a limit of
    // 2048, the ninth new one makes 2049 and refuses the whole range. Addresses already listed do
    // not count.
    if (size_t(ui_->id216->count()) + fresh > kMessengerMaxAddresses) {
      box("The terminal list holds at most 2048 addresses");
      return;
    }
  }
  QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  for (uint32_t a : AddressRange(*from, to)) AddItem(a);
  QGuiApplication::restoreOverrideCursor();
  // Removing items does not save, so the stored list keeps them until the next successful Add
  // writes the list as it then stands.
  SaveList();
  UpdateSend();
}

// True means only that the system accepted the datagram; UDP gives no word of delivery. The box is
// modal, so a caller must not hold askedLock_ during this call.
bool CMessengerDlg::SendTermMessage(uint32_t address, uint8_t type, const std::string& data) {
  const std::vector<uint8_t> datagram = BuildTermMessage(type, data);
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int error = 0;
  if (s < 0) {
    error = errno;
  } else {
    if (net_.local) {
      sockaddr_in me = endpoint(net_.local, 0);
      ::bind(s, reinterpret_cast<sockaddr*>(&me), sizeof me);
    }
    sockaddr_in to = endpoint(address, net_.controlPort);
    // errno is copied at once, because the close that follows may change it.
    if (::sendto(s, datagram.data(), datagram.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0)
      error = errno;
    ::close(s);
  }
  if (error) {
    box("Error " + std::to_string(plat::net::wsa_error(error)) + " sending data to " + DottedAddress(address));
    return false;
  }
  return true;
}

// The text is converted before the loop, so an unsuitable message reaches no terminal at all. A
// failed send shows its own box and the loop goes on to the next selected terminal.
void CMessengerDlg::OnSend() {
  const QString text = ui_->id213->toPlainText();
  auto bytes = MessageBytes(text.toStdU16String());
  if (!bytes) {
    box("A terminal shows at most 78 characters of the Latin-1 set; the message was not sent");
    return;
  }
  int sent = 0;
  for (int i = 0; i < ui_->id216->count() && sent < int(kMessengerMaxAddresses); ++i) {
    QListWidgetItem* item = ui_->id216->item(i);
    if (!item->isSelected()) continue;
    ++sent;
    SendTermMessage(item->data(kAddressRole).toUInt(), 1, *bytes);
  }
  // The profile gets the text as typed, in UTF-8, not the converted bytes, so OnInitDialog can put
  // it back unchanged.
  if (CProfile* p = ProgramProfile()) p->WriteProfileString(kSettings, "MessengerText", text.toStdString());
  box("Message transmission complete", plat::MB_OK | plat::MB_ICONINFORMATION);
}

void CMessengerDlg::OnRemove() {
  // Runs from the end because takeItem moves later items down; going forward would skip the item
  // after each removed one. takeItem also gives up ownership, so the item must be deleted here.
  auto& terminals = *ui_->id216;
  for (int i = terminals.count() - 1; i >= 0; --i)
    if (terminals.item(i)->isSelected()) delete terminals.takeItem(i);
  // Selecting the first remaining item keeps Send enabled while the list is not empty.
  if (terminals.count() > 0) terminals.item(0)->setSelected(true);
  UpdateSend();
}

void CMessengerDlg::OnRemoveAll() {
  ui_->id216->clear();
  UpdateSend();
}

void CMessengerDlg::OnSelectAll(bool select) {
  for (int i = 0; i < ui_->id216->count(); ++i) ui_->id216->item(i)->setSelected(select);
  UpdateSend();
}

void CMessengerDlg::UpdateSend() { ui_->id1258->setEnabled(!ui_->id216->selectedItems().isEmpty()); }

void CMessengerDlg::OnRequestLogin() {
  auto& requestLogin = *ui_->id1284;
  // The check box has already changed when this runs, so isChecked gives the new state to store.
  const bool stored = StoreProgramSettings(
      [&](CProfileValues& values) { values.Int(kOperations, "RequestLogin", requestLogin.isChecked() ? 1 : 0); },
      caption());
  if (stored) return;
  // Not stored: the check goes back to what the store holds, which is what
  // the terminals are still sent.
  requestLogin.setChecked(ProgramProfile()->GetProfileInt(kOperations, "RequestLogin", 0) != 0);
}

void CMessengerDlg::EndPingProcess() {
  // The guard matters beyond saving work: with -1, waitpid would take any child and kill would
  // signal every process it may reach.
  if (m_pingProcess <= 0) return;
  // Only a child of ours that still runs is ended; one that has ended is
  // reaped, so its number is never taken for another program's.
  int status = 0;
  // A result of 0 means the child still runs. It is then killed, and the second, blocking waitpid
  // reaps it so that no zombie remains.
  if (::waitpid(m_pingProcess, &status, WNOHANG) == 0) {
    ::kill(m_pingProcess, SIGKILL);
    ::waitpid(m_pingProcess, &status, 0);
  }
  m_pingProcess = -1;
}

void CMessengerDlg::OnPing() {
  std::string hosts = " ";
  auto& terminals = *ui_->id216;
  for (int i = 0; i < terminals.count(); ++i)
    if (terminals.item(i)->isSelected()) hosts += " " + terminals.item(i)->text().toStdString();
  EndPingProcess();
  StartOptions options;
  options.new_group = true;
  options.folder = GetConfigHome();
  if (!FindFolder(options.folder)) options.folder.clear();
  StartResult r = StartCommandLine("echomar.exe " + hosts, options);
  if (!r.started) {
    box("Error " + std::to_string(r.error.value()) + " starting echomar process");
    return;
  }
  m_pingProcess = r.pid;
}

// Bytes that hold no address, and addresses not in the list, are ignored without a box.
void CMessengerDlg::OnPingSuccess(const std::string& data) {
  auto address = ParseCopyDataAddress(data);
  if (!address) return;
  const QString text = QString::fromStdString(DottedAddress(*address));
  if (ui_->id216->findItems(text, Qt::MatchExactly).isEmpty()) return;
  {
    // The address is recorded before the request goes out, since a quick reply could otherwise
    // reach ReceiveLogin first and be dropped. The block releases the lock before sending, because
    // an error box would keep the listener waiting on it.
    std::lock_guard<std::mutex> g(askedLock_);
    asked_.insert(*address);
  }
  SendTermMessage(*address, 5, "LOGIN");
}

// ---------------------------------------------------------------- listener

void CMessengerDlg::StartListener() {
  m_socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in me = endpoint(net_.local, net_.loginPort);
  // The error is read before close can change errno. After a failure the dialog stays usable for
  // sending, since SendTermMessage opens its own sockets; only login replies go unrecorded.
  if (m_socket < 0 || ::bind(m_socket, reinterpret_cast<sockaddr*>(&me), sizeof me) != 0) {
    const int error = plat::net::wsa_error(errno);
    if (m_socket >= 0) ::close(m_socket);
    m_socket = -1;
    box("Error " + std::to_string(error) + " binding socket\n");
    return;
  }
  // Set before the thread starts. Setting it afterwards could overwrite the false that a quickly
  // ending thread stores.
  listening_ = true;
  m_listener = std::thread([this] { LoginListenerThread(); });
}

// The socket is left open here; the window thread closes it after joining this one.
void CMessengerDlg::LoginListenerThread() {
  RunReceiveLoop(m_socket, m_halt, [this] { return ReceiveLogin(); });
  listening_ = false;
}

// Returning true keeps the listener going, false ends it. A receive error, an empty datagram or an
// unreadable reply from an asked address ends it, while trouble with login.txt does not.
bool CMessengerDlg::ReceiveLogin() {
  uint8_t buffer[kLoginBuffer];
  sockaddr_in from{};
  socklen_t fromLength = sizeof from;
  const ssize_t got = ::recvfrom(m_socket, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
  if (got < 0) {
    emit listenerMessage(QString("recvfrom Error: %1").arg(plat::net::wsa_error(errno)));
    return false;
  }
  // Converted to host order, the form in which OnPingSuccess stores addresses in asked_.
  const uint32_t sender = ntohl(from.sin_addr.s_addr);
  {
    // Only the terminals asked for their login id may answer.
    std::lock_guard<std::mutex> g(askedLock_);
    // The entry stays after a reply, so a terminal may answer more than once. Datagrams from other
    // addresses are dropped before their length or content is looked at.
    if (!asked_.count(sender)) return true;
  }
  if (got == 0) {
    emit listenerMessage("Socket closed.  Stopping Message Send.");
    return false;
  }
  auto id = ParseLoginReply(buffer, size_t(got));
  if (!id) {
    emit listenerMessage(QString("Invalid UDP request from terminal: %1").arg(plat::net::wsa_error(errno)));
    return false;
  }
  const time_t now = time_t(plat::clock::wall_ms() / 1000);
  const std::string line = FormatLoginLine(now, sender, *id);
  // Without a path from HomePath the name is relative to the current folder, which is why the
  // boxes show the absolute path.
  auto found = HomePath("login.txt");
  const std::filesystem::path path = found ? *found : std::filesystem::path("login.txt");
  // The file is written whole with the new line (a last line without its
  // end ended first), so a failed write leaves it as it was. A file that
  // cannot be read is not written over; either failure is told in the box,
  // the path and the system's cause below the message, and the listener
  // goes on.
  std::string text;
  std::error_code ec;
  const bool there = std::filesystem::exists(path, ec);
  const std::string shown = std::filesystem::absolute(path, ec).string();
  // A file that does not exist yet leaves the text empty, and the first login line then creates
  // it.
  if (there && !plat::read_file(path, text, ec)) {
    emit listenerMessage(QString::fromStdString("Error reading login.txt\n\n" + shown + ": " + ec.message()));
    return true;
  }
  if (!plat::replace_file(path, AppendLoginLine(text, line), ec))
    emit listenerMessage(QString::fromStdString("Error writing login.txt\n\n" + shown + ": " + ec.message()));
  return true;
}

// ---------------------------------------------------------------- closing

void CMessengerDlg::OnCancel() {
  // A second close request, from the close box or from WM_CLOSE, must not repeat the shutdown.
  if (closing_) return;
  closing_ = true;
  m_halt = true;
  // The join comes before the close: the thread still uses the descriptor, whose number could be
  // given to another file once closed. The wait cannot deadlock on a message box, because the
  // listener only queues those.
  if (m_listener.joinable()) m_listener.join();
  if (m_socket >= 0) ::close(m_socket);
  m_socket = -1;
  if (hwnd_) plat::win::destroy_window(hwnd_);
  hwnd_ = 0;
  plat::clock::sleep_ms(500);
  // A running ping process stays; a finished one is reaped.
  if (m_pingProcess > 0) {
    int status = 0;
    ::waitpid(m_pingProcess, &status, WNOHANG);
  }
  CDialog::OnCancel();
}

void CMessengerDlg::closeEvent(QCloseEvent* e) {
  // Ignoring the event keeps Qt from closing the window itself; OnCancel ends the dialog after its
  // shutdown steps.
  e->ignore();
  OnCancel();
}

void RunTerminalMessenger(QWidget* parent) {
  CMessengerDlg dlg(parent);
  dlg.DoModal();
}
