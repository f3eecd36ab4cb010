// The screen edit control in a test window, driven with QTest as a person
// would (clicks, keys, the clipboard, a drag with the mouse), each case
// photographed into $PLOMBER_SHOTS: typing into the first and third cells
// of five-cell input fields, Delete on three cells, pasting a row that holds
// input-field cells, a paste longer than the rest of the row, Ctrl+C on part
// of a field, 80 to 40 columns, a drag-move, the insert state.
#include <gtest/gtest.h>
#include <zeltest/patience.h>

#include <QApplication>
#include <QClipboard>
#include <QMouseEvent>
#include <QTest>
#include <QVBoxLayout>
#include <filesystem>
#include <memory>

#include "platform/gui.h"
#include "program_fixture.h"
#include "screen_edit_ctrl.h"

using namespace zeltest;
using plomber::HostScreen;

namespace {

std::string Shown(const plomber::ScreenGrid& g, int row) {
  std::string out;
  for (int c = 0; c < g.Columns(); ++c) {
    uint8_t b = uint8_t(g.Text()[size_t(row * g.Columns() + c)]);
    out += b == plomber::kBlankCell ? '.' : b == plomber::kInputCell ? '#' : b == plomber::kDashCell ? '-' : char(b);
  }
  return out;
}

std::string Fields(const plomber::ScreenGrid& g) {
  std::string out;
  for (auto& f : g.Fields())
    out += (out.empty() ? "" : " ") + std::string(f->flags & plomber::kFieldInput ? "I" : "D") +
           std::to_string(f->row) + "," + std::to_string(f->column) + "+" + std::to_string(f->length);
  return out;
}

void Put(plomber::ScreenGrid& g, int at, const std::string& shown) {
  for (size_t i = 0; i < shown.size(); ++i) {
    char c = shown[i];
    g.Text()[size_t(at) + i] = c == '.' || c == ' ' ? char(plomber::kBlankCell) : c == '#' ? char(plomber::kInputCell) : c;
  }
}

class ScreenEditWindow : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    ASSERT_TRUE(plat::gui::start());
    shots_ = std::getenv("PLOMBER_SHOTS") ? std::getenv("PLOMBER_SHOTS") : (root_ / "shots").string();
    std::filesystem::create_directories(shots_);
  }
  void TearDown() override {
    gui([&] {
      window_.reset();
      QApplication::clipboard()->clear();
    });
    ProgramTest::TearDown();
  }
  // The grid a test shows; it outlives the window.
  HostScreen& grid(int rows, int columns) {
    grid_ = std::make_unique<HostScreen>(rows, columns);
    return *grid_;
  }
  // A window with a control showing `grid`.
  void show(plomber::ScreenGrid* grid) {
    gui([&] {
      window_ = std::make_unique<QWidget>();
      window_->setWindowTitle("Screen edit test");
      ctrl_ = new ScreenEditCtrl(window_.get());
      ctrl_->Attach(grid);
      window_->resize(ctrl_->width() + 20, ctrl_->height() + 20);
      window_->show();
      QApplication::setActiveWindow(window_.get());
      ctrl_->setFocus();
    });
  }
  // A picture of the window, three times its size so the cells can be told.
  void shot(const std::string& name) {
    gui([&] {
      QPixmap p = window_->grab();
      p = p.scaled(p.size() * 3, Qt::IgnoreAspectRatio, Qt::FastTransformation);
      EXPECT_TRUE(p.save(QString::fromStdString(shots_ + "/" + name + ".png")));
    });
  }
  void click(int boundary) {
    QTest::mouseClick(ctrl_, Qt::LeftButton, {}, ctrl_->CellBoundary(boundary));
  }
  void mouse(QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
    QMouseEvent e(type, at, ctrl_->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                  buttons, Qt::NoModifier);
    QApplication::sendEvent(ctrl_, &e);
  }

  std::unique_ptr<HostScreen> grid_;
  std::unique_ptr<QWidget> window_;
  ScreenEditCtrl* ctrl_ = nullptr;
  std::string shots_;
};

