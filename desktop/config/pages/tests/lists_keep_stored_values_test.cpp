// A drop-down list of a settings page (or of a dialog a page opens) whose
// entries do not hold the value the configuration has shows what the
// hand-held reads from it (a text the hand-held takes as it is, as an entry
// of its own; a word it refuses or reads as another, as the entry it reads),
// leaves the key as it is when the page is left, and the next save writes
// the line unchanged, while an entry the user chooses still takes its place. Run in-process on the real view: the
// shipped configuration home (no message file, so an empty Language list)
// and every list of every page set and terminal kind.
#include <gtest/gtest.h>

#include <QTabBar>
#include <QTabWidget>
#include <QtTest/QTest>

#include "corvala_fixture.h"
#include "settings_pages.h"

namespace corvtest {
namespace {

class ListsKeep : public CorvalaTest {
 protected:
  // The tab titled `caption` clicked as a person clicks it; the page.
  CRulePage* click_tab(const char* caption) {
    CRulePage* out = nullptr;
    gui([&] {
      CPropertySheet* s = view()->Sheet();
      QTabBar* bar = s->TabControl()->tabBar();
      for (int i = 0; i < bar->count(); ++i)
        if (bar->tabText(i) == caption) {
          QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(i).center());
          out = qobject_cast<CRulePage*>(s->GetActivePage());
        }
    });
    EXPECT_NE(out, nullptr) << caption;
    return out;
  }
  std::vector<std::string> tab_titles() {
    std::vector<std::string> out;
    gui([&] {
      QTabBar* bar = view()->Sheet()->TabControl()->tabBar();
      for (int i = 0; i < bar->count(); ++i) out.push_back(bar->tabText(i).toStdString());
    });
    return out;
  }
  // What a list shows, and its entries.
  std::string shows(CRulePage* p, const char* key) {
    std::string v;
    gui([&] {
      auto* c = p->Combo(key);
      v = c ? c->currentText().toStdString() : "<no list>";
    });
    return v;
  }
  bool modified() {
    bool m = true;
    gui([&] { m = doc()->IsModified(); });
    return m;
  }
};

// ------------------------------------------------ the shipped home

class ShippedHome : public ListsKeep {
 protected:
  void SetUp() override {
    ListsKeep::SetUp();
    shipped_home();
    choice("Brevann", "SimCE", "Sim", EMUL_5250);
    ProgramProfile()->WriteProfileInt("Settings", "Advanced", 1);
    ProgramProfile()->WriteProfileInt("Settings", "LoadLastConfig", 0);
  }
};

TEST_F(ShippedHome, TheLanguageStaysThroughTheDisplayPageAndTheSave) {
  // A whole file as the program writes it, with its language.
  ASSERT_TRUE(launch());
  gui([&] { ASSERT_TRUE(doc()->DoSave((site_ / "doc.cf").string())); });
  const std::string saved = read_text(site_ / "doc.cf");
  ASSERT_NE(saved.find("lang=english;\r\n"), std::string::npos);
  close();

  struct Home {
    const char* name;
    const char* messages;  // terminal\u_msgs.txt, null for none
    const char* entries;   // the list's entries, the kept value among them
  } homes[] = {
      {"without a message file", nullptr, "english"},
      {"with other languages", "lang=german;\r\nmsg1=Hallo;\r\nlang=french;\r\n", "english,french,german"},
  };
  for (const Home& h : homes) {
    SCOPED_TRACE(h.name);
    std::error_code ec;
    fs::remove(site_ / "terminal" / "u_msgs.txt", ec);
    if (h.messages) write_text(site_ / "terminal" / "u_msgs.txt", h.messages);
    ASSERT_TRUE(launch({"/nologo", (site_ / "doc.cf").string()}));
    CRulePage* display = click_tab("Display");
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(shows(display, "lang"), "english");
    std::string entries;
    gui([&] {
      auto* c = display->Combo("lang");
      for (int i = 0; i < c->count(); ++i) entries += (i ? "," : "") + c->itemText(i).toStdString();
    });
    // The page's controls show once the queued show of the page has run.
    EXPECT_TRUE(eventually([&] {
      bool shown_now = false;
      gui([&] { shown_now = display->Control("lang")->isVisible(); });
      return shown_now;
    }));
    gui([&] { shot(view()->window(), std::string("display-language-") + (h.messages ? "other" : "empty") + ".png"); });
    EXPECT_EQ(entries, h.entries);
    click_tab("Keyboard");
    EXPECT_EQ(key("lang"), "english");
    EXPECT_FALSE(modified()) << "looking at a page changes nothing";
    command(ID_FILE_SAVE);
    EXPECT_EQ(read_text(site_ / "doc.cf"), saved);
    close();
  }

  // A language the user chooses is the one saved.
  ASSERT_TRUE(launch({"/nologo", (site_ / "doc.cf").string()}));
  CRulePage* display = click_tab("Display");
  gui([&] {
    auto* c = display->Combo("lang");
    c->setFocus();
    c->setCurrentIndex(c->findText("german"));
  });
  click_tab("Keyboard");
  EXPECT_TRUE(modified());
  command(ID_FILE_SAVE);
  std::string chosen = read_text(site_ / "doc.cf");
  EXPECT_NE(chosen.find("lang=german;\r\n"), std::string::npos) << chosen;
  EXPECT_EQ(chosen.find("lang=english;"), std::string::npos);
}

// ------------------------------------------------ every list

// A value that no entry of its list holds (no entry is equal to it or
// begins with it), on the page that shows it, and what the list shows for
// it: the hand-held's reading (the value itself when the hand-held takes it
// as it is).
struct Odd {
  const char* page;  // tab title; "Advanced 3270 Keyboard" for the dialog
  const char* key;
  const char* value;
  const char* shown = nullptr;  // null: the value itself
};

struct Case {
  const char* name;
  const char* maker;
  const char* model;
  const char* radio;
  int emul;
  bool advanced;
  std::vector<Odd> odd;
  const char* extra = "";  // further lines of the file
};

const Case kCases[] = {
    {"VT advanced pages",
     "Symbol",
     "3840-46",
     "Spectrum-24",
     EMUL_VT220,
     true,
     {{"Keyboard", "casecnv", "title", "none"},   {"Keyboard", "tamblin", "gonekeys"}, {"Keyboard", "kmacro", "gonemacro"},
      {"Keyboard", "cmode", "line", "char"},      {"Display", "cursor", "blink", "hard"},      {"Display", "lang", "klingon"},
      {"Display", "sclm", "page", "half"},        {"Display", "dspmap", "gonemap"},    {"Display", "quad", "auto", "on"},
      {"Display", "dialog", "gonescript"}, {"Display", "tsf", "goneformat"},   {"Scanner", "sctl", "gonedecode"},
      {"Scanner", "ravelin", "goneedit"}, {"Scanner", "scanmap", "gonescan"},  {"Scanner", "sahed", "30"},
      {"Scanner", "stype", "Imager", "Laser"},     {"Scanner", "strip", "dash", "off"},        {"Alarm", "bellmode", "chime", "bell"},
      {"Alarm", "volume", "mid", "low"},         {"Printer", "pinit", "goneinit"},    {"Printer", "ptype", "zebra9", "none"}}},
    {"3270 advanced pages and the Advanced 3270 Keyboard dialog",
     "Symbol",
     "3840-46",
     "Spectrum-24",
     EMUL_3270,
     true,
     {{"Alarm", "altbel", "rev", "off"},
      {"Printer", "pdsconv", "lf"},
      {"Advanced 3270 Keyboard", "key_atr", "pf99"},
      {"Advanced 3270 Keyboard", "atr_scan", "rev", "off"},
      {"Advanced 3270 Keyboard", "atr_key", "blink", "off"},
      {"Advanced 3270 Keyboard", "lfscan", "f13"},
      {"Advanced 3270 Keyboard", "lfkey", "home2"}}},
    {"font sizes of a terminal with variable sizes",
     "Symbol",
     "7500",
     "Spectrum-24",
     EMUL_VT100,
     true,
     {{"Display", "font_size", "13"}}},
    {"the general Standard page", "Brevann", "SimCE", "Sim", EMUL_5250, false,
     {{"Standard Settings", "quad", "auto", "on"}, {"Standard Settings", "ptype", "zebra9", "none"}}},
    {"the Standard page of a variable-size terminal", "Symbol", "7500", "Spectrum-24", EMUL_5250, false,
     {{"Standard Settings", "font_size", "13"}}},
    {"the VT Standard page", "Symbol", "3840-46", "Spectrum-24", EMUL_VT220, false,
     {{"Standard Settings", "ptype", "zebra9", "none"}}},
    // The IBM Standard page writes its reprint check box as "yes"/"no":
    // the file says "no" already.
    {"the IBM Standard page", "Symbol", "3840-46", "Spectrum-24", EMUL_5250, false,
     {{"Standard Settings", "ptype", "zebra9", "none"}}, "reprint=no;\r\n"},
};

class EveryList : public ListsKeep, public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    ListsKeep::SetUp();
    catalogue();
    write_text(site_ / "terminal" / "u_msgs.txt", "lang=english;\r\nlang=german;\r\n");
  }
  // The Advanced 3270 Keyboard dialog opened from the Keyboard page, its
  // lists checked, and confirmed unchanged.
  void through_keyboard_dialog(const std::vector<Odd>& odd) {
    click_tab("Keyboard");
    ASSERT_TRUE(eventually([] { return act({"press", "*Dova Client Manager", "advanced_keyboard"}).code == 0; }));
    ASSERT_TRUE(eventually([] { return shown("Advanced 3270 Keyboard"); }));
    for (const Odd& o : odd) {
      if (std::string(o.page) == "Advanced 3270 Keyboard") {
        EXPECT_EQ(value("Advanced 3270 Keyboard", o.key), std::string(o.shown ? o.shown : o.value) + "\n") << o.key;
      }
    }
    if (const char* dir = std::getenv("CORVALA_SHOTS")) {
      EXPECT_EQ(devctl({"shot", "Advanced 3270 Keyboard", (fs::path(dir) / "advanced-keyboard-kept.png").string()}).code,
                0);
    }
    ASSERT_EQ(act({"press", "Advanced 3270 Keyboard", "id1"}).code, 0);
    ASSERT_TRUE(eventually([] { return !shown("Advanced 3270 Keyboard"); }));
  }
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

