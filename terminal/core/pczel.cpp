// The device shell of the core: the only place that calls the console,
// terminal, scanner and radio servers.
//
// Each wrapper takes plain integers and buffers, checks its interface
// pointer (a null pointer shows the "COM Error (pczel)" box with E_POINTER
// and the call is skipped), makes one or two interface calls and turns the
// HRESULT into a core result: 1 when it is negative, 0 otherwise, unless the
// wrapper says more. Screen operations are mirrored to the remote viewer of
// the control socket when one is registered. A few wrappers carry logic of
// their own: the console-closing check before every key poll, the key poll
// with its "no key" result, the bell patterns, the tone file that stands in
// for a sound setting the terminal server refuses, the long-scan rule, the
// font codes and the terminal identification. The empty device hooks at the
// end are the fixed points where a device-specific build would add work.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core.h"
#include "dblog.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "zel_lookup.h"

using namespace plat;

namespace {

DeviceState g_dev;

constexpr int kScanBufferSize = 2049;
constexpr int kLongScan = 80;

bool have(const void* p) {
  if (p) return true;
  ComErrorBox(E_POINTER);
  return false;
}

int rc(HRESULT hr) { return hr < 0 ? 1 : 0; }

void refresh_size() {
  int r = 0, c = 0;
  if (g_dev.con && g_dev.con->GetScreenSize(&r, &c) >= 0 && r > 0 && c > 0) {
    g_dev.rows = r;
    g_dev.cols = c;
  }
}

}  // namespace

DeviceState& Dev() { return g_dev; }

// ---------------------------------------------------------------- console

int ConCheckClosing() {
  if (g_dev.closing) return 0;
  if (!have(g_dev.con)) return 1;
  int closing = 0;
  if (g_dev.con->GetClosing(&closing) < 0) return 1;
  g_dev.closing = closing;
  if (g_dev.closing == 1) {
    ConRemoveAllControls();
    ConClearScreen(7);
    Core().pending_exit = 20;
    ShutdownTerminal();
    ExitTerminal(0);
  }
  return 0;
}

int ConGetKey(uint8_t key[2]) {
  ConCheckClosing();
  if (!have(g_dev.con)) {
    clock::sleep_ms(1);
    return ZR_NONE;
  }
  HRESULT hr = g_dev.con->GetKey(key, Core().gui_screens ? g_dev.touch : 0);
  clock::sleep_ms(1);
  if (hr != S_OK) return ZR_NONE;
  g_dev.touch = 0;
  return 0;
}

int ConWaitKey(uint8_t key[2]) {
  for (;;) {
    ConCheckClosing();
    if (!have(g_dev.con)) return 1;
    HRESULT hr = g_dev.con->GetKey(key, Core().gui_screens ? g_dev.touch : 0);
    if (hr == S_OK) break;
    clock::sleep_ms(1);
  }
  g_dev.touch = 0;
  return 0;
}

int ConSetKbdEmulationCode(int code) {
  if (!have(g_dev.con)) return 1;
  return rc(g_dev.con->SetKbdEmulation(code));
}
int ConSetKbdEmulation() { return ConSetKbdEmulationCode(zel::ZEL_KBD_5250); }
int ConSetKbdEmulation3270() { return ConSetKbdEmulationCode(zel::ZEL_KBD_3270); }
int ConSetKbdEmulationVT() { return ConSetKbdEmulationCode(zel::ZEL_KBD_VT); }

int ConRemapKey(int index, int value) {
  if (!have(g_dev.con)) return 1;
  return rc(g_dev.con->RemapKey(index, value));
}

int ConRestoreKeyTable() {
  if (!have(g_dev.con)) return 1;
  return rc(g_dev.con->RestoreKeyTable());
}

int ConFlushKeys() {
  if (!have(g_dev.con)) return 1;
  return rc(g_dev.con->FlushKeys());
}

HRESULT ConSetOutputTranslation(int code, int value) {
  if (!have(g_dev.con)) return E_POINTER;
  return g_dev.con->SetOutputTranslation(code, value & 0xFF);
}

int FontCode(int a, int b) {
  if (a == 0) return b == 0 ? 3 : 2;
  if (a == 1 || a < 0) return b != 0 ? 0 : 1;
  if (b == 0) return a;
  if (b == 1) return -a;
  return 3;
}

