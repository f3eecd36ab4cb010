// sancor's main window in-process: its log shows each line whole without
// scrolling sideways, a line longer than the window (the adapter hint that
// lists the computer's interfaces) wrapped at the window's width, the newest
// line in view; and it keeps the newest lines only. The window lives on the
// GUI thread; lines come from the test's thread, as the server's workers
// add them.
#include <gtest/gtest.h>
#include <zeltest/gui_wait.h>

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>

#include "program_fixture.h"
#include "sancor_app.h"

namespace {

class SancorWindow : public zeltest::ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    in_process();
    gui([&] {
      frame_ = std::make_unique<CSancorFrame>();
      frame_->resize(640, 360);
      frame_->show();
      log_ = frame_->findChild<QPlainTextEdit*>("logLines");
    });
    ASSERT_NE(log_, nullptr);
  }
  void end() override { frame_.reset(); }
  // Waits until the window shows `line` as its last line (lines are shown
  // in batches on the window's thread).
  bool Shown(const QString& line) {
    return zeltest::eventually_on_gui([&] { return log_->document()->lastBlock().text() == line; });
  }
  std::unique_ptr<CSancorFrame> frame_;
  QPlainTextEdit* log_ = nullptr;
};

TEST_F(SancorWindow, ALineLongerThanTheWindowIsWrappedAtItsWidth) {
  const QString hint =
      "sancor adapter: none; sancor needs a LAN interface (not loopback or point-to-point) with an IPv4 address; "
      "interfaces here: lo";
  frame_->AddLine("sancor started");
  frame_->AddLine("sancor IP address not configured");
  frame_->AddLine(hint);
  ASSERT_TRUE(Shown(hint));
  gui([&] {
    ASSERT_GT(log_->fontMetrics().horizontalAdvance(hint), log_->viewport()->width()) << "the line fits as it is";
    const QTextBlock last = log_->document()->lastBlock();
    QTextLayout* layout = last.layout();
    ASSERT_NE(layout, nullptr);
    EXPECT_GE(layout->lineCount(), 2);
    for (int i = 0; i < layout->lineCount(); ++i)
      EXPECT_LE(layout->lineAt(i).naturalTextWidth(), log_->viewport()->width()) << "line " << i;
    EXPECT_EQ(log_->horizontalScrollBar()->maximum(), 0);
    // The end of the newest line is in view.
    QTextCursor end(log_->document());
    end.movePosition(QTextCursor::End);
    EXPECT_TRUE(log_->viewport()->rect().contains(log_->cursorRect(end))) << "scrolled to the newest line";
  });
}

TEST_F(SancorWindow, TheNewestLinesAreKept) {
  const int n = CSancorFrame::kLines + 25;
  for (int i = 0; i < n; ++i) frame_->AddLine(QString("line %1").arg(i));
  ASSERT_TRUE(Shown(QString("line %1").arg(n - 1)));
  gui([&] {
    EXPECT_EQ(log_->document()->blockCount(), CSancorFrame::kLines);
    EXPECT_EQ(log_->document()->firstBlock().text(), QString("line %1").arg(n - CSancorFrame::kLines));
  });
}

}  // namespace
