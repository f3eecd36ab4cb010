// Tests of the script interpreter: one line per step, jumps by rescanning
// (backward and forward, first of two equal labels, line numbers), the
// parameter store and built-ins per dialect, the generic verbs, terminal
// input and its reply, host copy bounds, sleep on the clock, the support
// functions (split_args, ps_find_text, ip_tail) and secret arguments.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cfg_load.h"
#include "dblog.h"
#include "dialog.h"
#include "fake_services.h"
#include "port.h"
#include "term_setup.h"
#include "tip.h"

namespace {

const char* const DIR = "\\Program Files\\Brevann\\ZELCE\\";
const char* const LOG = "\\log\\dialog.log";

// What the fake emulation saw.
struct fake_emul {
  std::vector<std::vector<uint8_t>> sent;  // messages to the terminal
  std::vector<std::string> calls;          // emulation verbs run
  std::vector<uint8_t> reply;              // next terminal message
  int send_result = 0;
  int session_end = 0;
  int end_requests = 0;
  std::string screen;
  int rows = 24, cols = 80;
  std::string state = "plu";
};
fake_emul* emu = nullptr;

int f_send(const void* d, int n) {
  emu->sent.emplace_back(static_cast<const uint8_t*>(d), static_cast<const uint8_t*>(d) + n);
  return emu->send_result;
}
int f_recv(void* buf, int cap) {
  int n = static_cast<int>(emu->reply.size());
  if (n > cap) n = cap;
  std::memcpy(buf, emu->reply.data(), static_cast<size_t>(n));
  emu->reply.clear();
  return n;
}
const char* f_screen(int* r, int* c) {
  *r = emu->rows;
  *c = emu->cols;
  return emu->screen.c_str();
}
int f_state(const char* name) { return emu->state == name; }
int f_verb(const char* arg, const dialog_verb* self) {
  emu->calls.push_back(std::string(self->name) + "(" + arg + ")");
  return std::strcmp(arg, "bad") == 0 ? -1 : 0;
}

const dialog_verb_reg k_verbs[] = {
    {dialog_table::top, "session", f_verb}, {dialog_table::host, "send", f_verb},
    {dialog_table::term, "enable", f_verb}, {dialog_table::term, "beep", f_verb},
    {dialog_table::term, "test", f_verb},   {dialog_table::top, nullptr, nullptr},
};

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_shutdown();
    port_reset();
    tip_reset_state();
    tip_set_mode(1);
    tip_setup_reset();
    ASSERT_GE(db_init(LOG, 0), 0);
    emu = &em;
    em.screen.assign(1920, ' ');
    init(dialog_dialect_5250());
    dialog_set_debug(9);
  }
  void TearDown() override {
    dialog_reset();
    db_shutdown();
    emu = nullptr;
  }
  void init(dialog_dialect d) {
    d.verbs = k_verbs;
    d.term_send = f_send;
    d.term_recv = f_recv;
    d.host_screen = f_screen;
    d.host_state_is = f_state;
    d.session_end = &em.session_end;
    d.end_requests = &em.end_requests;
    dialog_init(d);
  }
  void script(const std::string& text) {
    std::string p = std::string(DIR) + "t.cmd";
    std::filesystem::create_directories(svc.host(p).parent_path());
    std::ofstream(svc.host(p), std::ios::binary) << text;
    dialog_begin(p.c_str());
  }
  // Runs steps until the script is closed (at most `max`); the step count.
  int run(int max = 200) {
    int n = 0;
    while (n < max) {
      dialog_step();
      ++n;
      dialog_ctx* c = dialog_current();
      if (!c->fp) break;
    }
    return n;
  }
  std::string parm(const char* n) { return dialog_parm_str(n); }
  std::string log_text() {
    std::ifstream in(svc.host(LOG), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  bool logged(const std::string& s) { return log_text().find(s) != std::string::npos; }

  fake_services svc;
  fake_emul em;
};

TEST_F(DialogTest, OneLinePerStep) {
  script("setparm a,1;\nsetparm b,2;\nsetparm c,3;\n");
  dialog_step();
  EXPECT_EQ(parm("a"), "1");
  EXPECT_EQ(parm("b"), "");
  dialog_step();
  EXPECT_EQ(parm("b"), "2");
  EXPECT_EQ(parm("c"), "");
  dialog_step();
  EXPECT_EQ(parm("c"), "3");
  EXPECT_NE(dialog_current()->fp, nullptr);  // end of file not yet seen
  EXPECT_EQ(dialog_step(), 0);
  EXPECT_EQ(dialog_current()->fp, nullptr);
}

TEST_F(DialogTest, CommentsAndBlanksOnlyEndWithoutFailure) {
  script("# a comment\n\n   \n\t# indented comment\n");
  EXPECT_EQ(run(), 5);
  EXPECT_EQ(dialog_current()->fail, 0);
  EXPECT_EQ(dialog_step(), 0);
}

TEST_F(DialogTest, MissingScriptFails) {
  dialog_begin("\\Program Files\\Brevann\\ZELCE\\none.cmd");
  EXPECT_EQ(dialog_step(), 1);
  EXPECT_TRUE(logged("ERROR: file '\\Program Files\\Brevann\\ZELCE\\none.cmd' not readable"));
  EXPECT_EQ(dialog_step(), 1);  // stays failed, nothing more happens
}

TEST_F(DialogTest, BackwardGotoLoopsAndResetsLineNumber) {
  script(
      "setparm n,0;\n"
      "label top\n"
      "modify n,+,1;\n"
      "compare n,<,3,top;\n"
      "setparm d,done;\n");
  run();
  EXPECT_EQ(parm("n"), "3");
  EXPECT_EQ(parm("d"), "done");
  EXPECT_TRUE(logged("GOTO (top)"));
  // After the jump the line after the label is counted as line 3.
  EXPECT_TRUE(logged("L3: 'modify n,+,1;'"));
}

TEST_F(DialogTest, ForwardGotoAndFirstOfTwoLabels) {
  script(
      "goto x\n"
      "setparm a,skipped;\n"
      "label x\n"
      "setparm b,first;\n"
      "exit\n"
      "label x\n"
      "setparm b,second;\n");
  run();
  EXPECT_EQ(parm("a"), "");
  EXPECT_EQ(parm("b"), "first");
}

TEST_F(DialogTest, GotoThroughParameterAndMissingLabel) {
  script("setparm l,there;\ngoto $l\nsetparm a,no;\nlabel there\ngoto nowhere\nsetparm b,no;\n");
  run();
  EXPECT_EQ(parm("a"), "");
  EXPECT_EQ(parm("b"), "");
  EXPECT_TRUE(logged("ERROR: cmd_goto(nowhere) not found"));
  EXPECT_GE(dialog_current()->fail, 1);
}

// The label search compares the whole rest of a "label" line, blanks
// removed; a last line without a line end keeps its last character there.
TEST_F(DialogTest, GotoFindsALabelOnALastLineWithoutLineEnd) {
  script("goto end\nsetparm a,no;\nlabel end");
  run();
  EXPECT_EQ(parm("a"), "");
  EXPECT_EQ(dialog_current()->fail, 0);
  EXPECT_FALSE(logged("not found"));

  dialog_reset();
  init(dialog_dialect_5250());
  script("goto x\nsetparm a,no;\nexit\nlabel xy");
  run();
  EXPECT_TRUE(logged("ERROR: cmd_goto(x) not found"));
  EXPECT_GE(dialog_current()->fail, 1);
}

TEST_F(DialogTest, FailureGoesToOnfailLabelElseEnds) {
  script(
      "onfail oops\n"
      "setparm bad\n"
      "setparm a,not;\n"
      "label oops\n"
      "setparm b,here;\n"
      "onfail -\n");
  run();
  EXPECT_TRUE(logged("setparm: bad args"));
  EXPECT_EQ(parm("a"), "");
  EXPECT_EQ(parm("b"), "here");

  dialog_reset();
  init(dialog_dialect_5250());
  script("setparm bad\nsetparm a,not;\n");
  run();
  EXPECT_TRUE(logged("FAILED: no onfail label"));
  EXPECT_EQ(parm("a"), "");
  EXPECT_EQ(dialog_step(), 1);
}

TEST_F(DialogTest, UnknownVerbIsLoggedAndSkipped) {
  script("frobnicate 1,2;\nsetparm a,ok;\n");
  run();
  EXPECT_TRUE(logged(">frobnicate< unknown command"));
  EXPECT_EQ(parm("a"), "ok");
  EXPECT_EQ(dialog_current()->fail, 0);
}

TEST_F(DialogTest, UnknownSubVerbFails) {
  script("onfail f\nhost dance now\nsetparm a,no;\nlabel f\n");
  run();
  EXPECT_TRUE(logged("L2: dance now"));
  EXPECT_EQ(parm("a"), "");
}

// What a program that shows script lines learns of a line is what the step
// runs: each line alone in a script, one step, and the handler the step
// calls gets the verb (or sub-verb) and argument that dialog_read_line
// gives; an unknown verb is logged as such.
TEST_F(DialogTest, ReadingALineIsWhatTheStepRuns) {
  using kind = dialog_line_reading::kind;
  struct Case {
    std::string line;
    kind how;
    const char* verb;
    std::string arg;
    const char* sub;
    const char* sub_arg;
  } cases[] = {
      {"setparm 1,abc;\n", kind::runs, "setparm", "1,abc;", "", ""},
      {" \t sleep  5 \t\n", kind::runs, "sleep", "5", "", ""},
      {"exit fail;\n", kind::runs, "exit", "fail;", "", ""},
      {"label done;\n", kind::runs, "label", "done;", "", ""},
      {"host  send   1,abc;\n", kind::runs, "host", "send   1,abc;", "send", "1,abc;"},
      {"term beep\n", kind::runs, "term", "beep", "beep", ""},
      {"gotoxy 1,1\n", kind::runs, "gotoxy", "1,1", "", ""},
      {"logoff\n", kind::runs, "logoff", "", "", ""},
      // A last line without its end loses its last character.
      {"exit fail", kind::runs, "exit", "fai", "", ""},
      // A NUL ends the text: the character before it is the one cut.
      {std::string("host on\0 x\n", 12), kind::runs, "host", "o", "o", ""},
      {"# a comment\n", kind::skipped, "", "", "", ""},
      {"   #indented\n", kind::skipped, "", "", "", ""},
      {" \t\n", kind::skipped, "", "", "", ""},
      {"\n", kind::skipped, "", "", "", ""},
      {"#", kind::skipped, "", "", "", ""},
      // 98 characters and the line end are read at once; one more is not.
      {"log " + std::string(94, 'x') + "\n", kind::runs, "log", std::string(94, 'x'), "", ""},
      {"log " + std::string(95, 'x') + "\n", kind::pieces, "", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const dialog_line_reading r = dialog_read_line(c.line);
    EXPECT_EQ(int(r.how), int(c.how));
    EXPECT_EQ(r.verb, c.verb);
    EXPECT_EQ(r.arg, c.arg);
    EXPECT_EQ(r.sub, c.sub);
    EXPECT_EQ(r.sub_arg, c.sub_arg);
    if (c.how != kind::runs) continue;
    // A new program for each line (the step opens the script at its first
    // step); every verb records what it gets, host and term still dispatch.
    init(dialog_dialect_5250());
    for (dialog_table t : {dialog_table::top, dialog_table::host, dialog_table::term})
      for (const dialog_verb* v = dialog_table_of(t); v->name; ++v)
        if (t != dialog_table::top || (std::strcmp(v->name, "host") != 0 && std::strcmp(v->name, "term") != 0))
          dialog_register(t, v->name, f_verb);
    em.calls.clear();
    script(c.line);
    dialog_step();
    const bool sub = r.verb == "host" || r.verb == "term";
    const std::string name = sub ? r.sub : r.verb;
    const dialog_table t = r.verb == "host" ? dialog_table::host : r.verb == "term" ? dialog_table::term
                                                                                    : dialog_table::top;
    if (dialog_lookup(t, name.c_str())) {
      ASSERT_EQ(em.calls.size(), 1u);
      EXPECT_EQ(em.calls[0], name + "(" + (sub ? r.sub_arg : r.arg) + ")");
    } else {
      EXPECT_TRUE(em.calls.empty());
      if (!sub) {
        EXPECT_TRUE(logged(">" + name + "< unknown command"));
      }
    }
  }
}

// The step cuts the last character of every line it reads, a jump's label
// search does not: a last line without its end reads apart to the two. Each
// line stands last in a script whose first line jumps to the name that
// dialog_read_pieces says the search finds there (or, where it finds none,
// to the name the step reads): the jump lands exactly where it says.
TEST_F(DialogTest, TheLabelSearchReadsAPieceWithItsLastCharacter) {
  const std::string xs = "log " + std::string(95, 'x');  // one whole piece
  struct Case {
    const char* what;
    std::string line;
    std::vector<std::optional<std::string>> labels;  // per piece
    std::vector<std::string> step_args;              // per piece
  } cases[] = {
      {"ended", "label end\n", {"end"}, {"end"}},
      {"unended: the step reads it one character short", "label end", {"end"}, {"en"}},
      {"blanks around the name", "  label \t end  \n", {"end"}, {"end"}},
      {"the verb alone, unended", "label", {""}, {""}},
      {"a word that only begins like the verb", "labelx", {std::nullopt}, {""}},
      {"a comment", "# label end\n", {std::nullopt}, {""}},
      {"another verb", "goto end\n", {std::nullopt}, {"end"}},
      {"a label in the second piece", xs + "label two\n", {std::nullopt, "two"}, {"", "two"}},
      {"the same, unended", xs + "label two", {std::nullopt, "two"}, {"", "tw"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<dialog_line_reading> r = dialog_read_pieces(c.line);
    ASSERT_EQ(r.size(), c.labels.size());
    for (size_t i = 0; i < r.size(); ++i) {
      EXPECT_EQ(r[i].label, c.labels[i]) << i;
      if (r[i].verb == "label") {
        EXPECT_EQ(r[i].arg, c.step_args[i]) << i;
      }
    }
    const std::optional<std::string>& found = c.labels.back();
    std::vector<std::string> names = {found.value_or("nowhere")};
    if (c.step_args.back() != names[0]) names.push_back(c.step_args.back());
    for (const std::string& name : names) {
      init(dialog_dialect_5250());
      script("goto " + name + "\n" + c.line);
      run();
      const bool lands = found && name == *found;
      EXPECT_EQ(dialog_current()->fail == 0, lands) << "goto " << name;
    }
  }
  EXPECT_TRUE(dialog_read_pieces("").empty());
}

struct verb_case {
  const char* lines;
  const char* name;
  const char* want;
};

TEST_F(DialogTest, ParameterVerbs) {
  const verb_case cases[] = {
      {"concat a,xyz;\n", "a", "xyz"},                         // never set: just the value
      {"setparm a,ab;\nconcat a,cd;\n", "a", "abcd"},
      {"setparm a,ab;\ninsert a,cd;\n", "a", "cdab"},
      {"setparm a,ab;\nconcat a,-;\n", "a", "ab"},
      {"setparm a,abc;\nmodify a,+,5;\n", "a", "5"},
      {"setparm a,10;\nmodify a,-,15;\n", "a", "-5"},
      {"setparm a,10;\nmodify a,*,15;\n", "a", "10"},
      {"setparm a,x;\nsetparm a,-;\n", "a", ""},
      {"setparm b,val;\nsetparm a,$b;\n", "a", "val"},
      {"setparm b,val;\nparmchar #\nsetparm a,#b;\n", "a", "val"},
      {"setparm a,x,y;\n", "a", "x,y"},                       // only the first comma separates
      {"setparm a,7;\ncompare a,=,007,yes;\nsetparm r,no;\nexit\nlabel yes\nsetparm r,yes;\n", "r", "yes"},
      {"setparm a,7;\ncompare a,$=,007,yes;\nsetparm r,no;\nexit\nlabel yes\nsetparm r,yes;\n", "r", "no"},
      {"compare a,$=,NULL,yes;\nsetparm r,no;\nexit\nlabel yes\nsetparm r,yes;\n", "r", "yes"},
      {"compare a,$=,-,yes;\nsetparm r,no;\nexit\nlabel yes\nsetparm r,yes;\n", "r", "no"},
      {"setparm a,5;\ncompare a,>,4,yes;\nsetparm r,no;\nexit\nlabel yes\nsetparm r,yes;\n", "r", "yes"},
      {"setparm a,5;\ncompare a,??,4,yes;\nsetparm r,no;\nexit\nlabel yes\nsetparm r,yes;\n", "r", "no"},
      {"equal a,-,yes;\nsetparm r,no;\nexit\nlabel yes\nsetparm r,yes;\n", "r", "yes"},
      {"setparm Q,res;\n", "*", "res"},                        // any other name: result parameter
      {"setparm a,12345", "a", "1234"},                        // last line without a line end loses a character
  };
  for (const verb_case& c : cases) {
    dialog_reset();
    init(dialog_dialect_5250());
    script(c.lines);
    run();
    EXPECT_EQ(parm(c.name), c.want) << c.lines;
  }
}

TEST_F(DialogTest, ExitFailAndLog) {
  script("log hello there\nsetparm a,val;\nlog $a\nexit fail\nsetparm b,no;\n");
  run();
  EXPECT_TRUE(logged("hello there"));
  EXPECT_TRUE(logged("ms val \n"));
  EXPECT_EQ(parm("b"), "");
  EXPECT_EQ(dialog_current()->fail, 1);
}

// The step's trace: the line at level 9 (5250), the verb and its argument
// at level 6 (VT).
TEST_F(DialogTest, StepTracePerDialect) {
  dialog_set_debug(8);
  script("setparm  a,1;\n");
  run();
  EXPECT_FALSE(logged("L1: 'setparm"));
  EXPECT_FALSE(logged("verb="));
  dialog_set_debug(9);
  dialog_reset();
  init(dialog_dialect_5250());
  script("setparm a,1;\n");
  run();
  EXPECT_TRUE(logged("L1: 'setparm a,1;'"));

  dialog_reset();
  init(dialog_dialect_vt());
  dialog_set_debug(6);
  script("setparm a,2;\nfrobnicate x\n");
  run();
  EXPECT_TRUE(logged("L1: verb=setparm< cmd=a,2;<"));
  EXPECT_FALSE(logged("verb=frobnicate<"));  // unknown verbs are not traced
  EXPECT_FALSE(logged("L1: 'setparm a,2;'"));
}

TEST_F(DialogTest, EmulationVerbsAreDispatchedWithTheirArguments) {
  script("term enable\nhost send 2,ABC,enter;\nterm beep 3\nsession\n");
  run();
  ASSERT_EQ(em.calls.size(), 4u);
  EXPECT_EQ(em.calls[0], "enable()");
  EXPECT_EQ(em.calls[1], "send(2,ABC,enter;)");
  EXPECT_EQ(em.calls[2], "beep(3)");
  EXPECT_EQ(em.calls[3], "session()");
}

TEST_F(DialogTest, VerbsNotRegisteredFailAndBuildsDiffer) {
  script("onfail f\nhost update 4\nsetparm a,no;\nlabel f\nterm test a,b;\n");
  run();
  EXPECT_TRUE(logged("update: not available in this build"));
  EXPECT_EQ(parm("a"), "");
  EXPECT_TRUE(logged("L5: test a,b;"));  // the 5250 build has no "test"
  EXPECT_NE(dialog_lookup(dialog_table::term, "beep"), nullptr);

  dialog_reset();
  init(dialog_dialect_vt());
  EXPECT_EQ(dialog_lookup(dialog_table::term, "beep"), nullptr);
  ASSERT_NE(dialog_lookup(dialog_table::term, "test"), nullptr);
  EXPECT_EQ(std::string(dialog_table_of(dialog_table::term)[7].name), "test");
}

TEST_F(DialogTest, VtAndThe3270BuildHaveNoResultParameter) {
  for (dialog_dialect d : {dialog_dialect_vt(), dialog_dialect_3270()}) {
    dialog_reset();
    init(d);
    script("onfail f\nsetparm Q,abc;\nsetparm a,no;\nlabel f\nsetparm b,yes;\n");
    run();
    EXPECT_EQ(parm("a"), "") << d.name;
    EXPECT_EQ(parm("b"), "yes") << d.name;
    EXPECT_TRUE(logged("Invalid parameter: Q"));
    char out[8];
    EXPECT_EQ(dialog_parm("*", out, sizeof out), -1);
  }
}

TEST_F(DialogTest, ValueCapacityPerDialect) {
  init(dialog_dialect_3270());
  std::string s;
  for (int i = 0; i < 12; ++i) s += "concat a,abcdefghij;\n";
  script(s);
  run();
  EXPECT_EQ(parm("a").size(), static_cast<size_t>(DIALOG_SLOT_FIXED - 1));

  dialog_reset();
  init(dialog_dialect_5250());
  std::string t;
  for (int i = 0; i < 120; ++i) t += "concat a,abcdefghij;\n";
  script(t);
  run(500);
  EXPECT_EQ(parm("a").size(), static_cast<size_t>(DIALOG_HEAP_VALUE_MAX));
}

TEST_F(DialogTest, BuiltIns) {
  cfg_rec rec{};
  rec.autologinname = 12;
  std::strcpy(rec.AutoName, "joe");
  std::strcpy(rec.AutoPwdPrompt, "Password:");
  dialog_set_config(&rec);
  port_set_term(11);
  struct {
    const char* name;
    const char* want;
    int result;
  } cases[] = {
      {"A", "12", 0}, {"B", "0", 0}, {"U", "joe", 0}, {"W", "Password:", 0}, {"IA", "127.0.0.1", 0},
      {"IB", "0.0.1", 0}, {"ID", "1", 0}, {"IZ", "", 0}, {"M", "000102030405", 0}, {"T", "-52", 0},
      {"H", "0", 0}, {"S", "0", 0}, {"x", "", 0}, {"!", "", -1}, {"Z", "", -1},
  };
  for (auto& c : cases) {
    char out[64] = "junk";
    EXPECT_EQ(dialog_parm(c.name, out, sizeof out), c.result) << c.name;
    EXPECT_STREQ(out, c.want) << c.name;
  }
  EXPECT_TRUE(logged("Invalid parameter: !"));
  dialog_reset();
  init(dialog_dialect_vt());
  EXPECT_EQ(parm("T"), "-63");
  char out[8];
  EXPECT_EQ(dialog_parm("L", out, sizeof out), -1);  // no "L" in the VT build
  dialog_set_config(nullptr);
}

TEST_F(DialogTest, TermDisplayAdjustsOrFails) {
  // The terminal identity defaults to 8 rows and 20 columns.
  script("term display 99,hello;\nterm display 2,abcdefghijklmnopqrstuvwxyz;\n");
  run();
  ASSERT_EQ(em.sent.size(), 2u);
  EXPECT_EQ(em.sent[0][0], 'P');
  EXPECT_EQ(em.sent[0][2] & 0x3F, 8);  // row 8
  EXPECT_EQ(em.sent[0][3], 1);
  EXPECT_EQ(std::string(em.sent[0].begin() + 4, em.sent[0].end()), "hello");
  EXPECT_EQ(em.sent[1].size(), 4u + 20u);  // cut to the 20 columns
  EXPECT_TRUE(logged("display >99,hello;< invalid row (Max 8)"));
  EXPECT_TRUE(logged("invalid width (Max 20)"));

  dialog_reset();
  em.sent.clear();
  init(dialog_dialect_vt());
  script("onfail f\nterm display 99,hello;\nsetparm a,no;\nlabel f\n");
  run();
  EXPECT_TRUE(em.sent.empty());
  EXPECT_EQ(parm("a"), "");
}

TEST_F(DialogTest, TermSendFailureRaisesSessionEnd) {
  em.send_result = -1;
  script("term clear\nsetparm a,no;\n");
  EXPECT_EQ(dialog_step(), 1);
  EXPECT_EQ(em.session_end, 1);
  dialog_step();
  EXPECT_EQ(parm("a"), "");  // the session end closes the script
  EXPECT_EQ(dialog_current()->fp, nullptr);
}

TEST_F(DialogTest, TermInputStoresTheWholeReply) {
  cfg_rec rec{};
  // An end key of the current TIP mode's key-name table, other than Enter.
  size_t count = 0;
  const tip_key_entry* keys = tip_key_entries(tip_table_for_mode(tip_get_mode()), &count);
  for (size_t i = 0; i < count && !rec.endkey[0]; ++i)
    if (keys[i].code != 13 && tip_key_code(keys[i].name) == keys[i].code) std::strcpy(rec.endkey, keys[i].name);
  ASSERT_NE(rec.endkey[0], 0);
  dialog_set_config(&rec);
  script("term input u,2,1,10;\nterm noecho p,3,1,10;\n");
  dialog_step();
  ASSERT_TRUE(dialog_input_pending());
  EXPECT_STREQ(dialog_pending_name(), "u");
  ASSERT_EQ(em.sent.size(), 1u);
  EXPECT_EQ(em.sent[0][0], 'G');
  // A reply of 200 data bytes: far longer than a short terminal message.
  std::string data(200, 'x');
  uint8_t msg[300];
  int n = tip_enc_reply_input(msg, sizeof msg, 'K', 13, reinterpret_cast<const uint8_t*>(data.data()), data.size());
  ASSERT_GT(n, 0);
  em.reply.assign(msg, msg + n);
  EXPECT_EQ(term_input_done(), 0);
  EXPECT_FALSE(dialog_input_pending());
  EXPECT_EQ(parm("u"), data);
  EXPECT_EQ(em.end_requests, 0);

  dialog_step();
  ASSERT_TRUE(dialog_input_pending());
  int code = tip_key_code(rec.endkey);
  ASSERT_GE(code, 0);
  n = tip_enc_reply_input(msg, sizeof msg, 'K', code, reinterpret_cast<const uint8_t*>("pw"), 2);
  em.reply.assign(msg, msg + n);
  EXPECT_EQ(term_input_done(), 0);
  EXPECT_EQ(parm("p"), "pw");
  EXPECT_EQ(em.end_requests, 1);
  EXPECT_EQ(term_input_done(), -1);  // nothing there
  dialog_set_config(nullptr);
}

// The default end key "noop" names no key: a reply ended without a key
// (code 0) is no end request.
TEST_F(DialogTest, NoopEndKeyMatchesNoReply) {
  tip_set_mode(5);  // the host key names, where "NOOP" is code 0
  ASSERT_EQ(tip_key_code("NOOP"), 0);
  cfg_rec rec{};
  dialog_set_config(&rec);
  script("term input u,2,1,10;\nterm input v,3,1,10;\n");
  const struct {
    const char* endkey;
    const char* parm;
  } cases[] = {{"noop", "u"}, {"NOOP", "v"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endkey);
    std::strcpy(rec.endkey, c.endkey);
    dialog_step();
    ASSERT_TRUE(dialog_input_pending());
    uint8_t msg[32];
    int n = tip_enc_reply_input(msg, sizeof msg, 'K', 0, reinterpret_cast<const uint8_t*>("ab"), 2);
    ASSERT_GT(n, 0);
    em.reply.assign(msg, msg + n);
    EXPECT_EQ(term_input_done(), 0);
    EXPECT_EQ(parm(c.parm), "ab");
    EXPECT_EQ(em.end_requests, 0);
  }
  dialog_set_config(nullptr);
}

// A get-field the TIP command cannot carry (a length above 255) is the
// script's fault: the verb fails, nothing is sent and the session stays.
TEST_F(DialogTest, TermInputOutOfRangeFailsWithoutEndingTheSession) {
  script("onfail f\nterm input a,1,1,300;\nsetparm b,no;\nlabel f\nsetparm c,yes;\n");
  run();
  EXPECT_TRUE(em.sent.empty());
  EXPECT_FALSE(dialog_input_pending());
  EXPECT_EQ(em.session_end, 0);
  EXPECT_EQ(parm("b"), "");
  EXPECT_EQ(parm("c"), "yes");
  EXPECT_TRUE(logged("input >a,1,1,300;< bad args"));
}

// A context of its own (the VT build's filter context) takes its values
// with it when it goes (the sanitizer build reports a leak otherwise).
TEST_F(DialogTest, AContextFreesItsValues) {
  auto* ctx = new dialog_ctx;
  dialog_use(ctx);
  EXPECT_EQ(dialog_setparm("a", "a value of the filter context"), 0);
  EXPECT_EQ(parm("a"), "a value of the filter context");
  dialog_use(nullptr);
  delete ctx;
  EXPECT_EQ(parm("a"), "");
}

TEST_F(DialogTest, HostCopyStaysInsideTheScreen) {
  for (int i = 0; i < 1920; ++i) em.screen[static_cast<size_t>(i)] = static_cast<char>('A' + i % 26);
  em.screen[1] = '\x01';
  struct {
    const char* args;
    const char* want;
    const char* msg;
  } cases[] = {
      {"0,0,3,a;", "A C", nullptr},
      {"23,79,80,a;", "V", nullptr},  // 1919: cut at the end of the screen
      {"24,0,1,a;", "", "host_copy: invalid row/col spec"},
      {"0,0,81,a;", "", "host_copy: invalid length spec"},
      {"0,0,0,a;", "", "host_copy: invalid length spec"},
      {"-1,0,1,a;", "", "host_copy: invalid row/col spec"},
      {"0,0,1;", "", "host_copy: bad args"},
  };
  for (auto& c : cases) {
    dialog_reset();
    init(dialog_dialect_5250());
    script(std::string("host copy ") + c.args + "\nsetparm z,on;\n");
    run();
    EXPECT_EQ(parm("a"), c.want) << c.args;
    EXPECT_EQ(parm("z"), "on") << c.args;  // never a failure
    if (c.msg) {
      EXPECT_TRUE(logged(c.msg)) << c.args;
    }
  }
  // A smaller real screen bounds the area although 1920 would allow it.
  dialog_reset();
  init(dialog_dialect_5250());
  em.rows = 10;
  em.screen.resize(800);
  script("host copy 10,0,5,a;\n");
  run();
  EXPECT_EQ(parm("a"), "");
}

TEST_F(DialogTest, HostStateJumps) {
  script("host state sscp,no;\nhost state plu,yes;\nexit\nlabel no\nsetparm r,no;\nexit\nlabel yes\nsetparm r,yes;\n");
  run();
  EXPECT_EQ(parm("r"), "yes");
}

TEST_F(DialogTest, SleepWaitsOnTheClockWithoutSpinning) {
  script("sleep 3\n");
  uint32_t t0 = svc.ticks_ms();
  dialog_step();
  uint32_t spent = svc.ticks_ms() - t0;
  EXPECT_GE(spent, 3000u);
  EXPECT_LT(spent, 3100u);
  // Every poll of the clock slept: about 3000 / 50 sleeps, not a busy loop.
  EXPECT_GE(svc.sleeps, 55);
  EXPECT_LE(svc.sleeps, 65);
}

TEST_F(DialogTest, SessionEndStopsTheScript) {
  script("setparm a,1;\nsetparm b,2;\n");
  dialog_step();
  em.session_end = 1;
  EXPECT_EQ(dialog_step(), 1);
  EXPECT_EQ(parm("b"), "");
  EXPECT_EQ(dialog_current()->fp, nullptr);
}

TEST_F(DialogTest, ParmcharHoldsAcrossScripts) {
  script("parmchar %\n");
  run();
  EXPECT_EQ(dialog_parmchar(), '%');
  dialog_begin(dialog_current()->path);
  EXPECT_EQ(dialog_parmchar(), '%');
  EXPECT_TRUE(logged("parmchar=%<"));
}

TEST_F(DialogTest, SectionModeRescansFromTheSectionStart) {
  script("exit\n");
  std::string p = std::string(DIR) + "f.fsc";
  std::ofstream(svc.host(p), std::ios::binary) << "label a\nsetparm x,outside;\n"
                                                  "filter 1,1,0;\nlabel a\nsetparm y,inside;\nonfail z\n";
  std::FILE* f = svc.open_file(p.c_str(), "r");
  ASSERT_NE(f, nullptr);
  long off = 0;
  {
    std::string text = "label a\nsetparm x,outside;\nfilter 1,1,0;\n";
    off = static_cast<long>(text.size());
  }
  dialog_section_enter(f, off);
  EXPECT_EQ(cmd_goto("a"), 0);
  dialog_step();
  EXPECT_EQ(parm("y"), "inside");
  EXPECT_EQ(parm("x"), "");
  dialog_step();
  EXPECT_STREQ(dialog_current()->onfail, "");  // ignored in section mode
  dialog_section_leave();
  std::fclose(f);
}

// A filter section of another context that steps before the configured
// script has run at all leaves the script's first open to it.
TEST_F(DialogTest, AnEarlierSectionStepLeavesTheScriptItsOpen) {
  script("setparm m,main;\n");
  std::string p = std::string(DIR) + "g.fsc";
  std::ofstream(svc.host(p), std::ios::binary) << "filter 1,1,0;\nsetparm s,section;\n";
  std::FILE* f = svc.open_file(p.c_str(), "r");
  ASSERT_NE(f, nullptr);
  dialog_ctx filter;
  std::snprintf(filter.path, sizeof filter.path, "%s", p.c_str());
  dialog_use(&filter);
  dialog_section_enter(f, static_cast<long>(std::strlen("filter 1,1,0;\n")));
  dialog_step();
  EXPECT_EQ(parm("s"), "section");
  dialog_section_leave();
  dialog_use(nullptr);
  std::fclose(f);
  run();
  EXPECT_EQ(parm("m"), "main");
}

TEST(DialogSupport, SplitArgs) {
  dialog_init(dialog_dialect_5250());
  struct {
    const char* text;
    int n;
    int want;
    const char* f0;
    const char* f1;
  } cases[] = {
      {"a,b;", 3, 2, "a", "b"},      {"a,b", 3, 1, "a", "b"},  {"a,b,c,d;", 2, 2, "a", "b"},
      {";", 3, 1, "?", "?"},         {"", 3, 0, "?", "?"},     {"x,,y;", 3, 3, "x", "?"},
      {"a,b;", 0, 0, "?", "?"},      {"\\054,b;", 3, 2, "\\054", "b"},
  };
  for (auto& c : cases) {
    char f[3][DIALOG_FIELD_LEN];
    for (auto& x : f) std::strcpy(x, "?");
    EXPECT_EQ(split_args(c.text, c.n, f), c.want) << c.text;
    EXPECT_STREQ(f[0], c.f0) << c.text;
    EXPECT_STREQ(f[1], c.f1) << c.text;
  }
  // A field longer than its buffer is cut.
  char small[2][8];
  char* ptrs[2] = {small[0], small[1]};
  EXPECT_EQ(split_args_cap("abcdefghijklmnop,x;", 2, ptrs, 8), 2);
  EXPECT_STREQ(small[0], "abcdefg");
  // The 3270 dialect decodes escapes in counted fields.
  dialog_init(dialog_dialect_3270());
  char f[3][DIALOG_FIELD_LEN];
  EXPECT_EQ(split_args("ABC\\054D,\\r;", 3, f), 2);
  EXPECT_STREQ(f[0], "ABC,D");
  EXPECT_STREQ(f[1], "\r");
  dialog_reset();
}

TEST(DialogSupport, PsFindText) {
  struct {
    const char* pattern;
    std::string area;
    int want;
  } cases[] = {
      {"aab", "aaab", 1}, {"abc", "xxabxabc", 1}, {"abc", "ab", 0},   {"", "", 1},
      {"", "  \x01 ", 1}, {"", "  x ", 0},        {"a b", "a\x01" "b", 1}, {"zz", "zaz", 0},
  };
  for (auto& c : cases) {
    std::string a = c.area;
    EXPECT_EQ(ps_find_text(c.pattern, a.data(), static_cast<int>(a.size())), c.want) << c.pattern << "|" << c.area;
  }
}

TEST(DialogSupport, IpTail) {
  struct {
    int n;
    const char* want;
  } cases[] = {{0, "10.1.22.3"}, {1, "1.22.3"}, {2, "22.3"}, {3, "3"}, {4, ""}};
  for (auto& c : cases) {
    char out[20];
    ip_tail(c.n, "10.1.22.3", out, sizeof out);
    EXPECT_STREQ(out, c.want);
  }
  char tiny[4];
  ip_tail(0, "10.1.22.3", tiny, sizeof tiny);
  EXPECT_STREQ(tiny, "10.");
}

TEST(DialogSupport, ScrambledArguments) {
  for (const char* s : {"secret", "pa,ss;wd", "x", ""}) {
    std::string sc = dialog_scramble(s);
    EXPECT_EQ(sc.rfind("~^", 0), 0u);
    if (*s) {
      EXPECT_EQ(sc.find(s), std::string::npos);
    }
    EXPECT_EQ(dialog_unscramble(sc.c_str()), s);
  }
  EXPECT_EQ(dialog_unscramble("plain"), "plain");
  EXPECT_EQ(dialog_unscramble("~^zz"), "~^zz");
}

}  // namespace
