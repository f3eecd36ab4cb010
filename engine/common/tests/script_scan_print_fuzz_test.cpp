// Arbitrary-input tests of the file parsers and rule interpreters of the
// script interpreter, decode settings, scan map, scan edit and print
// extraction: random bytes and random mixes of the languages' own
// characters, bounded iterations with a fixed seed. They look for crashes
// and out-of-bounds access (the sanitizer build) and check the few
// invariants that must hold whatever the input.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "cfg_load.h"
#include "dblog.h"
#include "decode.h"
#include "dialog.h"
#include "fake_services.h"
#include "hprint.h"
#include "port.h"
#include "scanedit.h"
#include "screen_print.h"
#include "tip.h"

namespace {

const char* const DIR = "\\Program Files\\Brevann\\ZELCE\\";

// The length is drawn from 0 to max_len inclusive, so empty text is a normal case. With an
// alphabet, about one character in eight is still replaced by any byte, NUL included; with an
// empty alphabet every character is. A caller that goes through c_str() therefore sees the text
// cut at its first NUL.
std::string random_text(std::mt19937& rng, size_t max_len, const std::string& alphabet) {
  std::uniform_int_distribution<size_t> len(0, max_len);
  std::string s(len(rng), ' ');
  for (char& c : s) {
    if (alphabet.empty() || rng() % 8 == 0) c = static_cast<char>(rng() & 0xFF);
    else c = alphabet[rng() % alphabet.size()];
  }
  return s;
}

// The modules under test keep their state between tests, so SetUp resets the log, the port queue
// and the configuration, and TearDown resets the dialog. A new svc is built with the fixture for
// each test, before SetUp runs.
class FuzzTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_shutdown();
    port_reset();
    cfg_reset_state();
  }
  void TearDown() override { dialog_reset(); }
  // Writes through svc.host(), which gives the host's place for a device path, but returns the
  // device path, because that is what the loaders take. Binary mode keeps CR, LF and NUL bytes as
  // generated, and the temporary stream is closed at the end of its statement, so the file is
  // complete before the loader opens it.
  std::string put(const std::string& name, const std::string& text) {
    std::string p = std::string(DIR) + name;
    std::filesystem::create_directories(svc.host(p).parent_path());
    std::ofstream(svc.host(p), std::ios::binary) << text;
    return p;
  }
  fake_services svc;
};

int drop_send(const void*, int) { return 0; }
int no_recv(void*, int) { return 0; }
// 1920 is 24 rows of 80 columns; the size must stay in step with the numbers fuzz_host_screen
// reports, or a reader would run past the string.
std::string fuzz_screen(1920, ' ');
const char* fuzz_host_screen(int* r, int* c) {
  *r = 24;
  *c = 80;
  return fuzz_screen.data();
}

TEST_F(FuzzTest, ScriptFiles) {
  std::mt19937 rng(9109);
  const std::string words[] = {"goto ", "onfail ", "exit", "host ", "term ", "label ", "log ", "equal ",
                               "compare ", "setparm ", "modify ", "concat ", "insert ", "parmchar ", "sleep 0\n",
                               "copy ", "state ", "display ", "input ", "noecho ", "clear", "logoff", "#",
                               "$", ",", ";", "-", "NULL", "L1", "a", "0", "*", "\n", "\r\n", "  "};
  tip_set_mode(1);
  for (int iter = 0; iter < 300; ++iter) {
    std::string text;
    int pieces = static_cast<int>(rng() % 80);
    for (int k = 0; k < pieces; ++k) {
      // One piece in five is raw bytes and the rest are language words, so many lines get past the
      // command lookup and reach the argument handling.
      if (rng() % 5 == 0) text += random_text(rng, 12, "");
      else text += words[rng() % (sizeof words / sizeof words[0])];
      if (rng() % 3 == 0) text += "\n";
    }
    if (rng() % 10 == 0) text += std::string(rng() % 400, static_cast<char>('a' + rng() % 26));
    // The dialects rotate with the iteration: 0 is 5250, 1 is VT, 2 is 3270, then again. The
    // callbacks are replaced before dialog_init takes the dialect, so no script talks to a real
    // link.
    dialog_dialect d = iter % 3 == 0 ? dialog_dialect_5250() : iter % 3 == 1 ? dialog_dialect_vt() : dialog_dialect_3270();
    d.term_send = drop_send;
    d.term_recv = no_recv;
    d.host_screen = fuzz_host_screen;
    dialog_init(d);
    dialog_begin(put("fz.cmd", text).c_str());
    // Each step runs one line; a rescanning goto can loop forever in a
    // script, so the number of steps is bounded, not the script.
    for (int s = 0; s < 400 && (s == 0 || dialog_current()->fp); ++s) dialog_step();
    term_input_done();
    char out[DIALOG_FIELD_LEN];
    // Walks every one-character name from '0' to 'z', which takes in the punctuation between the
    // digits and the letters. A text shorter than the buffer shows that each lookup left a
    // terminator inside it.
    for (char c = '0'; c <= 'z'; ++c) {
      char name[2] = {c, 0};
      dialog_parm(name, out, sizeof out);
      EXPECT_LT(std::strlen(out), sizeof out);
    }
  }
}

