// The 5250 capture program's tables and its view without a host: the key
// table; the Special Keys dialog (every button hands its 5250 key to the
// view as a negated code and gives the focus back; a second Special Keys
// command only activates the open dialog; Cancel and Escape destroy it
// and clear the view's pointer); the field attributes C0, C8 and CC from
// the workstation's own fields; a capture's 1920 cells cut into rows of 40
// and of 80 columns, with a non-display field captured blank; and the
// configuration-file refusals of Connect.
#include <gtest/gtest.h>
#include <zeltest/patience.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <random>

#include "capture_app.h"
#include "capture_program_fixture.h"
#include "loopback_port.h"
#include "capture_services.h"
#include "emul_doc.h"
#include "platform/gui.h"
#include "platform/registry.h"
#include "profile.h"
#include "rondel_program.h"
#include "rondel_view.h"
#include "special_keys_dlg.h"
#undef slots
#include "ebcdic.h"
#include "p52.h"
#include "p52_tile.h"
#include "scn_codec.h"

using namespace zeltest;

namespace {

namespace fs = std::filesystem;
using bytes = std::vector<uint8_t>;

// EBCDIC bytes of an ASCII text.
bytes E(const char* s) {
  bytes b;
  for (; *s; ++s) b.push_back(ebc_a2e(static_cast<uint8_t>(*s)));
  return b;
}
bytes operator+(bytes a, const bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Clear Unit and Write To Display with the error row 24; an input field of
// `len` positions at (row, col) (1-based; its attribute one to the left)
// with the attribute `attr` and the EBCDIC text `data` typed into it.
bytes Head() { return {0x04, 0x40, 0x04, 0x11, 0x00, 0x08, 0x01, 0x07, 0x00, 0x00, 0x00, 0x18, 0x00, 0x00, 0x00}; }
bytes Text(int row, int col, const char* s) { return bytes{0x11, uint8_t(row), uint8_t(col - 1), 0x20} + E(s) + bytes{0x20}; }
bytes Field(int row, int col, int len, uint8_t attr, const char* data = "") {
  bytes b{0x11, uint8_t(row), uint8_t(col - 1), 0x1D, 0x40, 0x00, attr, 0x00, uint8_t(len)};
  b = b + E(data);
  return b + bytes{0x11, uint8_t(row), uint8_t(col + len), 0x20};
}

// Runs a command stream (no record header) through the workstation and
// fills the engine's screen copy from it.
void Show(const bytes& stream) {
  CCaptureServices::Install();
  ebc_reset();
  p52_term_init("IBM-5291-1", 0);
  p52_set_tnhdr(0);
  ps_init(24, 80, false);
  p52_rcv_record(stream.data(), static_cast<int>(stream.size()));
  p52_get_psds(&ps().cps, nullptr);
}

TEST(RondelTables, KeysToTheEngine) {
  using K = CRondelView::Key;
  struct Case {
    const char* name;
    int code, vk;
    bool shift, ctrl;
    K::Kind kind;
    int engine;
  } const cases[] = {
      {"F1", 0x70, 1, false, false, K::key, 0x31},        {"F9", 0x78, 1, false, false, K::key, 0x39},
      {"F10", 0x79, 1, false, false, K::key, 0x3A},       {"F12", 0x7B, 1, false, false, K::key, 0x3C},
      {"Shift+F1", 0x70, 1, true, false, K::key, 0xB1},   {"Shift+F10", 0x79, 1, true, false, K::key, 0xBA},
      {"Shift+F12", 0x7B, 1, true, false, K::key, 0xBC},  {"Ctrl+F1", 0x70, 1, false, true, K::key, 0x6C},
      {"Ctrl+F2", 0x71, 1, false, true, K::key, 0x6E},    {"Ctrl+F3", 0x72, 1, false, true, K::key, 0x6B},
      {"Ctrl+F4", 0x73, 1, false, true, K::beep, 0},      {"Ctrl+F12", 0x7B, 1, false, true, K::beep, 0},
      {"Shift+Ctrl+F1", 0x70, 1, true, true, K::key, 0xB1},
      {"Left", 0x25, 1, false, false, K::key, 7},         {"Up", 0x26, 1, false, false, K::key, 5},
      {"Right", 0x27, 1, false, false, K::key, 8},        {"Down", 0x28, 1, false, false, K::key, 6},
      {"Home", 0x24, 1, false, false, K::beep, 0},        {"Delete", 0x2E, 1, false, false, K::beep, 0},
      {"negated PRINT", -0xF6, 1, false, false, K::key, 0xF6},
      {"negated ATTENTION", -0x01, 1, false, false, K::key, 0x01},
      {"negated 0", 0, 1, false, false, K::none, 0},
      {"Backspace", '\b', 0, false, false, K::key, 9},     {"Tab", '\t', 0, false, false, K::key, 0x18},
      {"Shift+Tab", '\t', 0, true, false, K::key, 0x19},   {"Enter", '\r', 0, false, false, K::key, 0xF1},
      {"LF", '\n', 0, false, false, K::key, 0xF1},         {"Escape", 0x1B, 0, false, false, K::key, 0xBD},
      {"blank", ' ', 0, false, false, K::put, ' '},        {"A", 'A', 0, false, false, K::put, 'A'},
      {"tilde", '~', 0, false, false, K::put, '~'},        {"DEL 0x7F", 0x7F, 0, false, false, K::beep, 0},
      {"Ctrl+A", 0x01, 0, false, true, K::beep, 0},        {"Latin-1 e acute", 0xE9, 0, false, false, K::beep, 0},
  };
  for (const Case& c : cases) {
    const K k = CRondelView::RondelKeyOf(c.code, c.vk, c.shift, c.ctrl);
    EXPECT_EQ(k.kind, c.kind) << c.name;
    EXPECT_EQ(k.code, c.engine) << c.name;
  }
}

TEST(RondelTables, FieldAttributeFromItsFlags) {
  // Bit 0 (shown) and bit 1 (high intensity); the other bits do not count.
  const struct {
    int flags, attr;
  } cases[] = {{0x00, 0xCC}, {0x01, 0xC0}, {0x03, 0xC8}, {0x02, 0xCC}, {0x25, 0xC0}, {0x77, 0xC8}, {0xFC, 0xCC}};
  for (const auto& c : cases) EXPECT_EQ(cps_scn_attr(c.flags), c.attr) << std::hex << c.flags;
}

TEST(RondelTables, FieldLinesOfTheWorkstationsFields) {
  // Underlined (shown), non-display, high intensity, reverse and
  // underlined; a bypass (protected) field is no input field.
  Show(Head() + Field(6, 53, 10, 0x24) + Field(7, 53, 10, 0x27) + Field(9, 2, 5, 0x22) + Field(10, 70, 11, 0x25) +
       bytes{0x11, 12, 9, 0x1D, 0x60, 0x00, 0x20, 0x00, 0x04});
  const std::vector<scn_field> f = cps_scn_fields(&ps().cps);
  ASSERT_EQ(f.size(), 4u);
  const scn_field want[] = {{0, 5 * 80 + 52, 10, 0xC0}, {1, 6 * 80 + 52, 10, 0xCC}, {2, 8 * 80 + 1, 5, 0xC8},
                            {3, 9 * 80 + 69, 11, 0xC0}};
  for (size_t i = 0; i < f.size(); ++i) {
    EXPECT_EQ(f[i].index, want[i].index) << i;
    EXPECT_EQ(f[i].pos, want[i].pos) << i;
    EXPECT_EQ(f[i].len, want[i].len) << i;
    EXPECT_EQ(f[i].attr, want[i].attr) << i;
  }
}

TEST(RondelTables, ArbitraryHostRecordsGiveWellFormedCaptures) {
  // Random command streams (most starting as a Write To Display with
  // fields, the rest any bytes) through the workstation; every capture of
  // the resulting screen reads back with its fields inside the 1920 cells.
  std::mt19937 rng(5250);
  const uint8_t pieces[] = {0x04, 0x11, 0x1D, 0x13, 0x40, 0x00, 0x24, 0x27, 0x22, 0x20, 0x0A, 0x18, 0x50, 0xFF};
  for (int run = 0; run < 400; ++run) {
    bytes stream = run % 4 == 3 ? bytes{} : Head();
    const int n = static_cast<int>(rng() % 300);
    for (int i = 0; i < n; ++i)
      stream.push_back(rng() % 3 ? pieces[rng() % sizeof pieces] : static_cast<uint8_t>(rng()));
    Show(stream);
    const p52_cps& c = ps().cps;
    ASSERT_EQ(c.size, 1920);
    const scn_screen cap = scn_from_cells(1, cps_scn_fields(&c), reinterpret_cast<const uint8_t*>(c.text), c.size, 80);
    scn_screen back;
    std::string why;
    ASSERT_TRUE(scn_parse(scn_text(cap), &back, &why)) << why << " run " << run;
    ASSERT_EQ(back.rows.size(), 24u);
    for (const scn_field& f : back.fields) {
      EXPECT_GE(f.pos, 0);
      EXPECT_LE(f.pos + f.len, 1920) << "run " << run;
      EXPECT_TRUE(f.attr == 0xC0 || f.attr == 0xC8 || f.attr == 0xCC) << f.attr;
    }
  }
}

// A view that records the keys it is handed.
class RecordingView : public CEmulView {
 public:
  RecordingView() : CEmulView(&doc_) {}
  void OnEmulKey(int code, int vk_flag) override { keys.push_back({code, vk_flag}); }
  void OnHostData() override {}
  int OpenHostSession(const char*, int, const char*) override { return -1; }
  int GetHostSocket() override { return -1; }
  void CloseHostSession() override {}
  std::vector<std::pair<int, int>> keys;

 protected:
  void OnDraw(QPainter&) override {}

 private:
  CEmulDoc doc_;
};

class RondelView : public CaptureProgramTest {
 protected:
  void SetUp() override {
    CaptureProgramTest::SetUp();
    SetProgramProfile("Brevann", "rondel");
  }
  void Start() { StartProgram(RondelProgram()); }
  CRondelView* view() { return static_cast<CRondelView*>(app_->Frame()->View()); }
};

TEST_F(RondelView, EverySpecialKeyReachesTheViewAndGivesItTheFocus) {
  const char* const texts[] = {"PRINT", "FIELD MINUS", "FIELD PLUS", "HOME",     "ATTENTION", "EOF",        "FIELD EXIT",
                               "ROLLUP", "ROLLDOWN",   "RESET",      "HELP",     "DUP",       "FIELD MARK", "SYSREQ"};
  const int codes[] = {0xF6, 0x16, 0x15, 0x0F, 0x01, 0x14, 0x17, 0xF5, 0xF4, 0x0D, 0xF3, 0x12, 0x13, 0x11};
  gui([&] {
    RecordingView view;
    view.resize(300, 200);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view, zeltest::patience_ms()));
    CSpecialKeysDlg dlg(&view, &view);
    EXPECT_EQ(dlg.windowTitle(), "Special Keys");
    EXPECT_FALSE(dlg.isModal());
    for (int i = 0; i < CSpecialKeysDlg::kButtons; ++i) {
      const CSpecialKeysDlg::Button& b = CSpecialKeysDlg::kTable[i];
      SCOPED_TRACE(texts[i]);
      EXPECT_EQ(b.id, 1000 + i);
      EXPECT_STREQ(b.text, texts[i]);
      EXPECT_EQ(b.code, codes[i]);
      auto* button = dlg.findChild<QPushButton*>(QString("id%1").arg(b.id));
      ASSERT_NE(button, nullptr);
      EXPECT_EQ(button->text(), texts[i]);
      dlg.ShowCentred();
      ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg, zeltest::patience_ms()));
      view.keys.clear();
      QTest::mouseClick(button, Qt::LeftButton);
      ASSERT_EQ(view.keys.size(), 1u);
      EXPECT_EQ(view.keys[0], std::make_pair(-codes[i], 1));
      EXPECT_TRUE(QTest::qWaitForWindowActive(&view, zeltest::patience_ms()));
      EXPECT_EQ(QApplication::focusWidget(), &view) << "the focus goes back to the screen";
      EXPECT_TRUE(dlg.isVisible()) << "the dialog stays open";
    }
  });
}

