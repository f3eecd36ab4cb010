// Decode settings files as a site writes them, opened in the real editor
// (its application, frame, document and view, driven in-process with QTest),
// saved once with nothing changed and once after one change made as a person
// makes it, and read each time by the hand-held's own reader (engtool sdc):
// the file saved unchanged is the file read, byte for byte, and reads the
// same; after the change every value nobody changed reads the same, the
// changed one reads as set, and the bytes are the file's own with only that
// change made. What the editor shows of the file is what the hand-held reads.
#include <gtest/gtest.h>
#include <zeltest/patience.h>

#include <functional>
#include <map>

#include "engine_reading.h"
#include "lurvin_hands.h"
#include "lurvin_program.h"

using namespace zeltest;
using lurvin_test::engine_read;
namespace fs = std::filesystem;

namespace {

using Values = std::map<std::string, std::string>;

struct Case {
  std::string name;
  std::string model;  // of the maker Acme: M1 has a decode.txt, M2 none
  std::string in;
  // What the editor shows: a symbology's line, its options.
  std::string symbology;
  std::vector<std::string> shows;
  // The change, as a person makes it (on the GUI thread).
  std::function<void()> change;
  std::string out;
  Values changed;  // the engine's values that the change sets ("" gone)
};

std::string many_symbologies() {
  std::string s;
  for (const char* code : {"codabar", "code11", "code128", "code39", "code49", "code93", "coded25", "codei25", "ean8",
                           "ean13", "msi", "upca", "upcaaddon", "upce0", "upce1", "upce0addon", "supps", "iata",
                           "pdf417"})
    s += std::string("dc_") + code + "_state=1;\r\n";
  return s + "dc_gen_verify=3;\r\n";
}

std::string unknown_lines(int n) {
  std::string s;
  for (int i = 1; i <= n; ++i) s += "site_setting_" + std::to_string(i) + "=" + std::to_string(i) + ";\r\n";
  return s;
}

class DecodeSettingsRoundTrip : public LurvinProgram {
 protected:
  void SetUp() override {
    LurvinProgram::SetUp();
    write_text(site_ / "terminal" / "rffiles.txt", "[Acme;M1;R;SELVO]\r\n[Acme;M2;R;SELVO]\r\n");
    fs::create_directories(site_ / "terminal" / "Acme" / "M2");
    // M1's scanner offers Code 39 with its minimum length only.
    write_text(site_ / "terminal" / "Acme" / "M1" / "decode.txt",
               "dc_code39_state,-1,-1,-1;\r\ndc_code39_minlen,-1,-1,-1;\r\n");
  }
  void save() {
    gui([] {
      hands::command(ID_FILE_SAVE);
      EXPECT_FALSE(hands::doc()->IsModified());
    });
  }
};

TEST_F(DecodeSettingsRoundTrip, UntouchedLinesAndValuesComeBackAsTheHandHeldReadsThem) {
  const std::string many = many_symbologies();
  const std::string unknown = unknown_lines(31);
  const Case cases[] = {
      {"a symbology on with nothing else: its lengths read 0 and stay so", "M2", "dc_code39_state=1;\r\n", "Code 39",
       {"Minimum length = 0", "Maximum length = 0", "Require two scans = 0", "Require check digit = 0",
        "Transmit check char = 0", "Full ASCII = 0", "Transmit start/stop chars = 0"},
       [] {
         ASSERT_TRUE(hands::select("Code 39"));
         ASSERT_TRUE(hands::type_number("Maximum length", 30));
       },
       "dc_code39_state=1;\r\ndc_code39_maxlen=30;\r\n", {{"decoder 3", "state=1 min=0 max=30 depend=0"}}},
      {"every symbology on: no options added past the hand-held's 64", "M2", many, "Code 93",
       {"Minimum length = 0", "Maximum length = 0", "Require two scans = 0", "Require check digit = 0"},
       [] {
         ASSERT_TRUE(hands::select("Code 93"));
         ASSERT_TRUE(hands::tick("Require two scans", true));
       },
       [&] {
         std::string out = many;
         std::string at = "dc_code93_state=1;\r\n";
         out.insert(out.find(at) + at.size(), "dc_code93_red=1;\r\n");
         return out;
       }(),
       {{"option 5", "1"}}},
      {"values outside the ranges shown as read, a state of 2 kept", "M2",
       "dc_codabar_state=1;\r\ndc_codabar_minlen=0;\r\ndc_codabar_maxlen=60;\r\n3=2;\r\ndc_code128_state=2;\r\n",
       "Codabar",
       {"Minimum length = 0", "Maximum length = 60", "Require two scans = 2", "Remove start/stop chars = 0",
        "Expand length 14 to 17 = 0"},
       [] {
         ASSERT_TRUE(hands::select("Codabar"));
         ASSERT_TRUE(hands::spin("Maximum length", -1));  // into the range: 54
         ASSERT_TRUE(hands::select("Code 128"));
         ASSERT_TRUE(hands::select("Codabar"));
         EXPECT_EQ(hands::options()[2], "Require two scans = 2");
       },
       "dc_codabar_state=1;\r\ndc_codabar_minlen=0;\r\ndc_codabar_maxlen=54;\r\n3=2;\r\ndc_code128_state=2;\r\n",
       {{"decoder 0", "state=1 min=0 max=54 depend=0"}}},
      {"a check box's value of its own, clicked, becomes 1 in its line", "M2", "dc_codabar_state=1;\r\n3=2;\r\n",
       "Codabar",
       {"Minimum length = 0", "Maximum length = 0", "Require two scans = 2", "Remove start/stop chars = 0",
        "Expand length 14 to 17 = 0"},
       [] {
         ASSERT_TRUE(hands::select("Codabar"));
         ASSERT_TRUE(hands::tick("Require two scans", true));
       },
       "dc_codabar_state=1;\r\n3=1;\r\n", {{"option 3", "1"}}},
      {"numbered and unknown lines keep their places: the last of option 2 wins", "M2",
       "2=1;\r\nmy_setting=4;\r\ndc_code39_red=0;\r\n", "Code 39",
       {"Minimum length = 0", "Maximum length = 0", "Require two scans = 0", "Require check digit = 0",
        "Transmit check char = 0", "Full ASCII = 0", "Transmit start/stop chars = 0"},
       [] {
         ASSERT_TRUE(hands::select("Code 39"));
         ASSERT_TRUE(hands::tick("Require two scans", true));
       },
       "2=1;\r\nmy_setting=4;\r\ndc_code39_red=1;\r\n", {{"option 2", "1"}}},
      {"options the model's decode.txt hides stay", "M1",
       "dc_code39_state=1;\r\ndc_code39_red=1;\r\ndc_code39_chkb=1;\r\n", "Code 39", {"Minimum length = 0"},
       [] {
         ASSERT_TRUE(hands::select("Code 39"));
         ASSERT_TRUE(hands::type_number("Minimum length", 3));
       },
       "dc_code39_state=1;\r\ndc_code39_red=1;\r\ndc_code39_chkb=1;\r\ndc_code39_minlen=3;\r\n",
       {{"decoder 3", "state=1 min=3 max=0 depend=0"}}},
      {"a known name longer than 19 characters stays", "M2", "dc_upce0addon_depend=1;\r\n", "UPC-E add on",
       {"Require check digit = 0", "Transmit check char = 0"},
       [] {
         ASSERT_TRUE(hands::select("UPC-E add on"));
         ASSERT_TRUE(hands::tick("Require check digit", true));
       },
       "dc_upce0addon_depend=1;\r\ndc_upce0addon_chkb=1;\r\n", {{"option 104", "1"}}},
      {"a value that is no number reads 0, and stays", "M2", "dc_code39_state=on;\r\ndc_code93_state=1;\r\n",
       "Code 93", {"Minimum length = 0", "Maximum length = 0", "Require two scans = 0", "Require check digit = 0"},
       [] {
         EXPECT_FALSE(hands::checked("Code 39"));
         ASSERT_TRUE(hands::select("Code 93"));
         ASSERT_TRUE(hands::tick("Require check digit", true));
       },
       "dc_code39_state=on;\r\ndc_code93_state=1;\r\ndc_code93_chkc=1;\r\n", {{"option 111", "1"}}},
      {"31 unknown lines all stay", "M2", unknown + "dc_code39_state=1;\r\n", "", {},
       [] { ASSERT_TRUE(hands::set_checked("Code 39", false)); }, unknown + "dc_code39_state=0;\r\n",
       {{"decoder 3", "state=0 min=0 max=0 depend=0"}}},
      {"LF line ends, comments, blank lines and a last line without its end", "M2",
       "# scanner settings\ndc_code128_state=1;\n\ndc_code128_maxlen=40", "Code 128",
       {"Minimum length = 0", "Maximum length = 40", "Require two scans = 0", "Require check digit = 0",
        "ASCII conversion = 0"},
       [] {
         ASSERT_TRUE(hands::select("Code 128"));
         ASSERT_TRUE(hands::type_number("Minimum length", 4));
       },
       "# scanner settings\ndc_code128_state=1;\n\ndc_code128_maxlen=40\ndc_code128_minlen=4;\n",
       {{"decoder 2", "state=1 min=4 max=40 depend=0"}}},
      {"a header unchecked takes its options out", "M2", "dc_xmit_codeid=1;\r\nnote=1;\r\ndc_gen_verify=3;\r\n",
       "General", {"Send symbology prefix = 1", "Require 2 direction scan = 0", "High Resolution = 0", "Verify Count = 3"},
       [] { ASSERT_TRUE(hands::set_checked("General", false)); }, "note=1;\r\n",
       {{"option 31", ""}, {"option 118", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = root_ / "scan.sdc";
    write_text(file, c.in);
    const Values before = engine_read(file).values();
    start({"/mAcme", "/t" + c.model, file.string()});
    if (!c.symbology.empty()) {
      gui([&] {
        EXPECT_TRUE(hands::checked(c.symbology));
        ASSERT_TRUE(hands::select(c.symbology));
        EXPECT_EQ(hands::options(), c.shows);
      });
    }
    // (a) Saved with nothing changed.
    save();
    EXPECT_EQ(read_text(file), c.in);
    EXPECT_EQ(engine_read(file).values(), before);
    // (b) Saved after one change.
    gui(c.change);
    save();
    EXPECT_EQ(read_text(file), c.out);
    lurvin_test::expect_only_changed(before, engine_read(file).values(), c.changed);
    stop();
  }
}

// The hand-held takes at most 64 options from a file and leaves out every
// option after them. A file that holds 63 options takes one more where it
// belongs; a file that already gives 64 cannot take one more without
// pushing one of its own out: the change is set back where it was made,
// with a box that names it, and the save leaves the file as it was.
TEST_F(DecodeSettingsRoundTrip, AnOptionPastTheHandHeldsLimitOf64IsSetBackWithABox) {
  auto options = [](int n) {
    std::string s;
    // Options no row of the table sets.
    for (int k = 0; k < n; ++k) s += std::to_string(120 + k) + "=" + std::to_string(k) + ";\r\n";
    return s;
  };
  const struct {
    const char* what;
    std::string in, out;
    Values changed;
    bool box;
  } cases[] = {
      {"63 options: room for one more", "dc_code39_state=1;\r\n" + options(63) + "dc_code128_state=1;\r\n",
       "dc_code39_state=1;\r\ndc_code39_red=1;\r\n" + options(63) + "dc_code128_state=1;\r\n",
       {{"option 2", "1"}}, false},
      {"64 options: no room", "dc_code39_state=1;\r\n" + options(64) + "dc_code128_state=1;\r\n",
       "dc_code39_state=1;\r\n" + options(64) + "dc_code128_state=1;\r\n", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path file = root_ / "full.sdc";
    write_text(file, c.in);
    const Values before = engine_read(file).values();
    fs::remove(root_ / ".machine" / "boxes.log");
    start({"/mAcme", "/tM2", file.string()});
    gui([] {
      ASSERT_TRUE(hands::select("Code 39"));
      ASSERT_TRUE(hands::tick("Require two scans", true));
      ASSERT_TRUE(hands::select("Code 128"));
      ASSERT_TRUE(hands::select("Code 39"));
    });
    const std::string shown = c.box ? "Require two scans = 0" : "Require two scans = 1";
    gui([&] { EXPECT_EQ(hands::options()[2], shown); });
    const std::string log = boxes();
    if (c.box) {
      EXPECT_NE(log.find("at most 64 options"), std::string::npos) << log;
      EXPECT_NE(log.find("Code 39: Require two scans"), std::string::npos) << log;
    } else {
      EXPECT_EQ(log.find("64 options"), std::string::npos) << log;
    }
    gui([] { hands::command(ID_FILE_SAVE); });
    EXPECT_EQ(read_text(file), c.out);
    lurvin_test::expect_only_changed(before, engine_read(file).values(), c.changed);
    stop();
  }
}

}  // namespace
