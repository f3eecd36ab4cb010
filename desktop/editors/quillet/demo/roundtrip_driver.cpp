// quillet_roundtrip: builds a script of every command kind through the real
// quillet window, as a person would, and checks what it saves.
//
//   quillet_roundtrip [--machine DIR] OUT [EXPECTED]
//
// The steps click commands in the command list, Add, Insert, Up, Down and
// Delete, and type into, pick from and spin the prompt controls (QTest on
// the window, offscreen). File > Save writes OUT/all.cmd (the chooser is
// answered through ZELCE_ANSWERS); the file must equal EXPECTED (by default
// the committed demo/all.cmd, written by hand from the file format). The
// script is opened again: the script list and every argument must be the
// same, and a second save must give the same bytes. OUT/quillet.png shows
// the window with the Host Copy command selected.
//
// Exit code 0 when every check held; the first difference is printed.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "desktop_machine.h"
#include "platform/files.h"
#include "main_frame.h"
#include "quillet_app.h"
#include "quillet_doc.h"
#include "script_editor.h"
#include "spin_button.h"
#include "window_steps.h"

namespace fs = std::filesystem;

namespace {

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Shows a text with its line ends, for a difference.
std::string shown(const std::string& s) {
  std::string o;
  for (char c : s) {
    if (c == '\r') o += "\\r";
    else if (c == '\n') o += "\\n\n";
    else o += c;
  }
  return o;
}

class Driver {
 public:
  Driver(CMainFrame* frame, fs::path out, fs::path expected)
      : frame_(frame),
        out_(std::move(out)),
        expected_(std::move(expected)),
        steps_(frame, [this](const std::string& why) { Fail(why); }) {
    script_ = steps_.Script();
  }

  bool Run() {
    Build();
    if (failed_) return false;
    const fs::path file = out_ / "all.cmd";
    Save(file);
    std::string saved = read_all(file);
    std::string expected = read_all(expected_);
    if (saved != expected) {
      Fail("the saved file differs from ", expected_.string(), "\n--- saved\n", shown(saved), "--- expected\n",
         shown(expected));
      return false;
    }
    std::printf("saved %s: equal to %s\n", file.c_str(), expected_.c_str());

    // Opened again: the same lines and arguments.
    std::vector<std::string> before = Snapshot();
    frame_->GetDocument()->SetModifiedFlag(false);
    if (!frame_->OpenDocumentFile(file.string())) return Fail("the saved file does not open");
    std::vector<std::string> after = Snapshot();
    if (before != after) {
      std::string d;
      for (size_t i = 0; i < std::max(before.size(), after.size()); ++i) {
        std::string b = i < before.size() ? before[i] : "(none)", a = i < after.size() ? after[i] : "(none)";
        if (a != b) d += "line " + std::to_string(i) + ":\n  built:  " + b + "\n  opened: " + a + "\n";
      }
      return Fail("the opened script differs from the one built:\n", d);
    }
    // Every line's prompts show its arguments.
    for (int row = 0; row < script_->count(); ++row) {
      ClickRow(script_, row);
      std::string shownArgs = PromptValues(), model = Arguments(row);
      if (shownArgs != model) return Fail("line ", std::to_string(row), " prompts show ", shownArgs, ", not ", model);
    }
    std::printf("opened again: %d lines with the same texts and arguments\n", script_->count());
    Save(file);
    if (read_all(file) != saved) return Fail("a second save gave other bytes");
    std::printf("saved again: the same bytes\n");

    // The picture: the Host Copy command selected.
    for (int row = 0; row < script_->count(); ++row)
      if (frame_->GetDocument()->m_script.commands[size_t(row)]->Kind() == kHostCopy) ClickRow(script_, row);
    QTest::qWait(50);
    if (!frame_->grab().save(QString::fromStdString((out_ / "quillet.png").string())))
      return Fail("cannot write quillet.png");
    std::printf("picture: %s\n", (out_ / "quillet.png").c_str());
    return !failed_;
  }

 private:
  // The first failure is printed: its parts joined.
  template <typename... Parts>
  bool Fail(const Parts&... parts) {
    std::string why;
    ((why += parts), ...);
    if (!failed_) std::fprintf(stderr, "quillet_roundtrip: %s\n", why.c_str());
    failed_ = true;
    return false;
  }