TEST_F(RondelView, SpecialKeysOpensOnceAndCancelOrEscapeDestroysIt) {
  Start();
  CSpecialKeysDlg* first = nullptr;
  gui([&] {
    EXPECT_EQ(view()->SpecialKeysDialog(), nullptr);
    QAction* cmd = app_->Frame()->FindCommand(CRondelView::ID_VIEW_SPECIAL_KEYS);
    ASSERT_NE(cmd, nullptr);
    EXPECT_EQ(cmd->text(), "Special &Keys...");
    cmd->trigger();
    first = view()->SpecialKeysDialog();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    // Centred over the main window.
    const QPoint centre = app_->Frame()->frameGeometry().center();
    EXPECT_LE((first->frameGeometry().center() - centre).manhattanLength(), 4);
    app_->Frame()->activateWindow();
    cmd->trigger();
    EXPECT_EQ(view()->SpecialKeysDialog(), first) << "the open dialog is only activated";
  });
  EXPECT_TRUE(eventually([&] { return shown("Special Keys"); }));
  EXPECT_TRUE(eventually([&] {
    bool active = false;
    plat::gui::run_sync([&] { active = QApplication::activeWindow() == first; }, zeltest::patience_ms());
    return active;
  }));
  ASSERT_EQ(act({"press", "Special Keys", "id2"}).code, 0);
  EXPECT_TRUE(eventually([&] {
    bool cleared = false;
    plat::gui::run_sync([&] { cleared = view()->SpecialKeysDialog() == nullptr; }, zeltest::patience_ms());
    return cleared;
  }));
  EXPECT_TRUE(eventually([&] { return !shown("Special Keys"); }));
  // Escape does the same; and a disconnected view beeps at a special key.
  gui([&] {
    app_->Frame()->FindCommand(CRondelView::ID_VIEW_SPECIAL_KEYS)->trigger();
    CSpecialKeysDlg* dlg = view()->SpecialKeysDialog();
    ASSERT_NE(dlg, nullptr);
    const int beeps = view()->Beeps();
    QTest::mouseClick(dlg->findChild<QPushButton*>("id1000"), Qt::LeftButton);
    EXPECT_EQ(view()->Beeps(), beeps + 1) << "nothing is sent while disconnected";
    QTest::keyClick(dlg, Qt::Key_Escape);
    EXPECT_EQ(view()->SpecialKeysDialog(), nullptr);
  });
}