int ConSetFontSize(int a, int b) {
  if (!have(g_dev.con)) return 1;
  g_dev.font_a = a;
  g_dev.font_b = b;
  HRESULT hr = g_dev.con->SetFontSize(FontCode(a, b));
  int r = 0, c = 0;
  HRESULT hr2 = g_dev.con->GetScreenSize(&r, &c);
  if (hr2 >= 0 && r > 0 && c > 0) {
    g_dev.rows = r;
    g_dev.cols = c;
  }
  // The viewer learns the size the font gave, not the one it replaced.
  ViewSendScreenSize();
  return (hr < 0 || hr2 < 0) ? 1 : 0;
}

int ConSaveScreen() {
  if (!have(g_dev.con)) return 1;
  ViewSaveScreen();
  return rc(g_dev.con->SaveScreen());
}

int ConRestoreScreen() {
  if (!have(g_dev.con)) return 1;
  ViewRestoreScreen();
  HRESULT hr = g_dev.con->RestoreScreen();
  refresh_size();
  return rc(hr);
}

int ConPassCommand(const uint8_t* message) {
  if (!have(g_dev.con)) return 1;
  return rc(g_dev.con->PassCommand(message));
}

int ConSetCursorType(int type) {
  if (!have(g_dev.con)) return 1;
  g_dev.cursor_type = type;
  return rc(g_dev.con->SetCursorType(type));
}

int ConClearArea(int row1, int col1, int row2, int col2, int attribute) {
  if (!have(g_dev.con)) return 1;
  ViewFillArea(row1, col1, row2, col2, attribute);
  return rc(g_dev.con->ClearArea(row1, col1, row2, col2, attribute));
}

int ConClearScreen(int attribute) {
  if (!have(g_dev.con)) return 1;
  ViewFillArea(1, 1, g_dev.rows, g_dev.cols, attribute);
  return rc(g_dev.con->ClearScreen(attribute & 0xFF));
}

// Sends what a console write put on the screen to the remote viewer, walking
// the data by the console's own rules (line ends, 0xFF count character runs,
// wrap after the last column).
static void mirror_write(int row, int col, const uint8_t* data, int length, int attribute) {
  if (length < 1) {
    ViewFlushRun();
    return;
  }
  int cols = g_dev.cols > 0 ? g_dev.cols : 1;
  auto put = [&](uint8_t ch) {
    ViewPutChar(row, col, ch, attribute);
    if (++col > cols) {
      col = 1;
      ++row;
    }
  };
  for (int i = 0; i < length; ++i) {
    uint8_t b = data[i];
    if (b == '\r' || b == '\n') {
      col = 1;
      ++row;
    } else if (b == 0xFF) {
      if (i + 2 >= length) break;  // an incomplete run at the end writes nothing
      int count = data[i + 1];
      uint8_t ch = data[i + 2];
      i += 2;
      for (int k = 0; k < count; ++k) put(ch);
    } else {
      put(b);
    }
  }
  ViewFlushRun();
}

int ConWriteAt(int row, int col, const void* data, int length, int attribute) {
  if (!have(g_dev.con)) return 1;
  auto* bytes = static_cast<const uint8_t*>(data);
  HRESULT hr = g_dev.con->WriteAt(row & 0xFF, col & 0xFF, bytes, length, attribute);
  if (hr >= 0 && ViewActive()) mirror_write(row & 0xFF, col & 0xFF, bytes, length, attribute);
  return rc(hr);
}

int ConSetCursor(int row, int col) {
  if (!have(g_dev.con)) return 1;
  ViewSetCursor(row, col, g_dev.cursor_type);
  return rc(g_dev.con->SetCursor(row & 0xFF, col & 0xFF));
}

int ConCreateControl(int id, int kind, int col, int row, int width, int height, const char* text) {
  if (!have(g_dev.con)) return 1;
  return rc(g_dev.con->CreateControl(id, kind, col, row, width, height, text));
}

int ConCreateListBox(int id, const char* const* items, int count, int col, int row, int width, int height) {
  if (!have(g_dev.con)) return 1;
  return rc(g_dev.con->CreateListBox(id, items, count, col, row, width, height));
}

HRESULT ConSetListSelection(int id, int index) {
  if (!have(g_dev.con)) return E_POINTER;
  return g_dev.con->SetListSelection(id, index);
}

int ConGetListSelection(int id) {
  if (!have(g_dev.con)) return -1;
  int index = -1;
  if (g_dev.con->GetListSelection(id, &index) != S_OK) return -1;
  return index;
}

int ConRemoveAllControls() {
  if (!have(g_dev.con)) return 1;
  return rc(g_dev.con->RemoveAllControls());
}

