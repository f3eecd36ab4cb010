// The engine settings record and the vocabulary of the terminal
// configuration file.
//
// `cfg_rec` holds every setting an emulator program takes from `tnvt.cf`:
// one instance per program, filled with the engine defaults and then with
// the keys of the file by the loader (cfg_load.h), pushed into the engine
// modules by cfg_apply(), and read directly by the session code of the
// emulations. Every field is named after the key that sets it; the fields
// keep the order and the widths the three emulator builds share.
//
// The keys themselves live in ONE declarative table (cfg_key_table()): per
// key its kind of conversion, where it stores (a record field or one of the
// process-wide settings), the capacity, its word list, its default for each
// emulation, the loader family that reads it and the side effect it has on
// other fields. The loader of the 5250 and 3270 builds and the VT build's
// loader are both driven by that table; they differ only in the family of
// keys they accept (cfg_family).
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

// Emulation codes the builds pass to the loader and to cfg_apply().
constexpr int CFG_EMUL_NONE = 0;
constexpr int CFG_EMUL_VT = 100;
constexpr int CFG_EMUL_3270 = 3270;
constexpr int CFG_EMUL_5250 = 5250;

// Widths of the text fields.
constexpr size_t CFG_KEYNAME_LEN = 16;  // a TIP key name ("pf10", "enter", "noop")
constexpr size_t CFG_PATH_LEN = 80;     // a file path in the program folder
constexpr size_t CFG_PRTSTR_LEN = 32;   // printer string of a "!" ptype value

// Folder that file keys put in front of their value.
constexpr const char* CFG_FOLDER = "\\Program Files\\Brevann\\ZELCE\\";

