// Bar-code decode settings: the decoder and option tables, the name forms
// of a setting, and the "E"/"N" frames that carry them to the terminal.
// See decode.h.
#include "decode.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "cfg_load.h"
#include "dblog.h"
#include "term_setup.h"
#include "tip.h"

namespace {

struct code_name {
  const char* name;
  int decoder;
};

// Code names of the settings and the second-length-set letters.
constexpr code_name k_codes[] = {
    {"codabar", 0},  {"code11", 1},     {"code128", 2},    {"code39", 3},      {"code49", 4},
    {"code93", 5},   {"coded25", 6},    {"codei25", 7},    {"ean13", 8},       {"ean8", 9},
    {"msi", 10},     {"pdf417", 11},    {"supps", 12},     {"upca", 13},       {"upce0", 14},
    {"upce1", 15},   {"upcaaddon", 16}, {"upce0addon", 17}, {"iata", 18},      {"A", 19},
    {"B", 14},       {"C", 15},         {"D", 13},         {"E", 10},          {"F", 9},
    {"G", 8},        {"H", 0},          {"I", 3},          {"J", 6},           {"K", 7},
    {"L", 1},        {"M", 5},          {"N", 2},
};

struct option_name {
  int number;
  const char* name;
};

constexpr option_name k_options[] = {
    {0, "dc_coded25_red"},       {1, "dc_codei25_red"},        {2, "dc_code39_red"},
    {3, "dc_codabar_red"},       {4, "dc_code128_red"},        {5, "dc_code93_red"},
    {6, "dc_code11_red"},        {7, "dc_msi_red"},            {8, "dc_bidir_red"},
    {9, "dc_code39_chkb"},       {10, "dc_code11_chkd"},       {11, "dc_code11_rptchk"},
    {12, "dc_msi_chkd"},         {13, "dc_msi_rptchk"},        {14, "dc_upca_chkb"},
    {15, "dc_upce0_chkb"},       {16, "dc_upce1_chkb"},        {17, "dc_linear_upc"},
    {18, "dc_supps_max"},        {19, "dc_upcean_security"},   {20, "dc_conv_ean8to13"},
    {21, "dc_conv_upce2a"},      {22, "dc_conv_upce1to2a"},    {23, "dc_upca_preamble"},
    {24, "dc_upce0_preamble"},   {25, "dc_upce1_preamble"},    {26, "dc_suppl2"},
    {27, "dc_suppl5"},           {28, "dc_supps_autod"},       {29, "dc_clsi_edit"},
    {30, "dc_notis_edit"},       {31, "dc_xmit_codeid"},       {32, "dc_code39_fullascii"},
    {100, "dc_code39_chkc"},     {101, "dc_code39_xmitss"},    {102, "dc_upcaaddon_chkb"},
    {103, "dc_upca_chkc"},       {104, "dc_upce0addon_chkb"},  {105, "dc_upce0addon_chkc"},
    {106, "dc_upce0_chkc"},      {107, "dc_coded25_chkb"},     {108, "dc_coded25_chkc"},
    {109, "dc_codei25_chkb"},    {110, "dc_codei25_chkc"},     {111, "dc_code93_chkc"},
    {112, "dc_code128_chkc"},    {113, "dc_code128_ascii"},    {114, "dc_msi_chkc"},
    {115, "dc_iata_chkb"},       {116, "dc_iata_chkc"},        {117, "dc_gen_resolution"},
    {118, "dc_gen_verify"},
};
static_assert(sizeof k_options / sizeof k_options[0] == 52);

struct dc_state {
  int debug = 0;
  int dec[DC_DECODERS][DC_WORDS];
  dc_opt opts[DC_OPTIONS + 1];
  int nopts = 0;
  dc_state() { clear(); }
  void clear() {
    for (auto& e : dec)
      for (int& w : e) w = 0;
    for (auto& e : dec) e[DC_W_NUMBER] = -1;
    for (auto& o : opts) o = {-1, -1};
    nopts = 0;
  }
};

dc_state& st() {
  static dc_state s;
  return s;
}

// Appends one option; the 64-option limit is checked here, where an option
// is added, so decoder settings are never refused because of it.
int append_option(int number, int value) {
  dc_state& s = st();
  if (s.nopts >= DC_OPTIONS) {
    db_log("load_decoder: too many options set");
    return 0;
  }
  s.opts[s.nopts++] = {number, value};
  s.opts[s.nopts] = {-1, -1};
  return 1;
}

void claim(int d) {
  dc_state& s = st();
  if (s.dec[d][DC_W_NUMBER] == -1) {
    s.dec[d][DC_W_NUMBER] = d;
    s.dec[d][DC_W_STATE] = 1;
  }
}

uint8_t lo(int v) { return static_cast<uint8_t>(v & 0xFF); }

}  // namespace