TEST_F(FuzzTest, SplitArgsAndFindText) {
  std::mt19937 rng(42);
  for (int iter = 0; iter < 3000; ++iter) {
    dialog_init(iter % 2 ? dialog_dialect_3270() : dialog_dialect_5250());
    std::string t = random_text(rng, 300, ",;\\^0123abc");
    char f[4][DIALOG_FIELD_LEN];
    // The limit runs from 0 to 4 and f has four rows, so the count may not pass 4 whatever the
    // limit was.
    int n = split_args(t.c_str(), static_cast<int>(rng() % 5), f);
    EXPECT_GE(n, 0);
    EXPECT_LE(n, 4);
    std::string area = random_text(rng, 200, "ab ");
    std::string pat = random_text(rng, 5, "ab");
    // Cuts the pattern at its first NUL, as the C interface will read it. The area keeps its NULs,
    // since it is passed with a length; the search result is ignored and only the reading is
    // exercised.
    pat = pat.c_str();
    ps_find_text(pat.c_str(), area.data(), static_cast<int>(area.size()));
  }
}

TEST_F(FuzzTest, DecodeSettingsFiles) {
  std::mt19937 rng(3111);
  dc_install();
  const std::string alphabet = "dc_code39stateminlenmaxlensminI_=;0123456789\n#";
  for (int iter = 0; iter < 300; ++iter) {
    std::string text;
    int lines = static_cast<int>(rng() % 120);
    for (int k = 0; k < lines; ++k) text += random_text(rng, 40, alphabet) + "\n";
    sctl_load(put("fz.sdc", text).c_str());
    EXPECT_LE(dc_option_count(), DC_OPTIONS);
    uint8_t buf[DC_MSG_MAX];
    int n = dc_build(buf, sizeof buf);
    EXPECT_GE(n, 0);
    EXPECT_LE(n, DC_MSG_MAX);
    // Every frame of the message reads back whole.
    size_t off = 0;
    tip_frame_view fv;
    // Each successful call moves off past one frame. If the loop stops early on a broken or
    // partial frame, off stays short of n and the next check fails.
    while (n > 0 && tip_next_frame(buf, static_cast<size_t>(n), &off, &fv) == 1) {}
    EXPECT_EQ(off, static_cast<size_t>(n > 0 ? n : 0));
    EXPECT_EQ(dc_send(11), 0);
    int got = 0;
    uint8_t msg[PORT_DATA_MAX];
    // Empties the queue, so that messages do not pile up over the 300 iterations.
    while (port_dequeue(msg, sizeof msg, &got) == 1) {}
  }
  // Calls the decoder entry directly, without a file, so that names and values no settings line
  // would produce are tried too. dc_init runs only on every hundredth pass, which leaves long runs
  // of calls for the option limit to hold against.
  for (int iter = 0; iter < 3000; ++iter) {
    std::string name = random_text(rng, 30, alphabet);
    load_decoder(name.c_str(), static_cast<int>(rng()));
    EXPECT_LE(dc_option_count(), DC_OPTIONS);
    if (iter % 100 == 0) dc_init();
  }
}

TEST_F(FuzzTest, ScanMapFiles) {
  std::mt19937 rng(3112);
  for (int iter = 0; iter < 300; ++iter) {
    std::string text;
    int lines = static_cast<int>(rng() % 80);
    for (int k = 0; k < lines; ++k) text += random_text(rng, 150, "=;\\^rE0123ABC#") + "\n";
    scanmap_load(put("fz.sdm", text).c_str());
    EXPECT_LT(scanmap_count(), SCANMAP_RECORDS);
    for (int i = 0; i < scanmap_count(); ++i) {
      EXPECT_LT(std::strlen(scanmap_entry(i)->key), static_cast<size_t>(SCANMAP_KEY_LEN));
      EXPECT_LT(std::strlen(scanmap_entry(i)->str), static_cast<size_t>(SCANMAP_STR_LEN));
    }
    std::string scan = random_text(rng, 60, "0123ABC\r");
    // After this cut scan.size() is the length the C function sees, which makes it a true upper
    // bound for end.
    scan = scan.c_str();
    char key[SCANMAP_KEY_LEN];
    int begin = 0;
    int end = scanmap_2key(scan.c_str(), key, sizeof key, &begin);
    if (end >= 0) {
      EXPECT_LE(end, static_cast<int>(scan.size()));
      EXPECT_LE(begin, end);
    }
  }
  for (int iter = 0; iter < 5000; ++iter) {
    std::string s = random_text(rng, 40, "\\^01234567rnEbft");
    s = s.c_str();
    // Decoding may shorten the text but not lengthen it, so the source length plus a terminator is
    // room enough. The cast below turns a negative result into a huge number, which fails the
    // check as well.
    std::vector<char> out(s.size() + 1);
    int n = esc_decode(s.c_str(), out.data(), out.size());
    EXPECT_LE(static_cast<size_t>(n), s.size());
    char tiny[3];
    EXPECT_LE(esc_decode(s.c_str(), tiny, sizeof tiny), 2);
  }
}

