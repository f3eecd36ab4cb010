// What an open document holds survives every command and dialog that can
// run while it is open: the keys the desktop has no field for (the
// program-wide unknown-key table) and the object names of the settings pages
// (the program-wide object-file lists). Each row opens a configuration with
// both, runs one entry of the program (a Settings dialog cancelled or OK'd,
// a Terminal command against a simulated CE device in the cradle, Import,
// the Wizard, an Object Editors command or a page's Edit button, with
// recording stand-ins for the editors), saves, and checks the file; then
// every page shows its object again and a second save still writes them.
#include <gtest/gtest.h>

#include <QComboBox>
#include <atomic>
#include <functional>

#include <QAbstractButton>

#include "corvala_fixture.h"
#include "emulation_dlg.h"
#include "import_dlg.h"
#include "main_frame.h"
#include "new_environ_dlg.h"
#include "page_rules.h"
#include "terminal_loader_dlg.h"
#include "wizard_sheet.h"

namespace corvtest {
namespace {

// The document's keys: two the desktop does not know, and an object of
// every list the 5250 pages offer (page caption, key, name).
struct ObjectKey {
  const char* page;
  const char* key;
  const char* name;
  const char* ext;
};
const ObjectKey kObjects[] = {
    {"Display", "tsf", "myfmt", "tsf"},       {"Display", "dspmap", "dm1", "dcm"},
    {"Display", "dialog", "login1", "cmd"},   {"Scanner", "scanmap", "sm1", "sdm"},
    {"Scanner", "ravelin", "se1", "sce"},     {"Scanner", "sctl", "dc1", "sdc"},
    {"Printer", "pinit", "pi1", "ini"},       {"Keyboard", "tamblin", "km1", "cfk"},
};
const char* const kUnknownLines[] = {"pingka=5;\r\n", "InactivityTimeout=30;\r\n"};

class KeepKeys : public CorvalaTest {
 public:
  using CorvalaTest::choice;
  using CorvalaTest::doc;
  using ProgramTest::answers;
  using ProgramTest::site_;
  void SetUp() override {
    CorvalaTest::SetUp();
    shipped_home();
    // A Symbol CE terminal besides the shipped ones, for the AirBeam button.
    std::string cat = read_text(site_ / "terminal" / "rffiles.txt");
    write_text(site_ / "terminal" / "rffiles.txt", cat + "[Symbol;MC9000;Spectrum-One;5250]\r\nCE=true\r\n");
    fs::create_directories(site_ / "terminal" / "Symbol" / "MC9000");
    // The device in the cradle, with a recording installer and a file to
    // receive.
    device_ = root_ / "device";
    fs::create_directories(device_ / ".machine");
    fs::create_directories(device_ / "Program Files" / "Brevann" / "ZELCE");
    fs::create_directories(device_ / "Windows" / "StartUp");
    write_text(device_ / "Windows" / "StartUp" / "kindler.exe", "#!/bin/sh\nexit 0\n");
    fs::permissions(device_ / "Windows" / "StartUp" / "kindler.exe", fs::perms::owner_all);
    write_text(device_ / "Program Files" / "Brevann" / "ZELCE" / "RF.LOG", "log line\r\n");
    ProgramProfile()->WriteProfileString("Settings\\ActiveSync", "Cradle", device_.string());
    // The editors: stand-ins on PATH that record that they ran.
    bin_ = root_ / "bin";
    fs::create_directories(bin_);
    for (const char* p : {"plomber.exe", "quillet.exe", "tamblin.exe", "ravelin.exe", "lurvin.exe", "rondel.exe",
                          "texted"}) {
      write_text(bin_ / p, std::string("#!/bin/sh\necho \"$@\" >> '") + (root_ / "editors.log").string() + "'\n");
      fs::permissions(bin_ / p, fs::perms::owner_all);
    }
    const char* path = std::getenv("PATH");
    old_path_ = path ? path : "";
    ::setenv("PATH", (bin_.string() + ":" + old_path_).c_str(), 1);
    ProgramProfile()->WriteProfileString("Settings", "TextEditor", "texted");
    // The document.
    std::string text = "emul=5250;\r\n";
    for (const char* line : kUnknownLines) text += line;
    for (const ObjectKey& o : kObjects) {
      text += std::string(o.key) + "=" + o.name + ";\r\n";
      write_text(site_ / (std::string(o.name) + "." + o.ext), "x\r\n");
    }
    write_text(site_ / "keep.cf", text);
    write_text(site_ / "old.cfg", "NOSUCHSETTING=1\r\n");
    choice("Brevann", "SimCE", "Sim", EMUL_5250);
    ProgramProfile()->WriteProfileInt("Settings", "Advanced", 1);
    InstallLoadDialogs();
    CorvalaDialogs& hooks = CorvalaDialogHooks();
    hooks.import = RunImport;
    hooks.wizard = RunWizard;
    hooks.emulation = RunEmulationDialog;
    hooks.newEnviron = RunNewEnviron;
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    CorvalaTest::TearDown();
  }

