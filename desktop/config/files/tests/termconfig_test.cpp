// The terminal configuration file: a new document's defaults, written in
// the desktop's own form and read back by the engine's own loader (engtool
// cfg dump); the key reader and the unknown-key table; the object-file
// lists; what an opened file shows; and arbitrary files opened and saved.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <QApplication>
#include <QComboBox>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "cfg_load.h"
#include "engine_dump.h"
#include "platform/files.h"
#include "platform/gui.h"
#include "program_fixture.h"
#include "termconfig.h"
#include "zeltest/tool_run.h"

using namespace zeltest;
namespace fs = std::filesystem;

namespace {

// The engine's loader of the emulation's build.
corvtest::EngineDump engine_read(const fs::path& file, int emul) {
  return corvtest::engine_read(file, emul == EMUL_3270 ? "3270" : emul == EMUL_5250 ? "5250" : "vt");
}

std::vector<std::pair<std::string, std::string>> file_pairs(const fs::path& p) {
  std::vector<std::pair<std::string, std::string>> out;
  std::string text = read_text(p);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find("\r\n", pos);
    EXPECT_NE(end, std::string::npos) << "every line ends with CR LF";
    if (end == std::string::npos) break;
    std::string line = text.substr(pos, end - pos);
    pos = end + 2;
    size_t eq = line.find('=');
    EXPECT_TRUE(eq != std::string::npos && line.back() == ';') << line;
    out.emplace_back(line.substr(0, eq), line.substr(eq + 1, line.size() - eq - 2));
  }
  return out;
}

void set(TermConfig* rec, const char* key, const char* value) {
  const ConfigKeyDef* d = FindConfigKey(key);
  ASSERT_NE(d, nullptr) << key;
  std::snprintf(ConfigField(rec, *d), d->capacity + 1u, "%s", value);
}

std::string field(const TermConfig& rec, const char* key) {
  const ConfigKeyDef* d = FindConfigKey(key);
  return d ? ConfigField(&rec, *d) : "<no field>";
}

class Config : public ProgramTest {
 protected:
  // Writes a new document's bytes for `emul` to `file`, as a save does.
  void save(const fs::path& file, TermConfig* rec, int emul) {
    const std::string text = ConfigText(rec, emul);
    ASSERT_FALSE(text.empty()) << "emulation " << emul;
    write_text(file, text);
  }
};

// A record with every field set, as the pages and the document can leave it.
TermConfig full_record() {
  TermConfig rec;
  ConfigDefaults(&rec);
  const std::pair<const char*, const char*> texts[] = {
      {"tamblin", "keys1"},  {"kmacro", "macro1"}, {"scanmap", "smap1"},     {"ravelin", "sedit1"},
      {"sctl", "decode1"},   {"dspmap", "dmap1"},  {"pinit", "pinit1"},      {"tsf", "screens1"},
      {"dialog", "login1"},  {"mfg", "Brevann"},   {"terminal", "SimCE"},    {"radio", "Sim"},
      {"apnm", "app"},       {"apop", "opt"},      {"ansbak", "hello"},      {"AutoName", "user"},
      {"AutoPwd", "pw"},     {"prtstart", "ps"},   {"prtend", "pe"},         {"hexstart", "hs"},
      {"hexend", "he"},      {"extstart", "es"},   {"extend", "ee"},         {"alrm_m1", "alarm one"},
      {"alrm_m2", "alarm two"}, {"tsfmseq", "enter"}, {"hostaddr", "10.1.2.3"}, {"rot", "45"},
      {"power", "200"},      {"prsw", "12"},
  };
  for (auto& [k, v] : texts) set(&rec, k, v);
  // Keys of the hand-held that the desktop has no field for.
  ConfigSetKey(&rec, "pingka", "5");
  ConfigSetKey(&rec, "ExtBeep", "1");
  return rec;
}

