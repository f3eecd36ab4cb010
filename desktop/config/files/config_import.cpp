// The import table and the translation of one old configuration line (see
// config_import.h).
#include "config_import.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>

namespace {

using C = ImportConv;

// The name is cut to this many bytes before its trailing blanks are trimmed, so a cut that lands
// just after a blank still leaves a clean end.
constexpr size_t kNameMax = 215;
// This limits the value as read, after its quotes are taken off and before it is converted; the
// converted text is not measured again.
constexpr size_t kValueMax = 199;

// The parameter is unsigned so that bytes from 0x80 up count as text; as a signed char they would
// be negative and pass for control characters.
bool blank_or_control(unsigned char c) { return c == ' ' || c < 0x20 || c == 0x7f; }

// Each byte goes through unsigned char because tolower is undefined for negative arguments other
// than EOF, which is what a plain char above 0x7f may give.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// An empty prefix matches every text, so ImportLine has to turn away an empty name before it
// searches the table.
bool starts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// The number at the start of a value (as atoi reads it), kept within int.
long long leading_number(const std::string& v) {
  // Leading white space, one sign and a run of digits are read, and the rest is ignored: "12abc"
  // gives 12, "-7" gives -7, and "abc" or an empty value gives 0.
  size_t i = 0;
  while (i < v.size() && std::isspace(static_cast<unsigned char>(v[i]))) ++i;
  bool negative = false;
  // Only one sign is taken, so "+-5" stops at the "-" and gives 0.
  if (i < v.size() && (v[i] == '+' || v[i] == '-')) negative = v[i++] == '-';
  long long n = 0;
  // The limit is applied at every digit, so n * 10 never leaves long long however many digits
  // follow: "99999999999" stays at 2147483647. With a minus sign the lowest result is -INT_MAX.
  for (; i < v.size() && std::isdigit(static_cast<unsigned char>(v[i])); ++i) n = std::min<long long>(n * 10 + (v[i] - '0'), INT_MAX);
  return negative ? -n : n;
}

// One word of the old file and what replaces it. The match is exact and ImportLine has lower-cased
// the value by then, so `from` must be written in lower case.
struct Mapping {
  const char* from;
  const char* to;
};

// `value` when it is one of the mappings' words, else `otherwise` (null: the value stays).
std::string map_word(const std::string& value, std::initializer_list<Mapping> words, const char* otherwise) {
  for (const Mapping& m : words)
    if (value == m.from) return m.to;
  return otherwise ? otherwise : value;
}

// Whatever is not exactly `word` gives `no`, and that includes an empty value. A setting converted
// this way therefore never reaches ImportLine's test for empty values with nothing in it.
std::string yes_no(const std::string& v, const char* word, const char* yes, const char* no) {
  return v == word ? yes : no;
}

}  // namespace

