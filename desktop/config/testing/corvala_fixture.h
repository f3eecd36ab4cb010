// Test support for the configuration manager: a desktop machine whose
// configuration home ("site") is the current folder, a catalogue written
// per test with the maker and model folders it names, the profile's
// terminal choice, and the program itself run in-process on the platform's
// GUI thread (the application, its frame, document and view are the real
// ones; boxes and choosers take the answers file's rules).
#pragma once
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QWidget>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "catalogue.h"
#include "config_page.h"
#include "corvala_app.h"
#include "corvala_doc.h"
#include "corvala_hooks.h"
#include "corvala_view.h"
#include "main_frame.h"
#include "page_rules.h"
#include "platform/gui.h"
#include "platform/msgbox.h"
#include "process_starter.h"
#include "program_fixture.h"
#include "propsheet.h"
#include "profile.h"

namespace corvtest {

using namespace zeltest;
namespace fs = std::filesystem;

// Saves a picture of `w` as `name` in $CORVALA_SHOTS, when that is set.
inline void shot(QWidget* w, const std::string& name) {
  if (const char* dir = std::getenv("CORVALA_SHOTS")) {
    EXPECT_TRUE(w->grab().save(QString::fromStdString((fs::path(dir) / name).string())));
  }
}

// A test name made of a case's description (letters and digits kept, any
// other character an underscore), for parameterised tables.
inline std::string case_name(const std::string& description) {
  std::string n;
  for (char ch : description) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return n;
}

// How often `what` stands in `text` (overlapping runs counted).
inline size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Work run on the GUI thread without waiting for it (a modal dialog, or a
// command that opens one), while the test drives it from outside. It ends
// with the test's scope: whatever modal dialog is still open then (a failed
// check returned early) is cancelled, the innermost first, until the work
// has returned. So no dialog runs on into the next test or the program's
// exit, touching the test's objects after they are gone. Declare it after
// the objects the work uses.
class AsyncDialog {
 public:
  explicit AsyncDialog(std::function<int()> work) : state_(std::make_shared<State>()) {
    started_ = plat::gui::start() && plat::gui::run_async([s = state_, work = std::move(work)] {
      s->code = work();
      s->ended = true;
    });
  }
  AsyncDialog(const AsyncDialog&) = delete;
  AsyncDialog& operator=(const AsyncDialog&) = delete;
  ~AsyncDialog() {
    if (!started_ || ended()) return;
    std::shared_ptr<State> s = state_;
    bool over = eventually([&] {
      plat::gui::run_sync([s] {
        if (s->ended) return;
        if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) d->reject();
      });
      return s->ended.load();
    });
    EXPECT_TRUE(over) << "a dialog the test opened did not end when cancelled";
  }
  bool ended() const { return state_->ended; }
  // What the work returned (a dialog's end code); 0 until it has ended.
  int code() const { return state_->code; }

 private:
  struct State {
    std::atomic<bool> ended{false};
    std::atomic<int> code{0};
  };
  std::shared_ptr<State> state_;
  bool started_ = false;
};

// A catalogue with a Symbol DOS terminal (3840-46, and the 7500), a
// Symbol CE terminal, a Casio DOS terminal, an HHP CE terminal and the
// simulated CE terminal, each for the three emulation groups.
inline const char* const kCatalogue =
    "# test catalogue\r\n"
    "[Symbol;3840-46;Spectrum-24;SELVO]\r\nDnCmd=x %s\r\n"
    "[Symbol;3840-46;Spectrum-24;3270]\r\n"
    "[Symbol;3840-46;Spectrum-24;5250]\r\n"
    "[Symbol;7500;Spectrum-24;SELVO]\r\nTERMSIZES=VARIABLE\r\n"
    "[Symbol;7500;Spectrum-24;5250]\r\n"
    "[Symbol;MC9000;Spectrum-One;SELVO]\r\nCE=true\r\n"
    "[Symbol;MC9000;Spectrum-One;5250]\r\n"
    "[Casio;DT-5200;Spectrum-24;SELVO]\r\n"
    "[Casio;DT-5200;Spectrum-24;5250]\r\n"
    "[HHP;Dolphin_72;Spectrum-24;SELVO]\r\nCE=true\r\n"
    "[Stellum;S100;Spectrum-24;5250]\r\n"
    "[Brevann;SimCE;Sim;*]\r\nCE=true\r\n"
    "[Brevann;SimCE;Sim;SELVO]\r\n"
    "[Brevann;SimCE;Sim;3270]\r\n"
    "[Brevann;SimCE;Sim;5250]\r\n";

class CorvalaTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    ASSERT_EQ(::chdir(site_.c_str()), 0);
    SetProgramProfile("Brevann", "Dova Client Manager");
    CorvalaDialogHooks() = CorvalaDialogs{};
  }
  void TearDown() override {
    close();
    CorvalaDialogHooks() = CorvalaDialogs{};
    ProgramTest::TearDown();
  }

  // Makes the site a copy of the configuration home the build ships (the
  // folder SHIPPED_HOME names).
  void shipped_home() {
    const char* home = std::getenv("SHIPPED_HOME");
    ASSERT_TRUE(home && fs::is_directory(home)) << "SHIPPED_HOME";
    fs::copy(home, site_, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }
  // Writes terminal\rffiles.txt and makes the folders of every maker and
  // model its headers name.
  void catalogue(const std::string& text = kCatalogue) {
    write_text(site_ / "terminal" / "rffiles.txt", text);
    CTerminalCatalogue cat;
    cat.ReadText(text);
    for (const CatalogueSection& s : cat.Sections()) {
      if (s.header.count < 2 || s.header.maker() == "*") continue;
      fs::create_directories(site_ / "terminal" / s.header.maker());
      if (s.header.model() != "*") fs::create_directories(site_ / "terminal" / s.header.maker() / s.header.model());
    }
  }
  // The profile's terminal choice.
  void choice(const std::string& maker, const std::string& model, const std::string& radio, int emulation) {
    CProfile* p = ProgramProfile();
    p->WriteProfileString("Settings", "Manufacturer", maker);
    p->WriteProfileString("Settings", "Terminal", model);
    p->WriteProfileString("Settings", "Radio", radio);
    p->WriteProfileInt("Settings", "Emulation", emulation);
  }
  std::string profile(const char* entry) { return ProgramProfile()->GetProfileString("Settings", entry, "<none>"); }
  int profile_int(const char* entry, int def = -1) { return ProgramProfile()->GetProfileInt("Settings", entry, def); }

  // Runs `f` on the GUI thread and waits for it.
  template <typename F>
  void gui(F f) {
    ASSERT_TRUE(plat::gui::start());
    plat::gui::run_sync([&] { f(); });
  }
  // Starts the program in-process with `args`; false when it ended at once.
  bool launch(const std::vector<std::string>& args = {"/nologo"}) {
    bool ok = false;
    gui([&] {
      app_ = new CCorvalaApp;
      ok = app_->InitInstance(args);
    });
    // The frame answers requests from outside once it is shown.
    if (ok) {
      EXPECT_TRUE(eventually([] { return shown("*Dova Client Manager"); }));
    }
    return ok;
  }
  void close() {
    if (!app_) return;
    gui([&] {
      delete app_;
      app_ = nullptr;
    });
  }
  CMainFrame* frame() const { return app_ ? app_->MainFrame() : nullptr; }
  CCorvalaDoc* doc() const { return frame()->GetDocument(); }
  CCorvalaView* view() const { return frame()->GetView(); }
  // The page of the sheet with tab title `caption`, made current (GUI
  // thread); null when the sheet has none.
  static CRulePage* show_page(CPropertySheet* s, const QString& caption) {
    CRulePage* out = nullptr;
    for (int i = 0; i < s->GetPageCount(); ++i)
      if (s->GetPage(i)->Caption() == caption) {
        s->SetActivePage(i);
        out = qobject_cast<CRulePage*>(s->GetPage(i));
      }
    return out;
  }
  // The same from the test's thread.
  CRulePage* page(const char* caption) {
    CRulePage* out = nullptr;
    gui([&] { out = show_page(view()->Sheet(), caption); });
    return out;
  }
  // The tab titles of the view's sheet, in order.
  std::vector<std::string> tabs() {
    std::vector<std::string> out;
    gui([&] {
      CPropertySheet* s = view()->Sheet();
      for (int i = 0; i < s->GetPageCount(); ++i) out.push_back(s->GetPage(i)->Caption().toStdString());
    });
    return out;
  }
  // The dialog id of each page in the sheet.
  std::vector<int> page_ids() {
    std::vector<int> out;
    gui([&] {
      CPropertySheet* s = view()->Sheet();
      for (int i = 0; i < s->GetPageCount(); ++i) out.push_back(static_cast<CConfigPage*>(s->GetPage(i))->DialogId());
    });
    return out;
  }
  // A menu command of the frame, run as a click on it runs it (its update
  // handler first: it must be enabled). On the GUI thread.
  void trigger_command(int id) {
    frame()->UpdateCommands();
    QAction* a = frame()->FindCommand(id);
    ASSERT_NE(a, nullptr) << id;
    ASSERT_TRUE(a->isEnabled()) << id;
    a->trigger();
  }
  // The same from the test's thread, waited for.
  void command(int id) {
    gui([&] { trigger_command(id); });
  }
  // File > Open with its chooser answered with `file` (`other_answers`,
  // lines of the answers file, stand before the chooser's).
  void open_document(const fs::path& file, const std::string& other_answers = "") {
    answers(other_answers + "FILE\tOpen\t" + file.string() + "\n");
    command(ID_FILE_OPEN);
    std::string p;
    gui([&] { p = doc()->GetPathName(); });
    EXPECT_EQ(p, file.string());
  }
  // Runs the update handler of a command and tells whether it is enabled.
  bool command_enabled(int id) {
    bool on = false;
    gui([&] {
      frame()->UpdateCommands();
      QAction* a = frame()->FindCommand(id);
      on = a && a->isEnabled();
    });
    return on;
  }
  // A record value of the open document.
  std::string key(const char* name) {
    std::string v;
    gui([&] {
      const ConfigKeyDef* d = FindConfigKey(name);
      v = d ? ConfigField(&doc()->m_config, *d) : "<no key>";
    });
    return v;
  }

  CCorvalaApp* app_ = nullptr;
};

}  // namespace corvtest
