// The VT/HP emulation: screen model, dispatch and keyboard.
//
// This is the one header that the session engine, the presentation-space
// code, the desktop capture program and the tools include to drive the two
// host data-stream emulations:
//   - `em_screen`, the host screen record that both parsers write;
//   - the entry points the session engine calls: em_init() (mode 92 = HP
//     700/92, 100 = VT100, 220 = VT220), em_ods() (feed host output, get
//     replies, printer bytes and TIP records back), em_key() (build the bytes
//     a terminal key sends), em_scan_fields() (input fields of the screen);
//   - the screen primitives the parsers share (em_fill, em_set_cursor,
//     em_scroll) and the screen-check CRC (crc16, also used by the 3270 build);
//   - `vt_env`, the only way the emulation reaches the session engine and the
//     terminal core (answerback, terminal geometry reports, own addresses,
//     TIP generator settings, window settings). Files are opened through the
//     engine services (eng_svc()); trace lines go to the engine debug log.
//
// The parsers are byte-streaming state machines: an escape sequence, a
// printer-controller stream, a vendor command, a J record or a user-key
// definition may be split over any number of em_ods() calls. All emulation
// state is process-wide (one emulator per program) and lives in one struct
// (em_internal.h); em_reset_all() puts it back to program start for tests.
#pragma once
#include "screen_check.h"
#include <cstddef>
#include <cstdint>
#include <string>

// Geometry limits of the host screen.
constexpr int EM_MAX_ROWS = 42;
constexpr int EM_MAX_COLS = 132;
constexpr int EM_BUF_SIZE = EM_MAX_ROWS * EM_MAX_COLS;  // 5544

// Output buffer sizes the session engine hands to em_ods().
constexpr int EM_XMT_SIZE = 2000;  // replies to the host (Ap_xmt)
constexpr int EM_PRN_SIZE = 4096;  // printer bytes (Ap_prn)
constexpr int EM_CMD_SIZE = 4096;  // ready-made TIP records (Ap_cmd)

// Terminal modes.
constexpr int EM_MODE_HP = 92;
constexpr int EM_MODE_VT100 = 100;
constexpr int EM_MODE_VT220 = 220;

// Cell attribute bits (stored per cell in attrs).
constexpr uint8_t EM_ATTR_BOLD = 0x01;
constexpr uint8_t EM_ATTR_DIM = 0x02;
constexpr uint8_t EM_ATTR_UNDERLINE = 0x04;
constexpr uint8_t EM_ATTR_BLINK = 0x08;
constexpr uint8_t EM_ATTR_REVERSE = 0x10;
constexpr uint8_t EM_ATTR_HIDDEN = 0x20;
constexpr uint8_t EM_ATTR_PROTECTED = 0x80;

// The host screen record. One instance, owned by the session engine.
struct em_screen {
  uint8_t* chars = nullptr;  // EM_BUF_SIZE bytes, row-major with stride `columns`
  uint8_t* attrs = nullptr;  // same geometry
  int16_t spare1[4] = {0, 0, 0, 0};
  int16_t size = 0;     // rows x columns
  int16_t rows = 0;
  int16_t columns = 0;
  int16_t cursor = 0;   // row x columns + column
  int16_t spare2[3] = {0, 0, 0};
  int16_t bells = 0;    // bells since the engine last cleared it
};

// Terminal key codes (the engine's key-function numbers).
enum em_keys : int {
  EMK_NOOP = 0, EMK_TAB = 1, EMK_BAKTAB = 2, EMK_ESCAPE = 3,
  EMK_UP = 4, EMK_DOWN = 5, EMK_LEFT = 6, EMK_RIGHT = 7,
  EMK_INSERT = 9, EMK_DELETE = 13, EMK_HOME = 20, EMK_PGUP = 22, EMK_PGDN = 25,
  EMK_PF1 = 28, EMK_PF24 = 51,
  EMK_CTL_A = 56, EMK_CTL_V = 77, EMK_CTL_X = 78, EMK_CTL_Y = 79, EMK_CTL_Z = 80,
  EMK_FIND = 83, EMK_REMOVE = 84, EMK_SELECT = 85, EMK_ENTER = 86, EMK_RETURN = 87,
  EMK_CTL_W = 88, EMK_BKSP = 90, EMK_NEWL = 91,
  EMK_CHAR_BASE = 128,  // character keys: 128 + character code (129..255)
};
constexpr int emk_pf(int n) { return EMK_PF1 + n - 1; }

// One key-table record (main table and HP user-key table).
constexpr int EM_SEQ_MAX = 80;
struct em_key_entry {
  int32_t key = 0;     // -1 ends the main table, 0 is a free user-key record
  int32_t length = 0;  // negative: a local key (|length| bytes)
  uint8_t seq[EM_SEQ_MAX] = {};
};
// Capacity of the main key table (built-in lists plus keyboard file).
constexpr int EM_KEYTAB_MAX = 256;

// One input field found by em_scan_fields().
struct em_field {
  int16_t start = 0;
  int16_t length = 0;
};

// Settings the session engine takes from its configuration and gives the
// emulation before em_init() (em_set_options).
struct vt_options {
  int dbg = 0;            // general debug level
  int control8 = 0;       // 8-bit C1 controls
  int bkspdel = 0;        // bksp sends DEL instead of BS
  std::string lang;       // "japanese", "chinese", "japaneuc" or other
  int octalmode = 0;      // octal-escape input filter
  int igncurs = 0;        // ignore cursor show/hide
  int cursor = 0;         // configured cursor type digit (0..9)
  int fld_msk = 255;      // attribute bits that mark an input field
  int single_fld = 0;     // only the field at the cursor
  int dbl_hi = 0;         // font: double high
  int dbl_wide = 0;       // font: double wide
};

