// The screen formatter's run time on its own: identification tables (most
// rules wins, a failing rule ends a screen, rule kinds 1, 2 and 4, partial
// input-field rules), locating the host cursor (exact, partial mapping in
// character mode, the search table given to the cursor mover, the 3270
// style), page filling, paging, page filter labels, the terminal records of
// a page, and arbitrary models and host screens under the sanitizers.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "dblog.h"
#include "fake_services.h"
#include "tip.h"
#include "tsf_load.h"
#include "tsf_run.h"
#include "wps.h"

namespace {

std::string keys() {
  std::string s = "pky=";
  for (int i = 0; i < 32; ++i) s += "0,";
  return s;
}

// A form of two pages: page 1 shows host field (2,6) len 10, page 2 host
// field (3,6) len 5; both pages have entry filters, page 2 an exit filter.
std::string form_tsf() {
  return "VE=300;\nAD=0,1,0,0,16,20;\n"
         "SD=1,2,0;\n"
         "id=2,0,0,0,0,0,5,ORDER;\n"
         "pg=1,2,1,0;\n" + keys() + "\n"
         "hfd=1,2,6,0,0,10,~;\n"
         "tfd=2,0,0,255,0,5,Item:;\n"
         "tfd=17,1,0,0,0,10,~;\n"
         "pg=1,2,1,1;\n" + keys() + "\n"
         "hfd=1,3,6,0,0,5,~;\n"
         "tfd=2,0,0,255,0,4,Qty:;\n"
         "tfd=17,1,0,0,0,5,~;\n";
}

class TsfRun : public ::testing::Test {
 protected:
  void SetUp() override {
    db_shutdown();
    wps_reset();
    tip_reset_state();
    cps_init(24, 80);
    vps_init(16, 20);
    tsf_engine e;
    e.script_running = [] { return g_running; };
    e.script_start = [](const char* path, const char* label) {
      g_labels.push_back(label);
      g_fsc = path;
    };
    tsf_rt_set_engine(e);
    tsf_rt_reset();
    tsf_set_debug(0);
    g_labels.clear();
    g_running = false;
    clear_screen();
  }
  void load(const std::string& text, const char* path = "t\\form.tsf") {
    std::filesystem::create_directories(svc.host(path).parent_path());
    std::ofstream(svc.host(path), std::ios::binary) << text;
    m = tsf_model{};
    ASSERT_EQ(tsf_open(&m, path), 0);
  }
  void clear_screen() {
    ps_rec& c = wps_cps();
    std::fill(c.chars.begin(), c.chars.end(), ' ');
    c.nif = 1;
    c.cif = 0;
    c.flds[0] = ps_field{0, 0, 80, WPS_FLG_ECHO};
  }
  void put(int row, int col, const std::string& s) {
    for (size_t i = 0; i < s.size(); ++i) wps_cps().chars[static_cast<size_t>(row * 80 + col) + i] = static_cast<uint8_t>(s[i]);
  }
  void cursor(int row, int col, int size = 1) { wps_cps().flds[0] = ps_field{static_cast<int16_t>(row), static_cast<int16_t>(col), static_cast<int16_t>(size), WPS_FLG_ECHO}; }
  void add_field(int row, int col, int size) {
    ps_rec& c = wps_cps();
    c.flds[c.nif++] = ps_field{static_cast<int16_t>(row), static_cast<int16_t>(col), static_cast<int16_t>(size), WPS_FLG_ECHO};
  }
  std::string page_row(int r) {
    const ps_rec& p = wps_vps();
    return std::string(reinterpret_cast<const char*>(p.chars.data()) + r * p.xsz, static_cast<size_t>(p.xsz));
  }
  fake_services svc;
  tsf_model m;
  static inline std::vector<std::string> g_labels;
  static inline std::string g_fsc;
  static inline bool g_running = false;
};

// Identification: each case a host screen and the expected screen index
// (-1 none), in block or character mode.
TEST_F(TsfRun, IdentificationTable) {
  load("VE=200;\nAD=0,5,0,0,16,20;\n"
       // 0: two text rules
       "SD=2,1,0;\nid=2,0,0,0,0,0,4,MENU;\nid=2,1,0,0,0,0,1,A;\npg=0,0;\n"
       // 1: the same two and an input field (5,10) of 8
       "SD=3,1,0;\nid=2,0,0,0,0,0,4,MENU;\nid=2,1,0,0,0,0,1,A;\nid=1,5,0,10,0,0,8,~;\npg=0,0;\n"
       // 2: four rules whose second fails though the others match
       "SD=4,1,0;\nid=2,0,0,0,0,0,4,MENU;\nid=2,1,0,0,0,0,2,ZZ;\nid=2,1,0,0,0,0,1,A;\nid=1,5,0,10,0,0,8,~;\npg=0,0;\n"
       // 3: a blank screen after screen 3 was shown
       "SD=1,1,0;\nid=4,0,0,0,0,3,0,~;\npg=0,0;\n"
       // 4: an undefined kind never matches
       "SD=1,1,0;\nid=8,0,0,0,0,0,4,MENU;\npg=0,0;\n");
  struct Case {
    const char* name;
    bool menu, a, blank;
    int fy, fx, fsz;  // an input field, fsz 0 none
    int cmode, previous, want;
  };
  const Case cases[] = {
      {"two rules", true, true, false, 0, 0, 0, 0, -1, 0},
      {"three rules win over two", true, true, false, 5, 10, 8, 0, -1, 1},
      {"field of another length", true, true, false, 5, 10, 7, 0, -1, 0},
      {"partial field, block mode", true, true, false, 5, 12, 6, 0, -1, 0},
      {"partial field, character mode", true, true, false, 5, 12, 6, 1, -1, 1},
      {"partial field not ending with the rule's", true, true, false, 5, 12, 5, 1, -1, 0},
      {"first rule fails", false, true, false, 5, 10, 8, 0, -1, -1},
      {"blank after screen 3", false, false, true, 0, 0, 0, 0, 3, 3},
      {"blank after another screen", false, false, true, 0, 0, 0, 0, 1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clear_screen();
    tsf_rt_engine().cmode = c.cmode;
    if (c.menu) put(0, 0, "MENU");
    if (c.a) put(1, 0, "A");
    cursor(20, 0, 60);
    if (c.fsz) add_field(c.fy, c.fx, c.fsz);
    int sd = c.previous;
    int r = tsf_ident(&wps_cps(), &m, &sd);
    EXPECT_EQ(r, c.want >= 0 ? 1 : 0);
    if (c.want >= 0) {
      EXPECT_EQ(sd, c.want);
      EXPECT_EQ(m.detail_index, c.want);
    }
  }
}

TEST_F(TsfRun, LocatesPagesFillsThemAndPages) {
  load(form_tsf());
  put(0, 0, "ORDER ENTRY");
  put(2, 0, "Item: ");
  put(2, 6, "BOLT\x01");
  put(3, 0, "Qty:");
  cursor(2, 6);
  ASSERT_EQ(tsf_host(&m, &wps_cps(), &wps_vps()), 1);
  EXPECT_EQ(tsf_rt_state().screen, 0);
  EXPECT_EQ(tsf_rt_state().page, 0);
  EXPECT_EQ(tsf_rt_state().field, 1);
  EXPECT_EQ(page_row(0), "Item:               ");
  EXPECT_EQ(page_row(1), "BOLT                ");  // control characters show as blanks
  EXPECT_EQ(wps_vps().nif, 1);
  EXPECT_EQ(wps_vps().flds[0].fy, 1);
  EXPECT_EQ(wps_vps().flds[0].fsz, 10);
  EXPECT_EQ(m.cur_page, 0);
  // The cursor on the second field: page 2.
  cursor(3, 6);
  ASSERT_EQ(tsf_host(&m, &wps_cps(), &wps_vps()), 1);
  EXPECT_EQ(tsf_rt_state().page, 1);
  EXPECT_EQ(page_row(0), "Qty:                ");
  // Paging: down on the last page keeps it, up on the first keeps it.
  tsf_page(&m, &wps_cps(), &wps_vps(), 0);
  EXPECT_EQ(tsf_rt_state().page, 1);
  tsf_page(&m, &wps_cps(), &wps_vps(), 1);
  EXPECT_EQ(tsf_rt_state().page, 0);
  EXPECT_EQ(page_row(0), "Item:               ");
  tsf_page(&m, &wps_cps(), &wps_vps(), 1);
  EXPECT_EQ(tsf_rt_state().page, 0);
  tsf_page(&m, &wps_cps(), &wps_vps(), 0);
  EXPECT_EQ(tsf_rt_state().page, 1);
  // An unidentified screen.
  clear_screen();
  put(0, 0, "OTHER");
  EXPECT_EQ(tsf_host(&m, &wps_cps(), &wps_vps()), -1);
  EXPECT_EQ(tsf_rt_state().screen, -1);
  EXPECT_EQ(tsf_rt_state().page, -1);
}

// The cursor two columns inside a host field of length 10: not mapped in
// block mode, mapped with offset 2 in character mode.
TEST_F(TsfRun, PartialMappingInCharacterMode) {
  load(form_tsf());
  put(0, 0, "ORDER ENTRY");
  cursor(2, 8);
  tsf_rt_engine().cmode = 0;
  EXPECT_EQ(tsf_host(&m, &wps_cps(), &wps_vps()), -1);  // no move sequence either
  tsf_rt_engine().cmode = 1;
  ASSERT_EQ(tsf_host(&m, &wps_cps(), &wps_vps()), 1);
  EXPECT_EQ(tsf_rt_state().page, 0);
  EXPECT_EQ(tsf_rt_state().offset, 2);
  // Character mode: the page without field, then a one-character get at
  // the field's column plus the offset.
  uint8_t out[STP_OUT_MAX];
  int n = tsf_gen(&wps_vps(), out, sizeof out);
  ASSERT_GT(n, 4);
  uint8_t get[16];
  int g = tip_enc_get(get, sizeof get, 2, 3, 1);
  ASSERT_GT(g, 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out) + n - g, static_cast<size_t>(g)),
            std::string(reinterpret_cast<char*>(get), static_cast<size_t>(g)));
}

