// The terminal core shared by the three emulator programs (5250, VT and HP,
// 3270): its result codes, its process-wide state, and the functions that
// its source files give each other.
//
//   main.cpp      start-up, main menu, mode switch, shutdown and exit
//   screen.cpp    the message catalogue u_msgs.txt and the local screens
//   pczel.cpp     the device-server wrappers and the empty device hooks
//   input.cpp     the input-field editor, its options and the default state
//   rftcpip.cpp   host connection entry points and the host list velmar.srv
//   runzel.cpp    the TIP session: receive loop, dispatcher, attach handshake
//   keyboard.cpp  TIP key tables and keyboard commands
//   misc.cpp      device commands (TIP A, B, D, E, Q, T, X D/G, Y, Z F-H) and local printing
//   radio.cpp     radio statistics, poll rate, access point, network settings
//   ctlsock.cpp   control socket (TermControl), remote view and remote log
//   services.cpp  the engine's services backed by the core
//   profile.cpp   the build profiles
//
// Every core function returns 0 or a positive result code (CoreResult). The
// device servers are reached only through the wrappers of pczel.cpp. The
// whole core runs on the program's one thread and polls; no key read blocks.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "zel_interfaces.h"
#include "zelutil.h"

// ---------------------------------------------------------------- result codes

enum CoreResult : int {
  ZR_OK = 0,
  ZR_WARNING = 2,       // success with a device server's warning
  ZR_REPORTED = 4,      // error reported on the screen, go on
  ZR_NONE = 5,          // nothing available (key, scan, data)
  ZR_USER_END = 7,      // the user ended the session
  ZR_TIMEOUT = 9,
  ZR_FATAL = 10,        // fatal error reported
  ZR_NOT_READY = 11,    // connection not ready for writing
  ZR_RADIO = 12,        // radio not ready
  ZR_AGAIN = 13,        // collect the field again
  ZR_EXIT_PENDING = 14  // an exit code is pending
};

// ---------------------------------------------------------------- build profile

// What differs between the three emulator programs. Each program hands its
// profile to WinMain; the core keeps it for the run.
struct BuildProfile {
  const char* name;              // "5250", "VT", "3270"
  int kbd_emulation;             // code given to SetKbdEmulation at start-up
  int thick_menu_entry;          // main-menu line 1 in thick mode (84; 3270: 83)
  bool text_menu_plain_moves;    // plain codes 2 and 3 move in the text menu
  bool log_codes_3270;           // control-socket log codes 3 and 4 in the 3270 sense
  int cfg_emul;                  // emulation code of the configuration loader (5250, 100, 3270)
  bool cfg_vt_family;            // the loader reads the VT family of keys
  // A build's own text menu (the VT build brings one); null: the core's.
  // It has no list-box form: it serves the list picker on every screen.
  int (*text_menu)(const char* const* items, int count, int title, int quit_ok, int digits_ok, int initial);
  // A build's own label printing (printer type 6; the VT build brings one);
  // null: the core's LabelPrint.
  int (*label_print)(const uint8_t* data, int length);
};

const BuildProfile& Profile5250();
const BuildProfile& ProfileVT();
const BuildProfile& Profile3270();

// ---------------------------------------------------------------- state

inline constexpr const char* kProgramVersion = "7.8.2";
inline constexpr int kPathMax = 260;

struct CoreState {
  const BuildProfile* profile = nullptr;
  bool thick = false;             // run mode: set only by DetectRunMode, flipped by TO_SwitchModes
  int pending_exit = -1;          // exit code waiting to be acted on, -1 none
  bool session_running = false;
  int gui_screens = 0;
  bool device_model_psc = false;  // "PSC" / "Falcon4210" in corvala.txt
  uint32_t autoscan_ms = 0;
  bool autoscan_started = false;
  uint32_t autoscan_tick = 0;
  bool skip_tip_loop = false;     // start-menu item type 5
  char cfg_path[kPathMax] = {};   // tnvt.cf in the program folder
  char msg_path[kPathMax] = {};   // u_msgs.txt in the program folder
  char language_setting[17] = "english";
};
CoreState& Core();

// Servers and screen, as the wrappers keep them.
struct DeviceState {
  zel::IZELCon* con = nullptr;
  zel::IZELScan* scan = nullptr;
  zel::IZELTerm* term = nullptr;
  zel::IZELRF* rf = nullptr;
  int rows = 16;
  int cols = 20;
  int closing = 0;
  int touch = 0;                  // set while the core waits for any key
  bool scanner_on = false;
  int cursor_type = 0;
  int font_a = 0, font_b = 0;     // the last font request (TIP X B bytes)
  uint8_t scan_buf[2049] = {};
  int scan_size = 0;
  int scan_sent = 0;              // bytes of the long scan already handed out (TIP Y K)
};
DeviceState& Dev();

