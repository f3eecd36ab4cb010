// The screen-format editor's Setup dialog: the terminal list read from a
// catalogue (sizes listed in pairs, CheckTerm, missing folders, repeated and
// hidden models, "VARIABLE"), the emulation index mapping, and the real
// dialog on a fixture catalogue in the configuration home: the "HHP" rule,
// the variable terminal's size edits and its question, the zero-size
// message, what OK stores, a missing catalogue. Pictures go to
// $PLOMBER_SHOTS.
#include <gtest/gtest.h>
#include <zeltest/patience.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <atomic>
#include <set>

#include "catalogue.h"
#include "platform/gui.h"
#include "platform/msgbox.h"
#include "profile.h"
#include "program_fixture.h"
#include "setup_dlg.h"
#include "spin_button.h"

using namespace zeltest;
namespace fs = std::filesystem;

namespace {

// The set stands in for the disk: a folder exists if its exact name, backslashes included, is in
// it. Each call reads into a fresh catalogue, so no setting passes from one case to the next.
std::vector<std::string> Listed(const std::string& catalogue, const std::set<std::string>& folders) {
  CTerminalCatalogue c;
  c.ReadText(catalogue);
  std::vector<std::string> out;
  for (const SetupTerminal& t : SetupTerminalList(c, [&](const std::string& f) { return folders.count(f) > 0; }))
    out.push_back(t.Text());
  return out;
}

// Settings belong to maker and model, not to one header: a later section without sizes still lists
// those given earlier, and CheckTerm from the first section holds for the second. Sizes are taken
// in pairs, so 8,20,300,20,0,5,16 leaves only 8 x 20: 300 and 0 are out of range and 16 has no
// partner.
TEST(SetupTerminalList, CatalogueRules) {
  struct Case {
    const char* name;
    std::string catalogue;
    std::set<std::string> folders;
    std::vector<std::string> listed;
  } cases[] = {
      {"four numbers are two sizes", "[Acme;M1;R;SELVO]\nTermSizes=8,20,16,20\n", {"terminal\\Acme"},
       {"Acme - M1 - 8 x 20", "Acme - M1 - 16 x 20"}},
      {"variable, any case", "[Acme;V;R;SELVO]\ntermsizes=Variable\n", {"terminal\\Acme"}, {"Acme - V - variable"}},
      {"no maker folder", "[Ghost;G1;R;SELVO]\nTermSizes=8,20\n", {}, {}},
      {"CheckTerm without the model folder", "[Acme;M1;R;SELVO]\nTermSizes=8,20\nCheckTerm=true\n",
       {"terminal\\Acme"}, {}},
      {"CheckTerm with the model folder", "[Acme;M1;R;SELVO]\nTermSizes=8,20\nCHECKTERM=TRUE\n",
       {"terminal\\Acme", "terminal\\Acme\\M1"}, {"Acme - M1 - 8 x 20"}},
      {"an excluded model stays excluded",
       "[Acme;M1;R;SELVO]\nCheckTerm=true\n[Acme;M1;R2;5250]\nTermSizes=16,20\n", {"terminal\\Acme"}, {}},
      {"the last sizes count, a repeated header is listed once",
       "[Acme;M1;R;SELVO]\nTermSizes=8,20\n[Acme;M1;R2;5250]\nTermSizes=16,21\n", {"terminal\\Acme"},
       {"Acme - M1 - 16 x 21"}},
      {"the same model apart is listed twice",
       "[Acme;M1;R;SELVO]\nTermSizes=8,20\n[Acme;M2;R;SELVO]\nTermSizes=4,4\n[Acme;M1;R;5250]\n", {"terminal\\Acme"},
       {"Acme - M1 - 8 x 20", "Acme - M2 - 4 x 4", "Acme - M1 - 8 x 20"}},
      {"any model, hidden model, no sizes",
       "[Acme;*;R;SELVO]\nTermSizes=8,20\n[Acme;~Test;R;SELVO]\nTermSizes=8,20\n[Acme;Bare;R;SELVO]\n",
       {"terminal\\Acme"}, {}},
      {"an odd number, a size out of range", "[Acme;M1;R;SELVO]\nTermSizes=8,20,300,20,0,5,16\n",
       {"terminal\\Acme"}, {"Acme - M1 - 8 x 20"}},
      {"comments and a line before any header", "TermSizes=1,1\n# [Acme;X;R;S]\n\n[Acme;M1;R;SELVO]\n#TermSizes=1,1\nTermSizes=8,20\n",
       {"terminal\\Acme"}, {"Acme - M1 - 8 x 20"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Listed(c.catalogue, c.folders), c.listed) << c.name;
}

// Arbitrary catalogue text: the list is made without fault and offers only
// sizes of 1 to 200.
TEST(SetupTerminalList, ArbitraryCatalogueText) {
  // A fixed seed, so a failing text comes up again on the next run.
  uint32_t seed = 99;
  auto next = [&](uint32_t n) {
    seed = seed * 1664525 + 1013904223;
    return (seed >> 8) % n;
  };
  // Purely random bytes would seldom form a header or a setting. These pieces often do, and they
  // include a number too large for 32 bits.
  const char* pieces[] = {"[", "]", ";", "Acme", "*", "~", "TermSizes=", "termsizes", "CheckTerm=true", ",", "-",
                          "8", "20", "99999999999", "VARIABLE", "\n", "\r", "#", "=", " "};
  for (int round = 0; round < 500; ++round) {
    std::string text;
    // The length is drawn once, in the loop's first part; drawn in the condition it would change
    // at every step.
    for (int i = 0, n = int(next(60)); i < n; ++i) {
      if (next(4) == 0) text += char(next(256));
      else text += pieces[next(sizeof(pieces) / sizeof(pieces[0]))];
      if (next(5) == 0) text += '\n';
    }
    CTerminalCatalogue c;
    c.ReadText(text);
    // The folder check answers at random, so the same folder may exist at one call and be missing
    // at the next. It draws from the same generator as the text, which keeps the run repeatable.
    for (const SetupTerminal& t : SetupTerminalList(c, [&](const std::string&) { return next(2) == 0; })) {
      // A variable terminal has no size of its own to check.
      if (t.Variable()) continue;
      EXPECT_GE(t.rows, 1);
      EXPECT_LE(t.rows, 200);
      EXPECT_GE(t.columns, 1);
      EXPECT_LE(t.columns, 200);
    }
  }
}

TEST(SetupTerminalList, EmulationIndexMapping) {
  // The codes in the order of the dialog's emulation list, so index 1 is code 5 and index 4 is
  // code 7. Both directions must agree for these five.
  const int codes[] = {0, 5, 1, 2, 7};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(EmulationFromIndex(i), codes[i]);
    EXPECT_EQ(IndexFromEmulation(codes[i]), i);
  }
  EXPECT_EQ(IndexFromEmulation(3), 0);  // 3270 capture shows as 3270
}

// The dialog runs on the GUI thread while the test body watches and drives it from its own thread.
// Widgets are therefore touched only through gui() or run_async(), and dlg_ is valid only while
// the dialog is open.
class SetupDialog : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    // If the GUI does not start, this leaves SetUp with a fatal failure and the test body is not
    // run.
    ASSERT_TRUE(plat::gui::start());
    SetProgramProfile("Brevann", "plomber");
    // Without the environment variable the pictures go below the test's own root folder.
    shots_ = std::getenv("PLOMBER_SHOTS") ? std::getenv("PLOMBER_SHOTS") : (root_ / "shots").string();
    fs::create_directories(shots_);
  }
  void catalogue() {
    // Five rows of the list come from this text, and the tests select them by number: 0 and 1 are
    // M1, 2 Checked, 3 Flex, 4 Dolphin. Unchecked lacks its model folder and Ghost its maker
    // folder, so neither is listed. A new entry in between would shift the numbers.
    write_text(site_ / "terminal" / "rffiles.txt",
               "# The terminals the editor offers.\n"
               "[Acme;M1;Spectrum-24;SELVO]\nTermSizes=8,20,16,20\n"
               "[Acme;Checked;Spectrum-24;SELVO]\nTermSizes=16,20\nCheckTerm=true\n"
               "[Acme;Unchecked;Spectrum-24;SELVO]\nTermSizes=16,20\nCheckTerm=true\n"
               "[Acme;Flex;Spectrum-24;SELVO]\nTermSizes=VARIABLE\n"
               "[HHP;Dolphin;Spectrum-24;SELVO]\nTermSizes=16,21\n"
               "[Ghost;G1;R;SELVO]\nTermSizes=8,20\n");
    fs::create_directories(site_ / "terminal" / "Acme" / "Checked");
    fs::create_directories(site_ / "terminal" / "HHP");
  }
  // Runs the dialog (modal, on the GUI thread) until the test ends it.
  void open() {
    dlg_ = nullptr;
    // Here -1 means still running; closed() waits for another value, so it has to be set before
    // the dialog starts.
    result_ = -1;
    // DoModal returns only when the dialog ends, so a call that waited for it would leave the test
    // unable to press anything. The lambda uses the fixture, and so the tests wait for closed()
    // before they finish.
    plat::gui::run_async([this] {
      CSetupDlg dlg;
      dlg.m_emulation = emulation_;
      dlg.m_hostRows = 24;
      dlg.m_hostColumns = host_columns_;
      dlg.m_termRows = term_rows_;
      dlg.m_termColumns = term_columns_;
      dlg_ = &dlg;
      result_ = dlg.DoModal();
      // The order is emulation, host columns, terminal rows, terminal columns; host rows are left
      // out.
      out_ = {dlg.m_emulation, dlg.m_hostColumns, dlg.m_termRows, dlg.m_termColumns};
      maker_ = dlg.m_maker + "/" + dlg.m_model;
      dlg_ = nullptr;
    });
  }
  bool closed() {
    return eventually([this] { return result_.load() != -1; });
  }
  QStringList items(QComboBox* c) {
    QStringList out;
    for (int i = 0; i < c->count(); ++i) out << c->itemText(i);
    return out;
  }
  void shot(const std::string& name) {
    gui([&] { EXPECT_TRUE(dlg_->grab().save(QString::fromStdString(shots_ + "/" + name + ".png"))); });
  }
  void select(int row) {
    gui([&] { dlg_->Form().id1085->setCurrentRow(row); });
  }
  void press_ok() {
    // The click may open a question that blocks until it is answered, so the test does not wait
    // for the click to return.
    plat::gui::run_async([this] { QTest::mouseClick(dlg_->Form().id1, Qt::LeftButton); });
  }