int g_move_calls = 0;
std::vector<tsf_srch> g_table;
TEST_F(TsfRun, SearchTableThroughTheCursorMover) {
  load(form_tsf());
  put(0, 0, "ORDER ENTRY");
  cursor(2, 6);
  ASSERT_EQ(tsf_host(&m, &wps_cps(), &wps_vps()), 1);  // page 0, field 1
  // The cursor off every field: without a move sequence nothing moves.
  cursor(10, 0);
  EXPECT_EQ(tsf_host(&m, &wps_cps(), &wps_vps()), -1);
  ASSERT_EQ(tsf_host(&m, &wps_cps(), &wps_vps()), -1);
  cursor(2, 6);
  ASSERT_EQ(tsf_host(&m, &wps_cps(), &wps_vps()), 1);
  tsf_rt_engine().has_move_seq = true;
  tsf_rt_engine().move2pos = [](const tsf_srch* t, int n) {
    ++g_move_calls;
    g_table.assign(t, t + n);
    for (int i = 0; i < n; ++i)
      if (t[i].pos == 3 * 80 + 6) return i;
    return -1;
  };
  cursor(10, 0);
  ASSERT_EQ(tsf_host(&m, &wps_cps(), &wps_vps()), 1);
  EXPECT_EQ(g_move_calls, 1);
  // Fields after the current one first (page 2), the current one last.
  ASSERT_EQ(g_table.size(), 2u);
  EXPECT_EQ(g_table[0].pos, 246);
  EXPECT_EQ(g_table[0].page, 1);
  EXPECT_EQ(g_table[1].pos, 166);
  EXPECT_EQ(g_table[1].page, 0);
  EXPECT_EQ(tsf_rt_state().page, 1);
  EXPECT_EQ(tsf_rt_state().field, 1);
}

