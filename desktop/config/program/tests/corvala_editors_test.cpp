// The programs the configuration manager starts: an editor started from the
// Object Editors menu runs in the configuration home while the frame waits
// minimised and takes no input, and the object lists know the files it made
// once it has ended; simple object files open in the text editor, named or
// chosen; the capture emulator follows the emulation; a program that is not
// there is reported. The stand-ins record their arguments and folder.
#include <gtest/gtest.h>

#include <atomic>

#include "corvala_fixture.h"
#include "settings_pages.h"
#include "platform/files.h"

using namespace corvtest;

namespace {

class Editors : public CorvalaTest {
 protected:
  void SetUp() override {
    CorvalaTest::SetUp();
    catalogue();
    bin_ = root_ / "bin";
    fs::create_directories(bin_);
    const char* path = std::getenv("PATH");
    old_path_ = path ? path : "";
    ::setenv("PATH", (bin_.string() + ":" + old_path_).c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    CorvalaTest::TearDown();
  }
  // A program on PATH that records its folder and arguments in NAME.log of
  // the test's machine, runs `extra`, and waits for the file "go" when
  // `wait` is set (at most 20 s, and no longer than the machine lasts).
  void stand_in(const std::string& name, bool wait = false, const std::string& extra = "") {
    // Its output goes nowhere: a stand-in left waiting holds no pipe of the
    // test's runner open.
    std::string script = "#!/bin/sh\nexec >/dev/null 2>&1\n"
                         "{ pwd; for a in \"$@\"; do echo \"[$a]\"; done; } > '" + (root_ / (name + ".log")).string() + ".tmp'\n"
                         "mv '" + (root_ / (name + ".log")).string() + ".tmp' '" + (root_ / (name + ".log")).string() + "'\n" +
                         extra + "\n";
    if (wait)
      script += "n=0; while [ ! -e '" + (root_ / "go").string() + "' ] && [ -d '" + root_.string() +
                "' ] && [ $n -lt 400 ]; do sleep 0.05; n=$((n+1)); done\n";
    write_text(bin_ / name, script);
    fs::permissions(bin_ / name, fs::perms::owner_all);
  }
  std::string recorded(const std::string& name) { return read_text(root_ / (name + ".log")); }
  // Chooses a menu command as devctl does (its handler runs after the
  // reply: callers wait for what it does).
  void menu(const std::string& path) {
    DevctlOut o = act({"menu", "*Dova Client Manager", path});
    ASSERT_EQ(o.code, 0) << path << ": " << o.text;
  }
  bool minimised() {
    bool m = false;
    gui([&] { m = frame()->isMinimized(); });
    return m;
  }
  // The frame waits for no program (the GUI thread answers only between
  // the steps of a wait, or after it).
  bool idle() {
    bool waiting = true;
    gui([&] { waiting = frame()->isMinimized() || frame()->property(plat::winctl::kBusyProperty).toBool(); });
    return !waiting;
  }

  fs::path bin_;
  std::string old_path_;
};

TEST_F(Editors, AnEditorRunsInTheHomeWhileTheFrameWaitsMinimised) {
  stand_in("ravelin.exe", true, "echo rules > new.sce");
  ASSERT_TRUE(launch());
  gui([&] { EXPECT_FALSE(ObjectList(OBJ_SCE).names.size() > 1); });
  ASSERT_EQ(act({"menu", "*Dova Client Manager", "Object Editors>Scanner/Data Editing.."}).code, 0);
  ASSERT_TRUE(eventually([&] { return fs::exists(root_ / "ravelin.exe.log"); }));
  // While it runs: minimised, and no command can be chosen.
  EXPECT_TRUE(eventually([&] { return minimised(); }));
  DevctlOut busy = act({"menu", "*Dova Client Manager", "Help>About Dova Client Manager..."});
  EXPECT_NE(busy.code, 0) << busy.text;
  write_text(root_ / "go", "");
  EXPECT_TRUE(eventually([&] { return !minimised(); }));
  gui([&] {
    EXPECT_TRUE(frame()->isVisible());
    const auto& names = ObjectList(OBJ_SCE).names;
    EXPECT_NE(std::find(names.begin(), names.end(), "new"), names.end());
  });
  EXPECT_EQ(recorded("ravelin.exe"), site_.string() + "\n");
  // The start is in the machine's process log with the home as its folder.
  std::string log = read_text(root_ / ".machine" / "processes.log");
  size_t at = log.find("ravelin.exe");
  ASSERT_NE(at, std::string::npos) << log;
  std::string line = log.substr(log.rfind('\n', at) + 1, log.find('\n', at) - log.rfind('\n', at) - 1);
  EXPECT_NE(line.find("\tstart\t"), std::string::npos) << line;
  EXPECT_NE(line.find("\t\\site"), std::string::npos) << line;
}

TEST_F(Editors, EveryEditorOfTheMenuAndTheCaptureEmulatorOfTheEmulation) {
  struct Case {
    const char* path;
    const char* program;
  } cases[] = {
      {"Object Editors>Keyboard/Mapping...", "tamblin.exe"},  {"Object Editors>Scanner/Decoder Control...", "lurvin.exe"},
      {"Object Editors>Display/Formatting...", "plomber.exe"}, {"Object Editors>Dialog...", "quillet.exe"},
  };
  for (const Case& c : cases) stand_in(c.program);
  for (const char* p : {"tessike", "rondel", "vantle"}) stand_in(p);
  ASSERT_TRUE(launch());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    menu(c.path);
    EXPECT_TRUE(eventually([&] { return fs::exists(root_ / (std::string(c.program) + ".log")); }));
    EXPECT_EQ(recorded(c.program), site_.string() + "\n");
    EXPECT_TRUE(eventually([&] { return idle(); }));
  }
  const std::pair<int, const char*> captures[] = {{EMUL_3270, "tessike"}, {EMUL_5250, "rondel"}, {EMUL_HP700, "vantle"}};
  for (auto& [emul, program] : captures) {
    gui([&, emul = emul] { view()->SetEmulation(emul); });
    menu("Object Editors>Screen Capture...");
    EXPECT_TRUE(eventually([&, program = program] { return fs::exists(root_ / (std::string(program) + ".log")); }))
        << program;
    EXPECT_TRUE(eventually([&] { return idle(); }));
  }
}

TEST_F(Editors, SimpleObjectFilesOpenInTheTextEditor) {
  stand_in("recorder");
  ProgramProfile()->WriteProfileString("Settings", "TextEditor", "recorder");
  write_text(site_ / "macros one.kbm", "");
  ASSERT_TRUE(launch());
  // Named: the file of the home.
  gui([&] { app_->EditObjectFile("keys", "kbm"); });
  EXPECT_EQ(recorded("recorder"), site_.string() + "\n[keys.kbm]\n");
  // Chosen: the chooser's file, one argument even with a blank.
  answers("FILE\tSelect Object Editor File\t" + (site_ / "macros one.kbm").string() + "\n");
  fs::remove(root_ / "recorder.log");
  menu("Object Editors>Keyboard/Macros...");
  ASSERT_TRUE(eventually([&] { return fs::exists(root_ / "recorder.log"); }));
  EXPECT_EQ(recorded("recorder"), site_.string() + "\n[" + (site_ / "macros one.kbm").string() + "]\n");
  EXPECT_NE(boxes().find("Object Editor Files (*.kbm)"), std::string::npos) << boxes();
  ASSERT_TRUE(eventually([&] { return idle(); }));
  // Cancelled: nothing starts.
  fs::remove(root_ / "recorder.log");
  answers("FILE\tSelect Object Editor File\tCANCEL\n");
  menu("Object Editors>Printer/Init...");
  ASSERT_TRUE(eventually([&] { return boxes().find("Object Editor Files (*.ini)") != std::string::npos; }));
  EXPECT_FALSE(eventually([&] { return fs::exists(root_ / "recorder.log"); }, std::chrono::milliseconds(300)));
  // Without a profile value the first editor found serves.
  ProgramProfile()->DeleteProfileEntry("Settings", "TextEditor");
  ::setenv("VISUAL", "recorder --wait", 1);
  ::unsetenv("EDITOR");
  std::string editor = CCorvalaApp::TextEditor();
  ::unsetenv("VISUAL");
  if (!FindProgram("notepad")) {
    EXPECT_EQ(editor, "recorder --wait");
  }
}

TEST_F(Editors, AProgramThatIsNotThereIsReported) {
  ASSERT_TRUE(launch());
  bool started = true;
  gui([&] { started = app_->RunAndWait("nosuchprogram.exe /x"); });
  EXPECT_FALSE(started);
  EXPECT_NE(boxes().find("Error starting process - nosuchprogram.exe /x"), std::string::npos);
  gui([&] { EXPECT_FALSE(frame()->isMinimized()); });
  // The RF monitor is started without waiting; absent, its error code.
  menu("Tools>RF Monitor...");
  EXPECT_TRUE(eventually([&] { return boxes().find("Error 2 starting WaveWatch process") != std::string::npos; }))
      << boxes();
  stand_in("wavewatch.exe", true);
  menu("Tools>RF Monitor...");
  EXPECT_TRUE(eventually([&] { return fs::exists(root_ / "wavewatch.exe.log"); }));
  EXPECT_FALSE(minimised());
  write_text(root_ / "go", "");
}

}  // namespace