void dc_set_debug(int level) { st().debug = level; }
int dc_get_debug() { return st().debug; }

void dc_init() { st().clear(); }

int dc_code_number(const char* code) {
  if (!code) return -1;
  for (const code_name& c : k_codes)
    if (std::strcmp(c.name, code) == 0) return c.decoder;
  return -1;
}

int dc_option_number(const char* name) {
  if (!name) return -1;
  for (const option_name& o : k_options)
    if (std::strcmp(o.name, name) == 0) return o.number;
  return -1;
}

int dc_option(const char* name, int value) {
  int n = dc_option_number(name);
  if (n < 0) {
    db_log("UNKNOWN DC: %s %d", name ? name : "", value);
    return 0;
  }
  if (!append_option(n, value)) return 0;
  if (st().debug) db_log("DC %s PARSED: %d %d", name, n, value);
  return 1;
}

dc_place dc_place_of(const char* name) {
  dc_place p;
  if (!name) return p;
  char code[DC_CODE_MAX + 1] = {};
  const char* attr = nullptr;
  bool letter_form = false;
  if (name[0] != '\0' && name[1] == '_') {
    code[0] = name[0];
    attr = name + 2;
    letter_form = true;
  } else if (std::strncmp(name, "dc_", 3) == 0) {
    const char* c = name + 3;
    const char* us = std::strchr(c, '_');
    size_t n = us ? static_cast<size_t>(us - c) : std::strlen(c);
    if (n > DC_CODE_MAX) n = DC_CODE_MAX;
    std::memcpy(code, c, n);
    attr = us ? us + 1 : "";
  } else if (name[0] >= '1' && name[0] <= '9') {
    long n = 0;
    for (const char* c = name; std::isdigit(static_cast<unsigned char>(*c)) && n < 100000000; ++c)
      n = n * 10 + (*c - '0');
    if (n < DC_NUMERIC_OPTION_LIMIT) {
      p.form = dc_place::option_id;
      p.option = static_cast<int>(n);
      return p;
    }
    long d = n / 10;
    if (d >= DC_DECODERS) {
      p.form = dc_place::bad_record;
      return p;
    }
    p.form = dc_place::record;
    p.decoder = static_cast<int>(d);
    p.subcode = static_cast<int>(n % 10);
    if (p.subcode >= 1 && p.subcode <= 4) p.word = p.subcode;  // 1 state, 2 minlen, 3 maxlen, 4 depend
    return p;
  } else {
    return p;
  }

  int d = dc_code_number(code);
  if (d < 0) {
    p.form = dc_place::named_option;
    p.option = dc_option_number(name);
    return p;
  }
  p.form = dc_place::named_decoder;
  p.decoder = d;
  if (letter_form) p.letter = static_cast<unsigned char>(code[0]);
  if (std::strcmp(attr, "state") == 0) p.word = DC_W_STATE;
  else if (std::strcmp(attr, "minlen") == 0) p.word = DC_W_MINLEN;
  else if (std::strcmp(attr, "maxlen") == 0) p.word = DC_W_MAXLEN;
  else if (std::strcmp(attr, "depend") == 0) p.word = DC_W_DEPEND;
  else if (std::strcmp(attr, "smin") == 0) p.word = DC_W_SMIN;
  else if (std::strcmp(attr, "smax") == 0) p.word = DC_W_SMAX;
  else if (std::strcmp(attr, "sbeg") == 0) p.word = DC_W_SBEG;
  else if (std::strcmp(attr, "send") == 0) p.word = DC_W_SEND;
  else p.option = dc_option_number(name);
  return p;
}

int load_decoder(const char* name, int value) {
  dc_state& s = st();
  if (!name) return 0;
  const dc_place p = dc_place_of(name);
  switch (p.form) {
    case dc_place::refused:
      db_log("UNKNOWN DC: %s %d", name, value);
      db_log("Decoder: unable to find code %s", name);
      return 0;
    case dc_place::option_id:
      return append_option(p.option, value) ? 1 : 0;
    case dc_place::bad_record:
      db_log("Invalid Decoder Record - %s", name);
      return 0;
    case dc_place::record:
      if (s.debug >= 8) db_log("setting BC %d/%d", p.decoder, p.subcode);
      claim(p.decoder);
      if (p.word >= 0) s.dec[p.decoder][p.word] = value;
      else db_log("Invalid Decoder Subcode - %s:%d", name, value);
      return 1;
    case dc_place::named_option:
      if (dc_option(name, value)) return 1;
      db_log("Decoder: unable to find code %s", name);
      return 0;
    case dc_place::named_decoder:
      break;
  }
  claim(p.decoder);
  int* e = s.dec[p.decoder];
  if (p.letter) e[DC_W_LETTER] = p.letter;
  if (p.word >= DC_W_SMIN) {
    // A second length set's value switches a decoder that was off on.
    e[p.word] = value;
    if (e[DC_W_STATE] == 0) e[DC_W_STATE] = 1;
  } else if (p.word >= 0) {
    e[p.word] = value;
  } else {
    dc_option(name, value);
  }
  return 1;
}

