// The decode-settings option table, decode.txt and the .sdc file (see
// decode_table.h). The built-in rows come first, then the field scanner that
// reads decode.txt's lines the way the C library's scanf reads "%N[^set]"
// and "%d" (bounded widths, at least one character per text field), then the
// table's operations, and last the settings file: its reading and its
// writing.
#include "decode_table.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <map>
#include <set>

#include "catalogue.h"
#include "cfg_load.h"
#include "config_home.h"
#include "decode.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/msgbox.h"
#include "sdc_file.h"

namespace {

// ---- Built-in rows ----------------------------------------------------------

struct BuiltIn {
  const char* symbology;
  const char* label;   // empty for a switch row
  const char* option;  // empty for a header row's switch
  int kind;
  int default_value;
  int min, max;
  std::array<const char*, 4> choices;
};

constexpr std::array<const char*, 4> kNoChoices = {"", "", "", ""};
constexpr std::array<const char*, 4> kPrefix = {"none", "code type", "0 + code type", ""};

// A symbology's switch, then its options; numbers give range and default.
#define SWITCH(sym, opt) {sym, "", opt, kSwitch, 0, 0, 0, kNoChoices}
#define CHECK(sym, label, opt) {sym, label, opt, kCheck, 0, 0, 0, kNoChoices}
#define NUMBER(sym, label, opt, lo, hi, def) {sym, label, opt, kNumber, def, lo, hi, kNoChoices}
#define CHOICE(sym, label, opt, ...) {sym, label, opt, kChoice, 0, 0, 0, {__VA_ARGS__}}
#define LENGTHS(sym, code, lo) \
  NUMBER(sym, "Minimum length", "dc_" code "_minlen", lo, 54, 0), NUMBER(sym, "Maximum length", "dc_" code "_maxlen", lo, 54, 20)

const BuiltIn kBuiltIn[] = {
    SWITCH("Codabar", "dc_codabar_state"),
    LENGTHS("Codabar", "codabar", 1),
    CHECK("Codabar", "Require two scans", "dc_codabar_red"),
    CHECK("Codabar", "Remove start/stop chars", "dc_notis_edit"),
    CHECK("Codabar", "Expand length 14 to 17", "dc_clsi_edit"),

    SWITCH("Code 11", "dc_code11_state"),
    LENGTHS("Code 11", "code11", 4),
    CHECK("Code 11", "Require two scans", "dc_code11_red"),
    CHOICE("Code 11", "Number of check digits", "dc_code11_depend", "0", "1", "2", ""),
    CHECK("Code 11", "Transmit check char", "dc_code11_rptchk"),

    SWITCH("Code 128", "dc_code128_state"),
    LENGTHS("Code 128", "code128", 1),
    CHECK("Code 128", "Require two scans", "dc_code128_red"),
    CHECK("Code 128", "Require check digit", "dc_code128_chkc"),
    CHECK("Code 128", "ASCII conversion", "dc_code128_ascii"),

    SWITCH("Code 39", "dc_code39_state"),
    LENGTHS("Code 39", "code39", 1),
    CHECK("Code 39", "Require two scans", "dc_code39_red"),
    CHECK("Code 39", "Require check digit", "dc_code39_chkb"),
    CHECK("Code 39", "Transmit check char", "dc_code39_chkc"),
    CHECK("Code 39", "Full ASCII", "dc_code39_depend"),
    CHECK("Code 39", "Transmit start/stop chars", "dc_code39_xmitss"),

    SWITCH("Code 49", "dc_code49_state"),
    LENGTHS("Code 49", "code49", 1),

    SWITCH("Code 93", "dc_code93_state"),
    LENGTHS("Code 93", "code93", 1),
    CHECK("Code 93", "Require two scans", "dc_code93_red"),
    CHECK("Code 93", "Require check digit", "dc_code93_chkc"),

    SWITCH("Code 2 of 5", "dc_coded25_state"),
    LENGTHS("Code 2 of 5", "coded25", 1),
    CHECK("Code 2 of 5", "Require two scans", "dc_coded25_red"),
    CHECK("Code 2 of 5", "Require check digit", "dc_coded25_chkb"),
    CHECK("Code 2 of 5", "Transmit check char", "dc_coded25_chkc"),

    SWITCH("I 2 of 5", "dc_codei25_state"),
    LENGTHS("I 2 of 5", "codei25", 1),
    CHECK("I 2 of 5", "Require two scans", "dc_codei25_red"),
    CHECK("I 2 of 5", "Require check digit", "dc_codei25_chkb"),
    CHECK("I 2 of 5", "Transmit check char", "dc_codei25_chkc"),

    SWITCH("EAN-8", "dc_ean8_state"),
    CHECK("EAN-8", "Transmit check char", "dc_ean8_depend"),
    CHECK("EAN-8", "Convert to EAN-13", "dc_conv_ean8to13"),

    SWITCH("EAN-13", "dc_ean13_state"),
    CHECK("EAN-13", "Transmit check char", "dc_ean13_depend"),

    SWITCH("Plessey/MSI", "dc_msi_state"),
    LENGTHS("Plessey/MSI", "msi", 4),
    CHECK("Plessey/MSI", "Require two scans", "dc_msi_red"),
    NUMBER("Plessey/MSI", "Number of check digits", "dc_msi_depend", 1, 2, 0),
    CHECK("Plessey/MSI", "Transmit check char", "dc_msi_rptchk"),
    CHOICE("Plessey/MSI", "Check digit type", "dc_msi_chkc", "none", "1-mod10", "1-mod11, 2-mod10", "1-mod10, 2-mod10"),

    SWITCH("UPC-A", "dc_upca_state"),
    CHECK("UPC-A", "Transmit check char", "dc_upca_chkb"),
    CHECK("UPC-A", "Require check digit", "dc_upca_chkc"),
    {"UPC-A", "Transmit prefix", "dc_upca_preamble", kChoice, 0, 0, 0, kPrefix},

    SWITCH("UPC-A add on", "dc_upcaaddon_state"),
    CHECK("UPC-A add on", "Require check digit", "dc_upcaaddon_chkb"),

    SWITCH("UPC-E0", "dc_upce0_state"),
    CHECK("UPC-E0", "Transmit check char", "dc_upce0_chkb"),
    CHECK("UPC-E0", "Require check digit", "dc_upce0_chkc"),
    CHECK("UPC-E0", "Expand UPC-E0 to UPC-A", "dc_upce0_depend"),
    {"UPC-E0", "Transmit prefix", "dc_upce0_preamble", kChoice, 0, 0, 0, kPrefix},

    SWITCH("UPC-E1", "dc_upce1_state"),
    CHECK("UPC-E1", "Transmit check char", "dc_upce1_chkb"),
    CHECK("UPC-E1", "Expand UPC-E1 to UPC-A", "dc_upce1_depend"),
    {"UPC-E1", "Transmit prefix", "dc_upce1_preamble", kChoice, 0, 0, 0, kPrefix},

    SWITCH("UPC-E add on", "dc_upce0addon_state"),
    CHECK("UPC-E add on", "Require check digit", "dc_upce0addon_chkb"),
    CHECK("UPC-E add on", "Transmit check char", "dc_upce0addon_chkc"),

    SWITCH("General UPC", ""),
    CHECK("General UPC", "Single laser sweep only", "dc_linear_upc"),
    NUMBER("General UPC", "Stringency of decode", "dc_upcean_security", 0, 3, 0),
    CHECK("General UPC", "Expand UPC-E1 to UPC-A", "dc_conv_upce1to2a"),

    SWITCH("Supplementals", "dc_supps_state"),
    CHECK("Supplementals", "Decode 2 char supps.", "dc_supps_minlen"),
    CHECK("Supplementals", "Decode 5 char supps.", "dc_supps_maxlen"),
    CHOICE("Supplementals", "Transmit supplementals", "dc_supps_depend", "none sent", "correct length only",
           "all codes sent as is", ""),
    NUMBER("Supplementals", "Number of scan passes", "dc_supps_max", 2, 10, 2),

    SWITCH("IATA", "dc_iata_state"),
    LENGTHS("IATA", "iata", 1),
    CHECK("IATA", "Require check digit", "dc_iata_chkb"),
    CHECK("IATA", "Transmit check char", "dc_iata_chkc"),
    CHECK("IATA", "Dependencies", "dc_iata_depend"),

    SWITCH("General", ""),
    CHECK("General", "Send symbology prefix", "dc_xmit_codeid"),
    CHECK("General", "Require 2 direction scan", "dc_bidir_red"),
    CHECK("General", "High Resolution", "dc_gen_resolution"),
    NUMBER("General", "Verify Count", "dc_gen_verify", 1, 9, 0),

    SWITCH("PDF417", "dc_pdf417_state"),
    NUMBER("PDF417", "Minimum length", "dc_pdf417_minlen", 1, 1500, 0),
    NUMBER("PDF417", "Maximum length", "dc_pdf417_maxlen", 1, 1500, 100),
    CHECK("PDF417", "Strip Binary", "dc_pdf417_depend"),

    SWITCH("Tri-Optic", "dc_trioptic_state"),
};
static_assert(std::size(kBuiltIn) == CDecodeTable::kBuiltInRows);

#undef SWITCH
#undef CHECK
#undef NUMBER
#undef CHOICE
#undef LENGTHS

DecodeRow MakeRow(const BuiltIn& b) {
  DecodeRow r;
  r.symbology = b.symbology;
  r.label = b.label;
  r.option = b.option;
  r.kind = b.kind;
  r.default_value = r.value = b.default_value;
  r.min = r.builtin_min = b.min;
  r.max = r.builtin_max = b.max;
  for (size_t i = 0; i < 4; ++i) r.choices[i] = b.choices[i];
  r.label_in_use = r.kind == kSwitch ? r.symbology : r.label;
  return r;
}

// ---- Field scanner --------------------------------------------------------------

// Reads one line's fields as sscanf does with "%N[^stop]", "%d" and literal
// characters. Each read that succeeds counts one field.
class FieldScanner {
 public:
  explicit FieldScanner(std::string_view s) : s_(s) {}
  // 1 to `width` characters up to one of `stop`.
  bool Text(std::string_view stop, size_t width, std::string& out) {
    size_t n = 0;
    while (pos_ + n < s_.size() && n < width && stop.find(s_[pos_ + n]) == std::string_view::npos) ++n;
    if (n == 0) return false;
    out.assign(s_.substr(pos_, n));
    pos_ += n;
    ++fields_;
    return true;
  }
  // Blanks, an optional sign and at least one digit; a number beyond int is
  // held at the limit.
  bool Int(int& out) {
    size_t p = pos_;
    while (p < s_.size() && std::isspace(static_cast<unsigned char>(s_[p]))) ++p;
    bool neg = false;
    if (p < s_.size() && (s_[p] == '+' || s_[p] == '-')) neg = s_[p++] == '-';
    size_t digits = p;
    long long v = 0;
    while (p < s_.size() && std::isdigit(static_cast<unsigned char>(s_[p]))) {
      if (v <= INT_MAX) v = v * 10 + (s_[p] - '0');
      ++p;
    }
    if (p == digits) return false;
    if (neg) v = -v;
    out = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
    pos_ = p;
    ++fields_;
    return true;
  }
  bool Lit(char c) {
    if (pos_ >= s_.size() || s_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  int Fields() const { return fields_; }
  // What sscanf answers: -1 when the input ended before the first field.
  int Result() const { return fields_ == 0 && pos_ >= s_.size() ? -1 : fields_; }

 private:
  std::string_view s_;
  size_t pos_ = 0;
  int fields_ = 0;
};

std::string Tilde(const std::string& s) { return s == "~" ? std::string() : s; }

}  // namespace

// ---- Lines --------------------------------------------------------------------

void ForEachLinePiece(std::FILE* f, const std::function<void(std::string_view)>& fn) {
  char buf[CDecodeTable::kLineMax + 1];
  while (plat::read_line_into(f, buf, sizeof buf)) {
    std::string_view piece(buf, std::strlen(buf));
    // Only a line end is removed: a last line without one keeps every
    // character.
    if (!piece.empty() && piece.back() == '\n') piece.remove_suffix(1);
    if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    fn(piece);
  }
}

// ---- The table ------------------------------------------------------------------

CDecodeTable::CDecodeTable() {
  rows_.reserve(kBuiltInRows + kMaxAddedRows);
  for (const BuiltIn& b : kBuiltIn) rows_.push_back(MakeRow(b));
}

void CDecodeTable::Message(const std::string& text) const {
  if (on_message) {
    on_message(text);
    return;
  }
  plat::message_box(text, "DovaClient Decoder Control", plat::MB_OK | plat::MB_ICONEXCLAMATION);
}

int CDecodeTable::SwitchRowOf(const std::string& symbology) const {
  for (size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i].kind == kSwitch && rows_[i].symbology == symbology) return static_cast<int>(i);
  return -1;
}

std::vector<size_t> CDecodeTable::ShownOptionsOf(const std::string& symbology) const {
  std::vector<size_t> out;
  for (size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i].shown && rows_[i].IsOption() && rows_[i].symbology == symbology) out.push_back(i);
  return out;
}