// The Edit buttons of the settings pages: each object's editor with the
// command line the page builds from the list's name (or none), started in
// the home; the text editor for the simple objects; a key map the editor
// made is offered once it has ended.
TEST_F(Editors, PageEditButtonsStartTheObjectsEditors) {
  choice("Symbol", "3840-46", "Spectrum-24", EMUL_VT220);
  for (const char* f : {"screens.tsf", "login1.cmd", "keys.cfk", "sedit.sce", "dec.sdc", "dmap.dcm"})
    write_text(site_ / f, "x\r\n");
  stand_in("plomber.exe");
  stand_in("quillet.exe");
  stand_in("tamblin.exe", false, "echo map > made.cfk");
  stand_in("ravelin.exe");
  stand_in("lurvin.exe");
  stand_in("texted");
  ProgramProfile()->WriteProfileString("Settings", "TextEditor", "texted");
  ASSERT_TRUE(launch());
  struct Case {
    const char* page;
    const char* key;
    const char* object;  // chosen in the list first ("" none)
    const char* program;
    const char* args;
  } cases[] = {
      {"Display", "tsf", "screens", "plomber.exe", "[screens.sfm]\n"},
      {"Display", "tsf", "", "plomber.exe", ""},
      {"Display", "dialog", "login1", "quillet.exe", "[login1.cmd]\n"},
      {"Display", "dspmap", "dmap", "texted", "[dmap.dcm]\n"},
      {"Keyboard", "tamblin", "keys", "tamblin.exe", "[keys.cfk]\n"},
      {"Scanner", "ravelin", "sedit", "ravelin.exe", "[sedit.sce]\n"},
      {"Scanner", "sctl", "dec", "lurvin.exe", "[dec.sdc]\n[/mSymbol]\n[/t3840-46]\n"},
      {"Scanner", "sctl", "", "lurvin.exe", "[/mSymbol]\n[/t3840-46]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.object);
    fs::remove(root_ / (std::string(c.program) + ".log"));
    gui([&] {
      CPropertySheet* s = view()->Sheet();
      for (int i = 0; i < s->GetPageCount(); ++i)
        if (s->GetPage(i)->Caption() == c.page) s->SetActivePage(i);
      auto* p = qobject_cast<CRulePage*>(s->GetActivePage());
      ASSERT_NE(p, nullptr);
      p->Combo(c.key)->SelectExact(c.object);
    });
    // The page shows its Edit buttons once its enabling step has run after
    // the page change; a press before that is refused and changes nothing.
    DevctlOut pressed;
    ASSERT_TRUE(eventually([&] {
      pressed = act({"press", "*Dova Client Manager", std::string(c.key) + "_edit"});
      return pressed.code == 0;
    })) << pressed.text;
    ASSERT_TRUE(eventually([&] { return fs::exists(root_ / (std::string(c.program) + ".log")); }));
    EXPECT_EQ(recorded(c.program), site_.string() + "\n" + c.args);
    ASSERT_TRUE(eventually([&] { return idle(); }));
  }
  // The key map the editor made is in the Mapping Object list.
  gui([&] {
    auto* p = qobject_cast<CRulePage*>(view()->Sheet()->GetActivePage());
    ASSERT_NE(p, nullptr);
  });
  EXPECT_TRUE(eventually([&] {
    bool listed = false;
    gui([&] {
      CPropertySheet* s = view()->Sheet();
      for (int i = 0; i < s->GetPageCount(); ++i)
        if (s->GetPage(i)->Caption() == "Keyboard")
          if (auto* p = qobject_cast<CRulePage*>(s->GetPage(i)); p && p->IsCreated())
            listed = p->Combo("tamblin")->findText("made") >= 0;
    });
    return listed;
  }));
}
