// Script interpreter of the host session engine (`.cmd` scripts).
//
// A script logs on to a host, types into host screens, reads screen text
// into parameters, asks the operator for input and branches on the results
// before the interactive session takes the screen. The interpreter is
// polled: every dialog_step() reads and runs exactly ONE line, so host and
// terminal traffic keeps flowing between lines. Jumps (goto, onfail, the
// conditional verbs) rescan the file from its top (or from the start of the
// running section), so labels before and after the jump both work.
//
// One interpreter serves the three emulator builds. What differs between
// the 5250, VT and 3270 builds is described by a dialect object given to
// dialog_init(): whether the result parameter "*" exists, how large a value
// slot is, whether arguments are escape-decoded by split_args, how strict
// `term display` is, the built-in parameters it offers, the last terminal
// sub-verb ("beep" or "test"), the emulation's verb handlers (host on, off,
// send, scan, update; term enable, wait, beep/test; session, settle) and the
// hooks to the emulation's session (terminal sender and reader, session-end
// and end-request counters, host screen copy, host state, ...).
//
// The three verb tables (top level, host, term) have fixed names and order;
// the generic verbs are this module's, the emulation verbs come from the
// dialect. A table entry the build did not register fails with a log line.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct cfg_rec;

constexpr int DIALOG_LINE_BUF = 100;     // a script line read at once (99 + NUL)
constexpr int DIALOG_PATH_LEN = 100;     // script path
constexpr int DIALOG_LABEL_LEN = 40;     // on-fail label
constexpr int DIALOG_PARMS = 40;         // parameter slots
constexpr int DIALOG_PENDING_LEN = 12;   // pending-input parameter name
constexpr int DIALOG_RESULT_LEN = 128;   // result parameter "*"
constexpr int DIALOG_SLOT_FIXED = 100;   // a fixed value slot (3270 build)
constexpr int DIALOG_HEAP_VALUE_MAX = 1024;  // longest heap value kept
constexpr int DIALOG_FIELD_LEN = 100;    // a field of a verb's argument

// ---- Verb tables -------------------------------------------------------------

struct dialog_verb;
// A verb handler: the argument text and its table record; negative = failure.
using dialog_fn = int (*)(const char* arg, const dialog_verb* self);
struct dialog_verb {
  const char* name;
  dialog_fn fn;
};

enum class dialog_table { top, host, term };

// One emulation verb registration of a dialect.
struct dialog_verb_reg {
  dialog_table table;
  const char* name;
  dialog_fn fn;
};

// ---- Dialect -----------------------------------------------------------------

struct dialog_dialect {
  const char* name = "generic";
  // The result parameter "*" exists (5250). Without it, storing under a
  // name other than 0-9 and a-z logs "Invalid parameter" and fails.
  bool result_parm = true;
  // Capacity of a value in bytes (NUL included): 0 = heap values of up to
  // DIALOG_HEAP_VALUE_MAX characters; DIALOG_SLOT_FIXED for the 3270 build.
  int slot_size = 0;
  // split_args decodes escapes in every counted field (3270).
  bool decode_args = false;
  // term display fails on a row or width beyond the terminal (VT) instead
  // of adjusting.
  bool display_strict = false;
  // A line beginning with "filter" ends a running section (VT filter
  // scripts); the hook below is told.
  bool filter_sections = false;
  // The step traces each verb it runs as "verb=%s< cmd=%s<" at level 6
  // (VT) instead of the line read at level 9.
  bool verb_trace = false;
  // Built-in parameter letters the build offers ("*" is result_parm's).
  const char* builtins = "ABHILMNPSTUW";
  // Last terminal sub-verb: "beep" (5250) or "test" (VT, 3270).
  const char* last_term_verb = "beep";
  // The emulation's verb handlers (null-name ended; may be null).
  const dialog_verb_reg* verbs = nullptr;

