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

// Where one entry's file is found and under which name the engine opens
// (and YMODEM and ZMODEM send) it, and the name the dialog shows.
struct EntryNames {
  std::filesystem::path base;  // the folder the file engine works in
  std::string engine;          // the name given to the engine
  std::string shown;           // the dialog's file text
};

std::filesystem::path home_folder(const std::filesystem::path& home, std::string folder) {
  for (auto& c : folder)
    if (c == '\\') c = '/';
  return home / folder;
}

// A send of YMODEM or ZMODEM names the file by its own name, without the
// folders of its source in the configuration home; only a target that
// holds a backslash keeps its folder in the name sent, the file then being
// read from the part of the source before that target. XMODEM sends no
// name, and a receive stores the file under its source in the home.
EntryNames entry_names(const ModemTransferParams& p, Kind kind, const CTransferFile& e) {
  EntryNames n{p.home, e.m_source, e.m_source};
  if (kind == Kind::X || !p.sending) return n;
  if (e.m_target.find('\\') != std::string::npos && e.m_target.size() <= e.m_source.size()) {
    n.base = home_folder(p.home, e.m_source.substr(0, e.m_source.size() - e.m_target.size()));
    n.engine = n.shown = e.m_target;
    return n;
  }
  const size_t cut = e.m_source.find_last_of("\\/");
  if (cut == std::string::npos) return n;
  n.base = home_folder(p.home, e.m_source.substr(0, cut + 1));
  n.engine = e.m_source.substr(cut + 1);
  return n;
}

int run_protocol(Kind kind, bool receive, modem::SerialLink& link, CFileEngine& files, CTransferMonitor& monitor,
                 const std::string& name) {
  if (receive) {
    switch (kind) {
      case Kind::X: return modem::xmodem_receive(link, files, monitor, name);
      case Kind::Y: return modem::ymodem_receive(link, files, monitor, name);
      default: return modem::zmodem_receive(link, files, monitor);
    }
  }
  switch (kind) {
    case Kind::X: return modem::xmodem_send(link, files, monitor, name);
    case Kind::Y: return modem::ymodem_send(link, files, monitor, name);
    default: return modem::zmodem_send(link, files, monitor, name);
  }
}

ModemTransferResult run_per_file(TransferHost& host, const ModemTransferParams& p, Kind kind) {
  ModemTransferResult r;
  if (!p.files) return r;
  for (const auto& e : *p.files) {
    if (e.IsCommand()) continue;
    const bool response = e.m_source == "response.bat";
    const int baud = response ? p.responseBaudRate : p.baudRate;
    auto line = open_line(host, p.port, baud, kind == Kind::Y && p.hardwareHandshake, r);
    if (!line) return r;
    host.SetProgress(0);
    host.SetStatus(p.sending ? "Starting file download" : "Starting file upload");
    const EntryNames names = entry_names(p, kind, e);
    const std::string& fileText = names.shown;
    host.SetFileText(fileText);
    CFileEngine files(names.base, kind != Kind::Z);
    CTransferMonitor monitor(host, kind == Kind::Z);
    modem::SerialLink link(*line);
    const int result = run_protocol(kind, !p.sending && !response, link, files, monitor, names.engine);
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
