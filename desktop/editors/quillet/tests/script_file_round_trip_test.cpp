// Scripts written by hand, as a site writes them, opened in the real quillet
// window (File > Open, in this process, offscreen), saved with nothing
// changed and then with one thing changed through the prompts as a person
// changes it. The terminal's own interpreter reads each file before and
// after (engtool script --fake-emul, its trace of every line it runs, what
// it hands the emulation and the parameters it ends with): with nothing
// changed the file is the same bytes and reads the same; with the change
// every untouched line comes back byte for byte and the trace differs only
// by the value changed. What the window lists for each line is what the
// interpreter reads there: a command, or the line as it stands.
#include <gtest/gtest.h>

#include <QAction>
#include <functional>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "quillet_program_fixture.h"
#include "zeltest/tool_run.h"

namespace fs = std::filesystem;
using zeltest::read_text;
using zeltest::write_text;

namespace {

// The interpreter's reading of a script: the trace of engtool's run.
std::string interpreter_trace(const fs::path& script) {
  const char* engtool = std::getenv("ENGTOOL");
  if (!engtool) {
    ADD_FAILURE() << "ENGTOOL is not set";
    return {};
  }
  zeltest::ToolRun run(engtool, {"script", script.string(), "--fake-emul"}, true);
  std::string out;
  while (auto line = run.line()) out += *line + "\n";
  EXPECT_TRUE(run.wait().has_value()) << "engtool did not end";
  return out;
}

std::string replaced(std::string text, const std::vector<std::pair<std::string, std::string>>& changes) {
  for (const auto& [from, to] : changes)
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
  return text;
}

struct Row {
  const char* what;
  std::string file;                  // as written by hand
  std::vector<std::string> listed;   // the script list of the window
  std::function<void(CQuilletSteps&)> change;  // one change through the window
  std::string changed;               // the file that change saves
  // How the interpreter's reading changes: each text of the trace before
  // and what it reads after.
  std::vector<std::pair<std::string, std::string>> reads;
};

const std::string kAs(85, 'a'), kBs(85, 'b'), kCs(85, 'c');

const Row kRows[] = {
    {"host send without its key, which the terminal fails",
     "host send 1,abc;\r\nsleep 2\r\n",
     {"host send 1,abc;", "     Sleep for 2 second(s)"},
     [](CQuilletSteps& s) {
       s.SelectLine(1);
       s.Type("id1116", "3");
     },
     "host send 1,abc;\r\n     sleep 3\r\n",
     {{"sleep 2", "sleep 3"}}},
    {"numbers left out, which the editor would fill in",
     "log before\r\nsleep\r\nsettle\r\nhost update\r\nterm beep\r\nterm input 1,2,1;\r\n",
     {"     Log [before]", "sleep", "settle", "host update", "term beep", "term input 1,2,1;"},
     [](CQuilletSteps& s) { s.Type("id1121", "after"); },
     "     log after\r\nsleep\r\nsettle\r\nhost update\r\nterm beep\r\nterm input 1,2,1;\r\n",
     {{"before", "after"}}},
    {"unknown verbs that begin like a command",
     "gotoxy 1,1\r\nlogoff\r\nlog before\r\n",
     {"gotoxy 1,1", "logoff", "     Log [before]"},
     [](CQuilletSteps& s) {
       s.SelectLine(2);
       s.Type("id1121", "after");
     },
     "gotoxy 1,1\r\nlogoff\r\n     log after\r\n",
     {{"before", "after"}}},
    {"a \";\" the terminal reads as part of the argument",
     "onfail bad;\r\ngoto done;\r\nlog skipped\r\nlabel done;\r\nlog before\r\nexit fail;\r\n",
     {"onfail bad;", "goto done;", "     Log [skipped]", "label done;", "     Log [before]", "exit fail;"},
     [](CQuilletSteps& s) {
       s.SelectLine(4);
       s.Type("id1121", "after");
     },
     "onfail bad;\r\ngoto done;\r\nlog skipped\r\nlabel done;\r\n     log after\r\nexit fail;\r\n",
     {{"before", "after"}}},
    {"an empty field and a comment without its blank",
     "#no space comment\r\nsetparm 2,before;\r\nconcat 1,;\r\n",
     {"#no space comment", "     var02 = [before]", "concat 1,;"},
     [](CQuilletSteps& s) {
       s.SelectLine(1);
       s.Type("id1121", "after");
     },
     "#no space comment\r\n     setparm 2,after;\r\nconcat 1,;\r\n",
     {{"before", "after"}}},
    {"lines of 96 characters: the one untouched as it is, the changed one within 98",
     "setparm 1," + kAs + ";\r\nsetparm 2," + kBs + ";\r\n",
     {"     var01 = [" + kAs + "]", "     var02 = [" + kBs + "]"},
     [](CQuilletSteps& s) {
       s.SelectLine(1);
       s.Type("id1121", kCs);
     },
     "setparm 1," + kAs + ";\r\n  setparm 2," + kCs + ";\r\n",
     {{kBs, kCs}}},
    {"a line longer than the terminal reads at once, selected when the file opens",
     "setparm 1," + std::string(110, 'x') + ";\r\nlog before\r\n",
     {"setparm 1," + std::string(110, 'x') + ";", "     Log [before]"},
     [](CQuilletSteps& s) {
       s.SelectLine(1);
       s.Type("id1121", "after");
     },
     "setparm 1," + std::string(110, 'x') + ";\r\n     log after\r\n",
     {{"before", "after"}}},
    {"blank lines, LF ends, its own indentation and a last line without its end",
     "\tlabel top\n\n   log before\n\nexit",
     {"top:", "     Log [before]", "exit"},
     [](CQuilletSteps& s) {
       s.SelectLine(1);
       s.Type("id1121", "after");
     },
     "\tlabel top\n\n     log after\n\nexit",
     {{"before", "after"}}},
    {"a variable in the form of the indicator a parmchar line sets",
     "parmchar #;\r\nsetparm 1,before;\r\nsetparm 2,#1;\r\n",
     {"     Variable indicator is '#'", "     var01 = [before]", "     var02 = [var01]"},
     [](CQuilletSteps& s) {
       s.SelectLine(1);
       s.Type("id1121", "after");
     },
     "parmchar #;\r\n     setparm 1,after;\r\nsetparm 2,#1;\r\n",
     {{"before", "after"}}},
    {"a text in a code page other than UTF-8, shown as Latin-1 and kept whole when another prompt changes",
     "host send 1,Gr\xfc\xdf" "e,enter;\r\n",
     {"     Fill host field 1 with [Gr\xc3\xbc\xc3\x9f" "e]. Send enter key"},
     [](CQuilletSteps& s) { s.Pick("id1119", "tab"); },
     "     host send 1,Gr\xfc\xdf" "e,tab;\r\n",
     {{"enter;", "tab;"}}},
    {"a character typed into a value of another code page goes in as that code page's byte",
     "host send 1,Gr\xfc\xdf" "e,enter;\r\n",
     {"     Fill host field 1 with [Gr\xc3\xbc\xc3\x9f" "e]. Send enter key"},
     [](CQuilletSteps& s) { s.Type("id1121", "Gr\xc3\xbc\xc3\x9f" "e \xc3\xa0 Z"); },
     "     host send 1,Gr\xfc\xdf" "e \xe0 Z,enter;\r\n",
     {{"e,enter;", "e \xe0 Z,enter;"}}},
    {"a new command in a file of another code page takes its text in that code page",
     "# Gr\xfc\xdf" "e\r\nlog before\r\n",
     {"# Gr\xc3\xbc\xc3\x9f" "e", "     Log [before]"},
     [](CQuilletSteps& s) {
       s.Add("Log");
       s.Type("id1121", "caf\xc3\xa9 au lait");
     },
     "# Gr\xfc\xdf" "e\r\nlog before\r\n     log caf\xe9 au lait\r\n",
     {{"step 3\nended after 3 steps",
       "step 3\n  | L3: 'log caf\xe9 au lait'\n  | caf\xe9 au lait\nstep 4\nended after 4 steps"}}},
    {"a key chosen from the list",
     "host send 1,abc,enter;\r\n",
     {"     Fill host field 1 with [abc]. Send enter key"},
     [](CQuilletSteps& s) { s.Pick("id1119", "tab"); },
     "     host send 1,abc,tab;\r\n",
     {{"1,abc,enter;", "1,abc,tab;"}}},
};

class ScriptFileRoundTrip : public QuilletProgramTest {
 protected:
  // File > Open, the chooser answered with the script (and `more` rules).
  void open(const fs::path& script, const std::string& more = {}) {
    answers("FILE\tOpen\t" + script.string() + "\n" + more);
    gui([&] { frame_->FindCommand(ID_FILE_OPEN)->trigger(); });
  }
  void save() {
    gui([&] { frame_->FindCommand(ID_FILE_SAVE)->trigger(); });
  }
  std::vector<std::string> listed() {
    std::vector<std::string> v;
    gui([&] {
      for (int i = 0; i < steps_->Script()->count(); ++i) v.push_back(steps_->Line(i));
    });
    return v;
  }
};

TEST_F(ScriptFileRoundTrip, UntouchedLinesComeBackAndReadTheSameTheChangedOneAsSet) {
  start();
  int n = 0;
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.what);
    const fs::path script = site_ / ("s" + std::to_string(++n) + ".cmd");
    write_text(script, row.file);
    const std::string before = interpreter_trace(script);
    ASSERT_NE(before.find("ended after"), std::string::npos) << before;