// In character mode a move that ends inside a host field locates the
// field with the cursor's distance from its start, as when the host had put
// the cursor there itself.
TEST_F(TsfRun, MoveEndingInsideAFieldKeepsTheCursorOffset) {
  load(form_tsf());
  tsf_engine e = tsf_rt_engine();
  e.cmode = 1;
  e.has_move_seq = true;
  e.move2pos = [](const tsf_srch* t, int n) {
    for (int i = 0; i < n; ++i)
      if (t[i].pos == 3 * 80 + 6 && t[i].len == 5) {
        wps_cps().flds[0] = ps_field{3, 8, 1, WPS_FLG_ECHO};  // the host cursor two cells in
        return i;
      }
    return -1;
  };
  tsf_rt_set_engine(e);
  put(0, 0, "ORDER ENTRY");
  cursor(10, 0);
  ASSERT_EQ(tsf_host(&m, &wps_cps(), &wps_vps()), 1);
  EXPECT_EQ(tsf_rt_state().page, 1);
  EXPECT_EQ(tsf_rt_state().offset, 2);
}

int g_moves_3270 = 0;
TEST_F(TsfRun, Style3270AcceptsExactPositionsAndMovesFieldByField) {
  load(form_tsf());
  tsf_engine e = tsf_rt_engine();
  e.style = TSF_STYLE_3270;
  e.cmode = 1;  // no partial mapping in this style
  e.move_to = [](int row, int col) {
    ++g_moves_3270;
    return row == 3 && col == 6 ? 1 : 0;
  };
  tsf_rt_set_engine(e);
  put(0, 0, "ORDER ENTRY");
  cursor(2, 8);
  ASSERT_EQ(tsf_host(&m, &wps_cps(), &wps_vps()), 1);
  EXPECT_EQ(tsf_rt_state().page, 1);
  EXPECT_EQ(tsf_rt_state().offset, 0);
  EXPECT_GE(g_moves_3270, 1);
}

