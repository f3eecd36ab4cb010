// The 3270 session's process-wide state: what the session hooks
// (sess3270.cpp), the host side (hs3270.cpp), the script verbs
// (verbs3270.cpp) and the terminal side (term3270.h) share.
//
// One instance per program, as the emulator program runs one host session
// with one presentation space and one terminal. The flags and counts are the
// session's own (the session-end counter is the script interpreter's,
// dialog_session_end()); the terminal presentation spaces carry their
// buffers with them so that every copy into them is bounded.
#pragma once
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cfg_rec.h"
#include "ds3270.h"
#include "stp.h"
#include "tsf_load.h"

constexpr int S3270_TERM_PORT = 11;      // terminal data port of the in-process link
constexpr int64_t S3270_KA_UNSET = -1;   // keep-alive base not set
constexpr int S3270_TPS_SPARE = 64;      // spare cells behind a terminal space
constexpr int S3270_FLD_SHOWN = 1, S3270_FLD_HILITE = 2, S3270_FLD_NUMERIC = 64;  // host-copy field flags

// What one copy of a host screen into a terminal space (host2ps) read and
// wrote: the host planes and the cursor, field and size values it reads,
// the settings it follows, the conversion table, and the space's text,
// attributes and record as it left them.
// `converted` is the character plane of that copy in ASCII before the
// non-display areas were blanked: the next copy converts only the rows
// whose host characters differ from `chr`.
struct tps_conversion {
  // The host screen's values and the settings a copy reads.
  struct values {
    int16_t pmax = 0, ymax = 0, xmax = 0, cpos = 0, fmax = 0, fcur = 0;
    uint8_t wcc = 0;
    std::array<int32_t, 10> settings{};
    bool operator==(const values&) const = default;
  };
  bool valid = false;
  std::vector<uint8_t> chr, atr, text, attrs, converted;
  std::vector<ds_field> fields;
  values read;
  uint8_t e2a[256] = {};
  tps_rec rec{};
};

// A terminal presentation space that owns its buffers: text and attributes
// of cells + S3270_TPS_SPARE bytes each.
struct tps_space {
  tps_rec rec{};
  std::vector<uint8_t> text, attrs;
  // The last host2ps into this space: a copy whose inputs and this space
  // are both as that copy left them would write the same again.
  tps_conversion last;
  // Sizes the space to rows x cols (zeroed); false when it does not fit a
  // presentation space (TPS_MAX_CELLS).
  bool alloc(int rows, int cols);
  int capacity() const { return static_cast<int>(text.size()); }
};

struct s3270_state {
  // Configuration and start.
  cfg_rec cfg{};
  char cfg_path[CFG_PATH_LEN + 8] = {};
  uint8_t ident[14] = {};
  std::string log_path;
  char script[CFG_PATH_LEN] = {};  // the configured script (key `dialog`)
  int replies = 0;                 // attach replies handed out
  bool attached = false;
  bool print_nowait = false;
  bool hex_on = false;             // the log's hex dumps are on
  int pu = 0, lu = 0;
  // Key codes from the configuration (-1: none) and the last-field option.
  int endkey = -1, hotkey = -1, scana = -1, key_atr = -1;
  int lf_option = 0;
  int quad_mode = 0;
  // Session flags and counts.
  bool script_done = false;
  bool term_wait_pending = false;
  bool settling = false;
  bool host_down = false;
  int host_changed = 0;
  int host_gen = 0;                // host screens seen (host_service)
  int print_gen = -1;              // the host screen marked print text was last taken from
  bool refresh_after_input = false;
  bool awaiting_fmt = false, awaiting_unfmt = false;
  uint32_t last_term_cs = 0;       // 0: none since the last sess_term_snd
  int64_t ka_base = S3270_KA_UNSET;
  int ka_count = 0;                // keep-alive keys sent without terminal data
  bool abort = false;              // the terminal aborted the session
  // Host side.
  host_ps ps;
  int poll_fd = -1;
  int last_poll = 1;
  bool update_timeout = false;     // the scripts' built-in "H"
  int settle_ms = 0, settle_tries = 0;
  int bdata = 0;
  int reply_len = 0;               // a Read command's pending reply
  uint8_t reply[DS_BUF_MAX] = {};
  bool test_host = false;          // the test host stands in for the LU session
  std::string capture_name;
  int capture_count = 0;
  bool ps_ready = false;           // sna_ps_init ran (once per program)
  // Terminal side (filled and read by term3270.h's code).
  tps_space ps_host;               // the terminal-side copy of the host screen
  tps_space ps_term;               // the formatted page
  tps_space cur, nps;              // what the terminal shows; the screen being built
  int term_rows = 0, term_cols = 0;
  int step_h = 0, step_v = 0;      // window steps of the window-move keys
  bool formatter_on = false;
  tsf_model tsf;
  bool host_send_failed = false;
  bool field_clear = false;        // a "k" key input cleared the field
  bool scan_input = false;         // the last terminal input was a scan
  bool hotkey_used = false;        // the hot key has suspended the session
  // The next screen update repaints the whole screen: the terminal's screen
  // is not known (a failed screen check, or updates held back by the
  // keep-alive count, so that the terminal still shows an older screen).
  bool full_repaint = false;

  s3270_state() = default;
  s3270_state(const s3270_state&) = delete;
  s3270_state& operator=(const s3270_state&) = delete;
  ~s3270_state();
};

s3270_state& s3270();
// Back to the program-start state (tests and tools): a fresh state, the
// data stream's module state and the LU layer reset.
void s3270_reset();

// Reads a 3270 configuration file into the session's record and hands its
// settings to the modules (trace levels, data-stream options, window
// settings, key codes, the scan map, the EBCDIC override tables). 0.
int cfg_read(const char* path);
// The screen formatter's trace level: the formatter's own traces and the
// run time's (identification, page filling, typed input), detail 0.
void s3270_formatter_trace(int level);
