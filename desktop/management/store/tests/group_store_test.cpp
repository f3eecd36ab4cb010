// The group and terminal store: both record layouts against byte images laid
// out by hand from their offsets, the registry keys and values as devreg
// shows them, keys written by hand (.reg files through devreg import) as the
// store reads them, renames and moves, and the list under concurrent use.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <thread>

#include "group_store.h"
#include "machine_fixture.h"
#include "platform/registry.h"
#include "zeltest/tool_run.h"

using namespace sancor;
namespace fs = std::filesystem;

namespace {

// Dereferences the parse result without a check, so callers must pass a well-formed dotted
// address.
uint32_t Addr(const char* dotted) { return *ParseDotted(dotted); }

// Byte images are written here by offset, independent of the encoder.
template <size_t N>
struct Image {
  // Starts as all zeros, so any byte a test does not set stands for the padding the encoder must
  // write. The whole-image comparisons depend on that.
  std::array<uint8_t, N> b{};
  // Copies only the characters, with no NUL after them; the end of a short text is the zero
  // already in the image. Nothing checks the bounds: off plus the length must stay within N.
  Image& text(size_t off, std::string_view s) {
    std::memcpy(b.data() + off, s.data(), s.size());
    return *this;
  }
  // Lowest byte first whatever the host's own order: 58 at offset 716 becomes 3a 00 00 00.
  Image& u32(size_t off, uint32_t v) {
    b[off] = uint8_t(v), b[off + 1] = uint8_t(v >> 8), b[off + 2] = uint8_t(v >> 16), b[off + 3] = uint8_t(v >> 24);
    return *this;
  }
  Image& bytes(size_t off, std::initializer_list<uint8_t> v) {
    std::copy(v.begin(), v.end(), b.begin() + off);
    return *this;
  }
};

// Parsing is looser than printing: one or two hex digits per part in either case, but exactly six
// parts split by colons. "0:a0:f8:1:2:3" and "00:a0:f8:01:02:03" therefore give the same Mac, and
// MacText prints both in the padded lower-case form.
TEST(MacText, PrintsAndParsesAsTheStoreKeysThem) {
  EXPECT_EQ(MacText({0x00, 0xa0, 0xf8, 0x01, 0x02, 0x03}), "00:a0:f8:01:02:03");
  struct Case {
    const char* text;
    std::optional<Mac> mac;
  } cases[] = {
      {"00:a0:f8:01:02:03", Mac{0x00, 0xa0, 0xf8, 0x01, 0x02, 0x03}},
      {"0:a0:f8:1:2:3", Mac{0x00, 0xa0, 0xf8, 0x01, 0x02, 0x03}},
      {"FF:fF:00:0a:B:c", Mac{0xff, 0xff, 0x00, 0x0a, 0x0b, 0x0c}},
      {"00:a0:f8:01:02", std::nullopt},
      {"00:a0:f8:01:02:03:04", std::nullopt},
      {"000:a0:f8:01:02:03", std::nullopt},
      {"00-a0-f8-01-02-03", std::nullopt},
      {"00:a0:f8:01:02:0g", std::nullopt},
      {"00:a0::01:02:03", std::nullopt},
      {"terminal", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseMacText(c.text), c.mac) << c.text;
}

TEST(GroupRecordLayout, ReadsFieldsAtTheirOffsets) {
  Image<kGroupRecordSize> img;
  // Each offset follows from the field before it: the name takes 0 to 51, so IsDefault is at 52;
  // 56 + 260 = 316 starts the manufacturer, 406 + 10 = 416 the segment address, 448 + 260 = 708
  // the schedule switch. The last number, at 720, ends at 724.
  img.text(0, "Dock").u32(52, 1).text(56, "cfg\\dock.cf").text(316, "Brevann").text(346, "T9").text(376, "Wave")
      .text(406, "5250").bytes(416, {10, 232, 0, 0}).bytes(420, {255, 255, 0, 0}).u32(424, 2).u32(428, 1)
      .u32(432, 0).u32(436, 0xFFFFFFFF).u32(440, 1).u32(444, 1).text(448, "sites\\a.svr").u32(708, 1)
      .u32(712, 11).u32(716, 58).u32(720, 1);
  CGroup g;
  g.FromRecord(img.b);
  EXPECT_EQ(g.name, "Dock");
  EXPECT_TRUE(g.IsDefault);
  EXPECT_EQ(g.configFile, "cfg\\dock.cf");
  EXPECT_EQ(g.autoMfg, "Brevann");
  EXPECT_EQ(g.autoType, "T9");
  EXPECT_EQ(g.autoRadio, "Wave");
  EXPECT_EQ(g.autoEmulator, "5250");
  EXPECT_EQ(DottedText(g.segmentAddress), "10.232.0.0");
  EXPECT_EQ(DottedText(g.segmentMask), "255.255.0.0");
  EXPECT_FALSE(g.IsActive);  // 2 is not 1
  EXPECT_TRUE(g.mfgOn);
  EXPECT_FALSE(g.typeOn);
  EXPECT_FALSE(g.radioOn);  // all bits set is not 1 either
  EXPECT_TRUE(g.emulatorOn);
  EXPECT_TRUE(g.segmentOn);
  EXPECT_EQ(g.serverFile, "sites\\a.svr");
  EXPECT_TRUE(g.scheduleOn);
  EXPECT_EQ(g.scheduleHour, 11);
  EXPECT_EQ(g.scheduleMinute, 58);
  EXPECT_EQ(g.scheduleAmPm, 1);

  // Back out: the same image, IsActive and radioOn now written as 0, the
  // rest byte for byte.
  GroupRecord out;
  // The array is not initialised, so the comparison below holds only if ToRecord writes every
  // byte, including the zeros behind short texts.
  g.ToRecord(out);
  img.u32(424, 0).u32(436, 0);
  EXPECT_EQ(out, img.b);
}

TEST(GroupRecordLayout, TextsWithoutNulEndAtTheirFieldAndLongTextsAreCut) {
  struct Case {
    size_t off, size;
    // A pointer to member, so that one loop can read and assign each text field in turn through
    // g.*(c.field).
    std::string CGroup::*field;
  } cases[] = {
      {0, 52, &CGroup::name},        {56, 260, &CGroup::configFile}, {316, 30, &CGroup::autoMfg},
      {346, 30, &CGroup::autoType},  {376, 30, &CGroup::autoRadio},  {406, 10, &CGroup::autoEmulator},
      {448, 260, &CGroup::serverFile},
  };
  for (const Case& c : cases) {
    // A field filled to its end without a NUL, followed by the next field's bytes.
    Image<kGroupRecordSize> img;
    img.text(c.off, std::string(c.size, 'x'));
    // Keeps the write inside the image should a text field ever end the record. The last one here
    // ends at 448 + 260 = 708, with numbers still behind it.
    if (c.off + c.size < kGroupRecordSize) {
      // A 'y' straight after the run of 'x': a reader that went past its field would return one
      // character too many and fail the comparison.
      img.b[c.off + c.size] = 0x79;
    }
    CGroup g;
    g.FromRecord(img.b);
    EXPECT_EQ(g.*(c.field), std::string(c.size, 'x')) << c.off;
    // Written back: cut to leave the NUL, the next field untouched.
    CGroup w;
    // Forty characters too many. For the emulator that is 50 letters for 10 bytes: nine are kept
    // at 406 to 414 and the NUL goes to 415.
    w.*(c.field) = std::string(c.size + 40, 'z');
    GroupRecord out;
    w.ToRecord(out);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data() + c.off), c.size - 1), std::string(c.size - 1, 'z'));
    EXPECT_EQ(out[c.off + c.size - 1], 0) << c.off;
    // Only fields ending before 416 are checked. What follows those is IsDefault or another text,
    // which a default group writes as 0; the other two fields are followed by the segment address
    // and the schedule switch.
    if (c.off + c.size < 416) {
      EXPECT_EQ(out[c.off + c.size], 0) << c.off;
    }
  }
}

