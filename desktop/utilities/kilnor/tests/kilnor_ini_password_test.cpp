// kilnor.ini read as a profile file (tables of files -> model lists, drive
// titles, choices and images; arbitrary files) and the drive passwords kept
// as hashes in the profile, also as `kilnor --set-password` stores them
// where there is no display.
#include <gtest/gtest.h>

#include <random>

#include "drive_passwords.h"
#include "kilnor_ini.h"
#include "machine_fixture.h"
#include "profile.h"
#include "zeltest/tool_run.h"

namespace {

// Each test works in its own files under root_, the machine folder that the profile and the
// started kilnor share.
class KilnorIniTest : public zeltest::MachineTest {
 protected:
  // Every call overwrites the same kilnor.ini, so an object from an earlier call should not be
  // used after a later one.
  KilnorIni Write(const std::string& text) {
    const auto path = root_ / "kilnor.ini";
    zeltest::write_text(path, text);
    return KilnorIni(path);
  }
};

TEST_F(KilnorIniTest, ProfileRulesFindSectionsAndKeysWithoutCaseAndCutValues) {
  // The returned object is dropped: this test only needs the file on disk, since ProfileString
  // takes the path.
  Write(
      "; a comment\r\n"
      "[printer1]\r\n"
      "  TITLE =  Kestro T418X  \r\n"
      "Quoted=\"  spaced  \"\r\n"
      "Long=123456789012345678901234567890123\r\n"
      "title=second of the name\r\n"
      "[Printer1]\r\n"
      "Other=from the second section of the name\r\n"
      "[Empty]\r\n"
      "Key=\r\n"
      "NoEquals\r\n");
  const auto ini = root_ / "kilnor.ini";
  const struct {
    const char* section;
    const char* key;
    // The longest value returned, in characters. Long holds 33 digits: a capacity of 29 returns
    // the first 29, a capacity of 127 returns them all.
    size_t capacity;
    // Of two equal keys or two equal sections the first counts, so the second title is ignored and
    // Other, found only in the second [Printer1], reads as empty. Blanks around a bare value go,
    // while quotes keep theirs and are removed themselves.
    const char* value;
  } cases[] = {{"PRINTER1", "title", 29, "Kestro T418X"},
               {"Printer1", "Quoted", 29, "  spaced  "},
               {"Printer1", "Long", 29, "12345678901234567890123456789"},
               {"Printer1", "Long", 127, "123456789012345678901234567890123"},
               {"Printer1", "Other", 29, ""},
               {"Empty", "Key", 29, ""},
               {"Empty", "NoEquals", 29, ""},
               {"Missing", "Title", 29, ""}};
  for (const auto& c : cases)
    EXPECT_EQ(ProfileString(ini, c.section, c.key, c.capacity), c.value) << c.section << "/" << c.key;
  // A missing file reads like a missing key, as an empty string and not an error.
  EXPECT_EQ(ProfileString(root_ / "no-such.ini", "Printer1", "Title", 29), "");
}

TEST_F(KilnorIniTest, FilesGiveTheModelListDriveTitlesChoicesAndImages) {
  const struct {
    const char* what;
    std::string text;
    std::vector<std::string> models;
    // InstSet=2 selects text 109; with 1, 3 or no InstSet at all the rows expect 108.
    int instructions;                 // of model 0
    std::string drive1_title, drive2_title;
    std::vector<std::string> drive1_texts, drive2_texts;
    // Read straight from the drive's section, so it is found even when the drive is hidden: the
    // third row has no title and no choices, yet still gives "x".
    std::string drive1_image1;        // Image1 of drive 1
  } cases[] = {
      {"two models, two drives",
       "[Printer1]\nTitle=A\nDisk1Tag=R\nDisk2Tag=E\nInstSet=2\n[Printer2]\nTitle=B\n"
       "[R]\nTitle=Radio\nText1=r1\nImage1=images\\r1.img\nText2=r2\n[E]\nTitle=Emul\nText1=e1\n",
       {"A", "B"}, 109, "Radio", "Emul", {"r1", "r2"}, {"e1"}, "images\\r1.img"},
      {"the second model without a title ends the list",
       "[Printer1]\nTitle=A\n[Printer2]\nDisk1Tag=R\n[Printer3]\nTitle=C\n", {"A"}, 108, "", "", {}, {}, ""},
      {"a drive section without a title is hidden with its choices",
       "[Printer1]\nTitle=A\nDisk1Tag=R\nDisk2Tag=E\nInstSet=1\n[R]\nText1=r1\nImage1=x\n[E]\nTitle=Emul\n",
       {"A"}, 108, "", "Emul", {}, {}, "x"},
      {"the first missing text ends a list",
       "[Printer1]\nTitle=A\nDisk1Tag=R\nInstSet=3\n[R]\nTitle=Radio\nText1=r1\nText3=r3\n", {"A"}, 108, "Radio", "",
       {"r1"}, {}, ""},
      {"no file", "", {}, 108, "", "", {}, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    KilnorIni ini = Write(c.text);
    EXPECT_EQ(ini.ModelTitles(), c.models);
    EXPECT_EQ(ini.InstructionsId(0), c.instructions);
    // The model index counts from 0 but the drive number from 1, so these are Disk1Tag and
    // Disk2Tag of [Printer1]. An absent tag must give an empty drive.
    const KilnorDrive d1 = ini.Drive(ini.DriveTag(0, 1)), d2 = ini.Drive(ini.DriveTag(0, 2));
    EXPECT_EQ(d1.title, c.drive1_title);
    EXPECT_EQ(d2.title, c.drive2_title);
    EXPECT_EQ(d1.texts, c.drive1_texts);
    EXPECT_EQ(d2.texts, c.drive2_texts);
    EXPECT_EQ(ini.Image(ini.DriveTag(0, 1), 0), c.drive1_image1);
  }
  // 33 is the exact length of the expected sentence, so only the opening of the text is compared.
  EXPECT_EQ(InstructionsText(108).substr(0, 33), "Select the settings on the right.");
  EXPECT_NE(InstructionsText(109).find("select 4. Image Server."), std::string::npos);
}

TEST_F(KilnorIniTest, ModelImagesAreEveryImageOfTheModelsTwoDrives) {
  KilnorIni ini = Write(
      "[Printer1]\nTitle=A\nDisk1Tag=R\nDisk2Tag=E\n[Printer2]\nTitle=B\nDisk1Tag=Other\n"
      "[R]\nTitle=Radio\nImage1=r1.img\nImage3=r3.img\n[E]\nImage1=e1.img\n[Other]\nImage1=o.img\n");
  // Unlike the Text keys, a gap does not end the images: Image2 is missing and r3.img is still
  // listed. Drive 1 comes before drive 2, and a section without a title counts too.
  EXPECT_EQ(ini.ModelImages(0), (std::vector<std::string>{"r1.img", "r3.img", "e1.img"}));
  EXPECT_EQ(ini.ModelImages(1), (std::vector<std::string>{"o.img"}));
  // An index past the last model gives an empty list.
  EXPECT_TRUE(ini.ModelImages(5).empty());
}

TEST_F(KilnorIniTest, ArbitraryFilesAreReadWithinTheirCapacities) {
  // The fixed seed makes the same 300 files on every run, so a failure can be repeated.
  std::mt19937 rng(45);
  const std::string alphabet = "[]=;\"'\r\n \tPrinter1TitleDisk1TagTextImage0123456789";
  for (int round = 0; round < 300; ++round) {
    std::string text(rng() % 2000, ' ');
    // About three characters in four come from the alphabet, which makes section and key fragments
    // likely; the rest are arbitrary bytes, zero included.
    for (char& c : text) c = rng() % 4 ? alphabet[rng() % alphabet.size()] : char(rng());
    KilnorIni ini = Write(text);
    const auto models = ini.ModelTitles();
    ASSERT_LE(models.size(), 99u);
    for (const auto& m : models) ASSERT_LE(m.size(), kIniTextCapacity);
    // Asked even when the file yielded no model, so a tag that is missing or nonsense has to be
    // bearable too.
    const KilnorDrive d = ini.Drive(ini.DriveTag(0, 1));
    ASSERT_LE(d.title.size(), kIniTextCapacity);
    for (int i = 0; i < 3; ++i) ASSERT_LE(ini.Image(ini.DriveTag(0, 1), i).size(), kIniImageCapacity);
  }
}

TEST_F(KilnorIniTest, DrivePasswordsAreStoredAsHashesAndComparedExactly) {
  CProfile profile("QRT Kilnor", "kilnor");
  // With nothing stored, even an empty entry must not unlock.
  EXPECT_FALSE(CheckDrivePassword(profile, ""));
  EXPECT_FALSE(CheckDrivePassword(profile, "anything"));  // none set: locked
  EXPECT_TRUE(SetDrivePassword(profile, 1, "Kestro9"));
  // Nine characters is the longest password accepted; the ten on the next line are refused, as are
  // a drive other than 1 or 2 and an empty password.
  EXPECT_TRUE(SetDrivePassword(profile, 2, "123456789"));
  EXPECT_FALSE(SetDrivePassword(profile, 1, "1234567890"));
  EXPECT_FALSE(SetDrivePassword(profile, 3, "x"));
  EXPECT_FALSE(SetDrivePassword(profile, 1, ""));
  const std::string stored = profile.GetProfileString("Settings", "Password1");
  EXPECT_EQ(stored.find("Kestro9"), std::string::npos);
  EXPECT_EQ(stored.rfind("$argon2", 0), 0u);
  const struct {
    const char* typed;
    bool right;
  } cases[] = {{"Kestro9", true}, {"kestro9", false}, {"Kestro9 ", false}, {"123456789", true},
               {"12345678", false}, {"", false}};
  // The check takes no drive number, so either stored password matches. That Kestro9 still does
  // shows that the refused calls above left drive 1's password in place.
  for (const auto& c : cases) EXPECT_EQ(CheckDrivePassword(profile, c.typed), c.right) << c.typed;
}

TEST_F(KilnorIniTest, SetPasswordCommandStoresTheHashWithoutDisplay) {
  // As from a console or an ssh login: no display and no Qt platform named.
  // The password comes on standard input; each run sets one of the two.
  const struct {
    const char* which;
    // The second input ends in CR LF. Had the CR been kept, the password would be ten characters
    // long and be refused.
    const char* input;
  } runs[] = {{"1", "Kestro9\n"}, {"2", "123456789\r\n"}};
  for (const auto& r : runs) {
    zeltest::write_text(root_ / "password.in", r.input);
    // env removes the display variables for the child alone, and --machine points it at this
    // test's folder, so its hashes land in the profile read below.
    zeltest::ToolRun kilnor("/usr/bin/env",
                            {"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM", std::getenv("KILNOR"),
                             "--machine", root_.string(), "--set-password", r.which},
                            true, (root_ / "password.in").string());
    // Output is read to its end before the wait, so the child cannot block on a full pipe.
    std::string output;
    while (auto l = kilnor.line()) output += *l + "\n";
    EXPECT_EQ(kilnor.wait().value_or(-1), 0) << output;
    EXPECT_EQ(output, "") << r.which;
  }
  CProfile profile("QRT Kilnor", "kilnor");
  for (const char* value : {"Password1", "Password2"})
    EXPECT_EQ(profile.GetProfileString("Settings", value).rfind("$argon2", 0), 0u) << value;
  const struct {
    const char* typed;
    bool right;
  } cases[] = {{"Kestro9", true}, {"123456789", true}, {"123456789\r", false}, {"kestro9", false}, {"", false}};
  for (const auto& c : cases) EXPECT_EQ(CheckDrivePassword(profile, c.typed), c.right) << c.typed;
}

// kilnor --set-password run from a shell under a file-size limit (SIGXFSZ
// at its default; kilnor sets it aside) cannot store the hash: it says so
// with the system's cause, and the password that was there stays.
TEST_F(KilnorIniTest, SetPasswordCommandNamesWhyThePasswordWasNotStored) {
  CProfile profile("QRT Kilnor", "kilnor");
  // Stored by the test process itself, which has no such limit, so there is an earlier password to
  // lose.
  ASSERT_TRUE(SetDrivePassword(profile, 1, "Kestro9"));
  zeltest::write_text(root_ / "password.in", "Other12\n");
  // The limit is set in a shell that then becomes kilnor through exec, so it binds the child and
  // not the test. With bash -c the first argument after the script is $0, here the program, and
  // "$@" holds its options.
  zeltest::ToolRun kilnor("/bin/bash",
                          {"-c", "ulimit -f 1 && exec /usr/bin/env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "
                                 "\"$0\" \"$@\"",
                           std::getenv("KILNOR"), "--machine", root_.string(), "--set-password", "1"},
                          true, (root_ / "password.in").string());
  std::string output;
  while (auto l = kilnor.line()) output += *l + "\n";
  EXPECT_EQ(kilnor.wait().value_or(-1), 1) << output;
  // The cause is taken from the system's own message for the error, so the wording matches on any
  // C library.
  EXPECT_EQ(output, "kilnor: the password could not be stored (" +
                        std::make_error_code(std::errc::file_too_large).message() + ")\n");
  // A failed store must leave the old hash whole: the old password still opens and the new one
  // does not.
  EXPECT_TRUE(CheckDrivePassword(profile, "Kestro9"));
  EXPECT_FALSE(CheckDrivePassword(profile, "Other12"));
}

}  // namespace