  std::string shots_;
  // What the dialog starts with. A test that needs other values sets them before open().
  int emulation_ = 1, host_columns_ = 80, term_rows_ = 8, term_columns_ = 20;
  CSetupDlg* dlg_ = nullptr;
  // Written on the GUI thread and polled from the test's thread, hence atomic.
  std::atomic<int> result_{-1};
  std::vector<int> out_;
  std::string maker_;
};

TEST_F(SetupDialog, ListsTheCatalogueAndTakesAFixedTerminal) {
  catalogue();
  ProgramProfile()->WriteProfileString("Settings", "Mfg", "Acme");
  ProgramProfile()->WriteProfileString("Settings", "Terminal", "M1");
  // M1 is listed with two sizes. 16 rows with the default 20 columns make the second one, row 1,
  // the match.
  term_rows_ = 16;
  emulation_ = 7;
  host_columns_ = 132;
  open();
  ASSERT_TRUE(eventually([] { return shown("Setup"); }));
  gui([&] {
    auto& f = dlg_->Form();
    QStringList listed;
    for (int i = 0; i < f.id1085->count(); ++i) listed << f.id1085->item(i)->text();
    EXPECT_EQ(listed, (QStringList{"Acme - M1 - 8 x 20", "Acme - M1 - 16 x 20", "Acme - Checked - 16 x 20",
                                   "Acme - Flex - variable", "HHP - Dolphin - 16 x 21"}));
    // The profile's terminal at the dialog's size is chosen.
    EXPECT_EQ(f.id1085->currentRow(), 1);
    EXPECT_EQ(f.id1027->currentText(), "hp700");
    EXPECT_EQ(f.id1022->text(), "24");
    EXPECT_TRUE(f.id1022->isReadOnly());
    // This button stands for the 132 columns passed in; id1086, chosen further down, brings back
    // 80.
    EXPECT_TRUE(f.id1087->isChecked());
    // The size of a fixed terminal comes from the catalogue, so its edit and arrows are disabled,
    // although the arrows already have their limits.
    EXPECT_FALSE(f.id1020->isEnabled());
    EXPECT_FALSE(f.id1014->isEnabled());
    EXPECT_EQ(f.id1014->GetLower(), 1);
    EXPECT_EQ(f.id1014->GetUpper(), 200);
  });
  shot("setup-fixed-terminal");
  // HHP: no hp700; another maker: all five again.
  select(4);
  gui([&] { EXPECT_EQ(items(dlg_->Form().id1027), (QStringList{"3270", "5250", "vt100", "vt220"})); });
  shot("setup-hhp-terminal");
  // Row 4 is already the current one. Choosing it again must not remove or add entries.
  select(4);
  gui([&] { EXPECT_EQ(dlg_->Form().id1027->count(), 4); });
  select(0);
  gui([&] {
    EXPECT_EQ(items(dlg_->Form().id1027), (QStringList{"3270", "5250", "vt100", "vt220", "hp700"}));
    dlg_->Form().id1027->setCurrentIndex(1);
    dlg_->Form().id1086->setChecked(true);
  });
  // 8 x 20 is smaller than the 16 x 20 the dialog had: asked, No stays.
  answers("plomber\tThe new terminal settings*\tNO\n");
  press_ok();
  // press_ok returns at once, so the test waits until the question has been recorded before it
  // looks at the dialog.
  ASSERT_TRUE(eventually([&] { return boxes().find("Do you want to continue") != std::string::npos; }));
  EXPECT_TRUE(shown("Setup"));
  EXPECT_EQ(result_.load(), -1);
  // The new answer has to be in place before OK is pressed, as the question may come up
  // immediately.
  answers("plomber\tThe new terminal settings*\tYES\n");
  press_ok();
  ASSERT_TRUE(closed());
  EXPECT_EQ(result_.load(), plat::IDOK);
  // Index 1 of the emulation list gives code 5, and the columns are 80 in place of the 132 passed
  // in.
  EXPECT_EQ(out_, (std::vector<int>{5, 80, 8, 20}));
  EXPECT_EQ(maker_, "Acme/M1");
  EXPECT_EQ(ProgramProfile()->GetProfileString("Settings", "Mfg"), "Acme");
  EXPECT_EQ(ProgramProfile()->GetProfileString("Settings", "Terminal"), "M1");
}

