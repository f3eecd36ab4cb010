// The management server program `sancor`: its main window, its automation
// object on the session bus, and the start-up that joins them to the
// engine (sancor_server.h).
//
//   CSancorDoc     the automation object: D-Bus name and interface
//                  "sancor.Document", object "/sancor/Document", twelve
//                  methods (sancor.Document.xml). Records travel as byte
//                  arrays of exactly their size (a wrong size is a D-Bus
//                  error and changes nothing); addresses as `u` with the
//                  first dotted number in the high byte. A change the
//                  store could not write is the error
//                  sancor.Document.Error.StoreFailed, whose message is the
//                  line the server logged and the cause below it ("Error
//                  saving group data [1013]\nFile too large"); nothing of
//                  it is kept.
//   CSancorFrame   the main window: the log lines as they are written. It
//                  also carries the two commands that worker threads send
//                  onto the main thread, where the adapter and address-pool
//                  controls live: 5000 (refresh the own IP settings) and
//                  5001 (a pool address).
//   RegisterSancorServer  writes ProgID -> CLSID -> LocalServer32 into the
//                  desktop registry, where clients find the program.
#pragma once
#include <QDBusContext>
#include <QPlainTextEdit>
#include <QMainWindow>
#include <QObject>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "sancor_server.h"

inline constexpr const char* kSancorProgId = "sancor.Document";
inline constexpr const char* kSancorClsid = "{BFF5A004-FF35-11D3-A8DE-004095104CAD}";
inline constexpr const char* kSancorService = "sancor.Document";
inline constexpr const char* kSancorPath = "/sancor/Document";
inline constexpr const char* kSancorInterface = "sancor.Document";
inline constexpr const char* kSancorStoreFailed = "sancor.Document.Error.StoreFailed";

class CSancorDoc : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "sancor.Document")
 public:
  explicit CSancorDoc(sancor::CSancorServer& server, QObject* parent = nullptr);

 public slots:
  short UpdateGroup(const QByteArray& record);
  short DeleteGroup(const QString& name);
  short DeleteTerminal(uint address);
  short UpdateTerm(const QByteArray& record);
  void SetIPParams(const QString& address, const QString& mask, const QString& gateway);
  void GetIPParams(QString& address, QString& mask, QString& gateway);
  void ChangeGroup(uint address, const QString& group);
  void SetSettings(const QByteArray& settings);
  QByteArray GetSettings();
  short IsAnotherRunning(uint& address);
  short SetGroupName(const QString& oldName, const QString& newName);
  void KavadropGroupNow(const QString& group);

 private:
  bool SizeIs(const char* method, const QByteArray& bytes, size_t size);
  // After the store refused a change: a D-Bus error naming what is wrong
  // with the name, when it is no group name (true then).
  bool NameRefused(const char* method, const std::string& name);
  // A change the store refused: the D-Bus error StoreFailed with its text.
  void StoreFailed(const sancor::StoreError& error);
  sancor::CSancorServer& server_;
};

class CSancorFrame : public QMainWindow {
  Q_OBJECT
 public:
  CSancorFrame();
  // The window keeps the newest lines only.
  static constexpr int kLines = 2000;
  // Appends a log line (any thread); lines are shown in batches, so that a
  // busy server never floods the window thread.
  void AddLine(const QString& line);
  // Command 5000: address, mask, gateway and the interface of the chosen
  // adapter, under "AdapterMutex".
  bool RefreshIp(sancor::OwnIp& ip, std::string& interface);
  // Command 5001: a pool address (network order), -1 when none.
  int64_t PoolAddress(uint32_t server, const kavadrop::Mac& mac);

 public slots:
  // The session bus went away: the session is over and no client can reach
  // the server any more, so it ends.
  void OnBusGone();

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  void Flush();
  QPlainTextEdit* list_;
  std::mutex pendingMutex_;
  std::deque<QString> pending_;  // lines not yet shown, the newest kLines at most
  bool flushQueued_ = false;
};

bool RegisterSancorServer(const std::string& program);
