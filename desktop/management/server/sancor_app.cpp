// The automation object, the main window and the registration of the
// management server program (see sancor_app.h).
#include "sancor_app.h"

#include <arpa/inet.h>

#include <QDBusConnection>
#include <QCloseEvent>
#include <QDBusError>
#include <QMetaObject>
#include <QScrollBar>
#include <QTimer>

#include "adapter_ctrl.h"
#include "adapter_list.h"
#include "addresses_ctrl.h"
#include "desktop_machine.h"
#include "platform/named.h"
#include "platform/registry.h"
#include "scheduler.h"

namespace reg = plat::reg;
using sancor::CGroup;
using sancor::CTerminal;

namespace {
// D-Bus carries addresses with the first dotted number in the high byte;
// the store keeps them in network order.
uint32_t FromWire(uint address) { return htonl(address); }
uint ToWire(uint32_t address) { return ntohl(address); }
}  // namespace

// ---------------------------------------------------------------- automation object

CSancorDoc::CSancorDoc(sancor::CSancorServer& server, QObject* parent) : QObject(parent), server_(server) {}

// Must pass before a method builds its fixed-size span over the bytes, since the span trusts the
// given length and would read past a short array. On false the D-Bus caller already has its error
// reply, so the method just returns.
bool CSancorDoc::SizeIs(const char* method, const QByteArray& bytes, size_t size) {
  if (size_t(bytes.size()) == size) return true;
  // An error reply needs the message of a running D-Bus call; a direct call within the program has
  // none and sees just the return value.
  if (calledFromDBus())
    sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("%1 takes %2 bytes, not %3")
                                                .arg(QLatin1String(method))
                                                .arg(qulonglong(size))
                                                .arg(bytes.size()));
  return false;
}

// True means the name has a problem and, over D-Bus, that the error was sent. For an acceptable
// name it sends nothing, so a method that calls it after a failure then answers with its ordinary
// return value.
bool CSancorDoc::NameRefused(const char* method, const std::string& name) {
  const char* problem = sancor::GroupNameProblem(name);
  if (!problem) return false;
  if (calledFromDBus())
    sendErrorReply(QDBusError::InvalidArgs,
                   QStringLiteral("%1: the group name %2").arg(QLatin1String(method), QLatin1String(problem)));
  return true;
}

void CSancorDoc::StoreFailed(const sancor::StoreError& error) {
  if (calledFromDBus()) sendErrorReply(QLatin1String(kSancorStoreFailed), QString::fromStdString(error.Text()));
}

// The result is 0 on every path; a failure reaches the caller as a D-Bus error, which replaces the
// return value. The change notice goes out after the store has taken the record, not before.
short CSancorDoc::UpdateGroup(const QByteArray& record) {
  if (!SizeIs("UpdateGroup", record, sancor::kGroupRecordSize)) return 0;
  std::span<const uint8_t, sancor::kGroupRecordSize> rec(reinterpret_cast<const uint8_t*>(record.constData()),
                                                         sancor::kGroupRecordSize);
  sancor::StoreError failed;
  if (!server_.groups().UpdateGroup(rec, &failed)) {
    if (failed) {
      StoreFailed(failed);
      return 0;
    }
    // No store error means the record itself was turned down. It is decoded into a scratch group
    // just to get the name that NameRefused explains.
    CGroup probe;
    probe.FromRecord(rec);
    NameRefused("UpdateGroup", probe.name);
    return 0;
  }
  sancor::NotifyGroupChange();
  return 0;
}

short CSancorDoc::DeleteGroup(const QString& name) {
  sancor::StoreError failed;
  if (!server_.groups().DeleteGroup(name.toStdString(), &failed)) {
    if (failed) StoreFailed(failed);
    else NameRefused("DeleteGroup", name.toStdString());
  }
  return 0;
}

// Returns 1 when nothing was removed and the store reported no error. With a store error the 0 is
// not delivered over D-Bus, because the error reply takes its place.
short CSancorDoc::DeleteTerminal(uint address) {
  sancor::StoreError failed;
  const bool removed = server_.groups().DeleteTerminal(FromWire(address), &failed);
  if (failed) StoreFailed(failed);
  return removed || failed ? 0 : 1;
}

