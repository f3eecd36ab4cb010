// The key table of the terminal configuration file.
//
// One row per key: the conversion from the file's text to the field, the
// storage it fills, its word list, its default per emulation, the loader
// family that reads it, the block of the loader's key tests it belongs to,
// and its side effect. The loaders (cfg_load.cpp) and every tool that lists
// or checks configuration keys work from this table alone, so a key exists
// once and is handled the same way everywhere.
//
// Rows follow the record's declaration order. The defaults are those the
// engine stores before the first file is read (cfg_defaults); they differ
// from the desktop configuration manager's defaults in a few places (`dbg`,
// `b128`, `quad`, `sclm`, `beep_frq`, `appr1`, `tsfmseq`, `beep_delay`,
// `alrm_row`), and the engine keeps `rot`, `power` and `prsw` in clock
// ticks where the file holds seconds.
#include <cstring>
#include <type_traits>

#include "cfg_rec.h"

namespace {

// ---- Storage locations -----------------------------------------------------

struct loc {
  cfg_store store;
  uint16_t offset;
  uint16_t capacity;
};

template <typename T>
constexpr uint16_t int_capacity() {
  static_assert(std::is_same_v<T, int32_t>, "integer key on a field that is not int32_t");
  return sizeof(int32_t);
}
template <typename T>
constexpr uint16_t text_capacity() {
  static_assert(std::is_array_v<T> && std::is_same_v<std::remove_extent_t<T>, char>,
                "text key on a field that is not a character array");
  return static_cast<uint16_t>(std::extent_v<T>);
}

#define REC_INT(f) \
  loc { cfg_store::record, static_cast<uint16_t>(offsetof(cfg_rec, f)), int_capacity<decltype(cfg_rec::f)>() }
#define REC_TEXT(f) \
  loc { cfg_store::record, static_cast<uint16_t>(offsetof(cfg_rec, f)), text_capacity<decltype(cfg_rec::f)>() }
#define PROC_INT(f)                                                                        \
  loc {                                                                                    \
    cfg_store::process, static_cast<uint16_t>(offsetof(cfg_process_settings, f)),          \
        int_capacity<decltype(cfg_process_settings::f)>()                                  \
  }

// ---- Defaults ----------------------------------------------------------------

struct defs {
  int32_t n[3] = {0, 0, 0};
  const char* s[3] = {"", "", ""};
};
constexpr defs dn(int32_t all) { return {{all, all, all}, {"", "", ""}}; }
constexpr defs dn(int32_t vt, int32_t other) { return {{vt, other, other}, {"", "", ""}}; }
constexpr defs dn3(int32_t vt, int32_t e3270, int32_t e5250) {
  return {{vt, e3270, e5250}, {"", "", ""}};
}
constexpr defs ds(const char* all) { return {{0, 0, 0}, {all, all, all}}; }
constexpr defs ds(const char* vt, const char* other) { return {{0, 0, 0}, {vt, other, other}}; }

// ---- Word lists --------------------------------------------------------------

constexpr cfg_word w_on[] = {{"on", 1}};
constexpr cfg_word w_yes[] = {{"yes", 1}};
constexpr cfg_word w_yesno[] = {{"yes", 1}, {"no", 0}};
constexpr cfg_word w_yes_on[] = {{"yes", 1}, {"on", 1}};
constexpr cfg_word w_casecnv[] = {{"none", 0}, {"upper", 1}, {"lower", 2}};
constexpr cfg_word w_strip[] = {{"off", 0}, {"space", 1}, {"score", 2}, {"both", 3}};
constexpr cfg_word w_stype[] = {{"Laser", 0},  {"Contact/P", 1}, {"Contact/NP", 2},
                                {"Auto/P", 3}, {"Auto/NP", 4},   {"WandSim", 5}};
constexpr cfg_word w_quad[] = {{"off", 0},  {"on", 1},  {"soft", 2},  {"hard", 3},
                               {"lock", 4}, {"man", 132}, {"mix", 196}};
constexpr cfg_word w_full[] = {{"full", 1}};
constexpr cfg_word w_cursor[] = {{"hard", 0}, {"soft", 1}, {"hide", 2}};
constexpr cfg_word w_bellmode[] = {{"off", -1}, {"bell", 0},  {"flash", 1},
                                   {"both", 2}, {"spec1", 3}, {"spec2", 4}};
constexpr cfg_word w_hi[] = {{"hi", 1}};
constexpr cfg_word w_ptype[] = {{"none", -1},    {"ps1000", 0}, {"ps1001", 1}, {"ps1004", 2},
                                {"stellum", 3},  {"pddumb", 4}, {"comtec", 5}, {"rascal", 6},
                                {"codewriter", 7}, {"comtec(S)", 8}};
constexpr cfg_word w_emul[] = {
    {"vt100", 100}, {"vt220", 220}, {"hp700", 92}, {"3270", 3270}, {"5250", 5250}};
constexpr cfg_word w_block[] = {{"block", 0}};
constexpr cfg_word w_keylocal[] = {{"yes", 0}};
constexpr cfg_word w_altbel[] = {{"off", 0}, {"pen", 1}, {"hi", 2}, {"num", 3}, {"hal", 4}};
// The attribute key options also take "hal" (intensified, not numeric), as
// the bell option does and the desktop's keyboard settings offer.
constexpr cfg_word w_atr[] = {{"off", 0}, {"pen", 1}, {"hi", 2}, {"num", 3}, {"hal", 4}};
constexpr cfg_word w_onoff[] = {{"on", 1}, {"off", 0}};

// ---- Row builders ------------------------------------------------------------

struct row {
  cfg_key_def d;

