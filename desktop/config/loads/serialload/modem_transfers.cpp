// The serial protocol transfer kinds: see modem_transfers.h.
#include "modem_transfers.h"

#include <sched.h>

#include <cerrno>
#include <system_error>

#include "file_engine.h"
#include "platform/clock.h"
#include "platform/serial.h"
#include "serial_link.h"
#include "xymodem.h"
#include "zmodem.h"

int CTransferMonitor::CheckAbort() { return m_host.CancelRequested() ? modem::kCancelled : 0; }

int CTransferMonitor::ReportProgress(int status) {
  if (m_host.CancelRequested()) return 0;
  if (status == 0 && m_fileSize > 0) m_host.SetProgress(int(m_bytesDone * 100 / m_fileSize));
  ::sched_yield();
  return status;
}

bool CTransferMonitor::ReportStatus(const std::string& text) {
  m_host.SetStatus(text);
  return m_zmodem && text.find("SendDataFrame") != std::string::npos;
}

namespace {

enum class Kind { X, Y, Z };

std::string port_name(int port) { return "COM" + std::to_string(port + 1); }

// Opens and sets the line; on a failure reports it and returns null.
std::unique_ptr<plat::SerialPort> open_line(TransferHost& host, int port, int baud, bool handshake,
                                            ModemTransferResult& r) {
  plat::SerialPort::OpenResult opened = plat::SerialPort::OpenResult::Ok;
  auto line = plat::SerialPort::open(port_name(port), &opened);
  const int error = errno;
  auto fail = [&](const char* text) {
    host.SetStatus(text);
    host.SetCause(std::string(text) + "\n" + SerialPortProblem(port_name(port), opened, line ? 0 : error));
    r.errorCode = modem::kProgramError;
    plat::clock::sleep_ms(100);
    return nullptr;
  };
  if (!line) return fail("Error opening serial port");
  plat::SerialSettings s;
  s.baud = baud;
  if (!line->configure(s)) return fail("Error setting serial port parameters");
  if (handshake) {
    s.rtscts = true;
    if (!line->configure(s)) return fail("Error setting hardware handshaking");
  }
  return line;
}

// The file that failed a transfer and why, on a line of its own; empty
// when the files were not the cause.
std::string file_problem(const CFileEngine& files) {
  return files.problem().empty() ? std::string() : "\n" + files.problem();
}

ModemTransferResult run_per_file(TransferHost& host, const ModemTransferParams& p, Kind kind) {
  ModemTransferResult r;
  if (!p.files) return r;
  for (const auto& e : *p.files) {
    if (e.IsCommand()) continue;
    std::string fileText = e.m_source;
    const bool response = fileText == "response.bat";
    const int baud = response ? p.responseBaudRate : p.baudRate;
    auto line = open_line(host, p.port, baud, kind == Kind::Y && p.hardwareHandshake, r);
    if (!line) return r;
    host.SetProgress(0);
    host.SetStatus(p.sending ? "Starting file download" : "Starting file upload");
    std::filesystem::path base = p.home;
    if (kind != Kind::X && p.sending && e.m_target.find('\\') != std::string::npos &&
        e.m_target.size() <= e.m_source.size()) {
      std::string prefix = e.m_source.substr(0, e.m_source.size() - e.m_target.size());
      for (auto& c : prefix)
        if (c == '\\') c = '/';
      base = p.home / prefix;
      fileText = e.m_target;
    }
    host.SetFileText(fileText);
    CFileEngine files(base, kind != Kind::Z);
    CTransferMonitor monitor(host, kind == Kind::Z);
    modem::SerialLink link(*line);
    int result;
    if (!p.sending && !response) {
      switch (kind) {
        case Kind::X: result = modem::xmodem_receive(link, files, monitor, fileText); break;
        case Kind::Y: result = modem::ymodem_receive(link, files, monitor, fileText); break;
        default: result = modem::zmodem_receive(link, files, monitor); break;
      }
    } else {
      switch (kind) {
        case Kind::X: result = modem::xmodem_send(link, files, monitor, fileText); break;
        case Kind::Y: result = modem::ymodem_send(link, files, monitor, fileText); break;
        default: result = modem::zmodem_send(link, files, monitor, fileText); break;
      }
    }
    if (result != 0) {
      host.SetStatus("Transfer failed");
      host.SetCause("Transfer failed\n" + fileText + (!p.sending && !response ? " from" : " to") +
                    " the terminal on " + port_name(p.port) + " at " + std::to_string(baud) + " baud." +
                    file_problem(files));
      r.errorCode = result;
      return r;
    }
    host.SetStatus("Transfer successful");
    line.reset();
    plat::clock::sleep_ms(2000);
  }
  r.succeeded = 1;
  return r;
}

}  // namespace

std::string SerialPortProblem(const std::string& port, plat::SerialPort::OpenResult opened, int error) {
  using R = plat::SerialPort::OpenResult;
  switch (opened) {
    case R::NotMapped:
      return port + " is not mapped to a serial port of this computer (the machine's setting .machine/serial).";
    case R::Busy: return port + " is in use by another program.";
    case R::Failed: return port + ": " + std::error_code(error, std::generic_category()).message() + ".";
    case R::Ok: break;
  }
  return port + " refused the line settings.";
}

ModemTransferResult RunXmodemTransfer(TransferHost& host, const ModemTransferParams& p) {
  return run_per_file(host, p, Kind::X);
}
ModemTransferResult RunYmodemTransfer(TransferHost& host, const ModemTransferParams& p) {
  return run_per_file(host, p, Kind::Y);
}
ModemTransferResult RunZmodemTransfer(TransferHost& host, const ModemTransferParams& p) {
  return run_per_file(host, p, Kind::Z);
}

ModemTransferResult RunYmodemBatchTransfer(TransferHost& host, const ModemTransferParams& p) {
  ModemTransferResult r;
  std::string fileText;
  if (p.files)
    for (const auto& e : *p.files) {
      if (e.IsCommand()) continue;
      if (!fileText.empty()) fileText += ";";
      fileText += e.m_source;
    }
  host.SetFileText(fileText);
  int result = modem::kProgramError;
  if (auto line = open_line(host, p.port, p.baudRate, true, r)) {
    CFileEngine files(p.home, true);
    CTransferMonitor monitor(host, false);
    modem::SerialLink link(*line);
    if (p.sending) {
      host.SetStatus("Starting file download");
    } else {
      host.SetProgress(0);
      host.SetStatus("Starting file upload");
    }
    if (!p.sending && fileText != "response.bat") result = modem::ymodem_receive(link, files, monitor, "");
    else result = modem::ymodem_send(link, files, monitor, fileText);
    if (result == 0) {
      host.SetStatus("Transfer successful");
    } else {
      host.SetStatus("Transfer failed");
      host.SetCause("Transfer failed\n" + fileText + (!p.sending && fileText != "response.bat" ? " from" : " to") +
                    " the terminal on " +
                    port_name(p.port) + " at " + std::to_string(p.baudRate) + " baud." + file_problem(files));
      r.errorCode = result;
    }
  }
  plat::clock::sleep_ms(2000);
  r.succeeded = result == 0 ? 1 : 0;
  return r;
}
