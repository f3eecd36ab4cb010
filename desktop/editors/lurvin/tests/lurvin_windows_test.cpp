// The decode-settings editor's real windows, driven in-process with QTest:
// the terminal from the command line and the profile, the maker and model
// lists from the catalogue, what a saved file holds (read again by the
// hand-held engine's reader), numbers brought into range, the question
// about saving, a file that switches a symbology off, a change of terminal,
// more options than the ten first groups, dropped files, the About box and
// the file type registered for the program.
#include <gtest/gtest.h>
#include <zeltest/patience.h>
#include <stdlib.h>

#include <QDropEvent>
#include <QMimeData>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolBar>
#include <QUrl>
#include <fstream>

#include "engine_reading.h"
#include "lurvin_hands.h"
#include "lurvin_program.h"
#include "platform/gui.h"
#include "platform/registry.h"
#include "profile.h"
#include "program_fixture.h"
#include "shell_types.h"

using namespace zeltest;
namespace fs = std::filesystem;
namespace reg = plat::reg;

namespace {


class LurvinWindows : public LurvinProgram {
 protected:
  // A catalogue with two makers (a third has no folder), models of which
  // one is hidden, and a decode.txt for Acme M1.
  void two_makers() {
    write_text(site_ / "terminal" / "rffiles.txt",
               "[Acme;M1;R;SELVO]\n[Acme;M2;R;SELVO]\n[Acme;~Hidden;R;SELVO]\n[Acme;*;R;5250]\n"
               "[Stellum;Tolvix;Spectrum-24;SELVO]\n[Ghost;G1;R;SELVO]\n[*;Any;R;SELVO]\n");
    fs::create_directories(site_ / "terminal" / "Stellum");
    write_text(site_ / "terminal" / "Acme" / "M1" / "decode.txt",
               "dc_code39_state,-1,-1,Code 39 (M1);\ndc_code39_minlen,2,30,-1;\ndc_code39_red,-1,-1,-1;\n");
  }
  void save_as(const fs::path& p) {
    answers("FILE\tSave As\t" + p.string() + "\n");
    gui([] { hands::command(ID_FILE_SAVE_AS); });
  }
  std::string text_of(const fs::path& p) {
    std::string s = read_text(p), out;
    for (char c : s)
      if (c != '\r') out += c;
    return out;
  }
};

using hands::lines;
using hands::options;
using lurvin_test::engine_read;

TEST_F(LurvinWindows, TheCommandLineChoosesTheTerminalAndTheProfileKeepsIt) {
  two_makers();
  SetProgramProfile("Brevann", kLurvinProfile);
  ProgramProfile()->WriteProfileString("Settings", "Manufacturer", "Stellum");
  ProgramProfile()->WriteProfileString("Settings", "Terminal", "Tolvix");
  ProgramProfile()->WriteProfileInt("Settings", "ShowAll", 3);
  // Flag letters in either case, with "/" or "-".
  start({"/MAcme", "-tM1"});
  gui([&] {
    auto& f = hands::view()->Form();
    EXPECT_EQ(f.id1003->currentText(), "Acme");
    EXPECT_EQ(f.id1004->currentText(), "M1");
    QStringList makers, models;
    for (int i = 0; i < f.id1003->count(); ++i) makers << f.id1003->itemText(i);
    for (int i = 0; i < f.id1004->count(); ++i) models << f.id1004->itemText(i);
    EXPECT_EQ(makers, (QStringList{"Acme", "Stellum"}));
    EXPECT_EQ(models, (QStringList{"M1", "M2"}));
    EXPECT_TRUE(f.id1003->isVisible());
    EXPECT_FALSE(f.id1165->isVisible());
    // M1's decode.txt: one symbology, relabelled, with two of its options.
    EXPECT_EQ(lines(), std::vector<std::string>{"[ ] Code 39 (M1)"});
    EXPECT_EQ(options(), (std::vector<std::string>{"Minimum length = 2", "Require two scans = 0"}));
    EXPECT_EQ(hands::frame()->windowTitle(), "lurvin - DovaClient Decoder Control");
  });
  stop();
  CProfile p("Brevann", "lurvin");
  EXPECT_EQ(p.GetProfileString("Settings", "Manufacturer"), "Acme");
  EXPECT_EQ(p.GetProfileString("Settings", "Terminal"), "M1");
  EXPECT_EQ(p.GetProfileInt("Settings", "ShowAll", -1), 3);
  // The file type is the program's.
  EXPECT_EQ(reg::get_string(plat::HKEY_CLASSES_ROOT, ".sdc", ""), "Lurvin.Document");
  EXPECT_EQ(reg::get_string(plat::HKEY_CLASSES_ROOT, "Lurvin.Document", ""), "lurvin Document");
  EXPECT_EQ(reg::get_string(plat::HKEY_CLASSES_ROOT, "Lurvin.Document\\shell\\open\\command", ""),
            "\"/opt/zelce/lurvin\" \"%1\"");
  EXPECT_EQ(reg::get_string(plat::HKEY_CLASSES_ROOT, "Lurvin.Document\\DefaultIcon", ""), "/opt/zelce/lurvin,1");
}

TEST_F(LurvinWindows, AnExtensionOfAnotherProgramIsLeftToIt) {
  struct Case {
    std::optional<std::string> before, after;
  } cases[] = {{std::nullopt, "Lurvin.Document"}, {"", "Lurvin.Document"}, {"Other.Type", "Other.Type"}};
  for (const Case& c : cases) {
    reg::delete_key(plat::HKEY_CLASSES_ROOT, ".sdc");
    if (c.before) reg::set_string(plat::HKEY_CLASSES_ROOT, ".sdc", "", *c.before);
    EXPECT_TRUE(RegisterShellFileTypes(CDocTemplate(kLurvinTemplate), "/x/lurvin"));
    EXPECT_EQ(reg::get_string(plat::HKEY_CLASSES_ROOT, ".sdc", ""), c.after);
  }
  EXPECT_FALSE(RegisterShellFileTypes(CDocTemplate("Title\ndoc"), "/x/y")) << "no registry type";
}

TEST_F(LurvinWindows, TheMakerListFollowsTheCatalogue) {
  struct Case {
    std::string name;
    std::optional<std::string> catalogue;  // nullopt: none
    std::vector<std::string> folders;
    std::vector<std::string> boxes;  // expected texts, in order
    bool combo_enabled, static_shown;
    std::string maker, model;
    size_t symbologies;
  } cases[] = {
      {"no catalogue", std::nullopt, {}, {"Error opening rffiles.txt:  No such file or directory"}, false, false, "",
       "", 22},
      {"no maker folder", "[Acme;M1;R;SELVO]\n", {}, {"Error reading rffiles.txt"}, false, false, "", "", 22},
      {"single maker", "[Acme;M2;R;SELVO]\n[Acme;M1;R;SELVO]\n", {"Acme"}, {}, true, true, "Acme", "M1", 22},
      {"two makers", "[Zeta;Z;R;SELVO]\n[Acme;M1;R;SELVO]\n", {"Acme", "Zeta"}, {}, true, false, "Acme", "M1", 22},
  };
  for (const Case& c : cases) {
    fs::remove_all(site_ / "terminal");
    fs::remove(root_ / ".machine" / "boxes.log");
    if (c.catalogue) write_text(site_ / "terminal" / "rffiles.txt", *c.catalogue);
    for (const std::string& f : c.folders) fs::create_directories(site_ / "terminal" / f);
    start();
    gui([&] {
      auto& f = hands::view()->Form();
      EXPECT_EQ(f.id1003->isEnabled(), c.combo_enabled) << c.name;
      EXPECT_EQ(f.id1004->isEnabled(), c.combo_enabled) << c.name;
      EXPECT_EQ(f.id1165->isVisible(), c.static_shown) << c.name;
      EXPECT_EQ(f.id1003->isVisible(), !c.static_shown) << c.name;
      if (c.static_shown) {
        EXPECT_EQ(f.id1165->text().toStdString(), c.maker) << c.name;
      }
      EXPECT_EQ(TheLurvinApp()->m_maker, c.maker) << c.name;
      EXPECT_EQ(TheLurvinApp()->m_model, c.model) << c.name;
      EXPECT_EQ(lines().size(), c.symbologies) << c.name;
    });
    std::string log = boxes();
    size_t at = 0;
    for (const std::string& b : c.boxes) {
      at = log.find(b, at);
      EXPECT_NE(at, std::string::npos) << c.name << ": " << b << "\n" << log;
    }
    // One box for each cause, no more.
    EXPECT_EQ(size_t(std::count(log.begin(), log.end(), '\n')), c.boxes.size()) << c.name << "\n" << log;
    stop();
    ProgramProfile()->DeleteProfileSection("Settings");
  }
}

TEST_F(LurvinWindows, ASavedFileHoldsTheCheckedSymbologiesWithTheirOptions) {
  start();
  // Select All with only the first line ever shown: Codabar's minimum
  // length was brought into range (1), Code 39's was never shown (0).
  gui([] { QTest::mouseClick(hands::view()->Form().id1001, Qt::LeftButton); });
  fs::path all = root_ / "all.sdc";
  save_as(all);
  std::string text = text_of(all);
  EXPECT_NE(text.find("dc_codabar_state=1;\ndc_codabar_minlen=1;\ndc_codabar_maxlen=20;\n"), std::string::npos);
  EXPECT_NE(text.find("dc_code39_state=1;\ndc_code39_minlen=0;\ndc_code39_maxlen=20;\n"), std::string::npos);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 99);