// Ends the program with `code`: releases the servers, then ends the process.
// Tests replace the final step (SetExitFunction) to observe the code.
[[noreturn]] void ExitTerminal(int code);
using ExitFunction = void (*)(int code);
void SetExitFunction(ExitFunction fn);  // null: end the process

// ---------------------------------------------------------------- main.cpp

int WinMain(const BuildProfile& profile);
int RunTerminal();
int ShutdownTerminal();
int TO_InitTerminal1();
int TO_InitTerminal2();
int DetectRunMode();
int TO_SwitchModes();
int ApplySettings();
int PromptLoginId();
void ReleaseDeviceServers();
const char* ConfigPath();
int MessageFilePath(char* buffer);
void ResetConsole();
void DeviceKeyFunction(int code);
void AutoScanTick();
void ReadAutoScan();
void ReadCorvala();
std::string ProgramFile(const char* name);  // program folder + name
bool ProgramFileExists(const char* name);
// One pass of the main menu's key wait; exposed for the start-up path.
int MainMenu();

// ---------------------------------------------------------------- screen.cpp

struct MessageRecord {
  char text[121] = {};
  int32_t row = 1;
  int32_t col = 1;
  int32_t bells = 0;
  int32_t time = 0;
};

int ReadMessage(int n, MessageRecord* rec);
int DisplayMessage(int n, MessageRecord* rec, int attribute, int save_screen, int scanner_off);
int ReportError(int message, const char* function, int code, const char* source, int line);
int FatalError(int message, const char* function, int code, const char* source, int line);
void ShowErrorDetails(const char* function, int code, const char* source, int line);
int AskYesNo(int message1, int message2);
int AskRetry(int n);
int YesNoKey(int key);
int WaitForKeyPress(uint8_t* key);
int LoadLanguageName(const uint8_t* frame);
int SaveLanguage(const char* name);
int LoadLanguage();
void SetLanguage(const char* name);   // stored and written, section forgotten
int StartMenu();
int EditHostList();
int PickFromList(const char* const* items, int count, int title, int quit_ok, int digits_ok);
int PickFromTextMenu(const char* const* items, int count, int title, int quit_ok, int digits_ok, int initial);
int AboutScreen();
int FontTest();
int KeyCodeTest();
uint32_t BuildStamp(const char* date, const char* time);
void ResetCatalogue();                // forgets the file position state (tests, language change)
// Writes text with "%d"-free formatting: the text is never a format.
int ShowText(int row, int col, const char* text, int attribute);

#define CORE_REPORT(msg, code) ReportError((msg), __func__, (code), __FILE__, __LINE__)
#define CORE_FATAL(msg, code) FatalError((msg), __func__, (code), __FILE__, __LINE__)

// ---------------------------------------------------------------- pczel.cpp

// Key value of a two-byte key: the code byte, plus (flag bits 0-1) x 256
// when bit 7 of the flag is set.
inline int KeyValue(const uint8_t key[2]) {
  int v = key[1];
  if (key[0] & 0x80) v += (key[0] & 3) * 256;
  return v;
}

int ConCheckClosing();
int ConGetKey(uint8_t key[2]);
int ConWaitKey(uint8_t key[2]);
int ConSetKbdEmulation();
int ConSetKbdEmulation3270();
int ConSetKbdEmulationVT();
int ConSetKbdEmulationCode(int code);
int ConRemapKey(int index, int value);
int ConRestoreKeyTable();
int ConFlushKeys();
plat::HRESULT ConSetOutputTranslation(int code, int value);
int ConSetFontSize(int a, int b);
int FontCode(int a, int b);
int ConSaveScreen();
int ConRestoreScreen();
int ConPassCommand(const uint8_t* message);
int ConSetCursorType(int type);
int ConClearArea(int row1, int col1, int row2, int col2, int attribute);
int ConClearScreen(int attribute);
int ConWriteAt(int row, int col, const void* data, int length, int attribute);
int ConSetCursor(int row, int col);
int ConCreateControl(int id, int kind, int col, int row, int width, int height, const char* text);
int ConCreateListBox(int id, const char* const* items, int count, int col, int row, int width, int height);
plat::HRESULT ConSetListSelection(int id, int index);
int ConGetListSelection(int id);
int ConRemoveAllControls();