  // Hooks to the emulation's session; each may be null (defaults noted).
  // Sends one TIP message to the terminal (rf_snd): < 0 failure.
  // Default: tip_snd() on the terminal data port 11.
  int (*term_send)(const void* data, int len) = nullptr;
  // Reads one terminal message without waiting (rf_rcv): bytes, 0 nothing,
  // < 0 error. Default: the in-process link's inbound slot.
  int (*term_recv)(void* buf, int cap) = nullptr;
  // Built-in values the emulation supplies ("H", "L", "S", "T"): 1 and out
  // filled when it gives one, 0 to use the interpreter's own.
  int (*builtin)(char name, char* out, size_t cap) = nullptr;
  // 1 when the host session is in the named state ("inactive", "unown",
  // "sscp", "plu", "unknown"). Default: never.
  int (*host_state_is)(const char* name) = nullptr;
  // The host screen copy: characters, rows, columns. Default: none.
  const char* (*host_screen)(int* rows, int* cols) = nullptr;
  // The hot key suspended or resumed the session and has not ended it.
  bool (*hotkey_suspended)() = nullptr;
  // The session is in interactive mode (log lines lose their prefix).
  bool (*session_mode)() = nullptr;
  // A "filter" line ended the running section.
  void (*filter_end)() = nullptr;
  // The build's session-end and end-request counters; the interpreter
  // keeps its own when null.
  int* session_end = nullptr;
  int* end_requests = nullptr;
};

// The three builds' dialects without emulation verbs or hooks, as a base
// for a build to copy and fill in.
dialog_dialect dialog_dialect_5250();
dialog_dialect dialog_dialect_vt();
dialog_dialect dialog_dialect_3270();

// ---- Context -----------------------------------------------------------------

// A context owns its values and its open script file: they go with it.
struct dialog_ctx {
  dialog_ctx() = default;
  ~dialog_ctx();
  dialog_ctx(const dialog_ctx&) = delete;
  dialog_ctx& operator=(const dialog_ctx&) = delete;
  std::FILE* fp = nullptr;
  char path[DIALOG_PATH_LEN] = {};
  char onfail[DIALOG_LABEL_LEN] = {};
  int done = 0;
  int fail = 0;
  int line = 0;
  std::string* parm[DIALOG_PARMS] = {};  // null: never set (reads empty)
};

// Program start: installs the dialect (copied), builds the verb tables,
// sets the open-pending flag and the introducer "$". Closes and empties
// the current context.
void dialog_init(const dialog_dialect& dialect);
const dialog_dialect& dialog_get_dialect();
// Session start: the script path, line number 0, the 40 slots emptied.
// The file is opened by the first dialog_step() of the program.
void dialog_begin(const char* path);
// The configuration record read by the built-ins and term_input_done
// (autologin values, AutoName..., endkey). May be null.
void dialog_set_config(const cfg_rec* rec);
// Script trace level (`dbg_ddl`).
void dialog_set_debug(int level);
int dialog_get_debug();
// The context in use (the VT build switches to its filter context).
dialog_ctx* dialog_current();
void dialog_use(dialog_ctx* ctx);  // null: the program's own context
// Closes the script and frees the values; back to program start.
void dialog_reset();

// ---- Interpreter -------------------------------------------------------------