TEST_P(EveryList, AValueNoEntryHoldsIsShownAsTheHandHeldReadsItAndSavedUnchanged) {
  const Case& c = GetParam();
  choice(c.maker, c.model, c.radio, c.emul);
  ProgramProfile()->WriteProfileInt("Settings", "Advanced", c.advanced ? 1 : 0);
  std::string text = std::string("emul=") + EmulationWord(c.emul) + ";\r\n" + c.extra;
  for (const Odd& o : c.odd) text += std::string(o.key) + "=" + o.value + ";\r\n";
  write_text(site_ / "in.cf", text);
  ASSERT_TRUE(launch({"/nologo", (site_ / "in.cf").string()}));
  gui([&] { ASSERT_TRUE(doc()->DoSave((site_ / "first.cf").string())); });
  const std::string first = read_text(site_ / "first.cf");

  // Every page looked at, every list showing its value.
  for (const std::string& title : tab_titles()) {
    CRulePage* p = click_tab(title.c_str());
    ASSERT_NE(p, nullptr) << title;
    for (const Odd& o : c.odd) {
      if (title == o.page) {
        EXPECT_EQ(shows(p, o.key), o.shown ? o.shown : o.value) << title << " " << o.key;
      }
    }
  }
  bool dialog = false;
  for (const Odd& o : c.odd) dialog = dialog || std::string(o.page) == "Advanced 3270 Keyboard";
  if (dialog) through_keyboard_dialog(c.odd);
  click_tab(tab_titles().front().c_str());

  EXPECT_FALSE(modified()) << "looking at the pages changes nothing";
  gui([&] { ASSERT_TRUE(doc()->DoSave((site_ / "second.cf").string())); });
  const std::string second = read_text(site_ / "second.cf");
  for (const Odd& o : c.odd) {
    std::string line = std::string(o.key) + "=" + o.value + ";\r\n";
    EXPECT_NE(first.find(line), std::string::npos) << line << first;
    EXPECT_NE(second.find(line), std::string::npos) << line << second;
  }
  EXPECT_EQ(second, first);
}