struct TerminalId {
  char type[4];
  char keyboard[2];
  char version[5];
  int rows;
  int cols;
};
int GetTerminalId(TerminalId* id);

int TermSetSound(int volume, int frequency, int duration);
int WriteToneFile(const char* device_path, int frequency, int duration);
int TermSetContrast(int up);
int TermPowerDown();
int TermSetBacklightTimeout(int t);
int TermSetTerminalTimeout(int t);
int TermSetKeyClick(int on);
int TermToggleLamp();
int RingBell(int mode);

int ScanSetBeep(int frequency, int duration);
int ScanActivate(int seconds);
int ScanSetType(int type);
int ScanSetBarcode(const uint8_t* message);
int ScanResetBarcodes();
int ScanGetData(uint8_t* data, int* length);
int ScanFlush();
int ScanOn();
int ScanOff();

int RFGetMACAddress(uint8_t* buffer, int size);
int RFGetAccessPoint(uint8_t* buffer);
int RFSetPollRate(int algorithm, int poll1, int poll2);

int GetVersionText(char* buffer);
plat::HRESULT CreateServer(plat::IUnknown** slot, const plat::CLSID& clsid, plat::DWORD ctx, const plat::IID& iid);

// Device hooks: fixed call points that do nothing in this build.
int KeyboardSelectHook();
void AfterKeyHook();
void StartMenuHook(int when);
int RadioSignalHook(int radio_type, uint8_t* buffer);
void SessionPollHook();
int KeyTableEntryHook(int code, int type, int value);
void FrameHook();
void CatalogueHook(char* entry);
void SendHook();
// Diagnostic output (the catalogue's "cannot open" line).
void DiagnosticOutput(const char* text);
// A file the core keeps for itself (BVXLANG, login.txt, bvxbell.wav):
// `data` becomes the whole new contents of `device_path` through the
// platform's writer (`mode` "wb" or "w", the device's text mode), so that a
// failed write leaves the old file. False when the file could not be
// written; the failure is then named with its cause ("cannot write
// <path>: <cause>") in the diagnostic output and the debug log, since the
// callers' own results reach no one.
bool WriteCoreFile(const std::string& device_path, const char* mode, std::string_view data);

// ---------------------------------------------------------------- vtbuild.cpp

// The VT build's own pieces (its build profile points at the first two).
int VtLabelPrint(const uint8_t* data, int length);
int VtPickFromTextMenu(const char* const* items, int count, int title, int quit_ok, int digits_ok, int initial);
// The 4-character terminal type of the terminal identity and a zero (5 bytes).
void term_model_code(char* buffer);
// Shows a text on a cleared console from row 1, a row for each line ("\n"
// ends one), lines cut at the screen width.
void em_console_print(const char* text);
// One console key as flag x 256 + code.
int em_wait_key();

// ---------------------------------------------------------------- misc.cpp

// TIP Z H: bell and scan-beep tones. 0, or ZR_REPORTED after an error report.
int TerminalSound(const uint8_t* frame);
// The device defaults of the device commands' stored settings: sound
// (volume high, bell and scan beep 150 ms at 1000 Hz; the next Z H applies
// them), printer type 0 with no serial settings, reprint question off.
void ResetDeviceCommandDefaults();
// Settings of the dispatcher's own small handlers that printing and the
// radio keep: Z U (reprint question), Z T (a stored byte), Z P (poll rate).
int ReprintSwitch(const uint8_t* frame);
int StoreZT(const uint8_t* frame);
int RadioPollRate(const uint8_t* frame);
// Local printing (misc.cpp). Printer types: 0 none, 1/2 serial with fixed
// settings, 5 IrDA, 6 label printer, 999 from the Y A printer string.
int PrintBlock(const uint8_t* data, int length, int printer_type);
int SerialPortPrint(const uint8_t* data, int length);
int IrdaPrint(const uint8_t* data, int length);
int LabelPrint(const uint8_t* data, int length);
// The 3270 build's label printing (its build profile points at it).
int LabelPrint3270(const uint8_t* data, int length);
bool ReprintSwitchOn();  // TIP Z U: ask "Reprint label(s)?" after printing
int OpenSerialPort();
int CloseSerialPort();
void ClosePrintPort();  // program end
int SetDeviceTime(int month, int day, int year, int hour, int minute);
// Where the host-bound replies of the device commands go: SendToHost unless
// a test puts its own sender in place (null: back to SendToHost).
using DeviceReplySender = int (*)(const uint8_t* message, int length);
void SetDeviceReplySender(DeviceReplySender fn);
// Network settings of the Velmar registry key (radio.cpp).
int ReadNetSettings(char* address, char* mask, char* route, char* dns);  // 50 bytes each
void SetRadioReplySender(DeviceReplySender fn);  // X C replies (tests)
void GetPollRate(int* algorithm, int* poll1, int* poll2);
// The device defaults of the radio poll settings (2, 0, 0), stored only.
void ResetPollRate();