int dc_bld_e0(uint8_t* buf, size_t cap) { return tip_enc_barcode_clear(buf, cap); }

int dc_bld_e(uint8_t* buf, size_t cap, const int entry[DC_WORDS], const dc_opt* opts, int nopts) {
  uint8_t rec[5] = {lo(entry[DC_W_NUMBER]), lo(entry[DC_W_STATE]), lo(entry[DC_W_MINLEN]), lo(entry[DC_W_MAXLEN]),
                    lo(entry[DC_W_DEPEND])};
  uint8_t pairs[2 * DC_OPTIONS];
  int np = 0;
  for (int i = 0; opts && i < nopts && i < DC_OPTIONS && opts[i].number != -1; ++i) {
    pairs[2 * np] = lo(opts[i].number);
    pairs[2 * np + 1] = lo(opts[i].value);
    ++np;
  }
  return tip_enc_barcode(buf, cap, rec, pairs, static_cast<size_t>(np));
}

int dc_bld_n(uint8_t* buf, size_t cap, const int entry[DC_WORDS]) {
  if (entry[DC_W_LETTER] == 0) return 0;
  if (cap < 7) return -1;
  buf[0] = 'N';
  buf[1] = 5;
  buf[2] = lo(entry[DC_W_LETTER]);
  buf[3] = lo(entry[DC_W_SMIN]);
  buf[4] = lo(entry[DC_W_SMAX]);
  buf[5] = lo(entry[DC_W_SBEG]);
  buf[6] = lo(entry[DC_W_SEND]);
  return 7;
}

int dc_build(uint8_t* buf, size_t cap) {
  dc_state& s = st();
  size_t len = 0;
  bool first = true;
  auto add = [&](int n) {
    if (n > 0) len += static_cast<size_t>(n);
    return n >= 0;
  };
  for (int i = 0; i < DC_DECODERS; ++i) {
    const int* e = s.dec[i];
    if (e[DC_W_NUMBER] == -1) continue;
    if (first) {
      if (!add(dc_bld_e0(buf + len, cap - len))) return -1;
      if (!add(dc_bld_e(buf + len, cap - len, e, s.opts, s.nopts))) return -1;
      first = false;
    } else if (!add(dc_bld_e(buf + len, cap - len, e, nullptr, 0))) {
      return -1;
    }
    if (!add(dc_bld_n(buf + len, cap - len, e))) return -1;
  }
  return static_cast<int>(len);
}

int dc_send(int terminal) {
  dc_state& s = st();
  uint8_t msg[DC_MSG_MAX];
  for (int i = 0; i < DC_DECODERS; ++i) {
    const int* e = s.dec[i];
    if (s.debug >= 8)
      db_log("Setting Decoder %d (%d/%d/%d/%d)", i, e[DC_W_NUMBER], e[DC_W_STATE], e[DC_W_MINLEN], e[DC_W_MAXLEN]);
  }
  int len = dc_build(msg, sizeof msg);
  for (auto& e : s.dec) {
    if (e[DC_W_NUMBER] == -1) continue;
    int letter = e[DC_W_LETTER];
    for (int& w : e) w = 0;
    e[DC_W_NUMBER] = -1;
    e[DC_W_LETTER] = letter;
  }
  for (auto& o : s.opts) o = {-1, -1};
  s.nopts = 0;
  if (len > 0 && tip_snd(terminal, msg, len) < 0) return -1;
  return 0;
}

const int* dc_entry(int decoder) {
  return (decoder >= 0 && decoder < DC_DECODERS) ? st().dec[decoder] : nullptr;
}
int dc_option_count() { return st().nopts; }
const dc_opt* dc_options() { return st().opts; }

void dc_install() {
  sctl_decoder_hooks h;
  h.dc_init = &dc_init;
  h.load_decoder = &load_decoder;
  sctl_set_decoder_hooks(h);
  for (int i = 0; i < sctl_held_count(); ++i) {
    const sctl_setting* held = sctl_held(i);
    if (held) load_decoder(held->name, held->value);
  }
}
