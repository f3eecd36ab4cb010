// Tests of the bar-code decode settings: the four name forms of a setting,
// the option limit (checked only where an option is added), the frames of
// one enabling (options once, with the first decoder; nothing without a
// decoder), the tables emptied after sending, and the largest message.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cfg_load.h"
#include "dblog.h"
#include "decode.h"
#include "fake_services.h"
#include "port.h"

namespace {

// Drives the decode settings from name to message: load_decoder() and dc_option() fill a decoder
// table and an option list, dc_build() turns both into bytes, and dc_send() queues those bytes on
// the port and empties what it sent. The tests look at each stage through dc_entry(),
// dc_options(), the port queue and the text of the debug log. The tables, the port, the loader and
// the log are state outside the fixture, so it resets them around each test.
const char* const LOG = "\\log\\decode.log";
using bytes = std::vector<uint8_t>;

class DecodeTest : public ::testing::Test {
 protected:
  // The log is opened last, after the other state is reset. A failed ASSERT here keeps the test
  // body from running, so no test searches a log that did not open.
  void SetUp() override {
    db_shutdown();
    port_reset();
    cfg_reset_state();
    dc_init();
    dc_set_debug(8);
    ASSERT_GE(db_init(LOG, 0), 0);
  }
  void TearDown() override {
    dc_set_debug(0);
    db_shutdown();
  }
  std::string log_text() {
    std::ifstream in(svc.host(LOG), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Searches everything logged since the test began, so a match does not tell which call wrote the
  // text.
  bool logged(const std::string& s) { return log_text().find(s) != std::string::npos; }
  // Takes one message off the port queue, so a second call sees only what was queued after the
  // first. An empty result stands for "nothing queued".
  bytes sent() {
    bytes b(PORT_DATA_MAX);
    int n = 0;
    if (port_dequeue(b.data(), static_cast<int>(b.size()), &n) != 1) return {};
    b.resize(static_cast<size_t>(n));
    return b;
  }
  // As a member it is built before SetUp() and destroyed after TearDown(), so the log is opened
  // and closed while the fake still exists.
  fake_services svc;
};

TEST_F(DecodeTest, NameForms) {
  // In a three-digit name the first two digits are the decoder and the last one the word: "262" is
  // decoder 26, minimum length. The rows share one table, with no dc_init() between them, so the
  // state 1 wanted for "265" is already there from "261".
  struct {
    const char* name;
    int value;
    int result;
    int decoder;  // -1: none touched
    int word;
    int want;
    const char* msg;
  } cases[] = {
      {"261", 1, 1, 26, DC_W_STATE, 1, nullptr},
      {"262", 4, 1, 26, DC_W_MINLEN, 4, nullptr},
      {"265", 1, 1, 26, DC_W_STATE, 1, "Invalid Decoder Subcode - 265:1"},
      {"400", 1, 0, -1, 0, 0, "Invalid Decoder Record - 400"},
      {"dc_code39_state", 0, 1, 3, DC_W_STATE, 0, nullptr},
      {"dc_code39_maxlen", 30, 1, 3, DC_W_MAXLEN, 30, nullptr},
      {"I_smin", 4, 1, 3, DC_W_SMIN, 4, nullptr},
      {"I_sbeg", 7, 1, 3, DC_W_LETTER, 'I', nullptr},
      {"dc_upca_depend", 2, 1, 13, DC_W_DEPEND, 2, nullptr},
      {"dc_zzz_state", 1, 0, -1, 0, 0, "Decoder: unable to find code dc_zzz_state"},
      {"xyz", 1, 0, -1, 0, 0, "UNKNOWN DC: xyz 1"},
      {"0", 1, 0, -1, 0, 0, "Decoder: unable to find code 0"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(load_decoder(c.name, c.value), c.result) << c.name;
    if (c.decoder >= 0) {
      EXPECT_EQ(dc_entry(c.decoder)[DC_W_NUMBER], c.decoder) << c.name;
      EXPECT_EQ(dc_entry(c.decoder)[c.word], c.want) << c.name;
    }
    if (c.msg) {
      EXPECT_TRUE(logged(c.msg)) << c.msg;
    }
  }
  // The numeric form reaches decoders 26 to 39 only.
  EXPECT_EQ(load_decoder("391", 1), 1);
  EXPECT_EQ(dc_entry(39)[DC_W_NUMBER], 39);
}

// dc_place_of() tells where load_decoder() puts a name's value: the decoder
// it claims, the word it sets, the letter it records, the option it adds.
TEST_F(DecodeTest, ThePlaceOfANameIsWhereLoadDecoderPutsIt) {
  using F = dc_place;
  // A -1 means that no decoder, word or option is touched; a letter of 0 means that none is
  // recorded.
  struct {
    const char* name;
    dc_place::form_t form;
    int decoder, word, letter, option;
  } cases[] = {
      {"dc_code39_state", F::named_decoder, 3, DC_W_STATE, 0, -1},
      {"dc_upce0addon_depend", F::named_decoder, 17, DC_W_DEPEND, 0, -1},
      {"I_minlen", F::named_decoder, 3, DC_W_MINLEN, 'I', -1},
      {"I_send", F::named_decoder, 3, DC_W_SEND, 'I', -1},
      {"dc_code39_red", F::named_decoder, 3, -1, 0, 2},   // claims Code 39, adds option 2
      {"dc_code39_bogus", F::named_decoder, 3, -1, 0, -1},
      {"dc_notis_edit", F::named_option, -1, -1, 0, 30},  // no decoder "notis": an option
      {"dc_trioptic_state", F::named_option, -1, -1, 0, -1},
      {"2", F::option_id, -1, -1, 0, 2},
      {"259x", F::option_id, -1, -1, 0, 259},
      {"262", F::record, 26, DC_W_MINLEN, 0, -1},
      {"265", F::record, 26, -1, 0, -1},
      {"400", F::bad_record, -1, -1, 0, -1},
      {"dc_code39_red ", F::named_decoder, 3, -1, 0, -1},  // the blank is part of the name
      {"0", F::refused, -1, -1, 0, -1},
      {"on", F::refused, -1, -1, 0, -1},
  };
  for (auto& c : cases) {
    // Emptied for each row, so that the claims and the option count below come from this name
    // alone.
    dc_init();
    const dc_place p = dc_place_of(c.name);
    EXPECT_EQ(p.form, c.form) << c.name;
    EXPECT_EQ(p.decoder, c.decoder) << c.name;
    EXPECT_EQ(p.word, c.word) << c.name;
    EXPECT_EQ(p.letter, c.letter) << c.name;
    EXPECT_EQ(p.option, c.option) << c.name;
    load_decoder(c.name, 7);
    // Goes through the whole table, not only the expected entry, so a name that claims a second
    // decoder fails too. A number of -1 marks a free entry; with c.decoder at -1 all must stay
    // free.
    for (int d = 0; d < DC_DECODERS; ++d) {
      EXPECT_EQ(dc_entry(d)[DC_W_NUMBER] != -1, d == c.decoder) << c.name << " decoder " << d;
      if (d != c.decoder) continue;
      if (c.word >= 0) {
        EXPECT_EQ(dc_entry(d)[c.word], 7) << c.name;
      }
      EXPECT_EQ(dc_entry(d)[DC_W_LETTER], c.letter) << c.name;
    }
    EXPECT_EQ(dc_option_count(), c.option >= 0 ? 1 : 0) << c.name;
    if (c.option >= 0) {
      EXPECT_EQ(dc_options()[0].number, c.option) << c.name;
    }
  }
}

// A decode settings piece as the loader takes it.
TEST_F(DecodeTest, APieceIsASettingAsTheLoaderTakesIt) {
  struct {
    const char* piece;
    bool taken;
    const char* name;
    int value;
  } cases[] = {
      {"dc_code39_state=1;", true, "dc_code39_state", 1},
      {"dc_code39_state=on;", true, "dc_code39_state", 0},
      {"2=1; two scans", true, "2", 1},
      {"x= 12 ;", true, "x", 12},
      {"x=;", false, nullptr, 0},
      {"=1;", false, nullptr, 0},
      {" dc_code39_state=1;", false, nullptr, 0},
      {"#dc_code39_state=1;", false, nullptr, 0},
      {"no equals", false, nullptr, 0},
  };
  for (auto& c : cases) {
    // A writable copy, since sctl_setting_of() takes a non-const pointer. It lives until the end
    // of the pass, as long as the name is in use.
    std::string piece = c.piece;
    char* name = nullptr;
    int value = -1;
    ASSERT_EQ(sctl_setting_of(piece.data(), &name, &value), c.taken) << c.piece;
    if (!c.taken) continue;
    EXPECT_STREQ(name, c.name) << c.piece;
    EXPECT_EQ(value, c.value) << c.piece;
  }
}

TEST_F(DecodeTest, OptionsByNumberAndByName) {
  EXPECT_EQ(load_decoder("9", 1), 1);
  EXPECT_EQ(load_decoder("31", 1), 1);
  EXPECT_EQ(load_decoder("dc_code39_chkb", 1), 1);  // creates code39 with state 1, option 9
  ASSERT_EQ(dc_option_count(), 3);
  EXPECT_EQ(dc_options()[0].number, 9);
  EXPECT_EQ(dc_options()[1].number, 31);
  // Option 9 is held twice, once by number and once by name: a duplicate gets its own slot and
  // does not replace the first.
  EXPECT_EQ(dc_options()[2].number, 9);
  // The slot after the last option reads -1, and the next option added takes that slot, as 118
  // does below.
  EXPECT_EQ(dc_options()[3].number, -1);
  EXPECT_EQ(dc_entry(3)[DC_W_STATE], 1);
  EXPECT_TRUE(logged("DC dc_code39_chkb PARSED: 9 1"));
  EXPECT_EQ(dc_option("dc_gen_verify", 3), 1);
  EXPECT_EQ(dc_options()[3].number, 118);
  EXPECT_EQ(dc_option("dc_nope", 3), 0);
  EXPECT_TRUE(logged("UNKNOWN DC: dc_nope 3"));
}

TEST_F(DecodeTest, SixtyFifthOptionRefusedButDecodersStillTaken) {
  // The same number each time still fills the list, as repeats are not merged.
  for (int i = 0; i < DC_OPTIONS; ++i) ASSERT_EQ(load_decoder("12", i), 1);
  EXPECT_EQ(load_decoder("12", 99), 0);
  EXPECT_TRUE(logged("load_decoder: too many options set"));
  EXPECT_EQ(dc_option("dc_msi_chkd", 1), 0);
  EXPECT_EQ(dc_option_count(), DC_OPTIONS);
  // Decoder settings are not options: they are still taken.
  EXPECT_EQ(load_decoder("dc_ean8_state", 1), 1);
  EXPECT_EQ(dc_entry(9)[DC_W_NUMBER], 9);
  EXPECT_EQ(load_decoder("301", 1), 1);
  EXPECT_EQ(dc_entry(30)[DC_W_NUMBER], 30);
}

TEST_F(DecodeTest, SendBuildsOneMessageWithOptionsOnce) {
  load_decoder("dc_code39_minlen", 2);
  load_decoder("dc_code39_maxlen", 20);
  load_decoder("dc_ean13_state", 1);
  load_decoder("9", 1);
  load_decoder("31", 0);
  EXPECT_EQ(dc_send(11), 0);
  // After the leading 'E', 0 comes one frame per decoder: 'E', the count of bytes that follow,
  // then number, state, minimum and maximum length and one more byte. The first count is 9, five
  // bytes plus two options of two bytes each (9,1 and 31,0); decoder 8 carries no options, so its
  // count is 5.
  bytes want = {'E', 0, 'E', 9, 3, 1, 2, 20, 0, 9, 1, 31, 0, 'E', 5, 8, 1, 0, 0, 0};
  EXPECT_EQ(sent(), want);
  EXPECT_TRUE(logged("Setting Decoder 3 (3/1/2/20)"));
  // Emptied: nothing more is sent, options included.
  EXPECT_EQ(dc_option_count(), 0);
  EXPECT_EQ(dc_entry(3)[DC_W_NUMBER], -1);
  load_decoder("9", 1);
  // The result is 0 here as well, so it does not tell whether a message was queued; the port queue
  // does.
  EXPECT_EQ(dc_send(11), 0);
  EXPECT_TRUE(sent().empty());  // options never travel without a decoder
}

TEST_F(DecodeTest, SecondLengthSet) {
  load_decoder("I_smin", 4);
  load_decoder("I_smax", 9);
  load_decoder("I_sbeg", 1);
  load_decoder("I_send", 2);
  EXPECT_EQ(dc_send(11), 0);
  // No state was loaded, yet the frame has state 1: claiming the decoder sets it. The second
  // lengths follow in an 'N' frame of five bytes: the letter, then smin 4, smax 9, sbeg 1 and send
  // 2.
  bytes want = {'E', 0, 'E', 5, 3, 1, 0, 0, 0, 'N', 5, 'I', 4, 9, 1, 2};
  EXPECT_EQ(sent(), want);
  EXPECT_EQ(dc_entry(3)[DC_W_LETTER], 'I');  // the letter stays
}

TEST_F(DecodeTest, ValuesAreCutToTheirLowByte) {
  load_decoder("dc_pdf417_maxlen", 1500);
  uint8_t buf[DC_MSG_MAX];
  int n = dc_build(buf, sizeof buf);
  ASSERT_EQ(n, 9);
  // Byte 7 is the maximum length, after the two leading bytes, 'E', the count, number, state and
  // minimum. 1500 is 0x5DC, so 0xDC (220) is left.
  EXPECT_EQ(buf[7], 1500 & 0xFF);
}

TEST_F(DecodeTest, LargestMessageFits) {
  for (int d = 0; d < DC_DECODERS; ++d) {
    // dc_entry() points into the live table, so writing through it fills the entries that
    // dc_build() reads. The letter gives each decoder its second frame as well, which the largest
    // message needs.
    int* e = const_cast<int*>(dc_entry(d));
    e[DC_W_NUMBER] = d;
    e[DC_W_STATE] = 1;
    e[DC_W_LETTER] = 'A';
  }
  for (int i = 0; i < DC_OPTIONS; ++i) ASSERT_EQ(load_decoder("5", i), 1);
  uint8_t buf[DC_MSG_MAX];
  EXPECT_EQ(dc_build(buf, sizeof buf), DC_MSG_MAX);
  // A short buffer is refused, never overrun.
  EXPECT_EQ(dc_build(buf, 100), -1);
  EXPECT_LE(DC_MSG_MAX, PORT_DATA_MAX);
  // Neither dc_build() call above emptied the tables, not even the refused one, so the full
  // message is still there to send.
  EXPECT_EQ(dc_send(11), 0);
  EXPECT_EQ(sent().size(), static_cast<size_t>(DC_MSG_MAX));
}

TEST_F(DecodeTest, LoadedThroughTheConfigurationLoader) {
  std::string p = "\\Program Files\\Brevann\\ZELCE\\scan.sdc";
  std::filesystem::create_directories(svc.host(p).parent_path());
  // The temporary stream is closed at the end of the statement, so the file is complete before
  // sctl_load() reads it. The "#" line is not counted, hence the 2 below.
  std::ofstream(svc.host(p), std::ios::binary) << "dc_code39_state=1;\r\ndc_code39_red=1;\r\n# note\r\n";
  // Read before the tables were connected: replayed when they are.
  EXPECT_EQ(sctl_load(p.c_str()), 2);
  dc_install();
  EXPECT_EQ(dc_entry(3)[DC_W_STATE], 1);
  EXPECT_EQ(dc_option_count(), 1);
  // Empties the tables but leaves the connection made by dc_install(), so the second load reaches
  // them directly, with no replay.
  dc_init();
  EXPECT_EQ(sctl_load(p.c_str()), 2);
  EXPECT_EQ(dc_entry(3)[DC_W_NUMBER], 3);
  EXPECT_EQ(dc_options()[0].number, 2);
}

}  // namespace
