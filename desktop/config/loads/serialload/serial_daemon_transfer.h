// The serial load: the transfer kind that sends a terminal its files in the
// serial load stream (per file: size, data, CRC; or one program image raw)
// over the cradle's COM port, after stopping the serial daemon `kelp` that
// holds the port and starting it again afterwards.
//
// CSerialDaemonTransfer is the worker side of the File Transfer dialog's
// serial-daemon kind: the dialog (CSerialDaemonTransferDlg) gives it a
// TransferHost for its status line, progress bar, cancel flag and the
// instruction box, and runs Transfer() on its worker thread. Every wait is
// in device time (plat::clock).
#pragma once
#include <cstdint>
#include <string>

#include "transfer_file.h"

#include "transfer_host.h"

class SerialTransferHost : public TransferHost {
 public:
  // Hides the dialog, shows `text` in a message box (OK), shows it again.
  virtual void ShowInstructions(const std::string& text) = 0;
};

class CSerialDaemonTransfer {
 public:
  // `port` 0 is COM1. `files` is owned by the caller.
  CSerialDaemonTransfer(SerialTransferHost& host, int port, int baudRate, const CTransferList* files,
                        int programLoad, bool hardwareFlow);

  void Transfer();

  // The instruction text of a program load at `baud`.
  static std::string ProgramLoadInstructions(int baud);

  int m_port;
  int m_baudRate;
  const CTransferList* m_fileList;
  int m_programLoad;
  bool m_hardwareFlow;
  std::string m_fileText;
  int m_errorCode = 0;
  int m_succeeded = 0;
  // The LAN number of the daemon that this transfer stopped (-1: none).
  int m_stoppedLan = -1;

 private:
  bool SendFileSerial();
  // Writes all bytes, retrying ("Waiting") after a failed write; false when
  // the port took nothing for 30 s or a cancel ended the retries.
  bool WriteAll(const uint8_t* p, size_t n, uint32_t& crc, bool count);
  void StopSerialDaemon();
  void RestartSerialDaemon();

  SerialTransferHost& m_host;
  void* m_handle = nullptr;
  int64_t m_sent = 0;
  int64_t m_size = 0;
};