// Runs one line; non-zero when the failure count is non-zero.
int dialog_step();
// Jumps to the line after "label <name>": 0 found, -1 not.
int cmd_goto(const char* label);
// Parameters.
int dialog_setparm(const char* name, const char* value);
int dialog_parm(const char* name, char* out, size_t cap);
std::string dialog_parm_str(const char* name);
// Script log lines.
void dialog_log(int level, const char* text);
void dialog_log_raw(int level, const char* text);
void dialog_logf(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Stores the terminal's reply to a pending input.
int term_input_done();
bool dialog_input_pending();
const char* dialog_pending_name();
// The introducer character.
char dialog_parmchar();

// Section mode: a script section of another file (a screen-format filter
// file) runs in the current context from `offset`; goto rescans from that
// offset and onfail is ignored. The file is the caller's; leaving gives the
// context back its own file at the position it had.
void dialog_section_enter(std::FILE* file, long offset);
void dialog_section_leave();
bool dialog_in_section();

// How the step takes one line of a script file, for a program that shows
// or checks script lines without running them (the script editor). `line`
// is the line as the file's text-mode reader gives it: its "\n" included,
// none for a last line that has none (the step then loses that line's last
// character, as it reads every line). A line longer than a step reads at
// once (DIALOG_LINE_BUF - 1 bytes, its "\n" included) is read in pieces,
// each run as a line of its own.
//
// A jump's label search reads the same line with the same buffer but keeps
// its last character: it looks for "label" and a name with the blanks
// around it dropped, so the "\n" goes with them, and the name on a last
// line without its end is read whole. `label` is what that search finds.
struct dialog_line_reading {
  enum class kind { skipped, runs, pieces };
  // skipped: empty, blank or a comment; runs: a verb and its argument.
  kind how = kind::skipped;
  std::string verb;  // the word looked up in the top table
  std::string arg;   // the argument its handler gets
  // `host` and `term`: the sub-verb looked up in their table and the
  // argument its handler gets.
  std::string sub, sub_arg;
  // The name a jump's label search finds on the line; none when the search
  // finds no label there.
  std::optional<std::string> label;
  bool operator==(const dialog_line_reading&) const = default;
};
dialog_line_reading dialog_read_line(std::string_view line);
// The same line read piece by piece as the step and the label search take
// it: one reading per piece (one for a line that fits, none for an empty
// last line without its end).
std::vector<dialog_line_reading> dialog_read_pieces(std::string_view line);

// Looks a verb up (exact): the record, or null.
const dialog_verb* dialog_lookup(dialog_table t, const char* name);
// The table as built for the installed dialect (null-name ended).
const dialog_verb* dialog_table_of(dialog_table t);
// Replaces the handler of a verb already in the table: 0, -1 unknown name.
int dialog_register(dialog_table t, const char* name, dialog_fn fn);

// The build's session-end and end-request counters (the dialect's, or the
// interpreter's own).
int& dialog_session_end();
int& dialog_end_requests();

// ---- Support functions for the emulation verbs -----------------------------

// Splits "f1,f2,...;" into at most n fields of field_cap bytes each (cut);
// see dialog.cpp for the count rules. The 3270 dialect decodes escapes in
// every counted field.
int split_args(const char* text, int n, char (*fields)[DIALOG_FIELD_LEN]);
int split_args_cap(const char* text, int n, char* const* fields, size_t field_cap);
// Does the pattern occur in the area (blanking control characters in the
// area as it passes)? An empty pattern tests for a blank area.
int ps_find_text(const char* pattern, char* area, int length);
// The address after its n-th dot (n = 0: all of it; too few dots: empty).
void ip_tail(int n, const char* address, char* out, size_t cap);
// Value of an argument field: the named parameter's value when it begins
// with the introducer, else the text itself.
std::string dialog_value(const char* field);

// Secret arguments: "~^" and a protected form of the text. The protection
// keeps a password out of plain sight in the script file; it is not
// encryption (the terminal must read the script without a key of the
// operator's).
std::string dialog_scramble(const char* plain);
// The plain text of a "~^" argument; other texts come back unchanged.
std::string dialog_unscramble(const char* arg);
// The key of that protection: three byte values. The default is the key
// every script written so far was protected with; a site that protects its
// scripts with a key of its own gives it to the session (six hexadecimal
// digits, e.g. "A54929" for the default). 0, or -1 for a malformed text
// (the key then stays as it was).
struct dialog_secret_key {
  uint8_t base = 0xA5;
  uint8_t step = 73;
  uint8_t add = 41;
};
void dialog_set_secret_key(const dialog_secret_key& key);
int dialog_set_secret_key_text(const char* hex);
// The key from the configuration's `script_key` at session start: the
// site's six hexadecimal digits, else (empty or malformed) the built-in key;
// a key never carries over from an earlier session. Logs a malformed value
// without showing it.
void dialog_use_configured_key(const char* script_key);
dialog_secret_key dialog_get_secret_key();