  // A new document with only Code 39 checked, selected once.
  answers("*\tSave changes*\tNO\n");
  gui([] {
    hands::command(ID_FILE_NEW);
    EXPECT_TRUE(hands::set_checked("Code 39", true));
    EXPECT_TRUE(hands::tick("Transmit check char", true));
    EXPECT_TRUE(hands::type_number("Maximum length", 48));
  });
  fs::path one = root_ / "one.sdc";
  save_as(one);
  EXPECT_EQ(text_of(one),
            "dc_code39_state=1;\ndc_code39_minlen=1;\ndc_code39_maxlen=48;\ndc_code39_red=0;\ndc_code39_chkb=0;\n"
            "dc_code39_chkc=1;\ndc_code39_depend=0;\ndc_code39_xmitss=0;\n");
  std::string e = engine_read(one).out;
  EXPECT_NE(e.find("decoder  3 state=1 min=1 max=48 depend=0"), std::string::npos) << e;
  EXPECT_NE(e.find("option 100 = 1"), std::string::npos) << e;
  gui([&] {
    EXPECT_FALSE(hands::doc()->IsModified());
    EXPECT_EQ(hands::frame()->windowTitle().toStdString(), "one.sdc - DovaClient Decoder Control")
        << hands::doc()->GetPathName() << "\n" << boxes();
  });
}

