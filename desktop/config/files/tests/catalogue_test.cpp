// The terminal catalogue: its lines and headers, the sections that apply to
// a terminal (substitute models, later sections overriding earlier ones,
// testdown.txt, wildcard file lines), the sections offered in lists
// (CheckTerm), the start-up check of the terminal choice, a lint of the
// catalogue this system ships, and arbitrary input.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <random>
#include <set>

#include "catalogue.h"
#include "config_home.h"
#include "platform/msgbox.h"
#include "platform/registry.h"
#include "profile.h"
#include "program_fixture.h"

using namespace zeltest;
namespace fs = std::filesystem;

namespace {

// Each row holds a header line, the number of fields read and the four fields. Reading goes left
// to right and stops at the first field that can't be filled, so "[a;;c;d]" gives a count of 1 and
// leaves the later fields empty. A header cut short this way still returns true; whether it is
// whole shows in the count.
TEST(CatalogueHeader, ReadAsThePatternReadsIt) {
  struct Case {
    std::string line;
    int count;
    std::array<std::string, 4> fields;
  } cases[] = {
      {"[Symbol;*;*;SELVO]", 4, {"Symbol", "*", "*", "SELVO"}},
      {"[Brevann;SimCE;Sim;5250]", 4, {"Brevann", "SimCE", "Sim", "5250"}},
      {"[a;b;c]", 3, {"a", "b", "c]", ""}},                // a field before the last runs to ";"
      {"[a;b;c;d", 4, {"a", "b", "c", "d"}},            // the closing bracket is not counted
      {"[a;;c;d]", 1, {"a", "", "", ""}},               // an empty field stops the reading
      {"[a;b;c;d;e]", 4, {"a", "b", "c", "d;e"}},        // the last field runs to "]"
      {"[a]x;b;c;d]", 4, {"a]x", "b", "c", "d"}},
      {"[a;b;c;]", 3, {"a", "b", "c", ""}},
  };
  for (const Case& c : cases) {
    // A new header for each row, so that fields the parser doesn't reach compare as empty and hold
    // nothing from the row before.
    CatalogueHeader h;
    EXPECT_TRUE(ParseCatalogueHeader(c.line, h)) << c.line;
    EXPECT_EQ(h.count, c.count) << c.line;
    EXPECT_EQ(h.fields, c.fields) << c.line;
  }
  CatalogueHeader h;
  // False means that not even the first field was read: it is empty here, the "[" is absent in the
  // next line, and the last line is empty.
  EXPECT_FALSE(ParseCatalogueHeader("[;a;b;c]", h));
  EXPECT_FALSE(ParseCatalogueHeader("Symbol;a;b;c", h));
  EXPECT_FALSE(ParseCatalogueHeader("", h));
  ASSERT_TRUE(ParseCatalogueHeader("[Symbol;*;*;SELVO]", h));
  // The text is the header without its brackets. The folder is built from the fields, and the two
  // "*" fields add no level to it.
  EXPECT_EQ(h.text, "Symbol;*;*;SELVO");
  EXPECT_EQ(CatalogueSectionFolder(h), "terminal\\Symbol\\SELVO\\");
}

TEST(CatalogueLines, CommentsSectionsAndLongLines) {
  CTerminalCatalogue cat;
  // The text mixes line endings on purpose. Both carriage returns of "\r\r\n" are dropped, and an
  // empty line vanishes while one of three spaces is kept. The explicit length 8 gets the nul byte
  // into the string; without it the literal would end at "nul" and the cut at a nul would go
  // untested.
  cat.ReadText("DnCmd=ignored before any header\r\n"
               "# comment\r\n"
               "\r\n"
               "[A;B;C;SELVO]\r\n"
               "DnCmd=x %s\r\n"
               "file.bin\r\r\n"
               "   \r\n"
               "[D;E;F;5250]\n" +
               std::string(300, 'f') + "\n" + std::string("nul\0rest", 8) + "\n");
  ASSERT_EQ(cat.Sections().size(), 2u);
  EXPECT_EQ(cat.Sections()[0].lines, (std::vector<std::string>{"DnCmd=x %s", "file.bin", "   "}));
  // A 300-character line arrives as a piece of 259 and one of 41.
  EXPECT_EQ(cat.Sections()[1].lines,
            (std::vector<std::string>{std::string(259, 'f'), std::string(41, 'f'), "nul"}));
}

TEST(CatalogueValues, KeysMarksAndBaudRates) {
  std::string v;
  // The key is matched without regard to case and the value is the rest of the line, blanks
  // included. The output pointer may be left out, as below, when the match alone matters.
  EXPECT_TRUE(CatalogueKey("dncmd=copy %s", "DnCmd=", &v));
  EXPECT_EQ(v, "copy %s");
  EXPECT_FALSE(CatalogueKey("DnCm", "DnCmd="));
  // The word is taken after the "=", with leading blanks skipped, and ends at the next blank, so
  // the "# on" falls away. A line without "=" has no word.
  EXPECT_EQ(CatalogueFirstWord("palm= true  # on"), "true");
  EXPECT_EQ(CatalogueFirstWord("TermSizes=VARIABLE"), "VARIABLE");
  EXPECT_EQ(CatalogueFirstWord("ce"), "");
  // A mark is off when its text is empty or "false" in any case, and the other texts here turn it
  // on. That is how a CE line can carry a list of folders and still count as set.
  for (const char* yes : {"true", "TRUE", "\\Storage Card\\Install,\\Flash", "1"}) EXPECT_TRUE(CatalogueMark(yes)) << yes;
  for (const char* no : {"", "false", "False", "FALSE"}) EXPECT_FALSE(CatalogueMark(no)) << no;
  struct Baud {
    const char* text;
    int rate;
  } bauds[] = {{"xfer /b115200 %s", 115200}, {"RBSPEED=57600", 57600}, {"/b38400", 38400}, {"19200", 19200},
               {"9600", 9600},                {"", 9600},              {"x576 y1152", 115200}};
  // The rate is found by its digits anywhere in the text, and 9600 is the fallback. In "x576
  // y1152" both 576 and 1152 occur; the answer 115200 shows that the higher rate wins although it
  // stands later.
  for (const Baud& b : bauds) EXPECT_EQ(CatalogueBaudRate(b.text), b.rate) << b.text;
  // Maps an emulation number to the group name used in the fourth header field: 220 belongs to
  // SELVO, 3270 is its own group, and an unknown number gives an empty name.
  EXPECT_EQ(EmulationGroup(220), "SELVO");
  EXPECT_EQ(EmulationGroup(3270), "3270");
  EXPECT_EQ(EmulationGroup(1), "");
}

class Catalogue : public ProgramTest {
 protected:
  // Writes the text as the catalogue of the test's site and reads it back through Read, so the
  // file lookup is exercised too. The file stays on disk afterwards; the Choice tests rely on
  // this, dropping the returned object and letting the check read the file itself.
  CTerminalCatalogue catalogue(const std::string& text) {
    write_text(site_ / "terminal" / "rffiles.txt", text);
    CTerminalCatalogue c;
    // EXPECT and not ASSERT, because the fatal macros of gtest can't be used in a function that
    // returns a value.
    EXPECT_TRUE(c.Read());
    return c;
  }
  // Parents are made as well, so "Symbol/3840" also provides the maker folder "Symbol", and a
  // folder that already exists is no error.
  void folders(std::initializer_list<const char*> names) {
    for (const char* n : names) fs::create_directories(site_ / "terminal" / n);
  }
};

// Sections are applied in file order when all four header fields fit the choice, "*" fitting
// anything. For Symbol, PDT, S24 with 700 the first two fit, as 700 belongs to SELVO: DnCmd stays
// "sym %s" because the second section doesn't set it, while PROTOCOL becomes YMODEM. With 5250 the
// SELVO section drops out, and with it RBSPEED, so the rate falls back to 9600.
TEST_F(Catalogue, SectionsApplyByHeaderAndLaterOnesOverride) {
  CTerminalCatalogue c = catalogue(
      "[Symbol;*;*;SELVO]\n"
      "DnCmd=sym %s\n"
      "UpCmd=symup %s\n"
      "RBSPEED=38400\n"
      "sel.bin\n"
      "[Symbol;PDT;*;*]\n"
      "PROTOCOL=YMODEM\n"
      "COMMAND=run me\n"
      "TermSizes=16,20\n"
      "TermSizes\n"
      "VIEW=STANDARD\n"
      "pdt.bin\n"
      "[Symbol;PDT;S24;5250]\n"
      "DnCmd=ibm %s\n"
      "CE=\\Storage Card\\Install\n"
      "[Other;PDT;*;*]\n"
      "PROTOCOL=FTP\n");
  struct Case {
    const char* name;
    TerminalChoice choice;
    std::optional<std::string> dncmd;
    std::string protocol;
    int rbspeed;
    std::vector<std::string> items;
    std::string ce;
  } cases[] = {
      {"any Symbol model and radio with a VT emulation", {"symbol", "ANY", "X", 220}, "sym %s", "XMODEM", 38400,
       {"file terminal\\Symbol\\SELVO\\ sel.bin"}, ""},
      {"later sections override, keys keep their values", {"Symbol", "PDT", "S24", 700}, "sym %s", "YMODEM", 38400,
       {"file terminal\\Symbol\\SELVO\\ sel.bin", "command run me", "file terminal\\Symbol\\PDT\\ pdt.bin"}, ""},
      {"the IBM section of the model", {"Symbol", "pdt", "s24", 5250}, "ibm %s", "YMODEM", 9600,
       {"command run me", "file terminal\\Symbol\\PDT\\ pdt.bin"}, "\\Storage Card\\Install"},
      {"another maker", {"Nobody", "PDT", "S24", 5250}, std::nullopt, "XMODEM", 9600, {}, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    CatalogueLoadRules r = ReadLoadRules(c, k.choice, false);
    EXPECT_EQ(r.dncmd, k.dncmd);
    EXPECT_EQ(r.protocol, k.protocol);
    EXPECT_EQ(r.response_baud, k.rbspeed);
    EXPECT_EQ(r.ce, k.ce);
    // Each item is flattened to one string, so a single comparison covers kind, folder, text and
    // order. A file item carries the folder of the section it came from, not that of the terminal.
    std::vector<std::string> items;
    for (const CatalogueItem& i : r.items)
      items.push_back(i.kind == CatalogueItem::command ? "command " + i.text : "file " + i.folder + " " + i.text);
    EXPECT_EQ(items, k.items);
  }
  // The protocol set so far travels with each item; the serial rate follows
  // the template.
  CatalogueLoadRules r = ReadLoadRules(c, {"Symbol", "PDT", "S24", 100}, false);
  // The three items are sel.bin, the command and pdt.bin. The first was read before the PROTOCOL
  // line and so keeps the default XMODEM. "sym %s" names no rate, hence 9600 for the serial line
  // even though RBSPEED=38400 is set.
  ASSERT_EQ(r.items.size(), 3u);
  EXPECT_EQ(r.items[0].protocol, "XMODEM");
  EXPECT_EQ(r.items[1].protocol, "YMODEM");
  EXPECT_EQ(r.SerialBaud(true), 9600);
  EXPECT_EQ(r.SerialBaud(false), 9600);
}

// TERMSUB takes effect from the point where it is read. Sections for Second that follow it apply
// beside those for First, with case ignored, so late.bin is loaded and early.bin, which stands
// above the TERMSUB line, is not.
TEST_F(Catalogue, ASubstituteModelBringsInTheLaterSectionsOfTheOther) {
  CTerminalCatalogue c = catalogue(
      "[Maker;Second;*;*]\n"
      "early.bin\n"
      "[Maker;First;*;*]\n"
      "TERMSUB=Second\n"
      "first.bin\n"
      "[Maker;second;*;*]\n"
      "late.bin\n"
      "PROTOCOL=ZMODEM\n"
      "[Maker;~Hidden;*;*]\n"
      "hidden.bin\n");
  CatalogueLoadRules r = ReadLoadRules(c, {"Maker", "First", "R", 100}, false);
  std::vector<std::string> files;
  for (auto& i : r.items) files.push_back(i.text);
  EXPECT_EQ(files, (std::vector<std::string>{"first.bin", "late.bin"}));
  EXPECT_EQ(r.termsub, "Second");
  EXPECT_EQ(r.protocol, "ZMODEM");
  // A hidden model's sections apply when it is addressed by name.
  r = ReadLoadRules(c, {"Maker", "~Hidden", "R", 5250}, false);
  ASSERT_EQ(r.items.size(), 1u);
  EXPECT_EQ(r.items[0].text, "hidden.bin");
}

TEST_F(Catalogue, TestdownReplacesOnlyTheTemplatesASectionHas) {
  CTerminalCatalogue c = catalogue("[M;A;*;*]\nDnCmd=own %s\n[M;B;*;*]\nUpCmd=up %s\n");
  // The last argument switches testdown on. The section's own template then merely decides whether
  // there is one at all: "own %s" is replaced whole, and the absent UpCmd stays absent.
  CatalogueLoadRules a = ReadLoadRules(c, {"M", "A", "R", 100}, true);
  EXPECT_EQ(a.dncmd, "xfer /r /1 /o /b38400 c:\\corvala\\%s");
  EXPECT_EQ(a.upcmd, std::nullopt);
  // The rate can come from the send template alone here, as there is no receive template: true
  // asks for the sending direction.
  EXPECT_EQ(a.SerialBaud(true), 38400);
  CatalogueLoadRules b = ReadLoadRules(c, {"M", "B", "R", 100}, true);
  EXPECT_EQ(b.dncmd, std::nullopt);  // no send template, testdown or not
  EXPECT_EQ(b.upcmd, "xfer /s /1 /o /b38400 c:\\corvala\\%s");
}

TEST_F(Catalogue, FileLinesWithWildcardsTakeTheMatchingDesktopFiles) {
  fs::path dir = site_ / "terminal" / "Brevann" / "SimCE";
  // Names in mixed case, because matching must ignore case while the result keeps the spelling on
  // disk. They are written out of order to show that the result is sorted.
  for (const char* f : {"b.EXE", "a.exe", "c.dll", "Sub/x.txt", "Sub/y.TXT", "Sub/z.bin"}) write_text(dir / f, "x");
  // A directory whose name fits "*.exe"; it must not turn up among the matches.
  fs::create_directories(dir / "folder.exe");
  const std::string folder = "terminal\\Brevann\\SimCE\\";
  struct Case {
    std::string line;
    std::vector<std::string> files;  // "source -> target"
  } cases[] = {
      {"*.exe", {folder + "a.exe -> a.exe", folder + "b.EXE -> b.EXE"}},
      {"\\*.exe", {folder + "a.exe -> a.exe", folder + "b.EXE -> b.EXE"}},  // a leading "\" changes nothing
      {"sub\\*.txt", {folder + "sub\\x.txt -> sub\\x.txt", folder + "sub\\y.TXT -> sub\\y.TXT"}},
      {"?.dll", {folder + "c.dll -> c.dll"}},
      {"*.none", {}},
      {"missing.bin", {folder + "missing.bin -> missing.bin"}},  // taken as it stands
      {"\\Windows\\fonts.ttf", {folder + "Windows\\fonts.ttf -> Windows\\fonts.ttf"}},
  };
  // A pattern without matches gives an empty list, whereas a plain name is returned without
  // looking at the disk. Callers that need the file to exist have to check that themselves. The
  // folder part of a pattern keeps the spelling of the line: "sub" stays "sub" although the
  // directory is "Sub".
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const CatalogueFile& f : ExpandCatalogueFile(folder, c.line)) got.push_back(f.source + " -> " + f.target);
    EXPECT_EQ(got, c.files) << c.line;
  }
}

