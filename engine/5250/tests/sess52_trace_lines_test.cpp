// Trace lines of the 5250 terminal input that carry values, read from the
// session log of a real session against tools/host5250 (signon-dataid.scn,
// the sign-on screen with an empty identifier group "()" in the user label).
// The test plays the terminal core as sess52_test does: it answers the
// sign-on screen's first field with an identified scan ("I", identifier A,
// the user name), types the password, and then presses the Field Exit key,
// which swap_keys turns into Enter. host5250 must get exactly the Read MDT
// answer of its scenario; then the log must hold the data-identifier traces
// of the scan, routed by the group to the user field, and the swapped key's
// trace with the key's name and class.
#include <zeltest/patience.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "host_link.h"
#include "host_proc.h"
#include "sess52_fixture.h"
#include "telnet.h"

namespace {

using clock_type = std::chrono::steady_clock;

const char* const kLog = "\\Program Files\\Brevann\\ZELCE\\rf.log";

struct TraceLines : Sess {
  std::string read(const char* device_path) {
    std::ifstream in(svc.host(device_path), std::ios::binary);
    std::ostringstream o;
    o << in.rdbuf();
    return o.str();
  }
};

TEST_F(TraceLines, IdentifiedScanAndSwappedKeyAreTracedWithTheirValues) {
  host_proc host;
  const int port = connect_host(host, "signon-dataid.scn");
  ASSERT_GT(port, 0);
  write_cfg("emul=5250;\nquad=on;\nscank=tab;\nswap_keys=1;\nno_dataids=0;\ndbg=4;\n");
  ASSERT_EQ(sess_config(cfg_path.c_str()), 0);
  sess_set_log(kLog, 100000);  // no rotation within the test
  uint8_t id[14];
  ident16x20(id);
  ASSERT_EQ(sess_init(cfg_path.c_str(), 0x7F000001, port, id), 0);
  uint8_t buf[2048];
  for (int i = 0; i < 3; ++i) {
    int len = sizeof buf;
    ASSERT_EQ(sess_term_snd(buf, &len), 0);
  }
  ASSERT_TRUE(s52_attached());

  // The core's loop: every get-field command is a field the terminal asks
  // the operator for; the first three are answered: the scan, the password
  // (auto-advance, no key) and the Field Exit key alone.
  int answered = 0;
  const auto end = clock_type::now() + zeltest::patience();
  while (answered < 3 && clock_type::now() < end && s52_session_end() == 0) {
    const int r = sess_poll();
    ASSERT_NE(r, -2);
    if (r != 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    int len = sizeof buf;
    ASSERT_EQ(sess_term_snd(buf, &len), 0);
    bool asks = false;
    size_t off = 0;
    tip_frame_view f;
    while (tip_next_frame(buf, static_cast<size_t>(len), &off, &f) == 1) asks = asks || f.letter == 'G';
    if (!asks) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    uint8_t reply[64];
    const struct {
      char cat;
      int key;
      const char* data;
    } replies[] = {{'I', TIPK_TAB, "AOPERATOR"}, {'K', 0, "SECRET42"}, {'K', TIPK_FEXIT, ""}};
    const auto& a = replies[answered];
    const int n = tip_enc_reply_input(reply, sizeof reply, a.cat, a.key, reinterpret_cast<const uint8_t*>(a.data),
                                      std::strlen(a.data));
    ASSERT_GT(n, 0);
    ++answered;
    EXPECT_EQ(sess_term_rcv(reply, n), 0);
  }
  EXPECT_EQ(answered, 3);
  EXPECT_EQ(host.wait_exit(), 0) << "host5250 did not receive the Read MDT answer of its scenario";

  const std::string log = read(kLog);
  const struct {
    const char* name;
    const char* pattern;
  } lines[] = {
      // The scan with its identifier byte taken off, before routing.
      {"DATAID", R"(DATAID: dta=OPERATOR< dlen=8 btype=A)"},
      // The empty group "()" on row 6 matches any data and strips nothing;
      // its target is the cell after ")": the label's attribute is at column
      // 17, "User (" fills 18-23 and ")" 24, so row 6 column 25 (0-based
      // 5*80+24). The nearest input field from there is the user field,
      // whose first cell is row 6 column 36 (435), the session's field 0.
      {"parens", R"(parens: \(\) dta=OPERATOR<)"},
      {"DATAID pos", R"(DATAID: pos=424 )"},
      {"DATAID nearest", R"(DATAID: nearest pos=435 )"},
      {"DATAID cif", R"(DATAID: pos=435 cif=0 )"},
      // Field Exit swapped for Enter: the 5250 Enter key (F1), an AID key.
      {"term_proc 5a", R"(term_proc 5a: wskey=241 \(enter,aid\))"},
  };
  for (const auto& l : lines) {
    SCOPED_TRACE(l.name);
    EXPECT_TRUE(std::regex_search(log, std::regex(l.pattern))) << "no \"" << l.pattern << "\" line in:\n" << log;
  }
}

}  // namespace
