// The 5250 screen formatter at run time and the 5250 script verbs.
//
// Model-level tests build a host screen with the workstation (p52) and a
// screen format written into the test's machine folder, then drive
// tsf52.h directly: identification (most rules win), pages, the host
// cursor steps, the formatted space, DD values, scripts. Verb tests run
// real scripts through the interpreter with the 5250 dialect. The end-to-
// end test plays the terminal core against tools/host5250 (scenario
// signon-formatted-menu.scn): a script signs on without a key press, the
// menu shows as a formatted page, page keys move between pages and a field
// typed on the second page reaches its host field.
#include <zeltest/patience.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dblog.h"
#include "dialog.h"
#include "ebcdic.h"
#include "fake_services.h"
#include "p52.h"
#include "p52_kbd.h"
#include "p52_tile.h"
#include "port.h"
#include "sess52.h"
#include "telnet.h"
#include "tip.h"
#include "tip_screen_model.h"
#include "tsf52.h"
#include "verbs52.h"
#include "host_link.h"
#include "host_proc.h"
#include "sess52_fixture.h"

extern char** environ;

namespace {

using bytes = std::vector<uint8_t>;
using clock_type = std::chrono::steady_clock;

// ---- Host screens ---------------------------------------------------------------------

void put_text(bytes& b, int row, int col, const char* text) {
  // SBA to the attribute position, a normal attribute, the text.
  b.insert(b.end(), {0x11, static_cast<uint8_t>(row), static_cast<uint8_t>(col), 0x20});
  for (const char* p = text; *p; ++p) b.push_back(ebc_a2e(static_cast<uint8_t>(*p)));
}
void put_field(bytes& b, int row, int col, int len) {
  // The attribute at (row, col); the field from the next position.
  b.insert(b.end(), {0x11, static_cast<uint8_t>(row), static_cast<uint8_t>(col), 0x1D, 0x40, 0x00, 0x24, 0x00,
                     static_cast<uint8_t>(len)});
  b.insert(b.end(), {0x11, static_cast<uint8_t>(row), static_cast<uint8_t>(col + len + 1), 0x20});
}

// The menu of signon-formatted-menu.scn (rows and columns 1-based as on
// the wire).
bytes menu_screen(bool orders = true) {
  bytes b = {0x04, 0x40, 0x04, 0x11, 0x00, 0x08};
  put_text(b, 1, 30, "MAIN MENU");
  if (orders) put_text(b, 2, 2, "ORDERS");
  put_text(b, 6, 2, "Option");
  put_field(b, 6, 12, 2);
  put_text(b, 10, 2, "Qty");
  put_field(b, 10, 12, 2);
  b.insert(b.end(), {0x13, 6, 13, 0x04, 0x52, 0x00, 0x00});
  return b;
}

// A screen with three input fields of 4 on row 3.
bytes three_fields() {
  bytes b = {0x04, 0x40, 0x04, 0x11, 0x00, 0x08};
  put_text(b, 1, 2, "ENTRY");
  put_field(b, 3, 2, 4);
  put_field(b, 3, 12, 4);
  put_field(b, 3, 22, 4);
  b.insert(b.end(), {0x13, 3, 3, 0x04, 0x52, 0x00, 0x00});
  return b;
}

void load_host(const bytes& b) {
  p52_rcv_record(b.data(), static_cast<int>(b.size()));
  p52_state().apistatus = 0;
  p52_get_psds(&ps().cps, nullptr);
}

// ---- Screen format -----------------------------------------------------------------------

const char* k_pky = "pky=1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,6,2,3,1,1,1,1,;";

// Two definitions that both match the menu: the first with two rules and
// one page ("WRONG"), the second with three rules and two pages (Option on
// the first, Qty on the second). Page 1 of the second has an entry script.
std::string menu_tsf() {
  std::ostringstream o;
  o << "VE=400;\n"
    << "AD=0,3,0,5,16,20;\n"
    // 0: two rules.
    << "SD=2,1,0;\n"
    << "id=2,0,0,30,0,0,9,MAIN MENU;\n"
    << "id=1,5,0,12,0,0,2,~;\n"
    << "pg=1,2,0,0;\n" << k_pky << "\n"
    << "hfd=17,5,12,0,0,2,~,0,~,0;\n"
    << "tfd=18,0,0,255,0,5,WRONG,0,~,0;\n"
    << "tfd=17,2,0,0,0,2,~,0,~,0;\n"
    // 1: three rules, two pages.
    << "SD=3,2,0;\n"
    << "id=2,0,0,30,0,0,9,MAIN MENU;\n"
    << "id=2,1,0,2,0,0,6,ORDERS;\n"
    << "id=1,5,0,12,0,0,2,~;\n"
    << "pg=1,3,1,0;\n" << k_pky << "\n"
    << "hfd=17,5,12,0,0,2,~,0,~,0;\n"
    << "tfd=18,0,0,255,0,6,Menu 1,0,~,0;\n"
    << "tfd=18,1,0,255,0,7,Option:,0,~,0;\n"
    << "tfd=17,1,8,0,0,2,~,0,~,0;\n"
    << "pg=1,3,0,1;\n" << k_pky << "\n"
    << "hfd=17,9,12,0,0,2,~,0,~,0;\n"
    << "tfd=18,0,0,255,0,6,Menu 2,0,~,0;\n"
    << "tfd=18,1,0,255,0,4,Qty:,0,~,0;\n"
    << "tfd=17,1,5,0,0,2,~,0,~,0;\n"
    // 2: no rules; never matches.
    << "SD=0,1,0;\n"
    << "pg=0,1,0,0;\n" << k_pky << "\n"
    << "tfd=18,0,0,255,0,5,EMPTY,0,~,0;\n";
  return o.str();
}

std::string menu_fsc() {
  return "filter 2,1,-1;\n"
         "setparm 5,entered;\n"
         "goto skip\n"
         "setparm 5,not-skipped;\n"
         "label skip\n"
         "exit\n"
         "filter 2,2,-2;\n"
         "setparm 8,left-page-2;\n"
         "exit\n";
}

struct Base : ::testing::Test {
  fake_services svc;
  void SetUp() override {
    ebc_reset();
    port_reset();
    tip_reset_state();
    s52_reset();
    dialog_set_secret_key(dialog_secret_key{});
    p52_term_init("IBM-5291-1", 0);
    p52_set_tnhdr(0);
    ps_init(16, 20, true);
    tsf52_size(16, 20);
    port_set_term(11);
  }
  void TearDown() override {
    dialog_reset();
    tsf_set_debug(0);
    db_close();
  }
  std::string write(const std::string& device, const std::string& text) {
    auto p = svc.host(device);
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    return device;
  }
  void open_menu_format() {
    write("\\fmt\\menu.fsc", menu_fsc());
    ASSERT_EQ(tsf52_open(write("\\fmt\\menu.tsf", menu_tsf()).c_str()), 0);
  }
  std::string fmt_row(int row) {
    const p52_cps& f = tsf52().fmt;
    return std::string(f.text + row * f.xsz, static_cast<size_t>(f.xsz));
  }
};

// ---- Identification and pages -------------------------------------------------------------

TEST_F(Base, MostRulesWinOverTheFirstMatch) {
  open_menu_format();
  load_host(menu_screen());
  tsf_model& m = tsf52().model;
  int sd = -1;
  ASSERT_EQ(tsf_ident52(&ps().cps, &m, &sd), 1);
  EXPECT_EQ(sd, TSF_DETAIL);
  EXPECT_EQ(tsf52_screen_index(), -1);  // not formatted yet: nothing current
  EXPECT_EQ(m.detail_index, 1) << "the two-rule definition comes first but the three-rule one wins";
  // Without "ORDERS" only the two-rule definition matches.
  load_host(menu_screen(false));
  sd = -1;
  ASSERT_EQ(tsf_ident52(&ps().cps, &m, &sd), 1);
  EXPECT_EQ(m.detail_index, 0);
}

TEST_F(Base, EqualRuleCountsKeepTheFirstAndRulelessNeverMatch) {
  write("\\fmt\\eq.tsf",
        std::string("VE=400;\nAD=0,3,0,5,16,20;\n") + "SD=0,1,0;\npg=0,0,0,0;\n" + k_pky +
            "\nSD=1,1,0;\nid=2,0,0,30,0,0,4,MAIN;\npg=0,0,0,0;\n" + k_pky +
            "\nSD=1,1,0;\nid=2,0,0,35,0,0,4,MENU;\npg=0,0,0,0;\n" + k_pky + "\n");
  ASSERT_EQ(tsf52_open("\\fmt\\eq.tsf"), 0);
  load_host(menu_screen());
  int sd = -1;
  ASSERT_EQ(tsf_ident52(&ps().cps, &tsf52().model, &sd), 1);
  EXPECT_EQ(tsf52().model.detail_index, 1);
  // A blank screen matches no string rule, and the rule-less definition
  // never matches anything.
  bytes clear = {0x04, 0x40};
  load_host(clear);
  EXPECT_EQ(tsf_ident52(&ps().cps, &tsf52().model, &sd), 0);
}

// A string rule compares the host text from its row and column on: a
// string that runs on into the next row matches as the host shows it; one
// that would run past the end of the screen never does.
TEST_F(Base, StringRuleRunsOnIntoTheNextRow) {
  bytes b = {0x04, 0x40, 0x04, 0x11, 0x00, 0x08};
  put_text(b, 1, 75, "ABCDEFGHIJ");  // row 0 from column 75, on into row 1
  struct {
    const char* rule;
    int matched;
  } cases[] = {
      {"id=2,0,0,75,0,0,10,ABCDEFGHIJ;", 1},
      {"id=2,0,0,75,0,0,10,ABCDEFGHIX;", 0},
      {"id=2,1,0,0,0,0,5,FGHIJ;", 1},
      {"id=2,23,0,75,0,0,10,ABCDEFGHIJ;", 0},
  };
  for (const auto& c : cases) {
    write("\\fmt\\wrap.tsf", std::string("VE=400;\nAD=0,1,0,5,16,20;\nSD=1,1,0;\n") + c.rule + "\npg=0,0,0,0;\n" +
                                 k_pky + "\n");
    ASSERT_EQ(tsf52_open("\\fmt\\wrap.tsf"), 0) << c.rule;
    load_host(b);
    int sd = -1;
    EXPECT_EQ(tsf_ident52(&ps().cps, &tsf52().model, &sd), c.matched) << c.rule;
  }
}

TEST_F(Base, HostScreenFormattedAtTheCursorPage) {
  open_menu_format();
  load_host(menu_screen());
  // The host shows "42" in Option.
  p52_put_ch('4', 0);
  p52_put_ch('2', 0);
  p52_key(P52K_BACKTAB);
  p52_get_psds(&ps().cps, nullptr);
  ASSERT_EQ(tsf_host52(&tsf52().model, &ps().cps, &tsf52().fmt), 1);
  EXPECT_EQ(tsf52_screen_index(), 1);
  EXPECT_EQ(tsf52().cur_page, 0);
  EXPECT_EQ(tsf52().cur_field, 2);
  EXPECT_EQ(fmt_row(0).substr(0, 6), "Menu 1");
  EXPECT_EQ(fmt_row(1).substr(0, 10), "Option: 42");
  EXPECT_EQ(fmt_row(2), std::string(20, ' '));
  // The cursor field is the terminal field, with the host field's flags.
  const p52_cps& f = tsf52().fmt;
  ASSERT_EQ(f.nif, 1);
  EXPECT_EQ(f.fields[0].fy, 1);
  EXPECT_EQ(f.fields[0].fx, 8);
  EXPECT_EQ(f.fields[0].fsz, 2);
  EXPECT_EQ(f.fields[0].flg, ps().cps.fields[ps().cps.cif].flg);
  // The terminal space built from it: text and the get field.
  tps_rec& t = ps().tps;
  tps_from_origin(&tsf52().fmt, &t, 0, 0, 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(t.text), 6), "Menu 1");
  EXPECT_EQ(t.fields[0].row, 2);
  EXPECT_EQ(t.fields[0].col, 9);
  EXPECT_EQ(t.fields[0].size, 2);
}