// The order of the rows is part of the behaviour, because the search stops at the first old name
// that begins with the line's name: "beep" finds "beeptone", not "beepduration". A new row placed
// above others can take over their shortened names. Several old names may share one key, as
// "beeptone" and "beepfrequency" do; each such line is translated by itself and nothing merges
// them. The row count must equal kImportTableSize: more rows do not compile, and fewer would leave
// rows with a null name, which the search cannot read.
const ImportEntry kImportTable[kImportTableSize] = {
    {"terminaltype", "emul", C::TERM, 1},
    {"localecho", "hdx", C::LOW, 1},
    {"mapunderline", "atr_msk", C::ULINE, 1},
    {"autosend", "auto_xmit", C::E, 1},
    {"controlcodes", "control8", C::C8, 1},
    {"backspacekey", "bkspdel", C::BKSP, 1},
    {"warningbells", "bellmode", C::WARN, 1},
    {"capslock", "casecnv", C::CAPS, 1},
    {"autologinname", "autologinname", C::Y, 1},
    {"loginprompt", "AutoNamePrompt", C::None, 1},
    {"loginname", "AutoName", C::None, 1},
    {"autologinpassword", "autologinpassword", C::Y, 1},
    {"passwordprompt", "AutoPwdPrompt", C::None, 1},
    {"loginpassword", "AutoPwd", C::None, 1},
    {"backlighttime", "bklite", C::None, 1},
    {"sleeptimeout", "power", C::MIN60, 1},
    {"keyclicks", "keyclick", C::YO, 1},
    {"silentmode", "bellmode", C::SILENT, 1},
    {"beeptone", "beep_frq", C::None, 1},
    {"beepduration", "beep_dur", C::None, 1},
    {"beepswithmessage", "beep_cnt", C::None, 1},
    {"beepdelay", "beep_delay", C::None, 1},
    {"externalbeeper", "ExtBeep", C::Y, 1},
    {"extbeeperonerrorbeep", "ExtBeep", C::Y, 1},
    {"beepfrequency", "beep_frq", C::None, 1},
    {"printertype", "ptype", C::PRINTER, 1},
    {"displayreprintoption", "reprint", C::Y, 1},
    {"resetrequired", "reset", C::RESET, 1},
    {"leftedgecursorzone", "LeftCZone", C::None, 1},
    {"rightedgecursorzone", "RightCZone", C::None, 1},
    {"enablefreecursor", "enablefreecursor", C::LOW, 1},
    {"enablescrolling", "quad", C::SCROLL, 1},
    {"verticalscroll", "SymScrollV", C::None, 1},
    {"horizontalscroll", "SymScrollH", C::None, 1},
    {"horizontaltiling", "tilinghorizontal", C::None, 1},
    {"verticaltiling", "tilingvertical", C::None, 1},
    {"tilinghorizontal", "tilinghorizontal", C::None, 1},
    {"tilingvertical", "tilingvertical", C::None, 1},
    {"tilingheight", "tilingheight", C::None, 1},
    {"tilingwidth", "tilingwidth", C::None, 1},
    {"usealt3270sysreq", "usealt3270sysreq", C::None, 1},
    {"enterkeyswapped", "swap_keys", C::Y, 1},
    {"lrtscannertype", "stype", C::SCANNER, 1},
    {"3310scannertype", "stype", C::SCANNER, 1},
    {"3110scannertype", "stype", C::SCANNER, 1},
    {"3300scannertype", "stype", C::SCANNER, 1},
    {"3900scannertype", "stype", C::SCANNER, 1},
    {"3100scannertype", "stype", C::SCANNER, 1},
    {"scannertype", "stype", C::SCANNER, 1},
    {"disabledataids", "no_dataids", C::Y, 1},
    {"disablescanner", "disablescanner", C::LOW, 1},
    {"addscanidentifier", "addscanidentifier", C::Y, 1},
    {"scanidentifier", "scan_ident", C::None, 1},
    {"scanescapecode", "AID_esc", C::None, 1},
    {"clearfieldonscans", "clearfieldonscans", C::LOW, 1},
    {"autosendscans", "auto_xmit", C::Y, 1},
    {"allowscanahead", "sahed", C::Y, 1},
    {"oversizedscanning", "overscan", C::OVER, 1},
    {"tcpkeepalive", "pingka", C::E, 1},
    {"doublehighfont", "dbl_hi", C::LOW, 1},
    {"doublewidefont", "dbl_wide", C::LOW, 1},
    {"doublehighchars", "dbl_hi", C::LOW, 1},
    {"doublewidechars", "dbl_wide", C::LOW, 1},
    {"answerback", "ansbak", C::None, 1},
    {"fixedscreenmode", "quad", C::FIXED, 1},
    {"fixedscreentopedge", "locky", C::EDGE, 1},
    {"fixedscreenleftedge", "lockx", C::EDGE, 1},
    {"printstartidentifier", "prtstart", C::None, 1},
    {"printendidentifier", "prtend", C::None, 1},
    {"printidentifierrow", "pfrow", C::None, 1},
    {"printidentifiercolumn", "pfcol", C::None, 1},
    {"printnullstospaces", "nullcnvt", C::Y, 1},
    {"printescapechar", "hexstart", C::None, 1},
    {"autoresetdelay", "ResetDelay", C::None, 1},
    {"removebarcodeheader", "rembchdr", C::LOW, 1},
    {"addscanterminator", "addscanterm", C::TERMON, 1},
    {"scanterminator", "scank", C::TERMKEY, 1},
    {"removescanid", "remscanid", C::LOW, 1},
    {"remove_iso_ids", "remisoid", C::LOW, 1},
    {"useenterasreset", "enterreset", C::LOW, 1},
    {"symbology_upce0", "dc_upce0_state", C::E, 3},
    {"upce0_convert", "dc_upce0_depend", C::Y, 3},
    {"upce0_ret_cd", "dc_upce0_chkb", C::Y, 3},
    {"upce0_preamble", "dc_upce0_preamble", C::Y, 3},
    {"upce0_ret_preamble", "dc_upce0_preamble", C::Y, 3},
    {"symbology_upce1", "dc_upce1_state", C::E, 3},
    {"upce1_convert", "dc_upce1_depend", C::Y, 3},
    {"upce1_ret_cd", "dc_upce1_chkb", C::Y, 3},
    {"upce1_preamble", "dc_upce1_preamble", C::Y, 3},
    {"upce1_ret_preamble", "dc_upce1_preamble", C::Y, 3},
    {"symbology_upca", "dc_upca_state", C::E, 3},
    {"upca_ret_cd", "dc_upca_chkb", C::Y, 3},
    {"upca_preamble", "dc_upca_preamble", C::Y, 3},
    {"upca_ret_preamble", "dc_upca_preamble", C::Y, 3},
    {"symbology_msi", "dc_msi_state", C::E, 3},
    {"msi_minlength", "dc_msi_minlen", C::None, 3},
    {"msi_maxlength", "dc_msi_maxlen", C::None, 3},
    {"msi_cd", "dc_msi_depend", C::None, 3},
    {"msi_redundancy", "dc_msi_red", C::Y, 3},
    {"msi_ret_cd", "dc_msi_rptchk", C::Y, 3},
    {"symbology_ean8", "dc_ean8_state", C::E, 3},
    {"ean8_convert", "dc_conv_ean8to13", C::Y, 3},
    {"symbology_ean13", "dc_ean13_state", C::E, 3},
    {"symbology_code39", "dc_code39_state", C::E, 3},
    {"code39_minlength", "dc_code39_minlen", C::None, 3},
    {"code39_maxlength", "dc_code39_maxlen", C::None, 3},
    {"code39_full_ascii", "dc_code39_depend", C::Y, 3},
    {"code39_cd", "dc_code39_chkc", C::Y, 3},
    {"code39_ret_cd", "dc_code39_chkb", C::Y, 3},
    {"code39_redundancy", "dc_code39_red", C::Y, 3},
    {"symbology_d2of5", "dc_coded25_state", C::E, 3},
    {"d2of5_minlength", "dc_coded25_minlen", C::None, 3},
    {"d2of5_maxlength", "dc_coded25_maxlen", C::None, 3},
    {"d2of5_redundancy", "dc_coded25_red", C::Y, 3},
    {"symbology_code11", "dc_code11_state", C::E, 3},
    {"code11_minlength", "dc_code11_minlen", C::None, 3},
    {"code11_maxlength", "dc_code11_maxlen", C::None, 3},
    {"code11_cd", "dc_code11_depend", C::None, 3},
    {"code11_redundancy", "dc_code11_red", C::Y, 3},
    {"code11_ret_cd", "dc_code11_rptchk", C::Y, 3},
    {"symbology_code93", "dc_code93_state", C::E, 3},
    {"code93_minlength", "dc_code93_minlen", C::None, 3},
    {"code93_maxlength", "dc_code93_maxlen", C::None, 3},
    {"code93_redundancy", "dc_code93_red", C::Y, 3},
    {"symbology_code128", "dc_code128_state", C::E, 3},
    {"code128_minlength", "dc_code128_minlen", C::None, 3},
    {"code128_maxlength", "dc_code128_maxlen", C::None, 3},
    {"code128_redundancy", "dc_code128_red", C::Y, 3},
    {"symbology_i2of5", "dc_codei25_state", C::E, 3},
    {"i2of5_minlength", "dc_codei25_minlen", C::None, 3},
    {"i2of5_maxlength", "dc_codei25_maxlen", C::None, 3},
    {"i2of5_redundancy", "dc_codei25_red", C::Y, 3},
    {"symbology_codabar", "dc_codabar_state", C::E, 3},
    {"codabar_minlength", "dc_codabar_minlen", C::None, 3},
    {"codabar_maxlength", "dc_codabar_maxlen", C::None, 3},
    {"codabar_redundancy", "dc_codabar_red", C::Y, 3},
    {"codabar_clsi", "dc_clsi_edit", C::Y, 3},
    {"codabar_notis", "dc_notis_edit", C::Y, 3},
    {"symbology_supps", "dc_supps_state", C::E, 3},
    {"upc_ean_supp_2", "dc_supps_minlen", C::Y, 3},
    {"upc_ean_supp_5", "dc_supps_maxlen", C::Y, 3},
    {"upc_ean_supp_retry", "dc_supps_max", C::None, 3},
    {"bidirredundancy", "dc_bidir_red", C::Y, 3},
    {"transmitcodeidchar", "dc_xmit_codeid", C::Y, 3},
    {"upc_ean_supp_mode", "dc_supps_depend", C::SUPP, 3},
    {"upc_ean_security", "dc_upcean_security", C::None, 3},
    {"code39_scansstripstart", "I_sbeg", C::None, 3},
    {"code39_scansstripend", "I_send", C::None, 3},
    {"upca_scansstripstart", "D_sbeg", C::None, 3},
    {"upca_scansstripend", "D_send", C::None, 3},
    {"upce0_scansstripstart", "B_sbeg", C::None, 3},
    {"upce0_scansstripend", "B_send", C::None, 3},
    {"ean13_scansstripstart", "G_sbeg", C::None, 3},
    {"ean13_scansstripend", "G_send", C::None, 3},
    {"ean8_scansstripstart", "F_sbeg", C::None, 3},
    {"ean8_scansstripend", "F_send", C::None, 3},
    {"d2of5_scansstripstart", "J_sbeg", C::None, 3},
    {"d2of5_scansstripend", "J_send", C::None, 3},
    {"i2of5_scansstripstart", "K_sbeg", C::None, 3},
    {"i2of5_scansstripend", "K_send", C::None, 3},
    {"codabar_scansstripstart", "H_sbeg", C::None, 3},
    {"codabar_scansstripend", "H_send", C::None, 3},
    {"code11_scansstripstart", "L_sbeg", C::None, 3},
    {"code11_scansstripend", "L_send", C::None, 3},
    {"code93_scansstripstart", "M_sbeg", C::None, 3},
    {"code93_scansstripend", "M_send", C::None, 3},
    {"msi_scansstripstart", "E_sbeg", C::None, 3},
    {"msi_scansstripend", "E_send", C::None, 3},
    {"upce1_scansstripstart", "C_sbeg", C::None, 3},
    {"upce1_scansstripend", "C_send", C::None, 3},
    {"keymacro 3B00", nullptr, C::MACRO, 0},
    {"keymacro 3C00", nullptr, C::MACRO, 0},
    {"keymacro 3D00", nullptr, C::MACRO, 0},
    {"keymacro 3E00", nullptr, C::MACRO, 0},
    {"keymacro 3F00", nullptr, C::MACRO, 0},
    {"keymacro 4000", nullptr, C::MACRO, 0},
    {"keymacro 4100", nullptr, C::MACRO, 0},
    {"keymacro 4200", nullptr, C::MACRO, 0},
    {"keymacro 4300", nullptr, C::MACRO, 0},
    {"keymacro 4400", nullptr, C::MACRO, 0},
    {"scan_id_code39", nullptr, C::None, 0},
    {"scan_id_upca", nullptr, C::None, 0},
    {"scan_id_upce0", nullptr, C::None, 0},
    {"scan_id_ean13", nullptr, C::None, 0},
    {"scan_id_ean8", nullptr, C::None, 0},
    {"scan_id_d2of5", nullptr, C::None, 0},
    {"scan_id_i2of5", nullptr, C::None, 0},
    {"scan_id_codabar", nullptr, C::None, 0},
    {"scan_id_code128", nullptr, C::None, 0},
    {"scan_id_code93", nullptr, C::None, 0},
    {"scan_id_code11", nullptr, C::None, 0},
    {"scan_id_msi", nullptr, C::None, 0},
    {"scan_id_upce1", nullptr, C::None, 0},
    {"scan_id_supps", nullptr, C::None, 0},
    {"upc_ean_linear", nullptr, C::None, 0},
    {"upc_ean_linear_read", nullptr, C::None, 0},
    {"code39_preampblestring", nullptr, C::None, 0},
    {"code39_postampblestring", nullptr, C::None, 0},
    {"upca_preampblestring", nullptr, C::None, 0},
    {"upca_postampblestring", nullptr, C::None, 0},
    {"upce0_preampblestring", nullptr, C::None, 0},
    {"upce0_postampblestring", nullptr, C::None, 0},
    {"ean13_preampblestring", nullptr, C::None, 0},
    {"ean13_postampblestring", nullptr, C::None, 0},
    {"ean8_preampblestring", nullptr, C::None, 0},
    {"ean8_postampblestring", nullptr, C::None, 0},
    {"d2of5_preampblestring", nullptr, C::None, 0},
    {"d2of5_postampblestring", nullptr, C::None, 0},
    {"i2of5_preampblestring", nullptr, C::None, 0},
    {"i2of5_postampblestring", nullptr, C::None, 0},
    {"codabar_preampblestring", nullptr, C::None, 0},
    {"codabar_postampblestring", nullptr, C::None, 0},
    {"code11_preampblestring", nullptr, C::None, 0},
    {"code11_postampblestring", nullptr, C::None, 0},
    {"code93_preampblestring", nullptr, C::None, 0},
    {"code93_postampblestring", nullptr, C::None, 0},
    {"eanucc128_scansstripstart", nullptr, C::KEEPZ, 0},
    {"eanucc128_scansstripend", nullptr, C::KEEPZ, 0},
    {"eanucc128_preampblestring", nullptr, C::None, 0},
    {"eanucc128_postampblestring", nullptr, C::None, 0},
    {"msi_preampblestring", nullptr, C::None, 0},
    {"msi_postampblestring", nullptr, C::None, 0},
    {"upce1_preampblestring", nullptr, C::None, 0},
    {"upce1_postampblestring", nullptr, C::None, 0},
    {"cursorrowoffset", nullptr, C::None, 0},
    {"numberofsessions", nullptr, C::None, 0},
    {"greenscanledontime", nullptr, C::None, 0},
    {"scannerangle", nullptr, C::None, 0},
    {"displaytruncatemsg", nullptr, C::None, 0},
    {"rfprinterretries", nullptr, C::None, 0},
    {"ws1000blinkmode", nullptr, C::None, 0},
    {"handleescapechar", nullptr, C::None, 0},
    {"wss1000menukey", nullptr, C::None, 0},
    {"wss1000helpkey", nullptr, C::None, 0},
    {"uselxcooprules", nullptr, C::None, 0},
    {"keymacro", nullptr, C::None, 6},
    {"upce0_minlength", nullptr, C::None, 6},
    {"upce0_maxlength", nullptr, C::None, 6},
    {"upce1_minlength", nullptr, C::None, 6},
    {"upce1_maxlength", nullptr, C::None, 6},
    {"upca_minlength", nullptr, C::None, 6},
    {"upca_maxlength", nullptr, C::None, 6},
    {"ean8_minlength", nullptr, C::None, 6},
    {"ean8_maxlength", nullptr, C::None, 6},
    {"ean13_minlength", nullptr, C::None, 6},
    {"ean13_maxlength", nullptr, C::None, 6},
    {"code39_concat", nullptr, C::None, 6},
    {"vthpterminalsetup", nullptr, C::None, 6},
    {"programsetup", nullptr, C::None, 6},
    {"scannersetup", nullptr, C::None, 6},
    {"autoswitchrf", nullptr, C::None, 6},
    {"allowrfhotkey", nullptr, C::None, 6},
    {"#", nullptr, C::None, 6},
    {"breakkey", nullptr, C::None, 6},
};