TEST(TerminalRecordLayout, ReadsAndWritesFieldsAtTheirOffsets) {
  Image<kTerminalRecordSize> img;
  // The texts fill 0 to 149 without gaps, the MAC takes six bytes from 150, and the three
  // addresses follow at 156, 160 and 164. The number 2 at 236 checks that this switch, too, is on
  // only for exactly 1.
  img.text(0, "Forklift 7").text(50, "Brevann").text(80, "T9").text(110, "Wave").text(140, "SELVO")
      .bytes(150, {0x00, 0xa0, 0xf8, 0x01, 0x02, 0x03}).bytes(156, {10, 232, 0, 7}).bytes(160, {255, 255, 0, 0})
      .bytes(164, {10, 232, 0, 1}).u32(200, 1).u32(236, 2);
  // Reserved bytes with something in them are not read.
  img.text(168, "reserved").text(204, "also reserved");
  CTerminal t;
  t.FromRecord(img.b);
  EXPECT_EQ(t.name, "Forklift 7");
  EXPECT_EQ(t.manufacturer, "Brevann");
  EXPECT_EQ(t.type, "T9");
  EXPECT_EQ(t.radio, "Wave");
  EXPECT_EQ(t.emulator, "SELVO");
  EXPECT_EQ(MacText(t.mac), "00:a0:f8:01:02:03");
  EXPECT_EQ(DottedText(t.address), "10.232.0.7");
  EXPECT_EQ(DottedText(t.mask), "255.255.0.0");
  EXPECT_EQ(DottedText(t.gateway), "10.232.0.1");
  EXPECT_TRUE(t.forceReload);
  EXPECT_FALSE(t.forceThin);

  TerminalRecord out;
  t.ToRecord(out);
  // The writer puts zeros in both reserved ranges, 168 to 199 and 204 to 235, whatever the record
  // it was read from held there. The expected image is cleared to match.
  std::memset(img.b.data() + 168, 0, 32);
  std::memset(img.b.data() + 204, 0, 32);
  // The 2 was read as off, so it comes back as 0.
  img.u32(236, 0);
  EXPECT_EQ(out, img.b);

  // Texts filling their field (emulator: 10 bytes, no NUL) end at the field.
  Image<kTerminalRecordSize> full;
  // The emulator's ten bytes run straight into the MAC, whose first byte is 0xAA, so reading on
  // past the field would show. The same terminal is read into again, so FromRecord also has to
  // replace every value checked below.
  full.text(0, std::string(50, 'n')).text(50, std::string(30, 'm')).text(140, "0123456789").bytes(150, {0xAA});
  t.FromRecord(full.b);
  EXPECT_EQ(t.name, std::string(50, 'n'));
  EXPECT_EQ(t.manufacturer, std::string(30, 'm'));
  EXPECT_EQ(t.emulator, "0123456789");
  t.emulator = "emulation name too long";
  t.ToRecord(out);
  // Read as a C string, so it stops at the NUL the writer must place: nine letters at 140 to 148,
  // the NUL at 149. The 0xAA at 150 then shows that the cut text did not spill into the MAC.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data() + 140)), "emulation");
  EXPECT_EQ(out[150], 0xAA);
}