TEST_F(Catalogue, ListsOfferSectionsWhoseFoldersExist) {
  // Casio has its folder, so its section can drop out for its short header alone. Denso is left
  // without one, which is enough to drop a section that has no CheckTerm line.
  folders({"Symbol/3840", "Casio", "Brevann/SimCE"});
  CTerminalCatalogue c = catalogue(
      "[Symbol;3840;S24;SELVO]\n"
      "[Symbol;9000;S24;SELVO]\n"           // offered before the missing folder is seen
      "[Symbol;9000;S24;5250]\n"
      "checkterm=TRUE\n"                    // the model folder is missing: dropped
      "[Symbol;9000;S24;3270]\n"            // dropped without looking again
      "[Symbol;3840;S24;5250]\n"
      "CheckTerm=true\n"                    // the folder is there
      "[Symbol;*;S24;5250]\n"
      "CheckTerm=true\n"                    // a model "*" is never checked
      "[Denso;103;S24;SELVO]\n"             // no maker folder
      "[Casio;DT;S24]\n"                    // not a whole header
      "[Brevann;SimCE;Sim;*]\n");
  // The result keeps catalogue order. Finding the 9000 folder missing works forward from that
  // section: the earlier Symbol;9000;S24;SELVO stays in the list.
  std::vector<std::string> offered;
  for (const CatalogueHeader& h : OfferedSections(c)) offered.push_back(h.text);
  EXPECT_EQ(offered, (std::vector<std::string>{"Symbol;3840;S24;SELVO", "Symbol;9000;S24;SELVO",
                                               "Symbol;3840;S24;5250", "Symbol;*;S24;5250", "Brevann;SimCE;Sim;*"}));
}