TEST_F(SetupDialog, AVariableTerminalNeedsASizeAndAlwaysAsks) {
  catalogue();
  // With a former size of 0 x 0 no new size can be smaller, so the question asked further down
  // comes from the terminal being variable.
  term_rows_ = term_columns_ = 0;
  open();
  ASSERT_TRUE(eventually([] { return shown("Setup"); }));
  select(3);
  gui([&] {
    auto& f = dlg_->Form();
    EXPECT_TRUE(f.id1020->isEnabled());
    EXPECT_TRUE(f.id1015->isEnabled());
    EXPECT_TRUE(f.labelTermColumns->isEnabled());
    // The arrows run from 1 to 200.
    f.id1020->setText("199");
    // Five steps from 199 would be 204; the arrows stop at the upper limit.
    f.id1014->stepBy(5);
    EXPECT_EQ(f.id1020->text(), "200");
    // Text set directly in the edit is not held to the arrows' limits, so a zero can get in and OK
    // has to catch it. Only the rows are zero here, which is enough for the message.
    f.id1020->setText("0");
    f.id1021->setText("24");
  });
  shot("setup-variable-terminal");
  press_ok();
  ASSERT_TRUE(eventually([&] {
    return boxes().find("Number of terminal rows and columns can not be zero.") != std::string::npos;
  }));
  // The message must leave the dialog open, so that the size can be corrected in the same run.
  EXPECT_EQ(result_.load(), -1);
  gui([&] { dlg_->Form().id1020->setText("12"); });
  answers("plomber\tThe new terminal settings*\tYES\n");
  press_ok();
  ASSERT_TRUE(closed());
  EXPECT_NE(boxes().find("Do you want to continue"), std::string::npos);
  EXPECT_EQ(out_, (std::vector<int>{1, 80, 12, 24}));
  EXPECT_EQ(maker_, "Acme/Flex");
}

TEST_F(SetupDialog, AMissingCatalogueSaysSoAndCancels) {
  // No catalogue is written first and no button is pressed: the dialog has to end by itself, with
  // the result of a cancel.
  open();
  ASSERT_TRUE(closed());
  EXPECT_EQ(result_.load(), plat::IDCANCEL);
  EXPECT_NE(boxes().find("Error opening rffiles.txt:  No such file or directory"), std::string::npos) << boxes();
}

}  // namespace