INSTANTIATE_TEST_SUITE_P(Pages, EveryList, ::testing::ValuesIn(kCases), [](const ::testing::TestParamInfo<Case>& i) {
  std::string n;
  for (char ch : std::string(i.param.name)) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return n;
});

// The printer list comes from the terminal catalogue; when that cannot be
// read the list has no entries at all, and the stored type still stays.
TEST_F(ListsKeep, APrinterTypeStaysWhenTheCatalogueCannotBeRead) {
  catalogue();
  choice("Symbol", "3840-46", "Spectrum-24", EMUL_5250);
  ProgramProfile()->WriteProfileInt("Settings", "Advanced", 1);
  write_text(site_ / "in.cf", "emul=5250;\r\nptype=ps1004;\r\n");
  ASSERT_TRUE(launch({"/nologo", (site_ / "in.cf").string()}));
  fs::remove(site_ / "terminal" / "rffiles.txt");
  CRulePage* printer = click_tab("Printer");
  ASSERT_NE(printer, nullptr);
  EXPECT_NE(boxes().find("Error opening rffiles.txt"), std::string::npos);
  EXPECT_EQ(shows(printer, "ptype"), "ps1004");
  click_tab("Keyboard");
  EXPECT_EQ(key("ptype"), "ps1004");
  EXPECT_FALSE(modified());
}

