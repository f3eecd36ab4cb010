// Tests of the configuration record, its key table and the loader: the
// table's coverage of the record, the engine defaults per emulation, every
// conversion and side effect, line syntax (comments, missing ";", blanks,
// over-long lines, CR LF, a last line without a line end), the
// defaults-once rule with the second file, log mirroring, files in the form
// the desktop configuration manager writes, the decode settings file, the
// apply step, and arbitrary input under the sanitizers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cfg_load.h"
#include "cfg_rec.h"
#include "dblog.h"
#include "fake_services.h"
#include "term_setup.h"
#include "tip.h"

namespace {

// The loader puts this same folder in front of bare names in keys such as tsf, dialog and sctl, so
// the expected paths further down begin with the text up to the last backslash here.
const char* const CF = "\\Program Files\\Brevann\\ZELCE\\tnvt.cf";
const char* const LOG = "\\log\\cfg.log";

// Fixture for tests that load files. The loader, terminal and log modules keep their state outside
// the record, so a fresh fixture object is not enough: SetUp has to put those modules back as
// well, or a test would see what the one before it loaded.
class CfgTest : public ::testing::Test {
 protected:
  // The log is shut down first and opened last, so the resets run with no log from the previous
  // test open. A failed ASSERT here makes gtest skip the test body, which would otherwise count
  // messages in a log that was not opened.
  void SetUp() override {
    db_shutdown();
    cfg_reset_state();
    tip_reset_state();
    tip_setup_reset();
    // Zeroes stand for the record at program start. LogMirroringLeavesDebugLevelsAlone depends on
    // it: a debug key that is neither defaulted nor read must still be 0 afterwards.
    std::memset(&rec, 0, sizeof rec);
    ASSERT_GE(db_init(LOG, 0), 0);
  }
  // Runs before the fixture's members are destroyed, so the log is shut down while svc still
  // exists.
  void TearDown() override { db_shutdown(); }

