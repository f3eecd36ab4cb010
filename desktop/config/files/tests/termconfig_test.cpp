// The terminal configuration file: saved by the desktop and read back by the
// engine's own loader (engtool cfg dump), the reader's rules on edge cases,
// the unknown-key table, the object-file lists, and arbitrary input.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <QApplication>
#include <QComboBox>
#include <cstring>
#include <map>
#include <random>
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
  // Loads a file's text the way a document opens it.
  TermConfig load_text(const std::string& text, int emul) {
    write_text(site_ / "in.cf", text);
    TermConfig rec;
    ConfigLoad(&rec, (site_ / "in.cf").c_str(), emul);
    return rec;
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
    ASSERT_EQ(ConfigSave(file.c_str(), &rec, c.emul), 0);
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
  ASSERT_EQ(ConfigSave((site_ / "t.cf").c_str(), &rec, EMUL_5250), 0);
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
      ASSERT_EQ(ConfigSave((site_ / "w.cf").c_str(), &rec, emul), 0);
      corvtest::EngineDump d = engine_read(site_ / "w.cf", emul);
      EXPECT_EQ(d.errors, emul == EMUL_VT100 ? 1 : 0) << "emulation " << emul << " round " << round;
      for (const char* k : used) EXPECT_EQ(d.keys[k].second, "file") << k;
    }
  }
}

TEST_F(Config, TheWritersOrderAndGroups) {
  TermConfig rec;
  ConfigDefaults(&rec);
  ASSERT_EQ(ConfigSave((site_ / "vt.cf").c_str(), &rec, EMUL_VT100), 0);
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
  ASSERT_EQ(ConfigSave((site_ / "52.cf").c_str(), &rec, EMUL_5250), 0);
  auto f52 = file_pairs(site_ / "52.cf");
  for (auto& [k, v] : f52) {
    const ConfigKeyDef* d = FindConfigKey(k.c_str());
    if (!d) continue;  // unknown keys at the end
    EXPECT_TRUE(d->group == KeyGroup::common || d->group == KeyGroup::ibm || d->group == KeyGroup::e5250) << k;
  }
  EXPECT_EQ(f52.back(), std::make_pair(std::string("ExtBeep"), std::string("1")));
  EXPECT_EQ(f52[f52.size() - 2], std::make_pair(std::string("pingka"), std::string("5")));
  EXPECT_EQ(f52[f52.size() - 3].first, "swap_keys");
  ASSERT_EQ(ConfigSave((site_ / "32.cf").c_str(), &rec, EMUL_3270), 0);
  auto f32 = file_pairs(site_ / "32.cf");
  EXPECT_EQ(f32.size(), 70u + 23 + 18 + 2);
}