TEST(ServerSettingsBytes, EachSwitchIsOnOnlyWhenItsByteIsOne) {
  ServerSettings s;
  // The 2 and the 0xFF are read as off and come back as 0, so a round trip turns every byte into 0
  // or 1.
  const uint8_t in[6] = {1, 0, 2, 1, 0xFF, 1};
  s.FromBytes(in);
  EXPECT_EQ(s.ToBytes(), (std::array<uint8_t, 6>{1, 0, 0, 1, 0, 1}));
}

// Arbitrary bytes through every reader: records of any content, MAC and
// address texts of any characters. Run under the sanitizers in the asan build.
TEST(StoreReaders, ArbitraryInputStaysInItsFields) {
  // A fixed seed, so a failing round comes up again on the next run.
  std::mt19937 rng(36);
  for (int round = 0; round < 3000; ++round) {
    GroupRecord g;
    TerminalRecord t;
    // A little over a quarter of the bytes are zero, so texts end at many different points, while
    // some fields still have no NUL at all.
    for (auto& b : g) b = uint8_t(rng() % 4 == 0 ? 0 : rng());
    for (auto& b : t) b = uint8_t(rng() % 4 == 0 ? 0 : rng());
    CGroup group;
    group.FromRecord(g);
    // The limit is the full field, not one less: a name with no NUL in its 52 bytes is read whole.
    ASSERT_LE(group.name.size(), 52u);
    ASSERT_LE(group.configFile.size(), 260u);
    ASSERT_LE(group.autoEmulator.size(), 10u);
    ASSERT_LE(group.serverFile.size(), 260u);
    // What is written and read again is stable.
    GroupRecord once, twice;
    group.ToRecord(once);
    CGroup again;
    again.FromRecord(once);
    again.ToRecord(twice);
    // The random record itself is no yardstick, because the first write may change it: a
    // 52-character name is cut to 51, and a switch holding neither 0 nor 1 becomes 0. From then on
    // a further read and write must change nothing.
    ASSERT_EQ(once, twice);
    CTerminal term;
    term.FromRecord(t);
    ASSERT_LE(term.name.size(), 50u);
    ASSERT_LE(term.emulator.size(), 10u);
    TerminalRecord tonce, ttwice;
    term.ToRecord(tonce);
    CTerminal tagain;
    tagain.FromRecord(tonce);
    tagain.ToRecord(ttwice);
    ASSERT_EQ(tonce, ttwice);

    const std::string alphabet = "0123456789abcdefABCDEFxg:.: ";
    std::string text;
    size_t len = rng() % 24;
    // Mostly characters that occur in MAC and address texts, with about one in eight drawn from
    // all byte values, so many texts come close to the accepted forms. Lengths run from 0 to 23,
    // enough for a full MAC text of 17.
    for (size_t i = 0; i < len; ++i) text += rng() % 8 == 0 ? char(rng()) : alphabet[rng() % alphabet.size()];
    if (auto mac = ParseMacText(text)) {
      // Values are compared, not texts, since an accepted text need not be in the printed form:
      // "0:a0:f8:1:2:3" prints with its zeros filled in.
      ASSERT_EQ(ParseMacText(MacText(*mac)), mac);
    }
    if (auto a = ParseDotted(text)) {
      ASSERT_EQ(ParseDotted(DottedText(*a)), a);
    }
  }
}

