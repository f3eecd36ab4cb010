// A configuration opened and saved again comes back as it was, in the
// shipped configuration home: the keys the desktop has no field for go back
// whole and in their order however many there are; a document nobody
// changed is closed (by Open, New or the program's end) without the
// question whether to save it, while a real edit still asks; and what a
// save cut short left beside its file (a new file whose writer was killed)
// is removed by the next save of that file or the next start, never while
// its writer still runs.
#include <gtest/gtest.h>

#include <QCheckBox>

#include "corvala_fixture.h"
#include "page_visits.h"
#include "platform/files.h"
#include "stalled_writer.h"

namespace corvtest {
namespace {

constexpr const char* kSaveQuestion = "Save changes to";

class RoundTrip : public CorvalaTest {
 protected:
  void SetUp() override {
    CorvalaTest::SetUp();
    shipped_home();
    ASSERT_FALSE(fs::exists(site_ / "terminal" / "u_msgs.txt")) << "the shipped home has no message file";
    choice("Brevann", "SimCE", "Sim", EMUL_5250);
    ProgramProfile()->WriteProfileInt("Settings", "Advanced", 1);
    ProgramProfile()->WriteProfileInt("Settings", "LoadLastConfig", 0);
    // Any question whether to save is answered No, so that a question
    // asked leaves the file alone and shows in the box log.
    answers(std::string("Dova Client Manager\t") + kSaveQuestion + "*\tNO\n");
  }