  constexpr row in(cfg_family f) const {
    row r = *this;
    r.d.family = f;
    return r;
  }
  constexpr row with(cfg_effect e) const {
    row r = *this;
    r.d.effect = e;
    return r;
  }
  constexpr row blk(uint8_t b) const {
    row r = *this;
    r.d.block = b;
    return r;
  }
  constexpr row debug() const {
    row r = *this;
    r.d.debug = true;
    return r;
  }
  constexpr row secret() const {
    row r = *this;
    r.d.secret = true;
    return r;
  }
  constexpr row alias() const {
    row r = *this;
    r.d.alias = true;
    return r;
  }
};

constexpr row make(const char* key, cfg_conv conv, loc l, defs d) {
  cfg_key_def k{};
  k.key = key;
  k.conv = conv;
  k.store = l.store;
  k.offset = l.offset;
  k.capacity = l.capacity;
  k.words = {};
  k.other = cfg_other::error;
  k.other_value = 0;
  k.ext = "";
  k.family = cfg_family::common;
  k.effect = cfg_effect::none;
  k.block = 0;
  k.debug = false;
  k.alias = false;
  k.secret = false;
  for (int i = 0; i < 3; ++i) {
    k.def_num[i] = d.n[i];
    k.def_text[i] = d.s[i];
  }
  return row{k};
}

// A key name or other text, copied as written.
constexpr row text(const char* key, loc l, defs d = ds("")) { return make(key, cfg_conv::text, l, d); }
// A file in the program folder; `ext` is appended ("" for none).
constexpr row path(const char* key, loc l, const char* ext) {
  row r = make(key, cfg_conv::path, l, ds(""));
  r.d.ext = ext;
  return r;
}
constexpr row num(const char* key, loc l, defs d = dn(0), cfg_conv conv = cfg_conv::integer) {
  return make(key, conv, l, d);
}
template <size_t N>
constexpr row words(const char* key, loc l, const cfg_word (&w)[N], defs d,
                    cfg_other other = cfg_other::error, int32_t other_value = 0) {
  row r = make(key, cfg_conv::words, l, d);
  r.d.words = std::span<const cfg_word>(w, N);
  r.d.other = other;
  r.d.other_value = other_value;
  return r;
}
// The printer type: a word of the list, a number, or "!" and a printer string.
template <size_t N>
constexpr row printer(const char* key, loc l, const cfg_word (&w)[N], defs d) {
  row r = words(key, l, w, d);
  r.d.conv = cfg_conv::ptype;
  return r;
}
// "on" gives 1, anything else 0.
constexpr row onflag(const char* key, loc l, defs d) {
  return words(key, l, w_on, d, cfg_other::value, 0);
}
// "yes" gives 1, anything else 0.
constexpr row yesflag(const char* key, loc l, defs d) {
  return words(key, l, w_yes, d, cfg_other::value, 0);
}

constexpr cfg_family VT = cfg_family::vt;
constexpr cfg_family IBM = cfg_family::ibm;

const row k_rows[] = {
    // First key block.
    text("endkey", REC_TEXT(endkey), ds("pf10")).blk(1),
    text("hotkey", REC_TEXT(hotkey), ds("noop")).blk(1),
    text("ae_key", REC_TEXT(ae_key), ds("noop")).blk(1),
    onflag("keyclick", REC_INT(keyclick), dn(1)).blk(1),
    words("casecnv", REC_INT(casecnv), w_casecnv, dn(0)).blk(1),
    path("tamblin", REC_TEXT(tamblin), "").with(cfg_effect::kbdmap).blk(1),
    text("scank", REC_TEXT(scank), ds("enter", "noop")).blk(1),
    num("sahed", REC_INT(sahed), dn(1)).blk(1),
    onflag("lenchk", REC_INT(lenchk), dn(0)).blk(1),
    onflag("strunc", REC_INT(strunc), dn(0)).blk(1),
    words("strip", REC_INT(strip), w_strip, dn(0)).blk(1),
    onflag("b128", REC_INT(b128), dn(0)).blk(1),
    words("stype", REC_INT(stype), w_stype, dn(0)).blk(1),
    path("scanmap", REC_TEXT(scanmap), ".sdm").blk(1),
    path("ravelin", REC_TEXT(ravelin), ".sce").blk(1),
    path("sctl", REC_TEXT(sctl), ".sdc").blk(1),
    words("quad", REC_INT(quad), w_quad, dn(1)).blk(1),
    num("locky", REC_INT(locky)).blk(1),
    num("lockx", REC_INT(lockx)).blk(1),
    words("sclm", REC_INT(sclm), w_full, dn(1), cfg_other::value, 0).blk(1),
    num("waitmsg", REC_INT(waitmsg), dn(0), cfg_conv::waitmsg).blk(1),
    text("lang", REC_TEXT(lang), ds("english")).blk(1),
    onflag("rvid", REC_INT(rvid), dn(1)).blk(1),
    words("cursor", REC_INT(cursor), w_cursor, dn(0)).blk(1),
    words("dbl_hi", REC_INT(dbl_hi), w_yesno, dn(0), cfg_other::integer).blk(1),
    words("dbl_wide", REC_INT(dbl_wide), w_yesno, dn(0), cfg_other::integer).blk(1),
    path("dspmap", REC_TEXT(dspmap), ".dcm").with(cfg_effect::dspmap).blk(1),
    onflag("kwrap", REC_INT(kwrap), dn(0)).blk(1),
    // Second key block: sound, printer, power, rows, screen formats, scripts.
    words("bellmode", REC_INT(bellmode), w_bellmode, dn(0)).blk(2),
    words("volume", REC_INT(volume), w_hi, dn(1), cfg_other::value, 0).blk(2),
    num("beep_dur", REC_INT(beep_dur), dn(150)).blk(2),
    num("beep_frq", REC_INT(beep_frq)).blk(2),
    num("sbeep_dur", REC_INT(sbeep_dur), dn(300)).with(cfg_effect::sbeep_dur).blk(2),
    num("sbeep_frq", REC_INT(sbeep_frq)).blk(2),
    yesflag("multibel", REC_INT(multibel), dn(1)).blk(2),
    printer("ptype", REC_INT(ptype), w_ptype, dn(-1)).blk(2),
    path("pinit", REC_TEXT(pinit), ".ini").blk(2),
    num("rot", REC_INT(rot), dn(1080), cfg_conv::times18).blk(2),
    num("power", REC_INT(power), dn(3240), cfg_conv::power).blk(2),
    num("bklite", REC_INT(bklite)).blk(2),
    num("pr1", REC_INT(pr1), dn(4)).blk(2),
    num("pr2", REC_INT(pr2), dn(32)).blk(2),
    num("prsw", REC_INT(prsw), dn(180), cfg_conv::times18).blk(2),
    num("appr1", REC_INT(appr1), dn(4)).blk(2),
    num("appr2", REC_INT(appr2)).blk(2),
    num("apmethod", REC_INT(apmethod)).blk(2),
    num("row_from", REC_INT(row_from)).blk(2),
    num("row_to", REC_INT(row_to)).blk(2),
    num("row_count", REC_INT(row_count)).blk(2),
    yesflag("move_blank", REC_INT(move_blank), dn(0)).blk(2),
    path("tsf", REC_TEXT(tsf), ".tsf").blk(2),
    path("dialog", REC_TEXT(dialog), ".cmd").blk(2),
    text("scana", REC_TEXT(scana), ds("noop")).blk(1),
    // Debug levels, the emulation and the keys both loaders read after them.
    num("dbg", REC_INT(dbg), dn(1)).debug(),
    num("dbg_ps", REC_INT(dbg_ps)).debug(),
    num("dbg_tsf", REC_INT(dbg_tsf)).debug(),
    num("dbg_ddl", REC_INT(dbg_ddl)).debug(),
    words("emul", REC_INT(emul), w_emul, dn(100)),
    text("apnm", REC_TEXT(apnm)).in(VT),
    text("apop", REC_TEXT(apop)).in(VT),
    text("hosttype", REC_TEXT(hosttype), ds("vtcomm")).in(VT),
    text("hostname", REC_TEXT(hostname), ds("127.0.0.1")).in(VT),
    text("hostaddr", REC_TEXT(hostaddr), ds("127.0.0.1")).in(VT),
    text("tnport", REC_TEXT(tnport), ds("23")).in(VT),
    yesflag("ptty_crlf", REC_INT(ptty_crlf), dn(1)).in(VT),
    words("cmode", REC_INT(cmode), w_block, dn(1), cfg_other::value, 1).in(VT),
    words("keylocal", REC_INT(keylocal), w_keylocal, dn(1, 0), cfg_other::value, 1),
    onflag("hdx", REC_INT(hdx), dn(0)).in(VT),
    num("aphold", REC_INT(aphold), dn(50)).in(VT),
    text("ansbak", REC_TEXT(ansbak)).in(VT),
    path("kmacro", REC_TEXT(kmacro), ".kbm"),
    num("atr_msk", REC_INT(atr_msk), dn(16, 2)).in(VT),
    num("fld_msk", REC_INT(fld_msk), dn(255)).in(VT),
    num("blnk_msk", REC_INT(blnk_msk), dn(8)).in(VT),
    onflag("emode", REC_INT(emode), dn3(0, 0, 1)),
    onflag("extget", REC_INT(emode), dn3(0, 0, 1)).alias(),
    onflag("single_fld", REC_INT(single_fld), dn(1)).in(VT),
    onflag("octalmode", REC_INT(octalmode), dn(0)).in(VT),
    onflag("noechomove", REC_INT(noechomove), dn(0)).in(VT),
    num("dbg_stp", REC_INT(dbg_stp)).debug(),
    num("dbg_tip", REC_INT(dbg_tip)).debug(),
    onflag("zerolen", REC_INT(zerolen), dn(0)).in(VT),
    yesflag("gladiator", REC_INT(gladiator), dn(0)).in(VT),
    text("cmdstart", REC_TEXT(cmdstart)).in(VT),
    text("cmdend", REC_TEXT(cmdend)).in(VT),
    text("kmacro2", REC_TEXT(kmacro2)).in(VT),
    onflag("clrfirst", REC_INT(clrfirst), dn(0)),
    onflag("dflt_d", REC_INT(dflt_d), dn(0, 1)),
    onflag("dsp_p", REC_INT(dsp_p), dn(0)),
    // Keys of the 5250 and 3270 builds.
    num("pfch", REC_INT(pfch)).in(IBM),
    num("pfrow", REC_INT(pfrow)).in(IBM),
    num("pfcol", REC_INT(pfcol)).in(IBM),
    text("pfkey", REC_TEXT(pfkey), ds("noop")).in(IBM),
    text("prtstart", REC_TEXT(prtstart)).in(IBM),
    text("prtend", REC_TEXT(prtend)).in(IBM),
    text("hexstart", REC_TEXT(hexstart)).in(IBM),
    text("hexend", REC_TEXT(hexend)).in(IBM),
    text("extend", REC_TEXT(extend)).in(IBM),
    text("extstart", REC_TEXT(extstart)).in(IBM),
    num("dbg_gc", REC_INT(dbg_gc)).in(IBM).debug(),
    num("dbg_ds", REC_INT(dbg_ds)).in(IBM).debug(),
    num("kalive", REC_INT(kalive)).in(IBM),
    text("kalive_key", REC_TEXT(kalive_key), ds("noop")).in(IBM),
    num("telnet", REC_INT(telnet)).in(IBM),
    onflag("aeof", REC_INT(aeof), dn(0)).in(IBM),
    words("altbel", REC_INT(altbel), w_altbel, dn(0)).in(IBM),
    yesflag("altbel_pr", REC_INT(altbel_pr), dn(0)).in(IBM),
    yesflag("altbel_up", REC_INT(altbel_up), dn(0)).in(IBM),
    text("key_atr", REC_TEXT(key_atr), ds("noop")).in(IBM),
    words("atr_scan", REC_INT(atr_scan), w_atr, dn(0)).in(IBM),
    words("atr_key", REC_INT(atr_key), w_atr, dn(0)).in(IBM),
    text("lfscan", REC_TEXT(lfscan), ds("noop")).in(IBM),
    text("lfkey", REC_TEXT(lfkey), ds("noop")).in(IBM),
    yesflag("lfmulti", REC_INT(lfmulti), dn(1)).in(IBM),
    num("alrm_cnt", REC_INT(alrm_cnt)).in(IBM),
    num("alrm_row", REC_INT(alrm_row)).in(IBM),
    text("alrm_m1", REC_TEXT(alrm_m1)).in(IBM),
    text("alrm_m2", REC_TEXT(alrm_m2)).in(IBM),
    num("pdscbyte", REC_INT(pdscbyte)).in(IBM),
    text("pdsconv", REC_TEXT(pdsconv), ds("crnl")).in(IBM),
    yesflag("allmdt", REC_INT(allmdt), dn(1)).in(IBM),
    yesflag("nullok", REC_INT(nullok), dn(0)).in(IBM),
    yesflag("allow_cm", REC_INT(allow_cm), dn(1)).in(IBM),
    onflag("xbell", REC_INT(xbell), dn(0)).in(IBM),
    num("xbell_y", REC_INT(xbell_y)).in(IBM),
    num("xbell_x", REC_INT(xbell_x)).in(IBM),
    text("scnerrk", REC_TEXT(scnerrk), ds("noop")).in(IBM),
    words("lxeopt", REC_INT(lxeopt), w_onoff, dn(0)).in(IBM),
    // Keys both loaders read.
    // The formatter's field-move sequence, escapes and all (the VT build
    // decodes it; the engine's own default is the two characters "\t").
    make("tsfmseq", cfg_conv::sequence, REC_TEXT(tsfmseq), ds("\\t", "tab")),
    num("control8", REC_INT(control8)),
    num("bkspdel", REC_INT(bkspdel)),
    text("AutoName", REC_TEXT(AutoName)),
    // The auto-login password: stored as written, never shown in the log.
    text("AutoPwd", REC_TEXT(AutoPwd)).secret(),
    num("reset", REC_INT(reset)),
    // The desktop writes yes/no here; numbers are read as numbers.
    words("reprint", REC_INT(reprint), w_yesno, dn(0), cfg_other::integer),
    num("no_dataids", REC_INT(no_dataids), dn(1)),
    num("beep_delay", REC_INT(beep_delay)),
    num("beep_cnt", REC_INT(beep_cnt)),
    words("swap_keys", REC_INT(swap_keys), w_yesno, dn(0), cfg_other::integer),
    num("SymScrollV", REC_INT(SymScrollV)),
    num("SymScrollH", REC_INT(SymScrollH)),
    num("addscanidentifier", REC_INT(addscanidentifier)).with(cfg_effect::addscanidentifier),
    num("scan_ident", REC_INT(scan_ident), dn(0), cfg_conv::charform).with(cfg_effect::scan_ident),
    num("AID_esc", REC_INT(AID_esc), dn(0), cfg_conv::charform),
    num("overscan", REC_INT(overscan)).with(cfg_effect::overscan),
    num("auto_xmit", REC_INT(auto_xmit)).with(cfg_effect::auto_xmit),
    num("ExtBeep", REC_INT(ExtBeep)),
    num("LeftCZone", REC_INT(LeftCZone)),
    num("RightCZone", REC_INT(RightCZone)),
    num("pingka", REC_INT(pingka), dn(10)),
    num("nullcnvt", REC_INT(nullcnvt)),
    num("ResetDelay", REC_INT(ResetDelay)),
    text("AutoNamePrompt", REC_TEXT(AutoNamePrompt)),
    text("AutoPwdPrompt", REC_TEXT(AutoPwdPrompt)),
    num("autologinname", REC_INT(autologinname)),
    num("autologinpassword", REC_INT(autologinpassword)),
    num("enablefreecursor", REC_INT(enablefreecursor)).with(cfg_effect::enablefreecursor),
    num("tilinghorizontal", REC_INT(tilinghorizontal)),
    num("tilingvertical", REC_INT(tilingvertical)),
    num("tilingheight", REC_INT(tilingheight)),
    num("tilingwidth", REC_INT(tilingwidth)),
    num("usealt3270sysreq", REC_INT(usealt3270sysreq)),
    num("disablescanner", REC_INT(disablescanner)),
    yesflag("clearfieldonscans", REC_INT(clearfieldonscans), dn(0)),
    num("font_size", REC_INT(font_size)),
    num("font_bold", REC_INT(font_bold)),
    num("serial_input", REC_INT(serial_input)),
    num("InactivityTimeout", REC_INT(InactivityTimeout), dn(0), cfg_conv::times60),
    // The desktop writes on/off; the engine's own word is yes.
    words("tn3270e", REC_INT(tn3270e), w_yes_on, dn(0), cfg_other::value, 0).in(IBM),
    // The scripts' protection key; empty: the built-in one.
    text("script_key", REC_TEXT(script_key)).secret(),
    // Process-wide settings outside the record (never reset by the defaults).
    num("lxe_mode", PROC_INT(lxe_mode)).in(IBM),
    num("norand", PROC_INT(norand)).in(IBM),
    num("opt_lxe", PROC_INT(opt_lxe)).in(IBM),
    num("jde5250", PROC_INT(jde5250)).in(IBM),
    num("pollute", PROC_INT(pollute)),
    num("igncurs", PROC_INT(igncurs)).in(VT),
};

constexpr size_t k_count = sizeof(k_rows) / sizeof(k_rows[0]);

struct table_holder {
  cfg_key_def defs[k_count];
  table_holder() {
    for (size_t i = 0; i < k_count; ++i) defs[i] = k_rows[i].d;
  }
};

const table_holder& holder() {
  static const table_holder h;
  return h;
}

}  // namespace

