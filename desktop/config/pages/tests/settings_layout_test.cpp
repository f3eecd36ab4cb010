// The configuration manager laid out as designed dialogs, run in-process on
// the real frame: every settings page of the three emulation groups and the
// three Standard pages, checked by the platform's layout check (no control
// overlaps another, each lies inside the window and its box, every field
// is wide enough for its largest value, no caption or tab row is cut); the
// groups of the pages as group boxes in reading order, with the enabling
// rules acting on them; and the frame, which is never narrower than its
// menu bar and tab row and keeps its size as tabs and page sets change, at
// the ordinary and at a larger font. Pictures go to $CORVALA_SHOTS when set.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <memory>

#include "corvala_fixture.h"
#include "platform/layout_check.h"
#include "settings_pages.h"
#include "wizard_sheet.h"

using namespace corvtest;

namespace {

const char* const kKinds =
    "[Symbol;3840-46;Spectrum-24;SELVO]\r\n"
    "[Symbol;3840-46;Spectrum-24;3270]\r\n"
    "[Symbol;3840-46;Spectrum-24;5250]\r\n"
    "[Symbol;7500;Spectrum-24;SELVO]\r\nTERMSIZES=VARIABLE\r\n"
    "[Symbol;7500;Spectrum-24;5250]\r\nTERMSIZES=VARIABLE\r\n"
    "[Symbol;MC9000;Spectrum-One;SELVO]\r\nCE=true\r\n"
    "[Symbol;MC9000;Spectrum-One;3270]\r\nCE=true\r\n"
    "[Symbol;MC9000;Spectrum-One;5250]\r\nCE=true\r\n"
    "[HHP;Dolphin_9500;Spectrum-24;5250]\r\nWindows=true\r\n"
    "[Casio;DT-5200;Spectrum-24;5250]\r\n";

std::string lines(const std::vector<std::string>& v) {
  std::string out;
  for (const std::string& s : v) out += "  " + s + "\n";
  return out;
}

class Layout : public CorvalaTest {
 public:
  void SetUp() override {
    CorvalaTest::SetUp();
    catalogue(kKinds);
    write_text(site_ / "terminal" / "u_msgs.txt", "lang=english;\r\nlang=german;\r\n");
  }
  void start(const std::string& maker, const std::string& model, int emul, bool advanced) {
    choice(maker, model, "Spectrum-24", emul);
    ProgramProfile()->WriteProfileInt("Settings", "Advanced", advanced ? 1 : 0);
    ProgramProfile()->WriteProfileInt("Settings", "LoadLastConfig", 0);
    ASSERT_TRUE(launch());
    // The frame is fitted once it has been laid out.
    ASSERT_TRUE(eventually([&] {
      bool sized = false;
      gui([&] { sized = view()->Sized(); });
      return sized;
    }));
  }
  // Turns to page `i`, lets the layouts settle and returns the faults of
  // the whole frame.
  std::vector<std::string> page_faults(int i, std::string* caption, const std::string& picture) {
    std::vector<std::string> out;
    gui([&] {
      CPropertySheet* s = view()->Sheet();
      s->SetActivePage(i);
      *caption = s->GetPage(i)->Caption().toStdString();
      QApplication::processEvents();
      QApplication::processEvents();
      out = plat::layout::faults(frame());
      if (!picture.empty()) shot(frame(), picture);
    });
    return out;
  }
  int page_count() {
    int n = 0;
    gui([&] { n = view()->Sheet()->GetPageCount(); });
    return n;
  }
  QSize frame_size() {
    QSize s;
    gui([&] {
      QApplication::processEvents();
      s = frame()->size();
    });
    return s;
  }
};

// -------------------------------------------------------------- every page

TEST_F(Layout, EveryPageOfEveryTerminalKindIsWholeAndApart) {
  struct Case {
    const char* maker;
    const char* model;
    int emul;
    bool advanced;
    const char* name;
  } cases[] = {
      {"Symbol", "3840-46", EMUL_VT220, true, "vt"},
      {"Symbol", "3840-46", EMUL_3270, true, "3270"},
      {"Symbol", "3840-46", EMUL_5250, true, "5250"},
      {"Symbol", "MC9000", EMUL_5250, true, "ce-5250"},
      {"Symbol", "3840-46", EMUL_VT220, false, "standard-vt"},
      {"Symbol", "3840-46", EMUL_5250, false, "standard-ibm"},
      {"Symbol", "7500", EMUL_VT220, false, "standard-7500"},
      {"Symbol", "MC9000", EMUL_3270, false, "standard-ce"},
      {"Casio", "DT-5200", EMUL_5250, true, "casio-5250"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(c.maker, c.model, c.emul, c.advanced);
    int n = page_count();
    ASSERT_GE(n, 1);
    for (int i = 0; i < n; ++i) {
      std::string caption;
      std::string picture = std::string("page-") + c.name + "-" + std::to_string(i) + ".png";
      std::vector<std::string> f = page_faults(i, &caption, picture);
      EXPECT_TRUE(f.empty()) << c.name << " page " << caption << ":\n" << lines(f);
    }
    close();
  }
}

// The beeper fields of the IBM Standard page show their five digits whole,
// and each range-checked field its largest value.
TEST_F(Layout, NumberFieldsShowTheirLargestValueWhole) {
  start("Symbol", "3840-46", EMUL_5250, false);
  gui([&] {
    auto* p = qobject_cast<CRulePage*>(view()->Sheet()->GetActivePage());
    ASSERT_NE(p, nullptr);
    QApplication::processEvents();
    for (const char* name : {"beep_dur", "beep_frq", "beep_delay"}) {
      auto* e = qobject_cast<QLineEdit*>(p->Control(name));
      ASSERT_NE(e, nullptr) << name;
      e->setText("50000");
      EXPECT_GE(plat::layout::text_room(e), e->fontMetrics().horizontalAdvance("99999")) << name;
      EXPECT_EQ(e->text().toStdString(), "50000");
    }
  });
  close();
  start("Symbol", "3840-46", EMUL_5250, true);
  for (const char* caption : {"Alarm", "Timers"}) {
    gui([&] {
      CPropertySheet* s = view()->Sheet();
      for (int i = 0; i < s->GetPageCount(); ++i)
        if (s->GetPage(i)->Caption() == caption) s->SetActivePage(i);
      QApplication::processEvents();
      auto* p = qobject_cast<CRulePage*>(s->GetActivePage());
      ASSERT_NE(p, nullptr);
      for (const PageRow& r : p->Rows()) {
        if (r.hi < r.lo) continue;
        auto* e = qobject_cast<QLineEdit*>(p->Control(r.key));
        ASSERT_NE(e, nullptr) << r.key;
        EXPECT_GE(plat::layout::text_room(e), e->fontMetrics().horizontalAdvance(QString::number(r.hi))) << r.key;
      }
    });
  }
}

// ------------------------------------------------------------- group boxes

// The groups of the pages stand in boxes, their rows in reading order, and
// a box follows the enabling and showing of its controls.
TEST_F(Layout, GroupsAreBoxesInReadingOrderAndFollowTheirControls) {
  start("Symbol", "MC9000", EMUL_VT220, true);  // a CE terminal: no radio time-out
  auto turn = [&](const char* caption) {
    CRulePage* out = nullptr;
    gui([&] {
      out = show_page(view()->Sheet(), caption);
      QApplication::processEvents();
    });
    return out;
  };
  // The box that holds a control, and whether `a` reads before `b` (above,
  // or beside on the left).
  auto box_of = [](CRulePage* p, const char* name) -> QGroupBox* {
    QWidget* w = p->Control(name);
    for (QWidget* up = w ? w->parentWidget() : nullptr; up && up != p; up = up->parentWidget())
      if (auto* g = qobject_cast<QGroupBox*>(up)) return g;
    return nullptr;
  };
  auto before = [](CRulePage* p, const char* a, const char* b) {
    QPoint pa = p->Control(a)->mapTo(p, QPoint(0, 0)), pb = p->Control(b)->mapTo(p, QPoint(0, 0));
    return pa.y() < pb.y() || (pa.y() == pb.y() && pa.x() < pb.x());
  };
  CRulePage* p = turn("Display");
  ASSERT_NE(p, nullptr);
  gui([&] {
    EXPECT_TRUE(before(p, "locky", "lockx"));  // Row before Column
    ASSERT_NE(box_of(p, "row_from"), nullptr);
    EXPECT_EQ(box_of(p, "row_from")->title().toStdString(), "Relocation");
    for (const char* n : {"row_to", "row_count", "move_blank"}) EXPECT_EQ(box_of(p, n), box_of(p, "row_from")) << n;
    ASSERT_NE(box_of(p, "tsf"), nullptr);
    EXPECT_EQ(box_of(p, "tsf")->title().toStdString(), "Formatter");
    for (const char* n : {"scana", "tsfmseq"}) EXPECT_EQ(box_of(p, n), box_of(p, "tsf")) << n;
    EXPECT_NE(box_of(p, "tsf"), box_of(p, "row_from"));
    // Inside its box a label drops the box's name.
    EXPECT_EQ(p->findChild<QLabel*>("row_from_label")->text().toStdString(), "Source");
    EXPECT_TRUE(before(p, "row_from", "row_to"));
  });
  p = turn("Timers");
  ASSERT_NE(p, nullptr);
  gui([&] {
    QGroupBox* timers = box_of(p, "rot");
    ASSERT_NE(timers, nullptr);
    EXPECT_EQ(timers->title().toStdString(), "Timers");
    // A CE terminal: Radio, Power and Backlight are disabled, and so is
    // their box; Keep Alive is a box of the IBM emulations.
    EXPECT_FALSE(timers->isEnabled());
    QGroupBox* keep = box_of(p, "kalive");
    ASSERT_NE(keep, nullptr);
    EXPECT_EQ(keep->title().toStdString(), "Keep Alive");
    EXPECT_FALSE(keep->isEnabled());
    EXPECT_TRUE(p->Control("aphold")->isEnabled());
  });
  p = turn("Printer");
  ASSERT_NE(p, nullptr);
  gui([&] {
    EXPECT_TRUE(before(p, "prtstart", "prtend"));  // Start before End
    EXPECT_TRUE(before(p, "hexstart", "hexend"));
    EXPECT_TRUE(before(p, "pfrow", "pfcol"));
  });
  close();
  // The Timers box of an HHP Windows terminal that is not CE: Power enabled,
  // and the box with it, Radio and Backlight not.
  start("HHP", "Dolphin_9500", EMUL_5250, true);
  p = turn("Timers");
  ASSERT_NE(p, nullptr);
  gui([&] {
    EXPECT_TRUE(box_of(p, "power")->isEnabled());
    EXPECT_TRUE(p->Control("power")->isEnabled());
    EXPECT_FALSE(p->Control("rot")->isEnabled());
    EXPECT_FALSE(p->Control("bklite")->isEnabled());
    EXPECT_TRUE(box_of(p, "kalive")->isEnabled());
  });
  close();
  // The VT Standard page: the logon check boxes above the fields they
  // enable; a Casio terminal hides the scan-beep box with its fields.
  start("Symbol", "3840-46", EMUL_VT220, false);
  gui([&] {
    auto* s = qobject_cast<CRulePage*>(view()->Sheet()->GetActivePage());
    ASSERT_NE(s, nullptr);
    QApplication::processEvents();
    EXPECT_TRUE(before(s, "autologinname", "AutoNamePrompt"));
    EXPECT_TRUE(before(s, "autologinname", "AutoName"));
    EXPECT_TRUE(before(s, "autologinpassword", "AutoPwdPrompt"));
    EXPECT_TRUE(before(s, "AutoName", "autologinpassword"));
    ASSERT_NE(box_of(s, "AutoName"), nullptr);
    EXPECT_EQ(box_of(s, "AutoName")->title().toStdString(), "Auto Logon");
  });
  close();
  start("Casio", "DT-5200", EMUL_5250, true);
  p = turn("Alarm");
  ASSERT_NE(p, nullptr);
  gui([&] {
    QGroupBox* scan = box_of(p, "sbeep_dur");
    ASSERT_NE(scan, nullptr);
    EXPECT_FALSE(scan->isVisibleTo(p));
  });
}

// ------------------------------------------------------------------- frame

// The frame holds its menu bar and the Advanced set's tab row whole, and
// keeps its size whichever page or page set shows, at the ordinary and at
// a larger font.
TEST_F(Layout, TheFrameHoldsItsMenuAndTabsAndKeepsItsSize) {
  QFont ordinary;
  gui([&] { ordinary = QApplication::font(); });
  for (int larger : {0, 4}) {
    SCOPED_TRACE(larger ? "larger font" : "ordinary font");
    gui([&] {
      QFont f = ordinary;
      f.setPointSize(ordinary.pointSize() + larger);
      QApplication::setFont(f);
    });
    for (bool advanced : {true, false}) {
      start("Symbol", "7500", EMUL_VT220, advanced);
      QSize first = frame_size();
      gui([&] {
        EXPECT_GE(frame()->width(), frame()->menuBar()->sizeHint().width());
        EXPECT_GE(frame()->width(), frame()->statusBar()->sizeHint().width());
      });
      for (int round = 0; round < 2; ++round) {
        int n = page_count();
        for (int i = 0; i < n; ++i) {
          std::string caption;
          std::vector<std::string> f = page_faults(i, &caption, {});
          EXPECT_TRUE(f.empty()) << caption << ":\n" << lines(f);
          EXPECT_EQ(frame_size(), first) << caption;
        }
        // The other page set, then back.
        gui([&] {
          if (round == 0) {
            if (advanced) view()->ShowStandard(); else view()->ShowAdvanced();
          } else {
            if (advanced) view()->ShowAdvanced(); else view()->ShowStandard();
          }
        });
        EXPECT_EQ(frame_size(), first);
      }
      // The frame cannot be made narrower than its menu bar.
      gui([&] {
        frame()->resize(100, 100);
        QApplication::processEvents();
        EXPECT_GE(frame()->width(), frame()->menuBar()->sizeHint().width());
        EXPECT_TRUE(plat::layout::faults(frame()).empty()) << lines(plat::layout::faults(frame()));
      });
      close();
    }
  }
  gui([&] { QApplication::setFont(ordinary); });
}

// The wizard keeps one size from page to page (its buttons stay under the
// mouse), and its first three pages are whole; the host page shows all five
// emulation words.
TEST_F(Layout, WizardPagesAreOneSizeAndWhole) {
  choice("Symbol", "3840-46", "Spectrum-24", EMUL_VT100);
  ProgramProfile()->WriteProfileInt("Settings", "LoadLastConfig", 0);
  write_text(site_ / "velmar.srv", "10.0.0.1,23,alpha;\r\n");
  ASSERT_TRUE(launch());
  gui([&] {
    auto sheet = std::make_unique<CWizardSheet>(view()->Emulation(), frame());
    sheet->show();
    QApplication::processEvents();
    QSize first = sheet->size();
    for (int page = 0; page < 3; ++page) {
      SCOPED_TRACE(page);
      QApplication::processEvents();
      EXPECT_EQ(sheet->size(), first);
      std::vector<std::string> f = plat::layout::faults(sheet.get());
      EXPECT_TRUE(f.empty()) << lines(f);
      shot(sheet.get(), "wizard-page-" + std::to_string(page + 1) + ".png");
      if (page == 2) {
        auto* list = sheet->findChild<QListWidget*>("id1070");
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->count(), 5);
        for (int i = 0; i < list->count(); ++i) {
          QRect r = list->visualItemRect(list->item(i));
          EXPECT_TRUE(list->viewport()->rect().contains(r)) << list->item(i)->text().toStdString();
        }
      }
      sheet->next();
    }
    sheet->reject();
  });
}

}  // namespace