TEST_F(LurvinWindows, ShowingANumberBringsItIntoRangeWithoutMarkingTheDocument) {
  start();
  gui([] {
    // The first line is shown when the document starts: Codabar's minimum
    // length shows 1 while the document still holds 0. Taken over when
    // another line is chosen, the value shown is no change of the user's.
    EXPECT_EQ(hands::view()->Display(), "Codabar");
    EXPECT_EQ(options()[0], "Minimum length = 1");
    EXPECT_FALSE(hands::doc()->IsModified());
    ASSERT_TRUE(hands::select("Code 11"));
    EXPECT_FALSE(hands::doc()->IsModified());
    EXPECT_EQ(options()[0], "Minimum length = 4");
    // A number typed out of range is taken as typed and brought into range
    // when shown again; the spinner stops at the range's ends.
    EXPECT_TRUE(hands::type_number("Maximum length", 90));
    ASSERT_TRUE(hands::select("Code 39"));
    EXPECT_TRUE(hands::doc()->IsModified());
    ASSERT_TRUE(hands::select("Code 11"));
    EXPECT_EQ(options()[1], "Maximum length = 54");
    EXPECT_TRUE(hands::spin("Maximum length", 3));
    EXPECT_EQ(options()[1], "Maximum length = 54");
    EXPECT_TRUE(hands::spin("Minimum length", -2));
    EXPECT_EQ(options()[0], "Minimum length = 4");
    EXPECT_TRUE(hands::spin("Minimum length", 2));
    EXPECT_EQ(options()[0], "Minimum length = 6");
  });
}

TEST_F(LurvinWindows, ClearingAllChecksAndClosingAsksWhetherToSave) {
  fs::path file = root_ / "two.sdc";
  write_text(file, "dc_code39_state=1;\r\ndc_code93_state=1;\r\nmine=4;\r\n");
  start({file.string()});
  gui([] {
    EXPECT_TRUE(hands::checked("Code 39"));
    EXPECT_TRUE(hands::checked("Code 93"));
    EXPECT_FALSE(hands::doc()->IsModified());
    QTest::mouseClick(hands::view()->Form().id1002, Qt::LeftButton);
    EXPECT_FALSE(hands::checked("Code 39"));
  });
  answers("*\tSave changes to*two.sdc?\tYES\n");
  bool closed = false;
  gui([&] { closed = hands::frame()->close(); });
  EXPECT_TRUE(closed);
  EXPECT_NE(boxes().find("Save changes to " + file.string() + "?"), std::string::npos) << boxes();
  // Nothing is checked any more: each symbology's line says so, in its
  // place; the line the editor has no row for stays.
  EXPECT_EQ(read_text(file), "dc_code39_state=0;\r\ndc_code93_state=0;\r\nmine=4;\r\n");
}