// The device-command handlers the TIP dispatcher calls (frame in, result
// out: 0, 2, or ZR_REPORTED after an error report; the sending ones return
// the send result). misc.cpp and radio.cpp define them.
int ResetTerminal(const uint8_t* frame);        // A A
int EchoRequest(const uint8_t* frame);          // A B
int RingTerminalBell(const uint8_t* frame);     // B
int SendDataToPrinter(const uint8_t* frame);    // D
int SetBarcodes(const uint8_t* frame);          // E
int QueryTerminal(const uint8_t* frame);        // Q
int SetClock(const uint8_t* frame);             // T
int ActivateSerialPort(const uint8_t* frame);   // X D
int ScannerType(const uint8_t* frame);          // X G
int PrinterConfig(const uint8_t* frame);        // Y A
int LocalKeyClick(const uint8_t* frame);        // Y B
int SendDataChunk(const uint8_t* frame);        // Y K
int TerminalTimeout(const uint8_t* frame);      // Z F
int BacklightTimeout(const uint8_t* frame);     // Z G
int RadioStats(const uint8_t* frame);           // X C
int RadioPollRate(const uint8_t* frame);        // Z P
int ReprintSwitch(const uint8_t* frame);        // Z U
// One byte from the input serial port of TIP X D: 0 with the byte, ZR_NONE
// when the port is closed or has nothing.
int SerialReadByte(uint8_t* byte);
// The access point (6 bytes) and its extra byte: 0 associated, ZR_RADIO not.
int GetRadioAddress(uint8_t* ap, uint8_t* extra);

// ---------------------------------------------------------------- session link state

// The settings of the TIP session that the dispatcher stores and the
// connection, the receive loop and the field editor read; SetDeviceDefaults
// puts them back. Times in ticks of 54.945 ms unless said otherwise.
struct LinkState {
  int recv_timeout = 2148;     // Z B: receive and send window; 0 or less: no limit
  bool note_on = true;         // Z Q: the waiting note
  int note_ticks = 150;
  int ack_interval = 10;       // X F: heartbeat every n receive calls; 0 or less never
  uint32_t keepalive_ms = 0;   // Z V minutes x 60000; 0 off
  int terminal_timeout = 5460; // Z F value as sent (negative: seconds)
  int debug = 0;               // trace level of the core's session lines
};
LinkState& Link();
// Milliseconds of `ticks` TIP ticks (54.945 ms each).
inline uint32_t TipTicksToMs(int ticks) { return ticks <= 0 ? 0 : uint32_t(int64_t(ticks) * 54945 / 1000); }

// ---------------------------------------------------------------- input.cpp

int SetDeviceDefaults();
// The input-field editor (TIP G and its options).
int CollectInputField(const uint8_t* frame, int send, int poll, char* data_out, int* key_out);
int ClearField(const uint8_t* frame);             // Y C
int StickyKeyState(const uint8_t* frame);         // Y D
int ModifyInputFormat(const uint8_t* frame);      // Y E
int ModifyInputCollection(const uint8_t* frame);  // Y F
int InputFieldLineWrap(const uint8_t* frame);     // Y G
int ExtendedGetReturn(const uint8_t* frame);      // Y H
int SendToCursor(const uint8_t* frame);           // Y I
int MoveCursor(const uint8_t* frame);             // Y J
int InputLengthChecking(const uint8_t* frame);    // Z A
int AutoEnterKey(const uint8_t* frame);           // Z C
int DefaultPromptChar(const uint8_t* frame);      // Z J
int ReturnDataMode(const uint8_t* frame);         // Z L
int SymbologyIdSwitch(const uint8_t* frame);      // X I
// Keyboard options kept with the field state (keyboard.cpp sets them).
struct KeyOptions {
  bool local_keys = true;   // Z R
  int case_conv = 0;        // Z N: 0 none, 1 upper, 2 lower
  int type_ahead = 0;       // Z M: 0 off, 1 on, 2 on with a count
  int type_ahead_count = 0;
};
KeyOptions& Keys();
// A field on a local screen: nothing is sent. flags/xflags as the G command's
// flag bytes; `out` receives up to `len` characters and a terminator; *key
// the terminating key value. 0, or ZR_EXIT_PENDING.
int LocalInputField(int row, int col, int len, int flags, int xflags, const char* deflt, char* out, int* key);