    // Opened: the window lists each line as the interpreter reads it.
    open(script);
    gui([&] { EXPECT_EQ(frame_->windowTitle().toStdString(), script.filename().string() + " - quillet"); });
    EXPECT_EQ(listed(), row.listed);
    gui([&] { shot(frame_, "round-trip-" + std::to_string(n)); });

    // Saved with nothing changed: the same bytes, the same reading.
    save();
    EXPECT_EQ(read_text(script), row.file);
    EXPECT_EQ(interpreter_trace(script), before);

    // One change: that line in the editor's form, the rest as it was; the
    // interpreter reads the change and nothing else otherwise.
    gui([&] { row.change(*steps_); });
    save();
    EXPECT_EQ(read_text(script), row.changed);
    EXPECT_EQ(interpreter_trace(script), replaced(before, row.reads));
  }
  // No box stopped a save.
  EXPECT_EQ(boxes().find("quillet\t"), std::string::npos) << boxes();
}

// The terminal's step reads a last line without its end one character
// short (`setparm 2,defg` sets "def"), a jump's label search reads it whole
// (`label end` is the label "end"). A line added after it in the window, or
// the line moved up, ends that line so that both read it as they did: the
// parameters the untouched lines leave stay, and every jump still lands.
TEST_F(ScriptFileRoundTrip, ALastLineWithoutItsEndReadsTheSameWhenASaveEndsIt) {
  struct Case {
    const char* what;
    std::string file;
    std::function<void(CQuilletSteps&)> change;
    std::vector<std::string> listed;  // after the change
    std::string saved;
    std::vector<std::string> traced;  // lines of the trace after the save
    // Whether the parameters the script leaves stay (a label moved up lets
    // the line it skipped run: that is the move).
    bool same_parameters = true;
  } cases[] = {
      {"a setparm the step reads short, an exit added after it",
       "term clear\r\nsetparm 1,abc;\r\nsetparm 2,defg",
       [](CQuilletSteps& s) {
         s.SelectLine(2);
         s.Add("Exit");
       },
       {"     Clear the terminal screen", "     var01 = [abc]", "setparm 2,defg", "     Exit"},
       "term clear\r\nsetparm 1,abc;\r\nsetparm 2,def\r\n     exit\r\n",
       {"L4: 'exit'"}},
      {"the label a goto jumps to, an exit added after it",
       "goto end\r\nsetparm 1,skipped;\r\nlabel end",
       [](CQuilletSteps& s) {
         s.SelectLine(2);
         s.Add("Exit");
       },
       {"     goto end", "     var01 = [skipped]", "end:", "     Exit"},
       "goto end\r\nsetparm 1,skipped;\r\nlabel end\r\n     exit\r\n",
       {"GOTO (end)", "L4: 'exit'"}},
      {"the label an onfail names, an exit added after it",
       "onfail bad\r\nsetparm Q;\r\nsetparm 1,skipped;\r\nlabel bad",
       [](CQuilletSteps& s) {
         s.SelectLine(3);
         s.Add("Exit");
       },
       {"     On failure goto bad", "setparm Q;", "     var01 = [skipped]", "bad:", "     Exit"},
       "onfail bad\r\nsetparm Q;\r\nsetparm 1,skipped;\r\nlabel bad\r\n     exit\r\n",
       {"GOTO (bad)", "L5: 'exit'"}},
      {"the label moved up with Up",
       "goto end\r\nsetparm 1,skipped;\r\nlabel end",
       [](CQuilletSteps& s) {
         s.SelectLine(2);
         s.Press("id1040");
       },
       {"     goto end", "end:", "     var01 = [skipped]"},
       "goto end\r\nlabel end\r\nsetparm 1,skipped;\r\n",
       {"GOTO (end)", "L3: 'setparm 1,skipped;'"},
       false},
  };
  const auto parameters = [](const std::string& trace) {
    return trace.substr(std::min(trace.find("parameters:"), trace.size()));
  };
  start();
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path script = site_ / ("unended" + std::to_string(++n) + ".cmd");
    write_text(script, c.file);
    const std::string before = interpreter_trace(script);
    ASSERT_EQ(before.find("not found"), std::string::npos) << before;

    open(script);
    gui([&] { c.change(s()); });
    EXPECT_EQ(listed(), c.listed);
    gui([&] { shot(frame_, "unended-" + std::to_string(n)); });
    save();
    EXPECT_EQ(read_text(script), c.saved);
    const std::string after = interpreter_trace(script);
    EXPECT_EQ(after.find("not found"), std::string::npos) << after;
    EXPECT_NE(after.find("ended after"), std::string::npos) << after;
    for (const std::string& line : c.traced) EXPECT_NE(after.find(line), std::string::npos) << line << "\n" << after;
    if (c.same_parameters) {
      EXPECT_EQ(parameters(after), parameters(before));
    }
  }
  EXPECT_EQ(boxes().find("quillet\t"), std::string::npos) << boxes();
}