std::optional<std::string> CDecodeTable::FindDecodeTxt(const std::string& maker, const std::string& model) {
  if (maker.empty()) return std::nullopt;
  auto readable = [](const std::string& name) -> std::optional<std::string> {
    auto p = HomePath(name);
    std::error_code ec;
    if (p && std::filesystem::is_regular_file(*p, ec)) return name;
    return std::nullopt;
  };
  if (!model.empty())
    if (auto n = readable("terminal\\" + maker + "\\" + model + "\\decode.txt")) return n;
  if (auto n = readable("terminal\\" + maker + "\\decode.txt")) return n;
  if (model.empty()) return std::nullopt;
  // The catalogue may name a sub-folder that stands for the model.
  CTerminalCatalogue cat;
  if (!cat.Read()) return std::nullopt;
  for (const CatalogueSection& s : cat.Sections()) {
    const CatalogueHeader& h = s.header;
    if (h.count < 2 || !plat::name_equal(h.maker(), maker) || !plat::name_equal(h.model(), model)) continue;
    for (const std::string& line : s.lines) {
      std::string sub;
      if (!CatalogueKey(line, "TERMSUB=", &sub)) continue;
      if (sub.empty()) return std::nullopt;
      return readable("terminal\\" + maker + "\\" + sub + "\\decode.txt");
    }
  }
  return std::nullopt;
}