// The engine settings record. Integers are 32-bit signed; text fields hold a
// zero-terminated string within their width.
struct cfg_rec {
  char endkey[CFG_KEYNAME_LEN];
  char hotkey[CFG_KEYNAME_LEN];
  char ae_key[CFG_KEYNAME_LEN];
  int32_t keyclick;
  int32_t casecnv;
  char tamblin[CFG_PATH_LEN];
  char scank[CFG_KEYNAME_LEN];
  int32_t sahed;
  int32_t lenchk;
  int32_t strunc;
  int32_t strip;
  int32_t b128;
  int32_t stype;
  char scanmap[CFG_PATH_LEN];
  char ravelin[CFG_PATH_LEN];
  char sctl[CFG_PATH_LEN];
  int32_t quad;
  int32_t locky;
  int32_t lockx;
  int32_t sclm;
  int32_t waitmsg;
  char lang[16];
  int32_t rvid;
  int32_t cursor;
  int32_t dbl_hi;
  int32_t dbl_wide;
  char dspmap[CFG_PATH_LEN];
  int32_t kwrap;
  int32_t bellmode;
  int32_t volume;
  int32_t beep_dur;
  int32_t beep_frq;
  int32_t sbeep_dur;
  int32_t sbeep_frq;
  int32_t multibel;
  int32_t ptype;
  char pinit[CFG_PATH_LEN];
  int32_t rot;
  int32_t power;
  int32_t bklite;
  int32_t pr1;
  int32_t pr2;
  int32_t prsw;
  int32_t appr1;
  int32_t appr2;
  int32_t apmethod;
  int32_t row_from;
  int32_t row_to;
  int32_t row_count;
  int32_t move_blank;
  char tsf[CFG_PATH_LEN];
  char dialog[CFG_PATH_LEN];
  char scana[CFG_KEYNAME_LEN];
  int32_t dbg;
  int32_t dbg_ps;
  int32_t dbg_tsf;
  int32_t dbg_ddl;
  int32_t emul;
  char apnm[80];
  char apop[80];
  char hosttype[7];
  char hostname[31];
  char hostaddr[16];
  char tnport[6];
  int32_t ptty_crlf;
  int32_t cmode;
  int32_t keylocal;
  int32_t hdx;
  int32_t aphold;
  char ansbak[80];
  char kmacro[CFG_PATH_LEN];
  int32_t atr_msk;
  int32_t fld_msk;
  int32_t blnk_msk;
  int32_t emode;  // also set by the key `extget`
  int32_t single_fld;
  int32_t octalmode;
  int32_t noechomove;
  int32_t ext_return;  // extended-return switch of the set-up block; no key sets it
  int32_t dbg_stp;
  int32_t dbg_tip;
  int32_t zerolen;
  int32_t gladiator;
  char cmdstart[80];
  char cmdend[80];
  char kmacro2[80];
  int32_t clrfirst;
  int32_t dflt_d;
  int32_t dsp_p;
  int32_t pfch;
  int32_t pfrow;
  int32_t pfcol;
  char pfkey[CFG_KEYNAME_LEN];
  char prtstart[16];
  char prtend[16];
  char hexstart[16];
  char hexend[16];
  char extend[16];
  char extstart[16];
  int32_t dbg_gc;
  int32_t dbg_ds;
  int32_t kalive;
  char kalive_key[CFG_KEYNAME_LEN];
  int32_t telnet;
  int32_t aeof;
  int32_t altbel;
  int32_t altbel_pr;
  int32_t altbel_up;
  char key_atr[CFG_KEYNAME_LEN];
  int32_t atr_scan;
  int32_t atr_key;
  char lfscan[CFG_KEYNAME_LEN];
  char lfkey[CFG_KEYNAME_LEN];
  int32_t lfmulti;
  int32_t alrm_cnt;
  int32_t alrm_row;
  char alrm_m1[48];
  char alrm_m2[48];
  int32_t pdscbyte;
  char pdsconv[8];
  int32_t allmdt;
  int32_t nullok;
  int32_t allow_cm;
  int32_t xbell;
  int32_t xbell_y;
  int32_t xbell_x;
  char scnerrk[CFG_KEYNAME_LEN];
  int32_t lxeopt;
  char tsfmseq[24];
  int32_t control8;
  int32_t bkspdel;
  char AutoName[18];
  char AutoPwd[18];
  int32_t reset;
  int32_t reprint;
  int32_t no_dataids;
  int32_t beep_delay;
  int32_t beep_cnt;
  int32_t swap_keys;
  int32_t SymScrollV;
  int32_t SymScrollH;
  int32_t addscanidentifier;
  int32_t scan_ident;
  int32_t AID_esc;
  int32_t overscan;
  int32_t auto_xmit;
  int32_t ExtBeep;
  int32_t LeftCZone;
  int32_t RightCZone;
  int32_t pingka;
  int32_t nullcnvt;
  int32_t ResetDelay;
  char AutoNamePrompt[16];
  char AutoPwdPrompt[16];
  int32_t autologinname;
  int32_t autologinpassword;
  int32_t enablefreecursor;
  int32_t tilinghorizontal;
  int32_t tilingvertical;
  int32_t tilingheight;
  int32_t tilingwidth;
  int32_t usealt3270sysreq;
  int32_t disablescanner;
  int32_t clearfieldonscans;
  int32_t font_size;
  int32_t font_bold;
  int32_t serial_input;
  int32_t InactivityTimeout;
  int32_t tn3270e;
  // The site's key of the "~^" protected script texts (six hexadecimal
  // digits); empty keeps the built-in key. Never written to a log.
  char script_key[8];
};

// Settings that some keys store outside the record: plain process-wide
// integers that cfg_defaults() does not reset.
struct cfg_process_settings {
  int32_t lxe_mode = 0;  // host printing
  int32_t norand = 0;    // 3270 build
  int32_t opt_lxe = 0;   // 3270 build
  int32_t jde5250 = 0;   // 5250 session start
  int32_t pollute = 0;   // 5250 tiling, VT windows
  int32_t igncurs = 0;   // VT build
};
cfg_process_settings& cfg_globals();

// ---- The key table ---------------------------------------------------------