  void ClickRow(QListWidget* list, int row) { steps_.ClickRow(list, row); }
  void Add(const char* display) { steps_.Add(display); }
  void Insert(const char* display) { steps_.Insert(display); }
  void Press(const char* id) { steps_.Press(id); }
  void Type(const char* id, const std::string& text) { steps_.Type(id, text); }
  void Pick(const char* id, const std::string& text) { steps_.Pick(id, text); }
  void Spin(const char* id, int steps) { steps_.Spin(id, steps); }
  void SelectLine(int row) { steps_.SelectLine(row); }
  void ExpectLine(int row, const std::string& text) { steps_.ExpectLine(row, text); }
  void ExpectItems(const char* id, const std::vector<std::string>& items) { steps_.ExpectItems(id, items); }

  void Save(const fs::path& file) {
    // File > Save; the first save asks for a name.
    std::error_code ec;
    if (!plat::replace_file(answers_, "FILE\tSave As\t" + file.string() + "\n", ec))
      Fail("cannot write ", answers_, ": ", ec.message());
    frame_->FindCommand(ID_FILE_SAVE)->trigger();
    QTest::qWait(20);
  }

  // "text | arg0 | arg1 | arg2 | arg3" per line of the script list.
  std::vector<std::string> Snapshot() {
    std::vector<std::string> v;
    for (int row = 0; row < script_->count(); ++row)
      v.push_back(script_->item(row)->text().toStdString() + " | " + Arguments(row));
    return v;
  }
  std::string Arguments(int row) {
    const auto& cmd = frame_->GetDocument()->m_script.commands[size_t(row)];
    std::string s;
    for (int i = 0; i < cmd->ArgCount(); ++i) s += (i ? "|" : "") + cmd->Arg(i);
    return s;
  }
  // The values the shown prompts hold, in argument order.
  std::string PromptValues() {
    const auto& cmd = frame_->GetDocument()->m_script.commands[size_t(script_->currentRow())];
    std::string s;
    for (int i = 0; i < cmd->ArgCount(); ++i) {
      QWidget* w = frame_->findChild<QWidget*>(QString("id%1").arg(cmd->Control(i)));
      std::string v;
      if (auto* c = qobject_cast<QComboBox*>(w)) v = c->currentText().toStdString();
      else if (auto* e = qobject_cast<QLineEdit*>(w)) v = e->text().toStdString();
      if (!w || !w->isVisible()) v = "(hidden)";
      s += (i ? "|" : "") + v;
    }
    return s;
  }