int GetTerminalId(TerminalId* id) {
  std::memcpy(id->type, Core().device_model_psc ? "PSCU" : "WNCE", 4);
  std::memcpy(id->keyboard, "99", 2);
  std::memcpy(id->version, kProgramVersion, 5);
  if (!have(g_dev.con)) return 1;
  int r = 0, c = 0;
  HRESULT hr = g_dev.con->GetScreenSize(&r, &c);
  if (hr < 0) return 1;
  g_dev.rows = r;
  g_dev.cols = c;
  id->rows = r;
  id->cols = c;
  return 0;
}

// ---------------------------------------------------------------- terminal

static void put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

namespace {

constexpr uint32_t kToneRate = 22050;  // samples a second, one byte each

// The 44-byte RIFF/WAVE header of `samples` bytes of 8-bit mono PCM.
std::string ToneFileHeader(uint32_t samples) {
  uint8_t h[44];
  std::memcpy(h, "RIFF", 4);
  put_le32(h + 4, 36 + samples);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put_le32(h + 16, 16);
  h[20] = 1, h[21] = 0;                 // PCM
  h[22] = 1, h[23] = 0;                 // one channel
  put_le32(h + 24, kToneRate);
  put_le32(h + 28, kToneRate);
  h[32] = 1, h[33] = 0;                 // block align
  h[34] = 8, h[35] = 0;                 // bits per sample
  std::memcpy(h + 36, "data", 4);
  put_le32(h + 40, samples);
  return std::string(reinterpret_cast<const char*>(h), sizeof h);
}

// A square wave of whole periods (low half, then high), silence after.
std::string ToneSamples(uint32_t samples, uint32_t period) {
  std::string data;
  data.reserve(samples);
  while (data.size() + period < samples) {
    uint32_t low = period >= 2 ? period / 2 : 0;
    data.append(low, '\x00');
    data.append(period - low, '\xFF');
  }
  data.append(samples - data.size(), '\x00');
  return data;
}

}  // namespace

int WriteToneFile(const char* device_path, int frequency, int duration) {
  if (frequency <= 100) frequency = 850;
  if (frequency > 2500) frequency = 2500;
  if (duration <= 100) duration = 500;
  if (duration > 9000) duration = 9000;
  const uint32_t samples = uint32_t(duration) * kToneRate / 1000u;
  const uint32_t period = kToneRate / uint32_t(frequency);
  WriteCoreFile(device_path, "wb", ToneFileHeader(samples) + ToneSamples(samples, period));
  return 0;
}

int TermSetSound(int volume, int frequency, int duration) {
  if (!have(g_dev.term)) return 0;
  if (g_dev.term->SetSound(volume, frequency, duration) < 0)
    WriteToneFile(ProgramFile("bvxbell.wav").c_str(), frequency, duration);
  return 0;
}

int TermSetContrast(int up) {
  if (!have(g_dev.term)) return 1;
  return rc(g_dev.term->SetContrast(up));
}

int TermPowerDown() {
  if (!have(g_dev.term)) return 1;
  return rc(g_dev.term->PowerDown());
}

int TermSetBacklightTimeout(int t) {
  if (!have(g_dev.term)) return 1;
  return rc(g_dev.term->SetBacklightTimeout(t));
}

int TermSetTerminalTimeout(int t) {
  if (!have(g_dev.term)) return 1;
  return rc(g_dev.term->SetTerminalTimeout(t));
}

int TermSetKeyClick(int on) {
  if (!have(g_dev.term)) return 1;
  return rc(g_dev.term->SetKeyClick(on));
}

int TermToggleLamp() {
  if (!have(g_dev.term)) return 1;
  return rc(g_dev.term->ToggleLamp());
}

int RingBell(int mode) {
  auto beep = [] {
    if (have(g_dev.term)) g_dev.term->Beep();
  };
  switch (unsigned(mode)) {
    case 0:
    case 2:
      beep();
      clock::sleep_ms(250);
      beep();
      clock::sleep_ms(250);
      break;
    case 1:
      clock::sleep_ms(250);
      break;
    case 3:
    case 4:
      beep();
      clock::sleep_ms(250);
      break;
    default:
      break;
  }
  return 0;
}

// ---------------------------------------------------------------- scanner

int ScanSetBeep(int frequency, int duration) {
  if (!have(g_dev.scan)) return 1;
  return rc(g_dev.scan->SetBeep(frequency, duration));
}

int ScanActivate(int seconds) {
  if (!have(g_dev.scan)) return 1;
  return rc(g_dev.scan->Activate(seconds));
}

