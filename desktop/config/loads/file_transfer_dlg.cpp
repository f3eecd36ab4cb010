// The File Transfer dialog and its worker (see file_transfer_dlg.h).
#include "file_transfer_dlg.h"

#include <QApplication>

#include "corvala_doc.h"
#include "field_text.h"
#include "platform/machine.h"
#include "platform/msgbox.h"
#include "ui_FileTransferDlg.h"

// Runs a subclass's Transfer() on a worker thread and carries its reports to the window thread.
// The worker stores texts under mu_ and then emits a signal; OnTransferUpdate copies them under
// the same lock and fills the controls. The button text doubles as the end mark: RunTransfer sets
// "Close" only once Transfer() has returned, so a kind must have set m_succeeded, m_errorCode and
// its cause by then. OnInitDialog starts the worker, and OnTransferUpdate joins it before ending
// the dialog or showing a failure.
CFileTransferDlg::CFileTransferDlg(int sending, int port, int baudRate, int responseBaudRate, QWidget* parent)
    : CDialog(parent),
      m_sending(sending),
      m_port(port),
      m_baudRate(baudRate),
      m_responseBaudRate(responseBaudRate),
      ui_(std::make_unique<Ui::FileTransferDlg>()) {
  ui_->setupUi(this);
  connect(this, &CFileTransferDlg::transferUpdate, this, &CFileTransferDlg::OnTransferUpdate, Qt::QueuedConnection);
  connect(this, &CFileTransferDlg::progressChanged, ui_->id1062, &QProgressBar::setValue, Qt::QueuedConnection);
  cancelTimer_.setSingleShot(true);
  cancelTimer_.setInterval(100);
  connect(&cancelTimer_, &QTimer::timeout, this, &CFileTransferDlg::OnTransferUpdate);
}

CFileTransferDlg::~CFileTransferDlg() {
  m_cancelRequested = 1;
  JoinWorker();
}

std::string TransferFailedText(int code, const std::string& cause) {
  std::string text = "Transfer Failed.  Error code:" + std::to_string(code);
  if (code == -914) text += ", Connection cancelled by remote.";
  if (code == -909) text += ", Timeout.";
  if (code == -908) text += ", Max error count exceeded.";
  if (!cause.empty()) text += "\n\n" + cause;
  return text;
}

// Rounds down, so 999 of 1000 bytes gives 99; 100 appears only once `done` reaches `total`, and a
// `done` beyond it stays at 100.
int CFileTransferDlg::Percent(uint64_t done, uint64_t total) {
  if (total == 0) return 0;
  if (done >= total) return 100;
  return static_cast<int>(done * 100 / total);
}

// The lock is released before the signal is emitted; the slot takes the same mutex later, on the
// window thread.
void CFileTransferDlg::SetStatus(const std::string& text) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    m_statusText = text + "...";
  }
  emit transferUpdate();
}

void CFileTransferDlg::SetFileText(const std::string& text) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    m_fileText = text;
  }
  emit transferUpdate();
}

void CFileTransferDlg::SetProgress(int percent) { emit progressChanged(percent); }

void CFileTransferDlg::SetCause(const std::string& text) {
  std::lock_guard<std::mutex> lock(mu_);
  m_cause = text;
}

// The stored status carries the dots SetStatus added, so "Connecting..." comes back as
// "Connecting".
std::string CFileTransferDlg::Cause() const {
  std::lock_guard<std::mutex> lock(mu_);
  if (!m_cause.empty()) return m_cause;
  // Without a cause of its own the failed step's status says what failed;
  // a bare "Transfer failed" would only repeat the first line.
  std::string step = m_statusText;
  while (!step.empty() && step.back() == '.') step.pop_back();
  if (step.size() == 15 && plat::name_equal(step, "Transfer failed")) return {};
  return step;
}

void CFileTransferDlg::SetButtonText(const std::string& text) {
  std::lock_guard<std::mutex> lock(mu_);
  m_buttonText = text;
}

std::string CFileTransferDlg::StatusText() const {
  std::lock_guard<std::mutex> lock(mu_);
  return m_statusText;
}

std::string CFileTransferDlg::FileText() const {
  std::lock_guard<std::mutex> lock(mu_);
  return m_fileText;
}

std::string CFileTransferDlg::ButtonText() const {
  std::lock_guard<std::mutex> lock(mu_);
  return m_buttonText;
}

void CFileTransferDlg::OnInitDialog() {
  worker_ = std::thread([this] { RunTransfer(); });
}

void CFileTransferDlg::RunTransfer() {
  SetButtonText("Cancel");
  emit transferUpdate();
  Transfer();
  SetButtonText("Close");
  emit transferUpdate();
}

void CFileTransferDlg::JoinWorker() {
  if (worker_.joinable()) worker_.join();
}

// Runs for each queued update and for each tick of cancelTimer_. It works on copies of the texts,
// so mu_ is not held while widgets change or a box is open.
void CFileTransferDlg::OnTransferUpdate() {
  std::string status, file, button;
  {
    std::lock_guard<std::mutex> lock(mu_);
    status = m_statusText;
    file = m_fileText;
    button = m_buttonText;
  }
  ui_->id1063->setText(QString::fromStdString(status));
  ui_->id1064->setText(FieldText(file));
  if (m_cancelRequested) {
    if (button != "Close") {
      // The worker still runs: look again shortly, without blocking.
      if (!cancelTimer_.isActive()) cancelTimer_.start();
      return;
    }
    // "Close" is set as the worker's last step but one, so this join waits only for its final
    // emit.
    JoinWorker();
    EndDialog(m_succeeded ? plat::IDOK : plat::IDCANCEL);
    return;
  }
  ui_->id2->setText(QString::fromStdString(button));
  if (button != "Close") return;
  JoinWorker();
  if (m_succeeded) {
    EndDialog(plat::IDOK);
    return;
  }
  if (m_failureShown) return;
  // Set before the box opens: the box runs its own event loop, in which a further queued update
  // may arrive and would otherwise show a second box.
  m_failureShown = true;
  QApplication::beep();
  plat::message_box(TransferFailedText(m_errorCode, Cause()), kCorvalaTitle, plat::MB_OK);
}

// Also serves the "Close" button after a failure: the button text is then already "Close", so the
// update ends the dialog without starting the timer.
void CFileTransferDlg::OnCancel() {
  m_cancelRequested = 1;
  {
    std::lock_guard<std::mutex> lock(mu_);
    m_statusText = "Processing Cancel request...";
  }
  emit transferUpdate();
}
