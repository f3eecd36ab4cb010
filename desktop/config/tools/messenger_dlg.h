// The Terminal Messenger (Tools > Terminal Messenger...): sends a text to
// chosen terminals, keeps the terminal list built from address ranges,
// starts the ping tool on the chosen terminals and asks every terminal the
// ping tool reports for its login id, which the login listener records in
// login.txt of the configuration home.
//
// The list holds dotted addresses sorted as text, each item carrying its
// address; the profile keeps the list (written by Add only), the last
// message and range, and Settings\Operations\RequestLogin. Messages and
// login requests are TermControl datagrams to the terminal's UDP port 1802,
// each from a new socket. The login listener is a thread on UDP port 1805
// that waits one second at a time until the halt flag is set; it takes a
// reply only from an address this dialog asked, writes the line itself and
// hands every message box to the window thread (a login.txt that cannot be
// read or written among them, with its path and cause).
//
// While shown the dialog is the window endpoint "#32770" titled "Terminal
// Messenger", so the ping tool finds it and sends WM_COPYDATA with an
// address it pinged; the address must be one of the list's.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dialog.h"
#include "platform/window.h"

namespace Ui {
class MessengerDlg;
}

// Where the messenger talks; tests move it onto loopback addresses.
struct MessengerNet {
  uint32_t local = 0;           // own address of the sockets (host order); 0: any
  uint16_t controlPort = 1802;  // the terminals' port
  uint16_t loginPort = 1805;    // the listener's port
};

class CMessengerDlg : public CDialog {
  Q_OBJECT

 public:
  explicit CMessengerDlg(QWidget* parent = nullptr, MessengerNet net = {});
  ~CMessengerDlg() override;

  // Adds the From..To range to the list (the Add button).
  void AddAddressRange();
  // Sends one datagram [type][length][data] to `address`, port 1802, from a
  // new socket; false after the error box.
  bool SendTermMessage(uint32_t address, uint8_t type, const std::string& data);
  // What a ping notice (WM_COPYDATA) does with its bytes.
  void OnPingSuccess(const std::string& data);

  std::vector<std::string> Items() const;
  bool ListenerRunning() const { return listening_; }
  int PingProcess() const { return m_pingProcess; }
  plat::win::Hwnd Window() const { return hwnd_; }

 signals:
  void listenerMessage(QString text);

 protected:
  void OnInitDialog() override;
  void OnCancel() override;
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  void OnSend();
  void OnPing();
  void OnRemove();
  void OnRemoveAll();
  void OnSelectAll(bool select);
  void OnRequestLogin();
  void UpdateSend();
  void SaveList();
  bool AddItem(uint32_t address);
  void StartListener();
  void LoginListenerThread();
  bool ReceiveLogin();
  void EndPingProcess();

  std::unique_ptr<Ui::MessengerDlg> ui_;
  MessengerNet net_;
  int m_socket = -1;
  std::atomic<bool> m_halt{false};
  std::atomic<bool> listening_{false};
  std::thread m_listener;
  pid_t m_pingProcess = -1;
  std::mutex askedLock_;
  std::set<uint32_t> asked_;  // addresses sent "LOGIN"
  plat::win::Hwnd hwnd_ = 0;
  bool closing_ = false;
};

void RunTerminalMessenger(QWidget* parent);