TEST_F(Base, CursorOnAFieldOfThe2ndPageSelectsThatPage) {
  open_menu_format();
  load_host(menu_screen());
  p52_key(P52K_TAB);  // host cursor to Qty
  p52_get_psds(&ps().cps, nullptr);
  ASSERT_EQ(tsf_host52(&tsf52().model, &ps().cps, &tsf52().fmt), 1);
  EXPECT_EQ(tsf52().cur_page, 1);
  EXPECT_EQ(fmt_row(0).substr(0, 6), "Menu 2");
  EXPECT_EQ(tsf52().model.cur_page, 1) << "the model's position follows (scan keys read it)";
}

TEST_F(Base, PageMovesStepTheHostCursorAndRingAtTheFirstPage) {
  open_menu_format();
  load_host(menu_screen());
  tsf_model& m = tsf52().model;
  p52_cps& c = ps().cps;
  p52_cps& f = tsf52().fmt;
  ASSERT_EQ(tsf_host52(&m, &c, &f), 1);
  // Previous on the first page: bell, no move.
  f.b = 0;
  EXPECT_EQ(tsf_move_page(&m, &c, &f, 1), -1);
  EXPECT_EQ(f.b, 1);
  EXPECT_EQ(tsf52().cur_page, 0);
  // Next: the host cursor is tabbed to Qty (row 9, column 12).
  EXPECT_EQ(tsf_move_page(&m, &c, &f, 0), 0);
  EXPECT_EQ(tsf52().cur_page, 1);
  EXPECT_EQ(p52_get_cpos(), 9 * 80 + 12);
  EXPECT_EQ(fmt_row(0).substr(0, 6), "Menu 2");
  EXPECT_EQ(f.nif, 1);
  EXPECT_EQ(f.fields[0].fx, 5);
  EXPECT_TRUE(tsf52().page_moved);
  // Next from the last page wraps to the first; the cursor follows.
  EXPECT_EQ(tsf_move_page(&m, &c, &f, 0), 0);
  EXPECT_EQ(tsf52().cur_page, 0);
  EXPECT_EQ(p52_get_cpos(), 5 * 80 + 12);
  // Previous from the second page.
  EXPECT_EQ(tsf_move_page(&m, &c, &f, 0), 0);
  EXPECT_EQ(tsf_move_page(&m, &c, &f, 1), 0);
  EXPECT_EQ(tsf52().cur_page, 0);
}