// The emulation is left out, so tests that care about it compare it separately.
std::string text_of(const TerminalChoice& t) { return t.maker + ";" + t.model + ";" + t.radio; }

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

// A catalogue of terminals that offer different emulations: what each
// offers, the emulation it runs in place of one it does not offer.
const char* const kMixedCatalogue =
    "[Symbol;3840;S24;SELVO]\n"
    "[Symbol;3840;S24;5250]\n"
    "[Symbol;1740;S24;SELVO]\n"
    "[Symbol;PPT;S24;*]\n"          // no group of its own: its maker's
    "[Symbol;*;S11;3270]\n"         // any Symbol model with the S11 radio
    "[HHP;D7;S24;SELVO]\n"
    "[HHP;D7;S24;5250]\n"
    "[Acme;X1;Foo;3270]\n"
    "[Acme;~Hidden;Foo;SELVO]\n";

TEST_F(Catalogue, ATerminalOffersTheEmulationsOfItsOwnSections) {
  // The maker folders are needed because terminals are offered from sections whose maker has one.
  // Nobody gets neither folder nor section.
  folders({"Symbol", "HHP", "Acme"});
  const CTerminalCatalogue c = catalogue(kMixedCatalogue);
  struct Case {
    TerminalChoice terminal;  // with the emulation asked for
    const char* offered;      // TerminalEmulations
    int runs;                 // EmulationForTerminal
  } cases[] = {
      {{"Symbol", "3840", "S24", 220}, "vt100 vt220 hp700 5250", 220},
      {{"Symbol", "3840", "S24", 3270}, "vt100 vt220 hp700 5250", 100},
      {{"Symbol", "1740", "S24", 5250}, "vt100 vt220 hp700", 100},
      {{"Symbol", "1740", "S11", 5250}, "3270", 3270},  // a "*" model's section alone
      {{"Symbol", "3840", "S11", 700}, "3270", 3270},
      {{"Symbol", "PPT", "S24", 3270}, "vt100 vt220 hp700 5250 3270", 3270},  // the maker's
      {{"Symbol", "Gone", "S99", 5250}, "vt100 vt220 hp700 5250 3270", 5250},  // not in the catalogue
      {{"HHP", "D7", "S24", 700}, "vt100 vt220 5250", 100},                    // no hp700 for HHP
      {{"Acme", "X1", "Foo", 5250}, "3270", 3270},
      {{"Nobody", "T", "R", 5250}, "", 5250},  // nothing offered: the emulation stays
  };
  // An emulation that isn't offered is replaced by the first one offered. Symbol 3840 with S24
  // offers the SELVO ones and 5250, so 3270 becomes 100; with the S11 radio the list is 3270
  // alone, so 700 becomes 3270.
  for (const Case& k : cases) {
    SCOPED_TRACE(text_of(k.terminal) + " " + std::to_string(k.terminal.emulation));
    EXPECT_EQ(joined(TerminalEmulations(c, k.terminal)), k.offered);
    EXPECT_EQ(EmulationForTerminal(c, k.terminal), k.runs);
    // An unchanged emulation isn't enough: for Nobody 5250 stays because there is nothing to put
    // in its place, yet the terminal offers nothing, so the answer must be false.
    EXPECT_EQ(TerminalOffers(c, k.terminal), k.runs == k.terminal.emulation && *k.offered);
  }
  // The section with model "*" adds its S11 radio to each Symbol model named elsewhere and makes
  // no terminal of its own. HHP D7 has two sections but appears once, and the "~" model is left
  // out.
  std::vector<std::string> offered;
  for (const TerminalChoice& t : OfferedTerminals(c)) offered.push_back(text_of(t));
  EXPECT_EQ(offered, (std::vector<std::string>{"Symbol;3840;S24", "Symbol;3840;S11", "Symbol;1740;S24",
                                               "Symbol;1740;S11", "Symbol;PPT;S24", "Symbol;PPT;S11", "HHP;D7;S24",
                                               "Acme;X1;Foo"}));
}