std::optional<std::string> CDecodeTable::Reset(const std::string& maker, const std::string& model, bool from_file) {
  rows_.resize(kBuiltInRows);
  for (size_t i = 0; i < kBuiltInRows; ++i) {
    DecodeRow& r = rows_[i];
    if (!from_file) {
      r.value = r.default_value;
      r.read = false;
      r.read_value = r.default_value;
      r.setting = -1;
      r.user_set = false;
    }
    r.min = r.builtin_min;
    r.max = r.builtin_max;
    r.kind = kBuiltIn[i].kind;  // decode.txt may have made a number a check box
    r.label_in_use = r.kind == kSwitch ? r.symbology : r.label;
    // The header rows always start shown; every other row's shown state is
    // decided below.
    if (r.option.empty()) r.shown = true;
  }
  std::optional<std::string> name = FindDecodeTxt(maker, model);
  std::FILE* f = nullptr;
  if (name)
    if (auto p = HomePath(*name)) f = plat::open_file(*p, "r");
  if (!f) {
    for (DecodeRow& r : rows_) r.shown = true;
    return std::nullopt;
  }
  ApplyDecodeTxt(f);
  std::fclose(f);
  return name;
}

void CDecodeTable::ApplyDecodeTxt(std::FILE* f) {
  for (DecodeRow& r : rows_)
    if (!r.option.empty()) r.shown = false;
  ForEachLinePiece(f, [this](std::string_view line) { ApplyDecodeTxtLine(line); });
  // A row without an option name (a header) stays only when a shown row of
  // its symbology follows it directly.
  for (size_t i = 0; i < rows_.size(); ++i) {
    DecodeRow& r = rows_[i];
    if (!r.option.empty()) continue;
    bool any = false;
    for (size_t j = i + 1; j < rows_.size() && rows_[j].symbology == r.symbology && !any; ++j) any = rows_[j].shown;
    if (!any) r.shown = false;
  }
}