// The tests reach one registry from two sides: the store and plat::reg inside this process, and
// the devreg tool as a process of its own pointed at the same root_. What one side writes can so
// be checked through the other.
class StoreTest : public zeltest::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    // The sink holds a pointer to this fixture, so TearDown must clear it before the object goes
    // away.
    SetServerLogSink([this](const std::string& l) { log_ += l + "\n"; });
  }
  void TearDown() override {
    SetServerLogSink({});
    MachineTest::TearDown();
  }
  // DEVREG must be set in the environment to the tool's path. The options naming the machine go
  // before the caller's arguments.
  std::string devreg(const std::vector<std::string>& args, int* code = nullptr) {
    std::vector<std::string> all = {"--machine", root_.string()};
    all.insert(all.end(), args.begin(), args.end());
    zeltest::ToolRun run(std::getenv("DEVREG"), all, true);
    std::string out;
    while (auto l = run.line()) out += *l + "\n";
    // Waits only after the output has been read to its end. A run that yields no exit code counts
    // as -1, so it cannot pass for success.
    int rc = run.wait().value_or(-1);
    if (code) *code = rc;
    return out;
  }
  // The text must come without the REGEDIT4 header, which is added here. A failed ASSERT leaves
  // only this helper: the test is marked as failed, but its next lines still run.
  void import(const std::string& reg_text) {
    zeltest::write_text(root_ / "in.reg", "REGEDIT4\r\n\r\n" + reg_text);
    int code = -1;
    std::string out = devreg({"import", (root_ / "in.reg").string()}, &code);
    ASSERT_EQ(code, 0) << out;
  }
  // Both texts must parse, as the results are dereferenced unchecked. Mask and gateway are the
  // same for every terminal made here.
  static std::unique_ptr<CTerminal> Term(const char* mac, const char* addr, const char* name) {
    auto t = std::make_unique<CTerminal>();
    t->mac = *ParseMacText(mac);
    t->address = Addr(addr);
    t->mask = Addr("255.255.255.0");
    t->gateway = Addr("10.0.0.1");
    t->name = name;
    return t;
  }
  std::string log_;
};

