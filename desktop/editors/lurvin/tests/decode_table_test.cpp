// The decode-settings option table and its files: the built-in rows as the
// editor offers them, every option name read by the hand-held engine's own
// reader (engtool sdc), decode.txt found, narrowing, relabelling and
// extending the table, a new document's file, an opened file's values as
// the engine reads them and the file written back with only what changed
// (each checked by engtool sdc), the limits on added rows and texts, and
// arbitrary input to the readers and the writer.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "cfg_load.h"
#include "config_home.h"
#include "decode.h"
#include "decode_table.h"
#include "engine_reading.h"
#include "platform/files.h"
#include "program_fixture.h"
#include "sdc_file.h"
#include "text_stream.h"

using namespace zeltest;
using lurvin_test::engine_read;
using lurvin_test::EngineRead;
namespace fs = std::filesystem;

namespace {

// ---- The built-in rows ----------------------------------------------------------

// The table a user is offered without decode.txt: per symbology its switch
// (name or "-" for a header that is never written), then its options as
// "label|name|kind" with kind C (check box), N lo hi default (number) or
// O choice/choice/... (choice).
const char* const kExpectedTable = R"(Codabar dc_codabar_state
  Minimum length|dc_codabar_minlen|N 1 54 0
  Maximum length|dc_codabar_maxlen|N 1 54 20
  Require two scans|dc_codabar_red|C
  Remove start/stop chars|dc_notis_edit|C
  Expand length 14 to 17|dc_clsi_edit|C
Code 11 dc_code11_state
  Minimum length|dc_code11_minlen|N 4 54 0
  Maximum length|dc_code11_maxlen|N 4 54 20
  Require two scans|dc_code11_red|C
  Number of check digits|dc_code11_depend|O 0/1/2
  Transmit check char|dc_code11_rptchk|C
Code 128 dc_code128_state
  Minimum length|dc_code128_minlen|N 1 54 0
  Maximum length|dc_code128_maxlen|N 1 54 20
  Require two scans|dc_code128_red|C
  Require check digit|dc_code128_chkc|C
  ASCII conversion|dc_code128_ascii|C
Code 39 dc_code39_state
  Minimum length|dc_code39_minlen|N 1 54 0
  Maximum length|dc_code39_maxlen|N 1 54 20
  Require two scans|dc_code39_red|C
  Require check digit|dc_code39_chkb|C
  Transmit check char|dc_code39_chkc|C
  Full ASCII|dc_code39_depend|C
  Transmit start/stop chars|dc_code39_xmitss|C
Code 49 dc_code49_state
  Minimum length|dc_code49_minlen|N 1 54 0
  Maximum length|dc_code49_maxlen|N 1 54 20
Code 93 dc_code93_state
  Minimum length|dc_code93_minlen|N 1 54 0
  Maximum length|dc_code93_maxlen|N 1 54 20
  Require two scans|dc_code93_red|C
  Require check digit|dc_code93_chkc|C
Code 2 of 5 dc_coded25_state
  Minimum length|dc_coded25_minlen|N 1 54 0
  Maximum length|dc_coded25_maxlen|N 1 54 20
  Require two scans|dc_coded25_red|C
  Require check digit|dc_coded25_chkb|C
  Transmit check char|dc_coded25_chkc|C
I 2 of 5 dc_codei25_state
  Minimum length|dc_codei25_minlen|N 1 54 0
  Maximum length|dc_codei25_maxlen|N 1 54 20
  Require two scans|dc_codei25_red|C
  Require check digit|dc_codei25_chkb|C
  Transmit check char|dc_codei25_chkc|C
EAN-8 dc_ean8_state
  Transmit check char|dc_ean8_depend|C
  Convert to EAN-13|dc_conv_ean8to13|C
EAN-13 dc_ean13_state
  Transmit check char|dc_ean13_depend|C
Plessey/MSI dc_msi_state
  Minimum length|dc_msi_minlen|N 4 54 0
  Maximum length|dc_msi_maxlen|N 4 54 20
  Require two scans|dc_msi_red|C
  Number of check digits|dc_msi_depend|N 1 2 0
  Transmit check char|dc_msi_rptchk|C
  Check digit type|dc_msi_chkc|O none/1-mod10/1-mod11, 2-mod10/1-mod10, 2-mod10
UPC-A dc_upca_state
  Transmit check char|dc_upca_chkb|C
  Require check digit|dc_upca_chkc|C
  Transmit prefix|dc_upca_preamble|O none/code type/0 + code type
UPC-A add on dc_upcaaddon_state
  Require check digit|dc_upcaaddon_chkb|C
UPC-E0 dc_upce0_state
  Transmit check char|dc_upce0_chkb|C
  Require check digit|dc_upce0_chkc|C
  Expand UPC-E0 to UPC-A|dc_upce0_depend|C
  Transmit prefix|dc_upce0_preamble|O none/code type/0 + code type
UPC-E1 dc_upce1_state
  Transmit check char|dc_upce1_chkb|C
  Expand UPC-E1 to UPC-A|dc_upce1_depend|C
  Transmit prefix|dc_upce1_preamble|O none/code type/0 + code type
UPC-E add on dc_upce0addon_state
  Require check digit|dc_upce0addon_chkb|C
  Transmit check char|dc_upce0addon_chkc|C
General UPC -
  Single laser sweep only|dc_linear_upc|C
  Stringency of decode|dc_upcean_security|N 0 3 0
  Expand UPC-E1 to UPC-A|dc_conv_upce1to2a|C
Supplementals dc_supps_state
  Decode 2 char supps.|dc_supps_minlen|C
  Decode 5 char supps.|dc_supps_maxlen|C
  Transmit supplementals|dc_supps_depend|O none sent/correct length only/all codes sent as is
  Number of scan passes|dc_supps_max|N 2 10 2
IATA dc_iata_state
  Minimum length|dc_iata_minlen|N 1 54 0
  Maximum length|dc_iata_maxlen|N 1 54 20
  Require check digit|dc_iata_chkb|C
  Transmit check char|dc_iata_chkc|C
  Dependencies|dc_iata_depend|C
General -
  Send symbology prefix|dc_xmit_codeid|C
  Require 2 direction scan|dc_bidir_red|C
  High Resolution|dc_gen_resolution|C
  Verify Count|dc_gen_verify|N 1 9 0
PDF417 dc_pdf417_state
  Minimum length|dc_pdf417_minlen|N 1 1500 0
  Maximum length|dc_pdf417_maxlen|N 1 1500 100
  Strip Binary|dc_pdf417_depend|C
Tri-Optic dc_trioptic_state
)";

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  std::istringstream in(s);
  while (std::getline(in, cur, sep)) out.push_back(cur);
  return out;
}