// What a configuration names of its terminal, and the choice it is opened
// with: a terminal the lists offer that agrees with every field named (case
// ignored), offers the file's emulation where one does, and keeps the most
// of the current choice.
TEST_F(Catalogue, AFileNamingPartOfItsTerminalAgreesWithOneOfTheCatalogue) {
  folders({"Symbol", "HHP", "Acme"});
  const CTerminalCatalogue c = catalogue(kMixedCatalogue);
  const TerminalChoice acme{"Acme", "X1", "Foo", 3270};
  struct Case {
    const char* name;
    TerminalChoice named;  // the file's mfg, terminal, radio, emulation
    TerminalChoice current;
    const char* agrees;  // empty: none
  } cases[] = {
      {"a maker only, the last choice another maker's", {"Symbol", "", "", 5250}, acme, "Symbol;3840;S24"},
      {"a maker only, in other letters", {"hhp", "", "", 100}, acme, "HHP;D7;S24"},
      {"a maker whose first model does not run the emulation", {"Symbol", "", "", 3270}, acme, "Symbol;3840;S11"},
      {"a maker only, the current terminal of that maker kept", {"Symbol", "", "", 100},
       {"Symbol", "1740", "S24", 3270}, "Symbol;1740;S24"},
      {"the current maker and model kept, the radio that runs the emulation taken", {"Symbol", "", "", 3270},
       {"Symbol", "1740", "S24", 100}, "Symbol;1740;S11"},
      {"a model only", {"", "1740", "", 100}, acme, "Symbol;1740;S24"},
      {"a radio only", {"", "", "foo", 100}, {"Symbol", "3840", "S24", 100}, "Acme;X1;Foo"},
      {"no terminal of the maker runs the emulation: the first that agrees", {"Acme", "", "", 5250}, acme,
       "Acme;X1;Foo"},
      {"nothing named: the current choice", {"", "", "", 5250}, {"HHP", "D7", "S24", 100}, "HHP;D7;S24"},
      {"nothing named, the current choice not running the emulation", {"", "", "", 3270},
       {"HHP", "D7", "S24", 100}, "Symbol;3840;S11"},
      {"a maker the catalogue does not have", {"Zed", "", "", 100}, acme, ""},
      {"a hidden model is never offered", {"", "~Hidden", "", 100}, acme, ""},
      {"a model and a radio that no terminal has together", {"", "3840", "Foo", 100}, acme, ""},
  };
  // The fields named are conditions, the emulation a strong wish, the current choice a weaker one.
  // With Symbol and 3270 named and 1740 with S24 current, the model is kept but the radio moves to
  // S11, the one that runs 3270.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::optional<TerminalChoice> got = AgreeingTerminal(c, k.named, k.current);
    EXPECT_EQ(got ? text_of(*got) : std::string(), k.agrees);
    if (got) {
      // The emulation asked for is handed back even when the terminal found doesn't offer it, as
      // with Acme and 5250. Replacing it is a separate step, EmulationForTerminal.
      EXPECT_EQ(got->emulation, k.named.emulation);
    }
  }
}

