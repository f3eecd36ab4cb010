// Tests of the terminal set-up: firmware levels, keyboard families, the
// remap value table, key-map lines to "H" entries (hexadecimal and named
// values, every entry type, bad lines), framing at 42 entries, the file
// search order, the set-up block per firmware level, the whole set-up
// conversation over the in-process link, and arbitrary .cfk input.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cfg_load.h"
#include "cfk_keymap.h"
#include "dblog.h"
#include "fake_services.h"
#include "port.h"
#include "term_setup.h"
#include "tip.h"

namespace {

const char* const DIR = "\\Program Files\\Brevann\\ZELCE\\";
const char* const LOG = "\\log\\setup.log";

using bytes = std::vector<uint8_t>;

// Fixture for all tests that need files or the log. The set-up modules hold their state outside
// the fixture, so each test starts by resetting it; the log is opened last, after the old one is
// shut down, and a failure there stops the test.
class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_shutdown();
    cfg_reset_state();
    tip_reset_state();
    tip_setup_reset();
    port_reset();
    ASSERT_GE(db_init(LOG, 0), 0);
  }
  void TearDown() override { db_shutdown(); }

  std::string path(const std::string& name) { return std::string(DIR) + name; }
  void write(const std::string& device_path, const std::string& text) {
    std::filesystem::create_directories(svc.host(device_path).parent_path());
    std::ofstream(svc.host(device_path), std::ios::binary) << text;
  }
  // Reads the whole log again on each call, so lines written since the last look are included.
  std::string log_text() {
    std::ifstream in(svc.host(LOG), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // The log grows over the whole test, so a match may come from an earlier call. A test that
  // repeats an action must look for text that only the later call writes.
  bool logged(const std::string& what) { return log_text().find(what) != std::string::npos; }

  // The "H" bytes of one key-map file for a 3900 with keyboard 54.
  int keys(const std::string& text, bytes& out, size_t cap = 4096) {
    // The name is the prefix "map", then model, keyboard and ".cfk", the first name tip_setkey
    // tries for the arguments below.
    write(path("map390054.cfk"), text);
    out.assign(cap, 0);
    int n = tip_setkey("3900", "54", out.data(), cap, path("map").c_str());
    // On success out is cut to the bytes written, so its size can be used as the message length.
    // On a negative result it keeps its full capacity of zeros.
    if (n >= 0) out.resize(static_cast<size_t>(n));
    return n;
  }

  fake_services svc;
};

// Frames of a message as "letter sub" names with their parameter text.
std::vector<std::string> frames(const uint8_t* msg, size_t len) {
  std::vector<std::string> out;
  size_t off = 0;
  tip_frame_view f;
  while (tip_next_frame(msg, len, &off, &f) == 1) {
    std::string s(1, static_cast<char>(f.letter));
    for (int i = 0; i < f.len; ++i) {
      uint8_t c = f.params[i];
      // Printable ASCII is kept as it is and any other byte is written as its decimal number in
      // angle brackets. A frame with letter Z and the parameters 'I' and 4 becomes "ZI<4>", while
      // digits sent as text stay plain, as in "ZC306".
      if (c >= 0x20 && c < 0x7F)
        s += static_cast<char>(c);
      else
        s += "<" + std::to_string(c) + ">";
    }
    out.push_back(s);
  }
  return out;
}

// ---- Levels, families, values ------------------------------------------------

TEST(SetupTables, FirmwareLevels) {
  // The three-part form gives its three digits, so 7.8.2 is 782. The two-part form drops the
  // leading digit and takes the other three: 02.34 and 12.34 both give 234. A missing last digit
  // counts as zero, so "02.3." is 230, and text of neither form gives -1.
  const std::pair<const char*, int> cases[] = {
      {"7.8.2", 782}, {"02.34", 234}, {"02.3.", 230}, {"02.00", 200}, {"6.1.0", 610},
      {"12.34", 234}, {"abcde", -1},  {"7.8", -1},    {"7-8-2", -1},  {"0x.yz", -1},
  };
  for (auto [v, want] : cases) EXPECT_EQ(tip_fw_level(v), want) << v;
}

TEST(SetupTables, KeyboardFamilies) {
  // The family depends on the pair, not on the keyboard alone: keyboard 35 is family 3 on a 3310,
  // 2 on a 3800 and 6 on a 6100. A listed model with a keyboard it does not support gives -1,
  // which makes tip_setkey fail, while an unlisted model gives 99 and is still served.
  const struct {
    const char* model;
    const char* kbd;
    int family;
  } cases[] = {
      {"3900", "54", 0}, {"3910", "54", 0}, {"3110", "46", 1}, {"3310", "35", 3}, {"3500", "47", 1},
      {"1000", "27", 4}, {"6800", "46", 1}, {"3800", "35", 2}, {"6100", "46", 1}, {"6100", "31", 5},
      {"6100", "35", 6}, {"6100", "54", -1}, {"3900", "46", -1}, {"3300", "46", -1},
      {"6840", "35", 99}, {"unknown", "unknown", 99},
  };
  for (auto& c : cases) EXPECT_EQ(tip_kbd_family(c.model, c.kbd), c.family) << c.model << " " << c.kbd;
}

TEST(SetupTables, RemapValues) {
  size_t n = 0;
  const tip_remap_name* names = tip_remap_names(&n);
  EXPECT_EQ(n, 202u);
  std::vector<std::string> seen;
  for (size_t i = 0; i < n; ++i) seen.push_back(names[i].name);
  // Sorting brings equal names together, so std::unique returns the end only if no name occurs
  // twice. Values may repeat: eeof and ctl_g are both 7.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end());
  const std::pair<const char*, int> cases[] = {
      {"null", 0},       {"ctl_a", 1},    {"eeof", 7},     {"ctl_g", 7},      {"bksp", 8},
      {"enter", 13},     {"ctl_z", 26},   {"ctl_lbrack", 27}, {"ctl_efield", 27}, {"ctl_under", 31},
      {"space", 32},     {"fslash", 47},  {"0", 48},       {"9", 57},         {"colon", 58},
      {"atsign", 64},    {"A", 65},       {"Z", 90},       {"lbrack", 91},    {"gaccent", 96},
      {"a", 97},         {"z", 122},      {"tilde", 126},  {"pf1", 129},      {"pf24", 152},
      {"pa3", 155},      {"tab", 164},    {"rite", 169},   {"eof", 173},      {"refresh", 182},
      {"stat", 187},     {"fexit", 192},  {"print", 199},  {"lfar", 245},     {"rtar", 247},
      {"elamp", 128},    {"eshift", 133}, {"0x0D", 13},    {"0xff", 255},     {"0x100", -1},
      {"0x", -1},        {"0x1g", -1},    {"Enter", -1},   {"<default>", -1},
  };
  // Names are matched with their case: "enter" is 13 but "Enter" is unknown, and "A" and "a" are
  // 65 and 97. Hexadecimal values must fit one byte, so 0xff is accepted and 0x100 is not.
  for (auto [name, code] : cases) EXPECT_EQ(tip_remap_value(name), code) << name;
}

// ---- Key-map lines ---------------------------------------------------------------

TEST_F(SetupTest, KeyLinesToEntries) {
  // An entry is three bytes: the low eight bits of the key, then the type in the high half and the
  // key's top four bits in the low half, then the value. 0x123=A,local gives 23 01 41. Type xmit
  // is 1 for a named value but 13 for a hexadecimal one, hence 10 against D0 in the first two
  // cases; local stays 0 either way. Keys have twelve bits, so 0x1000 is rejected.
  const struct {
    const char* line;
    bytes entry;  // empty: rejected
  } cases[] = {
      {"0x01A=0x0D,xmit;", {0x1A, 0xD0, 0x0D}},
      {"0x01A=enter,xmit;", {0x1A, 0x10, 0x0D}},
      {"0x123=A,local;", {0x23, 0x01, 0x41}},
      {"0xFFF=pf1,exten;", {0xFF, 0xFF, 0x81}},
      {"0x0010=tab,scan;", {0x10, 0xE0, 0xA4}},
      {"0x0001=elamp,lamp", {0x01, 0x20, 0x80}},
      {"0x0002=0x41,local;", {0x02, 0x00, 0x41}},
      {"0x0003=null,noop;", {0x03, 0x50, 0x00}},
      {"u_=rite,xmit;", {}},
      {"0x01=bogus,xmit;", {}},
      {"0x01=enter,send;", {}},
      {"0x01=enter,XMIT;", {}},
      {"0x1000=enter,xmit;", {}},
      {"0x01=0x100,xmit;", {}},
      {"0x01enter,xmit;", {}},
      {"0x01=enter;", {}},
      {"0x01=,xmit;", {}},
      {"0x01=enter,;", {}},
      {"# 0x01=enter,xmit;", {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.line);
    bytes out;
    int n = keys(std::string(c.line) + "\n", out);
    if (c.entry.empty()) {
      // A file without one good line yields no bytes at all, not an empty "H" frame.
      EXPECT_EQ(n, 0);
    } else {
      ASSERT_EQ(n, 5);
      EXPECT_EQ(out[0], 'H');
      // The length byte counts the entry bytes only, so one entry makes 3 here and 5 bytes in all.
      EXPECT_EQ(out[1], 3);
      EXPECT_EQ(bytes(out.begin() + 2, out.end()), c.entry);
    }
  }
  // These are checked once after the loop, because the log holds the messages of all the cases
  // above.
  EXPECT_TRUE(logged("top_top2idx - INVALID KEYTOP: slot=0 top=u_<"));
  EXPECT_TRUE(logged("tip_setkey: invalid top or func (u_,rite)"));
  EXPECT_TRUE(logged("UNKNOWN KBD REMAP VALUE: bogus"));
  EXPECT_TRUE(logged("tip_setkey: invalid type=send<"));
  EXPECT_TRUE(logged("tip_setkey: invalid line format - 0x01enter,xmit;"));
}

// Calls the line reader directly, without a file or a log. Status 1 is an entry, 0 a line to skip
// (a comment or an empty line), and -1 a bad line with its reason. On 0 and -1 the texts and the
// entry must be left empty, so a caller sees nothing of a half-read line.
TEST(SetupTables, OneKeyMapLineAsTheReaderTakesIt) {
  const struct {
    const char* line;
    int status;
    const char* top;     // status 1: the three texts as written
    const char* value;
    const char* type;
    const char* reason;  // status -1
    tip_key_map_entry entry;
  } cases[] = {
      {"0X0118=0xff,xmit;", 1, "0X0118", "0xff", "xmit", "", {0x118, 13, 0xFF}},
      {"0x118=<none>,noop", 1, "0x118", "<none>", "noop", "", {0x118, 5, 0}},
      {"0x01=pf3,exten; tail", 1, "0x01", "pf3", "exten", "", {1, 15, 131}},
      {"#0x01=pf3,xmit;", 0, "", "", "", "", {}},
      {"", 0, "", "", "", "", {}},
      {"0x01=Pf9,xmit;", -1, "", "", "", "tip_setkey: invalid top or func (0x01,Pf9)", {}},
      {"0x01=pf9,sendit;", -1, "", "", "", "tip_setkey: invalid type=sendit<", {}},
      {"0x01pf9,xmit;", -1, "", "", "", "tip_setkey: invalid line format - 0x01pf9,xmit;", {}},
      {" 0x01=pf9,xmit;", -1, "", "", "", "tip_setkey: invalid top or func ( 0x01,pf9)", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    tip_remap_read r;
    tip_remap_line(TIP_KBD_FAMILY_OTHER, c.line, &r);
    EXPECT_EQ(r.status, c.status);
    EXPECT_STREQ(r.top, c.top);
    EXPECT_STREQ(r.value, c.value);
    EXPECT_STREQ(r.type, c.type);
    EXPECT_STREQ(r.reason, c.reason);
    EXPECT_EQ(r.entry.key, c.entry.key);
    EXPECT_EQ(r.entry.type, c.entry.type);
    EXPECT_EQ(r.entry.value, c.entry.value);
  }
  // A longer text is read as its first CFK_LINE_MAX characters.
  tip_remap_read r;
  // "0x01=A," takes seven characters, so after the cut the type is made of the remaining
  // CFK_LINE_MAX - 7 letters x, and the reason must quote just those.
  tip_remap_line(TIP_KBD_FAMILY_OTHER, ("0x01=A," + std::string(200, 'x')).c_str(), &r);
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(std::strlen(r.reason), std::strlen("tip_setkey: invalid type=<") + CFK_LINE_MAX - 7);
}

TEST_F(SetupTest, EveryEntryType) {
  // Type 13 is missing because it has no name of its own; it comes from xmit with a hexadecimal
  // value. The lines below use the name enter, so xmit keeps its 1.
  const std::pair<const char*, int> types[] = {
      {"local", 0}, {"xmit", 1},    {"lamp", 2},    {"light", 3},  {"dark", 4},
      {"noop", 5},  {"edleft", 6},  {"edrite", 7},  {"edbksp", 8}, {"edeeof", 9},
      {"edefld", 10}, {"lhelp", 11}, {"xlat", 12},  {"scan", 14},  {"exten", 15},
  };
  std::string text;
  for (auto [t, code] : types) text += std::string("0x0105=enter,") + t + ";\r\n";
  bytes out;
  ASSERT_EQ(keys(text, out), 2 + 3 * 15);
  for (size_t i = 0; i < std::size(types); ++i) {
    EXPECT_EQ(out[2 + 3 * i], 0x05);
    // Key 0x105 puts 05 in the first byte and 1 in the low half of the second. With type exten,
    // 15, the second byte is F1; with noop, 5, it is 51.
    EXPECT_EQ(out[3 + 3 * i], 0x01 | (types[i].second << 4)) << types[i].first;
    EXPECT_EQ(out[4 + 3 * i], 13);
  }
}

TEST_F(SetupTest, FramesOf42Entries) {
  // The comment line at the top takes no place in the table: 43 key lines still give 43 entries.
  std::string text = "#39x0 - 54 Key \r\n";
  for (int i = 0; i < 43; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "0x%04X=%s,%s;\r\n", i, "0x41", "xmit");  // the editor's form
    text += line;
  }
  bytes out;
  // 42 entries of 3 bytes and a 2-byte header make 128 bytes. The 43rd entry, key 42, opens a
  // second frame of 2 + 3 bytes.
  ASSERT_EQ(keys(text, out), 128 + 5);
  EXPECT_EQ(out[0], 'H');
  EXPECT_EQ(out[1], 126);
  EXPECT_EQ(out[128], 'H');
  EXPECT_EQ(out[129], 3);
  EXPECT_EQ(out[130], 42);
  EXPECT_EQ(out[131], 0xD0);
  // A buffer with room for one frame only keeps the first 42 entries.
  ASSERT_EQ(keys(text, out, 130), 128);
  // Of the 130 bytes, two are left after the first frame, too few for a header and an entry. The
  // call then logs the loss and returns what fits instead of failing.
  EXPECT_TRUE(logged("tip_setkey: key table full"));
  // 84 entries: exactly two full frames.
  std::string t84;
  for (int i = 0; i < 84; ++i) t84 += "0x0001=A,local;\n";
  // The table ends exactly on a frame boundary, so there must be no empty third frame.
  ASSERT_EQ(keys(t84, out), 256);
  EXPECT_EQ(out[129], 126);
}

// The files are written from the last name tried to the first, so each new one must take over from
// the one before: first the bare name, then the name with "cfk" added without a dot, then the name
// with model, keyboard and ".cfk". Each file holds another letter, and buf[4], the value byte of
// the first entry, tells which one was read.
TEST_F(SetupTest, FileSearchOrder) {
  bytes buf(256);
  write(path("pre"), "0x0003=C,local;\n");
  EXPECT_EQ(tip_setkey("3900", "54", buf.data(), buf.size(), path("pre").c_str()), 5);
  EXPECT_EQ(buf[4], 'C');
  write(path("precfk"), "0x0002=B,local;\n");
  EXPECT_EQ(tip_setkey("3900", "54", buf.data(), buf.size(), path("pre").c_str()), 5);
  EXPECT_EQ(buf[4], 'B');
  write(path("pre390054.cfk"), "0x0001=A,local;\n");
  EXPECT_EQ(tip_setkey("3900", "54", buf.data(), buf.size(), path("pre").c_str()), 5);
  EXPECT_EQ(buf[4], 'A');
  EXPECT_TRUE(logged("tip_setkey: keyboard file '\\Program Files\\Brevann\\ZELCE\\pre390054.cfk'"));
  // Another model finds the shorter names.
  EXPECT_EQ(tip_setkey("6840", "35", buf.data(), buf.size(), path("pre").c_str()), 5);
  // There is no pre684035.cfk, so the search passes on to "precfk" and finds B. The file for the
  // 3900 must not be taken.
  EXPECT_EQ(buf[4], 'B');
  // Unsupported keyboard, missing file, no name.
  EXPECT_EQ(tip_setkey("6100", "54", buf.data(), buf.size(), path("pre").c_str()), -1);
  EXPECT_EQ(tip_setkey("3900", "54", buf.data(), buf.size(), path("none").c_str()), -1);
  EXPECT_EQ(tip_setkey("3900", "54", buf.data(), buf.size(), ""), -1);
}

TEST_F(SetupTest, LongKeyMapLinesArePieces) {
  // A 150-character line is two pieces: neither is a good line.
  std::string text = "0x0001=A,local;" + std::string(135, ' ') + "\n0x0002=B,local;\n";
  bytes out;
  // One header and two entries make 8 bytes. The first piece still holds the whole 0x0001 entry
  // with blanks behind it, the second is only blanks and adds nothing, and the reader must then go
  // on with the 0x0002 line.
  ASSERT_EQ(keys(text, out), 8);
  EXPECT_EQ(out[2], 1);
  EXPECT_EQ(out[5], 2);
}

TEST_F(SetupTest, ArbitraryKeyMaps) {
  std::mt19937 rng(0x5EED);
  const char* parts[] = {"0x", "=", ",", ";", "\n", "\r\n", "#", "xmit", "enter", "0x0D", "FFF", "local"};
  for (int iter = 0; iter < 400; ++iter) {
    std::string text;
    int n = static_cast<int>(rng() % 400);
    for (int i = 0; i < n; ++i) {
      // Half of the pieces are parts of real key lines and half are single random bytes, so that
      // some good entries turn up among the bad lines.
      if (rng() % 2)
        text += parts[rng() % std::size(parts)];
      else
        text += static_cast<char>(rng() & 0xFF);
    }
    bytes out;
    // The capacity starts at 1, below the 5 bytes that the smallest frame needs, so the case where
    // nothing fits is covered too.
    size_t cap = 1 + rng() % 300;
    int r = keys(text, out, cap);
    // Bad content is skipped line by line and does not make the call fail. The file exists and the
    // keyboard is supported, so a negative result would be an error.
    ASSERT_GE(r, 0);
    ASSERT_LE(static_cast<size_t>(r), cap);
    // Whole frames of whole entries.
    size_t off = 0;
    while (off < out.size()) {
      ASSERT_EQ(out[off], 'H');
      ASSERT_EQ(out[off + 1] % 3, 0);
      ASSERT_LE(out[off + 1], 126);
      off += out[off + 1] + 2u;
    }
    // The walk adds each length plus its header, so it lands exactly on the end only if the last
    // frame is whole.
    ASSERT_EQ(off, out.size());
  }
}

// ---- The set-up block ---------------------------------------------------------------

class BlockTest : public SetupTest {
 protected:
  // Must run before block(), since tc_init builds its frames from the settings loaded here. A
  // second call writes the same file again and loads it into the same record.
  void configure(const std::string& cf, int emul) {
    write(path("tnvt.cf"), cf);
    cfg_cf_load(path("tnvt.cf").c_str(), &rec, emul);
  }
  // Sets the level first, because tc_init chooses its frames by it, then returns the message split
  // into readable frames. 512 bytes is enough for the full block of these tests.
  std::vector<std::string> block(int rev) {
    tip_set_rev(rev);
    uint8_t buf[512];
    int n = tc_init(buf, sizeof buf);
    EXPECT_GT(n, 0);
    return frames(buf, static_cast<size_t>(n));
  }
  // One record serves all configure calls of a test, so a later load works on what an earlier one
  // left.
  cfg_rec rec{};
};

TEST_F(BlockTest, FullBlockAtLevel782) {
  configure("ae_key=enter;\n", CFG_EMUL_5250);
  // The comparison is of the whole list, so the order of the frames is checked as well as their
  // content. FEA closes the block at every level tested here.
  std::vector<std::string> want = {
      "Z51",  "ZA0",  "ZB1080", "ZC306", "ZD0",  "ZF3240", "ZG0", "ZI<4>", "ZM1",  "ZN0",
      "ZP4,32,180",   "ZQ0",    "ZR0",   "YB<1>", "YC<0>",  "YE<0>", "YF<0>", "YJ<0>",
      "YI<1>", "XB<0><0>", "XF<10>", "XG<0>", "XHenglish", "ZV<10>", "ZH1,150,0,300,0", "FEA"};
  EXPECT_EQ(block(782), want);
}

TEST_F(BlockTest, OptionalFramesFollowTheirSettings) {
  // Some settings can be followed straight into the frames: power=2000 becomes ZF-2000, waitmsg=12
  // becomes ZQ12 and scan_ident=] becomes ZT]. A ptype that starts with "!" is passed on as text
  // without its closing semicolon. Frames such as YA, ZT, ZU and XD are not in the block of the
  // test above, which does not set these values.
  configure("ae_key=pf1;\nptype=!zebra,9600,8,0,1,0,0,0;\naddscanidentifier=1;\nscan_ident=]\n"
            "reprint=1;\nserial_input=1;\npingka=0;\npr1=0;\nvolume=low;\npower=2000;\n"
            "keylocal=yes;\nwaitmsg=12;\nfont_size=1;\nfont_bold=1;\nclrfirst=on;\nsahed=3;\n",
            CFG_EMUL_3270);
  std::vector<std::string> want = {
      "Z31",  "ZA0",  "ZB1080", "ZC256", "ZD0",  "ZF-2000", "ZG0", "ZM3",  "ZN0",
      "ZP0,32,180",   "ZQ12",   "ZR0",   "YA!zebra,9600,8,0,1,0,0,0", "YB<1>", "YC<1>", "YE<0>",
      "YF<0>", "YJ<0>", "YI<0>", "XB<1><1>", "XF<10>", "XG<0>", "XHenglish", "ZT]", "ZU<1>",
      "ZH0,150,0,300,0", "XD<1>", "FEA"};
  EXPECT_EQ(block(782), want);
}

// The keyboard sub-command selects the terminal's keyboard of the emulation:
// VT shares TIP mode 3 with 3270 but must not get the 3270 keyboard (Esc
// would become Reset). Loading another emulation afterwards switches back.
TEST_F(BlockTest, KeyboardSubCommandFollowsTheEmulation) {
  // VT stands first and last on purpose: the last pass shows that YF<1> comes back after the 3270
  // and 5250 loads, which go through the same record, have turned it off.
  const struct {
    int emul;
    const char* first;
    const char* collect;  // Y F: only the VT configuration sets it (cmode)
  } cases[] = {{CFG_EMUL_VT, "Z11", "YF<1>"},
               {CFG_EMUL_3270, "Z31", "YF<0>"},
               {CFG_EMUL_5250, "Z51", "YF<0>"},
               {CFG_EMUL_VT, "Z11", "YF<1>"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.emul);
    configure("ae_key=enter;\n", c.emul);
    std::vector<std::string> got = block(782);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front(), c.first);
    EXPECT_NE(std::find(got.begin(), got.end(), c.collect), got.end());
    EXPECT_EQ(tip_get_state().mode, c.emul == CFG_EMUL_5250 ? 5 : 3);
  }
}

TEST_F(BlockTest, LowLevelsSendLess) {
  configure("ae_key=enter;\n", CFG_EMUL_5250);
  // At level 200 the frames ZB, ZF and ZG and the whole Y and X groups are left out.
  EXPECT_EQ(block(200), (std::vector<std::string>{"Z51", "ZA0", "ZC306", "ZD0", "ZI<4>", "ZM1", "ZN0",
                                                  "ZP4,32,180", "FEA"}));
  std::vector<std::string> at250 = block(250);
  // At this level the ZH frame carries its first number only; at 782 the same settings give
  // ZH1,150,0,300,0. The exact match also fails if the longer form is sent.
  EXPECT_NE(std::find(at250.begin(), at250.end(), "ZH1"), at250.end());
  EXPECT_NE(std::find(at250.begin(), at250.end(), "YI<1>"), at250.end());
  EXPECT_EQ(std::find(at250.begin(), at250.end(), "XB<0><0>"), at250.end());
  std::vector<std::string> at133 = block(133);
  // At the lowest level tried only five frames are left, and the ZD, ZM, ZN and ZP frames that
  // level 200 still gets are gone.
  EXPECT_EQ(at133, (std::vector<std::string>{"Z51", "ZA0", "ZC306", "ZI<4>", "FEA"}));
}

TEST_F(BlockTest, AutoEnterOffAndEscapeMode) {
  configure("ae_key=noop;\nptype=rascal;\n", CFG_EMUL_5250);
  std::vector<std::string> b = block(782);
  EXPECT_EQ(b[1], "ZA1");
  // With ae_key=noop no ZC frame follows ZA1, so the third place already belongs to another frame.
  // The printer name rascal is sent as the number 6, unlike the "!" form, which goes out as text.
  EXPECT_NE(b[2].substr(0, 2), "ZC");
  EXPECT_NE(std::find(b.begin(), b.end(), "YA<6>"), b.end());
  tip_set_mode(0);
  uint8_t buf[16];
  ASSERT_EQ(tc_init(buf, sizeof buf), 4);
  // In mode 0 the set-up is this bare four-byte escape sequence with no frames, so a small buffer
  // is enough.
  EXPECT_EQ(bytes(buf, buf + 4), (bytes{0x1B, 'K', 'E', 'A'}));
  uint8_t tiny[8];
  tip_set_mode(5);
  // Back in mode 5 the full block does not fit into 8 bytes, and the call must return -1 instead
  // of a cut message.
  EXPECT_EQ(tc_init(tiny, sizeof tiny), -1);
}

TEST_F(BlockTest, FontGoesToTheConsole) {
  // Statics, because the hook stays installed after this test and may be called again when a local
  // variable would be gone; a lambda without captures can still reach them. The start value -1
  // tells a hook that was not called from one called with 0.
  static int hi, wide;
  hi = wide = -1;
  tip_set_font_hook([](int h, int w) {
    hi = h;
    wide = w;
  });
  configure("dbl_hi=yes;\n", CFG_EMUL_5250);
  // Called only for its effect on the hook; the returned frames are not looked at.
  block(282);
  EXPECT_EQ(hi, 1);
  EXPECT_EQ(wide, 0);
}

// ---- The set-up conversation --------------------------------------------------------

class ConversationTest : public BlockTest {
 protected:
  // Builds the 13-byte identification: 4 bytes of model, 2 of keyboard, 5 of version, then rows
  // and columns as numbers. No terminators are stored, so the texts must have at least these
  // lengths. The terminal number 11 must match the one the tests pass to tip_setup.
  void terminal(const char* model, const char* kbd, const char* version) {
    uint8_t id[13];
    std::memcpy(id, model, 4);
    std::memcpy(id + 4, kbd, 2);
    std::memcpy(id + 6, version, 5);
    id[11] = 16;
    id[12] = 20;
    port_set_ident(id);
    port_set_term(11);
  }
  // Takes the messages off the queue, so a second call returns only what was queued since the
  // first.
  std::vector<bytes> sent() {
    std::vector<bytes> out;
    uint8_t buf[PORT_DATA_MAX];
    int len = 0;
    while (port_dequeue(buf, sizeof buf, &len) == 1) out.emplace_back(buf, buf + len);
    return out;
  }
};

TEST_F(ConversationTest, SetupWithKeyTables) {
  terminal("3900", "54", "7.8.2");
  write(path("keys390054.cfk"), "0x001A=0x0D,xmit;\r\n0x001B=pf1,xmit;\r\n");
  write(path("disp.dcm"), "0x0020=A,local;\n");
  configure("tamblin=keys;\ndspmap=disp;\nae_key=enter;\n", CFG_EMUL_5250);
  // The logon reply has to be waiting before tip_setup starts, because the second argument 0 tells
  // it to wait for the logon. NoLogonNoSetup shows the failure without it.
  port_store("0L", 2);
  tip_ident id;
  ASSERT_EQ(tip_setup(11, 0, &id, 0), 0);
  EXPECT_STREQ(id.model, "3900");
  EXPECT_STREQ(id.keyboard, "54");
  EXPECT_STREQ(id.version, "7.8.2");
  EXPECT_EQ(id.rows, 16);
  EXPECT_EQ(id.cols, 20);
  EXPECT_EQ(tip_get_rev(), 782);
  std::vector<bytes> msgs = sent();
  ASSERT_EQ(msgs.size(), 2u);
  std::vector<std::string> f = frames(msgs[0].data(), msgs[0].size());
  ASSERT_GE(f.size(), 2u);
  EXPECT_EQ(f[f.size() - 2], "FEA");
  EXPECT_EQ(f.back(), "C");
  // Both tables travel in one message, keys first and display map second, each with its own "H"
  // header. The hexadecimal 0x0D gives type 13 (D0), the named pf1 type 1 (10) with value 129, and
  // the display entry is type 0 with value 'A'.
  EXPECT_EQ(msgs[1], (bytes{'H', 6, 0x1A, 0xD0, 0x0D, 0x1B, 0x10, 129, 'H', 3, 0x20, 0x00, 'A'}));
}

TEST_F(ConversationTest, OldFirmwareGetsNoKeyTables) {
  terminal("3900", "54", "02.00");
  write(path("keys390054.cfk"), "0x001A=0x0D,xmit;\n");
  configure("tamblin=keys;\n", CFG_EMUL_5250);
  ASSERT_EQ(tip_setup(11, 1, nullptr, 0), 0);  // logon skipped
  EXPECT_EQ(tip_get_rev(), 200);
  std::vector<bytes> msgs = sent();
  // The key file exists and is configured, yet at level 200 only the set-up block goes out. The
  // null identification pointer above is allowed and means that the caller does not want the data.
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(frames(msgs[0].data(), msgs[0].size()).back(), "C");
}

TEST_F(ConversationTest, LevelOverrideAndFormatError) {
  terminal("6840", "35", "V1-00");
  configure("", CFG_EMUL_3270);
  ASSERT_EQ(tip_setup(11, 1, nullptr, 0), 0);
  // "V1-00" has no level in it, so the set-up logs the format error and goes on with 600 instead
  // of stopping.
  EXPECT_EQ(tip_get_rev(), 600);
  EXPECT_TRUE(logged("tip_setup: revision format error"));
  sent();
  // An override of 0 means none; any level given here wins over what the terminal reports, even if
  // its version text cannot be read.
  ASSERT_EQ(tip_setup(11, 1, nullptr, 300), 0);
  EXPECT_EQ(tip_get_rev(), 300);
  EXPECT_TRUE(logged("tip_setup: rev 300 (override)"));
}

TEST_F(ConversationTest, KeyTablesLongerThanAMessage) {
  terminal("3900", "54", "7.8.2");
  std::string text;
  for (int i = 0; i < 400; ++i) text += "0x0001=A,local;\n";
  write(path("big390054.cfk"), text);
  configure("tamblin=big;\n", CFG_EMUL_5250);
  ASSERT_EQ(tip_setup(11, 1, nullptr, 0), 0);
  std::vector<bytes> msgs = sent();
  ASSERT_EQ(msgs.size(), 3u);
  size_t total = 0;
  for (size_t i = 1; i < msgs.size(); ++i) {
    EXPECT_LE(msgs[i].size(), static_cast<size_t>(PORT_DATA_MAX));
    // Each key message except the last must be a multiple of 128 bytes, the size of a full frame,
    // so that no frame is split between two messages.
    EXPECT_EQ(msgs[i].size() % 128 == 0 || i == msgs.size() - 1, true);
    total += msgs[i].size();
  }
  // 400 entries are nine full frames of 42, which is 378, and a tenth of 22. That makes 1200 entry
  // bytes and ten headers of 2, or 1220 in all.
  EXPECT_EQ(total, 400u * 3 + 10 * 2);
}

TEST_F(ConversationTest, NoLogonNoSetup) {
  terminal("3900", "54", "7.8.2");
  configure("", CFG_EMUL_5250);
  EXPECT_EQ(tip_setup(11, 0, nullptr, 0), -1);
  EXPECT_TRUE(logged("tip_setup: tip_rcv failed"));
  // The failure comes before anything is queued, so the terminal gets no partial set-up.
  EXPECT_EQ(port_count(), 0);
}

TEST(SetupTables, QueryReplies) {
  tip_ident id;
  // After the letter Q come the same 13 bytes that terminal() builds: model, keyboard, version
  // without separators, then rows and columns as binary numbers.
  const uint8_t bin[] = {'Q', '3', '9', '0', '0', '5', '4', '7', '.', '8', '.', '2', 16, 40};
  ASSERT_EQ(tip_parse_query(bin, sizeof bin, &id), 0);
  EXPECT_STREQ(id.model, "3900");
  EXPECT_STREQ(id.keyboard, "54");
  EXPECT_STREQ(id.version, "7.8.2");
  EXPECT_EQ(id.rows, 16);
  EXPECT_EQ(id.cols, 40);
  // The older reply: blank-separated, no geometry.
  const char* old = "Q3900 54 7.8.2";
  // Both forms are 14 bytes long, so the length cannot tell them apart; the blanks do. The size of
  // the screen is then taken from the model: 8 by 40 for the 3900, 20 columns for the 6840.
  ASSERT_EQ(tip_parse_query(reinterpret_cast<const uint8_t*>(old), 14, &id), 0);
  EXPECT_STREQ(id.keyboard, "54");
  EXPECT_EQ(id.rows, 8);
  EXPECT_EQ(id.cols, 40);
  const char* old2 = "Q6840 35 02.34";
  ASSERT_EQ(tip_parse_query(reinterpret_cast<const uint8_t*>(old2), 14, &id), 0);
  EXPECT_STREQ(id.version, "02.34");
  EXPECT_EQ(id.cols, 20);
  // Not a query reply, or too little of one.
  EXPECT_EQ(tip_parse_query(reinterpret_cast<const uint8_t*>("GK"), 2, &id), -1);
  EXPECT_EQ(tip_parse_query(reinterpret_cast<const uint8_t*>("Q3900"), 5, &id), -1);
  // The bytes are a good reply, but the length given is 0, and the length must decide.
  EXPECT_EQ(tip_parse_query(bin, 0, &id), -1);
}

}  // namespace