TEST(BuiltInRows, EveryRowAsOffered) {
  CDecodeTable t;
  const auto& rows = t.Rows();
  ASSERT_EQ(rows.size(), 101u);
  size_t i = 0;
  std::string symbology;
  std::set<std::string> names;
  for (const std::string& line : split(kExpectedTable, '\n')) {
    ASSERT_LT(i, rows.size()) << line;
    const DecodeRow& r = rows[i++];
    EXPECT_TRUE(r.shown) << line;
    EXPECT_EQ(r.value, r.default_value) << line;
    if (line.rfind("  ", 0) != 0) {
      size_t sp = line.rfind(' ');
      symbology = line.substr(0, sp);
      std::string sw = line.substr(sp + 1);
      EXPECT_EQ(r.symbology, symbology);
      EXPECT_EQ(r.kind, kSwitch) << line;
      EXPECT_EQ(r.option, sw == "-" ? "" : sw) << line;
      EXPECT_EQ(r.label_in_use, symbology) << "a switch shows its symbology";
      EXPECT_EQ(r.default_value, 0) << line;
      if (sw != "-") names.insert(sw);
      continue;
    }
    auto f = split(line.substr(2), '|');
    ASSERT_EQ(f.size(), 3u) << line;
    EXPECT_EQ(r.symbology, symbology) << line;
    EXPECT_EQ(r.label, f[0]) << line;
    EXPECT_EQ(r.label_in_use, f[0]) << line;
    EXPECT_EQ(r.option, f[1]) << line;
    names.insert(f[1]);
    std::istringstream kind(f[2]);
    char k = 0;
    kind >> k;
    if (k == 'C') {
      EXPECT_EQ(r.kind, kCheck) << line;
      EXPECT_EQ(r.default_value, 0) << line;
    } else if (k == 'N') {
      int lo = 0, hi = 0, def = 0;
      kind >> lo >> hi >> def;
      EXPECT_EQ(r.kind, kNumber) << line;
      EXPECT_EQ(r.builtin_min, lo) << line;
      EXPECT_EQ(r.builtin_max, hi) << line;
      EXPECT_EQ(r.min, lo) << line;
      EXPECT_EQ(r.max, hi) << line;
      EXPECT_EQ(r.default_value, def) << line;
    } else {
      ASSERT_EQ(k, 'O') << line;
      std::string rest;
      std::getline(kind, rest);
      auto choices = split(rest.substr(1), '/');
      EXPECT_EQ(r.kind, kChoice) << line;
      EXPECT_EQ(r.default_value, 0) << line;
      for (size_t c = 0; c < 4; ++c) EXPECT_EQ(r.choices[c], c < choices.size() ? choices[c] : "") << line << " " << c;
    }
  }
  EXPECT_EQ(i, rows.size());
  EXPECT_EQ(names.size(), 99u) << "every option name once";
}

// ---- The engine reads what the editor writes ---------------------------------------

// Decoder numbers of the hand-held's code names.
const std::map<std::string, int> kDecoderNumbers = {
    {"codabar", 0}, {"code11", 1}, {"code128", 2},  {"code39", 3},     {"code49", 4},
    {"code93", 5},  {"coded25", 6}, {"codei25", 7}, {"ean13", 8},      {"ean8", 9},
    {"msi", 10},    {"pdf417", 11}, {"supps", 12},  {"upca", 13},      {"upce0", 14},
    {"upce1", 15},  {"upcaaddon", 16}, {"upce0addon", 17}, {"iata", 18},
};

class TableFiles : public ProgramTest {
 public:
  CDecodeTable table_;
  std::vector<std::string> messages_;
  void SetUp() override {
    ProgramTest::SetUp();
    table_.on_message = [this](const std::string& m) { messages_.push_back(m); };
  }
  // Every shown symbology switched on.
  void all_on() {
    for (size_t i = 0; i < table_.Rows().size(); ++i)
      if (table_.Rows()[i].kind == kSwitch) table_.Row(i).value = 1;
  }
  // The file `bytes` opened: the table reset, then given the file's values.
  CSdcFile open(const std::string& bytes) {
    table_.Reset("", "", false);
    CSdcFile f(bytes);
    table_.ApplyReading(f);
    return f;
  }
  DecodeRow& row(const std::string& option) {
    for (size_t i = 0; i < table_.Rows().size(); ++i)
      if (table_.Rows()[i].option == option) return table_.Row(i);
    ADD_FAILURE() << "no row " << option;
    return table_.Row(0);
  }
  DecodeRow& switch_of(const std::string& symbology) {
    int i = table_.SwitchRowOf(symbology);
    EXPECT_GE(i, 0) << symbology;
    return table_.Row(size_t(std::max(i, 0)));
  }
  // Changes as the view takes them over from the user's controls.
  void set(const std::string& option, int value) {
    DecodeRow& r = row(option);
    r.value = value;
    r.user_set = true;
  }
  void check(const std::string& symbology, bool on) {
    DecodeRow& sw = switch_of(symbology);
    sw.value = on ? 1 : 0;
    sw.user_set = true;
  }
  fs::path file(const std::string& bytes, const std::string& name = "f.sdc") {
    fs::path p = root_ / name;
    write_text(p, bytes);
    return p;
  }
};

