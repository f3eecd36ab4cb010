// Test devices for the core's unit tests: console, terminal, scanner and
// radio objects that record what the core asks of them and answer from
// scripted state. The unit tests put them into the core's server slots
// directly, as the wrappers' own callers would find them after start-up.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "core.h"
#include "platform/com.h"

namespace coretest {

using namespace plat;

// These in-memory devices implement the zel interfaces through ComObject so that the core can run
// without hardware. A test queues input in public fields, the core pulls it with GetKey or
// GetScanData, and an empty queue answers S_FALSE. Output goes the other way: writes land in the
// console's grid, and other calls leave counts or last arguments to assert on. Nothing here takes
// a lock. The loopback listener is separate: construct it, give its port to the core, let the core
// connect, then call accept_one before using fd.
class TestConsole : public ComObject<TestConsole, zel::IZELCon> {
 public:
  // The bounds checks use these two, not the size of grid, so a test that changes them must call
  // clear() before the next write.
  int rows = 16, cols = 20;
  // One string per row, indexed from 0, while the interface's coordinates count from 1; hence the
  // "- 1" on each access.
  std::vector<std::string> grid;
  // A stack of whole screens, so nested saves unwind in reverse order. Empty again means that each
  // save was matched by a restore.
  std::vector<std::vector<std::string>> saved;
  std::deque<std::pair<uint8_t, uint8_t>> keys;
  int closing = 0;
  // Updated even when GetKey finds no key; -1 means GetKey was not called yet.
  int last_touch = -1;
  int font_code = 99;
  int kbd = -1;
  int flushes = 0;
  int cursor_type = -1;
  // One selection shared by all list boxes, because the control id is ignored.
  int list_sel = 0;
  std::vector<std::string> controls;
  // Called after each key GetKey hands out, with that key: lets a test make
  // something happen at the moment the core has taken a key.
  std::function<void(uint8_t flag, uint8_t code)> key_taken;

  TestConsole() { clear(); }
  void clear() { grid.assign(size_t(rows), std::string(size_t(cols), ' ')); }
  // Takes a row from 1 to rows and does not check it.
  std::string row(int r) const { return grid[size_t(r - 1)]; }
  std::string text() const {
    std::string s;
    for (auto& g : grid) s += g + "\n";
    return s;
  }
  void push_key(uint8_t flag, uint8_t code) { keys.emplace_back(flag, code); }
  void push_text(const std::string& t) {
    for (char c : t) push_key(0, uint8_t(c));
  }