TEST_F(StoreTest, SavedGroupIsWhatDevregShows) {
  CGroup g("Dock");
  g.IsDefault = true;
  g.IsActive = true;
  g.configFile = "cfg\\dock.cf";
  g.autoMfg = "Brevann";
  g.segmentAddress = Addr("10.232.0.0");
  g.segmentMask = Addr("255.255.0.0");
  g.segmentOn = true;
  g.scheduleOn = true;
  g.scheduleHour = 6;
  g.scheduleMinute = 30;
  auto* t = g.Adopt(Term("00:a0:f8:01:02:03", "10.232.0.7", "Forklift"));
  // Adopt returns the terminal the group now holds, so a change made through the pointer still
  // reaches Save. The pointer is used again further down, while g is alive.
  t->forceThin = true;
  ASSERT_TRUE(g.Save());
  std::string dump = devreg({"dump", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Brevann\\sancor\\Groups"});
  // Comparing the whole text fixes the value names, their types and their order, and shows that
  // empty texts and switched-off flags are written too. The minute 30 appears as 0000001e, and the
  // backslash in the path is doubled by the .reg format.
  EXPECT_EQ(dump,
            "REGEDIT4\n\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brevann\\sancor\\Groups]\n\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brevann\\sancor\\Groups\\Dock]\n"
            "\"IsDefault\"=dword:00000001\n"
            "\"IsActive\"=dword:00000001\n"
            "\"Auto-Group mfg on\"=dword:00000000\n"
            "\"Auto-Group type on\"=dword:00000000\n"
            "\"Auto-Group radio on\"=dword:00000000\n"
            "\"Auto-Group emulator on\"=dword:00000000\n"
            "\"Auto-Group segment on\"=dword:00000001\n"
            "\"Schedule update on\"=dword:00000001\n"
            "\"Schedule hour\"=dword:00000006\n"
            "\"Schedule minute\"=dword:0000001e\n"
            "\"Schedule AmPm\"=dword:00000000\n"
            "\"Config File\"=\"cfg\\\\dock.cf\"\n"
            "\"Auto-Group mfg\"=\"Brevann\"\n"
            "\"Auto-Group type\"=\"\"\n"
            "\"Auto-Group radio\"=\"\"\n"
            "\"Auto-Group emulator\"=\"\"\n"
            "\"Auto-Group IP address\"=\"10.232.0.0\"\n"
            "\"Auto-Group net mask\"=\"255.255.0.0\"\n"
            "\"Server File\"=\"\"\n\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brevann\\sancor\\Groups\\Dock\\Terminals]\n\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brevann\\sancor\\Groups\\Dock\\Terminals\\00:a0:f8:01:02:03]\n"
            "\"IP Address\"=\"10.232.0.7\"\n"
            "\"Net Mask\"=\"255.255.255.0\"\n"
            "\"Gateway\"=\"10.0.0.1\"\n"
            "\"Name\"=\"Forklift\"\n"
            "\"Manufacturer\"=\"\"\n"
            "\"Type\"=\"\"\n"
            "\"Radio\"=\"\"\n"
            "\"Emulator\"=\"\"\n"
            "\"Force Reload\"=dword:00000000\n"
            "\"Force Thin\"=dword:00000001\n\n");

  // And read back whole.
  auto groups = LoadGroups();
  ASSERT_EQ(groups.size(), 1u);
  CGroup& r = *groups.front();
  GroupRecord a, b;
  g.ToRecord(a);
  r.ToRecord(b);
  // Comparing the two encoded records checks every field the layout carries at once, without
  // listing them.
  EXPECT_EQ(a, b);
  ASSERT_EQ(r.terminals.size(), 1u);
  TerminalRecord ta, tb;
  t->ToRecord(ta);
  r.terminals.front()->ToRecord(tb);
  EXPECT_EQ(ta, tb);
  // The loader has to point each terminal back at the group object that holds it.
  EXPECT_EQ(r.terminals.front()->group, &r);
}

TEST_F(StoreTest, HandWrittenKeysLoadAsTheStoreReadsThem) {
  const std::string long_path = "configurations\\" + std::string(110, 'p') + "\\site.cf";  // 133 characters
  const std::string long_path_reg = "configurations\\\\" + std::string(110, 'p') + "\\\\site.cf";  // as .reg escapes it
  import("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brevann\\sancor\\Groups\\Yard]\r\n"
         "\"IsActive\"=dword:00000001\r\n"
         "\"Config File\"=\"" + long_path_reg + "\"\r\n"
         "\"Auto-Group mfg\"=\"" + std::string(40, 'm') + "\"\r\n"   // longer than its field: not read
         "\"Auto-Group IP address\"=\"not an address\"\r\n"
         "\"Schedule hour\"=dword:00000005\r\n"
         "\r\n"
         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brevann\\sancor\\Groups\\Yard\\Terminals\\0:a0:f8:1:2:3]\r\n"
         "\"IP Address\"=\"10.0.0.9\"\r\n"
         "\"Name\"=\"short key\"\r\n"
         "\"Force Reload\"=dword:00000001\r\n"
         "\r\n"
         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brevann\\sancor\\Groups\\Yard\\Terminals\\scanner-7]\r\n"
         "\"IP Address\"=\"10.0.0.10\"\r\n"
         "\r\n"
         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brevann\\sancor\\Groups\\Yard\\Terminals\\00:a0:f8:01:02:04]\r\n"
         "\r\n"
         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brevann\\sancor\\Groups\\Empty]\r\n");
  auto groups = LoadGroups();
  ASSERT_EQ(groups.size(), 2u);
  CGroup& empty = *groups.front();  // key order
  EXPECT_EQ(empty.name, "Empty");
  // The key has no values at all, so this is the hour a group gets when none is stored.
  EXPECT_EQ(empty.scheduleHour, 12);
  EXPECT_TRUE(empty.terminals.empty());
  CGroup& yard = *groups.back();
  EXPECT_EQ(yard.name, "Yard");
  EXPECT_TRUE(yard.IsActive);
  EXPECT_EQ(yard.configFile, long_path);
  // A stored text too long for its field loads as empty; it is not shortened, as ToRecord does
  // with a long text in memory.
  EXPECT_EQ(yard.autoMfg, "");
  // An address text that does not parse loads as 0, and the values after it are still read.
  EXPECT_EQ(yard.segmentAddress, 0u);
  EXPECT_EQ(yard.scheduleHour, 5);
  // Three terminal keys, two terminals: "scanner-7" is no MAC text. The key without values still
  // counts, since its name alone gives the MAC.
  ASSERT_EQ(yard.terminals.size(), 2u);
  // Key order: "00:a0:f8:01:02:04" sorts before "0:a0:f8:1:2:3".
  EXPECT_EQ(MacText(yard.terminals.front()->mac), "00:a0:f8:01:02:04");
  // The short key comes last because the names differ at their second character, where '0' (0x30)
  // sorts before ':' (0x3a).
  CTerminal& first = *yard.terminals.back();
  EXPECT_EQ(MacText(first.mac), "00:a0:f8:01:02:03");
  EXPECT_EQ(first.name, "short key");
  EXPECT_EQ(DottedText(first.address), "10.0.0.9");
  EXPECT_TRUE(first.forceReload);
  EXPECT_NE(log_.find("Skipping terminal key [scanner-7] of group [Yard]"), std::string::npos) << log_;

  // Saving writes the short key under its MAC text.
  ASSERT_TRUE(yard.Save());
  // Save replaces the whole set of terminal keys with what the group holds. The short spelling is
  // gone, and so is "scanner-7", which the loader had skipped: a skipped key lasts only until its
  // group is next saved.
  auto keys = plat::reg::subkeys(plat::HKEY_LOCAL_MACHINE, std::string(kGroupsKey) + "\\Yard\\Terminals");
  EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.end()),
            (std::vector<std::string>{"00:a0:f8:01:02:03", "00:a0:f8:01:02:04"}));
}