TEST_F(TableFiles, TheEngineTakesEveryOptionNameButTriOptic) {
  all_on();
  // Distinct values, so that each one is found where the engine put it.
  int next = 2;
  std::map<std::string, int> written;
  for (size_t i = 0; i < table_.Rows().size(); ++i) {
    DecodeRow& r = table_.Row(i);
    if (r.option.empty()) continue;
    if (r.kind != kSwitch) r.value = next++;
    written[r.option] = r.kind == kSwitch ? 1 : r.value;
  }
  fs::path all = file(plat::to_crlf(table_.SdcText()), "all.sdc");
  EXPECT_EQ(written.size(), 99u);

  EngineRead e = engine_read(all);
  EXPECT_EQ(e.settings, 99) << e.out;
  EXPECT_EQ(e.refused, std::vector<std::string>{"dc_trioptic_state"}) << e.out;
  int options = 0;
  for (const auto& [name, value] : written) {
    if (name == "dc_trioptic_state") continue;
    // dc_<code>_<state|minlen|maxlen|depend> sets the decoder; any other
    // name is an option of the engine's list.
    size_t cut = name.find('_', 3);
    std::string code = cut == std::string::npos ? std::string() : name.substr(3, cut - 3);
    std::string field = cut == std::string::npos ? std::string() : name.substr(cut + 1);
    bool decoder_field = field == "state" || field == "minlen" || field == "maxlen" || field == "depend";
    if (decoder_field && kDecoderNumbers.count(code)) {
      int d = kDecoderNumbers.at(code);
      ASSERT_TRUE(e.decoders.count(d)) << name;
      EXPECT_EQ(e.decoders[d][field], value) << name;
    } else {
      ASSERT_TRUE(e.options.count(name)) << name << "\n" << e.out;
      EXPECT_EQ(e.options[name].second, value) << name;
      ++options;
    }
  }
  EXPECT_EQ(options, 45);
  // Every decoder the table names is set, and on.
  for (const auto& [code, d] : kDecoderNumbers) {
    ASSERT_TRUE(e.decoders.count(d)) << code;
    EXPECT_EQ(e.decoders[d]["state"], 1) << code;
  }
}

TEST_F(TableFiles, ANewDocumentIsWrittenWholeInTableOrder) {
  struct Case {
    std::string name;
    std::vector<std::string> on;  // symbologies checked before writing
    std::string out;
  } cases[] = {
      // Code 39 alone: its switch with 1 and its seven options at their
      // values (the lengths as stored: never brought into range here).
      {"code39 on", {"Code 39"},
       "dc_code39_state=1;\ndc_code39_minlen=0;\ndc_code39_maxlen=20;\ndc_code39_red=0;\ndc_code39_chkb=0;\n"
       "dc_code39_chkc=0;\ndc_code39_depend=0;\ndc_code39_xmitss=0;\n"},
      {"pdf417", {"PDF417"}, "dc_pdf417_state=1;\ndc_pdf417_minlen=0;\ndc_pdf417_maxlen=100;\ndc_pdf417_depend=0;\n"},
      // A header's switch is never written, but decides over its options.
      {"header", {"General"}, "dc_xmit_codeid=0;\ndc_bidir_red=0;\ndc_gen_resolution=0;\ndc_gen_verify=0;\n"},
      {"nothing", {}, ""},
  };
  for (const Case& c : cases) {
    table_.Reset("", "", false);
    for (const std::string& s : c.on) switch_of(s).value = 1;
    EXPECT_EQ(table_.SdcText(), c.out) << c.name;
  }
}

// Files as a site writes them: each opened shows every value as the
// hand-held's reader (engtool sdc) reads it, and comes back byte for byte
// when nothing was changed.
TEST_F(TableFiles, AnOpenedFileShowsWhatTheHandHeldReadsAndComesBackAsRead) {
  const std::string pieces = std::string(99, '#') + "dc_code11_state=1;\n";
  std::string overflow;
  for (int i = 0; i < 64; ++i) overflow += "9=1;\r\n";
  overflow += "dc_code39_chkb=0;\r\n";
  const std::string cases[] = {
      "dc_code39_state=1;\r\n",  // on, its lengths 0
      "dc_codabar_state=1;\r\ndc_codabar_minlen=0;\r\ndc_codabar_maxlen=60;\r\ndc_codabar_red=2;\r\n",
      "dc_code128_state=2;\n",
      "2=1;\nmy_own=5;\ndc_code39_red=0;\n",  // the last of option 2 counts
      "dc_upce0addon_depend=1;\n",
      "dc_code39_state=on;\n",  // read as 0
      "I_minlen=5;\nI_maxlen=9;\n",
      overflow,  // the 65th option is refused: chkb stays 1
      pieces,    // a line of two pieces: the second one is a setting
      " dc_code93_state=1;\n#dc_code49_state=1;\nx=;\n\n",
      std::string("dc_code39_state=1;\0junk\ndc_code39_maxlen=7\0=9;\n", 44),
      "dc_code39_state=1;\rdc_code93_state=1;\n",
      "dc_notis_edit=1;\n",  // an option of Codabar, which stays off
      "dc_code39_maxlen=5;\ndc_code39_maxlen=9;\n",
      "dc_code39_state=0;\nI_smin=3;\n",  // the second length set switches it on
      "dc_gen_verify=3;\ndc_trioptic_state=1",
      "",
  };
  const std::map<int, std::string> words = {
      {DC_W_STATE, "state"}, {DC_W_MINLEN, "minlen"}, {DC_W_MAXLEN, "maxlen"}, {DC_W_DEPEND, "depend"}};
  for (const std::string& bytes : cases) {
    SCOPED_TRACE(bytes);
    CSdcFile f = open(bytes);
    EXPECT_EQ(table_.KeptText(f), bytes);
    EngineRead e = engine_read(file(bytes));
    std::map<int, int> last_option;
    for (auto [id, value] : e.option_list) last_option[id] = value;
    for (const DecodeRow& r : table_.Rows()) {
      if (r.option.empty()) continue;
      dc_place p = dc_place_of(r.option.c_str());
      if (p.word >= 0 && words.count(p.word)) {
        bool on = e.decoders.count(p.decoder) > 0;
        EXPECT_EQ(r.read, on) << r.option;
        EXPECT_EQ(r.value, on ? e.decoders[p.decoder][words.at(p.word)] : r.default_value) << r.option;
      } else if (p.option >= 0) {
        bool sent = last_option.count(p.option) > 0;
        EXPECT_EQ(r.read, sent) << r.option;
        EXPECT_EQ(r.value, sent ? last_option[p.option] : r.default_value) << r.option;
      }
    }
    // A header is on when one of its options is sent; Tri-Optic, which the
    // hand-held ignores, by its own line.
    EXPECT_EQ(switch_of("General").value != 0, last_option.count(118) > 0);
    EXPECT_EQ(switch_of("Tri-Optic").value, bytes.find("dc_trioptic_state=1") != std::string::npos ? 1 : 0);
  }
}