  HRESULT Init() override { return S_OK; }
  HRESULT ReleaseResource() override { return S_OK; }
  HRESULT SetFontSize(int code) override {
    font_code = code;
    return S_OK;
  }
  HRESULT SaveScreen() override {
    saved.push_back(grid);
    return S_OK;
  }
  // Without a saved screen this fails and leaves grid as it was.
  HRESULT RestoreScreen() override {
    if (saved.empty()) return E_FAIL;
    grid = saved.back();
    saved.pop_back();
    return S_OK;
  }
  HRESULT Reserved() override { return S_OK; }
  HRESULT PassCommand(const uint8_t*) override { return S_OK; }
  HRESULT SetCursorType(int t) override {
    cursor_type = t;
    return S_OK;
  }
  // Both corners are 1-based and inclusive: (1, 2, 1, 3) blanks columns 2 and 3 of the first row.
  // Parts outside the screen are skipped.
  HRESULT ClearArea(int r1, int c1, int r2, int c2, int) override {
    for (int r = r1; r <= r2 && r <= rows; ++r)
      for (int c = c1; c <= c2 && c <= cols; ++c)
        if (r >= 1 && c >= 1) grid[size_t(r - 1)][size_t(c - 1)] = ' ';
    return S_OK;
  }
  HRESULT ClearScreen(int) override {
    clear();
    return S_OK;
  }
  // Writes from a 1-based position and wraps at the right edge. With 20 columns, "ABC" at row 1,
  // column 19 puts A and B in columns 19 and 20 and C in row 2, column 1.
  HRESULT WriteAt(int row, int col, const uint8_t* data, int length, int) override {
    int r = row, c = col;
    for (int i = 0; i < length; ++i) {
      uint8_t b = data[i];
      // Each of the two bytes moves down a row, so a CR LF pair moves down two.
      if (b == '\n' || b == '\r') {
        ++r;
        c = 1;
        continue;
      }
      // Characters off the screen are dropped but still advance the position; nothing scrolls.
      if (r >= 1 && r <= rows && c >= 1 && c <= cols) grid[size_t(r - 1)][size_t(c - 1)] = char(b);
      // The wrap happens right after the last column, so a newline following a full row 1
      // continues in row 3, not row 2.
      if (++c > cols) {
        c = 1;
        ++r;
      }
    }
    return S_OK;
  }
  // Accepted but not recorded: this text does not appear in grid.
  HRESULT Write(const uint8_t*, int, int) override { return S_OK; }
  HRESULT SetCursor(int, int) override { return S_OK; }
  // Needs room for two bytes, flag then code. It does not wait, and on S_FALSE the buffer is
  // untouched.
  HRESULT GetKey(uint8_t* key, int touch) override {
    last_touch = touch;
    if (keys.empty()) return S_FALSE;
    key[0] = keys.front().first;
    key[1] = keys.front().second;
    // Removed before key_taken runs, so the hook sees only the keys still to come and may queue
    // more.
    keys.pop_front();
    if (key_taken) key_taken(key[0], key[1]);
    return S_OK;
  }
  HRESULT SetKbdEmulation(int code) override {
    kbd = code;
    return S_OK;
  }
  HRESULT RemapKey(int, int) override { return S_OK; }
  HRESULT SaveKeyTable() override { return S_OK; }
  HRESULT RestoreKeyTable() override { return S_OK; }
  HRESULT FlushKeys() override {
    ++flushes;
    return S_OK;
  }
  HRESULT WaitForKey(uint8_t*) override { return S_FALSE; }
  HRESULT GetClosing(int* c) override {
    *c = closing;
    return S_OK;
  }
  HRESULT GetScreenSize(int* r, int* c) override {
    *r = rows;
    *c = cols;
    return S_OK;
  }
  HRESULT CreateControl(int, int, int, int, int, int, const char* text) override {
    // A std::string must not be built from a null pointer, so a null text is recorded as an empty
    // one.
    controls.push_back(text ? text : "");
    return S_OK;
  }
  HRESULT CreateListBox(int, const char* const*, int, int, int, int, int) override {
    controls.push_back("<list>");
    return S_OK;
  }
  HRESULT GetListSelection(int, int* index) override {
    *index = list_sel;
    return S_OK;
  }
  HRESULT SetListSelection(int, int index) override {
    list_sel = index;
    return S_OK;
  }
  HRESULT RemoveControl(int) override { return S_OK; }
  HRESULT RemoveAllControls() override {
    controls.clear();
    return S_OK;
  }
  HRESULT SetOutputTranslation(int, int) override { return S_OK; }
};

class TestTerm : public ComObject<TestTerm, zel::IZELTerm> {
 public:
  int beeps = 0;
  int power_downs = 0;
  // What SetSound answers. The arguments are recorded whatever this is, so a test can check them
  // for a refused sound too.
  HRESULT sound_result = E_NOTIMPL;
  int sound[3] = {-1, -1, -1};  // volume, frequency, duration of the last SetSound
  HRESULT Init() override { return S_OK; }
  HRESULT ReleaseResource() override { return S_OK; }
  HRESULT SetSound(int volume, int frequency, int duration) override {
    sound[0] = volume, sound[1] = frequency, sound[2] = duration;
    return sound_result;
  }
  HRESULT SetBacklight(int) override { return S_OK; }
  HRESULT SetContrast(int) override { return S_OK; }
  HRESULT PowerDown() override {
    ++power_downs;
    return S_OK;
  }
  HRESULT SetBacklightTimeout(int) override { return S_OK; }
  HRESULT SetTerminalTimeout(int) override { return S_OK; }
  HRESULT SetKeyClick(int) override { return S_OK; }
  HRESULT ToggleLamp() override { return S_OK; }
  HRESULT Beep() override {
    ++beeps;
    return S_OK;
  }
  HRESULT GetSerialPrinterPort(char16_t*) override { return E_NOTIMPL; }
  HRESULT GetMachineID(uint8_t*) override { return E_NOTIMPL; }
  HRESULT GetStatusLine(char*, uint8_t*) override { return E_NOTIMPL; }
  HRESULT UseStatusLine() override { return E_NOTIMPL; }
  HRESULT GetFontSize(int, int*, int*) override { return E_NOTIMPL; }
  HRESULT IsHotKeyDefined(unsigned short) override { return S_FALSE; }
  HRESULT GetKbdEmulation(int*) override { return E_NOTIMPL; }
  HRESULT SetKbdEmulation(int) override { return S_OK; }
  HRESULT FlushBuffer() override { return S_OK; }
  HRESULT WaitForKeyPress(uint8_t*) override { return E_NOTIMPL; }
  HRESULT GetKeyData(uint8_t*) override { return S_FALSE; }
  HRESULT RestoreKbd() override { return S_OK; }
  HRESULT SaveKbd() override { return S_OK; }
  HRESULT RemapKey(int, int) override { return S_OK; }
  HRESULT InitKeyboard() override { return S_OK; }
  HRESULT ProcessCharacter(uint8_t*) override { return S_OK; }
  HRESULT ProcessKbdKey(unsigned short, unsigned short) override { return S_OK; }
  HRESULT SetKeyboardIcon(int, int) override { return S_OK; }
  HRESULT GetVendorCodes(int*) override { return E_NOTIMPL; }
};

class TestScan : public ComObject<TestScan, zel::IZELScan> {
 public:
  std::deque<std::string> scans;
  // Counts of calls, not the scanner's present state.
  int on = 0, off = 0;
  HRESULT Init() override { return S_OK; }
  HRESULT ReleaseResource() override { return S_OK; }
  HRESULT SetBeep(int, int) override { return S_OK; }
  HRESULT Activate(int) override { return S_OK; }
  HRESULT SetType(int) override { return S_OK; }
  HRESULT ScannerOn() override {
    ++on;
    return S_OK;
  }
  HRESULT ScannerOff() override {
    ++off;
    return S_OK;
  }
  HRESULT FlushScanBuffer() override { return S_OK; }
  HRESULT ResetBarcodes() override { return S_OK; }
  // On entry *size is the room in buf, on return the bytes copied, with no terminator added.
  // "12345" with room for 3 gives "123"; the rest is lost, because the scan has already left the
  // queue.
  HRESULT GetScanData(uint8_t* buf, int* size) override {
    if (scans.empty()) return S_FALSE;
    std::string s = scans.front();
    scans.pop_front();
    int n = int(s.size()) < *size ? int(s.size()) : *size;
    std::copy(s.begin(), s.begin() + n, buf);
    *size = n;
    return S_OK;
  }
  HRESULT SetBarcode(const uint8_t*) override { return S_OK; }
};

class TestRF : public ComObject<TestRF, zel::IZELRF> {
 public:
  HRESULT ap_result = S_OK;
  HRESULT Init() override { return S_OK; }
  HRESULT ReleaseResource() override { return S_OK; }
  // Ignores the incoming size, so the buffer must hold six bytes. The fixed address 10 11 12 13 14
  // 15 (hex) is what the uplink header test expects.
  HRESULT GetMACAddress(uint8_t* mac, int* size) override {
    for (int i = 0; i < 6; ++i) mac[i] = uint8_t(0x10 + i);
    *size = 6;
    return S_OK;
  }
  HRESULT GetAccessPoint(uint8_t*) override { return ap_result; }
  HRESULT SetPollRate(int, int, int) override { return S_OK; }
};

// A console that also keeps every text written, in order.
struct LogConsole : TestConsole {
  // Clearing or restoring the screen does not touch this, so a message that was shown only briefly
  // can still be found.
  std::string log;
  HRESULT WriteAt(int row, int col, const uint8_t* data, int length, int attribute) override {
    // A negative length would become a huge size_t; it counts as 0, just as the base class's loop
    // writes nothing for it.
    log.append(reinterpret_cast<const char*>(data), size_t(length < 0 ? 0 : length));
    log += '\n';
    return TestConsole::WriteAt(row, col, data, length, attribute);
  }
};

// A listening TCP socket on 127.0.0.1 (on a port the system picks) and the
// one connection it accepts: the host side of the core's connection.
class LoopbackListener {
 public:
  // The zeroed address leaves port 0, which makes bind pick a free port; getsockname then reads
  // back which one. The socket listens from here on, so the core can connect before accept_one is
  // called.
  LoopbackListener() {
    lsock_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(lsock_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(lsock_, 4);
    socklen_t n = sizeof a;
    ::getsockname(lsock_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
  }
  ~LoopbackListener() {
    // -1 means no connection was accepted or close_conn has already closed it.
    if (conn_ >= 0) ::close(conn_);
    ::close(lsock_);
  }
  // A copy would close the same descriptors a second time.
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;
  int port() const { return port_; }
  // Waits up to 5 s for the connection; false when none came.
  bool accept_one() {
    pollfd p{lsock_, POLLIN, 0};
    // Zero is the time-out and a negative result an error; both count as no connection.
    if (::poll(&p, 1, 5000) <= 0) return false;
    conn_ = ::accept(lsock_, nullptr, nullptr);
    return conn_ >= 0;
  }
  int fd() const { return conn_; }
  void close_conn() {
    ::close(conn_);
    // Keeps the destructor from closing the descriptor again, when its number may already belong
    // to another file.
    conn_ = -1;
  }

 protected:
  int lsock_ = -1, conn_ = -1;
  int port_ = 0;
};

}  // namespace coretest