class Choice : public Catalogue {
 protected:
  void SetUp() override {
    Catalogue::SetUp();
    // These two names come back in the tests: the first in the registry key that is deleted
    // between rows, the second as the title in the message box log.
    SetProgramProfile("Brevann", "Dova Client Manager");
    ::unsetenv("ZELCE_ANSWERS");
  }
  // Writes all five settings, so nothing from an earlier choice is left among them.
  void store(const std::string& maker, const std::string& model, const std::string& radio, int emul, int port) {
    CProfile* p = ProgramProfile();
    p->WriteProfileString("Settings", "Manufacturer", maker);
    p->WriteProfileString("Settings", "Terminal", model);
    p->WriteProfileString("Settings", "Radio", radio);
    p->WriteProfileInt("Settings", "Emulation", emul);
    p->WriteProfileInt("Settings", "Port", port);
  }
  // The fallbacks "<empty>" and -1 tell a setting that was not written from one stored as empty or
  // 0.
  std::string stored() {
    CProfile* p = ProgramProfile();
    return p->GetProfileString("Settings", "Manufacturer", "<empty>") + ";" +
           p->GetProfileString("Settings", "Terminal", "<empty>") + ";" +
           p->GetProfileString("Settings", "Radio", "<empty>") + ";" +
           std::to_string(p->GetProfileInt("Settings", "Emulation", -1)) + ";" +
           std::to_string(p->GetProfileInt("Settings", "Port", -1));
  }
  // Returns the whole log as text, so callers search it for the line they expect.
  std::string last_box() {
    std::string log = read_text(plat::boxes_log_path());
    return log;
  }
};