TEST_F(RondelView, CapturesAll1920CellsInRowsOfTheConfiguredColumns) {
  ProgramProfile()->WriteProfileInt("Settings", "Columns", 40);
  Start();
  // The start registers the capture files for the program.
  EXPECT_EQ(plat::reg::get_string(plat::HKEY_CLASSES_ROOT, ".scn", ""), "Zediruda.Document");
  // Text at the first and the last cell, a user field and a non-display
  // field holding a password.
  Show(Head() + Text(1, 2, "FIRST") + Text(24, 75, "LAST") + Field(6, 53, 10, 0x24, "QSECOFR") +
       Field(7, 53, 10, 0x27, "SECRET42"));
  std::string shown_cells;
  for (int i = 0; i < 1920; ++i)
    shown_cells += (ps().cps.attr[i] & 1) ? ps().cps.text[i] : ' ';
  ASSERT_NE(shown_cells.find("QSECOFR"), std::string::npos);
  ASSERT_EQ(shown_cells.find("SECRET42"), std::string::npos);
  gui([&] {
    ASSERT_EQ(view()->m_nColumns, 40);
    view()->Snapshot();
    view()->m_nColumns = 80;
    view()->Snapshot();
  });
  const CEmulDoc* doc = app_->Frame()->Doc();
  ASSERT_EQ(doc->ScreenCount(), 2);
  EXPECT_NE(boxes().find("Screen 1 snapped."), std::string::npos);
  struct Want {
    int number, width, rows;
  } const wants[] = {{1, 40, 48}, {2, 80, 24}};
  for (int e = 0; e < 2; ++e) {
    SCOPED_TRACE(wants[e].width);
    scn_screen s;
    std::string why;
    ASSERT_TRUE(scn_parse(doc->m_screens[static_cast<size_t>(e)], &s, &why)) << why;
    EXPECT_EQ(s.number, wants[e].number);
    ASSERT_EQ(static_cast<int>(s.rows.size()), wants[e].rows);
    std::string all;
    for (const std::string& r : s.rows) {
      EXPECT_EQ(static_cast<int>(r.size()), wants[e].width);
      all += r;
    }
    EXPECT_EQ(all, shown_cells) << "every cell once, in order, the password blank";
    ASSERT_EQ(s.fields.size(), 2u);
    EXPECT_EQ(s.fields[0].pos, 452);
    EXPECT_EQ(s.fields[0].attr, 0xC0);
    EXPECT_EQ(s.fields[1].pos, 532);
    EXPECT_EQ(s.fields[1].attr, 0xCC);
  }
  EXPECT_EQ(doc->m_screens[0].rfind("@S 1;\n@F 0,452,10,C0;\n@F 1,532,10,CC;\n FIRST", 0), 0u);
}