TEST_F(ScreenEditWindow, TypingIntoTheFirstAndThirdCellOfFiveCellInputFields) {
  HostScreen& s = grid(4, 20);
  Put(s, 0, "First.and.third");
  s.AddInputField(20 + 5, 20 + 10);
  s.AddInputField(40 + 5, 40 + 10);
  show(&s);
  gui([&] {
    QTest::keyClick(ctrl_, Qt::Key_Insert);  // overwrite from now on
    ASSERT_TRUE(ctrl_->Overwrite());
    click(25);
    QTest::keyClick(ctrl_, 'X');
    click(47);
    QTest::keyClick(ctrl_, 'Y');
  });
  // First cell: the character stays as text, the field starts one later.
  EXPECT_EQ(Shown(s, 1), ".....X####..........");
  // Third cell: four input cells at the old start, the fifth blank.
  EXPECT_EQ(Shown(s, 2), ".....####...........");
  EXPECT_EQ(Fields(s), "I1,6+4 I2,5+4");
  EXPECT_EQ(s.ColourAt(25), plomber::ScreenGrid::CellColour::kText);
  EXPECT_EQ(s.ColourAt(26), plomber::ScreenGrid::CellColour::kInputFirst);
  EXPECT_EQ(s.ColourAt(49), plomber::ScreenGrid::CellColour::kBlank);
  shot("typing-first-and-third-cell");
}

TEST_F(ScreenEditWindow, TheFirstInsertPressSwitchesToOverwriteForGood) {
  HostScreen& s = grid(2, 20);
  Put(s, 0, "ABCDE");
  s.AddInputField(25, 30);
  show(&s);
  gui([&] {
    EXPECT_FALSE(ctrl_->Overwrite());
    // Insert state: inserted text overwrites within the line; inside a
    // field it cuts the field there and blanks the rest.
    click(0);
    QTest::keyClick(ctrl_, Qt::Key_A);
    click(27);
    QTest::keyClick(ctrl_, Qt::Key_Z);
    QTest::keyClick(ctrl_, Qt::Key_Insert);
    QTest::keyClick(ctrl_, Qt::Key_Insert);
    QTest::keyClick(ctrl_, Qt::Key_Insert);
    EXPECT_TRUE(ctrl_->Overwrite());
  });
  EXPECT_EQ(Shown(s, 0), "aBCDE...............");
  EXPECT_EQ(Shown(s, 1), ".....##z............");
  EXPECT_EQ(Fields(s), "I1,5+2");
}

TEST_F(ScreenEditWindow, DeleteOnThreeCellsBlanksThemInPlace) {
  HostScreen& s = grid(2, 20);
  Put(s, 0, "ABCDEFGHIJKLMNOPQRST");
  Put(s, 20, "second.row");
  show(&s);
  gui([&] {
    click(3);
    for (int i = 0; i < 3; ++i) QTest::keyClick(ctrl_, Qt::Key_Delete);
    EXPECT_EQ(ctrl_->Caret(), 6);
    // Backspace keeps the caret at the start of what it blanked.
    click(12);
    QTest::keyClick(ctrl_, Qt::Key_Backspace);
    EXPECT_EQ(ctrl_->Caret(), 11);
  });
  EXPECT_EQ(Shown(s, 0), "ABC...GHIJK.MNOPQRST");
  EXPECT_EQ(Shown(s, 1), "second.row..........");
  shot("delete-three-cells");
}

TEST_F(ScreenEditWindow, PastingARowHoldingInputCellsMakesAnInputField) {
  HostScreen& s = grid(3, 20);
  Put(s, 0, "Name:.#####");
  s.AddInputField(6, 11);
  show(&s);
  gui([&] {
    // The row's text as another program (or this one) copied it.
    QApplication::clipboard()->setText(QString("Name: ") + QString(5, QChar(0x258C)));
    click(40);
    QTest::keyClick(ctrl_, Qt::Key_V, Qt::ControlModifier);
  });
  EXPECT_EQ(Shown(s, 2), "Name:.#####.........");
  EXPECT_EQ(Fields(s), "I0,6+5 I2,6+5");
  shot("paste-row-with-input-cells");
}