// The engine refreshes the terminal while it moves the cursor, which calls
// tsf_host again: that inner call starts no move and changes nothing.
tsf_model* g_outer_model = nullptr;
int g_inner_moves = 0, g_inner_result = 0, g_inner_calls = 0;
TEST_F(TsfRun, RefreshDuringAMoveStartsNoMove) {
  load(form_tsf());
  g_outer_model = &m;
  for (int style : {TSF_STYLE_VT, TSF_STYLE_3270}) {
    SCOPED_TRACE(style);
    tsf_rt_reset();
    g_inner_moves = g_inner_calls = 0;
    g_inner_result = 0;
    tsf_engine e = tsf_rt_engine();
    e.style = style;
    e.has_move_seq = true;
    e.move2pos = [](const tsf_srch* t, int n) {
      ++g_inner_moves;
      if (g_inner_moves == 1) {
        ++g_inner_calls;
        g_inner_result = tsf_host(g_outer_model, &wps_cps(), &wps_vps());
      }
      for (int i = 0; i < n; ++i)
        if (t[i].pos == 3 * 80 + 6) return i;
      return -1;
    };
    e.move_to = [](int row, int col) {
      ++g_inner_moves;
      if (g_inner_moves == 1) {
        ++g_inner_calls;
        g_inner_result = tsf_host(g_outer_model, &wps_cps(), &wps_vps());
      }
      return row == 3 && col == 6 ? 1 : 0;
    };
    tsf_rt_set_engine(e);
    clear_screen();
    put(0, 0, "ORDER ENTRY");
    cursor(10, 0);
    ASSERT_EQ(tsf_host(&m, &wps_cps(), &wps_vps()), 1);
    EXPECT_EQ(g_inner_calls, 1);
    EXPECT_EQ(g_inner_result, -1);
    EXPECT_EQ(g_inner_moves, style == TSF_STYLE_VT ? 1 : 2);  // the outer call's own moves only
    EXPECT_EQ(tsf_rt_state().screen, 0);
    EXPECT_EQ(tsf_rt_state().page, 1);
  }
}

TEST_F(TsfRun, PageFiltersStartAtTheirLabels) {
  load(form_tsf());
  std::ofstream(svc.host("t\\form.fsc")) << "filter 1,1,0;\nlog a\n";
  put(0, 0, "ORDER ENTRY");
  cursor(2, 6);
  ASSERT_EQ(tsf_host(&m, &wps_cps(), &wps_vps()), 1);
  ASSERT_EQ(g_labels.size(), 1u);
  EXPECT_EQ(g_labels[0], "filter 1,1,0;");
  EXPECT_EQ(g_fsc, "t\\form.fsc");
  // Same page again: nothing runs.
  ASSERT_EQ(tsf_host(&m, &wps_cps(), &wps_vps()), 1);
  EXPECT_EQ(g_labels.size(), 1u);
  cursor(3, 6);
  ASSERT_EQ(tsf_host(&m, &wps_cps(), &wps_vps()), 1);
  ASSERT_EQ(g_labels.size(), 2u);
  EXPECT_EQ(g_labels[1], "filter 1,2,0;");  // page 1 has no exit filter
  cursor(2, 6);
  ASSERT_EQ(tsf_host(&m, &wps_cps(), &wps_vps()), 1);
  ASSERT_EQ(g_labels.size(), 4u);
  EXPECT_EQ(g_labels[2], "filter 1,2,1;");
  EXPECT_EQ(g_labels[3], "filter 1,1,0;");
  // While a filter script runs, leaving a page starts nothing.
  g_running = true;
  cursor(3, 6);
  ASSERT_EQ(tsf_host(&m, &wps_cps(), &wps_vps()), 1);
  cursor(2, 6);
  ASSERT_EQ(tsf_host(&m, &wps_cps(), &wps_vps()), 1);
  EXPECT_EQ(std::count(g_labels.begin(), g_labels.end(), "filter 1,2,1;"), 1);
  // Without the filter file nothing starts.
  std::filesystem::remove(svc.host("t\\form.fsc"));
  g_labels.clear();
  cursor(3, 6);
  ASSERT_EQ(tsf_host(&m, &wps_cps(), &wps_vps()), 1);
  EXPECT_TRUE(g_labels.empty());
}