bool CDecodeTable::ApplyDecodeTxtLine(std::string_view line) {
  if (line.empty() || line[0] == '#') return false;
  if (line[0] == '$') return ApplyAddedRow(line.substr(1));
  // "name,min,max,label;"
  FieldScanner s(line);
  std::string name, label;
  int lo = 0, hi = 0;
  if (!(s.Text(",", kTextMax, name) && s.Lit(',') && s.Int(lo) && s.Lit(',') && s.Int(hi) && s.Lit(',') &&
        s.Text(";", kTextMax, label)))
    return false;
  for (DecodeRow& r : rows_) {
    if (r.option != name) continue;
    r.shown = true;
    if (lo != -1) r.min = lo;
    if (hi != -1) r.max = hi;
    if (label != "-1") {
      r.label_in_use = label;
      if (lo == 0 && hi == 0 && r.kind != kSwitch) r.kind = kCheck;
    }
    return true;
  }
  return false;
}

bool CDecodeTable::ApplyAddedRow(std::string_view fields) {
  FieldScanner s(fields);
  std::string sym, label, option;
  std::array<std::string, 4> choices;
  int nums[8] = {};
  bool ok = s.Text(",", kTextMax, sym) && s.Lit(',') && s.Text(",", kTextMax, label) && s.Lit(',') &&
            s.Text(",", kTextMax, option);
  for (int i = 0; ok && i < 8; ++i) ok = s.Lit(',') && s.Int(nums[i]);
  for (int i = 0; ok && i < 4; ++i) ok = s.Lit(',') && s.Text(i < 3 ? "," : ";", kTextMax, choices[i]);
  if (s.Fields() != 15) {
    Message("Sbuff return: " + std::to_string(s.Result()) + " vs 15");
    return false;
  }
  if (AddedRows() >= kMaxAddedRows) return false;
  DecodeRow r;
  r.symbology = sym;
  r.label = Tilde(label);
  r.option = Tilde(option);
  r.default_value = nums[0];
  r.value = nums[1];
  r.kind = nums[2] >= kSwitch && nums[2] <= kChoice ? nums[2] : kCheck;
  r.shown = nums[3] != 0;
  r.min = nums[4];
  r.max = nums[5];
  r.builtin_min = nums[6];
  r.builtin_max = nums[7];
  for (size_t i = 0; i < 4; ++i) r.choices[i] = Tilde(choices[i]);
  // A switch row names its symbology in the list when it has no label.
  r.label_in_use = r.kind == kSwitch && r.label.empty() ? r.symbology : r.label;
  rows_.push_back(std::move(r));
  return true;
}