short CSancorDoc::UpdateTerm(const QByteArray& record) {
  if (!SizeIs("UpdateTerm", record, sancor::kTerminalRecordSize)) return 0;
  std::span<const uint8_t, sancor::kTerminalRecordSize> rec(reinterpret_cast<const uint8_t*>(record.constData()),
                                                            sancor::kTerminalRecordSize);
  // Found by its MAC address: two terminals may share an IP address.
  sancor::StoreError failed;
  if (!server_.groups().UpdateTerminal(rec, &failed) && failed) StoreFailed(failed);
  return 0;
}

void CSancorDoc::SetIPParams(const QString&, const QString&, const QString&) {}

void CSancorDoc::GetIPParams(QString& address, QString& mask, QString& gateway) {
  sancor::OwnIp ip = server_.Ip();
  address = QString::fromStdString(ip.address);
  mask = QString::fromStdString(ip.mask);
  gateway = QString::fromStdString(ip.gateway);
}

void CSancorDoc::ChangeGroup(uint address, const QString& group) {
  sancor::StoreError failed;
  if (server_.groups().MoveTerminal(FromWire(address), group.toStdString(), &failed)) return;
  if (failed) StoreFailed(failed);
  else NameRefused("ChangeGroup", group.toStdString());
}

void CSancorDoc::SetSettings(const QByteArray& settings) {
  if (!SizeIs("SetSettings", settings, 6)) return;
  // Starts from the current settings, so whatever FromBytes does not set keeps its present value.
  sancor::ServerSettings s = server_.Settings();
  s.FromBytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(settings.constData()), 6));
  sancor::StoreError failed;
  if (!server_.SetSettings(s, true, &failed)) StoreFailed(failed);
}

QByteArray CSancorDoc::GetSettings() {
  auto b = server_.Settings().ToBytes();
  // This constructor copies the bytes, so the result outlives the local b.
  return QByteArray(reinterpret_cast<const char*>(b.data()), int(b.size()));
}

// Returns 1 when another server was found and 2 when not; address is written in both cases.
short CSancorDoc::IsAnotherRunning(uint& address) {
  auto [found, other] = server_.OtherServer();
  address = ToWire(other);
  return found ? 1 : 2;
}

short CSancorDoc::SetGroupName(const QString& oldName, const QString& newName) {
  sancor::StoreError failed;
  if (server_.groups().RenameGroup(oldName.toStdString(), newName.toStdString(), &failed)) return 0;
  // The || stops at the first name with a problem, new before old, so one call sends at most one
  // error reply.
  if (failed) StoreFailed(failed);
  else NameRefused("SetGroupName", newName.toStdString()) || NameRefused("SetGroupName", oldName.toStdString());
  return 0;
}

void CSancorDoc::KavadropGroupNow(const QString& group) {
  const std::string name = group.toStdString();
  if (NameRefused("KavadropGroupNow", name)) return;
  // The waking runs inside the Read callback because g points to a group the list owns. The first
  // matching group ends the search, and a name without a match wakes nothing.
  server_.groups().Read([&](const auto& groups) {
    for (const auto& g : groups)
      if (sancor::SameGroupName(g->name, name)) return sancor::WakeGroupTerminals(*g);
    return 0;
  });
}

// ---------------------------------------------------------------- main window

CSancorFrame::CSancorFrame() {
  setObjectName("sancorFrame");
  setWindowTitle("sancor");
  // The log as lines of text: a line longer than the window is wrapped at
  // its width (the adapter hint that lists the interfaces runs past 120
  // characters), and the oldest lines go once kLines are shown.
  list_ = new QPlainTextEdit(this);
  list_->setObjectName("logLines");
  list_->setReadOnly(true);
  list_->setUndoRedoEnabled(false);
  list_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  list_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  list_->setMaximumBlockCount(kLines);
  setCentralWidget(list_);
  resize(640, 360);
}

// The event is ignored so that Qt does not close the window itself; the program's end goes through
// QuitProgram.
void CSancorFrame::closeEvent(QCloseEvent* e) {
  e->ignore();
  QuitProgram(0);
}

void CSancorFrame::OnBusGone() {
  sancor::ServerLog("The session bus is gone; sancor ends");
  QuitProgram(0);
}

