// The File Transfer dialog: the base of every transfer kind. It runs the
// kind's Transfer() on a worker thread of its own and shows what the worker
// reports: the current step (control 1063, every status ending in "..."),
// the file (1064) and the progress (1062, 0 to 100); its one button reads
// "Cancel" while the worker runs and "Close" after it.
//
// The worker never touches a widget. It writes the texts (under a lock) and
// emits transferUpdate() (the original's posted WM_TRANSFER_UPDATE) or
// progressChanged(); both reach the window thread queued, where
// OnTransferUpdate shows them and ends the dialog. The end:
//   - success: the dialog closes at once with IDOK, no message;
//   - failure: one beep and one box "Transfer Failed.  Error code:%d" (with
//     ", Connection cancelled by remote." for -914, ", Timeout." for -909,
//     ", Max error count exceeded." for -908) and, after a blank line, the
//     cause: what the kind gave SetCause (the step, the file or folder and
//     why: the device's error, the server's reply, the system's reason),
//     else the last status; the dialog stays with "Close", which ends it
//     with IDCANCEL;
//   - Cancel (the button, Escape or the close box) sets the request that
//     Transfer() polls and shows "Processing Cancel request..."; a 100 ms
//     timer looks again until the worker has ended, then the dialog closes
//     with IDOK or IDCANCEL by whether the transfer succeeded.
// The worker is joined before the dialog ends (and by the destructor).
#pragma once
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "dialog.h"

namespace Ui {
class FileTransferDlg;
}

// The original's private message for a worker's update.
inline constexpr int WM_TRANSFER_UPDATE = 0x899;

class CFileTransferDlg : public CDialog {
  Q_OBJECT

 public:
  // The serial values are placeholders for kinds that do not use them.
  CFileTransferDlg(int sending, int port, int baudRate, int responseBaudRate, QWidget* parent = nullptr);
  ~CFileTransferDlg() override;

  // Worker side: the step (gains "..."), the file text, the progress.
  void SetStatus(const std::string& text);
  void SetFileText(const std::string& text);
  void SetProgress(int percent);
  // Why the transfer failed, for the failure box: the step and what names
  // the cause (a path and the device's error, the server and its reply).
  void SetCause(const std::string& text);
  // Percent of `done` bytes out of `total`, in 64 bits (0 for an empty file).
  static int Percent(uint64_t done, uint64_t total);
  bool CancelRequested() const { return m_cancelRequested.load(); }

  // What the controls show or will show (tests, subclasses).
  std::string StatusText() const;
  std::string FileText() const;
  std::string ButtonText() const;
  std::string Cause() const;

  const int m_sending;
  const int m_port;
  const int m_baudRate;
  const int m_responseBaudRate;
  std::atomic<int> m_succeeded{0};
  std::atomic<int> m_errorCode{0};
  std::atomic<int> m_cancelRequested{0};

 signals:
  void transferUpdate();
  void progressChanged(int percent);

 protected:
  // The kind's work, on the worker thread.
  virtual void Transfer() = 0;
  void OnInitDialog() override;
  void OnCancel() override;
  // Enter does not end a transfer.
  void OnOK() override {}

 private:
  void RunTransfer();
  void OnTransferUpdate();
  void JoinWorker();
  void SetButtonText(const std::string& text);

  std::unique_ptr<Ui::FileTransferDlg> ui_;
  std::thread worker_;
  mutable std::mutex mu_;
  std::string m_statusText, m_fileText, m_buttonText, m_cause;
  bool m_failureShown = false;
  QTimer cancelTimer_;
};

// The failure message for an error code; a cause follows after a blank line.
std::string TransferFailedText(int code, const std::string& cause = {});