// How a value becomes a field.
enum class cfg_conv : uint8_t {
  text,      // copied as written (cut to the field's width)
  sequence,  // text as written, whose escapes the VT formatter decodes (tsfmseq)
  path,      // CFG_FOLDER + value + extension
  integer,   // decimal number: sign and leading digits, else 0
  times18,   // integer, stored multiplied by 18 (seconds to clock ticks)
  times60,   // integer, stored multiplied by 60
  power,     // below 1800 multiplied by 18; from 1800 on negated
  words,     // word list; anything else as `other` says
  charform,  // cfg_key_value(): "<2A", "\2A", "(42", "42" or a character
  waitmsg,   // integer when the first character is below ':', else on-flag
  ptype,     // printer word, a number, or "!" + printer string (999)
};

// What a word-list key does with a value outside its list.
enum class cfg_other : uint8_t {
  error,    // counted as an error; the field keeps its value
  value,    // stores cfg_key_def::other_value
  integer,  // stores the value read as an integer
};

// Which loader reads a key.
enum class cfg_family : uint8_t {
  common,  // both loaders
  ibm,     // the loader of the 5250 and 3270 builds only
  vt,      // the VT build's loader only
};

// Side effects on other fields or modules, run after the value is stored.
enum class cfg_effect : uint8_t {
  none,
  kbdmap,             // tamblin: hand the path to the terminal set-up
  dspmap,             // dspmap: the same for the second remap file
  overscan,           // 0, 1, 2 rewrite lenchk and strunc
  auto_xmit,          // 0 sets scank "noop", 2 sets lfscan "enter"
  enablefreecursor,   // the number also goes into allow_cm
  addscanidentifier,  // 0 also clears scan_ident
  scan_ident,         // stored as 0 while addscanidentifier is 0
  sbeep_dur,          // stored as 0 while bellmode is -1
};

// Where a key stores.
enum class cfg_store : uint8_t { record, process };

struct cfg_word {
  const char* word;
  int32_t value;
};

// Index of the per-emulation defaults: VT (code 100), 3270 (and every other
// code), 5250.
constexpr int CFG_DEF_VT = 0;
constexpr int CFG_DEF_3270 = 1;
constexpr int CFG_DEF_5250 = 2;
int cfg_default_index(int emul);

struct cfg_key_def {
  const char* key;
  cfg_conv conv;
  cfg_store store;
  uint16_t offset;    // into cfg_rec or cfg_process_settings
  uint16_t capacity;  // bytes of a text field (terminator included); 4 for integers
  std::span<const cfg_word> words;
  cfg_other other;
  int32_t other_value;
  const char* ext;  // extension a path key appends ("" for none)
  cfg_family family;
  cfg_effect effect;
  uint8_t block;  // 1 first key block, 2 second block (cfg_cf_load2), 0 the rest
  bool debug;     // a debug level: left alone while log mirroring is on
  bool alias;     // a second key for a field another row owns (no default of its own)
  bool secret;    // its value never goes to a log
  int32_t def_num[3];
  const char* def_text[3];

  bool is_text() const { return conv == cfg_conv::text || conv == cfg_conv::sequence || conv == cfg_conv::path; }
};

// Every key of the terminal configuration file, in the record's order.
std::span<const cfg_key_def> cfg_key_table();
// The row of `key` (exact, case-sensitive), or null.
const cfg_key_def* cfg_find_key(const char* key);
// The row of `key` when the loader of `family`'s build reads it, or null.
// The 5250/3270 loader reads common and ibm keys; the VT loader common and vt.
const cfg_key_def* cfg_find_key_for(const char* key, cfg_family loader);

// Access to the storage a row names.
int32_t* cfg_int_field(cfg_rec* rec, const cfg_key_def& def);
char* cfg_text_field(cfg_rec* rec, const cfg_key_def& def);
const int32_t* cfg_int_field(const cfg_rec* rec, const cfg_key_def& def);
const char* cfg_text_field(const cfg_rec* rec, const cfg_key_def& def);
