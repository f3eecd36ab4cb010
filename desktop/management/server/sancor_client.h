// CSancorClient: how other programs (the management control, the
// configuration manager's wizard) bind the management server's automation
// object on the session bus.
//
// Bind(): the ProgID "sancor.Document" is converted to its CLSID through
// the desktop registry ("Retrieval of sancor ProgID failed" when it
// cannot be); when no program owns the bus name yet, the registered
// LocalServer32 program is started with "/Automation" and the name is
// waited for up to 10 s ("sancor CreateInstance failed" when it does not
// come). Both messages go through the message-box service. The methods
// then call the object; a D-Bus error (a record of the wrong size, a change
// the server's store could not write, a server that did not answer) is
// returned as false, and LastFailure() says what failed for the caller's
// box.
#pragma once
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class QDBusInterface;

class CSancorClient {
 public:
  CSancorClient();
  ~CSancorClient();
  bool Bind();
  bool Bound() const { return iface_ != nullptr; }
  // The last D-Bus error text ("" after a successful call).
  const std::string& LastError() const { return error_; }
  // The failed call for a box: "sancor UpdateGroup failed" and, below it,
  // what the server answered ("Error saving group data [1013]\nFile too
  // large"). Empty after a successful call.
  std::string LastFailure() const;

  bool UpdateGroup(const QByteArray& record);
  bool DeleteGroup(const QString& name);
  // 0 removed, 1 no such terminal; nullopt when the call failed.
  std::optional<int> DeleteTerminal(uint32_t address_host_order);
  bool UpdateTerm(const QByteArray& record);
  bool GetIPParams(QString& address, QString& mask, QString& gateway);
  bool ChangeGroup(uint32_t address_host_order, const QString& group);
  bool SetSettings(const QByteArray& settings);
  std::optional<QByteArray> GetSettings();
  // 1 another server answered the last check (its address given), 2 none.
  std::optional<int> IsAnotherRunning(uint32_t& address_host_order);
  bool SetGroupName(const QString& oldName, const QString& newName);
  bool KavadropGroupNow(const QString& group);

 private:
  bool Call(const char* method, const QList<QVariant>& args, QList<QVariant>* out = nullptr);
  std::unique_ptr<QDBusInterface> iface_;
  std::string error_;
  std::string failed_;  // the method of the last failed call
};
