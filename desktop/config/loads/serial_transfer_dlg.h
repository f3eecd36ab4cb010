// The File Transfer dialog's serial kinds: the serial load with the daemon
// hand-over (CSerialDaemonTransferDlg) and the four protocol kinds
// (CXmodemTransferDlg, CYmodemTransferDlg, CYmodemBatchTransferDlg,
// CZmodemTransferDlg). Each is a CFileTransferDlg whose Transfer() hands the
// work to its worker in serialload (CSerialDaemonTransfer, Run*Transfer) and
// is that worker's TransferHost: status, file text and progress go to the
// dialog's controls through its queued updates, the cancel flag is the
// dialog's. The serial load's instruction box is shown with the dialog
// hidden and the dialog comes back once the box is answered.
//
// InstallSerialTransferKinds() puts the protocol kinds into the Terminal
// Loader's dispatch table (rows XMODEM, YMODEM, YMODEMBATCH, ZMODEM); the
// serial load is run by the makers' load procedures that need it.
#pragma once
#include <string>

#include "file_transfer_dlg.h"
#include "modem_transfers.h"
#include "serial_daemon_transfer.h"
#include "transfer_file.h"

// The TransferHost side every serial kind shares.
class CSerialTransferDlgBase : public CFileTransferDlg, public SerialTransferHost {
  Q_OBJECT

 public:
  CSerialTransferDlgBase(int sending, int port, int baudRate, int responseBaudRate, const CTransferList* fileList,
                         QWidget* parent);

  const CTransferList* m_fileList;

  void SetStatus(const std::string& text) override { CFileTransferDlg::SetStatus(text); }
  void SetFileText(const std::string& text) override { CFileTransferDlg::SetFileText(text); }
  void SetProgress(int percent) override { CFileTransferDlg::SetProgress(percent); }
  void SetCause(const std::string& text) override { CFileTransferDlg::SetCause(text); }
  bool CancelRequested() override { return CFileTransferDlg::CancelRequested(); }
  // Worker side: hides the dialog, shows `text` (OK) and shows the dialog
  // again.
  void ShowInstructions(const std::string& text) override;

 protected:
  // The protocol kinds' parameters from the dialog's values.
  ModemTransferParams Params() const;
  // Takes a worker's result into the dialog.
  void TakeResult(const ModemTransferResult& r);
};

class CSerialDaemonTransferDlg : public CSerialTransferDlgBase {
  Q_OBJECT

 public:
  CSerialDaemonTransferDlg(int sending, int port, int baudRate, int responseBaudRate, const CTransferList* fileList,
                           int programLoad, bool hardwareFlow, QWidget* parent = nullptr);

  const int m_programLoad;
  const bool m_hardwareFlow;

 protected:
  void Transfer() override;
};

class CXmodemTransferDlg : public CSerialTransferDlgBase {
  Q_OBJECT

 public:
  CXmodemTransferDlg(int sending, int port, int baudRate, int responseBaudRate, const CTransferList* fileList,
                     QWidget* parent = nullptr)
      : CSerialTransferDlgBase(sending, port, baudRate, responseBaudRate, fileList, parent) {}

 protected:
  void Transfer() override { TakeResult(RunXmodemTransfer(*this, Params())); }
};

class CYmodemTransferDlg : public CSerialTransferDlgBase {
  Q_OBJECT

 public:
  CYmodemTransferDlg(int sending, int port, int baudRate, int responseBaudRate, const CTransferList* fileList,
                     QWidget* parent = nullptr)
      : CSerialTransferDlgBase(sending, port, baudRate, responseBaudRate, fileList, parent) {}

  // Cleared for terminals of the maker "CompSee".
  bool m_hardwareHandshake = true;

 protected:
  void Transfer() override {
    ModemTransferParams p = Params();
    p.hardwareHandshake = m_hardwareHandshake;
    TakeResult(RunYmodemTransfer(*this, p));
  }
};

class CYmodemBatchTransferDlg : public CSerialTransferDlgBase {
  Q_OBJECT

 public:
  CYmodemBatchTransferDlg(int sending, int port, int baudRate, int responseBaudRate, const CTransferList* fileList,
                          QWidget* parent = nullptr)
      : CSerialTransferDlgBase(sending, port, baudRate, responseBaudRate, fileList, parent) {}

 protected:
  void Transfer() override { TakeResult(RunYmodemBatchTransfer(*this, Params())); }
};

class CZmodemTransferDlg : public CSerialTransferDlgBase {
  Q_OBJECT

 public:
  CZmodemTransferDlg(int sending, int port, int baudRate, int responseBaudRate, const CTransferList* fileList,
                     QWidget* parent = nullptr)
      : CSerialTransferDlgBase(sending, port, baudRate, responseBaudRate, fileList, parent) {}

 protected:
  void Transfer() override { TakeResult(RunZmodemTransfer(*this, Params())); }
};

// Sets the Terminal Loader's XMODEM, YMODEM, YMODEMBATCH and ZMODEM rows.
void InstallSerialTransferKinds();
