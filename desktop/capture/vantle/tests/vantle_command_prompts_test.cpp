// The prompts of vantle's Session commands, as its string table gives them
// ("Connect to host computer\nConnect" ...): the real program started
// in-process; each command's status-bar text and tool tip, the status bar
// showing the text while the command is pointed at (its status tip shown as
// the frame shows it), and a picture of the status bar with the Connect
// prompt (vantle_connect_prompt.png, in ZEL_SHOT_DIR when that is set, else
// in the test's folder).
#include <gtest/gtest.h>

#include <QAction>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QApplication>
#include <cstdlib>

#include "capture_frame.h"
#include "capture_program_fixture.h"
#include "vantle_program.h"

using namespace zeltest;

namespace {

class VantlePrompts : public CaptureProgramTest {};

TEST_F(VantlePrompts, SessionCommandsCarryTheirStatusTextAndToolTip) {
  StartProgram(VantleProgram());
  const struct {
    int id;
    const char* status;
    const char* tip;
  } commands[] = {
      {ID_SESSION_CONNECT, "Connect to host computer", "Connect"},
      {ID_SESSION_DISCONNECT, "Disconnect from host computer", "Disconnect"},
      {ID_SESSION_SNAPSHOT, "Save a snapshot of the screen", "Snapshot"},
  };
  for (const auto& c : commands) {
    SCOPED_TRACE(c.tip);
    QString status, tip;
    gui([&] {
      QAction* a = app_->Frame()->FindCommand(c.id);
      ASSERT_NE(a, nullptr);
      status = a->statusTip();
      tip = a->toolTip();
    });
    EXPECT_EQ(status.toStdString(), c.status);
    EXPECT_EQ(tip.toStdString(), c.tip);
  }
  // Pointing at Connect shows its prompt in the status bar.
  gui([&] {
    CMainFrame* f = app_->Frame();
    f->FindCommand(ID_SESSION_CONNECT)->showStatusText(f);
  });
  EXPECT_TRUE(on_gui([&] { return app_->Frame()->statusBar()->currentMessage() == "Connect to host computer"; }));
  const char* dir = std::getenv("ZEL_SHOT_DIR");
  const auto png = (dir && *dir ? std::filesystem::path(dir) : root_) / "vantle_connect_prompt.png";
  bool saved = false;
  gui([&] { saved = app_->Frame()->statusBar()->grab().save(QString::fromStdString(png.string())); });
  EXPECT_TRUE(saved);
}

}  // namespace