// A value the terminal would read otherwise is refused where it is typed:
// the check of the command being edited shows a box that names the field
// by its prompt, the save does not happen, and the file stays as it was.
TEST_F(ScriptFileRoundTrip, TypedTextTheTerminalCannotReadIsRefusedWithABoxNamingTheField) {
  const struct {
    const char* what;
    std::string file;
    std::function<void(CQuilletSteps&)> change;
    std::string box;
  } cases[] = {
      {"a character the file's code page lacks", "# Gr\xfc\xdf" "e\r\nlog before\r\n",
       [](CQuilletSteps& s) {
         s.SelectLine(1);
         s.Type("id1121", "5 \xe2\x82\xac each");
       },
       "\"Enter the data to write to the log file\" cannot hold \"\xe2\x82\xac\""},
      {"a comma in a value", "setparm 1,before;\r\n",
       [](CQuilletSteps& s) { s.Type("id1121", "a,b"); },
       "\"Enter the new value or copy another variable\" cannot hold a comma (,)"},
      {"a blank the step drops at the end of its line", "log before\r\n",
       [](CQuilletSteps& s) { s.Type("id1121", "after "); },
       "\"Enter the data to write to the log file\" cannot end with a blank"},
      {"a label longer than the terminal keeps", "goto top\r\nlabel top\r\n",
       [](CQuilletSteps& s) { s.Type("id1114", std::string(40, 'L')); },
       "\"Enter/select the Label to go to\" cannot hold more than 39 characters"},
  };
  start();
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path script = site_ / ("refused" + std::to_string(++n) + ".cmd");
    write_text(script, c.file);
    // The document before it, left unsaved, is closed without saving.
    open(script, "*\tSave changes*\tNO\n");
    gui([&] { EXPECT_EQ(frame_->windowTitle().toStdString(), script.filename().string() + " - quillet"); });
    fs::remove(root_ / ".machine" / "boxes.log");
    gui([&] { c.change(s()); });
    save();
    EXPECT_NE(boxes().find("quillet\t" + c.box), std::string::npos) << boxes();
    EXPECT_EQ(read_text(script), c.file);
    gui([&] { EXPECT_TRUE(doc()->IsModified()); });
  }
}

}  // namespace