TEST_F(TsfRun, FormattedPageRecordsAndTheWrapMark) {
  load(form_tsf());
  tsf_rt_engine().fw_level = 224;
  put(0, 0, "ORDER ENTRY");
  put(2, 6, "NUT");
  cursor(2, 6);
  ASSERT_EQ(tsf_host(&m, &wps_cps(), &wps_vps()), 1);
  uint8_t out[STP_OUT_MAX];
  int n = tsf_gen(&wps_vps(), out, sizeof out);
  ASSERT_GT(n, 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 4), std::string("Y\x02G\x01", 4));
  std::string all(reinterpret_cast<char*>(out), static_cast<size_t>(n));
  EXPECT_NE(all.find("Item:"), std::string::npos);
  EXPECT_NE(all.find("NUT"), std::string::npos);
  // The mark is sent once.
  n = tsf_gen(&wps_vps(), out, sizeof out);
  EXPECT_NE(std::string(reinterpret_cast<char*>(out), 4), std::string("Y\x02G\x01", 4));
  // Paging out to a page that is not the input page dummies the field.
  std::vector<std::string> sent;
  static std::vector<std::string>* s_sent = &sent;
  tsf_rt_engine().send = [](const uint8_t* d, int len) {
    s_sent->emplace_back(reinterpret_cast<const char*>(d), static_cast<size_t>(len));
    return len;
  };
  ASSERT_GT(tsf_page_out(&m, &wps_cps(), &wps_vps(), 0), 0);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find("Qty:"), std::string::npos);
  EXPECT_EQ(wps_tps_new().fields[0].row, 1);
  EXPECT_EQ(wps_tps_new().fields[0].col, 1);
  EXPECT_EQ(wps_tps_new().fields[0].size, 1);
}

// Arbitrary models and host screens: no read or write outside the spaces.
TEST_F(TsfRun, ArbitraryModelsAndScreens) {
  std::mt19937 rng(21);
  const std::string base = form_tsf();
  auto rnd = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  for (int it = 0; it < 300; ++it) {
    std::string t = base;
    // Mutate numbers and characters of the model text.
    for (int k = 0; k < 12; ++k) {
      size_t at = static_cast<size_t>(rnd(static_cast<int>(t.size())));
      const char pool[] = "0123456789,;=~255-";
      t[at] = rnd(4) == 0 ? static_cast<char>(rng()) : pool[rnd(sizeof pool - 1)];
    }
    std::ofstream(svc.host("t\\fz.tsf"), std::ios::binary) << t;
    m = tsf_model{};
    tsf_open(&m, "t\\fz.tsf");
    ps_rec& c = wps_cps();
    for (auto& ch : c.chars) ch = static_cast<uint8_t>(rnd(3) == 0 ? rng() : ' ');
    put(0, 0, "ORDER");
    c.nif = static_cast<int16_t>(1 + rnd(20));
    for (int i = 0; i < c.nif; ++i)
      c.flds[i] = ps_field{static_cast<int16_t>(rnd(300) - 20), static_cast<int16_t>(rnd(300) - 20),
                           static_cast<int16_t>(rnd(300) - 20), static_cast<int16_t>(rnd(4))};
    tsf_engine& e = tsf_rt_engine();
    e.cmode = rnd(2);
    e.fw_level = rnd(2) ? 224 : 0;
    e.has_move_seq = rnd(2);
    e.move2pos = [](const tsf_srch*, int n) { return n > 0 ? static_cast<int>(n - 1) : -1; };
    tsf_host(&m, &c, &wps_vps());
    uint8_t out[STP_OUT_MAX];
    tsf_gen(&wps_vps(), out, sizeof out);
    tsf_page(&m, &c, &wps_vps(), rnd(2));
    tsf_gen(&wps_vps(), out, sizeof out);
  }
  SUCCEED();
}

}  // namespace