// The emulation's window on the session engine and the terminal core. Every
// method has a harmless default so that tools and tests override only what
// they observe.
class vt_env {
 public:
  virtual ~vt_env() = default;
  // The answerback text the session engine built (before $ substitution).
  virtual std::string answerback() { return "vt100"; }
  // The terminal's identity as the session engine knows it.
  virtual std::string term_type() { return "VT  "; }    // %4.4s
  virtual std::string kbd_code() { return "US "; }      // %3.3s
  virtual std::string fw_text() { return "00000"; }     // %5.5s
  virtual int fw_level() { return 0; }                  // numeric firmware level
  virtual int term_rows() { return 24; }
  virtual int term_cols() { return 80; }
  // Sets the terminal's reported rows and columns (0, 0 until it reports again).
  virtual void set_term_size(int rows, int cols) { (void)rows; (void)cols; }
  // Tells the session engine of a new geometry (sess_term_query).
  virtual void term_query(int rows, int cols) { (void)rows; (void)cols; }
  // Own IPv4 address of the link to the host, dotted; false when unknown.
  virtual bool own_ip(std::string* dotted) { (void)dotted; return false; }
  virtual bool own_mac(uint8_t mac[6]) { (void)mac; return false; }
  // GetMachineID of the terminal server (empty when none).
  virtual std::string machine_id() { return ""; }
  // TIP generator settings.
  virtual void tip_set_inmode(int mode) { inmode_ = mode; }
  virtual int tip_get_inmode() { return inmode_; }
  virtual void tip_set_form(int form) { (void)form; }
  virtual void tip_set_font(int hi, int wide) { (void)hi; (void)wide; }
  virtual void tip_set_dspp(int flag) { (void)flag; }
  virtual void tip_set_aekey(int flag, const char* key_name) { (void)flag; (void)key_name; }
  // Clears the terminal presentation space (tps_rec).
  virtual void tps_clear() {}
  // Scan key becomes enter (1) or tab (0).
  virtual void scan_key_select(int on) { (void)on; }
  // Window code: quadrant mode with lock origin, and the field mask.
  virtual void set_quadrant(int mode, int locky, int lockx) { (void)mode; (void)locky; (void)lockx; }
  virtual void set_window_field_mask(int mask) { (void)mask; }
  // Gives the program up from inside the parser: shows `text` on the
  // terminal's console (lines end at "\n"), waits for one key there and ends
  // the program with `code`. Returns only where there is no console to show
  // it on (the default: a desktop build, a test); the caller goes on then.
  virtual void abort_on_console(const char* text, int code) { (void)text; (void)code; }
  // Key-name table lookup (kfnc_of_name); 0 when unknown. The default knows
  // the named function keys and the character keys.
  virtual int key_code_of_name(const char* name);

 private:
  int inmode_ = 0;
};

// Installs the environment (null: a built-in default) and the options.
void em_set_env(vt_env* env);
vt_env& em_env();
void em_set_options(const vt_options& opts);
vt_options& em_options();
// Back to program start: mode unset, all parser state cleared, language
// undecided, key tables empty. For tests and tools.
void em_reset_all();

// Dispatch.
int em_init(em_screen* s, int mode);
int em_mode();
int em_ods(em_screen* s, const uint8_t* data, int length, uint8_t* ap_xmt, uint8_t* ap_prn,
           int* prn_len, uint8_t* ap_cmd, int* cmd_len);
// Builds in `out` (capacity out_cap) the bytes a key sends, after `data`.
int em_key(em_screen* s, int reply_cat, int key, const uint8_t* data, int data_len, uint8_t* out,
           int out_cap, int* screen_changed);
int em_kbd(const char* file_name);
void em_keytab(const char* file_name);
// Fields as (start, length); stores at most `cap` and returns the number stored.
int em_scan_fields(em_screen* s, em_field* list, int cap);
void em_set_formatted(int flag);  // current host screen identified by the formatter
int em_local_echo();

// Screen primitives.
void em_fill(em_screen* s, int row1, int col1, int row2, int col2);
void em_set_cursor(em_screen* s, int row, int col);
// Sets the active geometry (at most 42 x 132), erases the screen, homes the
// cursor and makes the whole screen the VT scroll region. For tools and the
// desktop capture program, which may show a host screen of another size.
void em_set_geometry(em_screen* s, int rows, int cols);
void em_scroll(em_screen* s, int top, int bottom, int count);
int em_cursor_row();
int em_cursor_col();
void em_esc_start();
void em_noop();
int em_suspend();
int em_suspend_reset();

// Keyboard-state flags.
int em_ckm();      // cursor-key application mode
int em_keypad();   // keypad application mode

// VT parser.
void vt_init(em_screen* s);
void vt_parse(em_screen* s, const uint8_t* data, int length);
void vt_cfg_load(const char* file_name);
int vt_scan_fields(em_screen* s, em_field* list, int cap);
uint8_t linedraw_xlat(uint8_t b);
// Current scroll region (0-based rows) and modes, for tools and tests.
int vt_scroll_top();
int vt_scroll_bottom();
int vt_autowrap();
int vt_insert_mode();
int vt_printer_on();

// HP parser.
void hp_init(em_screen* s);
void hp_parse(em_screen* s, const uint8_t* data, int length);
void hp_cfg_load(const char* file_name);
int hp_scan_fields(em_screen* s, em_field* list, int cap);
// The marker plane (EM_BUF_SIZE bytes, same geometry as chars).
const uint8_t* hp_markers();
int hp_kbd_enabled();
int hp_format_mode();
int hp_block_mode();