TEST_F(FuzzTest, ScanEditFiles) {
  std::mt19937 rng(3113);
  const std::string lang = "|*-~\"()\\0123AN=x";
  for (int iter = 0; iter < 300; ++iter) {
    ravelin_reset();
    std::string text;
    int lines = static_cast<int>(rng() % 40);
    for (int k = 0; k < lines; ++k) text += random_text(rng, 120, lang) + "\n";
    // Now and then one rule line is 5000 characters long, far above the 120 of the others.
    if (rng() % 20 == 0) text += std::string(5000, '*') + "\n";
    std::string p = put("fz.sce", text);
    for (int k = 0; k < 5; ++k) {
      char buf[32];
      std::string d = random_text(rng, 31, "0123ABC");
      d = d.c_str();
      std::memcpy(buf, d.c_str(), d.size() + 1);
      // The scan is edited in place: d has at most 31 characters, which with the terminator just
      // fills buf, and the result must again leave one byte free.
      int n = ravelin(p.c_str(), buf, static_cast<int>(d.size()), sizeof buf);
      EXPECT_GE(n, 0);
      EXPECT_LT(n, 32);
    }
    EXPECT_LE(ravelin_rule_count(), SCE_RULES_MAX);
  }
  for (int iter = 0; iter < 5000; ++iter) {
    std::string action = random_text(rng, 60, lang);
    action = action.c_str();
    std::string d = random_text(rng, 20, "abc");
    size_t cap = 1 + rng() % 24;
    std::vector<char> buf(cap, '\0');
    // Clips the data to leave room for a terminator: cap 1 gives length 0, cap 10 at most 9.
    size_t len = d.size() < cap - 1 ? d.size() : cap - 1;
    std::memcpy(buf.data(), d.data(), len);
    int n = ravelin_op(action.c_str(), buf.data(), static_cast<int>(len), cap);
    EXPECT_LT(static_cast<size_t>(n), cap);
  }
}

TEST_F(FuzzTest, PrintExtraction) {
  std::mt19937 rng(3114);
  for (int iter = 0; iter < 5000; ++iter) {
    cfg_globals().lxe_mode = static_cast<int>(rng() % 2);
    std::string screen = random_text(rng, 120, "PRT()END\\#<>0123456789ABCDEFabc@ ");
    std::vector<char> area(screen.begin(), screen.end());
    // The start may equal the area's size, which gives an empty range. Taking the remainder of
    // size + 1 also avoids a division by zero when the screen is empty.
    int from = static_cast<int>(rng() % (area.size() + 1));
    int to = static_cast<int>(area.size());
    size_t cap = 1 + rng() % 40;
    std::vector<uint8_t> out(cap);
    const char* markers[] = {"PRT(", ")END", "<<", ">>", "\\END", "", "P"};
    int n = prt_extract(area.data(), &from, &to, markers[rng() % 7], markers[rng() % 7], markers[rng() % 7],
                        markers[rng() % 7], out.data(), cap);
    EXPECT_GE(n, 0);
    EXPECT_LE(static_cast<size_t>(n), cap);
    EXPECT_LE(to, static_cast<int>(area.size()));
  }
  // lxe_mode is global configuration, so the random value is put back to 0 at the end.
  cfg_globals().lxe_mode = 0;
}

// The print-character scan with any place, screen and output size: never
// read or written outside, the stop inside the screen.
TEST_F(FuzzTest, PrintFromScreenScan) {
  std::mt19937 rng(4109);
  for (int iter = 0; iter < 5000; ++iter) {
    const std::string screen = random_text(rng, 200, "*ab ");
    const int cols = 1 + static_cast<int>(rng() % 90);
    // Rows run from -2 to 9 and columns from -5 to 94, so places before the screen and beyond its
    // width are both asked for.
    const int row = static_cast<int>(rng() % 12) - 2, col = static_cast<int>(rng() % 100) - 5;
    const int cap = static_cast<int>(rng() % 40);
    // One byte more than cap, so that the vector is not empty when cap is 0.
    std::vector<uint8_t> out(static_cast<size_t>(cap) + 1);
    // Starts at a value the checks reject, so a scan that returns without setting stop is caught.
    int stop = -1;
    const int n = screen_print_scan(reinterpret_cast<const uint8_t*>(screen.data()), static_cast<int>(screen.size()),
                                    cols, '*', row, col, out.data(), cap, &stop);
    EXPECT_GE(n, 0);
    EXPECT_LE(n, cap);
    EXPECT_GE(stop, 0);
    EXPECT_LE(stop, static_cast<int>(screen.size()));
  }
}

}  // namespace
