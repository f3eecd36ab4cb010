// A sign-on script made in the real quillet window (QTest, offscreen, in
// this process) and run by ZELCE5250.exe in thick mode on a simulated
// 16 x 20 hand-held against tools/host5250 on loopback. The script is built
// through the command list and the prompts as a person builds it: an
// on-failure label, term enable, host on, host update, a host scan for
// "Sign On", the user sent to field 0 with Tab, the password typed as "~^SECRET42"
// sent to field 1 with Enter, session, and the failure label with an
// `exit fail`. File > Save writes it into the program folder, and tnvt.cf
// names it with `dialog=`. After the operator starts the connection from
// the main menu nothing is typed: host5250 plays signon.scn and exits 0
// only when the record it receives holds "OPERATOR" and "SECRET42". The
// saved file holds the password protected, never in the clear; one case
// protects it with the built-in key, the other with the site's key, set
// in the editor's profile and given to the hand-held as `script_key`.
#include <gtest/gtest.h>
#include <zeltest/patience.h>
#include <stdlib.h>

#include <QApplication>
#include <filesystem>
#include <string>

#include "device_fixture.h"
#include "main_frame.h"
#include "platform/gui.h"
#include "platform/registry.h"
#include "quillet_app.h"
#include "quillet_doc.h"
#include "window_steps.h"

namespace fs = std::filesystem;
using zeltest::env;
using zeltest::read_text;
using zeltest::write_text;

namespace {

class SignOnScriptE2E : public zeltest::DeviceTest {
 protected:
  static void SetUpTestSuite() { plat::gui::start(); }
  void SetUp() override {
    DeviceTest::SetUp();
    ::setenv("ZELCE_ANSWERS", (root_ / "answers.txt").c_str(), 1);
    write_text(root_ / "answers.txt", "");
  }
  void TearDown() override {
    plat::gui::run_sync([&] { app_.ExitInstance(); }, zeltest::patience_ms());
    ::unsetenv("ZELCE_ANSWERS");
    DeviceTest::TearDown();
  }

  // Builds the sign-on script in the editor and saves it as `file`.
  void make_script(const fs::path& file) {
    std::string failures;
    ASSERT_TRUE(plat::gui::run_sync(
        [&] {
          if (!app_.InitInstance({})) {
            failures = "quillet did not start";
            return;
          }
          CMainFrame* frame = app_.GetMainWnd();
          CQuilletSteps s(frame, [&](const std::string& why) { failures += why + "\n"; });
          s.Add("On Fail");
          s.Type("id1114", "failed");
          s.Add("Term Enable");
          s.Add("Host On");
          s.Add("Host Update");
          s.Type("id1116", "20");
          s.Add("Host Scan");
          s.Type("id1117", "0");
          s.Type("id1115", "Sign On");
          s.Type("id1114", "signon");
          s.Add("Goto");
          s.Type("id1114", "failed");
          s.Add("Label");
          s.Type("id1115", "signon");
          s.Add("Host Send");
          s.Type("id1121", "OPERATOR");
          s.Pick("id1119", "tab");
          s.Add("Host Send");
          s.Type("id1116", "1");
          s.Type("id1121", "~^SECRET42");
          s.Add("Session");
          s.Add("Label");
          s.Type("id1115", "failed");
          s.Add("Exit");
          s.Pick("id1119", "fail");
          write_text(root_ / "answers.txt", "FILE\tSave As\t" + file.string() + "\n");
          frame->FindCommand(ID_FILE_SAVE)->trigger();
          if (frame->GetDocument()->IsModified()) failures += "the script was not saved\n";
        },
        zeltest::patience_ms()));
    ASSERT_EQ(failures, "");
  }

  // The whole run; host5250's verdict.
  void run_session() {
    start_host5250("signon.scn");
    if (HasFatalFailure()) return;
    ::setenv("ZELCE_SOUND", "none", 1);
    zeltest::ToolRun app((fs::path(env("ZEL_DEVICE_DIR")) / "ZELCE5250.exe").string(), {}, true);
    wait_screen("Press a key");
    devctl({"key", "ENTER"});  // starts the connection; the script does the rest
    int status = host_->wait().value_or(-1);
    std::string out = host_output();
    EXPECT_EQ(status, 0) << "host5250 did not get the sign-on record its scenario expects:\n" << out;
    app.wait(100);
  }

  // The script made with the site's key `key` (empty: the built-in one),
  // its file, and the session it runs.
  void run_case(const std::string& key) {
    install_5250_device();
    if (IsSkipped() || HasFatalFailure()) return;
    plat::reg::set_string(plat::HKEY_CURRENT_USER, "Software\\Brevann\\quillet\\Settings", "Script Key", key);
    const fs::path file = prog_dir() / "signon.cmd";
    make_script(file);
    if (HasFatalFailure()) return;
    const std::string saved = read_text(file);
    EXPECT_EQ(saved.find("SECRET42"), std::string::npos) << saved;
    EXPECT_NE(saved.find("     host send 1,~^"), std::string::npos) << saved;
    EXPECT_NE(saved.find("     exit fail\r\n"), std::string::npos) << saved;
    std::string tnvt = "emul=5250;\r\nstrip=both;\r\ndialog=signon;\r\n";
    if (!key.empty()) tnvt += "script_key=" + key + ";\r\n";
    write_text(prog_dir() / "tnvt.cf", tnvt);
    run_session();
  }

  CQuilletApp app_;
};

TEST_F(SignOnScriptE2E, EditorScriptSignsOnWithTheBuiltInKey) { run_case(""); }

TEST_F(SignOnScriptE2E, EditorScriptSignsOnWithTheSitesKey) { run_case("5A1C07"); }

}  // namespace
