// The translation of old configuration lines (term.cfg) through the import
// table: every conversion, shortened and mixed-case names, the kinds, the
// symbology and scan-terminator order rules, and arbitrary lines under the
// sanitizers.
#include <gtest/gtest.h>

#include <random>

#include "config_import.h"

namespace {

// Feeds old-style setting lines to CConfigImporter and checks two results for each: the kind it
// returns and the text it leaves in the output string. Most tests list Case rows and pass them to
// run() with one importer, which remembers earlier lines, so the order of rows is part of what is
// tested. In these rows kinds 1 and 3 come with a translated "key=value;" line, and kinds 0 and 6
// with empty text. Other tests check the layout of kImportTable, the splitting of translated
// lines, and random input.
struct Case {
  const char* line;
  int kind;
  const char* out;
};

// The importer comes by reference so that its state carries from row to row. The one output string
// is reused too, so a row expecting "" after a translated one also proves that ImportLine clears
// old text. EXPECT lets the remaining rows run after a mismatch, so one wrong enabling row can
// make later rows fail as well.
void run(CConfigImporter& importer, const std::vector<Case>& cases) {
  std::string out;
  for (const Case& c : cases) {
    EXPECT_EQ(importer.ImportLine(c.line, out), c.kind) << c.line;
    EXPECT_EQ(out, c.out) << c.line;
  }
}

TEST(ImportTable, HoldsItsEntriesInOrderByKind) {
  // Indexed directly by kind, so seven slots cover 0 to 6.
  int kinds[7] = {};
  // Starts equal to order[0], so the first entry does not count as a change of kind.
  int last_kind_seen = 1;
  const int order[] = {1, 3, 0, 6};
  int at = 0;
  for (const ImportEntry& e : kImportTable) {
    ++kinds[e.kind];
    // Each change must lead to the next kind in order: going from 1 to 3 moves at to 1, where
    // order[1] is 3. A kind that comes back after its block therefore fails.
    if (e.kind != last_kind_seen) {
      // Stops the test before ++at could read past the four elements: with at already 3, a further
      // change gives 4 < 4.
      ASSERT_LT(at + 1, 4);
      EXPECT_EQ(e.kind, order[++at]) << e.name;
      last_kind_seen = e.kind;
    }
    // Exactly the kinds that produce a translated line carry a key to write; kinds 0 and 6 hold
    // null.
    EXPECT_EQ(e.key != nullptr, e.kind == 1 || e.kind == 3) << e.name;
  }
  // The four counts add up to 254, which makes 253 the last index checked below. Adding or
  // removing an entry means updating its count and that index together.
  EXPECT_EQ(kinds[1], 80);
  EXPECT_EQ(kinds[3], 90);
  EXPECT_EQ(kinds[0], 65);
  EXPECT_EQ(kinds[6], 19);
  EXPECT_STREQ(kImportTable[0].name, "terminaltype");
  EXPECT_STREQ(kImportTable[253].name, "breakkey");
}

TEST(ImportLine, ConversionsOfTheDocumentKeys) {
  CConfigImporter importer;
  // Numeric rows show the arithmetic: sleeptimeout=5 gives 5 * 60 = 300 and text gives 0; an edge
  // of 10 gives 9, counting from zero, and 0 stays 0 instead of going negative. Quoted values end
  // at the closing quote, or at the end of the line if there is none.
  run(importer, {
      {"TerminalType=HP", 1, "emul=hp700;"},
      {"terminaltype=VT220", 1, "emul=vt220;"},
      {"terminaltype=ansi", 1, "emul=vt100;"},
      {"localecho=ON", 1, "hdx=on;"},                          // LOW
      {"mapunderline=yes", 1, "atr_msk=20;"},                  // ULINE
      {"mapunderline=no", 1, "atr_msk=16;"},
      {"autosend=Enable", 1, "auto_xmit=1;"},                  // E
      {"autosend=disable", 1, "auto_xmit=0;"},
      {"controlcodes=8", 1, "control8=1;"},                    // C8
      {"controlcodes=7", 1, "control8=0;"},
      {"backspacekey=Delete", 1, "bkspdel=1;"},                // BKSP
      {"warningbells=YES", 1, "bellmode=spec1;"},              // WARN
      {"warningbells=no", 1, "bellmode=off;"},
      {"capslock=On", 1, "casecnv=upper;"},                    // CAPS
      {"capslock=off", 1, "casecnv=none;"},
      {"autologinname=Yes", 1, "autologinname=1;"},            // Y
      {"loginprompt=Login:", 1, "AutoNamePrompt=Login:;"},     // kept as read
      {"   KeyClicks   = Yes", 1, "keyclick=on;"},             // YO, name trimmed and lower-cased
      {"keyclicks=no", 1, "keyclick=off;"},
      {"sleeptimeout=5", 1, "power=300;"},                     // MIN60
      {"sleeptimeout=x", 1, "power=0;"},
      {"silentmode=yes", 1, "bellmode=off;"},                  // SILENT
      {"silentmode=no", 1, "bellmode=bell;"},
      {"printertype=PS1004", 1, "ptype=ps1004;"},              // PRINTER
      {"printertype=Trekmont", 1, "ptype=stellum;"},
      {"printertype=skerrin", 1, "ptype=stellum;"},
      {"printertype=ComtecRF", 1, "ptype=comtec(S);"},
      {"printertype=Other9", 1, "ptype=other9;"},
      {"resetrequired=OnAllMessages", 1, "reset=2;"},          // RESET as the Reset radio reads it
      {"resetrequired=onerrors", 1, "reset=0;"},
      {"resetrequired=automatic", 1, "reset=1;"},
      {"enablescrolling=yes", 1, "quad=on;"},                  // SCROLL
      {"enablescrolling=no", 1, "quad=hard;"},
      {"fixedscreenmode=yes", 1, "quad=lock;"},                // FIXED
      {"fixedscreenmode=no", 1, "quad=on;"},
      {"fixedscreentopedge=1", 1, "locky=0;"},                 // EDGE
      {"fixedscreenleftedge=10", 1, "lockx=9;"},
      {"fixedscreenleftedge=0", 1, "lockx=0;"},
      {"lrtscannertype=ContactWithPulse", 1, "stype=Contact/P;"},  // SCANNER
      {"scannertype=contactwithoutpulse", 1, "stype=Contact/NP;"},
      {"3310scannertype=AutoWithPulse", 1, "stype=Auto/P;"},
      {"3900scannertype=autowithoutpulse", 1, "stype=Auto/NP;"},
      {"3100scannertype=WandSimulator", 1, "stype=WandSim;"},
      {"scannertype=laseronly", 1, "stype=Laser;"},
      {"scannertype=anything", 1, "stype=Laser;"},
      {"oversizedscanning=Truncate", 1, "overscan=1;"},        // OVER
      {"oversizedscanning=split", 1, "overscan=2;"},
      {"oversizedscanning=no", 1, "overscan=0;"},
      {"disabledataids=no", 1, "no_dataids=1;"},               // always 1
      {"disabledataids=yes", 1, "no_dataids=1;"},
      {"loginname=\"John Smith\" trailing", 1, "AutoName=John Smith;"},
      {"loginname=\"open quote", 1, "AutoName=open quote;"},
      {"answerback=ABC def", 1, "ansbak=ABC;"},                // one blank-free word
      {"answerback=  spaced", 1, "ansbak=spaced;"},
      {"TERMINALT=vt220", 1, "emul=vt220;"},                   // a shortened name finds its entry
      {"tcpkeep=enable", 1, "pingka=1;"},
  });
}

TEST(ImportLine, KindsAndIgnoredLines) {
  CConfigImporter importer;
  // Names match in one direction only: a line may shorten a table name, but "keyclicksx", which
  // extends one, is unknown and gives 0. In "\x01x" the escape ends before the x, so that macro
  // begins with the byte 1 followed by a letter.
  run(importer, {
      {"=vt220", 0, ""},                       // an empty name is no setting
      {"  = x", 0, ""},
      {"nosuchsetting=1", 0, ""},
      {"keyclicksx=yes", 0, ""},               // longer than every old name
      {"#terminaltype=hp", 6, ""},
      {"[section]", 6, ""},
      {" \t\r\n", 6, ""},
      {"", 6, ""},
      {"programsetup=yes", 6, ""},
      {"breakkey=3", 6, ""},
      {"scan_id_code39=A", 0, ""},
      {"code39_preampblestring=xx", 0, ""},
      {"keymacro 4000=abc", 0, ""},            // MACRO: reported
      {"keymacro 4000=#abc", 6, ""},           // MACRO: a comment macro is ignored
      {"keymacro 4000=\x01x", 6, ""},
      {"eanucc128_scansstripstart=0", 6, ""},  // KEEPZ
      {"eanucc128_scansstripstart=2", 0, ""},
      {"loginname=", 6, ""},                   // an empty value stores nothing
      {"answerback", 6, ""},
      {"keyclicks", 1, "keyclick=off;"},       // a conversion gives a value
  });
}

TEST(ImportLine, SymbologyOptionsFollowTheirEnablingLine) {
  CConfigImporter importer;
  // The same code39_minlength=4 row gives 6 before the enabling line and 3 after it, and enabling
  // code39 does nothing for upca. The disabling line itself returns 6 but still changes the state.
  run(importer, {
      {"symbology_code39=disable", 6, ""},
      {"code39_minlength=4", 6, ""},
      {"code39_scansstripstart=1", 6, ""},
      {"symbology_code39=Enable", 3, "dc_code39_state=1;"},
      {"code39_minlength=4", 3, "dc_code39_minlen=4;"},
      {"code39_full_ascii=yes", 3, "dc_code39_depend=1;"},
      {"code39_scansstripstart=1", 3, "I_sbeg=1;"},
      {"upca_ret_cd=yes", 6, ""},              // upca not enabled
      {"bidirredundancy=yes", 3, "dc_bidir_red=1;"},  // no symbology of its own
      {"upc_ean_supp_mode=SuppsOptional", 3, "dc_supps_depend=2;"},  // SUPP
      {"upc_ean_supp_mode=onlysupplabels", 3, "dc_supps_depend=1;"},
      {"upc_ean_supp_mode=x", 3, "dc_supps_depend=0;"},
      {"symbology_code39=disable", 6, ""},
      {"code39_maxlength=40", 6, ""},  // disabled again: its options are ignored
  });
  // Each importer starts with every symbology clear.
  CConfigImporter next;
  run(next, {{"code39_minlength=4", 6, ""}});
}

TEST(ImportLine, ScanTerminatorCountsOnlyAfterAddScanTerminatorYes) {
  CConfigImporter importer;
  // Unlike a disabled symbology, addscanterminator=No is itself translated, yet the terminator
  // after it is still ignored.
  run(importer, {
      {"scanterminator=Enter", 6, ""},
      {"addscanterminator=No", 1, "addscanterm=no;"},
      {"scanterminator=Enter", 6, ""},
      {"addscanterminator=YES", 1, "addscanterm=yes;"},
      {"scanterminator=Enter", 1, "scank=Enter;"},  // value as written
  });
}

TEST(ImportLine, SplitsTranslatedLines) {
  std::string k, v;
  EXPECT_TRUE(SplitImportedLine("emul=vt220;", k, v));
  EXPECT_EQ(k + "|" + v, "emul|vt220");
  // The split is at the first equals sign, so later ones stay in the value, and the closing
  // semicolon is dropped.
  EXPECT_TRUE(SplitImportedLine("a=b=c;", k, v));
  EXPECT_EQ(v, "b=c");
  // An empty value, an empty name and an empty line are each refused, so a true result means both
  // parts hold text.
  EXPECT_FALSE(SplitImportedLine("a=;", k, v));
  EXPECT_FALSE(SplitImportedLine("=b;", k, v));
  EXPECT_FALSE(SplitImportedLine("", k, v));
}

TEST(ImportLine, ArbitraryLinesNeverBreakIt) {
  // The fixed seed repeats the same lines on each run, so a failure can be reproduced.
  std::mt19937 rng(254);
  // The equals sign and the quote appear twice to be drawn more often, as they steer the parsing.
  const std::string alphabet = "==\"\" \t#[;abcdefghijklmnopqrstuvwxyz_0123456789";
  std::vector<std::string> names;
  for (const ImportEntry& e : kImportTable) names.push_back(e.name);
  // One importer serves all rounds, so a failure may depend on state set by earlier lines, not
  // just on the last one.
  CConfigImporter importer;
  std::string out;
  for (int round = 0; round < 20000; ++round) {
    std::string line;
    // About half the lines begin with 1 to 12 leading characters of a real name, which reaches the
    // shortened-name matching; substr simply stops at the end of a shorter name.
    if (rng() % 2) line = names[rng() % names.size()].substr(0, 1 + rng() % 12) + "=";
    size_t len = rng() % 300;
    // About one character in ten is an arbitrary byte, NUL and values above 127 included.
    for (size_t i = 0; i < len; ++i) line += rng() % 10 == 0 ? char(rng() % 256) : alphabet[rng() % alphabet.size()];
    int kind = importer.ImportLine(line, out);
    ASSERT_TRUE(kind == 0 || kind == 1 || kind == 3 || kind == 6) << kind;
    // A line can reach 12 + 1 + 299 = 312 characters, more than the 263 allowed here, so a long
    // value copied whole could break this bound.
    ASSERT_LE(out.size(), 64u + 199u);
    if (kind == 1 || kind == 3) {
      std::string k, v;
      // Ties the two functions together: whatever ImportLine reports as translated must split into
      // a non-empty key and value.
      ASSERT_TRUE(SplitImportedLine(out, k, v)) << out;
    }
  }
}

}  // namespace