TEST_F(RondelView, ConnectRefusesAMissingOrForeignConfigurationFile) {
  fs::path vt = work_ / "vt.cf";
  std::ofstream(vt) << "emul=vt220;\n";
  Start();
  struct Case {
    std::string file, box;
  } const cases[] = {{(work_ / "missing.cf").string(), "Error opening configuration file"},
                     {vt.string(), "Configuration file is for the incorrect emulation"}};
  for (const Case& c : cases) {
    gui([&] {
      view()->m_configFile = c.file;
      view()->OpenLink();
      EXPECT_FALSE(view()->IsConnected());
    });
    EXPECT_NE(boxes().find(c.box), std::string::npos) << c.file;
  }
}

// A host that does not answer: the box names the host and the port the
// attempt went to (a loopback port that nothing listens on).
TEST_F(RondelView, AFailedConnectionNamesTheHostAndPort) {
  const int port = free_port();
  Start();
  gui([&] {
    view()->m_configFile.clear();
    view()->m_hostAddress = "127.0.0.1";
    view()->m_hostPort = std::to_string(port);
    view()->OpenLink();
    EXPECT_FALSE(view()->IsConnected());
  });
  EXPECT_NE(boxes().find("Connection attempt failed\\n\\nNo connection to host 127.0.0.1, port " +
                         std::to_string(port) + "."),
            std::string::npos)
      << boxes();
}

}  // namespace