  // Runs `f` on the GUI thread without waiting for it (a modal dialog it
  // opens is driven from here); `wait_done` waits for it to return.
  void begin(std::function<void()> f) {
    done_ = false;
    plat::gui::run_async([this, f] {
      f();
      done_ = true;
    });
  }
  bool wait_done() { return eventually([this] { return done_.load(); }); }
  // A menu command, as the frame runs it.
  void command(int id) {
    begin([this, id] { trigger_command(id); });
  }
  // Waits for the window `title`, then presses its buttons in turn.
  void press(const std::string& title, std::initializer_list<const char*> buttons) {
    ASSERT_TRUE(eventually([&] { return shown(title); })) << title << "\n" << boxes();
    for (const char* b : buttons) {
      DevctlOut o = act({"press", title, b});
      ASSERT_EQ(o.code, 0) << title << " " << b << ": " << o.text;
    }
  }
  // A command whose dialog is pressed through.
  void dialog(int id, const std::string& title, std::initializer_list<const char*> buttons) {
    command(id);
    press(title, buttons);
  }
  // The Edit button of a key on its page, clicked on its page; the editor
  // runs and the frame waits for it.
  void edit(const char* page_caption, const char* key) {
    begin([this, page_caption, key] {
      CRulePage* page = show_page(view()->Sheet(), page_caption);
      ASSERT_NE(page, nullptr) << page_caption;
      auto* b = page->findChild<QAbstractButton*>(QString(key) + "_edit");
      ASSERT_NE(b, nullptr) << key;
      ASSERT_TRUE(b->isEnabled()) << key;
      b->click();
    });
  }

  // Saves the document and returns the file's text.
  std::string save(const char* name) {
    bool ok = false;
    gui([&] { ok = doc()->DoSave((site_ / name).string()); });
    EXPECT_TRUE(ok) << boxes();
    return read_text(site_ / name);
  }
  // Every unknown key and object name in a saved file.
  void check_file(const std::string& text, const std::string& when) {
    for (const char* line : kUnknownLines) EXPECT_NE(text.find(line), std::string::npos) << when << ": " << line << text;
    for (const ObjectKey& o : kObjects) {
      std::string line = std::string(o.key) + "=" + o.name + ";\r\n";
      EXPECT_NE(text.find(line), std::string::npos) << when << ": " << line << text;
    }
  }
  // Every page offers its object and shows it as the value.
  void check_pages(const std::string& when) {
    gui([&] {
      CPropertySheet* s = view()->Sheet();
      for (const ObjectKey& o : kObjects) {
        CRulePage* page = show_page(s, o.page);
        ASSERT_NE(page, nullptr) << when << ": " << o.page;
        auto* c = qobject_cast<CSettingsCombo*>(page->Control(o.key));
        ASSERT_NE(c, nullptr) << when << ": " << o.key;
        EXPECT_GE(c->findText(o.name), 0) << when << ": " << o.page << " does not offer " << o.name;
        EXPECT_EQ(c->Value().toStdString(), o.name) << when << ": " << o.key;
      }
    });
  }