TEST_F(LurvinWindows, AFileThatSwitchesASymbologyOffKeepsItOff) {
  fs::path file = root_ / "off.sdc";
  write_text(file, "dc_code39_state=0;\r\ndc_code39_red=1;\r\ndc_code128_state=1;\r\n");
  start();
  // Opened by dropping it on the window; a question to save the document
  // shown before, should one come, is answered No.
  answers("*\tSave changes to lurvin?\tNO\n");
  gui([&] {
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(file.string()))});
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(hands::frame(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(hands::frame(), &drop);
    EXPECT_EQ(hands::doc()->GetPathName(), file.string());
    EXPECT_FALSE(hands::checked("Code 39"));
    EXPECT_TRUE(hands::checked("Code 128"));
    ASSERT_TRUE(hands::select("Code 39"));
    EXPECT_EQ(options()[2], "Require two scans = 1");
    hands::command(ID_FILE_SAVE);
  });
  // Saved unchanged, it comes back as it was.
  EXPECT_EQ(read_text(file), "dc_code39_state=0;\r\ndc_code39_red=1;\r\ndc_code128_state=1;\r\n");
  std::string e = engine_read(file).out;
  EXPECT_NE(e.find("decoder  3 state=0"), std::string::npos) << e;
  EXPECT_NE(e.find("decoder  2 state=1"), std::string::npos) << e;
  // Checked by the user, it is written with 1 in its line, and the options
  // the file did not set follow its last line at the values shown.
  gui([] {
    EXPECT_TRUE(hands::set_checked("Code 39", true));
    hands::command(ID_FILE_SAVE);
  });
  EXPECT_EQ(text_of(file),
            "dc_code39_state=1;\ndc_code39_red=1;\ndc_code39_chkb=0;\ndc_code39_chkc=0;\ndc_code39_xmitss=0;\n"
            "dc_code128_state=1;\n");
  // A file that cannot be read: the box, and a new document in its place.
  gui([&] { EXPECT_FALSE(hands::frame()->OpenDocumentFile((root_ / "none.sdc").string())); });
  EXPECT_NE(boxes().find("Error loading file.\\n(" + (root_ / "none.sdc").string() + ": No such file or directory)"),
            std::string::npos)
      << boxes();
  gui([] {
    EXPECT_EQ(hands::doc()->GetPathName(), "");
    EXPECT_EQ(hands::lines().size(), 22u);
    EXPECT_FALSE(hands::checked("Code 128"));
  });
}

TEST_F(LurvinWindows, ChangingTheTerminalNarrowsTheListAndKeepsAFilesValues) {
  two_makers();
  fs::path file = root_ / "acme.sdc";
  write_text(file, "dc_code93_state=1;\ndc_code39_red=1;\n");
  start({"/mAcme", "/tM2", file.string()});
  auto choose_model = [](const char* model) {
    auto* combo = hands::view()->Form().id1004;
    combo->setCurrentIndex(combo->findText(model));
    emit combo->activated(combo->currentIndex());
  };
  gui([&] {
    EXPECT_EQ(lines().size(), 22u);
    EXPECT_TRUE(hands::checked("Code 93"));
    EXPECT_TRUE(hands::set_checked("Code 11", true));
    choose_model("M1");
    EXPECT_EQ(TheLurvinApp()->m_model, "M1");
    EXPECT_EQ(lines(), std::vector<std::string>{"[x] Code 39 (M1)"});
    // The file's "Require two scans" switched Code 39 on with its lengths
    // 0, shown as read though M1's range starts at 2.
    EXPECT_EQ(options(), (std::vector<std::string>{"Minimum length = 0", "Require two scans = 1"}));
    choose_model("M2");
    EXPECT_EQ(lines().size(), 22u);
    EXPECT_TRUE(hands::checked("Code 93"));
    EXPECT_TRUE(hands::checked("Code 11")) << "the check made before the change is kept";
    EXPECT_TRUE(hands::doc()->IsModified());
    // The maker list: the first model of the other maker.
    auto* makers = hands::view()->Form().id1003;
    makers->setCurrentIndex(makers->findText("Stellum"));
    emit makers->activated(makers->currentIndex());
    EXPECT_EQ(TheLurvinApp()->m_maker, "Stellum");
    EXPECT_EQ(TheLurvinApp()->m_model, "Tolvix");
    EXPECT_EQ(hands::view()->Form().id1004->currentText(), "Tolvix");
  });
  // A new document's values return to their defaults.
  answers("*\tSave changes*\tNO\n");
  gui([&] {
    hands::command(ID_FILE_NEW);
    auto* makers = hands::view()->Form().id1003;
    makers->setCurrentIndex(makers->findText("Acme"));
    emit makers->activated(makers->currentIndex());
    choose_model("M2");
    EXPECT_TRUE(hands::set_checked("Code 93", true));
    choose_model("M1");
    choose_model("M2");
    EXPECT_FALSE(hands::checked("Code 93"));
  });
}

