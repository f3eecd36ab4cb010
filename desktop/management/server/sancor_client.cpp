// CSancorClient (see sancor_client.h).
#include "sancor_client.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusMessage>
#include <chrono>
#include <thread>

#include "platform/msgbox.h"
#include "platform/process.h"
#include "platform/registry.h"

namespace reg = plat::reg;

namespace {
// The server side has the same four names in sancor_app.h. A change made on one side alone leaves
// this client asking the bus for a name, path or interface that nobody provides.
constexpr const char* kProgId = "sancor.Document";
constexpr const char* kService = "sancor.Document";
constexpr const char* kPath = "/sancor/Document";
constexpr const char* kInterface = "sancor.Document";
// The limit is counted in sleeps of 50 ms, at most 200 of them, and not by a clock; time spent
// asking the bus comes on top.
constexpr int kStartWaitMs = 10000;
}  // namespace

CSancorClient::CSancorClient() = default;
CSancorClient::~CSancorClient() = default;

bool CSancorClient::Bind() {
  std::string progIdKey = kProgId;
  progIdKey += "\\CLSID";
  auto clsid = reg::get_string(plat::HKEY_CLASSES_ROOT, progIdKey, "");
  if (!clsid || clsid->empty()) {
    plat::message_box("Retrieval of sancor ProgID failed", "sancor", plat::MB_OK | plat::MB_ICONEXCLAMATION);
    return false;
  }
  QDBusConnection bus = QDBusConnection::sessionBus();
  // The server is reached over the session bus: without one there is no
  // point in starting it (it would end at once, unseen).
  if (!bus.isConnected()) {
    std::string text = "sancor CreateInstance failed\n\nThere is no session bus to reach the management server on (";
    text += bus.lastError().message().toStdString();
    text += "). Start the program under a session bus, for example: dbus-run-session -- PROGRAM";
    plat::message_box(text, "sancor", plat::MB_OK | plat::MB_ICONEXCLAMATION);
    return false;
  }
  // Asks the bus afresh at each call, so the wait loop below can use it too.
  // QDBusConnection::interface() is null on an unconnected bus, so this may only run after the
  // isConnected() test above.
  auto registered = [&] { return bus.interface()->isServiceRegistered(kService).value(); };
  if (!registered()) {
    auto program = reg::get_string(plat::HKEY_CLASSES_ROOT, "CLSID\\" + *clsid + "\\LocalServer32", "");
    std::error_code ec;
    std::optional<plat::Process> p;
    // p stays empty both when no program is registered and when the start fails; ec then tells the
    // two apart for the message below.
    if (program && !program->empty()) p = plat::Process::start(*program, "/Automation", ec);
    bool up = false;
    std::optional<int> ended;
    // Waits for the server to register, or to end (it is then reaped here,
    // not left behind as a defunct child).
    for (int waited = 0; p && waited < kStartWaitMs && !(up = registered()); waited += 50) {
      // The exit code is kept in ended, since it decides which message is shown. A program that
      // fails at once is thus reported within about 50 ms and not after the full wait.
      if ((ended = p->try_wait())) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!up) {
      std::string text = "sancor CreateInstance failed\n\n";
      // The causes are tested in the order they can occur: nothing registered, not started, ended
      // early, and last a program that still runs but never took the bus name.
      if (!program || program->empty()) {
        text += "No server program is registered for ";
        text += kProgId;
        text += ".";
      } else if (!p) {
        text += "Unable to start " + *program + ":  " + ec.message();
      } else if (ended) {
        text += *program + " ended (code " + std::to_string(*ended) + ") before it could be reached.";
      } else {
        text += *program + " did not answer on the session bus.";
      }
      plat::message_box(text, "sancor", plat::MB_OK | plat::MB_ICONEXCLAMATION);
      return false;
    }
  }
  iface_ = std::make_unique<QDBusInterface>(kService, kPath, kInterface, bus);
  return iface_->isValid();
}

bool CSancorClient::Call(const char* method, const QList<QVariant>& args, QList<QVariant>* out) {
  // The method name is noted before anything can fail and cleared only after a good reply, so
  // LastFailure() can name the call even when no interface was bound.
  failed_ = method;
  if (!iface_) {
    error_ = "The management server is not bound.";
    return false;
  }
  // QDBus::Block holds the calling thread until the reply or a timeout arrives.
  QDBusMessage reply = iface_->callWithArgumentList(QDBus::Block, method, args);
  if (reply.type() == QDBusMessage::ErrorMessage) {
    error_ = reply.errorMessage().toStdString();
    return false;
  }
  error_.clear();
  failed_.clear();
  if (out) *out = reply.arguments();
  return true;
}

std::string CSancorClient::LastFailure() const {
  if (failed_.empty()) return {};
  return "sancor " + failed_ + " failed" + (error_.empty() ? std::string() : "\n\n" + error_);
}

bool CSancorClient::UpdateGroup(const QByteArray& record) { return Call("UpdateGroup", {record}); }
bool CSancorClient::DeleteGroup(const QString& name) { return Call("DeleteGroup", {name}); }
std::optional<int> CSancorClient::DeleteTerminal(uint32_t address) {
  QList<QVariant> out;
  if (!Call("DeleteTerminal", {uint(address)}, &out) || out.isEmpty()) return std::nullopt;
  return out[0].toInt();
}
bool CSancorClient::UpdateTerm(const QByteArray& record) { return Call("UpdateTerm", {record}); }
bool CSancorClient::GetIPParams(QString& address, QString& mask, QString& gateway) {
  QList<QVariant> out;
  // The server's slot returns void, so its three output strings start at index 0. The caller's
  // strings are written only once all three are there.
  if (!Call("GetIPParams", {}, &out) || out.size() < 3) return false;
  address = out[0].toString(), mask = out[1].toString(), gateway = out[2].toString();
  return true;
}
bool CSancorClient::ChangeGroup(uint32_t address, const QString& group) {
  // The cast to uint makes the argument travel as D-Bus type `u`, which the slot's signature
  // expects.
  return Call("ChangeGroup", {uint(address), group});
}
bool CSancorClient::SetSettings(const QByteArray& settings) { return Call("SetSettings", {settings}); }
std::optional<QByteArray> CSancorClient::GetSettings() {
  QList<QVariant> out;
  if (!Call("GetSettings", {}, &out) || out.isEmpty()) return std::nullopt;
  return out[0].toByteArray();
}
std::optional<int> CSancorClient::IsAnotherRunning(uint32_t& address) {
  QList<QVariant> out;
  if (!Call("IsAnotherRunning", {}, &out) || out.size() < 2) return std::nullopt;
  // Here the slot also returns a value, which D-Bus places first: index 0 is the result and index
  // 1 the address.
  address = out[1].toUInt();
  return out[0].toInt();
}
bool CSancorClient::SetGroupName(const QString& o, const QString& n) { return Call("SetGroupName", {o, n}); }
bool CSancorClient::KavadropGroupNow(const QString& group) { return Call("KavadropGroupNow", {group}); }