TEST_F(StoreTest, RenameMoveAndNamesOfOtherCase) {
  CGroupList list;
  CGroup a("Dock"), b("Yard");
  a.Adopt(Term("00:00:00:00:00:01", "10.0.0.1", "one"));
  a.Adopt(Term("00:00:00:00:00:02", "10.0.0.2", "two"));
  ASSERT_TRUE(a.Save());
  ASSERT_TRUE(b.Save());
  list.Load();

  // Move, then save the group it left: the terminal is gone from there.
  ASSERT_TRUE(list.MoveTerminal(Addr("10.0.0.1"), "yard"));
  // Saves the list's own Dock. The local object a still holds the moved terminal and would write
  // it back under Dock.
  list.Change([](auto& groups) { return CGroupList::Find(groups, "Dock")->Save(); });
  std::string dump = devreg({"dump", "HKLM\\SOFTWARE\\Brevann\\sancor\\Groups"});
  EXPECT_EQ(dump.find("Dock\\Terminals\\00:00:00:00:00:01]"), std::string::npos) << dump;
  EXPECT_NE(dump.find("Dock\\Terminals\\00:00:00:00:00:02]"), std::string::npos) << dump;
  EXPECT_NE(dump.find("Yard\\Terminals\\00:00:00:00:00:01]"), std::string::npos) << dump;

  // A record named "dock" updates Dock, keeping the new spelling on disk too.
  CGroup rec("dock");
  rec.IsActive = true;
  GroupRecord image;
  rec.ToRecord(image);
  CGroup* updated = list.UpdateGroup(image);
  EXPECT_EQ(updated->name, "dock");
  // Still two groups: the record was matched to Dock without regard to case and not added as a
  // third.
  EXPECT_EQ(list.Read([](auto& groups) { return groups.size(); }), 2u);
  auto names = plat::reg::subkeys(plat::HKEY_LOCAL_MACHINE, kGroupsKey);
  // The expected order ignores case; by byte value 'Y' (0x59) would come before 'd' (0x64).
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.end()), (std::vector<std::string>{"dock", "Yard"}));
  // Its terminal stayed with it.
  EXPECT_TRUE(plat::reg::key_exists(plat::HKEY_LOCAL_MACHINE,
                                    std::string(kGroupsKey) + "\\dock\\Terminals\\00:00:00:00:00:02"));

  // Rename: refused onto another group's name (any case), done otherwise.
  EXPECT_FALSE(list.RenameGroup("dock", "YARD"));
  ASSERT_TRUE(list.RenameGroup("DOCK", "North Dock"));
  names = plat::reg::subkeys(plat::HKEY_LOCAL_MACHINE, kGroupsKey);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.end()), (std::vector<std::string>{"North Dock", "Yard"}));
  // A second list loaded from the registry, so the counts below are those on disk and not what the
  // first list has in memory.
  CGroupList again;
  again.Load();
  again.Read([](auto& groups) {
    EXPECT_EQ(groups.front()->terminals.size(), 1u);
    EXPECT_EQ(groups.back()->terminals.size(), 1u);
    return 0;
  });

  EXPECT_TRUE(list.DeleteTerminal(Addr("10.0.0.1")));
  // The first call took the terminal off the list, so the address is no longer found and the
  // second reports false.
  EXPECT_FALSE(list.DeleteTerminal(Addr("10.0.0.1")));
  EXPECT_TRUE(list.DeleteGroup("north dock"));
  names = plat::reg::subkeys(plat::HKEY_LOCAL_MACHINE, kGroupsKey);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.end()), (std::vector<std::string>{"Yard"}));
  EXPECT_FALSE(plat::reg::key_exists(plat::HKEY_LOCAL_MACHINE,
                                     std::string(kGroupsKey) + "\\Yard\\Terminals\\00:00:00:00:00:01"));
}

