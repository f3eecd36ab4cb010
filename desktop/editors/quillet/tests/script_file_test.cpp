// The script file as the editor writes and reads it: the command table and
// the variable names, the line of every kind and its list text, which lines
// are commands (those the interpreter reads as the command's own line) and
// which are kept as they stand, what a save rewrites (only what changed,
// the rest byte for byte), the indentation that gives way to long lines,
// the checks and their messages (none for a command as read), protected
// Host Send texts, and files the editor writes run through the engine's own
// script interpreter.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "dblog.h"
#include "dialog.h"
#include "fake_services.h"
#include "port.h"
#include "script_model.h"
#include "tip.h"

namespace {

// A command of a kind whose arguments are given as the prompts would give
// them (an empty list keeps the kind's defaults).
struct Cmd {
  const char* kind;
  std::vector<std::string> args;
};

void build(CScriptModel& m, const std::vector<Cmd>& cmds) {
  m.Clear();
  for (const Cmd& c : cmds) {
    int kind = ScriptKindOf(c.kind);
    EXPECT_GE(kind, 0) << c.kind;
    auto cmd = m.Create(kind);
    if (!c.args.empty()) {
      std::array<std::string, 4> texts = cmd->Args();
      for (size_t i = 0; i < c.args.size() && i < 4; ++i) texts[i] = c.args[i];
      cmd->AssignArguments(texts);
    }
    m.commands.push_back(std::move(cmd));
  }
}

// "Kind: a|b|c" per command, or "kept: text".
std::vector<std::string> describe(const CScriptModel& m) {
  std::vector<std::string> v;
  for (const auto& c : m.commands) {
    if (c->Kind() < 0) {
      v.push_back("kept: " + c->DisplayText());
      continue;
    }
    std::string s = c->KindName() + ":";
    for (int i = 0; i < c->ArgCount(); ++i) s += (i ? "|" : " ") + c->Arg(i);
    v.push_back(s);
  }
  return v;
}

// The protected form of a text from its definition: each byte XOR
// base ^ ((i * step + add) & 0xFF), in hexadecimal, after "~^".
std::string protect(const std::string& plain, uint8_t base, uint8_t step, uint8_t add) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out = "~^";
  for (size_t i = 0; i < plain.size(); ++i) {
    uint8_t b = uint8_t(uint8_t(plain[i]) ^ uint8_t(base ^ ((i * step + add) & 0xFF)));
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

TEST(ScriptCommandTable, ThirtyOneRowsWithTheirTextsAndAnEmptyRow) {
  const char* rows[][3] = {
      {"Label", "label", "Identifies a position in the script"},
      {"Goto", "goto", "Sends control to the label specified"},
      {"On Fail", "onfail", "Label to goto when an error occurs"},
      {"Equals", "equal", "Does a variable match a value"},
      {"If", "compare", "Compare a variable and a value"},
      {"Set Var", "setparm", "Sets the value of a variable"},
      {"Change Var", "modify", "Adds to or subtacts from a variable"},
      {"Concat", "concat", "Adds a string to the end of a variable"},
      {"Insert", "insert", "Adds a string to the start of a variable"},
      {"Session", "session", "Starts standard host screen processing"},
      {"Host On", "host on", "Establishes a connection with the host"},
      {"Host Off", "host off", "Disconnects from the host"},
      {"Host Scan", "host scan", "Search for text on the host screen"},
      {"Host Update", "host update", "Waits for host screen to update"},
      {"Host Send", "host send", "Sends data to the host"},
      {"Host Copy", "host copy", "Copy text from the host screen"},
      {"Host State", "host state", "Get the state of the host connection"},
      {"Settle", "settle", "Ignore host screen updates"},
      {"Term Enable", "term enable", "Initializes terminal communications"},
      {"Term Clear", "term clear", "Clears the terminal screen"},
      {"Term Display", "term display", "Displays data on the terminal screen"},
      {"Term Input", "term input", "Prompts for input on the terminal"},
      {"Term No Echo", "term noecho", "Prompts for hidden input on the terminal"},
      {"Term Wait", "term wait", "Waits for input on the terminal"},
      {"Term Logoff", "term logoff", "Logs the terminal off the RF network"},
      {"Term Beep", "term beep", "Sounds the terminal speaker"},
      {"Exit", "exit", "Terminate the script"},
      {"Sleep", "sleep", "Causes script execution to pause"},
      {"Var Char", "parmchar", "Sets the variable indicator character"},
      {"Log", "log", "Write a message to the debug log file"},
      {"Comment", "#", "Puts a note in the script"},
  };
  ASSERT_EQ(kScriptCommandCount, 31);
  for (int i = 0; i < 31; ++i) {
    EXPECT_STREQ(ScriptCommandTable[i].display, rows[i][0]) << i;
    EXPECT_STREQ(ScriptCommandTable[i].keyword, rows[i][1]) << i;
    EXPECT_STREQ(ScriptCommandTable[i].description, rows[i][2]) << i;
    EXPECT_EQ(ScriptKindOf(rows[i][0]), i);
  }
  EXPECT_STREQ(ScriptCommandTable[31].display, "");
  EXPECT_STREQ(ScriptCommandTable[31].keyword, "");
  EXPECT_STREQ(ScriptCommandTable[31].description, "");
}

TEST(ScriptVariables, EditorNamesAndFileCharacters) {
  const std::pair<const char*, char> pairs[] = {{"var00", '0'}, {"var09", '9'}, {"var10", 'a'},
                                                {"var12", 'c'}, {"var35", 'z'}, {"varEntry", '*'}};
  for (auto [name, c] : pairs) {
    EXPECT_EQ(VariableChar(name), c) << name;
    EXPECT_EQ(VariableName(c), std::string(name)) << c;
  }
  for (const char* bad : {"var36", "var1", "var001", "VAR01", "varentry", "var0a", "", "$c", "c"})
    EXPECT_FALSE(VariableChar(bad)) << bad;
  for (char bad : {'A', 'Z', '#', ' ', '$', '\0', '-'}) EXPECT_FALSE(VariableName(bad)) << int(bad);
  ASSERT_EQ(ScriptVariableNames().size(), 37u);
  EXPECT_EQ(ScriptVariableNames().front(), "var00");
  EXPECT_EQ(ScriptVariableNames()[35], "var35");
  EXPECT_EQ(ScriptVariableNames().back(), "varEntry");
  EXPECT_EQ(HostSendKeys().size(), 43u);
  EXPECT_EQ(HostSendKeys()[2], "pf1");
  EXPECT_EQ(HostSendKeys()[25], "pf24");
  EXPECT_EQ(HostSendKeys().back(), "noop");
}

// Every kind with its defaults: the file line and the script list's text.
TEST(ScriptWriting, EveryKindsDefaultLineAndListText) {
  const char* expected[][2] = {
      {"label Label1", "Label1:"},
      {"     goto ???", "goto ???"},
      {"     onfail ???", "On failure goto ???"},
      {"     equal 0,-,???;", "If var00 = [] goto ???"},
      {"     compare 0,=,NULL,???;", "If var00 = [] goto ???"},
      {"     setparm 0,-;", "var00 = []"},
      {"     modify 0,+,1;", "var00 = var00 + 1"},
      {"     concat 0,-;", "Add '' to the end of var00"},
      {"     insert 0,-;", "Add '' to the start of var00"},
      {"     session", "Start normal host screen processing"},
      {"     host on", "Establish communications with the host"},
      {"     host off", "Disconnect communications with the host"},
      {"     host scan 0,23,-,???;", "If [] is found on host rows 0-23, goto ???"},
      {"     host update 2", "Wait 2 half seconds for a host update"},
      {"     host send 0,-,enter;", "Fill host field 0 with []. Send enter key"},
      {"     host copy 0,0,3,0;", "Copy 3 character(s) from row 0, column 0 into var00"},
      {"     host state -,???;", "If host state = [] goto ???"},
      {"     settle 5", "Ignore host screen updates for 5 tenths of a second"},
      {"     term enable", "Initialize terminal communications"},
      {"     term clear", "Clear the terminal screen"},
      {"     term display 1,$0;", "Display [var00] on terminal row 1"},
      {"     term input 0,1,1,10;", "Prompt for var00 at row 1, col 1. 10 characters"},
      {"     term noecho 0,1,1,10;", "Prompt for var00 at row 1, col 1. 10 hidden characters"},
      {"     term wait", "Wait for input on the terminal"},
      {"     term logoff", "Log the terminal off of the RF network"},
      {"     term beep 1", "Beep 1 time(s)"},
      {"     exit", "Exit"},
      {"     sleep 1", "Sleep for 1 second(s)"},
      {"     parmchar $;", "Variable indicator is '$'"},
      {"     log -", "Log []"},
      {"# ", "# "},
  };
  CScriptModel m;
  for (int k = 0; k < kScriptCommandCount; ++k) {
    auto cmd = m.Create(k);
    EXPECT_EQ(cmd->FileLine('$'), expected[k][0]) << ScriptCommandTable[k].display;
    EXPECT_EQ(cmd->DisplayText(), expected[k][1]) << ScriptCommandTable[k].display;
    EXPECT_EQ(cmd->CheckMessage(), "") << ScriptCommandTable[k].display;
  }
}

TEST(ScriptWriting, ConversionsIndentationAndLineEnds) {
  struct Case {
    std::vector<Cmd> cmds;
    std::string file;
  } cases[] = {
      // A new, empty script is one empty line.
      {{}, "\r\n"},
      // var12 as a variable is c, as a value $c, and #c after a parmchar #.
      {{{"Equals", {"var12", "", "x"}}, {"Set Var", {"var00", "var12"}}, {"Var Char", {"#"}},
        {"Set Var", {"var07", "var12"}}, {"Insert", {"varEntry", "varEntry"}}},
       "     equal c,-,x;\r\n     setparm 0,$c;\r\n     parmchar #;\r\n     setparm 7,#c;\r\n     insert *,#*;\r\n\r\n"},
      // Values that are no variable name stay as typed.
      {{{"Set Var", {"var00", "$U"}}, {"Set Var", {"var01", "var36"}}, {"Log", {"varEntry"}}, {"Log", {"$1"}}},
       "     setparm 0,$U;\r\n     setparm 1,var36;\r\n     log $*\r\n     log $1\r\n\r\n"},
      // Labels and comments stand at the left; an empty comment is "# ".
      {{{"Label", {"top"}}, {"Comment", {"a, b; c"}}, {"Comment", {""}}, {"Goto", {"top"}}},
       "label top\r\n# a, b; c\r\n# \r\n     goto top\r\n\r\n"},
      // If's empty value is the interpreter's "NULL"; a "-" stays itself.
      {{{"If", {"var01", "$=", "", "yes"}}, {"If", {"var01", "$!=", "-", "no"}}},
       "     compare 1,$=,NULL,yes;\r\n     compare 1,$!=,-,no;\r\n\r\n"},
      // Change Var's "-"; Exit's two ends.
      {{{"Change Var", {"var07", "-", "2"}}, {"Exit", {"fail"}}, {"Exit", {"normal"}}},
       "     modify 7,-,2;\r\n     exit fail\r\n     exit\r\n\r\n"},
  };
  for (const Case& c : cases) {
    CScriptModel m;
    build(m, c.cmds);
    EXPECT_EQ(m.WriteText(), c.file);
    // The indicator starts as "$" at every save.
    EXPECT_EQ(m.WriteText(), c.file);
  }
}

// A line is shown as a command only when the command's own line reads, by
// the interpreter's reading, as the line does; every other line that is not
// blank is a kept line, shown as it stands.
TEST(ScriptReading, ALineIsACommandOnlyWhereTheInterpreterReadsItSo) {
  const std::string line_98 = "setparm 1," + std::string(87, 'v') + ";";  // 98 characters
  const std::string line_99 = "setparm 1," + std::string(88, 'v') + ";";
  struct Case {
    std::string file;
    std::vector<std::string> read;
  } cases[] = {
      // Indented host on and host off, with blanks and tabs; blanks between
      // the words and after the line are the interpreter's too.
      {"     host on\r\n\t host off\r\nsleep\t2 \r\nhost  send 1,x,tab;\r\n",
       {"Host On:", "Host Off:", "Sleep: 2 ", "kept: host  send 1,x,tab;"}},
      // "-" reads as empty.
      {"equal c,-,x;\r\nsetparm 1,-;\r\n", {"Equals: var12||x", "Set Var: var01|"}},
      // If: "NULL" is the empty text, "-" a text.
      {"compare 1,$=,NULL,y;\r\ncompare 1,$=,-,y;\r\n", {"If: var01|$=||y", "If: var01|$=|-|y"}},
      // Change Var's "-" and a Var Char "-" are themselves.
      {"modify 7,-,2;\r\nparmchar -;\r\n", {"Change Var: var07|-|2", "Var Char: -"}},
      // The indicator of the lines after a parmchar (a kept one too); a value
      // in another form stays text.
      {"setparm 1,$c;\r\nparmchar #;\r\nsetparm 1,#c;\r\nsetparm 2,$c;\r\nsetparm 3,#*;\r\nsetparm 4,#Q;\r\n"
       "parmchar %\r\nsetparm 5,%d;\r\n",
       {"Set Var: var01|var12", "Var Char: #", "Set Var: var01|var12", "Set Var: var02|$c", "Set Var: var03|varEntry",
        "Set Var: var04|#Q", "kept: parmchar %", "Set Var: var05|var13"}},
      // A comment keeps its commas and semicolons.
      {"# a, b; c\r\n  # indented\r\n", {"Comment: a, b; c", "Comment: indented"}},
      // Exit and exit fail; labels.
      {"exit\r\nexit fail\r\nlabel top\r\n", {"Exit: normal", "Exit: fail", "Label: top"}},
      // 98 characters are read at once.
      {line_98 + "\r\n", {"Set Var: var01|" + std::string(87, 'v')}},
      // Kept: an unknown verb that begins like a keyword.
      {"gotoxy 1,1\r\nlogoff\r\nlabel:top\r\nhostess\r\n",
       {"kept: gotoxy 1,1", "kept: logoff", "kept: label:top", "kept: hostess"}},
      // Kept: missing fields the editor would fill with defaults.
      {"host send 1,abc;\r\nterm input 1,2,1;\r\nsleep\r\nsettle\r\nhost update\r\nterm beep\r\nhost copy 5;\r\n"
       "setparm 1\r\n",
       {"kept: host send 1,abc;", "kept: term input 1,2,1;", "kept: sleep", "kept: settle", "kept: host update",
        "kept: term beep", "kept: host copy 5;", "kept: setparm 1"}},
      // Kept: a ";" or more that the interpreter reads as part of the
      // argument; an empty field the editor would write as "-"; text after
      // a command without arguments.
      {"exit fail;\r\nlabel done;\r\nonfail bad;\r\nsleep 5;\r\nconcat 1,;\r\nhost scan 1,2,,lbl;\r\nhost on now\r\n",
       {"kept: exit fail;", "kept: label done;", "kept: onfail bad;", "kept: sleep 5;", "kept: concat 1,;",
        "kept: host scan 1,2,,lbl;", "kept: host on now"}},
      // Kept: a comment the editor would write otherwise.
      {"#no space comment\r\n#\r\n", {"kept: #no space comment", "kept: #"}},
      // Kept: a line longer than the terminal reads at once.
      {line_99 + "\r\n# " + std::string(118, 'n') + "\r\n", {"kept: " + line_99, "kept: # " + std::string(118, 'n')}},
      // Kept: a last line without its end, which the terminal reads without
      // its last character.
      {"host on\r\nexit", {"Host On:", "kept: exit"}},
      // Kept: a NUL, which ends the text the terminal reads.
      {std::string("host on\0 junk\r\nterm wait\r\n", 26), {"kept: " + std::string("host on\0 junk", 13), "Term Wait:"}},
      // Kept: lines without a command; empty and blank lines are not shown;
      // LF alone ends a line too.
      {"term test cfg,scn;\r\n\r\n   \r\n  filter 3\r\nfilter\nbogus words\r\nhost\r\n",
       {"kept: term test cfg,scn;", "kept:   filter 3", "kept: filter", "kept: bogus words", "kept: host"}},
      // Kept: lines whose variable or choice the prompts cannot show.
      {"setparm Q,1;\r\nsetparm -,1;\r\nhost send 0,x,pf25;\r\ncompare 1,==,2,x;\r\nexit now\r\n",
       {"kept: setparm Q,1;", "kept: setparm -,1;", "kept: host send 0,x,pf25;", "kept: compare 1,==,2,x;",
        "kept: exit now"}},
  };
  for (const Case& c : cases) {
    CScriptModel m;
    m.ReadText(c.file);
    EXPECT_EQ(describe(m), c.read) << c.file;
    // Nothing changed, nothing written otherwise.
    EXPECT_EQ(m.WriteText(), c.file);
  }
}

// What a save writes for each change of the script list, from one file with
// blank lines, LF ends, its own indentation and a last empty line.
TEST(ScriptWriting, ASaveRewritesOnlyWhatTheUserChanged) {
  const std::string file = "label top\n\thost on\n\n  setparm 1,$c;\nexit fail;\nhost off\n\n";
  struct Case {
    const char* what;
    std::function<void(CScriptModel&)> change;
    std::string written;
  } cases[] = {
      {"nothing", [](CScriptModel&) {}, file},
      {"one value: that line alone, in the editor's form",
       [](CScriptModel& m) { m.commands[2]->AssignArguments({"var01", "var13", "", ""}); },
       "label top\n\thost on\n\n     setparm 1,$d;\nexit fail;\nhost off\n\n"},
      {"a value changed and changed back: the line as read",
       [](CScriptModel& m) {
         m.commands[2]->AssignArguments({"var01", "x", "", ""});
         m.commands[2]->AssignArguments({"var01", "var12", "", ""});
       },
       file},
      {"added at the end: after the last entry, before the blank line",
       [](CScriptModel& m) { m.commands.push_back(m.Create(kSession)); },
       "label top\n\thost on\n\n  setparm 1,$c;\nexit fail;\nhost off\n     session\n\n"},
      {"added at the top and in the middle",
       [](CScriptModel& m) {
         m.commands.insert(m.commands.begin() + 2, m.Create(kTermClear));
         m.commands.insert(m.commands.begin(), m.Create(kComment));
       },
       "# \nlabel top\n\thost on\n     term clear\n\n  setparm 1,$c;\nexit fail;\nhost off\n\n"},
      {"deleted: the line goes, the blank lines stay",
       [](CScriptModel& m) { m.commands.erase(m.commands.begin() + 1); },
       "label top\n\n  setparm 1,$c;\nexit fail;\nhost off\n\n"},
      {"moved down and up: the lines as read, in the new order",
       [](CScriptModel& m) {
         std::swap(m.commands[1], m.commands[2]);
         std::swap(m.commands[3], m.commands[4]);
       },
       "label top\n  setparm 1,$c;\n\thost on\nhost off\n\nexit fail;\n\n"},
      {"a parmchar put before a variable's line re-spells it",
       [](CScriptModel& m) {
         auto p = m.Create(kVarChar);
         p->AssignArguments({"#", "", "", ""});
         m.commands.insert(m.commands.begin() + 1, std::move(p));
       },
       "label top\n     parmchar #;\n\thost on\n\n     setparm 1,#c;\nexit fail;\nhost off\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CScriptModel m;
    m.ReadText(file);
    ASSERT_EQ(describe(m), (std::vector<std::string>{"Label: top", "Host On:", "Set Var: var01|var12",
                                                     "kept: exit fail;", "Host Off:"}));
    c.change(m);
    EXPECT_EQ(m.WriteText(), c.written);
  }
}

// The five blanks give way to the text: a line of 94 to 98 characters is
// written with fewer, never past the 98 the terminal reads as one line.
TEST(ScriptWriting, TheIndentationGivesWayToLongLines) {
  for (size_t text = 90; text <= 98; ++text) {
    SCOPED_TRACE(text);
    CScriptModel m;
    build(m, {{"Log", {std::string(text - 4, 'g')}}});  // "log " and the text
    ASSERT_EQ(m.commands[0]->CheckMessage(), "");
    const std::string line = m.commands[0]->FileLine('$');
    EXPECT_EQ(line.size(), std::min<size_t>(text + 5, 98));
    EXPECT_EQ(line.substr(line.size() - text), "log " + std::string(text - 4, 'g'));
    EXPECT_EQ(m.WriteText(), line + "\r\n\r\n");
  }
}

TEST(ScriptReading, KeptLinesAreWrittenBackUnchangedAtTheirPlace) {
  CScriptModel m;
  const std::string file = "term enable\r\nterm test a,b;\r\n  filter x\r\n\r\nfoo, bar;\r\nhost on\r\n";
  m.ReadText(file);
  EXPECT_EQ(m.WriteText(), file);
  // Moved and deleted like commands.
  std::swap(m.commands[0], m.commands[1]);
  m.commands.erase(m.commands.begin() + 2);
  EXPECT_EQ(m.WriteText(), "term test a,b;\r\nterm enable\r\n\r\nfoo, bar;\r\nhost on\r\n");
}

// A command read from the file and not changed is written as read, so the
// checks (made for the lines the editor writes) leave it alone; changed, it
// is checked.
TEST(ScriptChecks, ACommandAsReadIsNotChecked) {
  const std::string long_label(45, 'L');
  CScriptModel m;
  m.ReadText("term display 0,x;\r\ngoto " + long_label + "\r\n");
  ASSERT_EQ(describe(m), (std::vector<std::string>{"Term Display: 0|x", "Goto: " + long_label}));
  EXPECT_EQ(m.commands[0]->CheckMessage(), "");
  EXPECT_EQ(m.commands[1]->CheckMessage(), "");
  m.commands[0]->AssignArguments({"0", "y", "", ""});
  EXPECT_EQ(m.commands[0]->CheckMessage(), "The row must be at least 1");
  m.commands[1]->AssignArguments({long_label + "X", "", "", ""});
  EXPECT_EQ(m.commands[1]->CheckMessage(),
            "\"Enter/select the Label to go to\" cannot hold more than 39 characters: the terminal keeps no more of "
            "it.");
}

// Every script the configuration home ships opens as commands the editor
// shows (no kept, grey lines) and reads back the same after a save.
TEST(ScriptReading, TheShippedScriptsOpenWithoutKeptLines) {
  int scripts = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(SHIPPED_HOME)) {
    if (e.path().extension() != ".cmd") continue;
    ++scripts;
    SCOPED_TRACE(e.path().string());
    CScriptModel m;
    ASSERT_TRUE(m.ReadFile(e.path().string()));
    EXPECT_FALSE(m.commands.empty());
    for (const std::string& line : describe(m)) EXPECT_NE(line.rfind("kept: ", 0), 0u) << line;
    CScriptModel again;
    again.ReadText(m.WriteText());
    EXPECT_EQ(describe(again), describe(m));
  }
  EXPECT_GE(scripts, 2);
}

TEST(ScriptReading, TheSameFileFromTwoSavesWhereverTheParmcharLinesStand) {
  const std::vector<std::vector<Cmd>> scripts = {
      {{"Set Var", {"var01", "var12"}}, {"Var Char", {"#"}}, {"Log", {"var01"}}, {"Var Char", {"%"}},
       {"Term Display", {"2", "varEntry"}}, {"Var Char", {"$"}}, {"Insert", {"var12", "var35"}}},
      {{"Var Char", {"!"}}, {"Set Var", {"var01", "var02"}}, {"Comment", {"x, y"}}, {"Label", {"end"}}},
      {{"Log", {"var07"}}, {"Var Char", {"&"}}},
  };
  for (const auto& s : scripts) {
    CScriptModel m;
    build(m, s);
    const std::string first = m.WriteText();
    EXPECT_EQ(m.WriteText(), first);
    CScriptModel again;
    again.ReadText(first);
    EXPECT_EQ(describe(again), describe(m));
    EXPECT_EQ(again.WriteText(), first);
  }
}

TEST(ScriptChecks, EachCheckAndItsMessage) {
  const std::string blank = "Label can not be blank";
  // A value the terminal reads otherwise, refused with its field named by
  // its prompt.
  const auto sep = [](const std::string& prompt, const char* what) {
    return "\"" + prompt + "\" cannot hold " + what + ": the terminal reads the value only up to the first one.";
  };
  const auto label_long = [](const std::string& prompt) {
    return "\"" + prompt + "\" cannot hold more than 39 characters: the terminal keeps no more of it.";
  };
  const auto edge = [](const std::string& prompt, const char* where, const char* what) {
    return "\"" + prompt + "\" cannot " + where + " with " + what + ": the terminal's script step drops it there.";
  };
  const std::string new_value = "Enter the new value or copy another variable";
  const std::string log_data = "Enter the data to write to the log file";
  const std::string label_name = "Enter the name of the new Label";
  const std::string line_long = "The line is longer than the 98 characters a terminal reads as one line";
  const std::string l39(39, 'L'), l40(40, 'L');
  struct Case {
    Cmd cmd;
    std::string message;
  } cases[] = {
      {{"Label", {""}}, blank},
      {{"Label", {"x"}}, ""},
      {{"Goto", {""}}, blank},
      {{"Goto", {"???"}}, ""},  // left at ??? it passes
      {{"On Fail", {""}}, blank},
      {{"Equals", {"var00", "", ""}}, blank},
      {{"If", {"var00", "=", "1", ""}}, blank},
      {{"Host Scan", {"0", "23", "x", ""}}, blank},
      {{"Host State", {"plu", ""}}, blank},
      {{"Term Display", {"0", "x"}}, "The row must be at least 1"},
      {{"Term Display", {"00", "x"}}, ""},  // only the text "0" fails
      {{"Term Input", {"var00", "0", "1", "1"}}, "The row, column and length must be at least 1"},
      {{"Term Input", {"var00", "1", "0", "1"}}, "The row, column and length must be at least 1"},
      {{"Term No Echo", {"var00", "1", "1", "0"}}, "The row, column and length must be at least 1"},
      {{"Term No Echo", {"var00", "01", "x", ""}}, ""},
      {{"Var Char", {""}}, "Must be exactly one character"},
      {{"Var Char", {"ab"}}, "Must be exactly one character"},
      {{"Var Char", {" "}}, "The variable indicator can not be a blank"},
      {{"Var Char", {","}}, sep("Enter the character to denote a script variable", "a comma (,)")},
      {{"Var Char", {"#"}}, ""},
      {{"Set Var", {"var00", "a,b"}}, sep(new_value, "a comma (,)")},
      {{"Concat", {"var00", "a;b"}}, sep("Enter the text to add", "a semicolon (;)")},
      {{"Host Scan", {"0", "23", "Sign,On", "x"}}, sep("Enter the value to search for", "a comma (,)")},
      {{"Label", {"a,b"}}, sep(label_name, "a comma (,)")},
      {{"Comment", {"commas, and; semicolons"}}, ""},
      // A line end or a NUL ends the line, in a comment too.
      {{"Log", {"two\nlines"}}, sep(log_data, "a line break")},
      {{"Comment", {"two\rlines"}}, sep("Enter the comment to appear in the script", "a line break")},
      {{"Set Var", {"var00", std::string("a\0b", 3)}}, sep(new_value, "a NUL character")},
      // The step drops blanks and bytes outside ASCII at the start of a
      // line's argument and at the end of a line without ";".
      {{"Log", {" x"}}, edge(log_data, "begin", "a blank")},
      {{"Log", {"x "}}, edge(log_data, "end", "a blank")},
      {{"Log", {"x\ty"}}, ""},
      {{"Log", {"Gr\xc3\xbc\xc3\x9f"}}, edge(log_data, "end", "a character outside ASCII")},
      {{"Log", {"Gr\xc3\xbc\xc3\x9f" "e"}}, ""},
      {{"Label", {"end "}}, edge(label_name, "end", "a blank")},
      {{"Set Var", {"var00", "x "}}, ""},  // its ";" follows
      {{"Var Char", {"\xa7"}}, edge("Enter the character to denote a script variable", "begin",
                                      "a character outside ASCII")},
      {{"Label", {l39}}, ""},
      {{"Label", {l40}}, label_long(label_name)},
      {{"Goto", {l40}}, label_long("Enter/select the Label to go to")},
      {{"Host State", {"plu", l40}}, label_long("Enter/select the Label to go to if true")},
      {{"Log", {std::string(94, 'g')}}, ""},  // "log " + 94 = 98
      {{"Log", {std::string(95, 'g')}}, line_long},
      {{"Comment", {std::string(97, 'c')}}, line_long},
      // The protected text counts as written: two digits a character.
      {{"Host Send", {"1", "~^" + std::string(40, 'p'), "enter"}}, line_long},
      {{"Host Send", {"1", "~^" + std::string(30, 'p'), "enter"}}, ""},
  };
  for (const Case& c : cases) {
    CScriptModel m;
    build(m, {c.cmd});
    EXPECT_EQ(m.commands[0]->CheckMessage(), c.message) << c.cmd.kind << " " << c.cmd.args[0];
  }
  // The length counts with the indicator in force at the line.
  CScriptModel m;
  build(m, {{"Var Char", {"#"}}, {"Set Var", {"var00", "var12"}}});
  EXPECT_EQ(m.IndicatorAt(m.commands[1].get()), '#');
  EXPECT_EQ(m.commands[1]->LineText('#'), "setparm 0,#c;");
}

TEST(ScriptProtection, TypedSecretsAreStoredProtectedAndNeverShown) {
  struct Case {
    std::string key;  // the profile's Script Key
    uint8_t base, step, add;
  } cases[] = {
      {"", 0xA5, 73, 41},        // the built-in key
      {"5A1C07", 0x5A, 0x1C, 0x07},
      {"5a1c07", 0x5A, 0x1C, 0x07},
      {"XYZ", 0xA5, 73, 41},     // malformed: the built-in key
  };
  for (const Case& c : cases) {
    CScriptModel m;
    m.protect_key = c.key;
    build(m, {{"Host Send", {"1", "~^SECRET42", "enter"}}});
    const std::string want = protect("SECRET42", c.base, c.step, c.add);
    EXPECT_EQ(m.commands[0]->Arg(1), want) << c.key;
    EXPECT_EQ(m.commands[0]->DisplayText(), "Fill host field 1 with [~^********]. Send enter key");
    const std::string file = m.WriteText();
    EXPECT_EQ(file, "     host send 1," + want + ",enter;\r\n\r\n");
    EXPECT_EQ(file.find("SECRET42"), std::string::npos);
    // The prompt shows the stored text; handed back unchanged it stays.
    m.commands[0]->AssignArguments({"1", want, "enter", ""});
    EXPECT_EQ(m.commands[0]->Arg(1), want);
  }
  // A protected text read from a file is kept as it is; a plain one is plain.
  CScriptModel m;
  m.ReadText("host send 1,~^0011AABB,enter;\r\nhost send 2,plain,tab;\r\nsetparm 1,~^SECRET;\r\n");
  EXPECT_EQ(describe(m), (std::vector<std::string>{"Host Send: 1|~^0011AABB|enter", "Host Send: 2|plain|tab",
                                                   "Set Var: var01|~^SECRET"}));
  EXPECT_EQ(m.commands[0]->DisplayText(), "Fill host field 1 with [~^********]. Send enter key");
  EXPECT_EQ(m.WriteText(), "host send 1,~^0011AABB,enter;\r\nhost send 2,plain,tab;\r\nsetparm 1,~^SECRET;\r\n");
}

// ---- Through the engine's interpreter -------------------------------------------

struct Recorder {
  std::vector<std::string> calls;
};
Recorder* rec = nullptr;

// The emulation side of host send, as the emulations do it: a "~^" text is
// unprotected with the engine's routine, a value in the indicator's form is
// the variable's value.
int r_send(const char* arg, const dialog_verb*) {
  char f[3][DIALOG_FIELD_LEN] = {};
  if (split_args(arg, 3, f) < 3) return -1;
  std::string text = std::strncmp(f[1], "~^", 2) == 0 ? dialog_unscramble(f[1]) : dialog_value(f[1]);
  rec->calls.push_back(std::string("send ") + f[0] + " [" + text + "] " + f[2]);
  return 0;
}
int r_verb(const char* arg, const dialog_verb* self) {
  rec->calls.push_back(std::string(self->name) + (*arg ? " " : "") + arg);
  return 0;
}
int r_term(const void*, int) { return 0; }
const dialog_verb_reg k_verbs[] = {
    {dialog_table::top, "session", r_verb}, {dialog_table::top, "settle", r_verb},
    {dialog_table::host, "on", r_verb},     {dialog_table::host, "off", r_verb},
    {dialog_table::host, "send", r_send},   {dialog_table::host, "scan", r_verb},
    {dialog_table::host, "update", r_verb}, {dialog_table::term, "enable", r_verb},
    {dialog_table::term, "wait", r_verb},   {dialog_table::term, "beep", r_verb},
    {dialog_table::top, nullptr, nullptr},
};

class Interpreter : public ::testing::Test {
 protected:
  void SetUp() override {
    db_shutdown();
    port_reset();
    tip_reset_state();
    tip_set_mode(1);
    ASSERT_GE(db_init("\\log\\script.log", 0), 0);
    rec = &r_;
    dialog_dialect d = dialog_dialect_5250();
    d.verbs = k_verbs;
    d.term_send = r_term;
    dialog_init(d);
    dialog_set_debug(0);
  }
  void TearDown() override {
    dialog_reset();
    db_shutdown();
    rec = nullptr;
  }
  // Writes the script as the editor does and runs it to its end.
  void run(CScriptModel& m) {
    std::filesystem::create_directories(svc_.host(kPath).parent_path());
    std::error_code ec;
    ASSERT_TRUE(m.WriteFile(svc_.host(kPath).string(), ec)) << ec.message();
    run_file(kPath);
  }
  // Runs a file of these bytes to its end.
  void run(const std::string& bytes) {
    std::filesystem::create_directories(svc_.host(kPath).parent_path());
    std::ofstream(svc_.host(kPath), std::ios::binary) << bytes;
    run_file(kPath);
  }
  void run_file(const char* path) {
    dialog_init(dialog_get_dialect());  // a new program: the indicator is "$" again
    dialog_begin(path);
    for (int i = 0; i < 500 && (i == 0 || dialog_current()->fp); ++i) dialog_step();
    ASSERT_FALSE(dialog_current()->fp) << "the script did not end";
  }
  std::string log() {
    std::ifstream in(svc_.host("\\log\\script.log"), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static constexpr const char* kPath = "\\Program Files\\Brevann\\ZELCE\\t.cmd";
  fake_services svc_;
  Recorder r_;
};

TEST_F(Interpreter, FilesTheEditorWritesRunAsTheEditorMeansThem) {
  struct Case {
    const char* what;
    std::string key;
    std::vector<Cmd> cmds;
    std::vector<std::pair<const char*, std::string>> parms;
    std::vector<std::string> calls;
    int failures;
  } cases[] = {
      {"variables in both forms, before and after a parmchar",
       "",
       {{"Set Var", {"var07", "OPERATOR"}}, {"Set Var", {"var12", "var07"}}, {"Concat", {"var12", "-01"}},
        {"Var Char", {"#"}}, {"Insert", {"var12", "var07"}}, {"Set Var", {"var35", "$U"}},
        {"Host Send", {"-", "var12", "tab"}}, {"Var Char", {"$"}}, {"Change Var", {"var07", "+", "5"}},
        {"Change Var", {"var07", "-", "2"}}},
       {{"7", "3"}, {"c", "OPERATOROPERATOR-01"}, {"z", "$U"}},
       {"send - [OPERATOROPERATOR-01] tab"},
       0},
      {"an empty If value compares with the empty text",
       "",
       {{"Set Var", {"var01", ""}}, {"If", {"var01", "$=", "", "yes"}}, {"Set Var", {"var02", "no"}},
        {"Goto", {"end"}}, {"Label", {"yes"}}, {"Set Var", {"var02", "yes"}}, {"Label", {"end"}}},
       {{"1", ""}, {"2", "yes"}},
       {},
       0},
      {"an empty Equals value is the empty text; a Goto to ??? is no label",
       "",
       {{"Equals", {"var03", "", "empty"}}, {"Goto", {"???"}}, {"Label", {"empty"}}, {"Set Var", {"var04", "ok"}}},
       {{"4", "ok"}},
       {},
       0},
      {"exit fail fails, exit does not", "", {{"Host On", {}}, {"Exit", {"fail"}}, {"Host Off", {}}}, {}, {"on"}, 1},
      {"a plain exit", "", {{"Exit", {"normal"}}, {"Host Off", {}}}, {}, {}, 0},
      {"a typed secret reaches the host in the clear (built-in key)",
       "",
       {{"Host Send", {"1", "~^SECRET42", "enter"}}, {"Session", {}}},
       {},
       {"send 1 [SECRET42] enter", "session"},
       0},
      {"a typed secret with the site's key",
       "5A1C07",
       {{"Host Send", {"1", "~^SECRET42", "enter"}}},
       {},
       {"send 1 [SECRET42] enter"},
       0},
      {"every emulation verb with its arguments",
       "",
       {{"Term Enable", {}}, {"Host On", {}}, {"Host Update", {"4"}}, {"Settle", {"5"}},
        {"Host Scan", {"0", "23", "Sign On", "x"}}, {"Term Wait", {}}, {"Term Beep", {"2"}}, {"Host Off", {}},
        {"Label", {"x"}}},
       {},
       {"enable", "on", "update 4", "settle 5", "scan 0,23,Sign On,x;", "wait", "beep 2", "off"},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    r_.calls.clear();
    CScriptModel m;
    m.protect_key = c.key;
    build(m, c.cmds);
    dialog_use_configured_key(c.key.c_str());  // as the session does with script_key
    run(m);
    if (HasFatalFailure()) return;
    for (const auto& [name, value] : c.parms) EXPECT_EQ(dialog_parm_str(name), value) << name;
    EXPECT_EQ(r_.calls, c.calls);
    EXPECT_EQ(dialog_current()->fail, c.failures);
    EXPECT_EQ(log().find("unknown command"), std::string::npos) << log();
    EXPECT_EQ(log().find("bad args"), std::string::npos) << log();
  }
}

// The interpreter cuts the last character of every line it reads, so a last
// line without an end reads one character short (`setparm 2,defg` sets
// "def"). A save that must end that line (a line added after it, the line
// moved) writes it as the interpreter read it; changed, it is written whole
// and ended; with nothing after it, it stays as it is. The interpreter runs
// the file before and after: the parameters every untouched line sets and
// the emulation calls stay the same, but for the line added or changed.
TEST_F(Interpreter, ALastLineWithoutItsEndReadsTheSameAfterASave) {
  using Parms = std::vector<std::pair<const char*, std::string>>;
  using Calls = std::vector<std::string>;
  const std::string xs(120, 'x');
  struct Case {
    const char* what;
    std::string file;
    std::vector<std::string> read;  // describe() of the file as read
    std::function<void(CScriptModel&)> change;
    std::string written;
    Parms before, after;
    Calls calls_before, calls_after;
  } cases[] = {
      {"a kept line, an exit added after it",
       "term clear\r\nsetparm 1,abc;\r\nsetparm 2,defg",
       {"Term Clear:", "Set Var: var01|abc", "kept: setparm 2,defg"},
       [](CScriptModel& m) { m.commands.push_back(m.Create(kExit)); },
       "term clear\r\nsetparm 1,abc;\r\nsetparm 2,def\r\n     exit\r\n",
       {{"1", "abc"}, {"2", "def"}}, {{"1", "abc"}, {"2", "def"}}, {}, {}},
      {"a command read from it, a line added after it",
       "log a\nsetparm 2,xyz;;",
       {"Log: a", "Set Var: var02|xyz"},
       [](CScriptModel& m) { m.commands.push_back(m.Create(kHostOn)); },
       "log a\nsetparm 2,xyz;\n     host on\n",
       {{"2", "xyz"}}, {{"2", "xyz"}}, {}, {"on"}},
      {"a line whose end makes no difference keeps its bytes",
       "setparm 1,abc; ",
       {"Set Var: var01|abc"},
       [](CScriptModel& m) { m.commands.push_back(m.Create(kHostOn)); },
       "setparm 1,abc; \r\n     host on\r\n",
       {{"1", "abc"}}, {{"1", "abc"}}, {}, {"on"}},
      {"moved up, it goes as read",
       "setparm 1,a;\r\nsetparm 2,defg",
       {"Set Var: var01|a", "kept: setparm 2,defg"},
       [](CScriptModel& m) { std::swap(m.commands[0], m.commands[1]); },
       "setparm 2,def\r\nsetparm 1,a;\r\n",
       {{"1", "a"}, {"2", "def"}}, {{"1", "a"}, {"2", "def"}}, {}, {}},
      {"read in pieces, a line added after it: cut at the same places",
       "setparm 1," + xs + ";",
       {"kept: setparm 1," + xs + ";"},
       [](CScriptModel& m) { m.commands.push_back(m.Create(kHostOn)); },
       "setparm 1," + xs + "\r\n     host on\r\n",
       {{"1", std::string(88, 'x')}}, {{"1", std::string(88, 'x')}}, {}, {"on"}},
      {"changed by the user: written whole, with its end",
       "log a\r\nterm beep 2;",
       {"Log: a", "Term Beep: 2"},
       [](CScriptModel& m) { m.commands[1]->AssignArguments({"3", "", "", ""}); },
       "log a\r\n     term beep 3\r\n",
       {}, {}, {"beep 2"}, {"beep 3"}},
      {"nothing after it: it stays as it is",
       "log a\r\nsetparm 2,defg",
       {"Log: a", "kept: setparm 2,defg"},
       [](CScriptModel& m) { m.commands[0]->AssignArguments({"b", "", "", ""}); },
       "     log b\r\nsetparm 2,defg",
       {{"2", "def"}}, {{"2", "def"}}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CScriptModel m;
    m.ReadText(c.file);
    EXPECT_EQ(describe(m), c.read);
    r_.calls.clear();
    run(c.file);
    if (HasFatalFailure()) return;
    for (const auto& [name, value] : c.before) EXPECT_EQ(dialog_parm_str(name), value) << name;
    EXPECT_EQ(r_.calls, c.calls_before);

    c.change(m);
    EXPECT_EQ(m.WriteText(), c.written);
    r_.calls.clear();
    run(m);
    if (HasFatalFailure()) return;
    for (const auto& [name, value] : c.after) EXPECT_EQ(dialog_parm_str(name), value) << name;
    EXPECT_EQ(r_.calls, c.calls_after);
  }
}

// The step reads a last line without its end one character short, a jump's
// label search reads it whole: `label end` there is the label "end" to
// every jump. A save that ends that line (a line added after it, the line
// moved up) keeps the name the jumps find; the step runs a label as nothing
// whatever its name. The interpreter runs the file before and after: every
// jump lands and nothing fails.
TEST_F(Interpreter, ALabelOnALastLineWithoutItsEndIsFoundAfterASave) {
  using Parms = std::vector<std::pair<const char*, std::string>>;
  struct Case {
    const char* what;
    std::string file;
    std::vector<std::string> read;  // describe() of the file as read
    std::function<void(CScriptModel&)> change;
    std::string written;
    Parms before, after;
  } cases[] = {
      {"the target of a goto, an exit added after it",
       "goto end\r\nsetparm 1,skipped;\r\nlabel end",
       {"Goto: end", "Set Var: var01|skipped", "Label: end"},
       [](CScriptModel& m) { m.commands.push_back(m.Create(kExit)); },
       "goto end\r\nsetparm 1,skipped;\r\nlabel end\r\n     exit\r\n",
       {{"1", ""}}, {{"1", ""}}},
      {"the target of an onfail, an exit added after it",
       "onfail bad\r\nsetparm Q;\r\nsetparm 1,skipped;\r\nlabel bad",
       {"On Fail: bad", "kept: setparm Q;", "Set Var: var01|skipped", "Label: bad"},
       [](CScriptModel& m) { m.commands.push_back(m.Create(kExit)); },
       "onfail bad\r\nsetparm Q;\r\nsetparm 1,skipped;\r\nlabel bad\r\n     exit\r\n",
       {{"1", ""}}, {{"1", ""}}},
      {"moved up above the line it skipped, which now runs after it",
       "goto end\r\nsetparm 1,skipped;\r\nlabel end",
       {"Goto: end", "Set Var: var01|skipped", "Label: end"},
       [](CScriptModel& m) { std::swap(m.commands[1], m.commands[2]); },
       "goto end\r\nlabel end\r\nsetparm 1,skipped;\r\n",
       {{"1", ""}}, {{"1", "skipped"}}},
      {"the verb alone, which the search takes as the empty name",
       "setparm 1,x;\r\nequal 2,-,$3;\r\nsetparm 1,skipped;\r\nlabel",
       {"Set Var: var01|x", "Equals: var02||$3", "Set Var: var01|skipped", "kept: label"},
       [](CScriptModel& m) { m.commands.push_back(m.Create(kExit)); },
       "setparm 1,x;\r\nequal 2,-,$3;\r\nsetparm 1,skipped;\r\nlabel\r\n     exit\r\n",
       {{"1", "x"}}, {{"1", "x"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CScriptModel m;
    m.ReadText(c.file);
    EXPECT_EQ(describe(m), c.read);
    size_t mark = log().size();
    run(c.file);
    if (HasFatalFailure()) return;
    for (const auto& [name, value] : c.before) EXPECT_EQ(dialog_parm_str(name), value) << name;
    EXPECT_EQ(dialog_current()->fail, 0);
    EXPECT_EQ(log().find("not found", mark), std::string::npos) << log().substr(mark);

    c.change(m);
    EXPECT_EQ(m.WriteText(), c.written);
    mark = log().size();
    run(m);
    if (HasFatalFailure()) return;
    for (const auto& [name, value] : c.after) EXPECT_EQ(dialog_parm_str(name), value) << name;
    EXPECT_EQ(dialog_current()->fail, 0);
    EXPECT_EQ(log().find("not found", mark), std::string::npos) << log().substr(mark);
  }
}

}  // namespace