// The line is only queued here, under the mutex, and the widget is left to Flush. The queue is cut
// to kLines because the widget would drop older lines anyway.
void CSancorFrame::AddLine(const QString& line) {
  std::lock_guard lock(pendingMutex_);
  pending_.push_back(line);
  if (pending_.size() > size_t(kLines)) pending_.pop_front();
  // One flush serves a whole burst: 500 lines logged within 100 ms lead to a single Flush.
  if (flushQueued_) return;
  flushQueued_ = true;
  // The queued call moves to the window's thread, where the widget may be touched and whose event
  // loop runs the timer.
  QMetaObject::invokeMethod(
      this, [this] { QTimer::singleShot(100, this, [this] { Flush(); }); }, Qt::QueuedConnection);
}

void CSancorFrame::Flush() {
  std::deque<QString> lines;
  {
    // The flag is cleared under the same lock as the swap: a line added afterwards queues a new
    // flush, whereas clearing it later could leave that line waiting. Appending happens after the
    // lock is released, so logging threads do not wait for the widget.
    std::lock_guard lock(pendingMutex_);
    lines.swap(pending_);
    flushQueued_ = false;
  }
  // Updates are off during the loop so that the batch is painted once, not line by line.
  list_->setUpdatesEnabled(false);
  for (const QString& l : lines) list_->appendPlainText(l);
  list_->setUpdatesEnabled(true);
  list_->verticalScrollBar()->setValue(list_->verticalScrollBar()->maximum());
}

// Returns true when the adapter's settings were read. On false ip keeps its old value, but
// interface has still been set.
bool CSancorFrame::RefreshIp(sancor::OwnIp& ip, std::string& interface) {
  plat::NamedMutex m = plat::NamedMutex::create(kAdapterMutex);
  // After 10 seconds, or when the mutex cannot be created, the work goes on without it; held then
  // prevents releasing a mutex this call does not own.
  bool held = m && m.wait(10000) != plat::WAIT_TIMEOUT;
  bool ok = false;
  {
    // The inner scope destroys the control before the mutex is released.
    CAdapterCtrl ctrl(this);
    ctrl.setObjectName("id5555");
    ctrl.hide();
    std::string name, link;
    // A first adapter the store did not take is not the saved one, whose
    // settings the control reads: the log says why.
    if (!ctrl.GetAdapter(name, link)) sancor::ServerLogLines(ctrl.Failure());
    sancor::OwnIp got;
    // The adapter looked at, even when its settings cannot be read: the
    // server names it when it has no address.
    interface = link.empty() ? std::string() : adapter::InterfaceOfLink(link);
    if (ctrl.GetIPConfig(got.address, got.mask, got.gateway)) {
      ip = got;
      ok = true;
    }
  }
  if (held) m.release_mutex();
  return ok;
}

// Returns -1 for no address, otherwise a value from 0 up. The step through uint32_t keeps high
// addresses positive: 0xC0A80105 arrives as -1062731515 and leaves as 3232235781. Widening the
// signed value directly would make it look like a failure to a caller testing for negatives.
int64_t CSancorFrame::PoolAddress(uint32_t server, const kavadrop::Mac& mac) {
  CAddressesCtrl ctrl(this);
  ctrl.setObjectName("id5002");
  ctrl.hide();
  int32_t got = ctrl.GetNextAddress(server, std::span<const uint8_t>(mac.data(), mac.size()));
  return got == -1 ? -1 : int64_t(uint32_t(got));
}

// ---------------------------------------------------------------- registration

bool RegisterSancorServer(const std::string& program) {
  const std::string clsid = std::string("CLSID\\") + kSancorClsid;
  const auto root = plat::HKEY_CLASSES_ROOT;
  // The program id and the class id are entered pointing at each other, and the program path comes
  // last. The chain stops at the first failed write and returns false; entries written before it
  // stay in the registry.
  return reg::set_string(root, kSancorProgId, "", "sancor Document") &&
         reg::set_string(root, std::string(kSancorProgId) + "\\CLSID", "", kSancorClsid) &&
         reg::set_string(root, clsid, "", "sancor Document") &&
         reg::set_string(root, clsid + "\\ProgID", "", kSancorProgId) &&
         reg::set_string(root, clsid + "\\LocalServer32", "", program);
}