TEST_F(Base, MoveCursorRefusals) {
  load_host(menu_screen());
  p52_cps& c = ps().cps;
  EXPECT_EQ(move_cursor(&c), 0);
  EXPECT_EQ(p52_get_cpos(), 9 * 80 + 12);
  // One input field only.
  bytes one = {0x04, 0x40, 0x04, 0x11, 0x00, 0x08};
  put_field(one, 3, 2, 4);
  one.insert(one.end(), {0x13, 3, 3, 0x04, 0x52, 0x00, 0x00});
  load_host(one);
  EXPECT_EQ(move_cursor(&ps().cps), -1);
  // Locked keyboard.
  load_host(menu_screen());
  p52_state().dstatus |= 0x0001;  // keyboard locked (waiting for the host)
  ASSERT_TRUE(p52_kbd_locked());
  p52_get_psds(&ps().cps, nullptr);
  EXPECT_EQ(move_cursor(&ps().cps), -1);
}

TEST_F(Base, BadMapLeavesBlanksAndIsLogged) {
  write("\\fmt\\bad.tsf", std::string("VE=400;\nAD=0,1,0,5,16,20;\nSD=1,1,0;\nid=2,0,0,30,0,0,9,MAIN MENU;\n") +
                              "pg=1,2,0,0;\n" + k_pky + "\nhfd=17,5,12,0,0,2,~,0,~,0;\n" +
                              "tfd=17,3,0,255,0,4,~,0,~,0;\ntfd=18,0,0,255,0,2,OK,0,~,0;\n");
  ASSERT_EQ(tsf52_open("\\fmt\\bad.tsf"), 0);
  db_init("\\bad.log", 0);
  auto log = svc.host("\\bad.log");
  load_host(menu_screen());
  ASSERT_EQ(tsf_host52(&tsf52().model, &ps().cps, &tsf52().fmt), 1);
  EXPECT_EQ(fmt_row(0).substr(0, 2), "OK");
  EXPECT_EQ(fmt_row(3), std::string(20, ' '));
  EXPECT_EQ(tsf52().fmt.nif, 0);
  db_close();
  std::ifstream in(log);
  std::string all((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(all.find("tsf_bld_pst: bad map value: fd=0 nhfd=1 map=255"), std::string::npos) << all;
}

TEST_F(Base, ScreenChangeIsTheDefinitionIndexNotTheSlot) {
  open_menu_format();
  load_host(menu_screen());
  ASSERT_EQ(tsf_host52(&tsf52().model, &ps().cps, &tsf52().fmt), 1);
  const int sd1 = tsf52().cur_sd, idx1 = tsf52_screen_index();
  load_host(menu_screen(false));
  ASSERT_EQ(tsf_host52(&tsf52().model, &ps().cps, &tsf52().fmt), 1);
  EXPECT_EQ(tsf52().cur_sd, sd1) << "both live in the detail slot";
  EXPECT_NE(tsf52_screen_index(), idx1);
  EXPECT_EQ(fmt_row(0).substr(0, 5), "WRONG");
  // Not matched: no screen.
  bytes clear = {0x04, 0x40};
  load_host(clear);
  EXPECT_EQ(tsf_host52(&tsf52().model, &ps().cps, &tsf52().fmt), 0);
  EXPECT_EQ(tsf52_screen_index(), -1);
}

TEST_F(Base, DdValuesAreCutToTheFieldAndTypedOnce) {
  write("\\fmt\\dd.tsf", std::string("VE=400;\nAD=0,1,0,5,16,20;\nSD=1,1,0;\nid=2,0,0,2,0,0,5,ENTRY;\n") +
                             "pg=3,3,0,0;\n" + k_pky + "\nhfd=17,2,2,0,0,4,~,0,~,0;\nhfd=17,2,12,0,0,4,~,0,~,0;\n" +
                             "hfd=17,2,22,0,0,4,~,0,~,0;\n" + "tfd=17,1,0,0,0,4,~,0,~,0;\n" +
                             "tfd=17,2,0,1,0,12,~,0,ITEM,0;\ntfd=17,3,0,2,0,4,~,0,~,0;\n");
  ASSERT_EQ(tsf52_open("\\fmt\\dd.tsf"), 0);
  load_host(three_fields());
  tsf_model& m = tsf52().model;
  ASSERT_EQ(tsf_host52(&m, &ps().cps, &tsf52().fmt), 1);
  const int pos = 2 * 80 + 12;
  store_dd(&m, 0, pos, "12345678901234567890", 20);
  int at = -1, len = 0;
  std::string v;
  EXPECT_EQ(get_dd(&m, 0, &at, &v, &len), 1);
  EXPECT_EQ(v, "123456789012");
  EXPECT_EQ(len, 12);
  EXPECT_EQ(at, pos);
  EXPECT_EQ(get_dd(&m, 2, &at, &v, &len), -1);
  // A field without a DD property keeps nothing.
  store_dd(&m, 0, 2 * 80 + 2, "AB", 2);
  EXPECT_EQ(get_dd(&m, 0, &at, &v, &len), 1);
  char name[16];
  EXPECT_EQ(get_dd_name(&m, name, sizeof name), -1);  // current field (0) has none
  tsf52().cur_field = 1;
  EXPECT_EQ(get_dd_name(&m, name, sizeof name), 0);
  EXPECT_STREQ(name, "ITEM");
  clear_dd(&m);
  EXPECT_EQ(get_dd(&m, 0, &at, &v, &len), -1);
}

TEST_F(Base, PageScriptsAreFoundInTheFilterFile) {
  open_menu_format();
  load_host(menu_screen());
  ASSERT_EQ(tsf_host52(&tsf52().model, &ps().cps, &tsf52().fmt), 1);
  std::string file;
  long off = 0;
  ASSERT_EQ(tsf_page_entry(TSF_DETAIL, 0, &tsf52().model, &file, &off), 1);
  EXPECT_EQ(file, "\\fmt\\menu.tsf");
  EXPECT_EQ(off, static_cast<long>(std::string("filter 2,1,-1;\n").size()));
  EXPECT_EQ(tsf_page_exit(TSF_DETAIL, 0, &tsf52().model, &file, &off), 0);
  EXPECT_EQ(tsf_page_exit(TSF_DETAIL, 1, &tsf52().model, &file, &off), 1);
  EXPECT_EQ(tsf_page_entry(TSF_DETAIL, 5, &tsf52().model, &file, &off), 0);
}

// Random models against random host screens: every copy stays inside its
// buffers whatever rows, columns, lengths and links the file declares.
TEST_F(Base, RandomFormatsAndScreensStayInBounds) {
  std::mt19937 rng(18);
  auto r = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  for (int iter = 0; iter < 150; ++iter) {
    std::ostringstream o;
    int nsd = 1 + r(3);
    o << "VE=400;\nAD=0," << nsd << ",0,5,16,20;\n";
    for (int s = 0; s < nsd; ++s) {
      int nid = r(3), npg = 1 + r(3);
      o << "SD=" << nid << "," << npg << ",0;\n";
      for (int i = 0; i < nid; ++i) {
        int kind = std::vector<int>{1, 2, 4, 8}[static_cast<size_t>(r(4))];
        o << "id=" << kind << "," << r(30) << ",0," << r(90) << ",0,0," << (kind == 2 ? 4 : 0) << ","
          << (kind == 2 ? "MAIN" : "~") << ";\n";
      }
      for (int p = 0; p < npg; ++p) {
        int nh = r(4), nt = r(5);
        o << "pg=" << nh << "," << nt << "," << r(2) << "," << r(2) << ";\n" << k_pky << "\n";
        for (int h = 0; h < nh; ++h)
          o << "hfd=" << (r(2) ? 17 : 16) << "," << r(30) << "," << r(90) << ",0,0," << r(100) << ",~,0,~,0;\n";
        for (int t = 0; t < nt; ++t) {
          int link = r(3) ? r(nh + 1) : 255;
          o << "tfd=" << std::vector<int>{17, 18, 20, 16, 23}[static_cast<size_t>(r(5))] << "," << r(20) << ","
            << r(25) << "," << link << ",0," << r(90) << ",TEXT" << r(100) << "," << r(2) << ","
            << (r(2) ? "DD" : "~") << ",0;\n";
        }
      }
    }
    write("\\fmt\\rnd.tsf", o.str());
    if (tsf52_open("\\fmt\\rnd.tsf") != 0) continue;
    for (int k = 0; k < 4; ++k) {
      load_host(r(2) ? menu_screen(r(2)) : three_fields());
      tsf_model& m = tsf52().model;
      tsf_host52(&m, &ps().cps, &tsf52().fmt);
      tsf_move_page(&m, &ps().cps, &tsf52().fmt, r(2));
      store_dd(&m, 0, r(1920), "0123456789012345678901234567890123456789", 40);
      int pos, len;
      std::string v;
      get_dd(&m, r(3), &pos, &v, &len);
      tps_from_origin(&tsf52().fmt, &ps().tps, 0, tsf52().fmt.nif == 0, 0);
    }
  }
  SUCCEED();
}

// ---- Script verbs --------------------------------------------------------------------------

bytes r_screen(int i) { return i % 2 ? three_fields() : menu_screen(i % 3 == 0); }

struct Verbs : Base {
  void SetUp() override {
    Base::SetUp();
    dialog_init(verbs52_dialect());
  }
  // Runs the script to its end (bounded).
  void run(const std::string& text, int max_steps = 200) {
    write("\\s\\t.cmd", text);
    dialog_begin("\\s\\t.cmd");
    for (int i = 0; i < max_steps && dialog_current()->done == 0; ++i) {
      dialog_step();
      if (!dialog_current()->fp && i > 0) break;
    }
  }
  std::string parm(const char* n) { return dialog_parm_str(n); }
};

TEST_F(Verbs, TablesHoldThe5250Verbs) {
  for (const char* v : {"on", "off", "send", "scan", "copy", "state", "update"})
    EXPECT_NE(dialog_lookup(dialog_table::host, v), nullptr) << v;
  for (const char* v : {"clear", "enable", "logoff", "display", "input", "noecho", "wait", "beep"})
    EXPECT_NE(dialog_lookup(dialog_table::term, v), nullptr) << v;
  EXPECT_NE(dialog_lookup(dialog_table::top, "session"), nullptr);
  EXPECT_NE(dialog_lookup(dialog_table::top, "settle"), nullptr);
  EXPECT_EQ(dialog_lookup(dialog_table::term, "test"), nullptr);
}

TEST_F(Verbs, HostSendTabsToTheFieldTypesAndPressesTheKey) {
  load_host(three_fields());
  EXPECT_EQ(host_send("2,ABC,enter;"), 0);
  const p52_wcs& w = p52_state();
  EXPECT_EQ(ebc_e2a(w.dps[2 * 80 + 22]), 'A');
  EXPECT_EQ(ebc_e2a(w.dps[2 * 80 + 24]), 'C');
  EXPECT_EQ(w.dps[2 * 80 + 2], 0) << "nothing typed into the first field";
  EXPECT_EQ(w.aid, 0xF1);
}

TEST_F(Verbs, HostSendWithOnlyAKey) {
  load_host(three_fields());
  EXPECT_EQ(host_send("-,-,pf3;"), 0);
  EXPECT_EQ(p52_state().aid, 0x33);
  EXPECT_EQ(p52_state().dps[2 * 80 + 2], 0);
}

TEST_F(Verbs, HostSendTypesParametersAndSecrets) {
  load_host(three_fields());
  dialog_setparm("u", "USR1");
  EXPECT_EQ(host_send("0,$u,-;"), 0);
  std::string secret = dialog_scramble("PW12");
  ASSERT_EQ(secret.substr(0, 2), "~^");
  EXPECT_EQ(host_send(("1," + secret + ",-;").c_str()), 0);
  const p52_wcs& w = p52_state();
  std::string f0, f1;
  for (int i = 0; i < 4; ++i) {
    f0 += static_cast<char>(ebc_e2a(w.dps[2 * 80 + 2 + i]));
    f1 += static_cast<char>(ebc_e2a(w.dps[2 * 80 + 12 + i]));
  }
  EXPECT_EQ(f0, "USR1");
  EXPECT_EQ(f1, "PW12");
}

TEST_F(Verbs, AeofErasesTheRestOfTheFieldBeforeTyping) {
  auto first = [] {
    std::string v;
    for (int i = 0; i < 4; ++i) {
      uint8_t c = p52_state().dps[2 * 80 + 2 + i];
      v += c ? static_cast<char>(ebc_e2a(c)) : '.';
    }
    return v;
  };
  load_host(three_fields());
  host_send("0,WXYZ,-;");
  host_send("0,AB,-;");
  EXPECT_EQ(first(), "ABYZ");
  s52_cfg().aeof = 1;
  load_host(three_fields());
  host_send("0,WXYZ,-;");
  host_send("0,AB,-;");
  EXPECT_EQ(first(), "AB  ");  // the rest erased to blanks
  s52_cfg().aeof = 0;
}

TEST_F(Verbs, SecretKeyIsASettingWithTheOldDefault) {
  // The default key gives the protected form existing scripts carry.
  EXPECT_EQ(dialog_scramble("A"), "~^CD");
  EXPECT_EQ(dialog_unscramble("~^CD"), "A");
  ASSERT_EQ(s52_set_secret_key("5A1C07"), 0);
  std::string own = dialog_scramble("SECRET42");
  EXPECT_NE(own, std::string("~^") + "CD");
  EXPECT_EQ(dialog_unscramble(own.c_str()), "SECRET42");
  EXPECT_EQ(s52_set_secret_key("5A1C0"), -1);
  EXPECT_EQ(s52_set_secret_key("ZZ1C07"), -1);
  EXPECT_EQ(dialog_unscramble(own.c_str()), "SECRET42") << "a bad key text changes nothing";
  dialog_set_secret_key(dialog_secret_key{});
  EXPECT_EQ(dialog_unscramble("~^CD"), "A");
}

TEST_F(Verbs, SecretsNeverReachTheLog) {
  db_init("\\v.log", 0);
  auto log = svc.host("\\v.log");
  s52_cfg().dbg = 9;
  sess_set_debug(0, 9);
  dialog_set_debug(9);
  p52_set_trace(0xFFFF);
  db_hex_on(1);
  load_host(three_fields());
  std::string secret = dialog_scramble("PW12");
  run("host send 1," + secret + ",enter;\nhost send 1," + secret + "\n");
  db_close();
  std::ifstream in(log);
  std::string all((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(all.find("host_send: bad args"), std::string::npos);
  EXPECT_EQ(all.find("PW12"), std::string::npos) << all;
  for (const char* hex : {"D7E6F1F2", "D7 E6 F1 F2", "d7e6f1f2", "d7 e6 f1 f2"})
    EXPECT_EQ(all.find(hex), std::string::npos) << hex;
  EXPECT_NE(all.find("KBD SIM"), std::string::npos) << "the session was tracing";
  EXPECT_FALSE(s52_dumps_hidden()) << "dumps come back once the screen went to the host";
  p52_set_trace(0);
  sess_set_debug(0, 0);
  db_hex_on(0);
  s52_cfg().dbg = 0;
}

TEST_F(Verbs, FailingStepGoesToItsOnfailLabel) {
  load_host(three_fields());
  run("onfail recover\n"
      "setparm 1,before;\n"
      "host send 0,ABC;\n"  // no closing ";" for three fields: bad args
      "setparm 2,not-skipped;\n"
      "label recover\n"
      "setparm 3,recovered;\n");
  EXPECT_EQ(parm("1"), "before");
  EXPECT_EQ(parm("2"), "");
  EXPECT_EQ(parm("3"), "recovered");
  EXPECT_EQ(dialog_current()->fail, 0);
}

TEST_F(Verbs, HostScanJumpsOnlyWhenTheTextIsInTheRows) {
  load_host(menu_screen());
  run("host scan 0,0,MAIN MENU,found;\n"
      "setparm 1,fell-through;\n"
      "label found\n"
      "host scan 1,3,MAIN MENU,found2;\n"
      "setparm 2,not-in-rows-1-to-3;\n"
      "label found2\n"
      "setparm t,Option;\n"
      "host scan 5,5,$t,found3;\n"
      "setparm 3,missed;\n"
      "label found3\n");
  EXPECT_EQ(parm("1"), "");
  EXPECT_EQ(parm("2"), "not-in-rows-1-to-3");
  EXPECT_EQ(parm("3"), "");
  EXPECT_EQ(host_scan("5,4,x,l;"), 1);
  EXPECT_EQ(host_scan("0,24,x,l;"), 1);
  EXPECT_EQ(host_scan("0,1,x;"), 1);
}

TEST_F(Verbs, HostStateFollowsTheSession) {
  EXPECT_EQ(host_state_is("inactive"), 1);
  EXPECT_EQ(host_state_is("plu"), 0);
  host_on();
  EXPECT_EQ(host_state_is("sscp"), 1);
  EXPECT_EQ(host_state_is("plu"), 0);
  EXPECT_EQ(host_state_is("unknown"), 0);
  EXPECT_EQ(verbs52_host_flag(), 1);
  host_on();  // already on
  EXPECT_EQ(verbs52_host_flag(), 1);
}

TEST_F(Verbs, TermBeepSendsRings) {
  EXPECT_EQ(term_beep("2"), 0);
  uint8_t b[64];
  int n = 0;
  ASSERT_EQ(port_dequeue(b, sizeof b, &n), 1);
  ASSERT_GE(n, 2);
  EXPECT_EQ(b[1], 'B');
}

TEST_F(Verbs, TermWaitPendsUntilAMessageComes) {
  EXPECT_EQ(term_wait(), 0);
  EXPECT_TRUE(verbs52_term_wait_pending());
  const uint8_t m[] = {'0', 'L'};
  port_store(m, 2);
  EXPECT_EQ(term_wait(), 0);
  EXPECT_FALSE(verbs52_term_wait_pending());
}

// A filter section runs in the middle of the session's script; the script
// then goes on with its next line, and a jump inside the section stays in
// the section.
TEST_F(Verbs, FilterSectionThenTheScriptGoesOnWhereItStood) {
  open_menu_format();
  write("\\s\\t.cmd",
        "setparm 1,one;\n"
        "setparm 2,two;\n"
        "setparm 3,three;\n"
        "label skip\n"
        "setparm 4,four;\n");
  dialog_begin("\\s\\t.cmd");
  dialog_step();
  dialog_step();
  const int line = dialog_current()->line;
  long off = static_cast<long>(std::string("filter 2,1,-1;\n").size());
  EXPECT_EQ(dialog_tsf2("\\fmt\\menu.tsf", off), 2);
  EXPECT_EQ(parm("5"), "entered");
  EXPECT_FALSE(dialog_in_section());
  EXPECT_EQ(dialog_current()->line, line);
  dialog_step();
  EXPECT_EQ(parm("3"), "three") << "the script resumed at its own next line";
  EXPECT_EQ(parm("4"), "");
  // "session" ends a section with 0; an unknown verb ends it too.
  write("\\fmt\\s2.fsc", "setparm 6,a;\nsession\nsetparm 6,b;\n");
  EXPECT_EQ(dialog_tsf2("\\fmt\\s2.tsf", 0), 0);
  EXPECT_EQ(parm("6"), "a");
  write("\\fmt\\s3.fsc", "setparm 7,a;\nbogus verb\nsetparm 7,b;\n");
  EXPECT_EQ(dialog_tsf2("\\fmt\\s3.tsf", 0), 0);
  EXPECT_EQ(parm("7"), "a");
  // A missing file is logged and changes nothing.
  EXPECT_EQ(dialog_tsf2("\\fmt\\none.tsf", 0), 0);
  dialog_step();
  dialog_step();
  EXPECT_EQ(parm("4"), "four");
}

// A silent host: connected, never sends.
int silent_send(const uint8_t*, int len, int) { return len; }
int silent_recv(uint8_t*, int, int) { return 0; }

TEST_F(Verbs, HostUpdateWaitsAtMost30Seconds) {
  tn_set_host_io(silent_send, silent_recv);
  ASSERT_GE(tn_open("IBM-5291-1"), 0);
  sess_set_on();
  const uint32_t t0 = svc.ticks_ms();
  EXPECT_EQ(host_update("120"), 0);
  const uint32_t used = svc.ticks_ms() - t0;
  EXPECT_GE(used, 30000u);
  EXPECT_LT(used, 30100u);
  EXPECT_EQ(dialog_parm_str("H"), "1");
  const uint32_t t1 = svc.ticks_ms();
  EXPECT_EQ(host_update("2"), 0);
  EXPECT_LT(svc.ticks_ms() - t1, 1100u);
  sess_close();
}

TEST_F(Verbs, TermEnableSizesTheSpacesAndScrollSteps) {
  uint8_t id[14];
  std::memcpy(id, "Q7525US7.8.2", 12);
  id[12] = 16;
  id[13] = 20;
  port_set_ident(id + 1);
  s52_cfg().sclm = 0;
  s52_cfg().SymScrollV = 3;
  const uint8_t logon[] = {'0', 'L'};
  port_store(logon, 2);
  EXPECT_EQ(term_enable(0), 0);
  EXPECT_EQ(s52_session_end(), 0);
  EXPECT_EQ(ps().tps.rows, 16);
  EXPECT_EQ(ps().tps.cols, 20);
  EXPECT_EQ(tsf52().fmt.ysz, 16);
  EXPECT_EQ(verbs52_scroll_v(), 3);
  EXPECT_EQ(verbs52_scroll_h(), 10);
  // Without the terminal's logon the set-up fails and ends the session.
  EXPECT_EQ(term_enable(0), -1);
  EXPECT_EQ(s52_session_end(), 1);
}

// Screen to screen through rf_gen: both definitions live in the detail
// slot, so only their index tells the change; the new screen's entry
// script runs, and a host change on the same screen runs nothing.
TEST_F(Verbs, MoveBetweenFormattedScreensRunsTheirScripts) {
  write("\\fmt\\two.fsc",
        "filter 1,1,-1;\nconcat 1,A;\nexit\n"
        "filter 2,1,-1;\nconcat 1,B;\nexit\n");
  write("\\fmt\\two.tsf", std::string("VE=400;\nAD=0,2,0,5,16,20;\n") +
                                "SD=1,1,0;\nid=2,0,0,30,0,0,9,MAIN MENU;\npg=1,2,1,0;\n" + k_pky +
                                "\nhfd=17,5,12,0,0,2,~,0,~,0;\ntfd=18,0,0,255,0,5,SCR-A,0,~,0;\n"
                                "tfd=17,1,0,0,0,2,~,0,~,0;\n"
                                "SD=1,1,0;\nid=2,0,0,2,0,0,5,ENTRY;\npg=1,2,1,0;\n" + k_pky +
                                "\nhfd=17,2,2,0,0,4,~,0,~,0;\ntfd=18,0,0,255,0,5,SCR-B,0,~,0;\n"
                                "tfd=17,1,0,0,0,4,~,0,~,0;\n");
  ASSERT_EQ(tsf52_open("\\fmt\\two.tsf"), 0);
  sess_set_on();
  write("\\s\\t.cmd", "label x\n");
  dialog_begin("\\s\\t.cmd");
  dialog_step();
  load_host(menu_screen());
  rf_gen();
  EXPECT_EQ(std::string(reinterpret_cast<char*>(ps().tps.text), 5), "SCR-A");
  load_host(three_fields());
  rf_gen();
  EXPECT_EQ(std::string(reinterpret_cast<char*>(ps().tps.text), 5), "SCR-B");
  load_host(three_fields());
  rf_gen();
  load_host(menu_screen());
  rf_gen();
  EXPECT_EQ(dialog_parm_str("1"), "ABA");
  sess_close();
}

// A section that loops for ever is stopped; the session goes on.
TEST_F(Verbs, EndlessSectionIsStopped) {
  write("\\fmt\\loop.fsc", "label a\nconcat 1,x;\ngoto a\n");
  EXPECT_EQ(dialog_tsf2("\\fmt\\loop.tsf", 0), 0);
  EXPECT_FALSE(dialog_in_section());
  EXPECT_GT(parm("1").size(), 100u);
  EXPECT_EQ(dialog_tsf2("\\fmt\\loop.tsf", -5), 0);
}

// Arbitrary verb arguments and arbitrary filter sections: bounded, and
// nothing is read or written outside its buffer.
TEST_F(Verbs, RandomArgumentsAndSectionsAreSafe) {
  std::mt19937 rng(1805);
  auto rnd = [&](size_t n) {
    static const char alphabet[] = "0123456789,;-$~^ abcxyzENTERenterpf3tab\t\x01\xff";
    std::string t;
    for (size_t i = 0; i < n; ++i) t += alphabet[rng() % (sizeof alphabet - 1)];
    return t;
  };
  static const char* verbs[] = {"setparm 1,", "host send ", "host scan ", "term beep ", "concat 2,",
                                "goto ",      "label ",     "host copy ", "exit",       "onfail "};
  for (int iter = 0; iter < 300; ++iter) {
    load_host(r_screen(iter));
    std::string a = rnd(rng() % 120);
    host_send(a.c_str());
    host_scan(a.c_str());
    term_beep(a.c_str());
    if (iter % 10 == 0) {
      std::string fsc;
      for (int l = 0; l < 12; ++l) fsc += std::string(verbs[rng() % 10]) + rnd(rng() % 40) + "\n";
      if (iter % 20 == 0)
        for (int k = 0; k < 64; ++k) fsc += static_cast<char>(rng());
      write("\\fmt\\r.fsc", fsc);
      dialog_tsf2("\\fmt\\r.tsf", static_cast<long>(rng() % (fsc.size() + 10)));
      EXPECT_FALSE(dialog_in_section());
    }
    s52_session_end() = 0;
    uint8_t b[2048];
    int n;
    while (port_dequeue(b, sizeof b, &n) == 1) {
    }
  }
}

// An in-memory host: records queued for the session, in TN5250 framing.
std::vector<uint8_t> g_to_session;
int mem_send(const uint8_t*, int len, int) { return len; }
int mem_recv(uint8_t* buf, int len, int) {
  int n = std::min(len, static_cast<int>(g_to_session.size()));
  std::memcpy(buf, g_to_session.data(), static_cast<size_t>(n));
  g_to_session.erase(g_to_session.begin(), g_to_session.begin() + n);
  return n;
}
void queue_record(const bytes& data) {
  const int len = 10 + static_cast<int>(data.size());
  bytes r = {static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len), 0x12, 0xA0, 0, 0, 4, 0, 0, 0x03};
  r.insert(r.end(), data.begin(), data.end());
  for (uint8_t b : r) {
    g_to_session.push_back(b);
    if (b == 0xFF) g_to_session.push_back(0xFF);
  }
  g_to_session.insert(g_to_session.end(), {0xFF, 0xEF});
}

// A DD value left by a scan is typed into the next host screen of the same
// definition (once for that screen), never into another definition's.
TEST_F(Verbs, DdValueIsTypedIntoTheNextScreenOfItsDefinition) {
  write("\\fmt\\dd.tsf", std::string("VE=400;\nAD=0,2,0,5,16,20;\nSD=1,1,0;\nid=2,0,0,2,0,0,5,ENTRY;\n") +
                             "pg=3,3,0,0;\n" + k_pky + "\nhfd=17,2,2,0,0,4,~,0,~,0;\nhfd=17,2,12,0,0,4,~,0,~,0;\n" +
                             "hfd=17,2,22,0,0,4,~,0,~,0;\n" + "tfd=17,1,0,0,0,4,~,0,~,0;\n" +
                             "tfd=17,2,0,1,0,4,~,0,ITEM,0;\ntfd=17,3,0,2,0,4,~,0,~,0;\n" +
                             "SD=1,1,0;\nid=2,0,0,30,0,0,9,MAIN MENU;\npg=1,1,0,0;\n" + k_pky +
                             "\nhfd=17,5,12,0,0,2,~,0,~,0;\ntfd=17,1,0,0,0,2,~,0,~,0;\n");
  ASSERT_EQ(tsf52_open("\\fmt\\dd.tsf"), 0);
  g_to_session.clear();
  tn_set_host_io(mem_send, mem_recv);
  ASSERT_GE(tn_open("IBM-5291-1"), 0);
  sess_set_on();
  p52_set_tnhdr(1);
  s52_cfg().strip = 0;
  auto field = [](int col) {
    std::string v;
    for (int i = 0; i < 4; ++i) v += static_cast<char>(ebc_e2a(p52_state().dps[2 * 80 + col + i]));
    return v;
  };
  queue_record(three_fields());
  ASSERT_EQ(host_rcv(), 1);
  rf_gen();  // as the session's send hook does after host data
  EXPECT_EQ(tsf52_screen_index(), 0);
  // The operator scans into the second field (its DD property ITEM).
  p52_key(P52K_TAB);
  const uint8_t scan[] = {'7', '7', '0', '1'};
  term_proc('S', TIPK_ENTER, scan, 4);
  EXPECT_EQ(field(12), "7701");
  // The next screen of the same definition gets the value typed once.
  queue_record(three_fields());
  ASSERT_EQ(host_rcv(), 1);
  rf_gen();  // as the session's send hook does after host data
  EXPECT_EQ(field(12), "7701");
  EXPECT_EQ(field(2), std::string(4, static_cast<char>(ebc_e2a(0))));
  // Another definition: nothing typed there.
  queue_record(menu_screen());
  ASSERT_EQ(host_rcv(), 1);
  rf_gen();  // as the session's send hook does after host data
  EXPECT_EQ(tsf52_screen_index(), 1);
  EXPECT_EQ(p52_state().dps[5 * 80 + 12], 0);
  sess_close();
}

// ---- End to end against host5250 ------------------------------------------------------------



// The session on a fresh engine (sess52_fixture.h), with the script
// dialogs' key and state reset around each test.
struct EndToEnd : Sess {
  void SetUp() override {
    Sess::SetUp();
    dialog_set_secret_key(dialog_secret_key{});
  }
  void TearDown() override {
    Sess::TearDown();
    dialog_reset();
    dialog_set_secret_key(dialog_secret_key{});
  }
  void write(const std::string& device, const std::string& text) {
    auto p = svc.host(device);
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
};

TEST_F(EndToEnd, ScriptSignsOnThenTheMenuIsFormattedAndPaged) {
  host_proc host;
  const int port = connect_host(host, "signon-formatted-menu.scn");
  ASSERT_GT(port, 0);

  // The site protects its scripts with a key of its own, given in the
  // configuration; the session takes it at start.
  ASSERT_EQ(s52_set_secret_key("5A1C07"), 0);
  const std::string pw = dialog_scramble("SECRET42");
  dialog_set_secret_key(dialog_secret_key{});
  const std::string dir = "\\Program Files\\Brevann\\ZELCE\\";
  write(dir + "menu.tsf", menu_tsf());
  write(dir + "menu.fsc", menu_fsc());
  write(dir + "logon.cmd",
        "# Sign on without the operator.\n"
        "onfail failed\n"
        "term enable\n"
        "host on\n"
        "host update 20\n"
        "host scan 0,0,Sign On,signon;\n"
        "goto failed\n"
        "label signon\n"
        "onfail retry\n"
        "host send 0,OPERATOR;\n"  // malformed: goes to "retry"
        "setparm 7,not-skipped;\n"
        "label retry\n"
        "onfail failed\n"
        "host send 0,OPERATOR,-;\n"
        "host send 1," + pw + ",enter;\n"
        "host update 20\n"
        "host scan 0,0,MAIN MENU,menu;\n"
        "goto failed\n"
        "label menu\n"
        "setparm 6,$5;\n"
        "session\n"
        "label failed\n"
        "setparm 9,failed;\n"
        "exit fail\n");
  write(cfg_path, "emul=5250;\nquad=on;\nscank=enter;\ntsf=menu;\ndialog=logon;\nscript_key=5A1C07;\n");
  ASSERT_EQ(sess_config(cfg_path.c_str()), 0);
  sess_set_log("", 500);
  uint8_t id[14];
  std::memcpy(id, "Q7525US7.8.2", 12);
  id[12] = 16;
  id[13] = 20;
  ASSERT_EQ(sess_init(cfg_path.c_str(), 0x7F000001, port, id), 0);
  ASSERT_TRUE(tsf52().on);

  // The attach exchange; the terminal's logon comes before the third call.
  uint8_t buf[4096];
  for (int i = 0; i < 2; ++i) {
    int len = sizeof buf;
    ASSERT_EQ(sess_term_snd(buf, &len), 0);
  }
  const uint8_t logon[] = {'0', 'L'};
  sess_term_rcv(logon, 2);
  int len = sizeof buf;
  ASSERT_EQ(sess_term_snd(buf, &len), 0);
  ASSERT_TRUE(s52_attached());
  EXPECT_FALSE(s52_session_mode()) << "the script has the session first";

  tip_screen_model term(16, 20, 782);
  auto screen = [&] { return std::string(term.chars.begin(), term.chars.end()); };
  auto pump = [&](auto done) {
    auto end = clock_type::now() + zeltest::patience();
    while (clock_type::now() < end && s52_session_end() == 0 && !done()) {
      int r = sess_poll();
      if (r == -2) return false;
      if (r != 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      int n = sizeof buf;
      if (sess_term_snd(buf, &n) != 0) return false;
      size_t off = 0;
      tip_frame_view f;
      while (tip_next_frame(buf, static_cast<size_t>(n), &off, &f) == 1)
        if (std::strchr("PCBGZ", f.letter)) term.apply(buf + f.offset, static_cast<size_t>(f.len) + 2);
    }
    return done();
  };
  // The script runs to `session` with no terminal input at all.
  ASSERT_TRUE(pump([] { return s52_session_mode(); })) << "script did not reach session";
  EXPECT_EQ(dialog_parm_str("9"), "");
  EXPECT_EQ(dialog_parm_str("7"), "") << "the failing step went to its onfail label";
  EXPECT_EQ(dialog_parm_str("5"), "entered") << "the page's entry script ran";
  EXPECT_EQ(dialog_parm_str("6"), "entered") << "the script went on after the section";
  ASSERT_TRUE(pump([&] { return screen().find("Menu 1") != std::string::npos; })) << screen();
  EXPECT_EQ(screen().find("WRONG"), std::string::npos) << "the first match is not the winner";
  EXPECT_EQ(screen().substr(20, 7), "Option:");
  ASSERT_FALSE(term.gets.empty());
  EXPECT_EQ(term.gets.back().row, 2);
  EXPECT_EQ(term.gets.back().col, 9);
  EXPECT_EQ(term.gets.back().len, 2);

  auto key = [&](int k, const char* data) {
    uint8_t reply[64];
    int n = tip_enc_reply_input(reply, sizeof reply, 'K', k, reinterpret_cast<const uint8_t*>(data),
                                data ? std::strlen(data) : 0);
    ASSERT_GT(n, 0);
    sess_term_rcv(reply, n);
  };
  // Page keys: up on the first page rings and stays; then down, up, down.
  const int bells = term.bells;
  key(TIPK_VW_UP, nullptr);
  ASSERT_TRUE(pump([&] { return term.bells > bells; })) << "no bell for a page before the first";
  EXPECT_NE(screen().find("Menu 1"), std::string::npos);
  key(TIPK_VW_DOWN, nullptr);
  ASSERT_TRUE(pump([&] { return screen().find("Menu 2") != std::string::npos; })) << screen();
  EXPECT_EQ(screen().substr(20, 4), "Qty:");
  EXPECT_EQ(term.gets.back().col, 6);
  key(TIPK_VW_UP, nullptr);
  ASSERT_TRUE(pump([&] { return screen().find("Menu 1") != std::string::npos; })) << screen();
  EXPECT_EQ(dialog_parm_str("8"), "left-page-2") << "the exit script of the page left ran";
  key(TIPK_VW_DOWN, nullptr);
  ASSERT_TRUE(pump([&] { return screen().find("Menu 2") != std::string::npos; })) << screen();
  // Typed on page 2: reaches Qty.
  key(TIPK_ENTER, "42");
  int status = -1;
  // The host ends after its last expectation (the session then sees the
  // connection close).
  pump([&] { return host.exited(&status); });
  if (status < 0) status = host.wait_exit();
  EXPECT_EQ(status, 0) << "host5250 did not receive 42 in Qty";
}

}  // namespace