TEST_F(LurvinWindows, MoreOptionsThanTenGroupsScroll) {
  write_text(site_ / "terminal" / "rffiles.txt", "[Acme;Big;R;SELVO]\n");
  std::string d = "$Big,~,dc_big_state,0,0,0,1,0,0,0,0,~,~,~,~;\n";
  for (int i = 0; i < 13; ++i)
    d += "$Big,Option " + std::to_string(i) + ",dc_big_" + std::to_string(i) + ",0,0," + (i % 2 ? "1" : "2") +
         ",1,1,9,1,9,~,~,~,~;\n";
  d += "$Big,Last,dc_big_last,0,1,3,1,0,0,0,0,one,two,~,~;\n";
  write_text(site_ / "terminal" / "Acme" / "Big" / "decode.txt", d);
  start({"/mAcme", "/tBig"});
  gui([] {
    EXPECT_EQ(lines(), std::vector<std::string>{"[ ] Big"});
    EXPECT_EQ(hands::view()->Groups().size(), 14u);
    auto opts = options();
    ASSERT_EQ(opts.size(), 14u);
    EXPECT_EQ(opts[0], "Option 0 = 1");
    EXPECT_EQ(opts[13], "Last = two");
    auto& f = hands::view()->Form();
    EXPECT_GT(f.optionArea->height(), f.optionScroll->viewport()->height());
    // The scroll bar is shown once the area's layout has run.
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.optionScroll->verticalScrollBar()->isVisible(); }, zeltest::patience_ms()));
    EXPECT_TRUE(hands::choose("Last", "one"));
    EXPECT_TRUE(hands::type_number("Option 12", 7));
    EXPECT_TRUE(hands::set_checked("Big", true));
  });
  fs::path file = root_ / "big.sdc";
  save_as(file);
  std::string text = text_of(file);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 15);
  EXPECT_NE(text.find("dc_big_12=7;\ndc_big_last=0;\n"), std::string::npos) << text;
}

TEST_F(LurvinWindows, AboutBox) {
  start();
  gui([] {
    EXPECT_EQ(hands::frame()->FindCommand(ID_APP_ABOUT)->text(), "&About lurvin...");
  });
  plat::gui::run_async([] { hands::command(ID_APP_ABOUT); });
  ASSERT_TRUE(eventually([] { return shown("About lurvin"); }));
  EXPECT_EQ(value("About lurvin", "id100"), "DovaClient Scan Decoder Version 6.3.0\n");
  EXPECT_EQ(act({"press", "About lurvin", "id1"}).code, 0);
  EXPECT_TRUE(eventually([] { return !shown("About lurvin"); }));
  // The view's bars can be hidden and shown again.
  gui([] {
    auto* frame = hands::frame();
    hands::command(ID_VIEW_TOOLBAR);
    EXPECT_TRUE(frame->ToolBar()->isHidden());
    frame->UpdateCommands();
    EXPECT_FALSE(frame->FindCommand(ID_VIEW_TOOLBAR)->isChecked());
    hands::command(ID_VIEW_TOOLBAR);
    EXPECT_FALSE(frame->ToolBar()->isHidden());
    hands::command(ID_VIEW_STATUS_BAR);
    frame->UpdateCommands();
    EXPECT_FALSE(frame->FindCommand(ID_VIEW_STATUS_BAR)->isChecked());
  });
}