TEST_F(Choice, AStoredChoiceStaysWhenTheCatalogueNamesItElseADefaultIsStored) {
  // Casio stands first but gets no folder, and "[Brevann;*;Sim;*]" names no model, so the default
  // must come from the SimCE section. The wide header doesn't vouch for a stored choice either:
  // SimX with 5250 is still replaced.
  const std::string text =
      "[Casio;DT;*;*]\n"
      "[Brevann;*;Sim;*]\n"
      "[Brevann;SimCE;Sim;*]\n"
      "[Brevann;SimCE;Sim;SELVO]\n"
      "[Brevann;SimCE;Sim;5250]\n"
      "[Brevann;SimX;Sim;3270]\n";
  folders({"Brevann"});
  catalogue(text);
  struct Case {
    const char* name;
    std::vector<std::string> stored;  // maker, model, radio, emulation; empty: nothing stored
    std::string expect;
  } cases[] = {
      {"named whole", {"Brevann", "SimCE", "Sim", "5250"}, "Brevann;SimCE;Sim;5250;3"},
      {"vt220 fits SELVO", {"Brevann", "SimCE", "Sim", "220"}, "Brevann;SimCE;Sim;220;3"},
      {"a model named by one header and the group by another", {"Brevann", "SimX", "Sim", "3270"},
       "Brevann;SimX;Sim;3270;3"},
      // Comparisons in the check are exact.
      {"another case", {"brevann", "SimCE", "Sim", "5250"}, "Brevann;SimCE;Sim;100;3"},
      {"a radio no longer named", {"Brevann", "SimCE", "Radio2", "5250"}, "Brevann;SimCE;Sim;100;3"},
      {"an emulation no section has", {"Brevann", "SimX", "Sim", "5250"}, "Brevann;SimCE;Sim;100;3"},
      {"a maker without its folder", {"Casio", "DT", "X", "100"}, "Brevann;SimCE;Sim;100;3"},
      {"no emulation", {"Brevann", "SimCE", "Sim", "0"}, "Brevann;SimCE;Sim;100;3"},
      {"nothing stored yet", {}, "Brevann;SimCE;Sim;100;0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared before each row, so that the last one really starts with nothing stored. Its
    // expected port of 0, not -1, shows that the check then writes a port as well.
    plat::reg::delete_key(plat::HKEY_CURRENT_USER, "Software\\Brevann");
    if (!c.stored.empty()) store(c.stored[0], c.stored[1], c.stored[2], std::stoi(c.stored[3]), 3);
    // True both when the choice is kept and when a default replaces it; the stored settings tell
    // the two apart. A port already stored survives either way.
    EXPECT_TRUE(CheckTerminalChoice());
    EXPECT_EQ(stored(), c.expect);
  }
  // The Symbol 3000s is the default wherever its folder exists.
  folders({"Symbol/3000s"});
  // The radio "Gone" makes the stored choice fail, which forces a default. This catalogue has no
  // Symbol section, so the folder alone decides.
  store("Brevann", "SimCE", "Gone", 100, 1);
  EXPECT_TRUE(CheckTerminalChoice());
  EXPECT_EQ(stored(), "Symbol;3000s;Spectrum-24;100;1");
}

// The choice a dialog of the running program starts from keeps the stored
// emulation (the open document's) and stores nothing: the stored choice
// when the catalogue names it with that emulation, else the first whole
// terminal that takes it, else the plain default with its own emulation
// (never a terminal with an emulation it does not offer).
TEST_F(Choice, ADialogsChoiceKeepsTheDocumentsEmulationAndStoresNothing) {
  // SELVO is taken by three terminals, Casio DT first, but 3270 by SimCE alone. That separates the
  // first terminal overall from the first that takes the stored emulation.
  const std::string text =
      "[Casio;DT;S24;SELVO]\n"
      "[Brevann;SimCE;Sim;SELVO]\n"
      "[Brevann;SimCE;Sim;3270]\n"
      "[Brevann;SimX;Sim;SELVO]\n";
  // Symbol/3000s is left out, as its folder would change the plain default.
  folders({"Brevann", "Casio"});
  struct Case {
    const char* name;
    std::string catalogue;
    std::vector<std::string> stored;  // maker, model, radio, emulation
    std::string choice;               // maker;model;radio;emulation;defaulted
  } cases[] = {
      {"named whole", text, {"Brevann", "SimCE", "Sim", "3270"}, "Brevann;SimCE;Sim;3270;0"},
      {"a terminal the catalogue does not name", text, {"Acme", "X9", "Far", "3270"}, "Brevann;SimCE;Sim;3270;1"},
      {"a terminal that does not take the emulation", text, {"Casio", "DT", "S24", "3270"},
       "Brevann;SimCE;Sim;3270;1"},
      {"vt220, which the first whole terminal takes", text, {"Acme", "X9", "Far", "220"}, "Casio;DT;S24;220;1"},
      {"taken by a maker's second model only", text + "[Brevann;SimX;Sim;5250]\n", {"Acme", "X9", "Far", "5250"},
       "Brevann;SimX;Sim;5250;1"},
      {"an emulation no terminal takes: the plain default with its own", text, {"Acme", "X9", "Far", "5250"},
       "Casio;DT;S24;100;1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew for each row, because one of them adds a section that takes 5250.
    catalogue(c.catalogue);
    store(c.stored[0], c.stored[1], c.stored[2], std::stoi(c.stored[3]), 2);
    const std::string before = stored();
    // True asks for the stored emulation to be kept. A stored 3270 on Casio DT therefore moves to
    // SimCE with 3270 and is marked as defaulted, where the start-up check would fall back to 100.
    std::optional<CheckedChoice> got = CheckedTerminalChoice(true);
    // Fatal, because the result is dereferenced below.
    ASSERT_TRUE(got);
    EXPECT_EQ(got->choice.maker + ";" + got->choice.model + ";" + got->choice.radio + ";" +
                  std::to_string(got->choice.emulation) + ";" + (got->defaulted ? "1" : "0"),
              c.choice);
    EXPECT_EQ(stored(), before) << "the dialog's check stored a choice";
  }
  // The start-up check stores its default, with the default's emulation.
  store("Acme", "X9", "Far", 5250, 2);
  // Works on the catalogue the last row left on disk, in which no terminal takes 5250.
  EXPECT_TRUE(CheckTerminalChoice());
  EXPECT_EQ(stored(), "Casio;DT;S24;100;2");
}

TEST_F(Choice, ACatalogueWithoutAWholeTerminalOrNoneAtAllIsReported) {
  // No maker folder: nothing to choose.
  catalogue("[Casio;DT;S24;SELVO]\n[Brevann;SimCE;Sim]\n");
  // Casio has a whole header but no folder, and the Brevann header has three fields, so neither
  // can serve as a default.
  EXPECT_FALSE(CheckTerminalChoice());
  EXPECT_NE(last_box().find("Dova Client Manager\tInvalid settings in rffiles.txt\tOK"), std::string::npos)
      << last_box();
  fs::remove(site_ / "terminal" / "rffiles.txt");
  EXPECT_FALSE(CheckTerminalChoice());
  // The log keeps a box on one line: title, text and buttons are parted by tabs, and a line break
  // in the text is written as a backslash and an "n".
  EXPECT_NE(last_box().find("\tError opening rffiles.txt:  No such file or directory\\nFolder: " +
                            (site_ / "terminal").string() + "\tOK"),
            std::string::npos)
      << last_box();
  // Neither failure may leave a half-made default behind.
  EXPECT_EQ(stored(), "<empty>;<empty>;<empty>;-1;-1");
}

// The catalogue and tree this system ships (build/desktop/home).
class Shipped : public MachineTest {
 protected:
  // CORVALA_HOME has to be set before Read, which looks for the catalogue there. A fatal failure
  // here keeps the test body from running on an unread catalogue.
  void SetUp() override {
    MachineTest::SetUp();
    shipped_ = build_path("desktop/home");
    ASSERT_TRUE(fs::exists(shipped_ / "terminal" / "rffiles.txt")) << shipped_;
    ::setenv("CORVALA_HOME", shipped_.c_str(), 1);
    ASSERT_TRUE(cat_.Read());
  }
  // The variable belongs to the whole process, so it is removed before later tests can pick up the
  // shipped tree.
  void TearDown() override {
    ::unsetenv("CORVALA_HOME");
    MachineTest::TearDown();
  }
  fs::path shipped_;
  CTerminalCatalogue cat_;
};

TEST_F(Shipped, EveryHeaderIsWholeAndEveryNamedFileIsThere) {
  // Guards the loops below, which would pass without checking anything if the catalogue were
  // empty.
  ASSERT_GT(cat_.Sections().size(), 20u);
  std::set<std::string> makers;
  for (const CatalogueSection& s : cat_.Sections()) {
    const CatalogueHeader& h = s.header;
    EXPECT_EQ(h.count, 4) << h.text;
    makers.insert(h.maker());
    int templates = 0;
    for (const std::string& line : s.lines) {
      std::string v;
      // A template must hold exactly one "%s" and no "%" after it. Equal first and last positions
      // rule out a second "%s", but would also be equal if there were none, hence the check
      // against npos. "a %s %d" fails the third check.
      if (CatalogueKey(line, "DnCmd=", &v) || CatalogueKey(line, "UpCmd=", &v)) {
        ++templates;
        EXPECT_EQ(v.find("%s"), v.rfind("%s")) << h.text << ": " << line;
        EXPECT_NE(v.find("%s"), std::string::npos) << h.text << ": " << line;
        EXPECT_EQ(v.find('%', v.find("%s") + 1), std::string::npos) << h.text << ": " << line;
      }
      // What is left after the keys are file lines. TermSizes is tested by name because it may
      // stand without "=".
      if (line.find('=') != std::string::npos || CatalogueKey(line, "TermSizes")) continue;
      auto files = ExpandCatalogueFile(CatalogueSectionFolder(h), line);
      // An empty list means a wildcard that matches nothing. A plain name is passed through
      // unchecked, so the existence test that follows is what catches a missing file.
      EXPECT_FALSE(files.empty()) << line;
      for (const CatalogueFile& f : files) EXPECT_TRUE(HomeFileExists(f.source)) << h.text << ": " << f.source;
    }
    // Counts DnCmd and UpCmd lines together.
    if (h.maker() == "Brevann") {
      EXPECT_EQ(templates, 2) << h.text;
    }
  }
  // A maker without a folder would have its sections left out of the lists.
  for (const std::string& m : makers) EXPECT_TRUE(fs::is_directory(shipped_ / "terminal" / m)) << m;
  for (const char* m : {"Brevann", "Symbol", "Casio", "Denso", "Intermec", "Stellum", "Telxon", "IntelInst", "Windows",
                        "CompSee", "HHP"})
    EXPECT_TRUE(makers.count(m)) << m;
}

TEST_F(Shipped, TheSimulatedTerminalsLoadAsTheirModelsSay) {
  std::set<std::string> offered;
  for (const CatalogueHeader& h : OfferedSections(cat_)) offered.insert(h.maker() + ";" + h.model());
  struct Case {
    const char* model;
    std::string protocol;
    bool ce;
  } cases[] = {{"SimCE", "XMODEM", true},      {"SimX", "XMODEM", false}, {"SimY", "YMODEM", false},
               {"SimYB", "YMODEMBATCH", false}, {"SimZ", "ZMODEM", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    EXPECT_TRUE(offered.count(std::string("Brevann;") + c.model));
    // Covers the three SELVO emulations and both IBM ones, so no group can lack the templates or
    // differ in protocol.
    for (int emul : {100, 220, 700, 3270, 5250}) {
      CatalogueLoadRules r = ReadLoadRules(cat_, {"Brevann", c.model, "Sim", emul}, false);
      EXPECT_EQ(r.protocol, c.protocol);
      EXPECT_EQ(CatalogueMark(r.ce), c.ce);
      // Fatal, as a model without both templates makes the rest of the row pointless.
      ASSERT_TRUE(r.dncmd && r.upcmd);
      // A set, because the same target may come from more than one section.
      std::set<std::string> targets;
      for (const CatalogueItem& i : r.items)
        for (const CatalogueFile& f : ExpandCatalogueFile(i.folder, i.text)) targets.insert(f.target);
      EXPECT_TRUE(targets.count("u_msgs.txt"));
      EXPECT_EQ(targets.count("ZELCE5250.exe"), c.ce ? 1u : 0u);
    }
  }
  // A first start chooses the simulated CE terminal.
  SetProgramProfile("Brevann", "Dova Client Manager");
  // A Symbol/3000s folder in the shipped tree would take over as the default, so this also fails
  // if one is added.
  ASSERT_TRUE(CheckTerminalChoice());
  EXPECT_EQ(ProgramProfile()->GetProfileString("Settings", "Manufacturer"), "Brevann");
  EXPECT_EQ(ProgramProfile()->GetProfileString("Settings", "Terminal"), "SimCE");
  EXPECT_EQ(ProgramProfile()->GetProfileString("Settings", "Radio"), "Sim");
  EXPECT_EQ(ProgramProfile()->GetProfileInt("Settings", "Emulation", 0), 100);
}

TEST_F(Catalogue, ArbitraryCataloguesNeverBreakTheReaders) {
  // Real folders for the choice used below, so that wildcard lines have directories to search.
  folders({"A", "A/B"});
  // The fixed seed gives the same texts in each run, so a failure can be repeated.
  std::mt19937 rng(7);
  // Characters that matter to the readers: header and comment signs, wildcards, line ends and the
  // letters of the keys. They are drawn one at a time, which makes brackets and breaks frequent.
  const std::string alphabet = "[];=*~?\\AB\r\n\n#%sDnCmd=TERMSUB=CheckTerm=trueCE=x.bin ";
  for (int round = 0; round < 300; ++round) {
    std::string text;
    size_t len = rng() % 1500;
    // About one character in five is an arbitrary byte, nul and values above 127 included.
    for (size_t i = 0; i < len; ++i) text += rng() % 5 == 0 ? char(rng() % 256) : alphabet[rng() % alphabet.size()];
    CTerminalCatalogue c;
    c.ReadText(text);
    for (const CatalogueSection& s : c.Sections()) {
      // The bounds that must hold for any input: at most four fields, and no line longer than the
      // 259 characters of one piece.
      ASSERT_LE(s.header.count, 4);
      for (const std::string& l : s.lines) ASSERT_LE(l.size(), 259u);
    }
    // Alternates between the section's own templates and testdown. The results here and below are
    // not compared; the point is that the calls return whatever the text.
    CatalogueLoadRules r = ReadLoadRules(c, {"A", "B", "C", 100}, round % 2 == 0);
    for (const CatalogueItem& i : r.items) ExpandCatalogueFile(i.folder, i.text);
    OfferedSections(c);
  }
}

}  // namespace