  // File > Open with the chooser answered with `file`.
  void open(const fs::path& file) {
    open_document(file, std::string("Dova Client Manager\t") + kSaveQuestion + "*\tNO\n");
  }
  std::string doc_path() {
    std::string p;
    gui([&] { p = doc()->GetPathName(); });
    return p;
  }
  // Every tab of the view's sheet clicked in turn, as a person looks
  // through the pages, and back to the first.
  void visit_every_page() {
    gui([&] { click_every_tab(view()->Sheet()); });
  }
  size_t questions() { return count(boxes(), kSaveQuestion); }
};

// ---------------------------------------------------------- unknown keys

TEST_F(RoundTrip, EveryUnknownKeyGoesBackWholeAndInItsOrder) {
  // Sixty keys of the hand-held's, one with a value of 200 characters, one
  // line without a key, and a key longer than any field.
  std::string unknown;
  for (int i = 1; i <= 60; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "unk%02d", i);
    unknown += std::string(name) + "=" + (i == 30 ? std::string(200, 'v') : "value" + std::to_string(i)) + ";\r\n";
  }
  unknown += "=novalue;\r\n";
  unknown += "InactivityTimeoutOfTheScannerTrigger=30;\r\n";
  write_text(site_ / "doc.cf", "emul=5250;\r\nmfg=Brevann;\r\nterminal=SimCE;\r\nradio=Sim;\r\n" + unknown);
  ASSERT_TRUE(launch({"/nologo", (site_ / "doc.cf").string()}));
  command(ID_FILE_SAVE);
  std::string saved = read_text(site_ / "doc.cf");
  ASSERT_GE(saved.size(), unknown.size());
  // Written after every known key, exactly as read.
  EXPECT_EQ(saved.substr(saved.size() - unknown.size()), unknown);
  EXPECT_EQ(saved.find("unk01="), saved.size() - unknown.size());
  // Opened again (after another document) and saved, the file stays the
  // same to the byte.
  command(ID_FILE_NEW);
  open(site_ / "doc.cf");
  command(ID_FILE_SAVE);
  EXPECT_EQ(read_text(site_ / "doc.cf"), saved);
}

// ------------------------------------------------------ untouched document

TEST_F(RoundTrip, ADocumentNobodyChangedClosesWithoutTheQuestion) {
  // Short files as a person writes them, one per emulation family, and a
  // whole file as the program saves it.
  const std::pair<const char*, std::string> files[] = {
      {"vt.cf", "emul=vt220;\r\nhostaddr=10.1.1.1;\r\nlang=english;\r\n"},
      {"ibm3270.cf", "emul=3270;\r\nlang=english;\r\ndbg=0;\r\n"},
      {"ibm5250.cf", "emul=5250;\r\nlang=english;\r\npingka=5;\r\nreprint=0;\r\n"},
  };
  for (auto& [name, text] : files) write_text(site_ / name, text);
  // The simulated CE terminal with the Advanced pages, and a Symbol DOS
  // terminal with its Standard pages (whose IBM page shows the file's
  // reprint "0" as "no").
  struct Terminal {
    const char* maker;
    const char* model;
    const char* radio;
    bool advanced;
  } terminals[] = {
      {"Brevann", "SimCE", "Sim", true},
      {"Symbol", "3840-46", "Spectrum-24", false},
  };
  for (const Terminal& t : terminals) {
    SCOPED_TRACE(std::string(t.maker) + " " + t.model);
    close();
    choice(t.maker, t.model, t.radio, EMUL_5250);
    ProgramProfile()->WriteProfileInt("Settings", "Advanced", t.advanced ? 1 : 0);
    ASSERT_TRUE(launch());
    gui([&] { ASSERT_TRUE(doc()->DoSave((site_ / "whole.cf").string())); });
    ASSERT_NE(read_text(site_ / "whole.cf").find("lang=english;"), std::string::npos);

    std::vector<fs::path> all = {site_ / "whole.cf"};
    for (auto& f : files) all.push_back(site_ / f.first);
    for (const fs::path& file : all) {
      SCOPED_TRACE(file.filename().string());
      std::string before = read_text(file);
      // Opened, then another opened; opened, then New; opened, every page
      // looked at, then the program's end asks (SaveModified).
      const std::pair<const char*, std::function<void()>> steps[] = {
          {"open another", [&] { open(site_ / "whole.cf"); }},
          {"new", [&] { command(ID_FILE_NEW); }},
          {"every page, then the end",
           [&] {
             visit_every_page();
             gui([&] { ASSERT_TRUE(doc()->SaveModified()); });
           }},
      };
      for (auto& [step, run] : steps) {
        open(file);
        size_t asked = questions();
        run();
        EXPECT_EQ(questions(), asked) << step << "\n" << boxes();
        EXPECT_EQ(read_text(file), before) << step;
      }
    }
  }
}

TEST_F(RoundTrip, ARealEditStillAsksAndYesSavesIt) {
  write_text(site_ / "doc.cf", "emul=5250;\r\nrvid=on;\r\n");
  ASSERT_TRUE(launch({"/nologo", (site_ / "doc.cf").string()}));
  // Reverse Video cleared on the Display page, as a person clicks it.
  gui([&] {
    CRulePage* display = show_page(view()->Sheet(), "Display");
    ASSERT_NE(display, nullptr);
    auto* reverse = qobject_cast<QCheckBox*>(display->Control("rvid"));
    ASSERT_NE(reverse, nullptr);
    ASSERT_TRUE(reverse->isChecked());
    reverse->click();
    ASSERT_FALSE(reverse->isChecked());
  });
  size_t asked = questions();
  command(ID_FILE_NEW);
  EXPECT_EQ(questions(), asked + 1) << boxes();
  EXPECT_EQ(read_text(site_ / "doc.cf"), "emul=5250;\r\nrvid=on;\r\n");  // answered No

  // The same edit answered Yes is saved.
  open(site_ / "doc.cf");
  gui([&] {
    qobject_cast<QCheckBox*>(show_page(view()->Sheet(), "Display")->Control("rvid"))->click();
  });
  answers(std::string("Dova Client Manager\t") + kSaveQuestion + "*doc.cf?\tYES\n");
  command(ID_FILE_NEW);
  EXPECT_EQ(questions(), asked + 2) << boxes();
  EXPECT_NE(read_text(site_ / "doc.cf").find("rvid=off;\r\n"), std::string::npos);
}

// ------------------------------------------------- saves cut short

TEST_F(RoundTrip, WhatASaveCutShortLeftGoesAtTheNextStartOrSave) {
  write_text(site_ / "doc.cf", "emul=5250;\r\n");
  std::error_code ec;
  // Killed while saving: its new file stays in the home until the program
  // starts again.
  StalledWriter killed(site_ / "doc.cf");
  ASSERT_FALSE(killed.new_file.empty());
  killed.kill();
  ASSERT_TRUE(fs::exists(killed.new_file, ec));
  // Another program saving the same file right now.
  StalledWriter busy(site_ / "doc.cf");
  ASSERT_FALSE(busy.new_file.empty());
  ASSERT_TRUE(launch({"/nologo", (site_ / "doc.cf").string()}));
  EXPECT_FALSE(fs::exists(killed.new_file, ec)) << "the start removes what a killed save left";
  EXPECT_TRUE(fs::exists(busy.new_file, ec)) << "a running save's new file stays";

  // A save cut short while the program runs: the next save removes it.
  StalledWriter killed_again(site_ / "doc.cf");
  ASSERT_FALSE(killed_again.new_file.empty());
  killed_again.kill();
  command(ID_FILE_SAVE);
  EXPECT_FALSE(fs::exists(killed_again.new_file, ec)) << "the next save removes what a killed save left";
  EXPECT_TRUE(fs::exists(busy.new_file, ec));
  EXPECT_NE(read_text(site_ / "doc.cf").find("emul=5250;\r\n"), std::string::npos);
  // Once the other program is gone, its new file goes with the next save.
  busy.kill();
  command(ID_FILE_SAVE);
  for (const std::string& n : plat::list_dir(site_)) EXPECT_EQ(n.find(".new-"), std::string::npos) << n;
}

}  // namespace
}  // namespace corvtest