int ScanSetType(int type) {
  if (!have(g_dev.scan)) return 1;
  return rc(g_dev.scan->SetType(type));
}

int ScanSetBarcode(const uint8_t* message) {
  if (!have(g_dev.scan)) return 1;
  return rc(g_dev.scan->SetBarcode(message));
}

int ScanResetBarcodes() {
  if (!have(g_dev.scan)) return 1;
  return rc(g_dev.scan->ResetBarcodes());
}

int ScanGetData(uint8_t* data, int* length) {
  if (!have(g_dev.scan)) return ZR_NONE;
  int size = kScanBufferSize;
  if (g_dev.scan->GetScanData(g_dev.scan_buf, &size) != S_OK) return ZR_NONE;
  if (size < 0) size = 0;
  if (size > kScanBufferSize) size = kScanBufferSize;  // a server that overstates its count
  g_dev.scan_size = size;
  g_dev.scan_sent = 0;  // a new scan is handed out from its start
  if (size >= kLongScan) {
    data[0] = 0;
    *length = 1;
    return 0;
  }
  std::memcpy(data, g_dev.scan_buf, size_t(size));
  *length = size;
  return 0;
}

int ScanFlush() {
  if (!have(g_dev.scan)) return 1;
  return rc(g_dev.scan->FlushScanBuffer());
}

int ScanOn() {
  if (!have(g_dev.scan)) return 1;
  HRESULT hr = g_dev.scan->ScannerOn();
  if (hr >= 0) g_dev.scanner_on = true;
  return rc(hr);
}

int ScanOff() {
  if (!have(g_dev.scan)) return 1;
  HRESULT hr = g_dev.scan->ScannerOff();
  if (hr >= 0) g_dev.scanner_on = false;
  return rc(hr);
}

// ---------------------------------------------------------------- radio

int RFGetMACAddress(uint8_t* buffer, int size) {
  if (!have(g_dev.rf)) return -1;
  uint8_t mac[6] = {};
  int n = 6;
  if (g_dev.rf->GetMACAddress(mac, &n) < 0) return -1;
  std::memcpy(buffer, mac, size_t(size < 6 ? (size < 0 ? 0 : size) : 6));
  return 0;
}

int RFGetAccessPoint(uint8_t* buffer) {
  if (!have(g_dev.rf)) return ZR_RADIO;
  return g_dev.rf->GetAccessPoint(buffer) == S_OK ? 0 : ZR_RADIO;
}

int RFSetPollRate(int algorithm, int poll1, int poll2) {
  if (!have(g_dev.rf)) return 1;
  return rc(g_dev.rf->SetPollRate(algorithm, poll1, poll2));
}

// ---------------------------------------------------------------- other

int GetVersionText(char* buffer) {
  std::snprintf(buffer, 10, "ver %5.5s", kProgramVersion);
  return 0;
}

HRESULT CreateServer(IUnknown** slot, const CLSID& clsid, DWORD ctx, const IID& iid) {
  if (*slot) {
    (*slot)->Release();
    *slot = nullptr;
  }
  void* out = nullptr;
  HRESULT hr = zel::ZelCreateServerObject(clsid, ctx, iid, &out);
  if (hr < 0) return hr;
  *slot = static_cast<IUnknown*>(out);
  return hr;
}

int KeyboardSelectHook() { return 0; }
void AfterKeyHook() {}
void StartMenuHook(int) {}
int RadioSignalHook(int, uint8_t* buffer) {
  (void)buffer;
  return 0;
}
void SessionPollHook() {}
int KeyTableEntryHook(int, int, int) { return 0; }
void FrameHook() {}
void CatalogueHook(char*) {}
void SendHook() {}

void DiagnosticOutput(const char* text) {
  std::fputs(text, stderr);
  std::fputc('\n', stderr);
}

namespace {

void ReportWriteFailure(const std::string& device_path, int error) {
  const std::string text = "cannot write " + device_path + ": " + std::strerror(error);
  DiagnosticOutput(text.c_str());
  db_log("%s", text.c_str());
}

}  // namespace

bool WriteCoreFile(const std::string& device_path, const char* mode, std::string_view data) {
  errno = 0;
  FILE* f = open_device_file(device_path, mode);
  bool ok = f != nullptr;
  int error = errno;
  if (ok) {
    errno = 0;
    ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    error = errno;
    if (std::fclose(f) != 0 && ok) {
      ok = false;
      error = errno;
    }
  }
  if (!ok) ReportWriteFailure(device_path, error ? error : EIO);
  return ok;
}
