// The XMODEM, YMODEM, YMODEM batch and ZMODEM transfer kinds: the workers of
// the File Transfer dialog's kinds CXmodemTransferDlg, CYmodemTransferDlg,
// CYmodemBatchTransferDlg and CZmodemTransferDlg. Each takes the load's
// parameters and the dialog's TransferHost, opens the port per file (per run
// for the batch), sets the line, runs the protocol engine with the
// dialog's CTransferMonitor and a CFileEngine, and reports through the host.
//
// Names are resolved from the configuration home without changing the
// process's current folder: a YMODEM or ZMODEM send of an entry whose target
// has a folder reads the file from the home joined with the part of its
// source before the target, and sends the target's name with its folder;
// any other entry is sent under the file's own name, without the folders
// of its source (the batch kind sends its sources as they are).
#pragma once
#include <filesystem>
#include <string>

#include "modem_io.h"
#include "platform/serial.h"
#include "transfer_file.h"
#include "transfer_host.h"

// The dialog as the engines' progress monitor.
class CTransferMonitor : public modem::Monitor {
 public:
  CTransferMonitor(TransferHost& host, bool zmodem) : m_host(host), m_zmodem(zmodem) {}
  int CheckAbort() override;
  int ReportProgress(int status) override;
  bool ReportStatus(const std::string& text) override;

 private:
  TransferHost& m_host;
  bool m_zmodem;
};

struct ModemTransferParams {
  bool sending = true;        // to the terminal
  int port = 0;               // 0 = COM1
  int baudRate = 115200;
  int responseBaudRate = 115200;  // for "response.bat"
  const CTransferList* files = nullptr;
  std::filesystem::path home;  // the configuration home
  bool hardwareHandshake = true;  // YMODEM (per file): false for CompSee terminals
};

struct ModemTransferResult {
  int errorCode = 0;
  int succeeded = 0;
};

// Waits between files and after a failure, in device time; tests shorten
// them with the device clock's scale.
ModemTransferResult RunXmodemTransfer(TransferHost& host, const ModemTransferParams& p);
ModemTransferResult RunYmodemTransfer(TransferHost& host, const ModemTransferParams& p);
ModemTransferResult RunYmodemBatchTransfer(TransferHost& host, const ModemTransferParams& p);
ModemTransferResult RunZmodemTransfer(TransferHost& host, const ModemTransferParams& p);

// What kept a port from working, for a failure's cause: "COM1 is not mapped
// to a serial port of this computer ...", "... is in use by another
// program", the system's reason (`error`), or the line settings refused.
std::string SerialPortProblem(const std::string& port, plat::SerialPort::OpenResult opened, int error);