// Host-key lists hold the keys of the emulation family: a file of another
// family, opened while the pages still show the last document, keeps the
// keys it names (the pages are not refilled with the last document's
// values and reset against the new family's keys).
TEST_F(ListsKeep, AFileOfAnotherFamilyKeepsItsHostKeys) {
  catalogue();
  choice("Symbol", "3840-46", "Spectrum-24", EMUL_5250);
  ProgramProfile()->WriteProfileInt("Settings", "Advanced", 1);
  struct File {
    const char* name;
    std::vector<std::pair<const char*, const char*>> keys;
  } files[] = {
      {"ibm5250.cf",
       {{"emul", "5250"}, {"endkey", "fexit"}, {"ae_key", "fplus"}, {"scank", "dupl"}, {"scana", "rollup"},
        {"kalive_key", "home"}, {"pfkey", "fminus"}}},
      {"vt.cf", {{"emul", "vt220"}, {"endkey", "escape"}, {"ae_key", "ctl_x"}, {"scank", "return"}, {"scana", "v_up"}}},
      {"ibm3270.cf",
       {{"emul", "3270"}, {"endkey", "pa1"}, {"ae_key", "attn"}, {"scank", "e_eof"}, {"scana", "pa2"},
        {"kalive_key", "sysreq"}, {"pfkey", "pa3"}}},
  };
  for (const File& f : files) {
    std::string text;
    for (auto& [k, v] : f.keys) text += std::string(k) + "=" + v + ";\r\n";
    write_text(site_ / f.name, text);
  }
  ASSERT_TRUE(launch());
  for (const File& f : files) {
    SCOPED_TRACE(f.name);
    gui([&] { ASSERT_TRUE(frame()->OpenDocumentFile((site_ / f.name).string())); });
    // Every page looked at, so that each shows this document when the next
    // one is opened.
    for (const std::string& title : tab_titles()) click_tab(title.c_str());
    for (auto& [k, v] : f.keys) EXPECT_EQ(key(k), v) << k;
    EXPECT_FALSE(modified());
  }
}

}  // namespace
}  // namespace corvtest
