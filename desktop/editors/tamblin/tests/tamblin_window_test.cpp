// The key-map editor as a person uses it, driven from outside through the
// window requests devctl makes: which keyboards are offered for a
// configuration home, the keyboard question at start and on New, editing
// a key's values and modes, saving and opening files with their messages,
// and the window's place kept in the profile.
#include <gtest/gtest.h>
#include <zeltest/patience.h>
#include <stdlib.h>

#include <sstream>

#include "platform/registry.h"
#include "program_fixture.h"

using namespace zeltest;
namespace fs = std::filesystem;

namespace {

constexpr const char* kDialog = "DovaClient Terminal Type";
constexpr const char* kNewFrame = "tamblin - DovaClient Keyboard Mapper";
constexpr const char* kSettings = "Software\\Local AppWizard-Generated Applications\\tamblin\\Settings";

// Keys of "Windows CE Standard" by their place in its table: F1 and A.
constexpr const char* kF1 = "id1051";
constexpr const char* kA = "id1107";

class Tamblin : public ProgramTest {
 protected:
  // Makes the configuration home's "terminal" folders.
  void folders(const std::vector<std::string>& dirs) {
    fs::create_directories(site_ / "terminal");
    for (const std::string& d : dirs) fs::create_directories(site_ / "terminal" / d);
  }
  bool run(const std::string& title, const std::vector<std::string>& args = {}) {
    std::vector<std::string> all = {"--machine", root_.string()};
    all.insert(all.end(), args.begin(), args.end());
    return start("TAMBLIN", all, title, site_);
  }
  void ok(const std::vector<std::string>& args) {
    DevctlOut o = act(args);
    ASSERT_EQ(o.code, 0) << args[0] << " " << args.back() << ": " << o.text;
  }
  // The entries of a combo box, or the rows of a list ("N\ttext", "N*\t"
  // for the current row: `current` gets that row's text).
  std::vector<std::string> items(const std::string& title, const std::string& control,
                                 std::string* current = nullptr) {
    std::vector<std::string> out;
    std::istringstream in(act({"items", title, control}).text);
    for (std::string l; std::getline(in, l);) {
      size_t tab = l.find('\t');
      if (tab != std::string::npos && tab > 0 && std::isdigit(static_cast<unsigned char>(l[0]))) {
        if (current && l[tab - 1] == '*') *current = l.substr(tab + 1);
        l = l.substr(tab + 1);
      }
      out.push_back(l);
    }
    return out;
  }
  // The shown column of a control in the window's control list.
  std::string visible(const std::string& title, const std::string& control) {
    std::istringstream in(act({"controls", title}).text);
    for (std::string l; std::getline(in, l);) {
      if (l.rfind(control + "\t", 0) != 0) continue;
      std::vector<std::string> cols;
      std::istringstream fields(l);
      for (std::string f; std::getline(fields, f, '\t');) cols.push_back(f);
      return cols.size() > 3 ? cols[3] : "?";
    }
    return "?";
  }
  int exit_code() {
    if (!app_) return -1;
    return app_->wait_for(zeltest::patience_ms()).value_or(-1);
  }
  // Starts with only Windows CE offered: the editor takes it at once.
  void start_windows_ce() {
    folders({"WindowsCE"});
    ASSERT_TRUE(run(kNewFrame));
  }
};

TEST_F(Tamblin, OfferedKeyboardsFollowTheTerminalFolders) {
  const struct {
    std::vector<std::string> dirs;  // empty: no "terminal" folder at all
    bool terminal;
    size_t count;
    std::vector<std::string> some;     // offered
    std::vector<std::string> not_there;
  } cases[] = {
      {{}, false, 140, {"10x0 - 27 Key ", "1740", "Windows CE Standard"}, {}},
      {{"symbol"}, true, 15, {"10x0 - 27 Key ", "75x0 - 49 Key "}, {"1740", "AML M7100"}},
      {{"Symbol/1740", "HHP/Dolphin_79xx"}, true, 16 + 5, {"1740", "Dolphin 79xx-25key ", "Dolphin 7500 "},
       {"2840", "Dolphin 74xx-35key "}},
      {{"PSC", "Percon"}, true, 21 + 13, {"PSC Falcon 4620 (5250)"}, {"Telxon 860 (VT)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dirs.empty() ? "no terminal folder" : c.dirs[0]);
    fs::remove_all(site_ / "terminal");
    if (c.terminal) folders(c.dirs);
    ASSERT_TRUE(run(kDialog));
    std::string current;
    std::vector<std::string> names = items(kDialog, "id1201", &current);
    EXPECT_EQ(names.size(), c.count);
    for (const std::string& n : c.some) EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << n;
    for (const std::string& n : c.not_there) EXPECT_EQ(std::find(names.begin(), names.end(), n), names.end()) << n;
    // The first is selected; Cancel at start ends the program.
    EXPECT_EQ(current, names.front());
    ok({"press", kDialog, "id2"});
    EXPECT_EQ(exit_code(), 0);
  }
}

TEST_F(Tamblin, AFolderOfferingNoKeyboardOpensAnEmptyChoice) {
  folders({"NoSuchMaker"});
  ASSERT_TRUE(run(kDialog));
  EXPECT_TRUE(items(kDialog, "id1201").empty());
  EXPECT_EQ(enabled(kDialog, "id1"), "0");
  ok({"press", kDialog, "id2"});
  EXPECT_EQ(exit_code(), 0);
}

TEST_F(Tamblin, EditingValuesAndModesAndSavingThem) {
  answers("FILE\tSave As\t" + (site_ / "keys").string() + "\n");
  start_windows_ce();
  // The keyboard's labels, trimmed; the rows after the fifth hidden.
  EXPECT_EQ(value(kNewFrame, "id1000"), "UNMOD:\n");
  EXPECT_EQ(value(kNewFrame, "id1004"), "ALTGR:\n");
  EXPECT_EQ(value(kNewFrame, "id1202"), "Windows CE Standard\n");
  for (const char* row : {"id1004", "id1025", "id1208"}) EXPECT_EQ(visible(kNewFrame, row), "1") << row;
  for (const char* row : {"id1005", "id1026", "id1209", "id1008", "id1029", "id1212"})
    EXPECT_EQ(visible(kNewFrame, row), "0") << row;
  // F1: built-in values; its ALTGR column has no scan code: lists off.
  ok({"press", kNewFrame, kF1});
  ASSERT_TRUE(eventually([] { return value(kNewFrame, "id1022") == "pf1\n"; }));
  EXPECT_EQ(value(kNewFrame, "id1021"), "pf1\n");
  EXPECT_EQ(value(kNewFrame, "id1205"), "\n");  // no mode: built-in behaviour
  EXPECT_EQ(enabled(kNewFrame, "id1025"), "0");
  EXPECT_EQ(enabled(kNewFrame, "id1208"), "0");
  // pf3 in the shifted row: the modes allowed for it, the first taken.
  ok({"set", kNewFrame, "id1022", "pf3"});
  EXPECT_EQ(value(kNewFrame, "id1205"), "xmit\n");
  EXPECT_EQ(items(kNewFrame, "id1205"),
            (std::vector<std::string>{"xmit", "noop", "edleft", "edrite", "edbksp", "edeeof", "edefld", "lhelp", "scan"}));
  // A byte offers local and xmit; "<none>" only noop.
  ok({"set", kNewFrame, "id1023", "0x41"});
  EXPECT_EQ(items(kNewFrame, "id1206"), (std::vector<std::string>{"local", "xmit"}));
  ok({"set", kNewFrame, "id1206", "xmit"});
  ok({"press", kNewFrame, kA});
  ASSERT_TRUE(eventually([] { return value(kNewFrame, "id1021") == "a\n"; }));
  ok({"set", kNewFrame, "id1021", "<none>"});
  EXPECT_EQ(items(kNewFrame, "id1204"), std::vector<std::string>{"noop"});
  ok({"menu", kNewFrame, "File>Save"});
  ASSERT_TRUE(eventually([] { return shown("keys.cfk - DovaClient Keyboard Mapper"); }));
  EXPECT_EQ(read_text(site_ / "keys.cfk"),
            "#Windows CE Standard\r\n0x0118=pf3,xmit;\r\n0x0130=0x41,xmit;\r\n0x0061=null,noop;\r\n");
  // Back to F1: "<default>" in the control row removes its line.
  const std::string saved = "keys.cfk - DovaClient Keyboard Mapper";
  ok({"press", saved, kF1});
  ASSERT_TRUE(eventually([&] { return value(saved, "id1023") == "0x41\n"; }));
  ok({"set", saved, "id1023", "<default>"});
  EXPECT_EQ(value(saved, "id1023"), "pf11\n");
  EXPECT_EQ(value(saved, "id1206"), "\n");
  ok({"menu", saved, "File>Save"});
  ASSERT_TRUE(eventually([&] {
    return read_text(site_ / "keys.cfk") == "#Windows CE Standard\r\n0x0118=pf3,xmit;\r\n0x0061=null,noop;\r\n";
  })) << read_text(site_ / "keys.cfk");
  ok({"menu", saved, "File>Exit"});
  EXPECT_EQ(exit_code(), 0);

  // Opened again (as the configuration manager starts it): the entries
  // come back on their keys.
  ASSERT_TRUE(run(saved, {(site_ / "keys.cfk").string()}));
  ok({"press", saved, kA});
  ASSERT_TRUE(eventually([&] { return value(saved, "id1021") == "<none>\n"; }));
  EXPECT_EQ(value(saved, "id1204"), "noop\n");
  ok({"press", saved, kF1});
  ASSERT_TRUE(eventually([&] { return value(saved, "id1022") == "pf3\n"; }));
  EXPECT_EQ(value(saved, "id1205"), "xmit\n");
}

TEST_F(Tamblin, FilesOpenForTheKeyboardTheyNameOrTheOneTheUserChooses) {
  write_text(site_ / "other.cfk", "#10x0 - 27 Key\r\n0x006E=pf3,xmit;\r\n");
  // Its "#" line written in a Windows code page.
  write_text(site_ / "nameless.cfk", "# our map \xa7 2\r\n0x0118=pf4,xmit;\r\n");
  write_text(site_ / "odd.cfk", "#Windows CE Standard\r\n0x01FF=pf3,xmit;\r\n0x0118=pf4,xmit;\r\n");
  start_windows_ce();
  // A name that lost its trailing blank still names its keyboard (the
  // hand-held reads the file whatever its "#" lines say).
  answers("FILE\tOpen\t" + (site_ / "other.cfk").string() + "\n");
  ok({"menu", kNewFrame, "File>Open..."});
  const std::string other = "other.cfk - DovaClient Keyboard Mapper";
  ASSERT_TRUE(eventually([&] { return shown(other); })) << boxes();
  EXPECT_EQ(value(other, "id1202"), "10x0 - 27 Key \n");
  EXPECT_EQ(value(other, "id1023"), "pf3\n");  // the first key's shifted column
  // A file that names no keyboard: the user says which; Cancel leaves the
  // window as it was.
  answers("FILE\tOpen\t" + (site_ / "nameless.cfk").string() + "\n");
  ok({"menu", other, "File>Open..."});
  ASSERT_TRUE(eventually([] { return shown(kDialog); }));
  EXPECT_EQ(value(kDialog, "id65535"), "Unknown keyboard -  our map \xc2\xa7 2\nSelect the Terminal Keyboard Type:\n");
  EXPECT_EQ(items(kDialog, "id1201"), std::vector<std::string>{"Windows CE Standard"});
  ok({"press", kDialog, "id2"});
  ASSERT_TRUE(eventually([&] { return shown(other); }));
  ok({"menu", other, "File>Open..."});
  ASSERT_TRUE(eventually([] { return shown(kDialog); }));
  ok({"press", kDialog, "id1"});
  const std::string nameless = "nameless.cfk - DovaClient Keyboard Mapper";
  ASSERT_TRUE(eventually([&] { return shown(nameless); }));
  ok({"press", nameless, kF1});
  ASSERT_TRUE(eventually([&] { return value(nameless, "id1022") == "pf4\n"; }));
  answers("FILE\tOpen\t" + (site_ / "odd.cfk").string() + "\n");
  ok({"menu", nameless, "File>Open..."});
  // A line matching no key is named and kept; the rest is read.
  ASSERT_TRUE(eventually([] { return shown("odd.cfk - DovaClient Keyboard Mapper"); })) << boxes();
  EXPECT_NE(boxes().find("unmatched key - _0x01FF"), std::string::npos) << boxes();
  ok({"press", "odd.cfk - DovaClient Keyboard Mapper", kF1});
  ASSERT_TRUE(eventually([] { return value("odd.cfk - DovaClient Keyboard Mapper", "id1022") == "pf4\n"; }));
  // A file that cannot be read.
  answers("FILE\tOpen\t" + (site_ / "missing.cfk").string() + "\n");
  ok({"menu", "odd.cfk - DovaClient Keyboard Mapper", "File>Open..."});
  ASSERT_TRUE(eventually([&] { return boxes().find("Error loading parameter file.") != std::string::npos; }))
      << boxes();
  // A file that cannot be written (its folder is missing).
  answers("FILE\tSave As\t" + (site_ / "no" / "such" / "keys.cfk").string() + "\n");
  ok({"menu", "odd.cfk - DovaClient Keyboard Mapper", "File>Save As..."});
  ASSERT_TRUE(eventually([&] {
    return boxes().find("Error writing parameter file.\\n(No such file or directory)") != std::string::npos;
  })) << boxes();
}

TEST_F(Tamblin, CancellingALaterNewKeepsTheKeyboardInAnUnnamedDocument) {
  folders({"Windows", "WindowsCE"});
  answers("FILE\tSave As\t" + (site_ / "keys.cfk").string() + "\n");
  ASSERT_TRUE(run(kDialog));
  ok({"set", kDialog, "id1201", "Windows CE Standard"});
  ok({"press", kDialog, "id1"});
  ASSERT_TRUE(eventually([] { return shown(kNewFrame); }));
  ok({"press", kNewFrame, kF1});
  ASSERT_TRUE(eventually([] { return value(kNewFrame, "id1022") == "pf1\n"; }));
  ok({"set", kNewFrame, "id1022", "pf3"});
  ok({"menu", kNewFrame, "File>Save"});
  const std::string saved = "keys.cfk - DovaClient Keyboard Mapper";
  ASSERT_TRUE(eventually([&] { return shown(saved); }));
  ok({"menu", saved, "File>New"});
  ASSERT_TRUE(eventually([] { return shown(kDialog); }));
  EXPECT_EQ(items(kDialog, "id1201"), (std::vector<std::string>{"Windows Standard", "Windows CE Standard"}));
  ok({"press", kDialog, "id2"});
  ASSERT_TRUE(eventually([] { return shown(kNewFrame); }));
  EXPECT_EQ(value(kNewFrame, "id1022"), "pf3\n");
  // Not modified: leaving asks nothing.
  ok({"menu", kNewFrame, "File>Exit"});
  EXPECT_EQ(exit_code(), 0);
  EXPECT_EQ(boxes().find("Save changes"), std::string::npos) << boxes();
}

TEST_F(Tamblin, TheWindowKeepsItsPlaceAndTheAboutBoxNamesTheProgram) {
  start_windows_ce();
  ok({"menu", kNewFrame, "Help>About tamblin..."});
  ASSERT_TRUE(eventually([] { return shown("About tamblin"); }));
  EXPECT_EQ(value("About tamblin", "id65535"), "DovaClient Keyboard Re-Mapper\nVersion 6.3.0\n");
  ok({"press", "About tamblin", "id1"});
  ok({"menu", kNewFrame, "File>Exit"});
  ASSERT_EQ(exit_code(), 0);
  using plat::HKEY_CURRENT_USER;
  auto num = [](const char* name) { return plat::reg::get_dword(HKEY_CURRENT_USER, kSettings, name); };
  ASSERT_TRUE(num("Width"));
  EXPECT_GT(*num("Width"), 100u);
  EXPECT_EQ(num("Maximized"), 0u);
  // A stored place is taken at the next start.
  ASSERT_TRUE(plat::reg::set_dword(HKEY_CURRENT_USER, kSettings, "Left", 40));
  ASSERT_TRUE(plat::reg::set_dword(HKEY_CURRENT_USER, kSettings, "Top", 30));
  ASSERT_TRUE(plat::reg::set_dword(HKEY_CURRENT_USER, kSettings, "Width", 500));
  ASSERT_TRUE(plat::reg::set_dword(HKEY_CURRENT_USER, kSettings, "Height", 350));
  ASSERT_TRUE(run(kNewFrame));
  ok({"menu", kNewFrame, "File>Exit"});
  ASSERT_EQ(exit_code(), 0);
  EXPECT_EQ(num("Width"), 500u);
  EXPECT_EQ(num("Height"), 350u);
}

}  // namespace