  // The script, built in the order a person might: some lines added out of
  // place and moved, one inserted, one added by mistake and deleted.
  void Build() {
    Add("Comment");
    Type("id1115", "every command of the script editor");
    Add("Label");
    Type("id1115", "top");
    Add("On Fail");
    Type("id1114", "failed");
    Add("Term Clear");  // before Term Enable: moved down below
    Add("Term Enable");
    Press("id1040");  // Up: Term Enable above Term Clear
    ExpectLine(3, "     Initialize terminal communications");
    Add("Term Display");
    Type("id1121", "Signing on");
    Add("Host On");
    Add("Host Update");
    Spin("id1014", 2);  // 2 -> 4 half seconds
    Add("Settle");
    Add("Host Scan");
    Type("id1115", "Sign On");
    Type("id1114", "signon");
    Add("Host State");
    Type("id1115", "plu");
    Add("Label");
    Type("id1115", "signon");
    // The label combo offers the labels of the script: pick one.
    SelectLine(10);  // Host State
    ExpectItems("id1114", {"signon", "top"});
    Pick("id1114", "signon");
    SelectLine(11);  // Label signon
    Insert("Goto");  // before the label
    Type("id1114", "failed");
    SelectLine(12);
    Add("Set Var");
    Pick("id1113", "var07");
    Type("id1121", "OPERATOR");
    Add("Set Var");
    Pick("id1113", "var12");
    Type("id1121", "");
    Pick("id1121", "var07");
    Add("Concat");
    Pick("id1113", "var12");
    Type("id1115", "-01");
    Add("Equals");
    Pick("id1113", "varEntry");
    Type("id1114", "entry");
    Add("Goto");
    Type("id1114", "failed");
    Add("Label");
    Type("id1115", "entry");
    Add("Insert");
    Pick("id1113", "var12");
    Type("id1121", "varEntry");
    Add("Change Var");
    Pick("id1113", "var07");
    Type("id1116", "5");
    Add("Change Var");
    Pick("id1113", "var07");
    Pick("id1119", "-");
    Type("id1116", "2");
    Add("Equals");
    Pick("id1113", "var07");
    Type("id1115", "3");
    Type("id1114", "counted");
    Add("Goto");
    Type("id1114", "failed");
    Add("Label");
    Type("id1115", "counted");
    Add("If");
    Pick("id1113", "var07");
    Pick("id1119", "=");
    Type("id1115", "003");
    Type("id1114", "numeric");
    Add("Goto");
    Type("id1114", "failed");
    Add("Label");
    Type("id1115", "numeric");
    Add("Host Send");
    Type("id1121", "var12");
    Pick("id1119", "tab");
    Add("Host Send");
    Type("id1116", "1");
    Type("id1121", "~^SECRET42");
    ExpectLine(29, "     Fill host field 1 with [~^********]. Send enter key");
    Add("Host Copy");
    Add("Sleep");  // a mistake: deleted again
    Press("id1102");
    ExpectLine(30, "     Copy 3 character(s) from row 0, column 0 into var00");
    Add("Term Input");
    Pick("id1113", "var01");
    Type("id1116", "2");
    Type("id1118", "8");
    Add("If");
    Pick("id1113", "var01");
    Pick("id1119", "$=");
    Type("id1114", "answered");
    Add("Goto");
    Type("id1114", "failed");
    Add("Label");
    Type("id1115", "answered");
    Add("Term No Echo");
    Pick("id1113", "var02");
    Type("id1116", "3");
    Type("id1118", "8");
    Add("Var Char");
    Type("id1115", "#");
    Add("Log");
    Pick("id1121", "var12");
    Add("Term Display");
    Spin("id1014", 1);  // row 1 -> 2
    Type("id1121", "var07");
    Add("Term Wait");
    Add("Term Beep");
    Type("id1116", "2");
    Add("Sleep");
    Add("Host Off");  // before Term Logoff: moved below
    Add("Term Logoff");
    Press("id1040");
    Add("Session");
    Add("Exit");
    Add("Label");
    Type("id1115", "failed");
    Add("Exit");
    Pick("id1119", "fail");
    ExpectLine(script_->count() - 1, "     Exit (fail)");
    // Down: the first Term Clear line swapped with the line below it and
    // back again.
    SelectLine(4);
    Press("id1041");
    ExpectLine(5, "     Clear the terminal screen");
    SelectLine(5);
    Press("id1040");
    ExpectLine(4, "     Clear the terminal screen");
  }

  CMainFrame* frame_;
  fs::path out_, expected_;
  std::string answers_ = std::getenv("ZELCE_ANSWERS") ? std::getenv("ZELCE_ANSWERS") : "";
  CQuilletSteps steps_;
  QListWidget* script_ = nullptr;
  bool failed_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  auto machine = TakeMachineOption(argc, argv);
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: quillet_roundtrip [--machine DIR] OUT [EXPECTED]\n");
    return 2;
  }
  if (!OpenDesktopMachine("quillet_roundtrip", machine)) return 2;
  fs::path out = argv[1];
  fs::path expected = argc > 2 ? fs::path(argv[2]) : fs::path(QUILLET_EXPECTED);
  std::error_code ec;
  fs::create_directories(out, ec);
  out = fs::absolute(out);
  // The chooser's answers: a file of this run unless one is given.
  if (!std::getenv("ZELCE_ANSWERS")) ::setenv("ZELCE_ANSWERS", (out / "answers.txt").c_str(), 1);
  CQuilletApp app;
  return RunDesktopProgram(
      [&] {
        if (!app.InitInstance({})) return false;
        QTimer::singleShot(0, [&] {
          Driver d(app.GetMainWnd(), out, expected);
          bool ok = d.Run();
          std::printf("%s\n", ok ? "round trip: passed" : "round trip: FAILED");
          std::fflush(stdout);
          app.GetMainWnd()->GetDocument()->SetModifiedFlag(false);
          QuitProgram(ok ? 0 : 1);
        });
        return true;
      },
      [&] { app.ExitInstance(); });
}