TEST_F(Config, TheReadersRules) {
  struct Case {
    const char* name;
    std::string text;
    int emul;
    std::map<std::string, std::string> fields;   // expected record fields
    std::vector<std::string> unknown;            // expected "key=value" of the table
  } cases[] = {
      {"a key that differs only in case is unknown and kept", "Dbg=5;\r\n", EMUL_5250, {{"dbg", "0"}}, {"Dbg=5"}},
      {"a long value is cut to its field", "tsf=" + std::string(40, 's') + ";\n", EMUL_5250,
       {{"tsf", std::string(15, 's')}}, {}},
      {"the VT overrides apply unless the file says otherwise", "scank=tab;\n", EMUL_VT220,
       {{"dialog", ""}, {"ae_key", "stat"}, {"scank", "tab"}, {"keylocal", "no"}, {"dflt_d", "off"}}, {}},
      {"an IBM load keeps the desktop defaults", "", EMUL_3270,
       {{"ae_key", "noop"}, {"scank", "noop"}, {"keylocal", "yes"}, {"dflt_d", "on"}}, {}},
      {"an empty value is skipped", "hostaddr=;\nendkey=;x;\n", EMUL_VT100,
       {{"hostaddr", "127.0.0.1"}, {"endkey", "pf10"}}, {}},
      {"a line without ';' takes the rest without its line end", "hostaddr=10.0.0.9\r\nlang=german", EMUL_VT100,
       {{"hostaddr", "10.0.0.9"}, {"lang", "german"}}, {}},
      {"the later value wins; unknown keys are kept per occurrence",
       "dbg=1;\ndbg=2;\npingka=5;\npingka=6;\n", EMUL_5250, {{"dbg", "2"}}, {"pingka=5", "pingka=6"}},
      {"comment lines are lines; a line without a key is kept too", "# note\n#old=1;\n=novalue;\n", EMUL_5250, {},
       {"#old=1", "=novalue"}},
      {"blanks belong to the key and the value", "dbg =1;\nlang= french ;\n", EMUL_5250,
       {{"dbg", "0"}, {"lang", " french "}}, {"dbg =1"}},
      {"tsfmseq travels as its file text", "tsfmseq=\\011;\n", EMUL_5250, {{"tsfmseq", "tab"}}, {}},
      {"an unknown tsfmseq text is none", "tsfmseq=\\t;\n", EMUL_VT100, {{"tsfmseq", "none"}}, {}},
      {"an unknown key of any length is kept whole", std::string(100, 'k') + "=1;\n", EMUL_5250, {},
       {std::string(100, 'k') + "=1"}},
      {"a long value is cut to its field; an unknown one is kept whole",
       "ansbak=" + std::string(120, 'a') + ";\nmystery=" + std::string(120, 'b') + ";\n", EMUL_VT100,
       {{"ansbak", std::string(79, 'a')}}, {"mystery=" + std::string(120, 'b')}},
      {"unknown keys and values are not cut", std::string(25, 'K') + "=" + std::string(400, 'v') + ";\n", EMUL_5250,
       {}, {std::string(25, 'K') + "=" + std::string(400, 'v')}},
      // A line is read whole, however long: what follows a long value is
      // still part of it.
      {"a long line is one line", "lang=" + std::string(250, 'x') + "dbg=7;\n", EMUL_5250,
       {{"lang", std::string(15, 'x')}, {"dbg", "0"}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TermConfig rec = load_text(c.text, c.emul);
    for (auto& [k, v] : c.fields) EXPECT_EQ(field(rec, k.c_str()), v) << k;
    std::vector<std::string> unknown;
    for (const UnknownKey& u : UnknownKeys().entries) unknown.push_back(u.key + "=" + u.value);
    EXPECT_EQ(unknown, c.unknown);
  }
  // The "Dbg" line goes back after every known key, unchanged.
  TermConfig rec = load_text("Dbg=5;\n", EMUL_5250);
  ASSERT_EQ(ConfigSave((site_ / "out.cf").c_str(), &rec, EMUL_5250), 0);
  auto pairs = file_pairs(site_ / "out.cf");
  EXPECT_EQ(pairs.back(), std::make_pair(std::string("Dbg"), std::string("5")));
  EXPECT_EQ(pairs.front(), std::make_pair(std::string("dbg"), std::string("0")));
}

TEST_F(Config, EveryUnknownKeyGoesBackInItsOrder) {
  std::string text;
  for (int i = 1; i <= 120; ++i) text += "x" + std::to_string(i) + "=" + std::to_string(i) + ";\n";
  TermConfig rec = load_text(text, EMUL_5250);
  ASSERT_EQ(UnknownKeys().entries.size(), 120u);
  ASSERT_EQ(ConfigSave((site_ / "out.cf").c_str(), &rec, EMUL_5250), 0);
  auto pairs = file_pairs(site_ / "out.cf");
  ASSERT_GE(pairs.size(), 120u);
  for (size_t i = 0; i < 120; ++i) EXPECT_EQ(pairs[pairs.size() - 120 + i].first, "x" + std::to_string(i + 1));
  // Defaults empty the table; the next load starts afresh.
  ConfigDefaults(&rec);
  EXPECT_TRUE(UnknownKeys().entries.empty());
}

TEST_F(Config, ASaveThatCannotBeDoneLeavesTheFileAsItWas) {
  fs::path file = site_ / "keep.cf";
  write_text(file, "dbg=3;\r\n");
  TermConfig rec;
  ConfigDefaults(&rec);
  // An emulation code outside the five.
  EXPECT_EQ(ConfigSave(file.c_str(), &rec, 123), -1);
  EXPECT_EQ(read_text(file), "dbg=3;\r\n");
  // A folder that cannot be written.
  fs::create_directories(site_ / "ro");
  write_text(site_ / "ro" / "keep.cf", "old");
  ::chmod((site_ / "ro").c_str(), 0555);
  if (::access((site_ / "ro").c_str(), W_OK) != 0) {  // root writes anywhere
    EXPECT_EQ(ConfigSave((site_ / "ro" / "keep.cf").c_str(), &rec, EMUL_5250), -1);
    EXPECT_EQ(read_text(site_ / "ro" / "keep.cf"), "old");
  }
  ::chmod((site_ / "ro").c_str(), 0755);
  // A write that fails half way (a file-size limit stands in for a full
  // disk; this program sets SIGXFSZ aside as the saving programs do): the
  // old file stays.
  {
    plat::ignore_file_size_signal();
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 100;
    ::setrlimit(RLIMIT_FSIZE, &small);
    int r = ConfigSave(file.c_str(), &rec, EMUL_5250);
    ::setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(r, -1);
    EXPECT_EQ(read_text(file), "dbg=3;\r\n");
  }
  EXPECT_EQ(ConfigSave((site_ / "missing" / "x.cf").c_str(), &rec, EMUL_5250), -1);
  // A load of a missing file gives the defaults.
  TermConfig loaded;
  ConfigLoad(&loaded, (site_ / "none.cf").c_str(), EMUL_VT100);
  EXPECT_EQ(field(loaded, "ae_key"), "stat");
  EXPECT_EQ(field(loaded, "endkey"), "pf10");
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

TEST_F(Config, ArbitraryFilesNeverBreakTheRecord) {
  std::mt19937 rng(20240611);
  const std::string alphabet = "ab=;;==\r\n\n#\\0 \x01\xff" "dbglangtsfmseqemul";
  for (int round = 0; round < 300; ++round) {
    std::string text;
    size_t len = rng() % 2000;
    for (size_t i = 0; i < len; ++i)
      text += (rng() % 4 == 0) ? char(rng() % 256) : alphabet[rng() % alphabet.size()];
    TermConfig rec = load_text(text, round % 2 ? EMUL_VT100 : EMUL_5250);
    for (const ConfigKeyDef& d : kConfigKeys)
      ASSERT_LE(std::strlen(ConfigField(&rec, d)), d.capacity) << d.key;
    // What was read is written back: read again, the file gives the same
    // record and the same unknown keys, and written again the same bytes.
    if (round % 10 == 0) {
      std::vector<std::pair<std::string, std::string>> unknown;
      for (const UnknownKey& u : UnknownKeys().entries) unknown.emplace_back(u.key, u.value);
      ASSERT_EQ(ConfigSave((site_ / "again.cf").c_str(), &rec, EMUL_5250), 0);
      std::string first = read_text(site_ / "again.cf");
      TermConfig back;
      ConfigLoad(&back, (site_ / "again.cf").c_str(), EMUL_5250);
      std::vector<std::pair<std::string, std::string>> unknown_back;
      for (const UnknownKey& u : UnknownKeys().entries) unknown_back.emplace_back(u.key, u.value);
      EXPECT_EQ(unknown_back, unknown) << "round " << round;
      ASSERT_EQ(ConfigSave((site_ / "again.cf").c_str(), &back, EMUL_5250), 0);
      EXPECT_EQ(read_text(site_ / "again.cf"), first) << "round " << round;
    }
  }
}

}  // namespace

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
      if (HasFailure()) return;
    }
  }
}