// One change each, made as the view takes it over, in the smallest file
// that shows it: the bytes written, and the hand-held's reading before and
// after (only the changed values differ).
TEST_F(TableFiles, ChangesAreWrittenWhereTheHandHeldTakesThemAsSet) {
  const std::string pieces = std::string(99, '#') + "dc_code11_maxlen=5;\n";
  const std::string padded = "dc_code39_maxlen=5;" + std::string(78, ' ') + "\n";
  struct Case {
    std::string name, in;
    std::function<void(TableFiles&)> change;
    std::string out;
    std::map<std::string, std::string> read;  // engine values that change ("" gone)
  } cases[] = {
      {"the value replaced, the line's own spelling kept", "2=1; two scans\r\ndc_code39_state=1;\r\n",
       [](TableFiles& t) { t.set("dc_code39_red", 0); }, "2=0; two scans\r\ndc_code39_state=1;\r\n",
       {{"option 2", "0"}}},
      {"the last of two lines is the one rewritten", "2=1;\ndc_code39_red=0;\n",
       [](TableFiles& t) { t.set("dc_code39_red", 1); }, "2=1;\ndc_code39_red=1;\n", {{"option 2", "1"}}},
      {"a value the file lacks goes after its symbology's last line", "dc_code39_state=1;\r\nother=1;\r\n",
       [](TableFiles& t) { t.set("dc_code39_maxlen", 30); }, "dc_code39_state=1;\r\ndc_code39_maxlen=30;\r\nother=1;\r\n",
       {{"decoder 3", "state=1 min=0 max=30 depend=0"}}},
      {"a state of 2 stays while another value changes", "dc_code128_state=2;\n",
       [](TableFiles& t) { t.set("dc_code128_minlen", 5); }, "dc_code128_state=2;\ndc_code128_minlen=5;\n",
       {{"decoder 2", "state=2 min=5 max=0 depend=0"}}},
      {"a line of two pieces is left whole", pieces, [](TableFiles& t) { t.set("dc_code11_maxlen", 6); },
       pieces + "dc_code11_maxlen=6;\n", {{"decoder 1", "state=1 min=0 max=6 depend=0"}}},
      {"a value that would make its line too long goes on a line of its own", padded,
       [](TableFiles& t) { t.set("dc_code39_maxlen", 123456); }, padded + "dc_code39_maxlen=123456;\n",
       {{"decoder 3", "state=1 min=0 max=123456 depend=0"}}},
      {"a state that another setting switched on", "dc_code39_state=0;\nI_smin=3;\n",
       [](TableFiles& t) { t.check("Code 39", false); }, "dc_code39_state=0;\nI_smin=3;\ndc_code39_state=0;\n",
       {{"decoder 3", "state=0 min=0 max=0 depend=0"}}},
      {"checked: the switch in place, and the options the file lacks at their values",
       "dc_code39_state=on;\ndc_code39_chkb=1;\n", [](TableFiles& t) { t.check("Code 39", true); },
       "dc_code39_state=1;\ndc_code39_chkb=1;\ndc_code39_red=0;\ndc_code39_chkc=0;\ndc_code39_xmitss=0;\n",
       {{"decoder 3", "state=1 min=0 max=0 depend=0"}, {"option 2", "0"}, {"option 100", "0"}, {"option 101", "0"}}},
      {"a symbology the file lacks, checked, is added whole", "mine=1;",
       [](TableFiles& t) { t.check("Code 49", true); },
       "mine=1;\r\ndc_code49_state=1;\r\ndc_code49_minlen=0;\r\ndc_code49_maxlen=20;\r\n",
       {{"decoder 4", "state=1 min=0 max=20 depend=0"}}},
      {"an option of a symbology that is off and absent is not written", "mine=1;\n",
       [](TableFiles& t) { t.set("dc_code39_red", 1); }, "mine=1;\n", {}},
      {"an option of a symbology that the file switched off", "dc_code39_state=0;\n",
       [](TableFiles& t) { t.set("dc_code39_red", 1); }, "dc_code39_state=0;\ndc_code39_red=1;\n",
       {{"option 2", "1"}}},
      {"a header unchecked loses its options' lines", "dc_xmit_codeid=1;\r\nmine=2;\r\n31=0;\r\ndc_gen_verify=3;\r\n",
       [](TableFiles& t) { t.check("General", false); }, "mine=2;\r\n", {{"option 31", ""}, {"option 118", ""}}},
      {"a header's option in the second piece of a line", std::string(99, 'x') + "dc_gen_verify=3;\n",
       [](TableFiles& t) { t.check("General", false); }, std::string(99, 'x') + "#c_gen_verify=3;\n",
       {{"option 118", ""}}},
      {"the user's value put back is no change", "dc_code39_maxlen=5;\n",
       [](TableFiles& t) { t.set("dc_code39_maxlen", 5); }, "dc_code39_maxlen=5;\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CSdcFile f = open(c.in);
    c.change(*this);
    const std::string out = table_.KeptText(f);
    EXPECT_EQ(out, c.out);
    lurvin_test::expect_only_changed(engine_read(file(c.in, "before.sdc")).values(),
                                     engine_read(file(out, "after.sdc")).values(), c.read);
  }
}

// ---- decode.txt ---------------------------------------------------------------------

class DecodeTxt : public TableFiles {
 public:
  void SetUp() override {
    TableFiles::SetUp();
    write_text(site_ / "terminal" / "rffiles.txt",
               "[Acme;M1;R;SELVO]\n[Acme;M2;R;SELVO]\nTERMSUB=Shared\n[Acme;M3;R;SELVO]\nTERMSUB=..\\..\\..\n");
  }
  void decode_txt(const std::string& folder, const std::string& text) {
    write_text(site_ / "terminal" / folder / "decode.txt", text);
  }
  const DecodeRow& row(const std::string& option) {
    for (const DecodeRow& r : table_.Rows())
      if (r.option == option) return r;
    static DecodeRow none;
    ADD_FAILURE() << "no row " << option;
    return none;
  }
  std::vector<std::string> shown() {
    std::vector<std::string> out;
    for (const DecodeRow& r : table_.Rows())
      if (r.shown) out.push_back(r.option.empty() ? "[" + r.symbology + "]" : r.option);
    return out;
  }
};

TEST_F(DecodeTxt, FoundByMakerAndModelByMakerOrByTheCataloguesSubFolder) {
  decode_txt("Acme", "dc_code39_state,-1,-1,-1;\n");
  decode_txt("Acme/M1", "dc_code11_state,-1,-1,-1;\n");
  decode_txt("Acme/Shared", "dc_code93_state,-1,-1,-1;\n");
  struct Case {
    std::string maker, model;
    std::optional<std::string> found;
    std::vector<std::string> shown;
  } cases[] = {
      {"Acme", "M1", "terminal\\Acme\\M1\\decode.txt", {"dc_code11_state"}},
      {"acme", "m1", "terminal\\acme\\m1\\decode.txt", {"dc_code11_state"}},  // names ignore case
      {"Acme", "M9", "terminal\\Acme\\decode.txt", {"dc_code39_state"}},
      {"Other", "M1", std::nullopt, {}},
      {"", "", std::nullopt, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CDecodeTable::FindDecodeTxt(c.maker, c.model), c.found) << c.maker << "/" << c.model;
    EXPECT_EQ(table_.Reset(c.maker, c.model, false), c.found);
    if (c.found)
      EXPECT_EQ(shown(), c.shown) << c.maker << "/" << c.model;
    else
      EXPECT_EQ(shown().size(), 101u) << "every row without decode.txt";
  }
  // Without a maker-wide file the catalogue's TERMSUB= names the folder.
  fs::remove(site_ / "terminal" / "Acme" / "decode.txt");
  EXPECT_EQ(CDecodeTable::FindDecodeTxt("Acme", "M2"), "terminal\\Acme\\Shared\\decode.txt");
  table_.Reset("Acme", "M2", false);
  EXPECT_EQ(shown(), std::vector<std::string>{"dc_code93_state"});
  EXPECT_EQ(CDecodeTable::FindDecodeTxt("Acme", "M9"), std::nullopt);
  // A sub-folder that would leave the configuration home names nothing.
  write_text(root_ / "decode.txt", "dc_code11_state,-1,-1,-1;\n");
  EXPECT_EQ(CDecodeTable::FindDecodeTxt("Acme", "M3"), std::nullopt);
}

TEST_F(DecodeTxt, OptionLinesShowRangeAndRelabel) {
  struct Case {
    std::string text;
    std::vector<std::string> shown;
    std::function<void(DecodeTxt&)> check;
  } cases[] = {
      // Only the named option is offered, with its range and built-in label;
      // the switch stays hidden unless the file names it too.
      {"dc_code39_minlen,2,30,-1;\n", {"dc_code39_minlen"},
       [](DecodeTxt& t) {
         const DecodeRow& r = t.row("dc_code39_minlen");
         EXPECT_EQ(r.min, 2);
         EXPECT_EQ(r.max, 30);
         EXPECT_EQ(r.builtin_min, 1);
         EXPECT_EQ(r.label_in_use, "Minimum length");
         EXPECT_EQ(r.kind, kNumber);
       }},
      // -1 keeps one end of the range; a new label with 0,0 makes a check box.
      {"dc_code39_state,-1,-1,-1;\ndc_code39_maxlen,-1,40,Longest;\ndc_gen_verify,0,0,Verify twice;\n",
       {"dc_code39_state", "dc_code39_maxlen", "[General]", "dc_gen_verify"},
       [](DecodeTxt& t) {
         const DecodeRow& r = t.row("dc_code39_maxlen");
         EXPECT_EQ(r.min, 1);
         EXPECT_EQ(r.max, 40);
         EXPECT_EQ(r.label_in_use, "Longest");
         EXPECT_EQ(r.kind, kNumber);
         EXPECT_EQ(t.row("dc_gen_verify").kind, kCheck);
         EXPECT_EQ(t.row("dc_gen_verify").label_in_use, "Verify twice");
       }},
      // A switch keeps being a switch when relabelled; comments, empty lines,
      // lines with too few fields and unknown names are ignored.
      {"# comment\n\ndc_code11_state,0,0,Code Eleven;\ndc_code93_state,1,2;\nno_such_row,1,2,x;\n",
       {"dc_code11_state"},
       [](DecodeTxt& t) {
         EXPECT_EQ(t.row("dc_code11_state").kind, kSwitch);
         EXPECT_EQ(t.row("dc_code11_state").label_in_use, "Code Eleven");
       }},
      // A header row stays only while a shown row of its symbology follows.
      {"dc_linear_upc,-1,-1,-1;\n", {"[General UPC]", "dc_linear_upc"}, nullptr},
      {"", {}, nullptr},
  };
  for (const Case& c : cases) {
    decode_txt("Acme/M1", c.text);
    table_.Reset("Acme", "M1", false);
    EXPECT_EQ(shown(), c.shown) << c.text;
    if (c.check) c.check(*this);
  }
  // The next terminal without decode.txt gets the built-in table back.
  table_.Reset("Other", "X", false);
  EXPECT_EQ(shown().size(), 101u);
  EXPECT_EQ(row("dc_gen_verify").kind, kNumber);
  EXPECT_EQ(row("dc_code39_maxlen").label_in_use, "Maximum length");
  EXPECT_EQ(row("dc_code39_maxlen").max, 54);
}

TEST_F(DecodeTxt, AddedRows) {
  decode_txt("Acme/M1",
             "dc_code39_state,-1,-1,-1;\n"
             "$Code 39,Full ASCII,dc_code39_fullascii,0,1,1,1,0,0,0,0,~,~,~,~;\n"
             "$Code 39,Mode,dc_code39_mode,0,2,3,1,0,0,0,0,slow,~,fast,very fast;\n"
             "$Code 39,Hidden,dc_code39_hidden,0,0,2,0,1,9,1,9,~,~,~,~;\n"
             "$Code 39,Odd kind,dc_code39_odd,0,0,7,1,0,0,0,0,~,~,~,~;\n"
             "$Code 39,too,few,1,2;\n"
             "$\n"
             "$New Code,~,dc_new_state,0,0,0,1,0,0,0,0,~,~,~,~;\n"
             "$New Code,Speed,dc_new_speed,3,3,2,1,1,5,1,5,~,~,~,~;\n");
  table_.Reset("Acme", "M1", false);
  EXPECT_EQ(messages_, (std::vector<std::string>{"Sbuff return: 5 vs 15", "Sbuff return: -1 vs 15"}));
  ASSERT_EQ(table_.AddedRows(), 6u);
  const DecodeRow& ascii = row("dc_code39_fullascii");
  EXPECT_EQ(ascii.kind, kCheck);
  EXPECT_EQ(ascii.value, 1);
  EXPECT_TRUE(ascii.shown);
  const DecodeRow& mode = row("dc_code39_mode");
  EXPECT_EQ(mode.kind, kChoice);
  EXPECT_EQ(mode.choices, (std::array<std::string, 4>{"slow", "", "fast", "very fast"}));
  EXPECT_FALSE(row("dc_code39_hidden").shown);
  EXPECT_EQ(row("dc_code39_odd").kind, kCheck) << "a kind out of 0..3 is a check box";
  const DecodeRow& sw = row("dc_new_state");
  EXPECT_EQ(sw.kind, kSwitch);
  EXPECT_EQ(sw.label_in_use, "New Code");
  EXPECT_EQ(table_.ShownOptionsOf("Code 39").size(), 3u);
  EXPECT_EQ(table_.ShownOptionsOf("New Code").size(), 1u);

  // The added rows are written with their symbology, and read back.
  table_.Row(size_t(table_.SwitchRowOf("Code 39"))).value = 1;
  table_.Row(size_t(table_.SwitchRowOf("New Code"))).value = 1;
  EXPECT_EQ(table_.SdcText(),
            "dc_code39_state=1;\ndc_code39_fullascii=1;\ndc_code39_mode=2;\ndc_code39_odd=0;\n"
            "dc_new_state=1;\ndc_new_speed=3;\n");
  // A reset drops them again.
  table_.Reset("Other", "X", false);
  EXPECT_EQ(table_.AddedRows(), 0u);
}

TEST_F(DecodeTxt, AtMostHundredFiftyAddedRowsAndTextsBounded) {
  std::string text;
  for (int i = 0; i < 160; ++i)
    text += "$Sym,L" + std::to_string(i) + ",dc_x" + std::to_string(i) + ",0,0,1,1,0,0,0,0,~,~,~,~;\n";
  std::string long_label(80, 'L');
  text += "dc_code39_red,0,0," + long_label + ";\n";
  decode_txt("Acme/M1", text);
  table_.Reset("Acme", "M1", false);
  EXPECT_EQ(table_.AddedRows(), 150u);
  EXPECT_EQ(table_.Rows().back().option, "dc_x149");
  EXPECT_EQ(row("dc_code39_red").label_in_use, std::string(49, 'L'));
  // A name longer than a text can be names no row.
  decode_txt("Acme/M1", "$" + std::string(60, 'S') + ",l,dc_y,0,0,1,1,0,0,0,0,~,~,~,~;\n");
  messages_.clear();
  table_.Reset("Acme", "M1", false);
  EXPECT_EQ(table_.AddedRows(), 0u);
  EXPECT_EQ(messages_, std::vector<std::string>{"Sbuff return: 1 vs 15"});
}

TEST_F(DecodeTxt, ResetKeepsTheValuesOfADocumentReadFromAFile) {
  CSdcFile f = open("dc_code39_red=1;\ndc_code39_state=0;\n");
  set("dc_code39_maxlen", 9);
  // A change of terminal: the file's values and the user's change stay.
  table_.Reset("Other", "X", true);
  table_.ApplyReading(f);
  EXPECT_EQ(row("dc_code39_red").value, 1);
  EXPECT_EQ(row("dc_code39_state").value, 0);
  EXPECT_EQ(row("dc_code39_maxlen").value, 9);
  EXPECT_TRUE(row("dc_code39_maxlen").user_set);
  EXPECT_EQ(table_.KeptText(f), "dc_code39_red=1;\ndc_code39_state=0;\ndc_code39_maxlen=9;\n");
  // A new document: the defaults, nothing read, nothing changed.
  table_.Reset("Other", "X", false);
  EXPECT_EQ(row("dc_code39_red").value, 0);
  EXPECT_EQ(row("dc_code39_maxlen").value, 20);
  EXPECT_FALSE(row("dc_code39_maxlen").user_set);
  EXPECT_FALSE(row("dc_code39_red").read);
}

// Rows that the terminal's decode.txt hides keep their lines; a shown row's
// new line goes after its symbology's last line, hidden ones included.
TEST_F(DecodeTxt, HiddenRowsKeepTheirLines) {
  decode_txt("Acme/M1", "dc_code39_state,-1,-1,-1;\ndc_code39_minlen,-1,-1,-1;\n");
  const std::string in = "dc_code39_state=1;\r\ndc_code39_red=1;\r\nmine=1;\r\n";
  table_.Reset("Acme", "M1", false);
  CSdcFile f(in);
  table_.ApplyReading(f);
  EXPECT_FALSE(row("dc_code39_red").shown);
  EXPECT_EQ(table_.KeptText(f), in);
  set("dc_code39_minlen", 3);
  EXPECT_EQ(table_.KeptText(f), "dc_code39_state=1;\r\ndc_code39_red=1;\r\ndc_code39_minlen=3;\r\nmine=1;\r\n");
}

// decode.txt may give a symbology a second switch: its options are still
// written once.
TEST_F(DecodeTxt, ASecondSwitchOfASymbologyWritesItsOptionsOnce) {
  decode_txt("Acme/M1",
             "dc_code39_state,-1,-1,-1;\ndc_code39_maxlen,-1,-1,-1;\n"
             "$Code 39,Code 39 too,dc_code39_other,0,0,0,1,0,0,0,0,~,~,~,~;\n");
  table_.Reset("Acme", "M1", false);
  CSdcFile f("dc_code39_state=1;\n");
  table_.ApplyReading(f);
  set("dc_code39_maxlen", 30);
  EXPECT_EQ(table_.KeptText(f), "dc_code39_state=1;\ndc_code39_maxlen=30;\n");
}

TEST_F(DecodeTxt, ShippedTablesNameOnlyRowsOfTheTable) {
  // The shipped configuration home's decode.txt files: every option line
  // names a row, every added row has fifteen fields.
  const char* src = std::getenv("ZEL_SOURCE_DIR");
  ASSERT_TRUE(src);
  fs::path home = fs::path(src) / "desktop" / "config" / "home";
  int files = 0;
  for (const auto& e : fs::recursive_directory_iterator(home)) {
    if (e.path().filename() != "decode.txt") continue;
    ++files;
    CDecodeTable t;
    t.on_message = [this](const std::string& m) { messages_.push_back(m); };
    std::FILE* f = std::fopen(e.path().c_str(), "r");
    ASSERT_TRUE(f);
    int ignored = 0;
    ForEachLinePiece(f, [&](std::string_view line) {
      if (line.empty() || line[0] == '#') return;
      if (!t.ApplyDecodeTxtLine(line)) {
        ++ignored;
        ADD_FAILURE() << e.path() << ": " << line;
      }
    });
    std::fclose(f);
    EXPECT_EQ(ignored, 0);
  }
  EXPECT_GE(files, 1);
  EXPECT_TRUE(messages_.empty());
}

// ---- Arbitrary input --------------------------------------------------------------

// Lines made of the characters the readers look for, pieces of real lines,
// and random bytes: the table stays within its limits, a settings file
// nobody changed comes back byte for byte, and one with changes is still
// read whole.
TEST(DecodeFuzz, ArbitraryInputStaysInBounds) {
  std::mt19937 rng(4711);
  const std::vector<std::string> pieces = {
      "dc_code39_state", "dc_code39_minlen", "=", ";", ",", "$", "#", "~", "-1", "0", "1", "99999999999",
      "-2147483649", "Code 39", "\r", "\n", "\r\n", " ", "\t", std::string(1, '\0'), "General", "dc_x",
      std::string(120, 'a'), "$Code 39,l,dc_q,0,0,2,1,5,1,1,9,a,b,c,d;", "2", "I_smin", "dc_gen_verify",
      "dc_code11_depend", "dc_upca_preamble", "265", "9999"};
  auto make = [&](size_t parts) {
    std::string s;
    for (size_t i = 0; i < parts; ++i) {
      if (rng() % 3 == 0) {
        size_t n = rng() % 8;
        for (size_t k = 0; k < n; ++k) s += static_cast<char>(rng() % 256);
      } else {
        s += pieces[rng() % pieces.size()];
      }
    }
    return s;
  };
  for (int round = 0; round < 1500; ++round) {
    std::string decode = make(rng() % 200), sdc = make(rng() % 200);
    CDecodeTable t;
    int messages = 0;
    t.on_message = [&](const std::string&) { ++messages; };
    std::FILE* f = fmemopen(decode.data(), decode.size(), "r");
    if (decode.empty()) f = std::tmpfile();
    ASSERT_TRUE(f);
    t.ApplyDecodeTxt(f);
    std::fclose(f);
    ASSERT_LE(t.AddedRows(), CDecodeTable::kMaxAddedRows);
    for (const DecodeRow& r : t.Rows()) {
      ASSERT_LE(r.label_in_use.size(), CDecodeTable::kTextMax);
      ASSERT_LE(r.option.size(), CDecodeTable::kTextMax);
      ASSERT_LE(r.symbology.size(), CDecodeTable::kTextMax);
      ASSERT_GE(r.kind, kSwitch);
      ASSERT_LE(r.kind, kChoice);
    }
    CSdcFile file(sdc);
    for (const SdcSetting& s : file.Settings()) ASSERT_LT(s.line, file.Lines().size());
    t.ApplyReading(file);
    ASSERT_EQ(t.KeptText(file), sdc);
    // Some values and checks changed as a user changes them.
    for (size_t i = 0; i < t.Rows().size(); ++i) {
      if (rng() % 4) continue;
      t.Row(i).value = static_cast<int>(rng() % 5) - 1;
      t.Row(i).user_set = true;
    }
    CSdcFile again(t.KeptText(file));
    for (const SdcSetting& s : again.Settings()) ASSERT_LT(s.line, again.Lines().size());
    // A new document's lines are "name=number;".
    for (size_t i = 0; i < t.Rows().size(); ++i)
      if (t.Rows()[i].kind == kSwitch) t.Row(i).value = 1;
    for (const std::string& line : split(t.SdcText(), '\n')) {
      size_t eq = line.find('=');
      ASSERT_NE(eq, std::string::npos) << line;
      ASSERT_GT(eq, 0u) << line;
      ASSERT_EQ(line.back(), ';') << line;
      std::string num = line.substr(eq + 1, line.size() - eq - 2);
      ASSERT_FALSE(num.empty()) << line;
      ASSERT_EQ(num.find_first_not_of("-0123456789"), std::string::npos) << line;
    }
  }
}

// The hand-held engine's reading of a settings file, in this process: its
// piece reader and its decoder tables, as sctl_load() reads a file. Every
// value the terminal is sent, by where it goes ("decoder 3" with its words,
// "option 9" with the last value the option list holds for it).
std::map<std::string, std::string> engine_values(const std::string& text) {
  dc_init();
  for (eng_text_piece& piece : eng_text_pieces(text, SCTL_LINE_MAX)) {
    char* name = nullptr;
    int value = 0;
    if (sctl_setting_of(piece.text.data(), &name, &value)) load_decoder(name, value);
  }
  std::map<std::string, std::string> v;
  for (int d = 0; d < DC_DECODERS; ++d) {
    const int* e = dc_entry(d);
    if (e[DC_W_NUMBER] == -1) continue;
    std::string words;
    for (int w = DC_W_STATE; w < DC_WORDS; ++w) words += std::to_string(e[w]) + " ";
    v["decoder " + std::to_string(d)] = words;
  }
  for (int i = 0; i < dc_option_count(); ++i)
    v["option " + std::to_string(dc_options()[i].number)] = std::to_string(dc_options()[i].value);
  dc_init();
  return v;
}

// Where the engine puts what a symbology's rows set: its decoders and its
// options (a decoder option's name also switches its decoder on).
std::set<std::string> keys_of(const CDecodeTable& t, const std::string& symbology) {
  std::set<std::string> keys;
  for (const DecodeRow& r : t.Rows()) {
    if (r.symbology != symbology || r.option.empty()) continue;
    const dc_place p = dc_place_of(r.option.c_str());
    if (p.decoder >= 0) keys.insert("decoder " + std::to_string(p.decoder));
    if (p.option >= 0) keys.insert("option " + std::to_string(p.option));
  }
  return keys;
}

// Random files of real names, numbers, comments, long lines, lone CRs and a
// last line without its end; random values and checks changed as a user
// changes them. Every value of a symbology the user did not touch reads,
// to the engine, as it read in the file opened; a file nobody changed comes
// back byte for byte.
TEST(DecodeFuzz, ValuesNobodyChangedReadTheSameAfterASave) {
  std::mt19937 rng(6363);
  CDecodeTable names;
  std::vector<std::string> options;
  for (const DecodeRow& r : names.Rows())
    if (!r.option.empty()) options.push_back(r.option);
  const std::vector<std::string> ends = {"\r\n", "\n", "\r", ""};
  for (int round = 0; round < 3000; ++round) {
    SCOPED_TRACE(round);
    std::string text;
    for (size_t n = rng() % 2 ? rng() % 80 : 60 + rng() % 120; n > 0; --n) {
      std::string line;
      switch (rng() % 8) {
        case 0: line = std::to_string(rng() % 300) + "=" + std::to_string(rng() % 3); break;
        // Options that no row of the table sets.
        case 3: line = std::to_string(200 + rng() % 60) + "=" + std::to_string(rng() % 3); break;
        case 1: line = "# " + std::string(rng() % 120, 'c'); break;
        case 2: line = std::string(rng() % 100, ' ') + options[rng() % options.size()] + "=1;"; break;
        default: line = options[rng() % options.size()] + "=" + std::to_string(int(rng() % 70) - 2); break;
      }
      if (rng() % 2) line += ";";
      text += line + ends[rng() % ends.size()];
    }
    // Now and then the hand-held's option list filled up to its end: each
    // option with a value of its own, so that one pushed out shows.
    if (round % 4 == 0)
      for (int n = 50 + int(rng() % 20), k = 0; k < n; ++k)
        text += std::to_string(200 + k % 60) + "=" + std::to_string(k) + ";\r\n";
    const CSdcFile file(text);
    CDecodeTable t;
    t.ApplyReading(file);
    ASSERT_EQ(t.KeptText(file), text);
    std::set<std::string> touched;
    for (size_t i = 0; i < t.Rows().size(); ++i) {
      if (rng() % 12) continue;
      DecodeRow& r = t.Row(i);
      r.value = r.kind == kSwitch ? !r.value : int(rng() % 60);
      r.user_set = true;
      const std::set<std::string> keys = keys_of(t, r.symbology);
      touched.insert(keys.begin(), keys.end());
    }
    // What the hand-held could not take as it reads the file is set back,
    // as the editor does before it saves.
    t.SetBackUntakeable(file);
    std::map<std::string, std::string> before = engine_values(text);
    const std::string saved = t.KeptText(file);
    std::map<std::string, std::string> after = engine_values(saved);
    for (const std::string& key : touched) {
      before.erase(key);
      after.erase(key);
    }
    ASSERT_EQ(after, before) << "file:\n" << text << "\nsaved:\n" << saved;
  }
}

}  // namespace