// A new document nobody changed is closed without a question, with the
// catalogue present (the terminal chosen from its lists) or not, at start
// and after File New; one that was changed is asked about.
TEST_F(LurvinWindows, ANewDocumentNobodyChangedClosesWithoutAQuestion) {
  struct Case {
    std::string name;
    bool catalogue, file_new;
  } cases[] = {{"catalogue, at start", true, false},
               {"catalogue, after New", true, true},
               {"no catalogue, at start", false, false}};
  for (const Case& c : cases) {
    fs::remove_all(site_ / "terminal");
    fs::remove(root_ / ".machine" / "boxes.log");
    if (c.catalogue) two_makers();
    answers("*\tSave changes*\tCANCEL\n");
    start();
    bool closed = false;
    gui([&] {
      if (c.file_new) hands::command(ID_FILE_NEW);
      EXPECT_FALSE(hands::doc()->IsModified()) << c.name;
      closed = hands::frame()->close();
    });
    EXPECT_TRUE(closed) << c.name;
    EXPECT_EQ(boxes().find("Save changes"), std::string::npos) << c.name << "\n" << boxes();
    stop();
    ProgramProfile()->DeleteProfileSection("Settings");
  }

  // Real changes are still asked about: a symbology checked, an option set.
  two_makers();
  for (int change = 0; change < 2; ++change) {
    fs::remove(root_ / ".machine" / "boxes.log");
    answers("*\tSave changes to lurvin?\tCANCEL\n");
    start();
    bool closed = true;
    gui([&] {
      if (change == 0) EXPECT_TRUE(hands::set_checked("Code 39 (M1)", true));
      else EXPECT_TRUE(hands::type_number("Minimum length", 5));
      closed = hands::frame()->close();
    });
    EXPECT_FALSE(closed) << "change " << change << " was not asked about";
    EXPECT_NE(boxes().find("Save changes to lurvin?"), std::string::npos) << boxes();
    answers("*\tSave changes to lurvin?\tNO\n");
    stop();
  }
}

// The terminal's own files may be written in a Windows code page: the
// labels and names decode.txt gives show as Latin-1 characters, as every
// dialog shows such bytes. A number left empty is refused where it was
// typed, with a box that names the option, and set back: the hand-held
// would read it as 0.
TEST_F(LurvinWindows, CodePageTextsShowAsLatin1AndAnEmptyNumberIsSetBack) {
  write_text(site_ / "terminal" / "rffiles.txt", "[Acme;M3;R;SELVO]\n");
  write_text(site_ / "terminal" / "Acme" / "M3" / "decode.txt",
             "dc_code39_state,-1,-1,Code 39 (s\xe9rie);\ndc_code39_minlen,1,30,Longueur mini (\xe9tiquette);\n");
  fs::path file = root_ / "latin.sdc";
  write_text(file, "dc_code39_state=1;\r\ndc_code39_minlen=4;\r\n");
  start({"/mAcme", "/tM3", file.string()});
  gui([&] {
    EXPECT_EQ(lines(), std::vector<std::string>{"[x] Code 39 (s\xc3\xa9rie)"});
    ASSERT_TRUE(hands::select("Code 39 (s\xc3\xa9rie)"));
    EXPECT_EQ(options(), std::vector<std::string>{"Longueur mini (\xc3\xa9tiquette) = 4"});
    if (const char* out = std::getenv("LURVIN_SHOTS")) hands::frame()->grab().save(QString(out) + "/latin-labels.png");
    auto* g = hands::group("Longueur mini (\xc3\xa9tiquette)");
    ASSERT_NE(g, nullptr);
    g->edit->setFocus();
    g->edit->selectAll();
    QTest::keyClick(g->edit, Qt::Key_Backspace);
    ASSERT_TRUE(g->edit->text().isEmpty());
  });
  gui([] { hands::command(ID_FILE_SAVE); });
  EXPECT_NE(boxes().find("Code 39: Longueur mini (\xc3\xa9tiquette) needs a number: the hand-held would read the "
                         "value as 0. It is set back to 4."),
            std::string::npos)
      << boxes();
  gui([] { EXPECT_EQ(options(), std::vector<std::string>{"Longueur mini (\xc3\xa9tiquette) = 4"}); });
  EXPECT_EQ(read_text(file), "dc_code39_state=1;\r\ndc_code39_minlen=4;\r\n");
}

}  // namespace
