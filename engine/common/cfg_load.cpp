// Terminal configuration loader (see cfg_load.h).
//
// The file is read in pieces of at most CFG_LINE_MAX characters with the
// line end removed. A piece that begins with "#" or is empty is skipped; any
// other piece must scan as key "=" value [";" ...]: the key is everything
// before the first "=", the value everything after it up to the first ";"
// (or the end of the piece). Nothing is trimmed: blanks around the "=" are
// part of the key or the value. The key is looked up in the key table
// (cfg_keys.cpp) for the loader's family, the value converted as the row
// says, and the row's side effect run. Lines apply strictly in file order,
// since several keys rewrite others.
//
// Values longer than a text field are cut to the field; a file key whose
// path would not fit its field, and a printer string longer than 31
// characters, are refused as errors, so that no key ever names a different
// file or printer than the one written.
#include "cfg_load.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "dblog.h"
#include "scanedit.h"
#include "text_stream.h"
#include "eng_services.h"
#include "term_setup.h"
#include "tip.h"

namespace {

constexpr size_t k_max_keys = 256;

struct cfg_state {
  bool defaults_applied = false;
  bool mirror = false;
  char printer_string[CFG_PRTSTR_LEN] = {};
  cfg_origin origin[k_max_keys] = {};
  cfg_module_settings modules;
  sctl_decoder_hooks hooks;
  bool dc_initialised = false;
  int last_entries = 0;  // entries (key=value lines) of the last file read
  int held_count = 0;
  sctl_setting held[SCTL_HELD_MAX];
};

cfg_state& st() {
  static cfg_state s;
  return s;
}

// What a pass over a configuration is for, handed down to every step of it.
// The program's own load (no reading) marks the program's origins, keeps
// the printer string for the modules, logs each entry and hands the key and
// display maps to the TIP layer. A text read for a program that edits it
// (cfg_read_text) notes in that reading which entry set each key, and
// touches nothing of the program's.
struct read_context {
  cfg_text_reading* reading = nullptr;  // null for the program's own load
  int entry = -1;                       // the reading's entry being applied
  bool skip_debug = false;              // debug keys left alone (the log is mirrored)
  std::vector<size_t> unreadable_at;    // a reading's pieces with no key=value, by offset
};

size_t index_of(const cfg_key_def& def) {
  return static_cast<size_t>(&def - cfg_key_table().data());
}

void mark(const read_context& cx, const cfg_key_def& def, cfg_origin o) {
  size_t i = index_of(def);
  if (cx.reading) {
    if (o == cfg_origin::file && i < cx.reading->last_set.size()) cx.reading->last_set[i] = cx.entry;
    return;
  }
  if (i < k_max_keys) st().origin[i] = o;
}

void mark_key(const read_context& cx, const char* key) {
  if (const cfg_key_def* d = cfg_find_key(key)) mark(cx, *d, cfg_origin::file);
}

void copy_text(char* dst, size_t cap, const char* src) {
  if (cap == 0) return;
  size_t n = std::strlen(src);
  if (n >= cap) n = cap - 1;
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

// Sets a record key's field to its default in the default set `di`.
void set_default(cfg_rec* rec, const cfg_key_def& d, int di) {
  if (d.is_text())
    copy_text(cfg_text_field(rec, d), d.capacity, d.def_text[di]);
  else
    *cfg_int_field(rec, d) = d.def_num[di];
}

int32_t saturate(int64_t v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int32_t read_hex(const char* s) {
  while (is_space(*s)) ++s;
  int64_t v = 0;
  for (;; ++s) {
    int d;
    if (is_digit(*s))
      d = *s - '0';
    else if (*s >= 'a' && *s <= 'f')
      d = *s - 'a' + 10;
    else if (*s >= 'A' && *s <= 'F')
      d = *s - 'A' + 10;
    else
      break;
    v = v * 16 + d;
    if (v > UINT32_MAX) v = UINT32_MAX;
  }
  return static_cast<int32_t>(static_cast<uint32_t>(v));
}

const cfg_word* find_word(const cfg_key_def& def, const char* value) {
  for (const cfg_word& w : def.words)
    if (std::strcmp(w.word, value) == 0) return &w;
  return nullptr;
}

void set_keyname(const read_context& cx, char (&field)[CFG_KEYNAME_LEN], const char* name, const char* key) {
  copy_text(field, sizeof field, name);
  mark_key(cx, key);
}

void run_effect(const read_context& cx, cfg_rec* rec, const cfg_key_def& def) {
  int32_t* n = def.is_text() ? nullptr : cfg_int_field(rec, def);
  switch (def.effect) {
    case cfg_effect::none:
      break;
    case cfg_effect::kbdmap:
      if (!cx.reading) tip_set_kbdmap(rec->tamblin);
      break;
    case cfg_effect::dspmap:
      if (!cx.reading) tip_set_dspmap(rec->dspmap);
      break;
    case cfg_effect::overscan:
      if (*n == 0) {
        rec->lenchk = 1;
        rec->strunc = 0;
      } else if (*n == 1) {
        rec->lenchk = 0;
        rec->strunc = 1;
      } else if (*n == 2) {
        rec->lenchk = 0;
        rec->strunc = 0;
      } else {
        break;
      }
      mark_key(cx, "lenchk");
      mark_key(cx, "strunc");
      break;
    case cfg_effect::auto_xmit:
      if (*n == 0) set_keyname(cx, rec->scank, "noop", "scank");
      if (*n == 2) set_keyname(cx, rec->lfscan, "enter", "lfscan");
      break;
    case cfg_effect::enablefreecursor:
      rec->allow_cm = *n;
      mark_key(cx, "allow_cm");
      break;
    case cfg_effect::addscanidentifier:
      if (*n == 0) {
        rec->scan_ident = 0;
        mark_key(cx, "scan_ident");
      }
      break;
    case cfg_effect::scan_ident:
      if (rec->addscanidentifier == 0) *n = 0;
      break;
    case cfg_effect::sbeep_dur:
      if (rec->bellmode == -1) *n = 0;
      break;
  }
}

// Converts and stores one value. False when the value is refused (the field
// keeps its value).
bool store_value(const read_context& cx, cfg_rec* rec, const cfg_key_def& def, const char* value) {
  switch (def.conv) {
    case cfg_conv::text:
    case cfg_conv::sequence:
      copy_text(cfg_text_field(rec, def), def.capacity, value);
      return true;
    case cfg_conv::path: {
      char buf[CFG_PATH_LEN * 2];
      int n = std::snprintf(buf, sizeof buf, "%s%s%s", CFG_FOLDER, value, def.ext);
      if (n < 0 || static_cast<size_t>(n) >= def.capacity) return false;
      std::memcpy(cfg_text_field(rec, def), buf, static_cast<size_t>(n) + 1);
      return true;
    }
    default:
      break;
  }
  int32_t* field = cfg_int_field(rec, def);
  switch (def.conv) {
    case cfg_conv::integer:
      *field = eng_read_int(value);
      return true;
    case cfg_conv::times18:
      *field = saturate(int64_t(eng_read_int(value)) * 18);
      return true;
    case cfg_conv::times60:
      *field = saturate(int64_t(eng_read_int(value)) * 60);
      return true;
    case cfg_conv::power: {
      int64_t s = eng_read_int(value);
      *field = saturate(s < 1800 ? s * 18 : -s);
      return true;
    }
    case cfg_conv::charform:
      *field = cfg_key_value(value);
      return true;
    case cfg_conv::waitmsg:
      if (static_cast<unsigned char>(value[0]) < ':')
        *field = eng_read_int(value);
      else
        *field = std::strcmp(value, "on") == 0 ? 1 : 0;
      return true;
    case cfg_conv::ptype:
      if (const cfg_word* w = find_word(def, value)) {
        *field = w->value;
        return true;
      }
      if (is_digit(value[0])) {
        *field = eng_read_int(value);
        return true;
      }
      if (value[0] == '!') {
        if (std::strlen(value) >= CFG_PRTSTR_LEN) return false;
        *field = 999;
        copy_text(cx.reading ? cx.reading->printer_string : st().printer_string, CFG_PRTSTR_LEN, value);
        return true;
      }
      return false;
    case cfg_conv::words:
      if (const cfg_word* w = find_word(def, value)) {
        *field = w->value;
        return true;
      }
      switch (def.other) {
        case cfg_other::error:
          return false;
        case cfg_other::value:
          *field = def.other_value;
          return true;
        case cfg_other::integer:
          *field = eng_read_int(value);
          return true;
      }
      return false;
    default:
      return false;
  }
}

// Stores, runs the side effect and records the origin.
bool apply_key(const read_context& cx, cfg_rec* rec, const cfg_key_def& def, const char* value) {
  if (cx.reading && def.store == cfg_store::process) {
    // A reading keeps a record of its own; the program's process-wide
    // settings stay as they are (their keys convert every value).
    mark(cx, def, cfg_origin::file);
    return true;
  }
  if (!store_value(cx, rec, def, value)) return false;
  mark(cx, def, cfg_origin::file);
  if (def.alias) {
    // The field's own row shows the same value.
    for (const cfg_key_def& d : cfg_key_table())
      if (!d.alias && d.store == def.store && d.offset == def.offset) mark(cx, d, cfg_origin::file);
  }
  run_effect(cx, rec, def);
  return true;
}

// Splits a piece as "%[^=]=%[^;];" does: false unless both key and value
// have at least one character. key and value point into `piece`, which is
// cut in place.
bool split_line(char* piece, char** key, char** value) {
  char* eq = std::strchr(piece, '=');
  if (!eq || eq == piece) return false;
  char* v = eq + 1;
  char* semi = std::strchr(v, ';');
  if (semi) *semi = '\0';
  if (*v == '\0') return false;
  *eq = '\0';
  *key = piece;
  *value = v;
  return true;
}

}  // namespace

bool cfg_read_piece(std::FILE* f, char* buf, int max) {
  int n = 0;
  int c = EOF;
  bool got = false;
  while (n < max) {
    c = std::fgetc(f);
    if (c == EOF) break;
    got = true;
    if (c == '\n') {
      buf[n] = '\0';
      return true;
    }
    if (c == '\r') {
      int d = std::fgetc(f);
      if (d == '\n') {
        buf[n] = '\0';
        return true;
      }
      if (d != EOF) std::ungetc(d, f);
    }
    buf[n++] = static_cast<char>(c);
  }
  buf[n] = '\0';
  if (n == max) {
    // A full piece: a line end right after it belongs to this piece.
    c = std::fgetc(f);
    if (c == '\r') {
      int d = std::fgetc(f);
      if (d != '\n') {
        if (d != EOF) std::ungetc(d, f);
        std::ungetc(c, f);
      }
    } else if (c != '\n' && c != EOF) {
      std::ungetc(c, f);
    }
  }
  return got;
}

int32_t cfg_key_value(const char* text) {
  if (!text) return 0;
  if (text[0] == '<' || text[0] == '\\') return read_hex(text + 1);
  if (text[0] == '(') return eng_read_int(text + 1);
  if (is_digit(text[0])) return eng_read_int(text);
  return static_cast<int32_t>(static_cast<signed char>(text[0]));
}

void cfg_defaults(const char* /*path*/, cfg_rec* rec, int emul) {
  bool mirror = db_get_mirror() != 0;
  int di = cfg_default_index(emul);
  for (const cfg_key_def& d : cfg_key_table()) {
    if (d.alias || d.store != cfg_store::record) continue;
    if (d.debug && mirror) continue;
    set_default(rec, d, di);
    mark(read_context{}, d, cfg_origin::defaults);
  }
  rec->ext_return = 0;
}

void cfg_log_entry(int entry, int accepted, const cfg_rec* rec, const char* key, const char* value) {
  // A secret key's value stays out of the log, accepted or not.
  if (const cfg_key_def* d = key ? cfg_find_key(key) : nullptr; d && d->secret) value = "*";
  if (!accepted)
    db_log("%d: invalid object (%s) for verb '%s'", entry, value, key);
  else if (rec && rec->dbg >= 4)
    db_log("%d: vrb=%s< obj=%s<", entry, key, value);
}

int cfg_set_key(cfg_rec* rec, const char* key, const char* value, int /*emul*/, cfg_family family) {
  const cfg_key_def* def = cfg_find_key_for(key, family);
  if (!def) return -1;
  if (def->debug && st().mirror) return 2;
  return apply_key(read_context{}, rec, *def, value) ? 1 : 0;
}

int cfg_cf_load2(cfg_rec* rec, const char* key, const char* value, int* errors, int* handled, int entry) {
  const cfg_key_def* def = cfg_find_key(key);
  if (!def || def->block != 2) return 0;
  if (apply_key(read_context{}, rec, *def, value)) return 1;
  cfg_log_entry(entry, 0, rec, key, value);
  if (errors) ++*errors;
  if (handled) *handled = 1;
  return 0;
}

namespace {

// One pass over the pieces of a configuration, in file order: what
// cfg_load_file() and cfg_read_text() both do, each with its context.
// Returns the error count and sets *entries to the number of key=value
// entries.
int read_pieces(read_context& cx, std::FILE* f, cfg_rec* rec, cfg_family family, int* entries_out) {
  const bool reading = cx.reading != nullptr;
  int entries = 0;
  int errors = 0;
  char piece[CFG_LINE_MAX + 1];
  for (;;) {
    const long at = reading ? std::ftell(f) : 0;
    if (!cfg_read_piece(f, piece, CFG_LINE_MAX)) break;
    if (piece[0] == '#' || piece[0] == '\0') continue;
    char original[CFG_LINE_MAX + 1];
    std::memcpy(original, piece, sizeof original);
    char* key = nullptr;
    char* value = nullptr;
    if (!split_line(piece, &key, &value)) {
      ++errors;
      if (!reading) db_log("Invalid input: >%s<", original);
      if (reading) cx.unreadable_at.push_back(at < 0 ? 0 : static_cast<size_t>(at));
      continue;
    }
    int entry = ++entries;
    const cfg_key_def* def = cfg_find_key_for(key, family);
    cfg_text_entry* noted = nullptr;
    if (reading) {
      cfg_text_entry e;
      e.offset = at < 0 ? 0 : static_cast<size_t>(at);
      e.key.assign(key);
      e.value_at = static_cast<size_t>(value - piece);
      e.value.assign(value);
      e.def = def;
      cx.reading->entries.push_back(std::move(e));
      cx.entry = static_cast<int>(cx.reading->entries.size()) - 1;
      noted = &cx.reading->entries.back();
    }
    if (!def) {
      ++errors;
      if (!reading) cfg_log_entry(entry, 0, rec, key, value);
      continue;
    }
    if (def->debug && cx.skip_debug) continue;
    if (def->block == 2 && !reading) {
      int handled = 0;
      if (cfg_cf_load2(rec, key, value, &errors, &handled, entry) == 1)
        cfg_log_entry(entry, 1, rec, key, value);
      continue;
    }
    bool ok = apply_key(cx, rec, *def, value);
    if (!ok) ++errors;
    if (noted) noted->stored = ok;
    if (!reading) cfg_log_entry(entry, ok ? 1 : 0, rec, key, value);
  }
  *entries_out = entries;
  return errors;
}

// The lines of offsets of a text asked for in increasing order (lines end
// at "\n"), counted as far as the last offset asked for.
class line_counter {
 public:
  explicit line_counter(std::string_view text) : text_(text) {}
  // The line of `offset`, from 0, and the offset at which that line begins.
  std::pair<size_t, size_t> at(size_t offset) {
    for (; scanned_ < offset && scanned_ < text_.size(); ++scanned_)
      if (text_[scanned_] == '\n') ++line_, line_start_ = scanned_ + 1;
    return {line_, line_start_};
  }

 private:
  std::string_view text_;
  size_t line_ = 0, line_start_ = 0, scanned_ = 0;
};

}  // namespace

int cfg_load_file(const char* path, cfg_rec* rec, int emul, cfg_family family) {
  cfg_state& s = st();
  s.mirror = db_get_mirror() != 0;
  if (!s.defaults_applied) {
    s.defaults_applied = true;
    cfg_defaults(path, rec, emul);
  }
  std::FILE* f = path ? eng_svc().open_file(path, "r") : nullptr;
  if (!f) {
    cfg_apply(rec, emul);
    sctl_load(rec->sctl);
    return -1;
  }
  read_context cx;
  cx.skip_debug = s.mirror;
  int entries = 0;
  int errors = read_pieces(cx, f, rec, family, &entries);
  std::fclose(f);
  s.last_entries = entries;
  if (rec->dbg >= 4 || errors != 0) db_log("cfg_cf_load %d entries, %d errors", entries, errors);
  cfg_apply(rec, emul);
  sctl_load(rec->sctl);
  return errors;
}

void cfg_read_text(std::string_view text, int emul, cfg_family family, cfg_text_reading& out) {
  out = cfg_text_reading{};
  out.last_set.assign(cfg_key_table().size(), -1);
  // The engine defaults of the emulation, without touching the program's
  // own record, origins or process-wide settings; every debug key is read
  // whether or not the program's log is mirrored.
  const int di = cfg_default_index(emul);
  for (const cfg_key_def& d : cfg_key_table())
    if (!d.alias && d.store == cfg_store::record) set_default(&out.rec, d, di);
  // Read through a stream that gives pushed-back characters back in order,
  // as a file stream does (the piece reader pushes back two at times).
  std::FILE* f = text.empty() ? nullptr : eng_text_stream(text);
  read_context cx;
  if (f) {
    cx.reading = &out;
    int entries = 0;
    out.errors = read_pieces(cx, f, &out.rec, family, &entries);
    std::fclose(f);
  }
  // Each entry's line and its offsets in that line.
  line_counter entry_lines(text);
  for (cfg_text_entry& e : out.entries) {
    const auto [line, line_start] = entry_lines.at(e.offset);
    e.line = line;
    e.piece_at = e.offset - line_start;
    e.value_at += e.piece_at;
  }
  line_counter unreadable(text);
  for (size_t at : cx.unreadable_at) out.unreadable_lines.push_back(unreadable.at(at).first);
}

std::string cfg_refusal(const cfg_key_def& def, std::string_view value) {
  if (value.empty()) return "the value is empty";
  if (cfg_value_meaning(def, value, CFG_EMUL_5250)) return {};
  const auto longest = [](size_t capacity) { return std::to_string(capacity - 1); };
  switch (def.conv) {
    case cfg_conv::path:
      return std::string("the path ") + CFG_FOLDER + std::string(value) + def.ext + " is longer than " +
             longest(def.capacity) + " characters";
    case cfg_conv::ptype:
      if (value[0] == '!') return "the printer string is longer than " + longest(CFG_PRTSTR_LEN) + " characters";
      return "no printer word, number or !printer string";
    default: {
      std::string words;
      for (const cfg_word& w : def.words) words += (words.empty() ? "" : ", ") + std::string(w.word);
      return "not one of its words (" + words + ")";
    }
  }
}

std::optional<std::string> cfg_value_meaning(const cfg_key_def& def, std::string_view value, int emul) {
  if (value.empty() || value.find('\0') != std::string_view::npos) return std::nullopt;
  cfg_text_reading r;
  std::string v(value);
  read_context cx;
  cx.reading = &r;
  // The field starts at the emulation's default, as a line's conversion
  // finds it; no side effect runs (each key's own meaning).
  if (def.store == cfg_store::record) set_default(&r.rec, def, cfg_default_index(emul));
  bool ok = def.store == cfg_store::process ? true : store_value(cx, &r.rec, def, v.c_str());
  if (!ok) return std::nullopt;
  if (def.store == cfg_store::process) return std::to_string(eng_read_int(v.c_str()));
  return cfg_field_meaning(r, def);
}

std::string cfg_field_meaning(const cfg_text_reading& r, const cfg_key_def& def) {
  if (def.store == cfg_store::process) return {};
  if (def.conv == cfg_conv::sequence) {
    // The VT formatter's field-move sequence: its escapes decoded, as far
    // as the first NUL (the sequence is a C string on the device).
    char seq[64] = {};
    esc_decode(cfg_text_field(&r.rec, def), seq, sizeof seq);
    return seq;
  }
  if (def.is_text()) return cfg_text_field(&r.rec, def);
  int32_t n = *cfg_int_field(&r.rec, def);
  if (def.conv == cfg_conv::ptype && n == 999) return std::string("999") + r.printer_string;
  return std::to_string(n);
}

int cfg_cf_load(const char* path, cfg_rec* rec, int emul) {
  return cfg_load_file(path, rec, emul, cfg_family::ibm);
}

int cfg_apply(cfg_rec* rec, int emul) {
  tip_set_debug(rec->dbg_tip);
  switch (emul) {
    case CFG_EMUL_NONE:
      tip_set_mode(0);
      return 0;
    case CFG_EMUL_VT:
      tip_set_mode(3);
      if (rec->cmode != 0)
        tip_set_aekey(1, "stat");
      else if (rec->lenchk)
        tip_set_aekey(0, rec->ae_key);
      else
        tip_set_aekey(std::strcmp(rec->ae_key, "noop") != 0 ? 1 : 0, "stat");
      tip_setup_cfg().collect = rec->cmode;
      tip_setup_cfg().kbd_mode = 1;
      break;
    case CFG_EMUL_3270:
    case CFG_EMUL_5250: {
      tip_set_mode(emul == CFG_EMUL_5250 ? 5 : 3);
      tip_setup_cfg().kbd_mode = 0;
      tip_setup_cfg().collect = 0;  // Y F is a VT setting only
      int flag = rec->lenchk ? 0 : (std::strcmp(rec->ae_key, "noop") != 0 ? 1 : 0);
      tip_set_aekey(flag, emul == CFG_EMUL_5250 ? "num_ov" : rec->ae_key);
      break;
    }
    default:
      break;
  }

  tip_setup_values& t = tip_setup_cfg();
  t.b128 = rec->b128;
  t.stype = rec->stype;
  t.bklite = rec->bklite;
  tip_set_bellmode(rec->bellmode < 0 ? 0 : rec->bellmode);
  t.casecnv = rec->casecnv;
  t.cursor = rec->cursor;
  t.keyclick = rec->keyclick;
  t.keylocal = rec->keylocal;
  t.power = rec->power;
  tip_set_dspp(rec->dsp_p);
  tip_set_power(rec->pr1, rec->pr2, rec->prsw);
  tip_set_printer(rec->ptype, st().printer_string);
  t.rot = rec->rot;
  t.sahed = rec->sahed;
  tip_set_volume(rec->volume);
  t.waitmsg = rec->waitmsg;
  t.clrfirst = rec->clrfirst;
  t.zi = rec->pr1;

  cfg_apply_font(rec);
  t.font_hi = rec->dbl_hi;
  t.font_wide = rec->dbl_wide;
  t.beep_dur = rec->beep_dur;
  t.beep_frq = rec->beep_frq;
  t.sbeep_dur = rec->sbeep_dur;
  t.sbeep_frq = rec->sbeep_frq;
  t.emode = rec->emode;
  tip_set_extret(rec->ext_return);
  t.noechomove = rec->noechomove;
  tip_set_form(0);

  tip_set_lang(rec->lang);
  tip_set_dataids(rec->no_dataids == 0 ? 1 : 0);
  cfg_module_settings& m = st().modules;
  if (emul != CFG_EMUL_VT) {
    copy_text(m.ebc_lang, sizeof m.ebc_lang, rec->lang);
    m.ebc_patched = 1;
  }

  m.stp_debug = rec->dbg_stp;
  m.stp_dfltd = rec->dflt_d;
  m.stp_opt = 0;
  m.stp_atrmode = rec->atr_msk;
  m.stp_atrmask = rec->blnk_msk;

  m.tsf_trace = rec->dbg_tsf;
  m.tsf_trace_detail = 0;
  copy_text(m.tsf_scank, sizeof m.tsf_scank, rec->scank);
  copy_text(m.tsf_scana, sizeof m.tsf_scana, rec->scana);

  m.prt_cbyte = rec->pdscbyte;
  copy_text(m.prt_conv, sizeof m.prt_conv, rec->pdsconv);
  m.prt_flag = 0;

  tip_set_reprint(rec->reprint);
  tip_set_scanid(rec->scan_ident & 0xFF);
  tip_set_pingka(rec->pingka);
  tip_set_serial(rec->serial_input);
  ++m.applied;
  return 0;
}

bool cfg_apply_font(cfg_rec* rec) {
  if (rec->font_size == 0) return false;
  rec->dbl_hi = rec->font_size;
  rec->dbl_wide = rec->font_bold;
  return true;
}

int sctl_load(const char* path) {
  cfg_state& s = st();
  if (!s.dc_initialised) {
    s.dc_initialised = true;
    if (s.hooks.dc_init) s.hooks.dc_init();
  }
  if (!path || path[0] == '\0') return 0;
  std::FILE* f = eng_svc().open_file(path, "r");
  if (!f) {
    int e = errno;
    char err[16];
    std::snprintf(err, sizeof err, "%d", e);
    db_log("Error on scanner ctl file %s - %s", path, err);
    return -1;
  }
  int count = 0;
  char piece[SCTL_LINE_MAX + 1];
  while (cfg_read_piece(f, piece, SCTL_LINE_MAX)) {
    char* name = nullptr;
    int v = 0;
    if (!sctl_setting_of(piece, &name, &v)) continue;
    if (s.hooks.load_decoder) {
      s.hooks.load_decoder(name, v);
    } else if (s.held_count < SCTL_HELD_MAX) {
      sctl_setting& h = s.held[s.held_count++];
      copy_text(h.name, sizeof h.name, name);
      h.value = v;
    }
    ++count;
  }
  std::fclose(f);
  return count;
}

bool sctl_setting_of(char* piece, char** name, int* value) {
  char* v = nullptr;
  if (!piece || !split_line(piece, name, &v)) return false;
  if (static_cast<unsigned char>((*name)[0]) <= ' ' || (*name)[0] == '#') return false;
  *value = eng_read_int(v);
  return true;
}

void sctl_set_decoder_hooks(const sctl_decoder_hooks& hooks) { st().hooks = hooks; }
int sctl_held_count() { return st().held_count; }
const sctl_setting* sctl_held(int i) {
  return (i >= 0 && i < st().held_count) ? &st().held[i] : nullptr;
}

const char* cfg_printer_string() { return st().printer_string; }

cfg_origin cfg_key_origin(const cfg_key_def& def) {
  size_t i = index_of(def);
  return i < k_max_keys ? st().origin[i] : cfg_origin::none;
}

const cfg_module_settings& cfg_modules() { return st().modules; }

void cfg_reset_state() {
  cfg_state& s = st();
  s.defaults_applied = false;
  s.mirror = false;
  s.printer_string[0] = '\0';
  for (cfg_origin& o : s.origin) o = cfg_origin::none;
  s.modules = cfg_module_settings{};
  s.hooks = sctl_decoder_hooks{};
  s.dc_initialised = false;
  s.held_count = 0;
  cfg_globals() = cfg_process_settings{};
}

int cfg_last_entries() { return st().last_entries; }

// Decimal number as the C library's atoi reads it (leading white space, an
// optional sign, digits; none gives 0), held within 32 bits.
int32_t eng_read_int(const char* s) {
  if (!s) return 0;
  while (is_space(*s)) ++s;
  bool neg = false;
  if (*s == '+' || *s == '-') neg = (*s++ == '-');
  int64_t v = 0;
  for (; is_digit(*s); ++s) {
    v = v * 10 + (*s - '0');
    if (v > int64_t(INT32_MAX) + 1) v = int64_t(INT32_MAX) + 1;
  }
  return saturate(neg ? -v : v);
}