// The index of a name here is also its index in the importer's symbology_ flags. Each name must be
// spelled as it stands after "symbology_" in the table and as its options' old names begin. No
// name here begins another one, so an option falls under one flag at most; a name such as "code1"
// would also catch the options of code11 and code128.
const char* const kImportSymbologies[kImportSymbologyCount] = {
    "upce0", "upce1", "upca", "msi", "ean8", "ean13", "code39", "d2of5", "code11", "code93", "code128", "i2of5",
    "codabar"};

// The key ends at the first "=" and the value at the first ";" after it, so "emul=vt100;" gives
// "emul" and "vt100", and "a=b=c;" gives "a" and "b=c". Without a ";" the value runs to the end of
// the line. When the result is false, `key` and `value` keep what they held before.
bool SplitImportedLine(std::string_view line, std::string& key, std::string& value) {
  size_t eq = line.find('=');
  if (eq == std::string_view::npos || eq == 0) return false;
  size_t semi = line.find(';', eq + 1);
  size_t end = semi == std::string_view::npos ? line.size() : semi;
  // This is the empty value, written either as "key=;" or as "key=" at the end of the line.
  if (end == eq + 1) return false;
  key.assign(line.substr(0, eq));
  value.assign(line.substr(eq + 1, end - eq - 1));
  return true;
}