TEST_F(StoreTest, ServerSettingsRoundTripThroughTheRegistry) {
  import("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brevann\\sancor]\r\n\"Active\"=dword:00000000\r\n\"BiosFiles\"=dword:00000001\r\n");
  ServerSettings s;
  s.Load();
  // Only two of the six switches are stored; the other bytes show what Load gives for a value that
  // is absent.
  EXPECT_EQ(s.ToBytes(), (std::array<uint8_t, 6>{0, 1, 1, 0, 1, 0}));
  s.ConfigureIP = true;
  ASSERT_TRUE(s.Save());
  EXPECT_EQ(devreg({"get", "HKLM\\SOFTWARE\\Brevann\\sancor", "ConfigureIP"}), "1\n");
  // This value was not in the imported key, so reading 1 shows that Save also writes switches
  // nobody changed.
  EXPECT_EQ(devreg({"get", "HKLM\\SOFTWARE\\Brevann\\sancor", "ProgramFiles"}), "1\n");
}

// Walks under the shared lock while another thread moves terminals back and
// forth: every walk sees each terminal exactly once.
TEST_F(StoreTest, WalksNeverSeeAHalfMovedTerminal) {
  CGroup a("A"), b("B");
  for (int i = 1; i <= 20; ++i)
    a.Adopt(Term(("00:00:00:00:01:" + std::to_string(10 + i)).c_str(), ("10.0.1." + std::to_string(i)).c_str(), "t"));
  ASSERT_TRUE(a.Save());
  ASSERT_TRUE(b.Save());
  CGroupList list;
  list.Load();
  // Atomic because the mover thread sets it while this thread reads it.
  std::atomic<bool> done{false};
  std::thread mover([&] {
    for (int round = 0; round < 30; ++round)
      list.MoveTerminal(Addr(("10.0.1." + std::to_string(1 + round % 20)).c_str()), round % 2 ? "A" : "B");
    done = true;
  });
  int walks = 0;
  // The second condition makes sure of at least one walk, even if the mover finishes before the
  // loop starts.
  while (!done || walks == 0) {
    size_t seen = list.Read([](auto& groups) {
      size_t n = 0;
      for (auto& g : groups)
        for (auto& t : g->terminals) n += t->group == g.get();
      return n;
    });
    ASSERT_EQ(seen, 20u);
    ++walks;
  }
  mover.join();
}

}  // namespace
