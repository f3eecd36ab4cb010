// Device commands and local printing: the TIP handlers that act on the
// device rather than on the screen or the input field.
//
//   reset, echo, query    replies go up through SendToHost
//   bell, sound, clock    the terminal server's tones; the device clock (an
//                         offset kept by the machine, never the computer's)
//   scanner, key click,   settings handed to the servers and remembered
//   time-outs
//   serial input port     TIP X D opens the terminal's serial port for the
//                         field editor to read (SerialReadByte)
//   long scans            TIP Y K hands out a long scan in pieces of 80
//   printing              TIP D collects print data in an 8192-byte buffer;
//                         D with length 0 prints it on the printer that Y A
//                         chose: a serial printer (a COMn: port, opened with
//                         termios), an IrDA printer, or the label printer of
//                         the printer terminal through pexlib.
//
// Serial ports are device names "COMn:", opened through the platform's port
// map (platform/serial.h); a name without a mapping cannot be opened.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>

#include "cfg_load.h"
#include "core.h"
#include "zelutil.h"
#include "pexlib.h"
#include "platform/clock.h"
#include "platform/machine.h"
#include "platform/msgbox.h"
#include "platform/named.h"
#include "platform/serial.h"
#include "platform/text.h"
#include "platform/wintypes.h"

namespace {

struct SoundState {
  int volume = 1;
  int bell_duration = 150, bell_frequency = 1000;
  int scan_duration = 150, scan_frequency = 1000;
};
SoundState g_sound;

struct PrinterSettings {
  int baud = 0;
  int parity = 0;     // 0 none, 1 even, 2 odd, 3 mark, 4 space
  int data_bits = 0;
  int stop_bits = 0;  // 1 one, 2 two
  int flow = 0;       // 0 none, 1 RTS on, 2 XON/XOFF
  int port = 0;       // 0 the terminal server's printer port, else COMn:
  int extra1 = 0, extra2 = 0;
  bool irda = false;
};

constexpr int kPrintBufferSize = 8192;
constexpr int kLongScanPiece = 80;

struct DeviceCommandState {
  uint8_t print_buf[kPrintBufferSize] = {};
  int print_len = 0;
  int printer_type = 0;
  PrinterSettings settings;
  bool reprint = false;
  int zt_byte = 0;
  std::unique_ptr<plat::SerialPort> print_port;
  std::unique_ptr<plat::SerialPort> input_port;
  int scanner_type = 0;
  int key_click = 1;
  int backlight_timeout = 0;
  DeviceReplySender sender = nullptr;
};
DeviceCommandState g_dc;

int reply(const uint8_t* data, int length) {
  if (g_dc.sender) return g_dc.sender(data, length);
  return SendToHost(data, length);
}

int length_byte(const uint8_t* frame) { return frame[1]; }

int report(int message, const char* function, int code) {
  ReportError(message, function, code, __FILE__, __LINE__);
  return ZR_REPORTED;
}

int box(const std::string& text, const char* caption, uint32_t flags = plat::MB_OK) {
  return plat::message_box(text, caption, flags);
}

bool ask_reprint() {
  return box("Reprint label(s)?", "Printing", plat::MB_YESNO | plat::MB_ICONQUESTION | plat::MB_DEFBUTTON2) ==
         plat::IDYES;
}

// Decimal text of a frame from byte `from` to its end, at most `cap` - 1 bytes.
std::string frame_text(const uint8_t* frame, int from, size_t cap = 64) {
  std::string t;
  const int end = 2 + length_byte(frame);
  for (int i = from; i < end && t.size() + 1 < cap; ++i) {
    if (frame[i] == 0) break;
    t += char(frame[i]);
  }
  return t;
}

// ---------------------------------------------------------------- serial ports

// The port's line from the printer settings (parity 0 none, 1 even, 2 odd,
// 3 mark, 4 space; flow 2 XON/XOFF).
bool configure_port(plat::SerialPort& port, const PrinterSettings& s) {
  static constexpr char kParity[] = {'N', 'E', 'O', 'M', 'S'};
  if (s.parity < 0 || s.parity > 4) return false;
  plat::SerialSettings line;
  line.baud = s.baud;
  line.data_bits = s.data_bits;
  line.parity = kParity[s.parity];
  line.stop_bits = s.stop_bits == 2 ? 2 : 1;
  line.xonxoff = s.flow == 2;
  return port.configure(line);
}

// Writes with the port's time-out: 10 ms per byte plus 1000 ms.
bool write_port(plat::SerialPort& port, const uint8_t* data, int length) {
  const uint32_t limit = uint32_t(length) * 10u + 1000u;
  return port.write(data, size_t(length), limit) == long(length);
}

std::string printer_port_name(int port) {
  if (port != 0) return "COM" + std::to_string(port) + ":";
  char16_t wide[64] = {};
  if (Dev().term && Dev().term->GetSerialPrinterPort(wide) >= 0 && wide[0]) {
    wide[63] = 0;
    return plat::u16_to_utf8(std::u16string_view(wide));
  }
  return "COM1:";
}

// ---------------------------------------------------------------- IrDA

// The IrDA stream socket of the printer (address family 26 on the device).
// This system has no IrDA sockets: the kernel lost its IrDA stack, so the
// open fails and the print ends in the "socket open" report.
class IrdaLink {
 public:
  ~IrdaLink() { close(); }
  int open() {
    fd_ = ::socket(kAfIrda, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return fd_ >= 0 ? 0 : (errno ? errno : EAFNOSUPPORT);
  }
  bool enumerate(std::string& device) {
    (void)device;
    return false;
  }
  int set_irlpt() { return EAFNOSUPPORT; }
  int connect(const char* service) {
    (void)service;
    return EAFNOSUPPORT;
  }
  bool send(const uint8_t* data, int length) {
    return fd_ >= 0 && ::send(fd_, data, size_t(length), MSG_NOSIGNAL) == length;
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  static constexpr int kAfIrda = 23;  // AF_IRDA of this system's headers
  int fd_ = -1;
};

// Polls the scan-pause event every 500 ms, at most 10 times, until reset.
void wait_event_reset(plat::HANDLE ev) {
  for (int i = 0; i < 10; ++i) {
    auto set = plat::EventIsSet(ev);
    if (!set || !*set) return;
    plat::clock::sleep_ms(500);
  }
}

void irda_steps(const uint8_t* data, int length) {
  IrdaLink link;
  int err = link.open();
  if (err != 0) {
    box("IrDA Socket Open Failed. [" + std::to_string(err) + "]", "IrDA Printer");
    return;
  }
  std::string device;
  bool found = false;
  for (int i = 0; i < 5 && !found; ++i) found = link.enumerate(device);
  if (!found) {
    box("IrDA Socket Options Failed", "IrDA Printer");
    return;
  }
  if ((err = link.set_irlpt()) != 0) {
    box("IrDA Failure Setting IrLPT " + std::to_string(err), "IrDA");
    return;
  }
  if ((err = link.connect("IrLPT")) != 0) {
    box("IrDA Connection Failure " + std::to_string(err), device.c_str());
    return;
  }
  link.send(data, length);
}

}  // namespace

void SetDeviceReplySender(DeviceReplySender fn) { g_dc.sender = fn; }

void ResetDeviceCommandDefaults() {
  g_sound = SoundState{};
  g_dc.settings = PrinterSettings{};
  g_dc.printer_type = 0;
  g_dc.reprint = false;
}

int TerminalSound(const uint8_t* frame) {
  const int length = frame[1];
  if (frame[3] != '0' && frame[3] != '1') {
    ReportError(6, "TerminalSound", 0, __FILE__, __LINE__);
    return ZR_REPORTED;
  }
  int volume = frame[3] == '1';
  std::string fields[4];
  if (length >= 3) {
    // Four comma-separated texts from byte 5, within the frame's length.
    int end = 2 + length;
    int f = 0;
    for (int i = 5; i < end && f < 4; ++i) {
      if (frame[i] == ',') ++f;
      else if (frame[i] == 0) break;
      else if (fields[f].size() < 15) fields[f] += char(frame[i]);
    }
  }
  int duration = g_sound.bell_duration, frequency = g_sound.bell_frequency;
  if (!fields[0].empty()) {
    duration = eng_read_int(fields[0].c_str());
    frequency = fields[1] == "0" ? 1000 : eng_read_int(fields[1].c_str());
  }
  int r = TermSetSound(volume, frequency, duration);
  if (r != 0 && r != ZR_WARNING) {
    ReportError(0, "TerminalSound", r, __FILE__, __LINE__);
    return ZR_REPORTED;
  }
  g_sound.volume = volume;
  g_sound.bell_duration = duration;
  g_sound.bell_frequency = frequency;
  if (!fields[2].empty()) {
    int sd = eng_read_int(fields[2].c_str());
    int sf = fields[3] == "0" ? 1000 : eng_read_int(fields[3].c_str());
    if (ScanSetBeep(sf, sd) != 0) {
      ReportError(0, "TerminalSound", 1, __FILE__, __LINE__);
      return ZR_REPORTED;
    }
    g_sound.scan_duration = sd;
    g_sound.scan_frequency = sf;
  }
  return 0;
}

// ---------------------------------------------------------------- handlers

int ResetTerminal(const uint8_t*) {
  ConClearScreen(7);
  SetDeviceDefaults();
  ScanResetBarcodes();
  CloseSerialPort();
  ResetConsole();
  static const uint8_t r[1] = {'R'};
  return reply(r, 1);
}

int EchoRequest(const uint8_t* frame) {
  const int len = length_byte(frame);
  if (len >= 3 && frame[3] == 's') ScanActivate(frame[4] & 15);  // byte 4 must be in the frame
  const int n = len > 0 ? len - 1 : 0;
  uint8_t out[2 + 255];
  out[0] = 'A';
  out[1] = uint8_t(n);
  if (n > 0) std::memcpy(out + 2, frame + 3, size_t(n));
  return reply(out, 2 + n);
}

int RingTerminalBell(const uint8_t* frame) {
  const int len = length_byte(frame);
  const int rings = len >= 1 ? frame[2] : 0;
  int pattern = 0;
  if (len >= 2) {
    pattern = frame[3];
    if (pattern > 4) return report(6, "RingTerminalBell", pattern);
  }
  for (int i = 0; i < rings; ++i)
    if (RingBell(pattern) != 0) return report(0, "RingTerminalBell", 1);
  return 0;
}

int SendDataToPrinter(const uint8_t* frame) {
  const int len = length_byte(frame);
  if (len > 0) {
    if (g_dc.print_len + len > kPrintBufferSize) {
      // No room: what is held goes to the printer first.
      int r = PrintBlock(g_dc.print_buf, g_dc.print_len, g_dc.printer_type);
      g_dc.print_len = 0;
      if (r != 0 && r != ZR_WARNING) report(0, "SendDataToPrinter", r);
    }
    std::memcpy(g_dc.print_buf + g_dc.print_len, frame + 2, size_t(len));
    g_dc.print_len += len;
    return 0;
  }
  if (g_dc.print_len == 0) return 0;
  int r = PrintBlock(g_dc.print_buf, g_dc.print_len, g_dc.printer_type);
  g_dc.print_len = 0;
  if (r != 0 && r != ZR_WARNING) return report(0, "SendDataToPrinter", r);
  return 0;
}

int SetBarcodes(const uint8_t* frame) {
  if (ScanSetBarcode(frame) != 0) return report(0, "SetBarcodes", 1);
  return 0;
}

int QueryTerminal(const uint8_t*) {
  TerminalId id{};
  if (GetTerminalId(&id) != 0) return report(0, "QueryTerminal", 1);
  uint8_t out[14] = {'Q'};
  std::memcpy(out + 1, id.type, 4);
  std::memcpy(out + 5, id.keyboard, 2);
  std::memcpy(out + 7, id.version, 5);
  out[12] = uint8_t(id.rows);
  out[13] = uint8_t(id.cols);
  return reply(out, 14);
}

int SetDeviceTime(int month, int day, int year, int hour, int minute) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_isdst = -1;
  std::time_t secs = std::mktime(&t);
  if (secs == std::time_t(-1)) return 1;
  return plat::clock::set_device_time(int64_t(secs) * 1000) ? 0 : 1;
}

int SetClock(const uint8_t* frame) {
  if (length_byte(frame) < 14) return report(6, "SetClock", length_byte(frame));
  int v[5];
  static const int kAt[5] = {2, 5, 8, 11, 14};
  for (int i = 0; i < 5; ++i) {
    const uint8_t a = frame[kAt[i]], b = frame[kAt[i] + 1];
    if (a < '0' || a > '9' || b < '0' || b > '9') return report(6, "SetClock", i);
    v[i] = (a - '0') * 10 + (b - '0');
  }
  const int year = v[2] < 80 ? 2000 + v[2] : 1900 + v[2];
  if (v[0] < 1 || v[0] > 12 || v[1] < 1 || v[1] > 31 || v[3] > 23 || v[4] > 59) return report(6, "SetClock", 0);
  if (SetDeviceTime(v[0], v[1], year, v[3], v[4]) != 0) return report(0, "SetClock", 1);
  return 0;
}

int ActivateSerialPort(const uint8_t* frame) {
  const int on = length_byte(frame) >= 2 ? frame[3] : -1;
  if (on == 1) {
    // A port that cannot be opened has shown its box already.
    if (!g_dc.input_port && OpenSerialPort() != 0) return ZR_REPORTED;
    return 0;
  }
  if (on == 0) {
    CloseSerialPort();
    return 0;
  }
  return report(6, "ActivateSerialPort", on);
}

int ScannerType(const uint8_t* frame) {
  const int type = length_byte(frame) >= 2 ? frame[3] : -1;
  if (type < 0 || type > 5) return report(6, "ScannerType", type);
  if (ScanSetType(type) != 0) return report(0, "ScannerType", 1);
  g_dc.scanner_type = type;
  return 0;
}

int PrinterConfig(const uint8_t* frame) {
  g_dc.settings = PrinterSettings{};
  const int len = length_byte(frame);
  if (len < 2) return 0;
  if (frame[3] != '!') {
    g_dc.printer_type = frame[3];
    return 0;
  }
  g_dc.printer_type = 999;
  std::string text = frame_text(frame, 4, 256);
  char name[32] = {};
  PrinterSettings& s = g_dc.settings;
  std::sscanf(text.c_str(), "%31[^,],%d,%d,%d,%d,%d,%d,%d;", name, &s.parity, &s.data_bits, &s.stop_bits, &s.flow,
              &s.port, &s.extra1, &s.extra2);
  if (std::strcmp(name, "IRDA") == 0) s.irda = true;
  else if (std::strcmp(name, "TOLVIX") == 0) g_dc.printer_type = 6;
  else s.baud = eng_read_int(name);
  return 0;
}

int LocalKeyClick(const uint8_t* frame) {
  const int on = length_byte(frame) >= 2 ? frame[3] : -1;
  if (on != 0 && on != 1) return report(6, "LocalKeyClick", on);
  if (TermSetKeyClick(on) != 0) return report(0, "LocalKeyClick", 1);
  g_dc.key_click = on;
  return 0;
}

int SendDataChunk(const uint8_t*) {
  DeviceState& d = Dev();
  if (d.scan_sent < 0 || d.scan_sent > d.scan_size) d.scan_sent = 0;
  int n = d.scan_size - d.scan_sent;
  if (n > kLongScanPiece) n = kLongScanPiece;
  uint8_t out[6 + kLongScanPiece] = {'G', 'C', uint8_t(n), '0', '0', '0'};
  if (n > 0) std::memcpy(out + 6, d.scan_buf + d.scan_sent, size_t(n));
  d.scan_sent += n;
  if (d.scan_sent >= d.scan_size) {  // all sent: the scan buffer is free again
    d.scan_size = 0;
    d.scan_sent = 0;
  }
  return reply(out, 6 + n);
}

int TerminalTimeout(const uint8_t* frame) {
  const int t = eng_read_int(frame_text(frame, 3, 16).c_str());
  if (TermSetTerminalTimeout(t) != 0) return report(0, "TerminalTimeout", 1);
  Link().terminal_timeout = t;
  return 0;
}

int BacklightTimeout(const uint8_t* frame) {
  const int t = eng_read_int(frame_text(frame, 3, 16).c_str());
  if (TermSetBacklightTimeout(t) != 0) return report(0, "BacklightTimeout", 1);
  g_dc.backlight_timeout = t;
  return 0;
}

int ReprintSwitch(const uint8_t* frame) {
  g_dc.reprint = length_byte(frame) >= 2 && frame[3] != 0;
  return 0;
}

bool ReprintSwitchOn() { return g_dc.reprint; }

int StoreZT(const uint8_t* frame) {
  g_dc.zt_byte = length_byte(frame) >= 2 ? frame[3] : 0;
  return 0;
}

// ---------------------------------------------------------------- printing

int PrintBlock(const uint8_t* data, int length, int printer_type) {
  PrinterSettings fixed{9600, 0, 8, 1, 0, 0, 0, 0, false};
  switch (printer_type) {
    case 1:
    case 2: {
      fixed.flow = printer_type;
      PrinterSettings keep = g_dc.settings;
      g_dc.settings = fixed;
      int r = SerialPortPrint(data, length);
      g_dc.settings = keep;
      return r;
    }
    case 5:
      return IrdaPrint(data, length);
    case 6:
      if (Core().profile && Core().profile->label_print) return Core().profile->label_print(data, length);
      return LabelPrint(data, length);
    case 999:
      return g_dc.settings.irda ? IrdaPrint(data, length) : SerialPortPrint(data, length);
    default:
      box("Invalid printer type", "PRINTER");
      return 1;
  }
}

std::unique_ptr<plat::SerialPort> OpenCommPort(const PrinterSettings& s) {
  auto port = plat::SerialPort::open(printer_port_name(s.port));
  if (!port) {
    box("Port Open Failure", "SERIAL PORT");
    return nullptr;
  }
  if (!configure_port(*port, s)) {
    box("Port Config Failure", "SERIAL PORT");
    return nullptr;
  }
  port->set_dtr(true);  // ptys have no modem lines
  port->set_rts(s.flow != 2);
  return port;
}

int SerialPortPrint(const uint8_t* data, int length) {
  if (!g_dc.print_port) {
    g_dc.print_port = OpenCommPort(g_dc.settings);
    if (!g_dc.print_port) return 1;
  }
  for (;;) {
    g_dc.print_port->set_dtr(false);
    plat::clock::sleep_ms(100);
    g_dc.print_port->set_dtr(true);
    plat::clock::sleep_ms(500);
    if (!write_port(*g_dc.print_port, data, length)) {
      box("Port Write Failure", "PRINTER");
      return 1;
    }
    if (!g_dc.reprint || !ask_reprint()) break;
  }
  return 0;
}

void ClosePrintPort() { g_dc.print_port.reset(); }

int OpenSerialPort() {
  if (g_dc.input_port) return 0;
  g_dc.input_port = OpenCommPort(PrinterSettings{9600, 0, 8, 1, 0, 0, 0, 0, false});
  return g_dc.input_port ? 0 : 1;
}

int CloseSerialPort() {
  g_dc.input_port.reset();
  return 0;
}

int SerialReadByte(uint8_t* byte) {
  if (!g_dc.input_port) return ZR_NONE;
  return g_dc.input_port->read(byte, 1, 0) == 1 ? 0 : ZR_NONE;
}

int IrdaPrint(const uint8_t* data, int length) {
  plat::HANDLE ev = plat::CreateEventA(nullptr, 1, 0, "DovaClientScanPause");
  const bool existed = ev && plat::GetLastError() == plat::DWORD(plat::ERROR_ALREADY_EXISTS);
  if (ev) {
    plat::SetEvent(ev);
    if (existed) wait_event_reset(ev);
  }
  irda_steps(data, length);
  if (ev) {
    plat::SetEvent(ev);
    if (existed) wait_event_reset(ev);
    plat::CloseHandle(ev);
  }
  return 0;
}

int LabelPrint(const uint8_t* data, int length) {
  for (;;) {
    if (!IsBatteryOKToPrint()) {
      box("Battery Too Low to Print", "PRINTER");
      return 0;
    }
    int error = 0;
    int status = GetStatus();
    if (status == 0 || status == 1) {
      PrintText(data, length);
      int last = LastPrintStatus();
      if (last != 0) {
        error = last;
      } else {
        for (int i = 0; i < 20; ++i) {
          status = GetStatus();
          if (status != 1) break;
          plat::clock::sleep_ms(250);
        }
        if (status != 0 && status != 1) error = status;
      }
    } else {
      error = status;
    }
    if (error != 0) {
      if (error >= 703 && error <= 758)
        box("Paper Feed Error " + std::to_string(error) + ". Fix then Retry.", "PRINTER", plat::MB_ICONEXCLAMATION);
      else
        box("Error " + std::to_string(error) + " from printer", "PRINTER");
      ClearError();
      return 0;
    }
    if (!g_dc.reprint || !ask_reprint()) return 0;
  }
}

// The 3270 build's label printing: no battery check and no status poll. A
// ready printer prints (and may print again); a busy one or one in error
// says so and the job is dropped.
int LabelPrint3270(const uint8_t* data, int length) {
  for (;;) {
    const int status = GetStatus();
    if (status == 1) {
      box("Printer Engine Busy", "PRINTER");
      return 0;
    }
    if (status != 0) {
      char text[64];
      std::snprintf(text, sizeof text, "Printer Motion Control Error %d", status);
      box(text, "PRINTER");
      return 0;
    }
    PrintText(data, length);
    if (!g_dc.reprint || !ask_reprint()) return 0;
  }
}