// ---------------------------------------------------------------- rftcpip.cpp

struct HostRecord {
  char address[24];
  char port[12];
  char name[64];
  char term_type[32];
};
inline constexpr int kMaxHosts = 12;
int ReadHostList(HostRecord* hosts);    // records filled, count returned
int WriteHostList(const HostRecord* hosts);
int TO_Connect();
int TO_Disconnect();
int GetLocalMACAddr(uint8_t mac[6]);
int GetHostAddressText(char* out, int size);  // 0 when connected
// The own address (platform/netaddr.h; the connection's own address is the
// connected socket's), network order; 0 when there is none.
uint32_t OwnAddress();
int GetOwnAddressText(char* out, int size);
bool HostConnected();
bool HostPeerClosed();  // the host closed or reset the connection (thin mode)

// Send one TIP message upwards (uplink header in thin mode, the retry
// dialogue). 0, ZR_USER_END, or the error of the send.
int SendToHost(const uint8_t* message, int length);
int TO_Send(const uint8_t* bytes, int length);
int TO_RFSend(const uint8_t* bytes, int length, int flags);
int TO_RFReceive(uint8_t* buffer, int* length);
int TO_Poll();
int TO_TCP_Recv(uint8_t* buffer, int size);
int TO_GetLocalIPAddr(char* out, int size);
void PingKeepAlive();
// The ICMP keep-alive socket (-1 while there is none); the control-socket
// poll reads and drops what comes to it.
int KeepAliveSocket();

// ---------------------------------------------------------------- keyboard.cpp

int LoadKeyTable(const uint8_t* frame);          // H
int SelectKeyboard(const uint8_t* frame);        // Z 1, Z 3, Z 5
int UseSpecifiedKeyboard(const uint8_t* frame);  // Z S
int LocalKeyProcessing(const uint8_t* frame);    // Z R
int ConvertKeyboardData(const uint8_t* frame);   // Z N
int TypeAheadMode(const uint8_t* frame);         // Z M

// ---------------------------------------------------------------- runzel.cpp

int RunTipLoop();
int TO_ReceiveFrame(uint8_t** frame, int* length, int cut);
int ProcessTipCommand(const uint8_t* frame);
int AttachToHostApp(const char* name);
int SendHeartbeat();
void ResetReceiveBuffer();  // a new session: nothing held

// ---------------------------------------------------------------- ctlsock.cpp

int OpenControlSocket();
int PollControlSockets();
void CloseControlSockets();
int HandleControlMessage();
int ControlSocketHandle();  // the UDP control socket, -1 when closed
// Addresses and ports in network byte order; nothing is sent to address 0.
int SendControlPacket(int type, const uint8_t* data, int length, uint32_t address, uint16_t port, int sock);
int SendViewPacket(const uint8_t* message, int length);
int SendLogToPeer(int type, const uint8_t* data, int length);
int SendLogTcp(int type, const uint8_t* data, int length, int sock);
int SendLoginInfo(uint32_t address, uint16_t port);  // port in host order
int OpenLogListener();
int AcceptLogSession();
int ViewPacketCount();
// Receiver of the remote-view calls (the control socket's screen watcher).
struct ViewSink {
  virtual ~ViewSink() = default;
  virtual void put_char(int row, int col, int ch, int attribute) = 0;
  virtual void flush_run() = 0;
  virtual void fill_area(int row1, int col1, int row2, int col2, int attribute) = 0;
  virtual void set_cursor(int row, int col, int type) = 0;
  virtual void save_screen() = 0;
  virtual void restore_screen() = 0;
  virtual void screen_size() = 0;
};
void SetViewSink(ViewSink* sink);  // null: no viewer
bool ViewActive();
void ViewPutChar(int row, int col, int ch, int attribute);
void ViewFlushRun();
void ViewFillArea(int row1, int col1, int row2, int col2, int attribute);
void ViewSetCursor(int row, int col, int type);
void ViewSaveScreen();
void ViewRestoreScreen();
void ViewSendScreenSize();

// ---------------------------------------------------------------- services.cpp

void InstallEngineServices();