TEST_F(ScreenEditWindow, APasteLongerThanTheRowDropsWhatDoesNotFit) {
  HostScreen& s = grid(2, 20);
  Put(s, 20, "next-row");
  show(&s);
  gui([&] {
    QApplication::clipboard()->setText("0123456789");
    click(15);
    QTest::keyClick(ctrl_, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(ctrl_->Caret(), 20);
    // A selection is blanked first and the text goes where it began.
    ctrl_->SetSel(2, 6);
    QApplication::clipboard()->setText("ab");
    QTest::keyClick(ctrl_, Qt::Key_V, Qt::ControlModifier);
  });
  EXPECT_EQ(Shown(s, 0), "..ab...........01234");
  EXPECT_EQ(Shown(s, 1), "next-row............");
  EXPECT_EQ(ctrl_->Beeps(), 0);
  shot("paste-longer-than-row");
}

TEST_F(ScreenEditWindow, CopyAndCutOfAFieldBeep) {
  HostScreen& s = grid(2, 20);
  Put(s, 0, "Qty:.####");
  s.AddInputField(5, 9);
  show(&s);
  gui([&] {
    QApplication::clipboard()->setText("before");
    // Part of a field: Ctrl+C and Ctrl+X beep and change nothing.
    click(3);
    QTest::keyClick(ctrl_, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(ctrl_, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(ctrl_, Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(ctrl_->SelStart(), 3);
    EXPECT_EQ(ctrl_->SelEnd(), 6);
    QTest::keyClick(ctrl_, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(ctrl_->Beeps(), 1);
    QTest::keyClick(ctrl_, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(ctrl_->Beeps(), 2);
    EXPECT_EQ(QApplication::clipboard()->text(), "before");
  });
  shot("copy-part-of-field-beeps");
  gui([&] {
    // Text outside fields copies; cut blanks it.
    ctrl_->SetSel(0, 4);
    QTest::keyClick(ctrl_, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "Qty:");
    QTest::keyClick(ctrl_, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(ctrl_->Beeps(), 2);
    // Nothing to paste: a beep.
    QApplication::clipboard()->clear();
    QTest::keyClick(ctrl_, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(ctrl_->Beeps(), 3);
  });
  EXPECT_EQ(Shown(s, 0), ".....####...........");
}

TEST_F(ScreenEditWindow, EightyToFortyColumns) {
  HostScreen& s = grid(6, 80);
  Put(s, 0, "Eighty columns, fields at columns 10, 36 and 50");
  s.AddInputField(80 + 10, 80 + 15);
  s.AddInputField(160 + 36, 160 + 44);
  s.AddDisplayField(240 + 50, 240 + 55);
  s.AddInputField(320 + 40, 320 + 42);
  show(&s);
  int wide = 0, narrow = 0;
  gui([&] { wide = ctrl_->width(); });
  shot("columns-80");
  gui([&] {
    ctrl_->Resize(6, 40);
    narrow = ctrl_->width();
    window_->resize(ctrl_->width() + 20, ctrl_->height() + 20);
  });
  EXPECT_EQ(s.Columns(), 40);
  EXPECT_EQ(Fields(s), "I1,10+5 I2,36+4");
  EXPECT_EQ(Shown(s, 0), "Eighty.columns,.fields.at.columns.10,.36");
  gui([&] { EXPECT_EQ(wide - narrow, 40 * ctrl_->CellSize().width()); });
  shot("columns-40");
}

TEST_F(ScreenEditWindow, DraggingASelectionMovesItsCellsAndFields) {
  HostScreen& s = grid(4, 20);
  Put(s, 0, "..ID:.###");
  s.AddInputField(6, 9);
  show(&s);
  gui([&] {
    // Select "ID: ###" with the mouse.
    const QPoint from = ctrl_->CellBoundary(2), to = ctrl_->CellBoundary(9);
    mouse(QEvent::MouseButtonPress, from, Qt::LeftButton);
    mouse(QEvent::MouseMove, to, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, to, Qt::NoButton);
    ASSERT_EQ(ctrl_->SelStart(), 2);
    ASSERT_EQ(ctrl_->SelEnd(), 9);
    // Press inside it, drag to row 2, column 5, release.
    const QPoint grip = ctrl_->CellCentre(4), drop = ctrl_->CellBoundary(45);
    mouse(QEvent::MouseButtonPress, grip, Qt::LeftButton);
    mouse(QEvent::MouseMove, grip + QPoint(0, 20), Qt::LeftButton);
    mouse(QEvent::MouseMove, drop, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, drop, Qt::NoButton);
    EXPECT_EQ(ctrl_->SelStart(), 45);
    EXPECT_EQ(ctrl_->SelEnd(), 52);
  });
  EXPECT_EQ(Shown(s, 0), "....................");
  EXPECT_EQ(Shown(s, 2), ".....ID:.###........");
  EXPECT_EQ(Fields(s), "I2,9+3");
  shot("drag-move");
  gui([&] {
    // A double click on the field selects it; on text, the word.
    QTest::mouseDClick(ctrl_, Qt::LeftButton, {}, ctrl_->CellCentre(50));
    EXPECT_EQ(ctrl_->SelStart(), 49);
    EXPECT_EQ(ctrl_->SelEnd(), 52);
    QTest::mouseDClick(ctrl_, Qt::LeftButton, {}, ctrl_->CellCentre(46));
    EXPECT_EQ(ctrl_->SelStart(), 45);
    EXPECT_EQ(ctrl_->SelEnd(), 48);
  });
}

TEST_F(ScreenEditWindow, CellsAreDrawnAsTheOemCodePageShowsThem) {
  EXPECT_EQ(ScreenEditCtrl::CellGlyph(0xF9), QChar(0x2219));
  EXPECT_EQ(ScreenEditCtrl::CellGlyph(0xC4), QChar(0x2500));
  EXPECT_EQ(ScreenEditCtrl::CellGlyph(0xDD), QChar(0x258C));
  for (int b = 0x20; b < 0x100; ++b)
    if (b != 0x7F) {
      EXPECT_EQ(ScreenEditCtrl::CellFromChar(ScreenEditCtrl::CellGlyph(uint8_t(b))), b) << b;
    }
  EXPECT_EQ(ScreenEditCtrl::CellFromChar(QChar(0x4E2D)), '?');
  HostScreen& s = grid(3, 24);
  Put(s, 0, "Blank.cells,.dashes:");
  for (int i = 0; i < 4; ++i) s.Text()[size_t(20 + i)] = char(plomber::kDashCell);
  Put(s, 24, "Input:.");
  s.AddInputField(31, 36)->used = 1;
  s.AddDisplayField(48, 55);
  Put(s, 48, "Display");
  show(&s);
  shot("cell-glyphs-and-colours");
}

// A character the terminal's cells cannot show is refused where it is
// typed or pasted, with a box that names the grid: one without a glyph in
// the OEM code page, the glyphs of the cells that stand for a blank and a
// dash, a control character. The cells stay as they were; a character the
// code page has takes its cell.
TEST_F(ScreenEditWindow, CharactersTheCellsCannotShowAreRefusedWithABox) {
  HostScreen& s = grid(2, 10);
  Put(s, 0, "..........");
  show(&s);
  const struct {
    const char* what;
    QString typed;
    bool paste;
    const char* refused;  // in the box; null: taken
    uint8_t cell;         // the first cell after it
  } cases[] = {
      {"a character without a glyph", QString(QChar(0x20AC)), false, "\"\xe2\x82\xac\"", plomber::kBlankCell},
      {"the glyph of the blank cell", QString(QChar(0x2219)), false, "\"\xe2\x88\x99\"", plomber::kBlankCell},
      {"the glyph of the dash cell, pasted", QString("a") + QChar(0x2500), true, "\"\xe2\x94\x80\"",
       plomber::kBlankCell},
      {"a control character, pasted", QString("a\x01"), true, "a control character", plomber::kBlankCell},
      {"a letter of the code page", QString(QChar(0xE9)), false, nullptr, 0x82},
      {"the same, pasted", QString(QChar(0xE9)), true, nullptr, 0x82},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(root_ / ".machine" / "boxes.log");
    gui([&] {
      Put(s, 0, "..........");
      ctrl_->SetSel(0, 0);
      if (c.paste) {
        QApplication::clipboard()->setText(c.typed);
        ctrl_->Paste();
      } else {
        QTest::sendKeyEvent(QTest::Click, ctrl_, Qt::Key_unknown, c.typed, Qt::NoModifier);
      }
      EXPECT_EQ(uint8_t(s.Text()[0]), c.cell);
    });
    const std::string box = boxes();
    if (c.refused) {
      EXPECT_NE(box.find(std::string("The screen cannot hold ") + c.refused +
                         ": the terminal shows its cells in its OEM character set (code page 437)"),
                std::string::npos)
          << box;
    } else {
      EXPECT_EQ(box.find("cannot hold"), std::string::npos) << box;
    }
  }
}

}  // namespace