  // Turns the device path into a host path, creates the folders and replaces a file already there.
  // Binary mode matters: CR LF, lone CR and NUL bytes must reach the loader exactly as the test
  // spelled them.
  void write(const char* device_path, const std::string& bytes) {
    std::filesystem::create_directories(svc.host(device_path).parent_path());
    std::ofstream(svc.host(device_path), std::ios::binary) << bytes;
  }
  // Loads `text` as tnvt.cf; returns the loader's result.
  int load(const std::string& text, int emul = CFG_EMUL_5250) {
    // Does not reset the loader. The defaults are stored once per cfg_reset_state, so a second
    // load in the same test keeps the values of the first unless the test resets in between. The
    // result is the number of errors; 0 means every line was accepted or skipped.
    write(CF, text);
    return cfg_cf_load(CF, &rec, emul);
  }
  // Reads the log from its beginning on each call, so messages of earlier loads in the same test
  // are included. cfg_reset_state does not empty the log.
  std::string log_text() {
    std::ifstream in(svc.host(LOG), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // The search resumes one character after the last hit, so overlapping matches count separately.
  // The callers use texts long enough to be distinct, with the closing "<" or quote included where
  // a longer value could match too.
  int log_count(const std::string& what) {
    std::string t = log_text();
    int n = 0;
    for (size_t p = t.find(what); p != std::string::npos; p = t.find(what, p + 1)) ++n;
    return n;
  }
  // A field's value as text, found through the key table.
  std::string field(const char* key) {
    // An unknown key yields a text that equals no expected value, so a misspelt key in a case
    // table shows up as a failed comparison instead of a null pointer access.
    const cfg_key_def* d = cfg_find_key(key);
    if (!d) return "<no key>";
    if (d->is_text()) return cfg_text_field(&rec, *d);
    return std::to_string(*cfg_int_field(&rec, *d));
  }

  fake_services svc;
  cfg_rec rec;
};

// ---- The table -------------------------------------------------------------

TEST(CfgTable, KeysAreDistinctAndFieldsCovered) {
  // The set catches two rows with one key, and the sorted spans catch two rows claiming the same
  // bytes or a field that has no row. Together they make the table a complete description of the
  // record.
  std::set<std::string> keys;
  struct span_t {
    size_t off, len;
    std::string key;
  };
  std::vector<span_t> spans;
  for (const cfg_key_def& d : cfg_key_table()) {
    EXPECT_TRUE(keys.insert(d.key).second) << "duplicate key " << d.key;
    // Lookup must return the table's own row, not a copy: other tests subtract
    // cfg_key_table().data() from the pointer to get a row number.
    EXPECT_EQ(cfg_find_key(d.key), &d);
    // An alias row shares its field with another key, as extget does with emode, so counting it
    // would report an overlap. Settings stored outside the record have no offset in it to check.
    if (d.store == cfg_store::record && !d.alias) spans.push_back({d.offset, d.capacity, d.key});
    if (d.conv == cfg_conv::words || d.conv == cfg_conv::ptype) {
      EXPECT_FALSE(d.words.empty()) << d.key;
    }
  }
  // The one record field without a key. It is added by hand, since the gap check below would
  // otherwise report its four bytes.
  spans.push_back({offsetof(cfg_rec, ext_return), sizeof(int32_t), "(extended return)"});
  std::sort(spans.begin(), spans.end(), [](const span_t& a, const span_t& b) { return a.off < b.off; });
  // Every byte of the record belongs to one row, apart from alignment padding.
  size_t end = 0;
  for (const span_t& s : spans) {
    // The overlap check is an ASSERT because the next line subtracts unsigned offsets: with s.off
    // below end the difference would wrap to a huge number. A gap of 1 to 3 bytes is accepted as
    // padding before an int32_t; a forgotten four-byte field makes the gap at least 4.
    ASSERT_GE(s.off, end) << s.key << " overlaps the field before it";
    EXPECT_LT(s.off - end, 4u) << "field without a key before " << s.key;
    end = s.off + s.len;
  }
  // The same padding rule for the tail: a field added after the last known one leaves four bytes
  // or more uncovered.
  EXPECT_LT(sizeof(cfg_rec) - end, 4u);
  // 169 record fields with a key, the alias extget, six process-wide settings.
  EXPECT_EQ(spans.size(), 170u);
  // 169 keyed fields, one alias and six process-wide settings make 176 rows; the spans above are
  // the 169 plus ext_return, 170. A new record key changes both numbers and also needs a line in
  // k_defaults.
  EXPECT_EQ(cfg_key_table().size(), 169u + 1 + 6);
}

// cfg_find_key_for answers only for keys of the given family, and a key such as pollute can belong
// to both. cfg_find_key searches without a family. Case counts in the key: AutoName is found,
// autoname is not.
TEST(CfgTable, FamiliesAndCaseSensitiveLookup) {
  EXPECT_NE(cfg_find_key_for("kalive", cfg_family::ibm), nullptr);
  EXPECT_EQ(cfg_find_key_for("kalive", cfg_family::vt), nullptr);
  EXPECT_EQ(cfg_find_key_for("hostname", cfg_family::ibm), nullptr);
  EXPECT_NE(cfg_find_key_for("hostname", cfg_family::vt), nullptr);
  EXPECT_NE(cfg_find_key_for("pollute", cfg_family::vt), nullptr);
  EXPECT_NE(cfg_find_key_for("pollute", cfg_family::ibm), nullptr);
  EXPECT_EQ(cfg_find_key_for("igncurs", cfg_family::ibm), nullptr);
  EXPECT_EQ(cfg_find_key_for("jde5250", cfg_family::vt), nullptr);
  EXPECT_EQ(cfg_find_key("Emul"), nullptr);
  EXPECT_EQ(cfg_find_key("autoname"), nullptr);
  EXPECT_NE(cfg_find_key("AutoName"), nullptr);
}

// ---- Defaults ----------------------------------------------------------------

struct default_case {
  // One row of expected defaults as text. A missing column falls back to the one on its left:
  // {"scank", "enter", "noop"} means enter for VT and noop for both 3270 and 5250, while {"emode",
  // "0", "0", "1"} differs for 5250 only.
  const char* key;
  const char* vt;
  const char* e3270 = nullptr;  // nullptr: as vt
  const char* e5250 = nullptr;  // nullptr: as e3270
};

// The engine defaults, written out independently of the key table.
const default_case k_defaults[] = {
    {"endkey", "pf10"}, {"hotkey", "noop"}, {"ae_key", "noop"}, {"keyclick", "1"}, {"casecnv", "0"},
    {"tamblin", ""}, {"scank", "enter", "noop"}, {"sahed", "1"}, {"lenchk", "0"}, {"strunc", "0"},
    {"strip", "0"}, {"b128", "0"}, {"stype", "0"}, {"scanmap", ""}, {"ravelin", ""}, {"sctl", ""},
    {"quad", "1"}, {"locky", "0"}, {"lockx", "0"}, {"sclm", "1"}, {"waitmsg", "0"},
    {"lang", "english"}, {"rvid", "1"}, {"cursor", "0"}, {"dbl_hi", "0"}, {"dbl_wide", "0"},
    {"dspmap", ""}, {"kwrap", "0"}, {"bellmode", "0"}, {"volume", "1"}, {"beep_dur", "150"},
    {"beep_frq", "0"}, {"sbeep_dur", "300"}, {"sbeep_frq", "0"}, {"multibel", "1"},
    {"ptype", "-1"}, {"pinit", ""}, {"rot", "1080"}, {"power", "3240"}, {"bklite", "0"},
    {"pr1", "4"}, {"pr2", "32"}, {"prsw", "180"}, {"appr1", "4"}, {"appr2", "0"},
    {"apmethod", "0"}, {"row_from", "0"}, {"row_to", "0"}, {"row_count", "0"},
    {"move_blank", "0"}, {"tsf", ""}, {"dialog", ""}, {"scana", "noop"}, {"dbg", "1"},
    {"dbg_ps", "0"}, {"dbg_tsf", "0"}, {"dbg_ddl", "0"}, {"emul", "100"}, {"apnm", ""},
    {"apop", ""}, {"hosttype", "vtcomm"}, {"hostname", "127.0.0.1"}, {"hostaddr", "127.0.0.1"},
    {"tnport", "23"}, {"ptty_crlf", "1"}, {"cmode", "1"}, {"keylocal", "1", "0"}, {"hdx", "0"},
    {"aphold", "50"}, {"ansbak", ""}, {"kmacro", ""}, {"atr_msk", "16", "2"}, {"fld_msk", "255"},
    {"blnk_msk", "8"}, {"emode", "0", "0", "1"}, {"single_fld", "1"}, {"octalmode", "0"},
    {"noechomove", "0"}, {"dbg_stp", "0"}, {"dbg_tip", "0"}, {"zerolen", "0"},
    {"gladiator", "0"}, {"cmdstart", ""}, {"cmdend", ""}, {"kmacro2", ""}, {"clrfirst", "0"},
    {"dflt_d", "0", "1"}, {"dsp_p", "0"}, {"pfch", "0"}, {"pfrow", "0"}, {"pfcol", "0"},
    {"pfkey", "noop"}, {"prtstart", ""}, {"prtend", ""}, {"hexstart", ""}, {"hexend", ""},
    {"extend", ""}, {"extstart", ""}, {"dbg_gc", "0"}, {"dbg_ds", "0"}, {"kalive", "0"},
    {"kalive_key", "noop"}, {"telnet", "0"}, {"aeof", "0"}, {"altbel", "0"}, {"altbel_pr", "0"},
    {"altbel_up", "0"}, {"key_atr", "noop"}, {"atr_scan", "0"}, {"atr_key", "0"},
    {"lfscan", "noop"}, {"lfkey", "noop"}, {"lfmulti", "1"}, {"alrm_cnt", "0"}, {"alrm_row", "0"},
    {"alrm_m1", ""}, {"alrm_m2", ""}, {"pdscbyte", "0"}, {"pdsconv", "crnl"}, {"allmdt", "1"},
    {"nullok", "0"}, {"allow_cm", "1"}, {"xbell", "0"}, {"xbell_y", "0"}, {"xbell_x", "0"},
    {"scnerrk", "noop"}, {"lxeopt", "0"}, {"tsfmseq", "\\t", "tab"}, {"control8", "0"},
    {"bkspdel", "0"}, {"AutoName", ""}, {"AutoPwd", ""}, {"reset", "0"}, {"reprint", "0"},
    {"no_dataids", "1"}, {"beep_delay", "0"}, {"beep_cnt", "0"}, {"swap_keys", "0"},
    {"SymScrollV", "0"}, {"SymScrollH", "0"}, {"addscanidentifier", "0"}, {"scan_ident", "0"},
    {"AID_esc", "0"}, {"overscan", "0"}, {"auto_xmit", "0"}, {"ExtBeep", "0"},
    {"LeftCZone", "0"}, {"RightCZone", "0"}, {"pingka", "10"}, {"nullcnvt", "0"},
    {"ResetDelay", "0"}, {"AutoNamePrompt", ""}, {"AutoPwdPrompt", ""}, {"autologinname", "0"},
    {"autologinpassword", "0"}, {"enablefreecursor", "0"}, {"tilinghorizontal", "0"},
    {"tilingvertical", "0"}, {"tilingheight", "0"}, {"tilingwidth", "0"},
    {"usealt3270sysreq", "0"}, {"disablescanner", "0"}, {"clearfieldonscans", "0"},
    {"font_size", "0"}, {"font_bold", "0"}, {"serial_input", "0"}, {"InactivityTimeout", "0"},
    {"tn3270e", "0"}, {"script_key", ""},
};

// Compares the independent list with what cfg_defaults stores for each of the three emulations.
TEST_F(CfgTest, DefaultsPerEmulation) {
  size_t record_rows = 0;
  for (const cfg_key_def& d : cfg_key_table())
    if (d.store == cfg_store::record && !d.alias) ++record_rows;
  // With the counts equal, a key added to the table but not to k_defaults fails here, before the
  // loop could silently leave it out.
  ASSERT_EQ(std::size(k_defaults), record_rows);
  for (int emul : {CFG_EMUL_VT, CFG_EMUL_3270, CFG_EMUL_5250}) {
    // Filled with a pattern instead of zeroes, so that a field cfg_defaults does not write shows
    // up even when its default is 0 or empty.
    std::memset(&rec, 0x5A, sizeof rec);
    cfg_defaults(nullptr, &rec, emul);
    for (const default_case& c : k_defaults) {
      const char* e3270 = c.e3270 ? c.e3270 : c.vt;
      const char* e5250 = c.e5250 ? c.e5250 : e3270;
      const char* want = emul == CFG_EMUL_VT ? c.vt : emul == CFG_EMUL_3270 ? e3270 : e5250;
      EXPECT_EQ(field(c.key), want) << c.key << " for emulation " << emul;
    }
    // ext_return has no key and therefore no line in k_defaults, so it is checked on its own.
    EXPECT_EQ(rec.ext_return, 0);
  }
}

// The emulation passed to the loader chooses which defaults are stored, but it is not written to
// rec.emul. That stays at its own default, 100, until a line sets it, so the two can differ.
TEST_F(CfgTest, EmptyFileLeavesEmul100) {
  EXPECT_EQ(load("", CFG_EMUL_5250), 0);
  EXPECT_EQ(rec.emul, 100);
  EXPECT_EQ(rec.emode, 1);  // 5250 default
}

// ---- Conversions -------------------------------------------------------------

struct conv_case {
  // One load: the complete file text, the key to look at, its value as text, and the error count
  // the loader must return. An unaccepted value adds an error and leaves the earlier value, which
  // is the default if no line set one.
  const char* lines;
  const char* key;
  const char* want;
  int errors;
};

// Several numbers are scaled: power, rot and prsw by 18 (1799 becomes 32382, 60 becomes 1080) and
// InactivityTimeout by 60. power=1800 is stored as -1800, not as 32400. A rot too large for 32
// bits stops at 2147483647. Words are case-sensitive, but keys differ on an unknown word:
// casecnv=UPPER is refused, while keyclick=ON stores 0 without an error. keylocal is inverted, yes
// being 0.
const conv_case k_conv[] = {
    // Numbers and scaling.
    {"power=1799;\n", "power", "32382", 0},
    {"power=1800;\n", "power", "-1800", 0},
    {"power=-5;\n", "power", "-90", 0},
    {"rot=60;\n", "rot", "1080", 0},
    {"prsw=10;\n", "prsw", "180", 0},
    {"InactivityTimeout=5;\n", "InactivityTimeout", "300", 0},
    {"rot=99999999999;\n", "rot", "2147483647", 0},
    {"sahed=12abc;\n", "sahed", "12", 0},
    {"sahed=abc;\n", "sahed", "0", 0},
    {"locky=-3;\n", "locky", "-3", 0},
    {"locky= 7;\n", "locky", "7", 0},
    // Word lists and flags.
    {"keylocal=yes;\n", "keylocal", "0", 0},
    {"keylocal=no;\n", "keylocal", "1", 0},
    {"casecnv=upper;\n", "casecnv", "1", 0},
    {"casecnv=UPPER;\n", "casecnv", "0", 1},
    {"stype=Contact/NP;\n", "stype", "2", 0},
    {"stype=laser;\n", "stype", "0", 1},
    {"quad=mix;\n", "quad", "196", 0},
    {"quad=man;\n", "quad", "132", 0},
    {"quad=off;\n", "quad", "0", 0},
    {"sclm=half;\n", "sclm", "0", 0},
    {"cursor=hide;\n", "cursor", "2", 0},
    {"strip=both;\n", "strip", "3", 0},
    {"bellmode=spec2;\n", "bellmode", "4", 0},
    {"bellmode=loud;\n", "bellmode", "0", 1},
    {"volume=low;\n", "volume", "0", 0},
    {"keyclick=off;\n", "keyclick", "0", 0},
    {"keyclick=ON;\n", "keyclick", "0", 0},
    {"multibel=no;\n", "multibel", "0", 0},
    {"dbl_hi=yes;\n", "dbl_hi", "1", 0},
    {"dbl_hi=no;\n", "dbl_hi", "0", 0},
    {"dbl_hi=3;\n", "dbl_hi", "3", 0},
    {"waitmsg=5;\n", "waitmsg", "5", 0},
    {"waitmsg=on;\n", "waitmsg", "1", 0},
    {"waitmsg=off;\n", "waitmsg", "0", 0},
    {"emul=hp700;\n", "emul", "92", 0},
    {"emul=vt220;\n", "emul", "220", 0},
    {"emul=5251;\n", "emul", "100", 1},
    {"altbel=hal;\n", "altbel", "4", 0},
    {"atr_scan=hal;\n", "atr_scan", "4", 0},
    {"atr_key=hal;\n", "atr_key", "4", 0},
    {"atr_key=loud;\n", "atr_key", "0", 1},
    {"lxeopt=on;\n", "lxeopt", "1", 0},
    {"lxeopt=yes;\n", "lxeopt", "0", 1},
    // Printer type.
    {"ptype=rascal;\n", "ptype", "6", 0},
    {"ptype=comtec(S);\n", "ptype", "8", 0},
    {"ptype=12;\n", "ptype", "12", 0},
    {"ptype=rascal;\nptype=laser;\n", "ptype", "6", 1},
    {"ptype=!zebra,9600,8,0,1,0,0,0;\n", "ptype", "999", 0},
    {"ptype=!0123456789012345678901234567890;\n", "ptype", "-1", 1},  // 32 characters
    // emode and its alias: the later line wins.
    {"emode=on;\nextget=off;\n", "emode", "0", 0},
    {"extget=on;\n", "emode", "1", 0},
    // Text and paths.
    {"lang=francais ;\n", "lang", "francais ", 0},
    {"endkey=PF12;\n", "endkey", "PF12", 0},
    {"endkey=a_very_long_key_name_x;\n", "endkey", "a_very_long_key", 0},
    {"dialog=logon;\n", "dialog", "\\Program Files\\Brevann\\ZELCE\\logon.cmd", 0},
    {"tamblin=keys;\n", "tamblin", "\\Program Files\\Brevann\\ZELCE\\keys", 0},
    {"sctl=dec;\n", "sctl", "\\Program Files\\Brevann\\ZELCE\\dec.sdc", 0},
    {"kmacro=mac;\n", "kmacro", "\\Program Files\\Brevann\\ZELCE\\mac.kbm", 0},
    // A path holds 79 characters: the folder (29), the name and ".tsf".
    {"tsf=x;\ntsf=01234567890123456789012345678901234567890123456;\n", "tsf",
     "\\Program Files\\Brevann\\ZELCE\\x.tsf", 1},
    {"tsf=0123456789012345678901234567890123456789012345;\n", "tsf",
     "\\Program Files\\Brevann\\ZELCE\\0123456789012345678901234567890123456789012345.tsf", 0},
    {"tsfmseq=\\011;\n", "tsfmseq", "\\011", 0},
    // Character forms.
    {"addscanidentifier=1;\nscan_ident=<2A;\n", "scan_ident", "42", 0},
    {"addscanidentifier=1;\nscan_ident=\\1b;\n", "scan_ident", "27", 0},
    {"addscanidentifier=1;\nscan_ident=(65;\n", "scan_ident", "65", 0},
    {"addscanidentifier=1;\nscan_ident=]C1;\n", "scan_ident", "93", 0},
    {"addscanidentifier=1;\nscan_ident=\xE9;\n", "scan_ident", "-23", 0},
    {"AID_esc=7;\n", "AID_esc", "7", 0},
    // Desktop words for keys the engine reads as numbers or yes-flags.
    {"swap_keys=yes;\n", "swap_keys", "1", 0},
    {"swap_keys=no;\n", "swap_keys", "0", 0},
    {"swap_keys=2;\n", "swap_keys", "2", 0},
    {"reprint=yes;\n", "reprint", "1", 0},
    {"reprint=1;\n", "reprint", "1", 0},
    {"tn3270e=on;\n", "tn3270e", "1", 0},
    {"tn3270e=yes;\n", "tn3270e", "1", 0},
    {"tn3270e=off;\n", "tn3270e", "0", 0},
    // VT keys are not read by this loader.
    {"cmode=block;\n", "cmode", "1", 1},
    {"hostname=h;\n", "hostname", "127.0.0.1", 1},
};

TEST_F(CfgTest, Conversions) {
  for (const conv_case& c : k_conv) {
    SCOPED_TRACE(c.lines);
    // Without the reset the defaults would not be stored again, and a refused value would be
    // compared with what an earlier case left: bellmode=loud would read 4 from the spec2 line
    // before it instead of 0.
    cfg_reset_state();
    std::memset(&rec, 0, sizeof rec);
    EXPECT_EQ(load(c.lines), c.errors);
    EXPECT_EQ(field(c.key), c.want);
  }
}

// A value starting with "!" stores the number 999 in ptype, whatever follows. The string itself is
// kept apart from the record, "!" included, and the apply step hands both to the terminal setup,
// so neither is enough alone.
TEST_F(CfgTest, PrinterStringKeepsItsBang) {
  EXPECT_EQ(load("ptype=!zebra,9600,8,0,1,0,0,0;\n"), 0);
  EXPECT_STREQ(cfg_printer_string(), "!zebra,9600,8,0,1,0,0,0");
  EXPECT_EQ(tip_setup_cfg().ptype, 999);
  EXPECT_STREQ(tip_setup_cfg().prtstr, "!zebra,9600,8,0,1,0,0,0");
}

// ---- Side effects and order ------------------------------------------------

struct order_case {
  // These files must load without errors; want lists only the fields whose final value depends on
  // the order of the lines.
  const char* lines;
  std::vector<std::pair<const char*, const char*>> want;
};

// Some keys change other keys when their line is read, so the last line to touch a field decides.
// overscan writes lenchk and strunc: 0 gives 1 and 0, 1 gives 0 and 1, 2 clears both, 3 leaves
// them. An lenchk line after overscan=0 wins again. scan_ident depends on order both ways: it
// stores 0 while addscanidentifier is 0, and a later addscanidentifier=0 clears a stored 42.
// bellmode=off acts only on an sbeep_dur line that follows it.
TEST_F(CfgTest, OrderDependentSideEffects) {
  const order_case cases[] = {
      {"bellmode=off;\nsbeep_dur=500;\n", {{"sbeep_dur", "0"}, {"bellmode", "-1"}}},
      {"sbeep_dur=500;\nbellmode=off;\n", {{"sbeep_dur", "500"}}},
      {"addscanidentifier=0;\nscan_ident=<2A;\n", {{"scan_ident", "0"}}},
      {"addscanidentifier=1;\nscan_ident=<2A;\naddscanidentifier=0;\n", {{"scan_ident", "0"}}},
      {"addscanidentifier=1;\nscan_ident=<2A;\naddscanidentifier=3;\n", {{"scan_ident", "42"}}},
      {"lenchk=off;\nstrunc=on;\noverscan=0;\n", {{"lenchk", "1"}, {"strunc", "0"}}},
      {"overscan=1;\n", {{"lenchk", "0"}, {"strunc", "1"}}},
      {"lenchk=on;\nstrunc=on;\noverscan=2;\n", {{"lenchk", "0"}, {"strunc", "0"}}},
      {"lenchk=on;\nstrunc=on;\noverscan=3;\n", {{"lenchk", "1"}, {"strunc", "1"}, {"overscan", "3"}}},
      {"overscan=0;\nlenchk=off;\n", {{"lenchk", "0"}}},
      {"scank=enter;\nauto_xmit=0;\n", {{"scank", "noop"}}},
      {"auto_xmit=0;\nscank=enter;\n", {{"scank", "enter"}}},
      {"auto_xmit=2;\n", {{"lfscan", "enter"}, {"scank", "noop"}}},
      {"auto_xmit=1;\nscank=tab;\n", {{"scank", "tab"}, {"lfscan", "noop"}}},
      {"enablefreecursor=0;\n", {{"allow_cm", "0"}, {"enablefreecursor", "0"}}},
      {"enablefreecursor=0;\nallow_cm=yes;\n", {{"allow_cm", "1"}}},
      {"emul=5250;\nemul=3270;\n", {{"emul", "3270"}}},
  };
  for (const order_case& c : cases) {
    SCOPED_TRACE(c.lines);
    cfg_reset_state();
    std::memset(&rec, 0, sizeof rec);
    EXPECT_EQ(load(c.lines), 0);
    // Structured bindings name the key and its expected text; the key is added to the message
    // because one case can check several fields.
    for (auto& [k, v] : c.want) EXPECT_EQ(field(k), v) << k;
  }
}

// Goes through load, so conversion and apply step are both covered: tamblin gets the folder but no
// extension, dspmap gets the folder and ".dcm".
TEST_F(CfgTest, FileKeysReachTheTerminalSetup) {
  EXPECT_EQ(load("tamblin=mykeys;\ndspmap=second;\n"), 0);
  EXPECT_STREQ(tip_setup_cfg().kbdmap, "\\Program Files\\Brevann\\ZELCE\\mykeys");
  EXPECT_STREQ(tip_setup_cfg().dspmap, "\\Program Files\\Brevann\\ZELCE\\second.dcm");
}

// These six keys live outside the record, in cfg_globals. The single error is the igncurs line:
// cfg_cf_load reads the 3270/5250 family and refuses a VT key, so its value stays 0.
TEST_F(CfgTest, ProcessWideSettings) {
  EXPECT_EQ(load("lxe_mode=2;\nnorand=1;\nopt_lxe=3;\njde5250=1;\npollute=4;\nigncurs=1;\n"), 1);
  EXPECT_EQ(cfg_globals().lxe_mode, 2);
  EXPECT_EQ(cfg_globals().norand, 1);
  EXPECT_EQ(cfg_globals().opt_lxe, 3);
  EXPECT_EQ(cfg_globals().jde5250, 1);
  EXPECT_EQ(cfg_globals().pollute, 4);
  EXPECT_EQ(cfg_globals().igncurs, 0);  // a VT key
  // Defaults do not reset them.
  cfg_defaults(nullptr, &rec, CFG_EMUL_5250);
  // A reload that stores defaults again must therefore not be expected to undo a process-wide
  // setting from an earlier file.
  EXPECT_EQ(cfg_globals().pollute, 4);
}

// ---- Line syntax -------------------------------------------------------------

TEST_F(CfgTest, LineSyntax) {
  const std::string text =
      "# comment=1;\n"
      "\n"
      "emul=3270\n"             // no ";": the value runs to the end
      "emul =5250;\n"           // blank before "=": another key
      "sahed= 4 ;\n"            // value kept with its blanks (read as a number)
      "noequals;\n"             // malformed
      "=5;\n"                   // empty key
      "beep_dur=;\n"            // empty value
      "unknown_key=1;\n"        // unknown
      "bklite=3;trailing junk\n"
      "bklite=4;\n";            // the later line wins
  // Three malformed lines (no "=", empty key, empty value) and two unknown keys ("emul " with its
  // blank, unknown_key) make five. Text after the ";" is ignored and is no error.
  EXPECT_EQ(load(text), 5);
  EXPECT_EQ(rec.emul, 3270);
  EXPECT_EQ(rec.sahed, 4);
  EXPECT_EQ(rec.bklite, 4);
  // An empty value is refused as a malformed line, so the default 150 stays; a file cannot clear a
  // key this way.
  EXPECT_EQ(rec.beep_dur, 150);
  EXPECT_EQ(log_count("Invalid input: >noequals;<"), 1);
  EXPECT_EQ(log_count("Invalid input: >=5;<"), 1);
  EXPECT_EQ(log_count("Invalid input: >beep_dur=;<"), 1);
  EXPECT_EQ(log_count("invalid object (5250) for verb 'emul '"), 1);
  // Entries: emul, "emul ", sahed, unknown_key, bklite, bklite.
  EXPECT_EQ(log_count("cfg_cf_load 6 entries, 5 errors"), 1);
  // A comment line is neither an entry nor an error and leaves no trace in the log.
  EXPECT_EQ(log_count("comment"), 0);
}

// The summary is written when there are errors or at a raised debug level. The three loads share
// one log, so later counts include what the first load wrote.
TEST_F(CfgTest, SummaryOnlyWithErrorsOrDebug) {
  std::string good;
  for (int i = 0; i < 10; ++i) good += "bklite=" + std::to_string(i) + ";\n";
  EXPECT_EQ(load(good + "bad line\nworse\n"), 2);
  EXPECT_EQ(log_count("cfg_cf_load 10 entries, 2 errors"), 1);
  // At the default debug level, 1, accepted entries are not logged one by one.
  EXPECT_EQ(log_count("vrb="), 0);
  cfg_reset_state();
  EXPECT_EQ(load(good), 0);
  EXPECT_EQ(log_count("cfg_cf_load"), 1);  // only the earlier one
  cfg_reset_state();
  // The dbg line takes effect at once: it is logged itself as entry 1. The ten bklite lines follow
  // as entries 2 to 11, the last with the value 9.
  EXPECT_EQ(load("dbg=4;\n" + good), 0);
  EXPECT_EQ(log_count("cfg_cf_load 11 entries, 0 errors"), 1);
  EXPECT_EQ(log_count("1: vrb=dbg< obj=4<"), 1);
  EXPECT_EQ(log_count("11: vrb=bklite< obj=9<"), 1);
}

TEST_F(CfgTest, PasswordStaysOutOfTheLog) {
  // At dbg 4 every accepted entry is logged; the auto-login password only as "*".
  EXPECT_EQ(load("dbg=4;\nAutoName=user;\nAutoPwd=hunter2;\n"), 0);
  // Only the log line is masked; the record holds the real value.
  EXPECT_STREQ(rec.AutoPwd, "hunter2");
  EXPECT_EQ(log_count("hunter2"), 0);
  EXPECT_EQ(log_count("3: vrb=AutoPwd< obj=*<"), 1);
  EXPECT_EQ(log_count("2: vrb=AutoName< obj=user<"), 1);
}

TEST_F(CfgTest, LineEnds) {
  // CR LF lines as the desktop writes them, a last line without a line end
  // and without ";": nothing is lost.
  EXPECT_EQ(load("bklite=7;\r\nsahed=3\r\nemul=5250"), 0);
  EXPECT_EQ(rec.bklite, 7);
  EXPECT_EQ(rec.sahed, 3);
  EXPECT_EQ(rec.emul, 5250);
  cfg_reset_state();
  EXPECT_EQ(load("lang=deutsch\r\nhotkey=pf3"), 0);
  // The CR before the LF belongs to the line end and is dropped even without a ";", otherwise the
  // value would be "deutsch" with a CR at its end.
  EXPECT_STREQ(rec.lang, "deutsch");
  EXPECT_STREQ(rec.hotkey, "pf3");
  cfg_reset_state();
  // A lone CR inside a line stays part of it.
  EXPECT_EQ(load("lang=a\rb;\n"), 0);
  EXPECT_STREQ(rec.lang, "a\rb");
}

// The loader reads a line in pieces of at most 199 characters and treats each piece as a line of
// its own.
TEST_F(CfgTest, LongLines) {
  // 250 characters: two pieces, the second without "=".
  std::string longline = "alrm_m1=" + std::string(242, 'x');
  ASSERT_EQ(longline.size(), 250u);
  // 250 characters split into 199 and 51. The first piece, "alrm_m1=" and 191 characters, is
  // stored and cut to the 47 that fit; the second is 51 times "x" without "=", which is the one
  // error. The line after it is read normally.
  EXPECT_EQ(load(longline + "\nbklite=2;\n"), 1);
  EXPECT_EQ(std::string(rec.alrm_m1), std::string(47, 'x'));
  EXPECT_EQ(log_count("Invalid input: >" + std::string(51, 'x') + "<"), 1);
  EXPECT_EQ(rec.bklite, 2);
  // Exactly 199 characters, CR LF: one piece, the line end with it.
  cfg_reset_state();
  // 9 characters of key and "=", 189 of value and the ";" fill one piece exactly. The CR LF that
  // follows must be taken with that piece; the result 0 shows that nothing of it is reported as a
  // line.
  std::string l199 = "AutoName=" + std::string(189, 'n') + ";";
  ASSERT_EQ(l199.size(), 199u);
  EXPECT_EQ(load(l199 + "\r\nbklite=5;\r\n"), 0);
  EXPECT_EQ(std::string(rec.AutoName), std::string(17, 'n'));
  EXPECT_EQ(rec.bklite, 5);
  // 199 characters with the ";" as the 199th and no line end: still parsed.
  cfg_reset_state();
  std::string last = "pdsconv=" + std::string(190, 'c') + ";";
  ASSERT_EQ(last.size(), 199u);
  EXPECT_EQ(load("bklite=1;\n" + last), 0);
  // The whole last line was read although the file ends there; the value is then cut to the 7
  // characters the field holds.
  EXPECT_EQ(std::string(rec.pdsconv), "ccccccc");
}

TEST_F(CfgTest, NulByteEndsTheLine) {
  // The length 22 is given because building the string from a plain literal would stop at the NUL.
  // The loader drops the rest of that line, "cd;", without an error and goes on with the next one.
  EXPECT_EQ(load(std::string("lang=ab\0cd;\nbklite=1;\n", 22)), 0);
  EXPECT_STREQ(rec.lang, "ab");
  EXPECT_EQ(rec.bklite, 1);
}

// ---- Defaults once, the second file, missing files ---------------------------

TEST_F(CfgTest, SecondFileOverridesSingleKeys) {
  // There is no cfg_reset_state between the two loads. That is what makes the second file an
  // overlay: it changes only the keys it names, and the defaults are not stored over bklite=3
  // again.
  write(CF, "bklite=3;\nsahed=5;\n");
  write("\\Program Files\\Brevann\\ZELCE\\tnvt.cfm", "sahed=9;\n");
  EXPECT_EQ(cfg_cf_load(CF, &rec, CFG_EMUL_5250), 0);
  EXPECT_EQ(cfg_cf_load((std::string(CF) + "m").c_str(), &rec, CFG_EMUL_5250), 0);
  EXPECT_EQ(rec.bklite, 3);
  EXPECT_EQ(rec.sahed, 9);
  EXPECT_EQ(rec.beep_dur, 150);
  // The origin tells a value read from a file from one the defaults put there, even when the two
  // would be equal.
  EXPECT_EQ(cfg_key_origin(*cfg_find_key("sahed")), cfg_origin::file);
  EXPECT_EQ(cfg_key_origin(*cfg_find_key("beep_dur")), cfg_origin::defaults);
}

// A missing file returns -1, which cannot be confused with an error count. It still runs the apply
// step, and if it is the first load since the reset it still stores the defaults.
TEST_F(CfgTest, MissingFiles) {
  // tnvt.cf present, tnvt.cfm absent: the values stay.
  write(CF, "bklite=3;\n");
  EXPECT_EQ(cfg_cf_load(CF, &rec, CFG_EMUL_3270), 0);
  EXPECT_EQ(cfg_cf_load("\\Program Files\\Brevann\\ZELCE\\tnvt.cfm", &rec, CFG_EMUL_3270), -1);
  EXPECT_EQ(rec.bklite, 3);
  EXPECT_EQ(tip_get_mode(), 3);  // applied either way
  // tnvt.cf absent, tnvt.cfm present: defaults plus the second file.
  cfg_reset_state();
  std::memset(&rec, 0, sizeof rec);
  write("\\Program Files\\Brevann\\ZELCE\\other.cfm", "sahed=9;\n");
  EXPECT_EQ(cfg_cf_load("\\Program Files\\Brevann\\ZELCE\\nothere.cf", &rec, CFG_EMUL_5250), -1);
  EXPECT_EQ(rec.pingka, 10);
  // The apply step ran for a file that does not exist: the terminal mode is already 5, that of the
  // 5250.
  EXPECT_EQ(tip_get_mode(), 5);
  EXPECT_EQ(cfg_cf_load("\\Program Files\\Brevann\\ZELCE\\other.cfm", &rec, CFG_EMUL_5250), 0);
  EXPECT_EQ(rec.sahed, 9);
  // The second load did not find the defaults missing, so it did not store them again; both files'
  // results stay together in the record.
  EXPECT_EQ(rec.pingka, 10);
}

TEST_F(CfgTest, LogMirroringLeavesDebugLevelsAlone) {
  // While the log is mirrored, the debug keys are left out of both the defaults and the file, so
  // the levels set by hand below must survive the load.
  db_set_mirror(1);
  rec.dbg = 7;
  rec.dbg_ds = 5;
  rec.dbg_tip = 2;
  EXPECT_EQ(load("dbg=0;\ndbg_ds=1;\ndbg_tip=9;\ndbg_gc=3;\nbklite=4;\nunknown=1;\n"), 1);
  EXPECT_EQ(rec.dbg, 7);
  EXPECT_EQ(rec.dbg_ds, 5);
  EXPECT_EQ(rec.dbg_tip, 2);
  EXPECT_EQ(rec.dbg_gc, 0);  // zero at program start, not reset and not read
  EXPECT_EQ(rec.bklite, 4);
  EXPECT_EQ(rec.beep_dur, 150);  // other defaults were stored
  // The summary counts the debug lines as entries.
  bool found = false;
  // Mirrored log lines arrive in svc.peer. Four debug keys, bklite and the unknown key make six
  // entries; the skipped debug keys are not errors, so only the unknown key counts as one.
  for (const std::string& l : svc.peer) found |= l.find("cfg_cf_load 6 entries, 1 errors") != std::string::npos;
  EXPECT_TRUE(found);
  // Switched off again so that a later load does not skip its debug keys. The checks above are
  // EXPECTs, which let the test reach this line even when one fails.
  db_set_mirror(0);
}

// A text read for an editor is read as the hand-held reads it, debug keys
// included, while the program's own log is mirrored; the program's load
// goes on leaving its debug levels alone, and its origins stay as they were.
TEST_F(CfgTest, AReadingWhileTheLogIsMirroredLeavesTheProgramsLoadAlone) {
  db_set_mirror(1);
  rec.dbg = 7;
  EXPECT_EQ(load("bklite=4;\ndbg_tip=9;\n"), 0);
  const cfg_key_def& dbg_tip = *cfg_find_key("dbg_tip");
  const cfg_key_def& bklite = *cfg_find_key("bklite");
  // Taken before the reading, because the point is that cfg_read_text, which does store dbg_tip in
  // its own record, does not change the origin the program keeps.
  const cfg_origin tip_origin = cfg_key_origin(dbg_tip);
  cfg_text_reading r;
  cfg_read_text("dbg=5;\ndbg_tip=3;\nbklite=2;\n", CFG_EMUL_5250, cfg_family::ibm, r);
  EXPECT_EQ(r.rec.dbg, 5);
  EXPECT_EQ(r.rec.dbg_tip, 3);
  EXPECT_EQ(r.rec.bklite, 2);
  EXPECT_EQ(r.errors, 0);
  // last_set is indexed by row in the key table and holds an entry number counted from 0: dbg is
  // entry 0, dbg_tip entry 1.
  EXPECT_EQ(r.last_set[static_cast<size_t>(&dbg_tip - cfg_key_table().data())], 1);
  EXPECT_EQ(cfg_key_origin(dbg_tip), tip_origin);
  EXPECT_EQ(cfg_key_origin(bklite), cfg_origin::file);
  // Here the program's own record is meant, so the mirroring rule applies again: the call answers
  // 2 for a debug key and rec.dbg keeps its 7.
  EXPECT_EQ(cfg_set_key(&rec, "dbg", "2", CFG_EMUL_5250, cfg_family::ibm), 2);
  EXPECT_EQ(rec.dbg, 7);
  EXPECT_EQ(rec.bklite, 4);
  db_set_mirror(0);
}

// ---- Files in the form the desktop writes ------------------------------------

// The keys the desktop configuration manager writes, with its defaults (or a
// value for keys whose default is empty, since empty keys are not written).
const std::vector<std::pair<const char*, const char*>> k_desk_common = {
    {"dbg", "0"}, {"endkey", "pf10"}, {"hotkey", "noop"}, {"ae_key", "noop"}, {"keyclick", "on"},
    {"casecnv", "none"}, {"tamblin", "keys"}, {"kmacro", "macros"}, {"scank", "noop"},
    {"lxeopt", "off"}, {"sahed", "1"}, {"lenchk", "off"}, {"strunc", "off"}, {"strip", "off"},
    {"b128", "on"}, {"stype", "Laser"}, {"scanmap", "smap"}, {"ravelin", "sedit"},
    {"sctl", "decode"}, {"quad", "off"}, {"locky", "0"}, {"lockx", "0"}, {"sclm", "half"},
    {"waitmsg", "off"}, {"lang", "english"}, {"dspmap", "dmap"}, {"kwrap", "off"}, {"rvid", "on"},
    {"cursor", "hard"}, {"dbl_hi", "no"}, {"dbl_wide", "no"}, {"bellmode", "bell"},
    {"volume", "hi"}, {"beep_dur", "150"}, {"beep_frq", "2048"}, {"sbeep_dur", "300"},
    {"sbeep_frq", "0"}, {"multibel", "yes"}, {"ptype", "none"}, {"pinit", "pinit"},
    {"rot", "60"}, {"power", "180"}, {"bklite", "0"}, {"pr1", "4"}, {"pr2", "32"}, {"prsw", "10"},
    {"appr1", "2"}, {"appr2", "0"}, {"apmethod", "0"}, {"row_from", "0"}, {"row_to", "0"},
    {"row_count", "0"}, {"move_blank", "no"}, {"tsf", "screens"}, {"scana", "noop"},
    {"dialog", "logon"}, {"dbg_ps", "0"}, {"dbg_tsf", "0"}, {"dbg_ddl", "0"}, {"dbg_stp", "0"},
    {"dbg_tip", "0"}, {"emul", "?"}, {"reprint", "0"}, {"tsfmseq", "\\000"}, {"font_size", "0"},
    {"font_bold", "0"}, {"serial_input", "0"},
};
// Added to the common keys for a VT file only. hostname is not among them, only hostaddr, so a
// loaded VT file leaves hostname at its default.
const std::vector<std::pair<const char*, const char*>> k_desk_vt = {
    {"apnm", "app"}, {"apop", "opt"}, {"cmode", "char"}, {"hosttype", "vtcomm"},
    {"hostaddr", "127.0.0.1"}, {"tnport", "23"}, {"ptty_crlf", "yes"}, {"keylocal", "yes"},
    {"hdx", "off"}, {"aphold", "50"}, {"ansbak", "hello"}, {"atr_msk", "16"}, {"fld_msk", "255"},
    {"blnk_msk", "8"}, {"AutoName", "user"}, {"AutoPwd", "pw"}, {"autologinname", "0"},
    {"autologinpassword", "0"}, {"AutoNamePrompt", "login:"}, {"AutoPwdPrompt", "Password:"},
    {"control8", "0"}, {"bkspdel", "0"},
};
// Shared by the 3270 and the 5250 file.
const std::vector<std::pair<const char*, const char*>> k_desk_ibm = {
    {"aeof", "off"}, {"clrfirst", "off"}, {"dflt_d", "on"}, {"dsp_p", "off"}, {"telnet", "0"},
    {"pfch", "0"}, {"pfrow", "0"}, {"pfcol", "0"}, {"pfkey", "noop"}, {"prtstart", "~P"},
    {"prtend", "~E"}, {"hexstart", "~H"}, {"hexend", "~h"}, {"extstart", "~X"}, {"extend", "~x"},
    {"dbg_ds", "0"}, {"dbg_gc", "0"}, {"kalive", "0"}, {"kalive_key", "noop"}, {"reset", "0"},
    {"no_dataids", "1"}, {"beep_delay", "75"}, {"beep_cnt", "0"},
};
// Written for 3270 only. alrm_row and tn3270e differ from the engine defaults, which are 0, so
// checking them proves that the lines were really read.
const std::vector<std::pair<const char*, const char*>> k_desk_3270 = {
    {"altbel", "off"}, {"altbel_pr", "no"}, {"altbel_up", "no"}, {"key_atr", "noop"},
    {"atr_scan", "off"}, {"atr_key", "off"}, {"lfscan", "noop"}, {"lfkey", "noop"},
    {"lfmulti", "yes"}, {"alrm_cnt", "0"}, {"alrm_row", "1"}, {"alrm_m1", "m1"}, {"alrm_m2", "m2"},
    {"pdscbyte", "0"}, {"pdsconv", "crnl"}, {"allmdt", "yes"}, {"nullok", "no"}, {"tn3270e", "on"},
};
// Written for 5250 only; swap_keys=yes has to be stored as the number 1.
const std::vector<std::pair<const char*, const char*>> k_desk_5250 = {
    {"allow_cm", "yes"}, {"xbell", "off"}, {"xbell_y", "0"}, {"xbell_x", "0"}, {"scnerrk", "noop"},
    {"swap_keys", "yes"},
};

// Lines as the desktop writes them: "%s=%s;\n" in text mode (CR LF).
std::string desktop_file(int group, bool identity) {
  // Joins the key lists for one emulation group: 3270, 5250, or 100 for VT. The text is built with
  // plain LF and the CRs are put in at the end.
  std::string out;
  auto put = [&](const std::vector<std::pair<const char*, const char*>>& keys) {
    for (auto [k, v] : keys) {
      char line[256];
      const char* val = v;
      // The "?" in the common list is a placeholder; the emulation word depends on the group and
      // is filled in here.
      if (std::strcmp(k, "emul") == 0) val = group == 3270 ? "3270" : group == 5250 ? "5250" : "vt100";
      std::snprintf(line, sizeof line, "%s=%s;\n", k, val);
      out += line;
      // Three keys that have no row in the key table, placed in the middle of the file so that
      // keys after them must still be read.
      if (identity && std::strcmp(k, "tsfmseq") == 0)
        out += "mfg=Symbol;\nterminal=6840;\nradio=Spectrum24;\n";
    }
  };
  put(k_desk_common);
  if (group == 100) put(k_desk_vt);
  else {
    put(k_desk_ibm);
    put(group == 3270 ? k_desk_3270 : k_desk_5250);
  }
  std::string crlf;
  for (char c : out) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  return crlf;
}

TEST_F(CfgTest, DesktopFilesLoadWithoutErrors) {
  for (int group : {3270, 5250}) {
    SCOPED_TRACE(group);
    cfg_reset_state();
    std::memset(&rec, 0, sizeof rec);
    EXPECT_EQ(load(desktop_file(group, false), group), 0);
    EXPECT_EQ(rec.emul, group);
    // The desktop's 60, 180 and 10 are multiplied by 18, which gives 1080, 3240 and 180, the same
    // numbers the engine defaults hold.
    EXPECT_EQ(rec.rot, 1080);
    EXPECT_EQ(rec.power, 3240);
    EXPECT_EQ(rec.prsw, 180);
    EXPECT_EQ(rec.beep_frq, 2048);
    EXPECT_EQ(rec.b128, 1);
    EXPECT_EQ(rec.quad, 0);
    EXPECT_EQ(rec.sclm, 0);
    EXPECT_EQ(rec.appr1, 2);
    // The record keeps the four characters as written; the escape is not turned into a byte at
    // load time.
    EXPECT_STREQ(rec.tsfmseq, "\\000");
    EXPECT_STREQ(rec.dialog, "\\Program Files\\Brevann\\ZELCE\\logon.cmd");
    EXPECT_STREQ(rec.extstart, "~X");
    if (group == 3270) {
      EXPECT_EQ(rec.tn3270e, 1);
      EXPECT_EQ(rec.alrm_row, 1);
    } else {
      EXPECT_EQ(rec.swap_keys, 1);
      EXPECT_EQ(rec.allow_cm, 1);
    }
  }
}

// Unknown keys cost one error each and are logged with their value, but they do not stop the load.
TEST_F(CfgTest, DesktopIdentityLinesAreUnknownKeys) {
  EXPECT_EQ(load(desktop_file(5250, true), 5250), 3);
  EXPECT_EQ(log_count("invalid object (Symbol) for verb 'mfg'"), 1);
  EXPECT_EQ(log_count("invalid object (6840) for verb 'terminal'"), 1);
  EXPECT_EQ(log_count("invalid object (Spectrum24) for verb 'radio'"), 1);
}

// Uses cfg_load_file with an explicit family, because cfg_cf_load refuses VT keys such as cmode
// and hostaddr.
TEST_F(CfgTest, DesktopVtFileWithTheVtFamily) {
  write(CF, desktop_file(100, false));
  // lxeopt is written for every emulation but belongs to the 3270/5250 keys.
  EXPECT_EQ(cfg_load_file(CF, &rec, CFG_EMUL_VT, cfg_family::vt), 1);
  EXPECT_EQ(log_count("invalid object (off) for verb 'lxeopt'"), 1);
  EXPECT_EQ(rec.cmode, 1);
  EXPECT_EQ(rec.keylocal, 0);
  EXPECT_STREQ(rec.ansbak, "hello");
  EXPECT_STREQ(rec.AutoNamePrompt, "login:");
  // The file sets only hostaddr, so this is the default of hostname.
  EXPECT_STREQ(rec.hostname, "127.0.0.1");
}

// ---- Apply ---------------------------------------------------------------------

TEST_F(CfgTest, ApplyPerEmulation) {
  // mode, autoenter and key are what the terminal module must report after the file was loaded and
  // applied.
  struct apply_case {
    int emul;
    const char* lines;
    int mode;
    int autoenter;
    const char* key;
  };
  // Automatic enter is on when ae_key is not noop and lenchk is off. On 5250 the key reported is
  // num_ov whatever ae_key says, while on 3270 it is the ae_key itself. VT with cmode 1 turns it
  // on with the key stat, without any line in the file.
  const apply_case cases[] = {
      {CFG_EMUL_5250, "ae_key=enter;\n", 5, 1, "num_ov"},
      {CFG_EMUL_5250, "ae_key=noop;\n", 5, 0, "num_ov"},
      {CFG_EMUL_5250, "ae_key=enter;\nlenchk=on;\n", 5, 0, "num_ov"},
      {CFG_EMUL_3270, "ae_key=pf1;\n", 3, 1, "pf1"},
      {CFG_EMUL_3270, "ae_key=pf1;\nlenchk=on;\n", 3, 0, "pf1"},
      {CFG_EMUL_VT, "", 3, 1, "stat"},  // cmode defaults to 1
  };
  for (const apply_case& c : cases) {
    SCOPED_TRACE(c.lines);
    cfg_reset_state();
    tip_reset_state();
    std::memset(&rec, 0, sizeof rec);
    load(c.lines, c.emul);
    tip_state t = tip_get_state();
    EXPECT_EQ(t.mode, c.mode);
    EXPECT_EQ(t.autoenter, c.autoenter);
    EXPECT_STREQ(t.aekey, c.key);
  }
  // VT with block mode: lenchk decides, then ae_key.
  cfg_reset_state();
  // Block mode cannot come from a file here, since cfg_cf_load refuses the cmode line, so the
  // record is filled with defaults and changed by hand. With lenchk 0 the result is on with stat;
  // with lenchk 1 it is off and ae_key, pf2, is passed.
  std::memset(&rec, 0, sizeof rec);
  cfg_defaults(nullptr, &rec, CFG_EMUL_VT);
  rec.cmode = 0;
  std::strcpy(rec.ae_key, "pf2");
  cfg_apply(&rec, CFG_EMUL_VT);
  EXPECT_EQ(tip_get_state().autoenter, 1);
  EXPECT_STREQ(tip_get_state().aekey, "stat");
  EXPECT_EQ(tip_setup_cfg().collect, 0);
  rec.lenchk = 1;
  cfg_apply(&rec, CFG_EMUL_VT);
  EXPECT_EQ(tip_get_state().autoenter, 0);
  EXPECT_STREQ(tip_get_state().aekey, "pf2");
  // Code 0: TIP mode 0 and nothing else.
  tip_set_mode(5);
  // applied counts completed apply steps. It must not move for code 0, where only the terminal
  // mode changes, from the 5 set just before to 0.
  int applied = cfg_modules().applied;
  cfg_apply(&rec, 0);
  EXPECT_EQ(tip_get_mode(), 0);
  EXPECT_EQ(cfg_modules().applied, applied);
}

// Follows settings from the file text through the record into each module that keeps a copy.
TEST_F(CfgTest, ApplyPushesSettings) {
  EXPECT_EQ(load("font_size=2;\nfont_bold=1;\ndbl_hi=yes;\nbellmode=off;\nno_dataids=0;\n"
                 "addscanidentifier=1;\nscan_ident=<1FF;\npdsconv=lf;\ndbg_stp=3;\ndbg_tip=4;\n"
                 "scana=pf9;\nlang=deutsch;\n",
                 CFG_EMUL_5250),
            0);
  // dbl_hi=yes alone would store 1. The apply step replaces dbl_hi and dbl_wide with font_size and
  // font_bold, here 2 and 1, so the record itself changes as well as the terminal setup.
  EXPECT_EQ(rec.dbl_hi, 2);
  EXPECT_EQ(rec.dbl_wide, 1);
  const tip_setup_values& t = tip_setup_cfg();
  EXPECT_EQ(t.font_hi, 2);
  EXPECT_EQ(t.font_wide, 1);
  EXPECT_EQ(tip_get_state().bellmode, 0);  // -1 goes out as 0
  EXPECT_EQ(tip_get_state().debug, 4);
  // Inverted on the way out: no_dataids=0 becomes dataids 1.
  EXPECT_EQ(t.dataids, 1);
  // scan_ident=<1FF is hexadecimal 1FF; only its low byte, FF, reaches the terminal.
  EXPECT_EQ(t.scanid, 0xFF);
  EXPECT_EQ(t.rot, 1080);
  EXPECT_EQ(t.zi, 4);
  EXPECT_STREQ(t.lang, "deutsch");
  const cfg_module_settings& m = cfg_modules();
  EXPECT_EQ(m.stp_debug, 3);
  EXPECT_EQ(m.stp_dfltd, 1);
  EXPECT_EQ(m.stp_atrmode, 2);
  EXPECT_STREQ(m.tsf_scana, "pf9");
  EXPECT_STREQ(m.prt_conv, "lf");
  EXPECT_STREQ(m.ebc_lang, "deutsch");
  EXPECT_EQ(m.ebc_patched, 1);
}

// ---- Decode settings -----------------------------------------------------------

TEST_F(CfgTest, DecodeSettingsFile) {
  // sctl=dec makes the loader read dec.sdc. Three lines are held: dc_code39_enable, A_len and 260.
  // The comment, the line with a leading blank and the three malformed lines are passed over, and
  // none of them adds to the error count of the configuration file.
  write("\\Program Files\\Brevann\\ZELCE\\dec.sdc",
        "# header\r\ndc_code39_enable=1;\r\n C=2;\r\nA_len=12;\r\n260=5;\r\nnot a setting\r\n=4;\r\n"
        "x=;\r\n");
  EXPECT_EQ(load("sctl=dec;\n"), 0);
  ASSERT_EQ(sctl_held_count(), 3);
  EXPECT_STREQ(sctl_held(0)->name, "dc_code39_enable");
  EXPECT_EQ(sctl_held(0)->value, 1);
  EXPECT_STREQ(sctl_held(1)->name, "A_len");
  EXPECT_EQ(sctl_held(2)->value, 5);
  // An empty path means there is nothing to load and returns 0, while a named file that is absent
  // returns -1 and is logged.
  EXPECT_EQ(sctl_load(""), 0);
  EXPECT_EQ(sctl_load("\\Program Files\\Brevann\\ZELCE\\none.sdc"), -1);
  EXPECT_EQ(log_count("Error on scanner ctl file \\Program Files\\Brevann\\ZELCE\\none.sdc - 2"), 1);
}

TEST_F(CfgTest, DecodeSettingsThroughHooks) {
  // Static, so that the hook lambdas can reach them without capturing. Statics outlive the test,
  // so they are cleared by hand in case it runs again in the same process.
  static int inits;
  static std::vector<std::pair<std::string, int>> got;
  inits = 0;
  got.clear();
  sctl_set_decoder_hooks({[] { ++inits; },
                          [](const char* n, int v) {
                            got.emplace_back(n, v);
                            return 0;
                          }});
  write("\\Program Files\\Brevann\\ZELCE\\d.sdc", "a=1;\nb=2;\n");
  // With hooks set, settings go straight to the decoder and the result is how many were passed on.
  // Two loads of two settings make four calls but a single init, and nothing is held back.
  EXPECT_EQ(sctl_load("\\Program Files\\Brevann\\ZELCE\\d.sdc"), 2);
  EXPECT_EQ(sctl_load("\\Program Files\\Brevann\\ZELCE\\d.sdc"), 2);
  EXPECT_EQ(inits, 1);
  EXPECT_EQ(got.size(), 4u);
  EXPECT_EQ(sctl_held_count(), 0);
}

// "<" and a backslash introduce hexadecimal, "(" and plain digits decimal; other text gives the
// code of its first character. That code is a signed char, so bytes from 0x80 up come out
// negative. A prefix with no digits is 0, and a hexadecimal number too long for 32 bits ends as
// -1.
TEST(CfgKeyValue, CharacterForms) {
  EXPECT_EQ(cfg_key_value("<2A"), 42);
  EXPECT_EQ(cfg_key_value("\\ff"), 255);
  EXPECT_EQ(cfg_key_value("(10"), 10);
  EXPECT_EQ(cfg_key_value("93"), 93);
  EXPECT_EQ(cfg_key_value("]"), 93);
  EXPECT_EQ(cfg_key_value("\x80"), -128);
  EXPECT_EQ(cfg_key_value("<"), 0);
  EXPECT_EQ(cfg_key_value("<FFFFFFFFFFFF"), -1);
}

// ---- Arbitrary input -----------------------------------------------------------

TEST_F(CfgTest, ArbitraryInput) {
  // The seed is fixed and the numbers are reduced with % instead of a library distribution, so a
  // failing input comes back the same on every run and platform.
  std::mt19937 rng(0xC0F1);
  const char* words[] = {"emul", "ptype", "=", ";", "\r\n", "\n", "#", "!", "power", "tsf",
                         "scan_ident", "<", "on", "yes", "AutoName", "dbg"};
  for (int iter = 0; iter < 400; ++iter) {
    std::string text;
    int n = static_cast<int>(rng() % 600);
    for (int i = 0; i < n; ++i) {
      // About one step in three adds a real key, separator or value. Random bytes alone would
      // seldom form a key=value line and would hardly get past the syntax check.
      if (rng() % 3 == 0)
        text += words[rng() % std::size(words)];
      else
        text += static_cast<char>(rng() & 0xFF);
    }
    cfg_reset_state();
    int r = load(text, (iter % 2) ? CFG_EMUL_3270 : CFG_EMUL_5250);
    // The file exists, so -1 is ruled out; bad lines may only raise the error count.
    ASSERT_GE(r, 0);
    for (const cfg_key_def& d : cfg_key_table()) {
      if (d.is_text()) {
        // Looks for the terminating NUL inside the field's own capacity. strlen would run on into
        // the next field if it were missing and hide the mistake.
        ASSERT_NE(std::memchr(cfg_text_field(&rec, d), 0, d.capacity), nullptr) << d.key;
      }
    }
    ASSERT_LT(std::strlen(cfg_printer_string()), static_cast<size_t>(CFG_PRTSTR_LEN));
  }
}

// ---- Reading a text for an editor -------------------------------------------------

// The reading of a text is the loader's reading of the same bytes as a file,
// before the apply step: every field, for either family.
TEST_F(CfgTest, ATextReadsAsTheSameFileLoads) {
  // Mixes order-dependent keys, a VT key, a printer string and two over-long lines. In the first
  // of these, 194 of the 230 "x" complete the first piece of 199 characters; the other 36 join
  // "dbg=7;" as an unknown key, so dbg is not set by it.
  const std::string text =
      "# site\r\nemul=5250;\r\nenablefreecursor=0;\r\noverscan=1;\r\nauto_xmit=0;\r\nscank=enter;\r\n"
      "lenchk=on;\r\nallow_cm=yes;\r\nendkey=pf4;\r\nptype=!abc;\r\nrot=5;\r\nhostaddr=10.1.1.1;\nlang=" +
      std::string(230, 'x') + "dbg=7;\n" +
      // A full piece followed by a "\r" that ends no line: the reader pushes
      // two characters back, which must come back in their order.
      "lang=" + std::string(CFG_LINE_MAX - 5, 'z') + "\rdbg=3;\r\n";
  for (int emul : {CFG_EMUL_5250, CFG_EMUL_3270, CFG_EMUL_VT}) {
    SCOPED_TRACE(emul);
    // hostaddr is read for the VT family and refused for the other, so the error count differs
    // between the runs, but file and text must still agree within each.
    const cfg_family family = emul == CFG_EMUL_VT ? cfg_family::vt : cfg_family::ibm;
    cfg_reset_state();
    std::memset(&rec, 0, sizeof rec);
    write(CF, text);
    // The loader's own record, before the apply step changes the font keys.
    const int errors = cfg_load_file(CF, &rec, emul, family);
    cfg_text_reading r;
    cfg_read_text(text, emul, family, r);
    EXPECT_EQ(r.errors, errors);
    for (const cfg_key_def& d : cfg_key_table()) {
      // An alias would compare the same field twice, and process-wide settings are not part of the
      // record being compared.
      if (d.store != cfg_store::record || d.alias) continue;
      if (d.is_text()) {
        EXPECT_STREQ(cfg_text_field(&r.rec, d), cfg_text_field(&rec, d)) << d.key;
      } else if (std::strcmp(d.key, "dbl_hi") != 0 && std::strcmp(d.key, "dbl_wide") != 0) {
        EXPECT_EQ(*cfg_int_field(&r.rec, d), *cfg_int_field(&rec, d)) << d.key;
      }
    }
    EXPECT_STREQ(r.printer_string, "!abc");
  }
}

// Each entry names its line and where its value stands in it; each key the
// entry that set it last, its own line or another key's side effect.
TEST(CfgTextReading, EntriesAndWhoSetEachKey) {
  // Eight entries: emul, scank, auto_xmit, the two pieces of the long line, lenchk, overscan and
  // mystery. Line numbers count from 0 and include the blank line.
  const std::string text = "emul=5250;\r\nscank=tab;\r\n\r\nauto_xmit=0;\n" + std::string("lang=") +
                           std::string(200, 'y') + "endkey=pf3;\r\nlenchk=on;\r\noverscan=2;\r\nmystery=1;\r\n";
  cfg_text_reading r;
  cfg_read_text(text, CFG_EMUL_5250, cfg_family::ibm, r);
  // last_set runs parallel to the key table, so a key's index is the distance of its row from the
  // first one.
  auto row = [](const char* key) { return static_cast<size_t>(cfg_find_key(key) - cfg_key_table().data()); };
  ASSERT_EQ(r.entries.size(), 8u);
  EXPECT_EQ(r.entries[1].key, "scank");
  EXPECT_EQ(r.entries[1].line, 1u);
  // Counted from the start of the line: "scank=" takes the positions 0 to 5.
  EXPECT_EQ(r.entries[1].value_at, 6u);
  EXPECT_EQ(r.entries[1].value, "tab");
  EXPECT_EQ(r.entries[2].line, 3u);  // the blank line is skipped
  // A line longer than the loader's piece: its second piece is an entry of
  // the same line.
  EXPECT_EQ(r.entries[3].key, "lang");
  EXPECT_EQ(r.entries[4].key, std::string(6, 'y') + "endkey");
  EXPECT_EQ(r.entries[4].line, 4u);
  // "lang=" and 194 of the 200 "y" fill the first piece of 199 characters, so the second starts at
  // 199 with the 6 left over, which become part of its key.
  EXPECT_EQ(r.entries[4].piece_at, size_t(CFG_LINE_MAX));
  EXPECT_EQ(r.entries[4].def, nullptr);
  EXPECT_EQ(r.last_set[row("scank")], 2);   // auto_xmit=0 rewrote it
  EXPECT_EQ(r.last_set[row("lenchk")], 6);  // overscan=2 rewrote it after its own line
  EXPECT_EQ(r.last_set[row("emul")], 0);
  EXPECT_EQ(r.last_set[row("endkey")], -1);  // read only as part of another key
  EXPECT_FALSE(r.entries[7].stored);
  EXPECT_STREQ(r.rec.scank, "noop");
  // lenchk=on stored 1 and overscan=2 cleared it two lines later, in agreement with last_set
  // above.
  EXPECT_EQ(r.rec.lenchk, 0);
}

// What a value means: equal exactly when the hand-held makes the same of it.
TEST(CfgTextReading, MeaningsOfValues) {
  // cfg_value_meaning returns no value when the loader would refuse the text; the marker keeps
  // that apart from an accepted value whose meaning is empty, as with tsfmseq=\000.
  auto meaning = [](const char* key, const char* value, int emul = CFG_EMUL_VT) {
    auto m = cfg_value_meaning(*cfg_find_key(key), value, emul);
    return m ? *m : std::string("<refused>");
  };
  EXPECT_EQ(meaning("tsfmseq", "\\t"), meaning("tsfmseq", "\\011"));
  EXPECT_EQ(meaning("tsfmseq", "\\000"), "");
  EXPECT_EQ(meaning("autologinname", "01"), "1");
  // Only "on" switches b128 on; "yes" is accepted and means the same as off.
  EXPECT_EQ(meaning("b128", "yes"), "0");
  EXPECT_EQ(meaning("b128", "on"), "1");
  EXPECT_EQ(meaning("rot", "60"), "1080");
  EXPECT_EQ(meaning("casecnv", "UP"), "<refused>");
  EXPECT_EQ(meaning("endkey", ""), "<refused>");
  EXPECT_EQ(meaning("tsf", "scr"), "\\Program Files\\Brevann\\ZELCE\\scr.tsf");
  // The number alone would make any two printer strings equal, so the string is part of the
  // meaning.
  EXPECT_EQ(meaning("ptype", "!lbl"), "999!lbl");
  EXPECT_EQ(meaning("emul", "hp700"), "92");
}

TEST(CfgTextReading, ArbitraryText) {
  std::mt19937 rng(0x7E47);
  const char* words[] = {"emul", "overscan", "=", ";", "\r\n", "\n", "#", "!", "lenchk", "tsf", "auto_xmit",
                         "scank", "on", "0", "1", "ptype"};
  for (int iter = 0; iter < 500; ++iter) {
    std::string text;
    int n = static_cast<int>(rng() % 900);
    for (int i = 0; i < n; ++i) {
      if (rng() % 3 == 0)
        text += words[rng() % std::size(words)];
      else
        text += static_cast<char>(rng() & 0xFF);
    }
    cfg_text_reading r;
    // Odd runs use VT with its own key family, even runs 5250, so that both sets of keys meet the
    // random text.
    cfg_read_text(text, iter % 2 ? CFG_EMUL_VT : CFG_EMUL_5250, iter % 2 ? cfg_family::vt : cfg_family::ibm, r);
    // Every entry's value stands where it says, in the line it names.
    std::vector<std::string> lines;
    // Splits the text independently of the reader. The condition is <= so that empty text, or text
    // ending in LF, still yields a last empty line. A CR is removed only in front of an LF; at the
    // very end of the text it stays part of the line.
    for (size_t at = 0; at <= text.size();) {
      size_t nl = text.find('\n', at);
      std::string l = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
      if (!l.empty() && l.back() == '\r' && nl != std::string::npos) l.pop_back();
      lines.push_back(l);
      if (nl == std::string::npos) break;
      at = nl + 1;
    }
    for (const cfg_text_entry& e : r.entries) {
      ASSERT_LT(e.line, lines.size());
      ASSERT_LE(e.value_at + e.value.size(), lines[e.line].size() + 1) << iter;
      ASSERT_EQ(lines[e.line].compare(e.value_at, e.value.size(), e.value), 0) << iter;
      ASSERT_EQ(lines[e.line].compare(e.piece_at, e.key.size(), e.key), 0) << iter;
    }
    // Entry numbers start at 0, and -1 marks a key that no entry set, so only the upper bound is
    // checked.
    for (int who : r.last_set) ASSERT_LT(who, static_cast<int>(r.entries.size()));
    // Every error the loader counts is a line the reading names: a piece
    // that is no key=value, a key the build does not read, or a value it
    // refuses (with the words why).
    size_t named = r.unreadable_lines.size();
    for (const cfg_text_entry& e : r.entries) {
      if (e.def) {
        // cfg_refusal must give words exactly when the reading did not store the value, so an
        // editor's message and the loader's decision cannot disagree.
        ASSERT_EQ(cfg_refusal(*e.def, e.value).empty(), e.stored) << e.key << "=" << e.value;
      }
      named += !e.def || !e.stored;
    }
    ASSERT_EQ(named, static_cast<size_t>(r.errors)) << iter;
    for (size_t line : r.unreadable_lines) ASSERT_LT(line, lines.size());
  }
}

}  // namespace

// Numbers in host data, scripts and files are read like atoi but saturate.
TEST(EngReadInt, ReadsLikeAtoiAndSaturates) {
  // Leading blanks and a sign are accepted and reading stops at the first other character, so "
  // 12ab" is 12 and "x1" is 0. 2147483648 is one above INT32_MAX and stays at that limit, where
  // the result of atoi would be undefined.
  const struct {
    const char* text;
    int32_t want;
  } cases[] = {{"", 0},           {"x1", 0},         {" 12ab", 12},   {"-7", -7},   {"+5", 5},
               {"2147483647", INT32_MAX}, {"2147483648", INT32_MAX}, {"999999999999999999999999", INT32_MAX},
               {"-2147483648", INT32_MIN}, {"-2147483649", INT32_MIN}, {"-99999999999999999999", INT32_MIN}};
  for (const auto& c : cases) EXPECT_EQ(eng_read_int(c.text), c.want) << c.text;
  // A null pointer reads as 0, the same as empty text, so callers need no check of their own.
  EXPECT_EQ(eng_read_int(nullptr), 0);
}