  fs::path device_, bin_;
  std::string old_path_;
  std::atomic<bool> done_{false};
  size_t editors_before_ = 0;
};

struct Entry {
  const char* name;
  std::function<void(KeepKeys&)> run;
};

void PrintTo(const Entry& e, std::ostream* os) { *os << e.name; }

const Entry kEntries[] = {
    {"OptionsCancel", [](KeepKeys& t) { t.dialog(ID_SETTINGS_OPTIONS, "DovaClient Terminal Loader", {"Cancel"}); }},
    {"OptionsOk", [](KeepKeys& t) { t.dialog(ID_SETTINGS_OPTIONS, "DovaClient Terminal Loader", {"OK"}); }},
    {"OperationsCancel", [](KeepKeys& t) { t.dialog(ID_SETTINGS_OPERATIONS, "Terminal Operations", {"Cancel"}); }},
    {"OperationsOk", [](KeepKeys& t) { t.dialog(ID_SETTINGS_OPERATIONS, "Terminal Operations", {"OK"}); }},
    {"OperationsAirBeam",
     [](KeepKeys& t) {
       t.choice("Symbol", "MC9000", "Spectrum-One", EMUL_5250);
       t.dialog(ID_SETTINGS_OPERATIONS, "Terminal Operations", {"id1222", "Cancel"});
     }},
    {"EmulationCancel", [](KeepKeys& t) { t.dialog(ID_SETTINGS_EMULATION, "Emulation", {"Cancel"}); }},
    {"EmulationOk", [](KeepKeys& t) { t.dialog(ID_SETTINGS_EMULATION, "Emulation", {"OK"}); }},
    {"NewEnvironCancel", [](KeepKeys& t) { t.dialog(ID_SETTINGS_NEW_ENVIRON, "New-Environ settings", {"Cancel"}); }},
    {"NewEnvironOk", [](KeepKeys& t) { t.dialog(ID_SETTINGS_NEW_ENVIRON, "New-Environ settings", {"OK"}); }},
    {"ServersCancel", [](KeepKeys& t) { t.dialog(ID_SETTINGS_SERVERS, "Servers", {"Cancel"}); }},
    {"ServersOk", [](KeepKeys& t) { t.dialog(ID_SETTINGS_SERVERS, "Servers", {"OK"}); }},
    {"SendConfiguration", [](KeepKeys& t) { t.command(ID_TERMINAL_SEND_CONFIG); }},
    {"SendProgramFilesWithConfiguration",
     [](KeepKeys& t) {
       t.answers("Dova Client Manager\tWould you also like to load the configuration files?\tYES\n");
       t.command(ID_TERMINAL_SEND_PROGRAMS);
     }},
    {"SendProgramFilesAlone",
     [](KeepKeys& t) {
       t.answers("Dova Client Manager\tWould you also like to load the configuration files?\tNO\n");
       t.command(ID_TERMINAL_SEND_PROGRAMS);
     }},
    {"ReceiveFile", [](KeepKeys& t) { t.dialog(ID_TERMINAL_RECEIVE_FILE, "Upload File", {"OK"}); }},
    {"ImportCancel",
     [](KeepKeys& t) {
       t.begin([&t] { t.doc()->OnImport(); });
       t.press("Import Settings", {"Cancel"});
     }},
    {"ImportOk",
     [](KeepKeys& t) {
       t.answers("Dova Client Manager\t*error log\tNO\n");
       t.begin([&t] { t.doc()->OnImport(); });
       t.press("Import Settings", {});
       ASSERT_EQ(act({"set", "Import Settings", "id1069", (t.site_ / "old.cfg").string()}).code, 0);
       t.press("Import Settings", {"OK"});
     }},
    {"WizardCancel", [](KeepKeys& t) { t.dialog(ID_FILE_WIZARD, "DovaClient Wizard", {"Cancel"}); }},
    {"EditorKeyboardMapping", [](KeepKeys& t) { t.command(ID_EDIT_KEYBOARD_MAPPING); }},
    {"EditorKeyboardMacros",
     [](KeepKeys& t) {
       t.answers("FILE\tSelect Object Editor File\t" + (t.site_ / "dm1.dcm").string() + "\n");
       t.command(ID_EDIT_KEYBOARD_MACROS);
     }},
    {"EditorScannerMapping",
     [](KeepKeys& t) {
       t.answers("FILE\tSelect Object Editor File\tCANCEL\n");
       t.command(ID_EDIT_SCANNER_MAPPING);
     }},
    {"EditorDisplayMapping",
     [](KeepKeys& t) {
       t.answers("FILE\tSelect Object Editor File\t" + (t.site_ / "dm1.dcm").string() + "\n");
       t.command(ID_EDIT_DISPLAY_MAPPING);
     }},
    {"EditorPrinterInit",
     [](KeepKeys& t) {
       t.answers("FILE\tSelect Object Editor File\t" + (t.site_ / "pi1.ini").string() + "\n");
       t.command(ID_EDIT_PRINTER_INIT);
     }},
    {"EditorScannerEditing", [](KeepKeys& t) { t.command(ID_EDIT_SCANNER_EDITING); }},
    {"EditorScannerDecoder", [](KeepKeys& t) { t.command(ID_EDIT_SCANNER_DECODER); }},
    {"EditorDisplayFormatting", [](KeepKeys& t) { t.command(ID_EDIT_DISPLAY_FORMATTING); }},
    {"EditorDialog", [](KeepKeys& t) { t.command(ID_EDIT_DIALOG); }},
    {"EditorScreenCapture", [](KeepKeys& t) { t.command(ID_EDIT_SCREEN_CAPTURE); }},
    {"EditButtonFormatter", [](KeepKeys& t) { t.edit("Display", "tsf"); }},
    {"EditButtonDisplayMap", [](KeepKeys& t) { t.edit("Display", "dspmap"); }},
    {"EditButtonDialog", [](KeepKeys& t) { t.edit("Display", "dialog"); }},
    {"EditButtonScanMap", [](KeepKeys& t) { t.edit("Scanner", "scanmap"); }},
    {"EditButtonScanEdit", [](KeepKeys& t) { t.edit("Scanner", "ravelin"); }},
    {"EditButtonDecoder", [](KeepKeys& t) { t.edit("Scanner", "sctl"); }},
    {"EditButtonPrinterInit", [](KeepKeys& t) { t.edit("Printer", "pinit"); }},
    {"EditButtonKeyMap", [](KeepKeys& t) { t.edit("Keyboard", "tamblin"); }},
};

class EveryEntry : public KeepKeys, public ::testing::WithParamInterface<Entry> {};

TEST_P(EveryEntry, KeepsTheUnknownKeysAndTheObjectNames) {
  ASSERT_TRUE(launch({"/nologo", "keep.cf"}));
  ASSERT_EQ(key("tsf"), "myfmt");
  editors_before_ = count(read_text(root_ / "editors.log"), "\n");
  GetParam().run(*this);
  ASSERT_TRUE(wait_done()) << boxes();
  std::string when = GetParam().name;
  if (when.rfind("EditButton", 0) == 0) {
    EXPECT_GT(count(read_text(root_ / "editors.log"), "\n"), editors_before_) << when << ": no editor ran";
  }
  check_file(save("after.cf"), when);
  check_pages(when + ", pages");
  check_file(save("again.cf"), when + ", saved again");
}

INSTANTIATE_TEST_SUITE_P(Commands, EveryEntry, ::testing::ValuesIn(kEntries),
                         [](const ::testing::TestParamInfo<Entry>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace corvtest