cfg_process_settings& cfg_globals() {
  static cfg_process_settings g;
  return g;
}

int cfg_default_index(int emul) {
  if (emul == CFG_EMUL_VT) return CFG_DEF_VT;
  if (emul == CFG_EMUL_5250) return CFG_DEF_5250;
  return CFG_DEF_3270;
}

std::span<const cfg_key_def> cfg_key_table() { return {holder().defs, k_count}; }

const cfg_key_def* cfg_find_key(const char* key) {
  if (!key) return nullptr;
  for (const cfg_key_def& d : cfg_key_table())
    if (std::strcmp(d.key, key) == 0) return &d;
  return nullptr;
}

const cfg_key_def* cfg_find_key_for(const char* key, cfg_family loader) {
  const cfg_key_def* d = cfg_find_key(key);
  if (!d) return nullptr;
  if (d->family != cfg_family::common && d->family != loader) return nullptr;
  return d;
}

int32_t* cfg_int_field(cfg_rec* rec, const cfg_key_def& def) {
  unsigned char* base = def.store == cfg_store::process
                            ? reinterpret_cast<unsigned char*>(&cfg_globals())
                            : reinterpret_cast<unsigned char*>(rec);
  return reinterpret_cast<int32_t*>(base + def.offset);
}

char* cfg_text_field(cfg_rec* rec, const cfg_key_def& def) {
  return reinterpret_cast<char*>(rec) + def.offset;
}

const int32_t* cfg_int_field(const cfg_rec* rec, const cfg_key_def& def) {
  return cfg_int_field(const_cast<cfg_rec*>(rec), def);
}

const char* cfg_text_field(const cfg_rec* rec, const cfg_key_def& def) {
  return reinterpret_cast<const char*>(rec) + def.offset;
}