// The line goes through four steps: name and value are cut out, the name picks a table row, the
// row's conversion rewrites the value, and the result is written under the row's key. Lines must
// come in the order of the file and through the same importer, since some only set a flag that
// decides whether later ones count. The result IMPORT_UNKNOWN stands both for a name the table
// lacks and for a row of kind 0; `out` is empty in both cases, so a caller cannot tell them apart.
int CConfigImporter::ImportLine(std::string_view line, std::string& out) {
  // Cleared first, so that every early return below leaves no text of an earlier line behind.
  out.clear();
  // Comments, section lines and empty lines.
  if (!line.empty() && (line[0] == '#' || line[0] == '[')) return IMPORT_IGNORED;
  size_t start = 0;
  while (start < line.size() && blank_or_control(static_cast<unsigned char>(line[start]))) ++start;
  if (start == line.size()) return IMPORT_IGNORED;
  std::string_view text = line.substr(start);

  // name=value: the value is the first blank-free word after the "=", or
  // the text between the line's first double quote and the next one.
  size_t eq = text.find('=');
  // Without a "=" eq is npos, and the whole text becomes the name.
  std::string_view name = text.substr(0, eq);
  if (name.size() > kNameMax) name = name.substr(0, kNameMax);
  while (!name.empty() && blank_or_control(static_cast<unsigned char>(name.back()))) name.remove_suffix(1);
  std::string value;
  // A line without "=" goes on with an empty value. What follows depends on the conversion:
  // "autosend" alone becomes "auto_xmit=0;", while "loginname" alone is ignored because its value
  // stays empty.
  if (eq != std::string_view::npos) {
    size_t v = eq + 1;
    while (v < text.size() && std::isspace(static_cast<unsigned char>(text[v]))) ++v;
    // An unquoted value ends at the first white space, so "terminaltype = hp 700" has the value
    // "hp".
    size_t e = v;
    while (e < text.size() && !std::isspace(static_cast<unsigned char>(text[e]))) ++e;
    value.assign(text.substr(v, e - v));
    // The word above stops at a blank even inside quotes, so it only shows that the value is
    // quoted; the text is then taken again from the line. For answerback = "ab cd" the word is "ab
    // with its opening quote, and the value becomes ab cd.
    if (!value.empty() && value[0] == '"') {
      size_t q = text.find('"');
      size_t end = q + 1;
      // A missing closing quote is no error: the value then runs to the next control character or
      // the end of the line, with any trailing blanks kept.
      while (end < text.size() && text[end] != '"' &&
             !(static_cast<unsigned char>(text[end]) < 0x20 || text[end] == 0x7f))
        ++end;
      value.assign(text.substr(q + 1, end - q - 1));
    }
    if (value.size() > kValueMax) value.resize(kValueMax);
  }

  std::string lname = lower(name);
  // This covers a line such as "=5". An empty name would otherwise match the first row and be
  // taken as "terminaltype".
  if (lname.empty()) return IMPORT_UNKNOWN;
  const ImportEntry* entry = nullptr;
  // The line's name is the prefix and the table's name the text, not the other way round:
  // "code39_min" finds "code39_minlength", but a name with extra letters at its end finds nothing
  // by that row.
  for (const ImportEntry& e : kImportTable)
    if (starts_with(e.name, lname)) {
      entry = &e;
      break;
    }
  if (!entry) return IMPORT_UNKNOWN;

  C conv = entry->conv;
  // Free text such as login names and prompts keeps its case, as do macros and the terminator key;
  // the two number conversions have no use for it. The other conversions compare with lower-case
  // words, so a new one of that sort must stay out of this list.
  if (conv != C::None && conv != C::MIN60 && conv != C::EDGE && conv != C::MACRO && conv != C::TERMKEY)
    value = lower(value);
  switch (conv) {
    // LOW has nothing left to do here, since its whole conversion was the lower-casing above.
    case C::None: case C::LOW: break;
    case C::Y: value = yes_no(value, "yes", "1", "0"); break;
    case C::YO: value = yes_no(value, "yes", "on", "off"); break;
    case C::CAPS: value = yes_no(value, "on", "upper", "none"); break;
    case C::E: value = yes_no(value, "enable", "1", "0"); break;
    case C::C8: value = yes_no(value, "8", "1", "0"); break;
    // 0 resets on errors only, 1 automatically, 2 on all messages.
    case C::RESET: value = map_word(value, {{"onerrors", "0"}, {"onallmessages", "2"}}, "1"); break;
    case C::SUPP: value = map_word(value, {{"onlysupplabels", "1"}, {"suppsoptional", "2"}}, "0"); break;
    case C::OVER: value = map_word(value, {{"truncate", "1"}, {"split", "2"}}, "0"); break;
    case C::BKSP: value = yes_no(value, "delete", "1", "0"); break;
    // WARN and SILENT both end in the key bellmode but with different words: "warningbells=yes"
    // gives "spec1" and "silentmode=yes" gives "off", while any other value gives "off" for the
    // first and "bell" for the second.
    case C::WARN: value = yes_no(value, "yes", "spec1", "off"); break;
    case C::SILENT: value = yes_no(value, "yes", "off", "bell"); break;
    // SCROLL and FIXED share the key quad in the same way: "enablescrolling" gives "on" or "hard",
    // "fixedscreenmode" gives "lock" or "on".
    case C::SCROLL: value = yes_no(value, "yes", "on", "hard"); break;
    case C::FIXED: value = yes_no(value, "yes", "lock", "on"); break;
    case C::ULINE: value = yes_no(value, "yes", "20", "16"); break;
    // "vt220" is mapped to itself because any word not listed, an empty one included, turns into
    // "vt100".
    case C::TERM: value = map_word(value, {{"hp", "hp700"}, {"vt220", "vt220"}}, "vt100"); break;
    case C::SCANNER:
      // A scanner type that is not listed, or none at all, is imported as "Laser" and not
      // reported.
      value = map_word(value,
                       {{"laseronly", "Laser"}, {"contactwithpulse", "Contact/P"}, {"contactwithoutpulse", "Contact/NP"},
                        {"autowithpulse", "Auto/P"}, {"autowithoutpulse", "Auto/NP"}, {"wandsimulator", "WandSim"}},
                       "Laser");
      break;
    case C::PRINTER:
      // With null as the last argument an unlisted printer type passes through in lower case, and
      // an empty one stays empty, so its line is ignored further down.
      value = map_word(value, {{"trekmont", "stellum"}, {"skerrin", "stellum"}, {"comtecrf", "comtec(S)"}}, nullptr);
      break;
    // "5" becomes "300". The product is formed in long long, so even the largest number
    // leading_number returns does not overflow. A value without digits becomes "0" and is still
    // written.
    case C::MIN60: value = std::to_string(leading_number(value) * 60); break;
    case C::EDGE: {
      long long n = leading_number(value);
      // Positive numbers go down by one, so "1" becomes "0" and "3" becomes "2". Zero and negative
      // numbers stay as they are, which keeps "0" from turning into "-1".
      value = std::to_string(n > 0 ? n - 1 : n);
      break;
    }
    case C::KEEPZ:
      // The rows with this conversion have no key, so only the returned kind matters: "0" is
      // passed over silently, and any other value comes back with the row's kind 0.
      if (value == "0") return IMPORT_IGNORED;
      break;
    case C::MACRO: {
      // Blanks at the front can only come from a quoted value. A macro whose first other character
      // is "#" or a control character is ignored; an empty or all-blank one falls through and
      // returns the row's kind.
      size_t i = value.find_first_not_of(' ');
      if (i != std::string::npos && (value[i] == '#' || static_cast<unsigned char>(value[i]) < 0x20))
        return IMPORT_IGNORED;
      break;
    }
    // The line sets the flag and is also written as a setting of its own. Any value but "yes"
    // clears the flag again, so the last such line before "scanterminator" decides.
    case C::TERMON: add_terminator_ = value == "yes"; break;
    case C::TERMKEY:
      // Nothing is kept for later: a "scanterminator" that stands before its
      // "addscanterminator=yes" is dropped for good.
      if (!add_terminator_) return IMPORT_IGNORED;
      break;
  }

  // Only decoder rows depend on the symbology flags; those of kind 1 go straight on to the output.
  if (entry->kind == IMPORT_DECODER) {
    if (starts_with(entry->name, "symbology")) {
      // The symbology is taken from the row and not from the line, so a shortened name sets the
      // flag of the row it found: "symbology_code39" leaves "code39".
      std::string_view sym = std::string_view(entry->name).substr(std::strlen("symbology_"));
      // The value is already "1" or "0" here, because the symbology rows use the conversion E:
      // "enable" turns the symbology on and every other word turns it off.
      bool on = leading_number(value) != 0;
      // "supps" is not among the listed names, so its line changes no flag and is only written out
      // or ignored.
      for (int i = 0; i < kImportSymbologyCount; ++i)
        if (sym == kImportSymbologies[i]) symbology_[i] = on;
      // A symbology that is off writes no line. Its cleared flag holds back the options that
      // follow, but those already translated are not taken back.
      if (!on) return IMPORT_IGNORED;
    } else {
      // "code39_minlength" is ignored while the flag of code39 is clear. Rows that begin with no
      // listed name, such as "bidirredundancy" or "upc_ean_supp_2", pass whatever the flags say.
      for (int i = 0; i < kImportSymbologyCount; ++i)
        if (!symbology_[i] && starts_with(entry->name, kImportSymbologies[i])) return IMPORT_IGNORED;
    }
  }
  // Rows without a key leave `out` empty and only return their kind.
  if (entry->key) {
    if (std::strcmp(entry->key, "no_dataids") == 0) value = "1";
    // A stored value ends at its first ";", as the line "key=value;" is read back.
    value = value.substr(0, value.find(';'));
    // The test comes after the cut at ";", so a value that begins with ";" counts as empty too.
    if ((entry->kind == IMPORT_CONFIG || entry->kind == IMPORT_DECODER) && value.empty()) return IMPORT_IGNORED;
    // For example, "sleeptimeout = 5" ends up as "power=300;".
    out = std::string(entry->key) + "=" + value + ";";
  }
  return entry->kind;
}