// ---- The settings file ----------------------------------------------------------

namespace {

// Where the engine puts a row's value: a decoder word, an option id, or
// nowhere (the row is then found by its name alone).
dc_place PlaceOf(const DecodeRow& r) { return r.option.empty() ? dc_place{} : dc_place_of(r.option.c_str()); }

// Whether a setting of the file sets the row whose place is `rp`.
bool Sets(const DecodeRow& r, const dc_place& rp, const SdcSetting& s) {
  if (r.option.empty()) return false;
  if (rp.word >= 0) return s.place.decoder == rp.decoder && s.place.word == rp.word;
  if (rp.option >= 0) return s.place.option == rp.option;
  return s.name == r.option;
}

// Writes a row's value into `out` (the lines of `file`) where the hand-held
// takes it as set: in the line that set it, else after that line, else
// after `last` (the last line of the row's symbology, -1 for none), else at
// the end.
void PutValue(plat::KeptLines& out, const CSdcFile& file, const DecodeRow& r, int value, long last) {
  if (r.option.empty()) return;
  std::string line = r.option + "=" + std::to_string(value) + ";";
  if (r.setting >= 0) {
    const SdcSetting& s = file.Settings()[size_t(r.setting)];
    // The line with its value made `value` (a line written before for
    // the same setting differs from the file's only there).
    if (s.whole_line && out.now(s.line)) {
      std::string text = file.Lines().text(s.line);
      text.replace(s.value_at, s.value_size, std::to_string(value));
      // Longer than a piece, the line would be read as two.
      if (text.size() <= size_t(SCTL_LINE_MAX)) {
        out.replace(s.line, std::move(text));
        return;
      }
    }
    out.insert_after(s.line, std::move(line));
  } else if (last >= 0) {
    out.insert_after(size_t(last), std::move(line));
  } else {
    out.append(std::move(line));
  }
}

// Takes every setting of row `r` out of what the hand-held reads: a
// setting's line goes, or, when the line holds more pieces, the piece
// becomes a comment of the same length, so that the other pieces stay as
// they are read.
void DropSettings(plat::KeptLines& out, const CSdcFile& file, const DecodeRow& r) {
  const dc_place rp = PlaceOf(r);
  for (const SdcSetting& s : file.Settings()) {
    auto now = out.now(s.line);
    if (!now || !Sets(r, rp, s)) continue;
    if (s.whole_line) {
      out.erase(s.line);
      continue;
    }
    std::string text(*now);
    if (s.column < text.size()) text[s.column] = '#';
    out.replace(s.line, std::move(text));
  }
}

}  // namespace