TEST_F(Config, SavedFilesReadBackThroughTheEnginesLoader) {
  struct Case {
    const char* name;
    int emul;
    bool full;
    std::vector<std::string> errors;  // the keys the engine counts as unknown
  } cases[] = {
      {"vt100 defaults", EMUL_VT100, false, {"lxeopt"}},
      {"vt220 defaults", EMUL_VT220, false, {"lxeopt"}},
      {"hp700 defaults", EMUL_HP700, false, {"lxeopt"}},
      {"3270 defaults", EMUL_3270, false, {}},
      {"5250 defaults", EMUL_5250, false, {}},
      {"vt100 full", EMUL_VT100, true, {"lxeopt", "mfg", "terminal", "radio"}},
      {"hp700 full", EMUL_HP700, true, {"lxeopt", "mfg", "terminal", "radio"}},
      {"3270 full", EMUL_3270, true, {"mfg", "terminal", "radio"}},
      {"5250 full", EMUL_5250, true, {"mfg", "terminal", "radio"}},
  };
  // Keys that name object files: the engine reads them as files of its
  // program folder with these extensions (the key map's is a prefix).
  const std::map<std::string, std::string> file_keys = {
      {"tamblin", ""},    {"kmacro", ".kbm"}, {"scanmap", ".sdm"}, {"ravelin", ".sce"}, {"sctl", ".sdc"},
      {"dspmap", ".dcm"}, {"pinit", ".ini"},  {"tsf", ".tsf"},     {"dialog", ".cmd"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TermConfig rec;
    if (c.full) {
      rec = full_record();
    } else {
      ConfigDefaults(&rec);
    }
    fs::path file = site_ / "t.cf";
    save(file, &rec, c.emul);
    EXPECT_EQ(field(rec, "emul"), EmulationWord(c.emul));
    auto pairs = file_pairs(file);
    corvtest::EngineDump d = engine_read(file, c.emul);
    EXPECT_EQ(d.entries, int(pairs.size()));
    EXPECT_EQ(d.errors, int(c.errors.size()));
    for (auto& [key, value] : pairs) {
      if (std::find(c.errors.begin(), c.errors.end(), key) != c.errors.end()) continue;
      auto it = d.keys.find(key);
      ASSERT_NE(it, d.keys.end()) << key << " is not one of the engine's keys";
      EXPECT_EQ(it->second.second, "file") << key;
      const std::string& got = it->second.first;
      if (auto ext = file_keys.find(key); ext != file_keys.end()) {
        // The engine names the object file in the program folder.
        EXPECT_EQ(got, "\\Program Files\\Brevann\\ZELCE\\" + value + ext->second) << key;
        continue;
      }
      if (key == "AutoPwd") {
        EXPECT_EQ(got, "*");  // the engine's tool never shows a password
        continue;
      }
      bool number = !value.empty() && value.find_first_not_of("0123456789") == std::string::npos;
      bool engine_number = !got.empty() && got.find_first_not_of("-0123456789") == std::string::npos;
      if (key == "rot" || key == "power" || key == "prsw") {
        // The engine keeps these in clock ticks.
        EXPECT_EQ(std::stoi(got), std::stoi(value) * 18) << key;
      } else if (number) {
        EXPECT_EQ(got, value) << key;
      } else if (!engine_number) {
        EXPECT_EQ(got, value) << key;  // text keys arrive unchanged
      }
    }
  }
  // The screen formatter's sequence: "enter" travels as "\015".
  TermConfig rec = full_record();
  save(site_ / "t.cf", &rec, EMUL_5250);
  EXPECT_EQ(engine_read(site_ / "t.cf", EMUL_5250).keys["tsfmseq"].first, "\\015");
  EXPECT_EQ(engine_read(site_ / "t.cf", EMUL_5250).keys["rot"].first, "810");
}

TEST_F(Config, EveryWordThePagesOfferLoadsInTheEngine) {
  struct Vocabulary {
    const char* key;
    std::vector<const char*> words;
    std::vector<int> emuls;  // the emulations whose files carry the key
  };
  const std::vector<int> all = {EMUL_VT100, EMUL_3270, EMUL_5250}, vt = {EMUL_VT100}, ibm = {EMUL_3270, EMUL_5250},
                         e3270 = {EMUL_3270}, e5250 = {EMUL_5250};
  const std::vector<Vocabulary> vocab = {
      {"keyclick", {"on", "off"}, all},
      {"casecnv", {"none", "upper", "lower"}, all},
      {"lenchk", {"on", "off"}, all},
      {"strunc", {"on", "off"}, all},
      {"strip", {"off", "space", "score", "both"}, all},
      {"b128", {"on", "off"}, all},
      {"stype", {"Laser", "Contact/P", "Contact/NP", "Auto/P", "Auto/NP", "WandSim"}, all},
      {"quad", {"off", "on", "soft", "hard", "lock"}, all},
      {"sclm", {"full", "half"}, all},
      {"waitmsg", {"on", "off"}, all},
      {"kwrap", {"on", "off"}, all},
      {"rvid", {"on", "off"}, all},
      {"cursor", {"hard", "soft", "hide"}, all},
      {"dbl_hi", {"yes", "no"}, all},
      {"dbl_wide", {"yes", "no"}, all},
      {"bellmode", {"off", "bell", "flash", "both", "spec1", "spec2"}, all},
      {"volume", {"low", "hi"}, all},
      {"multibel", {"yes", "no"}, all},
      {"ptype",
       {"none", "ps1000", "ps1001", "ps1004", "stellum", "pddumb", "comtec", "rascal", "codewriter", "comtec(S)"},
       all},
      {"move_blank", {"yes", "no"}, all},
      {"tsfmseq", {"enter", "tab", "none"}, all},
      {"lxeopt", {"on", "off"}, ibm},
      {"cmode", {"block", "char"}, vt},
      {"ptty_crlf", {"yes", "no"}, vt},
      {"keylocal", {"yes", "no"}, vt},
      {"hdx", {"on", "off"}, vt},
      {"autologinname", {"0", "1"}, vt},
      {"autologinpassword", {"0", "1"}, vt},
      {"control8", {"0", "1"}, vt},
      {"bkspdel", {"0", "1"}, vt},
      {"aeof", {"on", "off"}, ibm},
      {"clrfirst", {"on", "off"}, ibm},
      {"dflt_d", {"on", "off"}, ibm},
      {"dsp_p", {"on", "off"}, ibm},
      {"altbel", {"off", "pen", "num", "hi", "hal"}, e3270},
      {"altbel_pr", {"yes", "no"}, e3270},
      {"altbel_up", {"yes", "no"}, e3270},
      {"lfmulti", {"yes", "no"}, e3270},
      {"allmdt", {"yes", "no"}, e3270},
      {"nullok", {"yes", "no"}, e3270},
      {"tn3270e", {"on", "off"}, e3270},
      {"allow_cm", {"yes", "no"}, e5250},
      {"xbell", {"on", "off"}, e5250},
      {"swap_keys", {"yes", "no"}, e5250},
  };
  // One file per round and emulation: a key of one family takes its r-th
  // word in round r; a common key, which every family reads, takes word
  // 3r + f in family f, so five rounds a family cover every word.
  const int families[] = {EMUL_VT100, EMUL_3270, EMUL_5250};
  for (int f = 0; f < 3; ++f) {
    int emul = families[f];
    for (int round = 0; round < 5; ++round) {
      TermConfig rec;
      ConfigDefaults(&rec);
      std::vector<const char*> used;
      for (const Vocabulary& v : vocab) {
        if (std::find(v.emuls.begin(), v.emuls.end(), emul) == v.emuls.end()) continue;
        size_t word = v.emuls.size() == 3 ? size_t(round * 3 + f) : size_t(round);
        set(&rec, v.key, v.words[word % v.words.size()]);
        used.push_back(v.key);
      }
      save(site_ / "w.cf", &rec, emul);
      corvtest::EngineDump d = engine_read(site_ / "w.cf", emul);
      EXPECT_EQ(d.errors, emul == EMUL_VT100 ? 1 : 0) << "emulation " << emul << " round " << round;
      for (const char* k : used) EXPECT_EQ(d.keys[k].second, "file") << k;
    }
  }
}

TEST_F(Config, TheWritersOrderAndGroups) {
  TermConfig rec;
  ConfigDefaults(&rec);
  save(site_ / "vt.cf", &rec, EMUL_VT100);
  auto vt = file_pairs(site_ / "vt.cf");
  // 58 common keys with a default, then 17 of the VT family; nothing else.
  ASSERT_EQ(vt.size(), 75u);
  EXPECT_EQ(vt.front(), std::make_pair(std::string("dbg"), std::string("0")));
  EXPECT_EQ(vt[57], std::make_pair(std::string("serial_input"), std::string("0")));
  EXPECT_EQ(vt[58], std::make_pair(std::string("cmode"), std::string("char")));
  EXPECT_EQ(vt.back(), std::make_pair(std::string("bkspdel"), std::string("0")));
  std::map<std::string, std::string> m(vt.begin(), vt.end());
  EXPECT_EQ(m["tsfmseq"], "\\000");
  EXPECT_EQ(m["emul"], "vt100");
  EXPECT_EQ(m.count("tsf"), 0u);  // empty fields are not written

  // A 5250 file carries none of the VT family's or 3270's keys, whatever
  // the record holds.
  rec = full_record();
  save(site_ / "52.cf", &rec, EMUL_5250);
  auto f52 = file_pairs(site_ / "52.cf");
  for (auto& [k, v] : f52) {
    const ConfigKeyDef* d = FindConfigKey(k.c_str());
    if (!d) continue;  // unknown keys at the end
    EXPECT_TRUE(d->group == KeyGroup::common || d->group == KeyGroup::ibm || d->group == KeyGroup::e5250) << k;
  }
  EXPECT_EQ(f52.back(), std::make_pair(std::string("ExtBeep"), std::string("1")));
  EXPECT_EQ(f52[f52.size() - 2], std::make_pair(std::string("pingka"), std::string("5")));
  EXPECT_EQ(f52[f52.size() - 3].first, "swap_keys");
  save(site_ / "32.cf", &rec, EMUL_3270);
  auto f32 = file_pairs(site_ / "32.cf");
  EXPECT_EQ(f32.size(), 70u + 23 + 18 + 2);
}

// A new document: the desktop defaults, with those that differ on the VT
// emulations for every code but 3270 and 5250; the unknown keys of the
// document before it gone; the home's object files listed.
TEST_F(Config, ANewDocumentTakesTheDesktopDefaultsOfItsEmulation) {
  const std::map<std::string, std::string> vt = {{"ae_key", "stat"}, {"scank", "enter"}, {"keylocal", "no"},
                                                 {"dflt_d", "off"},  {"dialog", ""}};
  const std::map<std::string, std::string> ibm = {{"ae_key", "noop"}, {"scank", "noop"}, {"keylocal", "yes"},
                                                  {"dflt_d", "on"},   {"dialog", ""}};
  write_text(site_ / "login.cmd", "x");
  for (int emul : {int(EMUL_VT100), int(EMUL_VT220), int(EMUL_HP700), int(EMUL_3270), int(EMUL_5250), 4242}) {
    SCOPED_TRACE(emul);
    TermConfig rec;
    ConfigFieldDefaults(&rec);
    set(&rec, "dialog", "earlier");
    ConfigSetKey(&rec, "pingka", "5");
    FreeObjectLists();
    ConfigLoad(&rec, emul);
    for (auto& [k, v] : emul == EMUL_3270 || emul == EMUL_5250 ? ibm : vt) EXPECT_EQ(field(rec, k.c_str()), v) << k;
    EXPECT_EQ(field(rec, "endkey"), "pf10");
    EXPECT_EQ(field(rec, "hostaddr"), "127.0.0.1");
    EXPECT_TRUE(UnknownKeys().entries.empty());
    EXPECT_EQ(ObjectList(OBJ_CMD).names, (std::vector<std::string>{"", "login"}));
  }
  // An emulation code outside the five has no form to be written in.
  TermConfig rec;
  ConfigLoad(&rec, 4242);
  EXPECT_EQ(ConfigText(&rec, 4242), "");
}

// The key reader (the import and the document set keys through it): a key
// compared exactly, a value cut to the key's field, the field-move
// sequence's file text as its word, and every other key kept whole in the
// unknown-key table, once per time it is set; a new document's bytes carry
// them after every known key, in their order.
TEST_F(Config, TheKeyReaderKeepsEveryUnknownKeyInItsOrder) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> keys;  // set in this order
    std::map<std::string, std::string> fields;              // expected record fields
    std::vector<std::string> unknown;                       // expected "key=value" of the table
  } cases[] = {
      {"a key that differs only in case is unknown", {{"Dbg", "5"}}, {{"dbg", "0"}}, {"Dbg=5"}},
      {"a long value is cut to its field", {{"tsf", std::string(40, 's')}}, {{"tsf", std::string(15, 's')}}, {}},
      {"the later value wins; unknown keys are kept per occurrence",
       {{"dbg", "1"}, {"dbg", "2"}, {"pingka", "5"}, {"pingka", "6"}}, {{"dbg", "2"}}, {"pingka=5", "pingka=6"}},
      {"blanks belong to the key and the value", {{"dbg ", "1"}, {"lang", " french "}},
       {{"dbg", "0"}, {"lang", " french "}}, {"dbg =1"}},
      {"tsfmseq's file texts are its words", {{"tsfmseq", "\\011"}}, {{"tsfmseq", "tab"}}, {}},
      {"a tsfmseq text no word names is none", {{"tsfmseq", "\\t"}}, {{"tsfmseq", "none"}}, {}},
      {"unknown keys and values are not cut", {{std::string(25, 'K'), std::string(400, 'v')}}, {},
       {std::string(25, 'K') + "=" + std::string(400, 'v')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TermConfig rec;
    ConfigDefaults(&rec);
    for (auto& [k, v] : c.keys) ConfigSetKey(&rec, k.c_str(), v.c_str());
    for (auto& [k, v] : c.fields) EXPECT_EQ(field(rec, k.c_str()), v) << k;
    std::vector<std::string> unknown;
    for (const UnknownKey& u : UnknownKeys().entries) unknown.push_back(u.key + "=" + u.value);
    EXPECT_EQ(unknown, c.unknown);
  }
  // A hundred and twenty keys of the hand-held's, written after every known
  // key in the order they were set.
  TermConfig rec;
  ConfigDefaults(&rec);
  ConfigSetKey(&rec, "Dbg", "5");
  for (int i = 1; i <= 120; ++i) ConfigSetKey(&rec, ("x" + std::to_string(i)).c_str(), std::to_string(i).c_str());
  save(site_ / "out.cf", &rec, EMUL_5250);
  auto pairs = file_pairs(site_ / "out.cf");
  ASSERT_GE(pairs.size(), 121u);
  EXPECT_EQ(pairs.front(), std::make_pair(std::string("dbg"), std::string("0")));
  EXPECT_EQ(pairs[pairs.size() - 121], std::make_pair(std::string("Dbg"), std::string("5")));
  for (size_t i = 0; i < 120; ++i)
    EXPECT_EQ(pairs[pairs.size() - 120 + i], std::make_pair("x" + std::to_string(i + 1), std::to_string(i + 1)));
  EXPECT_EQ(pairs[pairs.size() - 122].first, "swap_keys");
  // Defaults empty the table.
  ConfigDefaults(&rec);
  EXPECT_TRUE(UnknownKeys().entries.empty());
}

// An opened file's emulation is the word the hand-held reads from its
// `emul` line; a key shows a text that means what the hand-held reads, and
// where no text does, what the reading has as it has it.
TEST_F(Config, AnOpenedFileShowsWhatTheHandHeldReads) {
  const struct {
    const char* text;
    int emulation;
  } emulations[] = {
      {"emul=vt100;\r\n", EMUL_VT100}, {"emul=vt220;\r\n", EMUL_VT220},
      {"emul=hp700;\r\n", EMUL_HP700}, {"emul=3270;\r\n", EMUL_3270},
      {"emul=5250;\r\n", EMUL_5250},   {"emul=5250;\r\nemul=hp700;\r\n", EMUL_HP700},
      // A word the hand-held does not know, or none, reads as vt100.
      {"emul=HP700;\r\n", EMUL_VT100}, {"emul=vt999;\r\n", EMUL_VT100},
      {"", EMUL_VT100},
  };
  for (const auto& e : emulations) {
    ConfigFile file;
    TermConfig rec;
    ConfigOpenText(file, e.text, &rec);
    EXPECT_EQ(file.emulation, e.emulation) << e.text;
    EXPECT_EQ(field(rec, "emul"), EmulationWord(e.emulation)) << e.text;
  }
  const struct {
    const char* name;
    std::string text;
    const char* key;
    const char* shows;
  } shown[] = {
      {"the file's own text", "emul=5250;\r\nendkey=pf4;\r\n", "endkey", "pf4"},
      // A number as the hand-held reads it, in the unit the file holds,
      // whatever the file's spelling of it.
      {"a number in the unit the file holds", "emul=5250;\r\nrot=0045;\r\n", "rot", "45"},
      {"a hexadecimal spelling, which reads as 0", "emul=5250;\r\nbeep_frq=0x800;\r\n", "beep_frq", "0"},
      {"an exponent, which reads as its first digit", "emul=5250;\r\nbklite=1e3;\r\n", "bklite", "1"},
      {"a text without digits, which reads as 0", "emul=vt100;\r\ndbg=x;\r\n", "dbg", "0"},
      {"a power from 1800 on, held negated", "emul=vt100;\r\npower=+2000;\r\n", "power", "2000"},
      {"a key the file lacks: a word that means the engine's default", "emul=5250;\r\n", "quad", "on"},
      {"a side effect's value", "emul=5250;\r\nauto_xmit=0;\r\n", "scank", "noop"},
      // A word key's value no word of its own names: a word of the
      // loader's tables that share its words.
      {"an on-flag at 0 without a line", "emul=5250;\r\n", "b128", "off"},
      {"a yes-word key at 1 without a line", "emul=vt100;\r\n", "keylocal", "no"},
      // The VT build reads the five letters as the sequence: no word of
      // the desktop's gives it, so the file's own text shows.
      {"a sequence only the file's text gives", "emul=vt100;\r\ntsfmseq=enter;\r\n", "tsfmseq", "enter"},
      // Only another key's side effect gives the number; the key shows it.
      {"a value only a side effect gives", "emul=5250;\r\nenablefreecursor=7;\r\n", "allow_cm", "7"},
  };
  for (const auto& c : shown) {
    ConfigFile file;
    TermConfig rec;
    ConfigOpenText(file, c.text, &rec);
    EXPECT_EQ(field(rec, c.key), c.shows) << c.name;
  }
}

// Two texts of a key mean the same when the hand-held makes the same of
// them; texts its loader refuses only when they give it the same text.
TEST(ConfigMeanings, TextsAreAlikeWhenTheHandHeldMakesTheSameOfThem) {
  const struct {
    const char* key;
    const char* a;
    const char* b;
    int emul;
    bool same;
  } cases[] = {
      {"autologinname", "01", "1", EMUL_VT100, true},
      {"b128", "on", "yes", EMUL_VT100, false},
      {"rot", "60", "060", EMUL_5250, true},
      {"tsfmseq", "tab", "\\011", EMUL_5250, true},
      {"tsfmseq", "tab", "", EMUL_5250, true},  // the 5250 build's default
      {"tsfmseq", "tab", "\\t", EMUL_VT100, true},
      {"ptype", "ps1000", "0", EMUL_3270, true},
      // Refused: a word the loader does not know.
      {"casecnv", "UP", "Up", EMUL_VT100, false},
      {"casecnv", "UP", "UP;x", EMUL_VT100, true},
      {"casecnv", "UP", "upper", EMUL_VT100, false},
      // Keys the family's loader does not read, and keys only the desktop
      // reads, mean their text.
      {"cmode", "char", "CHAR", EMUL_5250, false},
      {"cmode", "char", "char", EMUL_5250, true},
      {"mfg", "Symbol", "symbol", EMUL_5250, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ConfigSameMeaning(c.key, c.a, c.b, c.emul), c.same)
        << c.key << " [" << c.a << "] [" << c.b << "] " << c.emul;
}

TEST_F(Config, ObjectFileListsOfferTheHomesFilesByExtension) {
  for (const char* f : {"Login.cmd", "login.CMD", "b.cmd", "a.Cmd", "averyveryverylongname.cmd", "notes.txt",
                        "screens.tsf", "two.parts.tsf"})
    write_text(site_ / f, "x");
  fs::create_directories(site_ / "folder.cmd");
  ::setenv("CORVALA_HOME", site_.c_str(), 1);
  ScanObjectFiles();
  // The empty name first; names sorted without case; one entry per base
  // name; a name too long for the keys left out; folders are not files.
  EXPECT_EQ(ObjectList(OBJ_CMD).names, (std::vector<std::string>{"", "a", "b", "Login", "login"}));
  EXPECT_EQ(ObjectList(OBJ_TSF).names, (std::vector<std::string>{"", "screens", "two.parts"}));
  EXPECT_EQ(ObjectList(OBJ_SDC).names, (std::vector<std::string>{""}));
  // At most 98 names.
  for (int i = 0; i < 120; ++i) write_text(site_ / ("k" + std::to_string(1000 + i) + ".cfk"), "x");
  ObjectFileList l;
  EXPECT_EQ(ListObjectFiles(l, "cfk", kObjectListCapacity), 99);
  EXPECT_EQ(l.names[1], "k1000");
  FreeObjectLists();
  EXPECT_TRUE(ObjectList(OBJ_CMD).names.empty());

  // A combo box keeps its choice across a refill.
  ScanObjectFiles();
  ASSERT_TRUE(plat::gui::start());
  std::string kept, missing;
  int count = 0;
  plat::gui::run_sync([&] {
    QComboBox c;
    FillObjectCombo(&c, ObjectList(OBJ_CMD));
    c.setCurrentIndex(c.findText("b"));
    FillObjectCombo(&c, ObjectList(OBJ_CMD));
    kept = c.currentText().toStdString();
    count = c.count();
    QComboBox e;
    e.setEditable(true);
    e.setEditText("gone");
    FillObjectCombo(&e, ObjectList(OBJ_CMD));
    missing = e.currentText().toStdString();
  });
  EXPECT_EQ(kept, "b");
  EXPECT_EQ(count, 5);
  EXPECT_EQ(missing, "gone");
}

// Arbitrary bytes opened as a configuration: every field holds a text
// that fits it, and a save with nothing changed writes the file back byte
// for byte, which opened again gives the same record.
TEST_F(Config, ArbitraryFilesOpenedAndSavedUnchangedComeBackAsTheyWere) {
  std::mt19937 rng(20240611);
  const std::string alphabet = "ab=;;==\r\n\n#\\0 \x01\xff" "dbglangtsfmseqemul5250vt220hp700";
  for (int round = 0; round < 300; ++round) {
    std::string text;
    size_t len = rng() % 2000;
    for (size_t i = 0; i < len; ++i)
      text += (rng() % 4 == 0) ? char(rng() % 256) : alphabet[rng() % alphabet.size()];
    ConfigFile file;
    TermConfig rec;
    ConfigOpenText(file, text, &rec);
    for (const ConfigKeyDef& d : kConfigKeys)
      ASSERT_NE(std::memchr(ConfigField(&rec, d), 0, kConfigFieldHold + 1), nullptr) << d.key;
    const std::string saved = ConfigEditedText(file, rec, file.emulation, "", "", "");
    ASSERT_EQ(saved, text) << "round " << round;
    ConfigFile again;
    TermConfig back;
    ConfigOpenText(again, saved, &back);
    EXPECT_EQ(again.emulation, file.emulation);
    for (const ConfigKeyDef& d : kConfigKeys)
      EXPECT_STREQ(ConfigField(&back, d), ConfigField(&rec, d)) << d.key << " round " << round;
  }
}

}  // namespace

// The pieces of a text that the loader skips as comments: each line cut
// into pieces as the loader reads it, those that begin with "#".
static std::vector<std::string> comment_pieces(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    for (size_t p = 0; p < line.size(); p += size_t(CFG_LINE_MAX))
      if (line[p] == '#') out.push_back(line.substr(p, size_t(CFG_LINE_MAX)));
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return out;
}

// A key emptied in an opened file is no longer read by the hand-held, and
// nothing else it reads changes: whatever the file's lines (long lines the
// loader reads in pieces, several keys in one line, comments, lone CRs,
// the key given more than once), the engine's own reading of the edited
// text gives every key as before but the emptied one, which reads as its
// default.
TEST_F(Config, AnEmptiedKeyIsReadAsItsDefaultAndNothingElseChanges) {
  struct Family {
    int emul;
    int engine;
    cfg_family family;
    std::vector<const char*> keys;  // keys the desktop edits that no other key sets
  } families[] = {
      {EMUL_VT100, CFG_EMUL_VT, cfg_family::vt, {"ansbak", "endkey", "hostaddr", "apnm", "AutoName", "beep_dur"}},
      {EMUL_5250, CFG_EMUL_5250, cfg_family::ibm, {"prtstart", "endkey", "extstart", "beep_cnt", "pfkey"}},
  };
  const char* const others[] = {"hotkey=pf1;", "bogus=1;", "#endkey=pf9;", "casecnv=upper;", "x", "=v;", "a=;"};
  std::mt19937 rng(20250311);
  auto pick = [&](auto& list) -> decltype(auto) { return list[rng() % std::size(list)]; };
  for (const Family& f : families) {
    for (int round = 0; round < 400; ++round) {
      const char* key = pick(f.keys);
      // Lines of one to a few entries; some long enough to be read in
      // pieces, each key at any offset of its line.
      std::string text = std::string("emul=") + EmulationWord(f.emul) + ";\r\n";
      const int lines = 1 + int(rng() % 6);
      for (int l = 0; l < lines; ++l) {
        std::string line;
        const int parts = 1 + int(rng() % 4);
        for (int p = 0; p < parts; ++p) {
          line += std::string(rng() % 3 == 0 ? rng() % 230 : 0, "xy \r#"[rng() % 5]);
          line += rng() % 2 ? std::string(key) + "=" + std::string(1 + rng() % 120, 'v') + ";" : pick(others);
        }
        text += line + (rng() % 4 == 0 ? "\n" : "\r\n");
      }
      ConfigFile file;
      TermConfig rec;
      ConfigOpenText(file, text, &rec);
      ASSERT_EQ(file.emulation, f.emul);
      const ConfigKeyDef* d = FindConfigKey(key);
      ASSERT_NE(d, nullptr);
      ConfigField(&rec, *d)[0] = '\0';
      const std::string edited = ConfigEditedText(file, rec, f.emul, "", "", "");
      cfg_text_reading before, after;
      cfg_read_text(text, f.engine, f.family, before);
      cfg_read_text(edited, f.engine, f.family, after);
      SCOPED_TRACE(::testing::Message() << "round " << round << " key " << key << "\n" << text << "----\n" << edited);
      for (const cfg_key_def& row : cfg_key_table()) {
        if (row.alias || !cfg_find_key_for(row.key, f.family)) continue;
        if (row.key == std::string_view(key)) {
          cfg_text_reading none;
          cfg_read_text("", f.engine, f.family, none);
          EXPECT_EQ(cfg_field_meaning(after, row), cfg_field_meaning(none, row)) << row.key;
        } else {
          EXPECT_EQ(cfg_field_meaning(after, row), cfg_field_meaning(before, row)) << row.key;
        }
      }
      // Every piece the loader skips as a comment stays one.
      std::multiset<std::string> comments_after;
      for (std::string& c : comment_pieces(edited)) comments_after.insert(std::move(c));
      for (const std::string& c : comment_pieces(text)) {
        auto it = comments_after.find(c);
        EXPECT_NE(it, comments_after.end()) << "lost: " << c;
        if (it != comments_after.end()) comments_after.erase(it);
      }
      if (HasFailure()) return;
    }
  }
}

// Emptying a key that stands in a piece of a long line keeps what no reader
// reads of that line (a comment that is its first piece, a piece of no key
// of its own), and drops only the rest of the removed value.
TEST_F(Config, EmptyingAKeyOfALongLineKeepsTheTextNoReaderReads) {
  const std::string comment = "#" + std::string(198, 'k');  // one whole piece
  const struct {
    const char* name;
    int emul;
    std::string line;
    const char* key;
    std::string kept;  // what stays of the line ("" when it goes)
  } cases[] = {
      {"a comment first, the key second", EMUL_5250, comment + "beep_dur=999;", "beep_dur", comment + "\r\n"},
      {"a comment between the key and another key", EMUL_VT100,
       "ansbak=" + std::string(192, 'x') + "#" + std::string(198, 'n') + "endkey=pf3;", "ansbak",
       "#" + std::string(198, 'n') + "\r\nendkey=pf3;\r\n"},
      {"a piece of no key before the key", EMUL_5250, comment + std::string(199, 'g') + "beep_dur=1;", "beep_dur",
       comment + "\r\n" + std::string(199, 'g') + "\r\n"},
      {"the rest of the removed value", EMUL_VT100, "ansbak=" + std::string(230, 'x') + ";", "ansbak", ""},
      {"the rest of the value, then a comment", EMUL_VT100,
       "ansbak=" + std::string(192, 'x') + std::string(199, 'y') + "#z;", "ansbak", "#z;\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string head = std::string("emul=") + EmulationWord(c.emul) + ";\r\n";
    const std::string text = head + c.line + "\r\nhotkey=pf1;\r\n";
    ConfigFile file;
    TermConfig rec;
    ConfigOpenText(file, text, &rec);
    ConfigField(&rec, *FindConfigKey(c.key))[0] = '\0';
    const std::string edited = ConfigEditedText(file, rec, c.emul, "", "", "");
    EXPECT_EQ(edited, head + c.kept + "hotkey=pf1;\r\n");
    const fs::path saved = site_ / "saved.cf";
    write_text(saved, edited);
    const corvtest::EngineDump dump = engine_read(saved, c.emul);
    EXPECT_EQ(dump.keys.at(c.key).second, "default") << c.key;
    EXPECT_EQ(dump.keys.at("hotkey").first, "pf1");
  }
}

namespace {

// A record opened from `text` with some keys set as a page sets them.
struct Edit {
  ConfigFile file;
  TermConfig before{}, after{};
};
Edit edit(const std::string& text, const std::map<std::string, std::string>& set) {
  Edit e;
  if (text.empty()) {
    ConfigLoad(&e.before, EMUL_5250);  // a new document
  } else {
    ConfigOpenText(e.file, text, &e.before);
  }
  e.after = e.before;
  for (const auto& [k, v] : set) {
    const ConfigKeyDef* d = FindConfigKey(k.c_str());
    EXPECT_NE(d, nullptr) << k;
    if (d) std::snprintf(ConfigField(&e.after, *d), kConfigFieldHold + 1, "%s", v.c_str());
  }
  return e;
}

std::string misread_line(const ConfigMisread& m) {
  static const char* const why[] = {"refused", "cut", "not a number", "ruled", "unused"};
  std::string out = m.key + " " + why[int(m.why)] + " " + m.value + " reads " + m.reads;
  if (m.why == ConfigMisread::Why::cut) out += " kept " + std::to_string(m.kept);
  if (!m.rule_key.empty()) out += " by " + m.rule_key + "=" + m.rule_value;
  return out;
}

}  // namespace

// A change the hand-held would not take as the record shows it is found
// from its loader's own reading of the text the save writes: a value it
// reads otherwise while another key says so (the scan beep while the bell
// is off, in the order of the file's lines), one its font step leaves
// unused, one it refuses, cuts or reads as another number; and a value the
// user left that a change makes it read otherwise.
TEST(ConfigMisreads, ChangesTheHandHeldWouldNotTakeAsShown) {
  const std::string off_then_scan = "emul=5250;\r\nbellmode=off;\r\nsbeep_dur=300;\r\n";
  const std::string long_printer = "!" + std::string(40, 'p');
  const struct {
    const char* name;
    std::string text;  // empty: a new 5250 document
    std::map<std::string, std::string> set;
    std::vector<std::string> misreads;
  } cases[] = {
      {"a scan beep typed while the bell is off", off_then_scan, {{"sbeep_dur", "500"}},
       {"sbeep_dur ruled 500 reads 0 by bellmode=off"}},
      {"the same, the bell turned on with it", off_then_scan, {{"sbeep_dur", "500"}, {"bellmode", "bell"}}, {}},
      {"a scan beep whose line the bell's follows", "emul=5250;\r\nsbeep_dur=300;\r\nbellmode=off;\r\n",
       {{"sbeep_dur", "500"}}, {}},
      {"the bell turned off over a scan beep", "emul=5250;\r\nbellmode=bell;\r\nsbeep_dur=300;\r\n",
       {{"bellmode", "off"}}, {"sbeep_dur ruled 300 reads 0 by bellmode=off"}},
      {"the bell turned off with the scan beep at 0", "emul=5250;\r\nbellmode=bell;\r\nsbeep_dur=300;\r\n",
       {{"bellmode", "off"}, {"sbeep_dur", "0"}}, {}},
      {"a new document's bell turned off", "", {{"bellmode", "off"}}, {"sbeep_dur ruled 300 reads 0 by bellmode=off"}},
      {"double high under a font size", "emul=5250;\r\nfont_size=12;\r\n", {{"dbl_hi", "yes"}},
       {"dbl_hi unused yes reads yes by font_size=12"}},
      {"bold without a font size", "emul=5250;\r\nfont_size=0;\r\n", {{"font_bold", "1"}},
       {"font_bold unused 1 reads 1 by font_size=0"}},
      {"bold with a font size", "emul=5250;\r\nfont_size=12;\r\n", {{"font_bold", "1"}}, {}},
      {"a printer string longer than the hand-held takes", "emul=5250;\r\n", {{"ptype", long_printer}},
       {"ptype refused " + long_printer + " reads none"}},
      {"a printer word the hand-held does not know", "emul=3270;\r\nptype=ps1000;\r\n", {{"ptype", "zebra"}},
       {"ptype refused zebra reads none"}},
      {"a logon name longer than the record keeps", "emul=vt100;\r\n", {{"AutoName", "abcdefghijklmnopqrst"}},
       {"AutoName cut abcdefghijklmnopqrst reads abcdefghijklmnopq kept 17"}},
      {"a debug level that is no number", "emul=vt100;\r\n", {{"dbg", "x"}}, {"dbg not a number x reads 0"}},
      {"a number in hexadecimal", "emul=5250;\r\n", {{"beep_frq", "0x800"}}, {"beep_frq not a number 0x800 reads 0"}},
      {"a key emptied, read as its default", off_then_scan, {{"sbeep_dur", ""}}, {}},
      {"changes the hand-held takes as set", "emul=vt100;\r\n",
       {{"endkey", "pf5"}, {"AutoName", "abcdefghijklmnopq"}, {"dbg", "3"}, {"ptype", "!ZB"}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Edit e = edit(c.text, c.set);
    const int emul = c.text.empty() ? EMUL_5250 : e.file.emulation;
    std::vector<std::string> got;
    for (const ConfigMisread& m : ConfigMisreads(e.file, e.before, e.after, emul)) got.push_back(misread_line(m));
    EXPECT_EQ(got, c.misreads);
  }
}

// Whatever the file, a change the check lets through is one the hand-held
// takes as set: its own reading of the saved text gives the changed key
// the value's meaning and every other key what it gave before.
TEST(ConfigMisreads, AChangeLetThroughIsReadAsSet) {
  const char* const keys[] = {"sbeep_dur", "bellmode", "beep_dur", "AutoName", "dbg", "ptype", "endkey", "lenchk",
                              "scank", "prtstart"};
  const char* const values[] = {"0", "500", "off", "bell", "x", "0x1F", "pf3", "on", "abcdefghijklmnopqrstu",
                                "ps1004", "!ZB", "noop"};
  const char* const lines[] = {"bellmode=off;", "bellmode=bell;", "sbeep_dur=300;", "overscan=0;", "auto_xmit=0;",
                               "lenchk=off;", "ptype=zebra;", "#c;", "dbg=2;", "AutoName=joe;", "x"};
  std::mt19937 rng(20250401);
  int let_through = 0, refused = 0;
  for (int round = 0; round < 600; ++round) {
    const int emul = (round % 2) ? EMUL_5250 : EMUL_VT100;
    std::string text = std::string("emul=") + EmulationWord(emul) + ";\r\n";
    for (int n = int(rng() % 8); n > 0; --n) text += std::string(lines[rng() % std::size(lines)]) + "\r\n";
    const std::string key = keys[rng() % std::size(keys)], value = values[rng() % std::size(values)];
    // A key the desktop writes for the emulation (a page offers no other).
    const KeyGroup group = FindConfigKey(key.c_str())->group;
    if (group != KeyGroup::common && group != (emul == EMUL_5250 ? KeyGroup::ibm : KeyGroup::vt)) continue;
    const Edit e = edit(text, {{key, value}});
    if (!ConfigMisreads(e.file, e.before, e.after, emul).empty()) {
      ++refused;
      continue;
    }
    ++let_through;
    const int engine = emul == EMUL_5250 ? CFG_EMUL_5250 : CFG_EMUL_VT;
    const cfg_family family = emul == EMUL_5250 ? cfg_family::ibm : cfg_family::vt;
    const std::string saved = ConfigEditedText(e.file, e.after, emul, "", "", "");
    cfg_text_reading was, now;
    cfg_read_text(text, engine, family, was);
    cfg_read_text(saved, engine, family, now);
    SCOPED_TRACE(::testing::Message() << "round " << round << " " << key << "=" << value << "\n" << text);
    for (const cfg_key_def& row : cfg_key_table()) {
      if (row.alias || !cfg_find_key_for(row.key, family)) continue;
      const std::string want = row.key == key ? cfg_value_meaning(row, value, engine).value_or("<refused>")
                                              : cfg_field_meaning(was, row);
      EXPECT_EQ(cfg_field_meaning(now, row), want) << row.key;
    }
    if (HasFailure()) return;
  }
  // Both kinds of change came up often enough to tell.
  EXPECT_GT(let_through, 150);
  EXPECT_GT(refused, 50);
}