void CDecodeTable::ApplyReading(const CSdcFile& file) {
  const std::vector<SdcSetting>& settings = file.Settings();
  for (DecodeRow& r : rows_) {
    r.read = false;
    r.read_value = r.default_value;
    r.setting = -1;
    if (r.option.empty()) continue;
    const dc_place rp = PlaceOf(r);
    int last = -1;
    for (size_t i = 0; i < settings.size(); ++i)
      if (Sets(r, rp, settings[i]) && (rp.word >= 0 || rp.option < 0 || settings[i].option_taken))
        last = static_cast<int>(i);
    if (rp.word >= 0) {
      // A decoder the file switched on sends every word, set or not.
      if (file.Claimed(rp.decoder)) {
        r.read = true;
        r.read_value = file.Word(rp.decoder, rp.word);
        // A line whose value is not the word's (a state that a later
        // setting of the decoder switched on) is no place for a new one.
        if (last >= 0 && settings[size_t(last)].value == r.read_value) r.setting = last;
      }
    } else if (last >= 0) {
      r.read = true;
      r.read_value = settings[size_t(last)].value;
      r.setting = last;
    }
  }
  // Switches the engine does not place follow their symbology's rows.
  for (DecodeRow& sw : rows_) {
    if (sw.kind != kSwitch || sw.read) continue;
    const dc_place sp = PlaceOf(sw);
    if (!sw.option.empty() && (sp.word >= 0 || sp.option >= 0)) continue;
    bool any = false;
    for (const DecodeRow& r : rows_)
      if (r.kind != kSwitch && r.symbology == sw.symbology && r.read) any = true;
    sw.read_value = any ? 1 : 0;
  }
  for (DecodeRow& r : rows_)
    if (!r.user_set) r.value = r.read_value;
}

long CDecodeTable::LastLineOf(const DecodeRow& sw, const CSdcFile& file) const {
  const dc_place sp = PlaceOf(sw);
  std::vector<std::pair<const DecodeRow*, dc_place>> rows;
  for (const DecodeRow& r : rows_)
    if (r.symbology == sw.symbology) rows.push_back({&r, PlaceOf(r)});
  long last = -1;
  for (const SdcSetting& s : file.Settings()) {
    bool mine = sp.decoder >= 0 && s.place.decoder == sp.decoder;
    for (size_t i = 0; i < rows.size() && !mine; ++i) mine = Sets(*rows[i].first, rows[i].second, s);
    if (mine) last = std::max(last, static_cast<long>(s.line));
  }
  return last;
}

bool CDecodeTable::Changed(const DecodeRow& r) const {
  if (!r.user_set) return false;
  return r.kind == kSwitch ? (r.value != 0) != (r.read_value != 0) : r.value != r.read_value;
}

std::string CDecodeTable::KeptText(const CSdcFile& file) const {
  plat::KeptLines out = file.Lines();
  // A symbology's options go with its first switch row (decode.txt may
  // add a second one).
  std::set<std::string> seen;
  for (const DecodeRow& sw : rows_) {
    if (sw.kind != kSwitch) continue;
    const bool first = seen.insert(sw.symbology).second;
    const bool on = sw.value != 0;
    const bool turned = sw.user_set && on != (sw.read_value != 0);
    const long last = LastLineOf(sw, file);
    std::vector<const DecodeRow*> options;
    for (const DecodeRow& r : rows_)
      if (first && r.shown && r.IsOption() && r.symbology == sw.symbology && !r.option.empty()) options.push_back(&r);
    if (turned && !on && sw.option.empty()) {
      for (const DecodeRow* r : options) DropSettings(out, file, *r);
      continue;
    }
    if (turned) PutValue(out, file, sw, on ? 1 : 0, last);
    if (!on && last < 0) continue;
    for (const DecodeRow* r : options) {
      const bool changed = r->user_set && r->value != r->read_value;
      if (changed || (turned && on && !r->read)) PutValue(out, file, *r, r->value, last);
    }
  }
  return out.bytes();
}

namespace {

// Every value the hand-held's reading of a file sends the terminal, by
// where it goes: "decoder 3" with its words, "option 9" with the last value
// the option list holds for it.
std::map<std::string, std::string> SentValues(const CSdcFile& file) {
  std::map<std::string, std::string> v;
  for (int d = 0; d < DC_DECODERS; ++d) {
    if (!file.Claimed(d)) continue;
    std::string words;
    for (int w = DC_W_STATE; w < DC_WORDS; ++w) words += std::to_string(file.Word(d, w)) + " ";
    v["decoder " + std::to_string(d)] = words;
  }
  for (const SdcSetting& s : file.Settings())
    if (s.option_taken) v["option " + std::to_string(s.place.option)] = std::to_string(s.value);
  return v;
}

}  // namespace

bool CDecodeTable::ReadsAsMeant(const CSdcFile& file, const std::string& text) const {
  const CSdcFile saved(text);
  // The symbologies the user changed, and where the hand-held puts their
  // values: every other value must be sent as the file sent it.
  std::set<std::string> changed;
  for (const DecodeRow& r : rows_)
    if (Changed(r)) changed.insert(r.symbology);
  std::map<std::string, std::string> before = SentValues(file), after = SentValues(saved);
  for (const DecodeRow& r : rows_) {
    if (!changed.count(r.symbology)) continue;
    const dc_place p = PlaceOf(r);
    for (const std::string& key : {"decoder " + std::to_string(p.decoder), "option " + std::to_string(p.option)}) {
      before.erase(key);
      after.erase(key);
    }
  }
  if (before != after) return false;
  // Each row of a changed symbology that is on reads as meant.
  CDecodeTable now = *this;
  for (DecodeRow& r : now.rows_) r.user_set = false;
  now.ApplyReading(saved);
  for (size_t i = 0; i < rows_.size(); ++i) {
    const DecodeRow& r = rows_[i];
    if (!changed.count(r.symbology) || r.option.empty()) continue;
    const int sw = SwitchRowOf(r.symbology);
    const DecodeRow* s = sw >= 0 ? &rows_[size_t(sw)] : nullptr;
    const int read = now.rows_[i].read_value;
    if (r.kind == kSwitch) {
      if ((read != 0) != (r.value != 0)) return false;
      continue;
    }
    if (s && s->value == 0) continue;  // its symbology is off: nothing of it is sent
    // A value the user set or that the save adds with its symbology reads
    // as shown; one the file set reads as it did; any other is what the
    // hand-held makes of the rest (a decoder's words once it is on).
    const bool added = s && Changed(*s) && r.shown && !r.read;
    if (Changed(r) || added) {
      if (read != r.value) return false;
    } else if (r.read && read != r.read_value) {
      return false;
    }
  }
  return true;
}

std::vector<size_t> CDecodeTable::Untakeable(const CSdcFile& file) const {
  if (ReadsAsMeant(file, KeptText(file))) return {};
  // The changes taken one by one, in table order, onto the file as read:
  // one that leaves no way to write the file as meant is not taken.
  CDecodeTable trial = *this;
  std::vector<size_t> changes, refused;
  for (size_t i = 0; i < rows_.size(); ++i) {
    if (!Changed(rows_[i])) continue;
    changes.push_back(i);
    trial.rows_[i].value = rows_[i].read_value;
    trial.rows_[i].user_set = false;
  }
  for (size_t i : changes) {
    trial.rows_[i] = rows_[i];
    if (trial.ReadsAsMeant(file, trial.KeptText(file))) continue;
    trial.rows_[i].value = rows_[i].read_value;
    trial.rows_[i].user_set = false;
    refused.push_back(i);
  }
  return refused;
}

std::vector<size_t> CDecodeTable::SetBackUntakeable(const CSdcFile& file) {
  const std::vector<size_t> refused = Untakeable(file);
  for (size_t i : refused) {
    rows_[i].value = rows_[i].read_value;
    rows_[i].user_set = false;
  }
  return refused;
}

std::string CDecodeTable::SdcText() const {
  std::string out;
  auto line = [&out](const std::string& name, int value) { out += name + "=" + std::to_string(value) + ";\n"; };
  for (const DecodeRow& sw : rows_) {
    if (sw.kind != kSwitch || !sw.shown || sw.value == 0) continue;
    if (!sw.option.empty()) line(sw.option, 1);
    for (const DecodeRow& r : rows_)
      if (r.shown && r.IsOption() && r.symbology == sw.symbology && !r.option.empty()) line(r.option, r.value);
  }
  return out;
}

void CDecodeTable::ClearChanges() {
  for (DecodeRow& r : rows_) r.user_set = false;
}
