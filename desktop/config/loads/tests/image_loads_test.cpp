// The Symbol hex and Telxon arc image loads on a Terminal Loader
// in-process: the image paths by model, the files written for the makers'
// tools (config.rsp, config.lst, pctcp.def, the radio's driver file,
// bvxmgr), the selection and name dialogs driven as a person drives them,
// and images sent as program loads to serload (the terminal side of the
// serial load) over a serline. The makers' build and flash tools are
// recording stand-ins (a shell script that logs its name, folder and
// arguments to STANDIN_LOG; the build stand-ins make the image unless
// STANDIN_NO_IMAGE is set). CORVALA_SHOTS=DIR saves a picture of each
// dialog there.
#include <sys/mount.h>
#include <sys/stat.h>

#include <QWidget>
#include <atomic>
#include <random>

#include "corvala_fixture.h"
#include "image_load_dlgs.h"
#include "image_loads.h"
#include "line_peer.h"
#include "platform/clock.h"
#include "platform/machine.h"
#include "terminal_loader_dlg.h"
#include "zeltest/small_tmpfs.h"

namespace corvtest {

namespace {

using modemtest::Line;
using modemtest::Peer;
using modemtest::random_bytes;

// Saves a picture of the shown dialog titled `title` as `name`.
void shot(const std::string& title, const std::string& name) {
  const char* dir = std::getenv("CORVALA_SHOTS");
  if (!dir) return;
  plat::gui::run_sync([&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && w->windowTitle().toStdString() == title) {
        EXPECT_TRUE(w->grab().save(QString::fromStdString((fs::path(dir) / name).string())));
      }
  });
}

class ImageLoads : public CorvalaTest {
 protected:
  void SetUp() override {
    CorvalaTest::SetUp();
    log_ = root_ / "standins.log";
    ::setenv("STANDIN_LOG", log_.c_str(), 1);
    ::unsetenv("STANDIN_NO_IMAGE");
    far_ = root_ / "far";
    fs::create_directories(far_);
  }
  void TearDown() override {
    plat::clock::set_scale(1.0);
    ::unsetenv("STANDIN_NO_IMAGE");
    LoadProcedures().clear();
    CorvalaTest::TearDown();
  }
  // A recording stand-in; a build tool makes "$1<ext>" in its folder.
  void standin(const fs::path& path, const std::string& makes = {}) {
    fs::create_directories(path.parent_path());
    std::string text = "#!/bin/sh\nprintf '%s|%s|%s\\n' \"$(basename \"$0\")\" \"$(pwd)\" \"$*\" >> \"$STANDIN_LOG\"\n";
    if (!makes.empty()) text += "[ -n \"$STANDIN_NO_IMAGE\" ] || printf 'image %s\\r\\n' \"$*\" > \"$1" + makes + "\"\n";
    write_text(path, text);
    ::chmod(path.c_str(), 0755);
  }
  std::string log() { return read_text(log_); }

  // Runs a procedure on a loader for the given terminal on the GUI thread
  // without waiting; the result lands in code_.
  void run_async(const std::string& maker, const std::string& model, const std::string& radio, int emulation,
                 std::function<int(CTerminalLoaderDlg&)> procedure, bool programFiles = true, bool sending = true,
                 bool listGiven = true, int port = 0) {
    code_ = 0;
    list_ = {CTransferFile("tnvt.cf", "", TRANSFER_FILE)};
    ASSERT_TRUE(plat::gui::start());
    plat::gui::run_async([=, this] {
      CTerminalLoaderDlg dlg(sending, false, false, listGiven ? &list_ : nullptr, programFiles);
      dlg.m_manufacturer = maker;
      dlg.m_terminal = model;
      dlg.m_radio = radio;
      dlg.m_emulation = emulation;
      dlg.m_port = port;
      dlg.m_loadList = list_;
      int c = procedure(dlg);
      custom_ = dlg.m_customFiles;
      code_ = c;
    });
  }
  bool ended() {
    return eventually([&] { return code_.load() != 0; });
  }
  void map_com1(const Line& line) { write_text(plat::machine_state_dir() / "serial", "COM1:=" + line.a() + "\n"); }

  fs::path log_, far_;
  CTransferList list_;
  std::atomic<int> code_{0};
  std::vector<std::string> custom_;
};

const char* const kKind = "Symbol Hex File";

// A request as devctl makes it, repeated while the window is not ready for
// it yet (a dialog that has just been shown).
bool acted(const std::vector<std::string>& args) {
  return eventually([&] { return act(args).code == 0; });
}

// The visible column of a control in `devctl controls`; "?" when not found.
std::string visible(const std::string& title, const std::string& control) {
  const std::string text = act({"controls", title}).text;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    if (line.rfind(control + "\t", 0) != 0) continue;
    size_t t1 = line.find('\t'), t2 = line.find('\t', t1 + 1), t3 = line.find('\t', t2 + 1);
    return t3 == std::string::npos ? "?" : line.substr(t3 + 1, 1);
  }
  return "?";
}

}  // namespace

// ---------------------------------------------------------------- tables

TEST(ImageLoadTables, SymbolImagesKeysDriversAndWords) {
  struct Case {
    const char* model;
    const char* group;
    const char* build;
    const char* loader;
    const char* standard;
  };
  const Case cases[] = {
      {"6840-46", "3270", "terminal\\Symbol\\3000s\\bldhex", "terminal\\Symbol\\3000s\\Kavadrop.hex",
       "terminal\\Symbol\\3000s\\3270\\qmx3270.hex"},
      {"3840-46", "SELVO", "terminal\\Symbol\\3000s\\bldhex", "terminal\\Symbol\\3000s\\Kavadrop.hex",
       "terminal\\Symbol\\3000s\\SELVO\\qmxvt.hex"},
      {"3000s", "5250", "terminal\\Symbol\\3000s\\bldhex", "terminal\\Symbol\\3000s\\Kavadrop.hex",
       "terminal\\Symbol\\3000s\\5250\\qmx5250.hex"},
      {"7500", "SELVO", "terminal\\Symbol\\7500\\bldhex", "terminal\\Symbol\\7500\\Kavadrop7.hex",
       "terminal\\Symbol\\7500\\SELVO\\qmx7vt.hex"},
      {"7500", "5250", "terminal\\Symbol\\7500\\bldhex", "terminal\\Symbol\\7500\\Kavadrop7.hex",
       "terminal\\Symbol\\7500\\5250\\qmx75250.hex"},
      {"7500", "3270", "terminal\\Symbol\\7500\\bldhex", "terminal\\Symbol\\7500\\Kavadrop7.hex",
       "terminal\\Symbol\\7500\\3270\\qmx73270.hex"},
  };
  for (const Case& c : cases) {
    SymbolImagePaths p = SymbolImages("Symbol", c.model, c.group);
    EXPECT_EQ(p.buildFolder, c.build) << c.model;
    EXPECT_EQ(p.loaderImage, c.loader) << c.model;
    EXPECT_EQ(p.standardImage, c.standard) << c.model << " " << c.group;
    EXPECT_EQ(p.radioImage, std::string(c.build).substr(0, std::string(c.build).size() - 7) + "\\whip.hex");
  }
  const std::pair<const char*, const char*> keys[] = {
      {"1040-27", "Sy2_1027.key"}, {"3140-35", "Sy2_3135.key"}, {"3140-46", "Sy2_xx46.key"},
      {"3540-47", "Sy2_3547.key"}, {"3840-35", "Sy2_3835.key"}, {"3840-46", "Sy2_xx46.key"},
      {"3940-54", "Sy2_3954.key"}, {"6140-31", "Sy2_6131.key"}, {"6140-35", "Sy2_6135.key"},
      {"6840-46", "Sy2_xx46.key"}, {"6840-35", "Sy2_6835.key"}, {"6940-54", "Sy2_3954.key"}};
  for (const auto& [model, key] : keys) EXPECT_EQ(SymbolKeyFile(model), key) << model;
  for (const char* model : {"7500", "3000s", "6840-4", ""}) EXPECT_EQ(SymbolKeyFile(model), std::nullopt) << model;
  EXPECT_EQ(TelxonDriverFile("1000"), "pkt900.ini");
  EXPECT_EQ(TelxonDriverFile("2000"), "pktds.def");
  EXPECT_EQ(TelxonDriverFile("Spectrum-24"), "pktds8.def");
  EXPECT_EQ(TelxonEmulationWord("SELVO"), "vt");
  EXPECT_EQ(TelxonEmulationWord("5250"), "5250");
  EXPECT_EQ(TelxonEmulationWord("3270"), "3270");
}

TEST(ImageLoadTables, NamesOfNewImages) {
  const std::pair<const char*, const char*> stems[] = {
      {"site1", "site1"}, {"site1.hex", "site1"}, {"Site1.HEX", "Site1"}, {"a.hex.hex", "a.hex"},
      {"a.he", "a.he"},   {".hex", ""},           {"hex", "hex"},
  };
  for (const auto& [name, stem] : stems) EXPECT_EQ(ImageStem(name, ".hex"), stem) << name;
  EXPECT_EQ(ImageStem("t1.H86", ".h86"), "t1");
  const std::pair<const char*, const char*> problems[] = {
      {"site1", ""},
      {"", "Hex file name can not be blank"},
      {"   ", "Hex file name can not be blank"},
      {".HEX", "Hex file name can not be blank"},
      {"a\\b", "Hex file name can not contain a back slash"},
      {"..\\up", "Hex file name can not contain a back slash"},
      {"a/b", "Hex file name can not contain a slash"},
      {"a\" -x \"b", "Hex file name can not contain a double quote"},
  };
  for (const auto& [name, problem] : problems) EXPECT_EQ(ImageNameProblem(name, "Hex"), problem) << name;
  EXPECT_EQ(ImageNameProblem("", "Arc"), "Arc file name can not be blank");
  EXPECT_EQ(ImageNameProblem("x/y", "Arc"), "Arc file name can not contain a slash");
}

// The maker's settings files: a key found as the drivers read it, its value
// written in its own line of its own section, every other byte kept.
TEST(ImageLoadTables, SettingsAreFoundAndSetWhereTheDriversReadThem) {
  const std::vector<std::string> ip = {"ip-address", "subnet-mask", "router"};
  struct Case {
    std::string file, key, value, bytes;
    std::optional<std::string> read;  // Get before the change
  } cases[] = {
      {"ip-address=1.1.1.1\r\nname=x\r\nrouter=old\r\n", "router", "10.1.0.1",
       "ip-address=1.1.1.1\r\nname=x\r\nrouter=10.1.0.1\r\n", "old"},
      // Case, blanks and tabs around "=", and LF ends, as written.
      {"IP-ADDRESS=1.1.1.1\n", "ip-address", "10.1.2.3", "IP-ADDRESS=10.1.2.3\n", "1.1.1.1"},
      {" ip-address \t=  1.1.1.1  \r\n", "ip-address", "10.1.2.3", " ip-address \t=  10.1.2.3  \r\n", "1.1.1.1"},
      {"ip-address=\r\n", "ip-address", "10.1.2.3", "ip-address=10.1.2.3\r\n", ""},
      // Not the key: another key it begins, a comment.
      {"ip-addresses=1\r\n;ip-address=2\r\n", "ip-address", "3", "ip-addresses=1\r\n;ip-address=2\r\nip-address=3\r\n",
       std::nullopt},
      // Only the section of the key's first line: [b]'s Channel is another radio's.
      {"[a]\r\nChannel=1\r\nx=1\r\nchannel = 2\r\n[b]\r\nChannel=3\r\n", "Channel", "6",
       "[a]\r\nChannel=6\r\nx=1\r\nchannel = 6\r\n[b]\r\nChannel=3\r\n", "1"},
      // A key the file lacks: after its neighbours, in their section.
      {"[tcp]\r\nip-address=1\r\nsubnet-mask=2\r\n\r\n[other]\r\nmtu=1500", "router", "10.0.0.1",
       "[tcp]\r\nip-address=1\r\nsubnet-mask=2\r\nrouter=10.0.0.1\r\n\r\n[other]\r\nmtu=1500", std::nullopt},
      {"mtu=1500", "router", "10.0.0.1", "mtu=1500\r\nrouter=10.0.0.1\r\n", std::nullopt},
      {"", "router", "10.0.0.1", "router=10.0.0.1\r\n", std::nullopt},
      // A value stays one line; the same value changes nothing.
      {"router=a\r\n", "router", "x\r\nChannel=9", "router=x\r\n", "a"},
      {"router = a\n", "router", "a", "router = a\n", "a"},
  };
  for (const Case& c : cases) {
    RadioSettingsFile f(c.file);
    EXPECT_EQ(f.Get(c.key), c.read) << c.file;
    f.Set(c.key, c.value, ip);
    EXPECT_EQ(f.Bytes(), c.bytes) << c.file;
  }
}

// Arbitrary files and values: the set key reads the value (cut at a line
// break), and every line but those of the key comes back as it was.
TEST(ImageLoadTables, SettingsOfArbitraryText) {
  std::mt19937 rng(112);
  for (int round = 0; round < 3000; ++round) {
    std::string text(rng() % 200, '\0');
    for (char& c : text) c = rng() % 4 ? "ab=\r\nk [] \t"[rng() % 11] : char(rng());
    std::string value(rng() % 8, '\0');
    for (char& c : value) c = "v\r\n"[rng() % 3];
    RadioSettingsFile f(text);
    ASSERT_EQ(f.Bytes(), text);
    f.Set("k", value, {"a"});
    std::string expect = value.substr(0, value.find_first_of("\r\n"));
    while (!expect.empty() && expect.back() == ' ') expect.pop_back();
    EXPECT_EQ(RadioSettingsFile(f.Bytes()).Get("k").value_or("?"), expect) << text;
    // (the lines as the maker's tools cut them: a lone CR ends one too)
    const auto kCr = plat::KeptLines::LoneCr::line_end;
    plat::KeptLines before(text, "\r\n", kCr), after(f.Bytes(), "\r\n", kCr);
    size_t kept = 0;
    for (size_t i = 0; i < before.size(); ++i) {
      const std::string& line = before.text(i);
      size_t at = line.find_first_not_of(" \t");
      if (at == std::string::npos || (line[at] != 'k' && line[at] != 'K')) ++kept;
    }
    size_t found = 0;
    for (size_t i = 0; i < after.size(); ++i)
      for (size_t j = 0; j < before.size(); ++j)
        if (after.text(i) == before.text(j)) {
          ++found;
          break;
        }
    ASSERT_GE(found, kept) << text;
  }
}

TEST_F(ImageLoads, ImageListsMatchTheExtensionWithoutCase) {
  const fs::path build = site_ / "terminal" / "Symbol" / "3000s" / "bldhex";
  for (const char* name : {"b.hex", "A.HEX", "c.Hex", "notes.txt", "d.hex.bak", "q\"uote.hex"})
    write_text(build / name, "x");
  fs::create_directories(build / "folder.hex");
  EXPECT_EQ(ListImages("terminal\\Symbol\\3000s\\bldhex", ".hex"),
            (std::vector<std::string>{"terminal\\Symbol\\3000s\\bldhex\\A.HEX", "terminal\\Symbol\\3000s\\bldhex\\b.hex",
                                      "terminal\\Symbol\\3000s\\bldhex\\c.Hex"}));
  EXPECT_TRUE(ListImages("terminal\\Telxon\\none\\bldarc", ".h86").empty());
  EXPECT_TRUE(ListImages("..\\outside", ".hex").empty());
}

// ---------------------------------------------------------------- Symbol

// The image each choice sends, as a program load to serload: the standard
// image of the emulation, the over-the-air loader image of a 7500 (which
// offers no create button), a custom image, and the Spectrum-One radio
// image without any choice.
TEST_F(ImageLoads, EachChoiceSendsItsImageAsAProgramLoad) {
  if (!std::getenv("ZEL_SERLOAD")) GTEST_SKIP() << "ZEL_SERLOAD names serload";
  plat::clock::set_scale(50.0);
  struct Case {
    const char* model;
    const char* radio;
    int emulation;
    const char* press;  // the kind's radio in dialog 129; null: no dialog
    const char* image;
    bool createShown;
  };
  const Case cases[] = {
      {"6840-46", "Spectrum-24", 3270, "id1066", "terminal/Symbol/3000s/3270/qmx3270.hex", true},
      {"7500", "Spectrum-24", 5250, "id1192", "terminal/Symbol/7500/Kavadrop7.hex", false},
      {"3840-46", "Spectrum-24", 100, "id1067", "terminal/Symbol/3000s/bldhex/Site7.hex", true},
      {"3840-46", "Spectrum-One", 5250, nullptr, "terminal/Symbol/3000s/whip.hex", false},
  };
  int seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model + std::string(" ") + c.image);
    const std::string image = random_bytes(3000, seed++);
    write_text(site_ / c.image, image);
    for (const auto& e : fs::directory_iterator(far_)) fs::remove(e.path());
    Line line({"--baud", "921600"});
    ASSERT_TRUE(line.ok());
    map_com1(line);
    const fs::path report = root_ / "report.txt";
    fs::remove(report);  // the last case's report must not count as this one's start
    Peer term(line.b(), far_,
              {std::getenv("ZEL_SERLOAD"), "--tty", line.b(), "--out", far_.string(), "--program", "--idle-ms", "1500"},
              report.string());
    ASSERT_TRUE(modemtest::serload_listening(report));
    run_async("Symbol", c.model, c.radio, c.emulation,
              [](CTerminalLoaderDlg& d) { return LoadSymbolImage(d, 921600, 921600); });
    if (c.press) {
      ASSERT_TRUE(eventually([&] { return shown(kKind); })) << boxes();
      EXPECT_EQ(enabled(kKind, "id1008"), "0");
      EXPECT_EQ(value(kKind, "id1066"), "1\n");  // the standard image is the first choice
      ASSERT_TRUE(acted({"press", kKind, c.press}));
      // (the click happens after the request's answer)
      const std::string list = std::string(c.press) == "id1067" ? "1" : "0";
      EXPECT_TRUE(eventually([&] { return enabled(kKind, "id1008") == list; }));
      EXPECT_EQ(visible(kKind, "id1188"), c.createShown ? "1" : "0");
      EXPECT_EQ(act({"get", kKind, "id1188"}).text.rfind("&Create a New Custom Hex File...", 0), 0u);
      ASSERT_TRUE(acted({"press", kKind, "id1"}));
    }
    ASSERT_TRUE(ended()) << boxes();
    EXPECT_EQ(code_.load(), plat::IDOK) << boxes();
    EXPECT_EQ(term.wait(), 0) << read_text(report);
    EXPECT_TRUE(read_text(far_ / "program.bin") == image);
  }
}

TEST_F(ImageLoads, AReceiveLoadIsRefusedAndACancelIsAFailure) {
  run_async("Symbol", "6840-46", "Spectrum-24", 5250, [](CTerminalLoaderDlg& d) { return LoadSymbolImage(d, 9600, 9600); },
            true, false);
  ASSERT_TRUE(ended());
  EXPECT_EQ(code_.load(), 2);
  EXPECT_NE(boxes().find("Receiving files is not supported for this terminal."), std::string::npos);
  run_async("Symbol", "6840-46", "Spectrum-24", 5250, [](CTerminalLoaderDlg& d) { return LoadSymbolImage(d, 9600, 9600); });
  ASSERT_TRUE(eventually([&] { return shown(kKind); }));
  ASSERT_TRUE(acted({"press", kKind, "id2"}));
  ASSERT_TRUE(ended());
  EXPECT_EQ(code_.load(), 2);
  // The dispatch table's rows.
  InstallImageLoads();
  EXPECT_TRUE(LoadProcedures().count("SymbolImage"));
  EXPECT_TRUE(LoadProcedures().count("TelxonArc"));
  LoadContext c;
  EXPECT_EQ(LoadKind("Symbol", "6840-46", c, true, true), "SymbolImage");
  EXPECT_EQ(LoadKind("Telxon", "PTC-960", c, true, true), "TelxonArc");
  EXPECT_EQ(LoadKind("Telxon", "PTC-960", c, true, false), "XMODEM");
}

// A custom hex image with the configuration: the exact config.rsp, makehex
// run in the build folder, the new image offered and chosen; a name that
// ends in ".HEX" gets no second extension; the refusals of the name dialog;
// an existing image kept on No; a build that writes no image is a failure;
// the model 3000s cannot build.
TEST_F(ImageLoads, ACustomHexImageIsBuiltWithTheConfiguration) {
  catalogue(std::string(kCatalogue) + "[Symbol;6840-46;Spectrum-24;3270]\r\n");
  choice("Symbol", "6840-46", "Spectrum-24", 3270);
  write_text(site_ / "demo.cf", "emul=3270;\r\n");
  ASSERT_TRUE(launch({"/nologo", (site_ / "demo.cf").string()}));
  const fs::path build = site_ / "terminal" / "Symbol" / "3000s" / "bldhex";
  standin(build / "makehex.bat", ".hex");
  write_text(build / "Old.hex", "old");
  run_async("Symbol", "6840-46", "Spectrum-24", 3270,
            [](CTerminalLoaderDlg& d) { return LoadSymbolImage(d, 9600, 9600); });
  ASSERT_TRUE(eventually([&] { return shown(kKind); }));
  ASSERT_TRUE(acted({"press", kKind, "id1067"}));
  EXPECT_EQ(value(kKind, "id1008"), "0*\tterminal\\Symbol\\3000s\\bldhex\\Old.hex\n");
  shot(kKind, "129.png");
  ASSERT_TRUE(acted({"press", kKind, "id1188"}));
  const char* const kNew = "Create New Hex File";
  ASSERT_TRUE(eventually([&] { return shown(kNew); }));
  shot(kNew, "169.png");
  EXPECT_EQ(value(kNew, "id1159"), "0\n");
  for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
           {"", "Hex file name can not be blank"},
           {"..\\up", "Hex file name can not contain a back slash"},
           {"../up", "Hex file name can not contain a slash"}}) {
    ASSERT_TRUE(acted({"set", kNew, "id1077", name}));
    ASSERT_TRUE(acted({"press", kNew, "id1"}));
    ASSERT_TRUE(eventually([&, &text = text] { return boxes().find(text) != std::string::npos; })) << name;
    EXPECT_TRUE(shown(kNew));
  }
  ASSERT_TRUE(acted({"set", kNew, "id1077", "Site1.HEX"}));
  ASSERT_TRUE(acted({"set", kNew, "id1159", "1"}));
  ASSERT_TRUE(acted({"press", kNew, "id1"}));
  // Back in the choice with the new image chosen.
  ASSERT_TRUE(eventually([&] { return value(kKind, "id1008").find("*\tterminal\\Symbol\\3000s\\bldhex\\Site1.hex") !=
                                      std::string::npos; }))
      << value(kKind, "id1008") << boxes();
  EXPECT_EQ(read_text(build / "config.rsp"), "/u ..\\..\\..\\..\\tnvt.cf\r\n/u Sy2_xx46.key\r\n");
  EXPECT_EQ(read_text(site_ / "tnvt.cf"), "emul=3270;\r\n");
  EXPECT_EQ(log(), "makehex.bat|" + build.string() + "|Site1 3270\n");
  EXPECT_TRUE(fs::exists(build / "Site1.hex"));
  EXPECT_FALSE(fs::exists(build / "Site1.HEX.hex"));

  // The same name again: No keeps it and runs nothing.
  answers("Dova Client Manager\tThe file Site1.hex already exists.*\tNO\n");
  ASSERT_TRUE(acted({"press", kKind, "id1188"}));
  ASSERT_TRUE(eventually([&] { return shown(kNew); }));
  ASSERT_TRUE(acted({"set", kNew, "id1077", "site1"}));
  ASSERT_TRUE(acted({"press", kNew, "id1"}));
  ASSERT_TRUE(eventually([&] { return boxes().find("The file site1.hex already exists.  Overwrite the file") !=
                                      std::string::npos; }));
  ASSERT_TRUE(eventually([&] { return shown(kKind); }));
  EXPECT_EQ(log(), "makehex.bat|" + build.string() + "|Site1 3270\n");
  // Yes, but the build writes nothing: the earlier image is no success.
  answers("Dova Client Manager\tThe file Site1.hex already exists.*\tYES\n");
  ::setenv("STANDIN_NO_IMAGE", "1", 1);
  ASSERT_TRUE(acted({"press", kKind, "id1188"}));
  ASSERT_TRUE(eventually([&] { return shown(kNew); }));
  ASSERT_TRUE(acted({"set", kNew, "id1077", "Site1"}));
  ASSERT_TRUE(acted({"press", kNew, "id1"}));
  ASSERT_TRUE(eventually([&] { return boxes().find("Failure creating new hex file") != std::string::npos; }));
  // Without the configuration only the key file is named.
  EXPECT_EQ(read_text(build / "config.rsp"), "/u Sy2_xx46.key\r\n");
  ASSERT_TRUE(eventually([&] { return shown(kKind); }));
  ASSERT_TRUE(acted({"press", kKind, "id2"}));
  ASSERT_TRUE(ended());
  EXPECT_EQ(code_.load(), 2);
  EXPECT_EQ(custom_, (std::vector<std::string>{"terminal\\Symbol\\3000s\\bldhex\\Old.hex",
                                               "terminal\\Symbol\\3000s\\bldhex\\Site1.hex"}));

  // The model 3000s names no key file and cannot build.
  run_async("Symbol", "3000s", "Spectrum-24", 3270, [](CTerminalLoaderDlg& d) { return LoadSymbolImage(d, 9600, 9600); });
  ASSERT_TRUE(eventually([&] { return shown(kKind); }));
  ASSERT_TRUE(acted({"press", kKind, "id1067"}));
  ASSERT_TRUE(acted({"press", kKind, "id1188"}));
  ASSERT_TRUE(eventually([&] {
    return boxes().find("You currently have selected the Symbol terminal type \"3000s\"") != std::string::npos;
  })) << boxes();
  ASSERT_TRUE(eventually([&] { return shown(kKind); }));
  EXPECT_FALSE(shown(kNew));
  ASSERT_TRUE(acted({"press", kKind, "id2"}));
  ASSERT_TRUE(ended());
}

// ---------------------------------------------------------------- Telxon

// A full emulation arc image for the radio 2000: the dialog starts from the
// IP settings file, the driver file and bvxmgr, the values changed are
// written into them (the SSID, which the radio 2000 cannot edit, stays),
// and config.lst; makearc run in the build folder; the new image chosen and
// flashed from the home. Then an over-the-air loader image with makeair.
TEST_F(ImageLoads, AnArcImageIsBuiltWithTheRadioAndIpSettingsAndFlashed) {
  catalogue("[Telxon;PTC-960;2000;5250]\r\nDnCmd=x %s\r\n");
  choice("Telxon", "PTC-960", "2000", 5250);
  write_text(site_ / "demo.cf", "emul=5250;\r\n");
  ASSERT_TRUE(launch({"/nologo", (site_ / "demo.cf").string()}));
  const fs::path model = site_ / "terminal" / "Telxon" / "PTC-960";
  const fs::path build = model / "bldarc";
  standin(build / "makearc.bat", ".h86");
  standin(build / "makeair.bat", ".h86");
  standin(build / "flashpc");
  write_text(build / "stock.H86", "stock");
  write_text(build / "bvxmgr", "192.168.9.9\r\n");
  write_text(model / "2000" / "pctcp.def", "# tcp\nip-address=0.0.0.0\nsubnet-mask=0.0.0.0\nrouter=0.0.0.0\nmtu=1500");
  write_text(model / "2000" / "pktds.def", "[radio]\r\nChannel=1\r\nBitRate=1\r\nSSID=\"old\"\r\n");
  ProgramProfile()->WriteProfileString("Settings", "Telxon_Essid", "warehouse");

  run_async("Telxon", "PTC-960", "2000", 5250, LoadTelxonArc, true, true, true, 1);
  const char* const kArc = "Telxon Arc File";
  const char* const kNew = "Create New Arc File";
  ASSERT_TRUE(eventually([&] { return shown(kArc); }));
  shot(kArc, "185.png");
  EXPECT_EQ(value(kArc, "id1236"), "0*\tterminal\\Telxon\\PTC-960\\bldarc\\stock.H86\n");
  ASSERT_TRUE(acted({"press", kArc, "id1188"}));
  ASSERT_TRUE(eventually([&] { return shown(kNew); }));
  // Radio 2000: no SSID; the values of the files.
  EXPECT_EQ(enabled(kNew, "id1239"), "0");
  EXPECT_EQ(enabled(kNew, "id1238"), "1");
  EXPECT_EQ(enabled(kNew, "id1237"), "1");
  EXPECT_EQ(value(kNew, "id1239"), "old\n");
  EXPECT_EQ(value(kNew, "id1237"), "1\n");
  EXPECT_EQ(value(kNew, "id1244"), "0.0.0.0\n");
  EXPECT_EQ(value(kNew, "id1240"), "192.168.9.9\n");
  EXPECT_EQ(value(kNew, "id1070"), "1\n");
  EXPECT_EQ(enabled(kNew, "id1159"), "1");
  ASSERT_TRUE(acted({"set", kNew, "id1077", "Dock.h86"}));
  ASSERT_TRUE(acted({"set", kNew, "id1243", "10.20.30.40.5099"}));  // at most 15 characters
  ASSERT_TRUE(acted({"set", kNew, "id1245", "10.20.0.1"}));
  ASSERT_TRUE(acted({"set", kNew, "id1244", "255.255.0.0"}));
  ASSERT_TRUE(acted({"set", kNew, "id1240", "10.20.0.5"}));
  ASSERT_TRUE(acted({"set", kNew, "id1237", "3"}));
  ASSERT_TRUE(acted({"set", kNew, "id1238", "2"}));
  ASSERT_TRUE(acted({"set", kNew, "id1159", "1"}));
  shot(kNew, "175.png");
  ASSERT_TRUE(acted({"press", kNew, "id1"}));
  ASSERT_TRUE(eventually([&] { return value(kArc, "id1236").find("*\tterminal\\Telxon\\PTC-960\\bldarc\\Dock.h86") !=
                                      std::string::npos; }))
      << value(kArc, "id1236") << boxes();
  EXPECT_EQ(read_text(model / "2000" / "pctcp.def"),
            "# tcp\nip-address=10.20.30.40.509\nsubnet-mask=255.255.0.0\nrouter=10.20.0.1\nmtu=1500");
  EXPECT_EQ(read_text(model / "2000" / "pktds.def"), "[radio]\r\nChannel=3\r\nBitRate=2\r\nSSID=\"old\"\r\n");
  EXPECT_EQ(read_text(build / "bvxmgr"), "10.20.0.5\r\n");
  EXPECT_EQ(read_text(build / "config.lst"), "..\\..\\..\\..\\tnvt.cf\r\n");
  EXPECT_EQ(log(), "makearc.bat|" + build.string() + "|Dock 5250 5250 2000\n");
  EXPECT_EQ(ProgramProfile()->GetProfileString("Settings", "Telxon_Address", ""), "10.20.30.40.509");
  EXPECT_EQ(ProgramProfile()->GetProfileString("Settings", "Telxon_Name", ""), "Dock.h86");
  EXPECT_EQ(ProgramProfile()->GetProfileInt("Settings", "Telxon_Config", 0), 1);

  // An over-the-air loader image: makeair, and no list file.
  ASSERT_TRUE(acted({"press", kArc, "id1188"}));
  ASSERT_TRUE(eventually([&] { return shown(kNew); }));
  EXPECT_EQ(value(kNew, "id1077"), "Dock.h86\n");
  ASSERT_TRUE(acted({"press", kNew, "id1005"}));
  EXPECT_TRUE(eventually([&] { return enabled(kNew, "id1159") == "0"; }));
  ASSERT_TRUE(acted({"set", kNew, "id1077", "Air"}));
  ASSERT_TRUE(acted({"press", kNew, "id1"}));
  ASSERT_TRUE(eventually([&] { return value(kArc, "id1236").find("*\tterminal\\Telxon\\PTC-960\\bldarc\\Air.h86") !=
                                      std::string::npos; }));
  // (an over-the-air loader image leaves the list file alone)
  EXPECT_EQ(read_text(build / "config.lst"), "..\\..\\..\\..\\tnvt.cf\r\n");
  EXPECT_EQ(ProgramProfile()->GetProfileInt("Settings", "Telxon_Type", 1), 0);
  ASSERT_TRUE(acted({"press", kArc, "id1"}));
  ASSERT_TRUE(ended());
  EXPECT_EQ(code_.load(), 1);
  EXPECT_EQ(log(), "makearc.bat|" + build.string() + "|Dock 5250 5250 2000\nmakeair.bat|" + build.string() +
                       "|Air 2000 2048\nflashpc|" + site_.string() +
                       "|-arc terminal\\Telxon\\PTC-960\\bldarc\\Air.h86 -c 2 -b 2\n");
}

// The lists the makers' build tools read, on a full disk: a small tmpfs
// mounted on the build folder in the test's own mount namespace (ctest
// starts this case under unshare -m; without one it is skipped, since the
// mount would be the computer's), then filled. A config.rsp (a hex image)
// or config.lst (an arc image with the configuration) that cannot be
// written whole ends the build with "Error N creating NAME" and the cause
// below it: the list of an earlier build stays as it was (none is made
// where there was none), no new file is left beside it, and the maker's
// tool is not run. With room again the same build writes the list
// and runs the tool.
TEST_F(ImageLoads, AListTheDiskCannotTakeEndsTheBuild) {
  auto ns = [](const char* pid) {
    std::error_code ec;
    return fs::read_symlink(std::string("/proc/") + pid + "/ns/mnt", ec).string();
  };
  if (ns("self") == ns("1")) GTEST_SKIP() << "needs a mount namespace of its own (ctest runs this under unshare -m)";
  catalogue(std::string(kCatalogue) + "[Symbol;6840-46;Spectrum-24;3270]\r\n[Telxon;PTC-960;2000;5250]\r\n");
  write_text(site_ / "demo.cf", "emul=3270;\r\n");
  const fs::path telxon = site_ / "terminal" / "Telxon" / "PTC-960";
  write_text(telxon / "2000" / "pctcp.def", "ip-address=10.1.0.5\r\n");
  write_text(telxon / "2000" / "pktds.def", "Channel=1\r\n");
  const std::string cause = std::strerror(ENOSPC);
  struct Row {
    const char* what;
    fs::path build;
    const char* maker;
    const char* model;
    const char* radio;
    int emulation;
    std::function<int(CTerminalLoaderDlg&)> procedure;
    const char* choose;   // the image list's window
    const char* create;   // its "create image" button
    const char* ask;      // the new image's dialog
    std::vector<std::pair<std::string, std::string>> fields;
    const char* list;     // the list file
    std::optional<std::string> earlier;  // the list of an earlier build, if any
    std::string written;  // the list as the build writes it
    std::string tool;     // the stand-in's log line of the build
  } rows[] = {
      {"a hex image: config.rsp", site_ / "terminal" / "Symbol" / "3000s" / "bldhex", "Symbol", "6840-46",
       "Spectrum-24", 3270, [](CTerminalLoaderDlg& d) { return LoadSymbolImage(d, 9600, 9600); }, kKind, "id1188",
       "Create New Hex File", {{"id1077", "Full"}}, "config.rsp", std::nullopt, "/u Sy2_xx46.key\r\n", "makehex.bat|%s|Full 3270\n"},
      {"an arc image with the configuration: config.lst", telxon / "bldarc", "Telxon", "PTC-960", "2000", 5250,
       LoadTelxonArc, "Telxon Arc File", "id1188", "Create New Arc File", {{"id1077", "Full"}, {"id1159", "1"}},
       "config.lst", "the list of an earlier build\r\n", "..\\..\\..\\..\\tnvt.cf\r\n", "makearc.bat|%s|Full 5250 5250 2000\n"},
  };
  ASSERT_TRUE(launch({"/nologo", (site_ / "demo.cf").string()}));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::create_directories(row.build);
    ASSERT_EQ(::mount("tmpfs", row.build.c_str(), "tmpfs", 0, "size=256k"), 0) << std::strerror(errno);
    struct Unmount {
      fs::path at;
      ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{row.build};
    const std::string make = row.build.filename() == "bldhex" ? "makehex.bat" : "makearc.bat";
    standin(row.build / make, row.build.filename() == "bldhex" ? ".hex" : ".h86");
    if (row.earlier) write_text(row.build / row.list, *row.earlier);
    fs::remove(log_);
    ASSERT_TRUE(zeltest::fill_up(row.build / "filler"));
    choice(row.maker, row.model, row.radio, row.emulation);
    run_async(row.maker, row.model, row.radio, row.emulation, row.procedure);
    ASSERT_TRUE(eventually([&] { return shown(row.choose); }));
    if (std::string(row.choose) == kKind) {
      ASSERT_TRUE(acted({"press", kKind, "id1067"}));
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
      const size_t seen = boxes().size();
      ASSERT_TRUE(acted({"press", row.choose, row.create}));
      ASSERT_TRUE(eventually([&] { return shown(row.ask); }));
      for (const auto& [control, text] : row.fields) ASSERT_TRUE(acted({"set", row.ask, control, text}));
      ASSERT_TRUE(acted({"press", row.ask, "id1"}));
      ASSERT_TRUE(eventually([&] { return !shown(row.ask) && shown(row.choose); }));
      char line[512];
      std::snprintf(line, sizeof line, row.tool.c_str(), row.build.c_str());
      if (attempt == 0) {
        // The disk is full: the build ends at its list.
        const std::string box = std::string("\tError 28 creating ") + row.list + "\\n(" + cause + ")\t";
        EXPECT_TRUE(eventually([&] { return boxes().find(box, seen) != std::string::npos; })) << boxes().substr(seen);
        EXPECT_EQ(fs::exists(row.build / row.list), row.earlier.has_value());
        if (row.earlier) {
          EXPECT_EQ(read_text(row.build / row.list), *row.earlier);
        }
        EXPECT_EQ(new_files(row.build), "");
        EXPECT_EQ(log(), "") << "the build ran without its list";
        fs::remove(row.build / "filler");
      } else {
        EXPECT_TRUE(eventually([&] { return log() == line; })) << log() << boxes().substr(seen);
        EXPECT_EQ(read_text(row.build / row.list), row.written);
      }
    }
    ASSERT_TRUE(acted({"press", row.choose, "id2"}));
    ASSERT_TRUE(ended());
  }
}

// The maker's settings files as a site wrote them, through the real New Arc
// File dialog: it shows what the files hold, a build with nothing changed
// leaves every file byte for byte, and a build with one value changed
// writes that value alone, in its own line (a key in any case or with
// blanks around "=", only the section of its first line, a key the file
// lacked beside its neighbours, bvxmgr's other lines kept).
TEST_F(ImageLoads, ArcSettingsFilesKeepWhatTheUserDidNotChange) {
  const fs::path model = site_ / "terminal" / "Telxon" / "PTC-960";
  struct Row {
    const char* what;
    std::string radio;
    std::string pctcp, driver, bvxmgr;  // the files as written by hand
    std::vector<std::pair<std::string, std::string>> shown;  // control, value the dialog starts from
    std::pair<std::string, std::string> change;              // control, new value
    std::string pctcp_after, driver_after, bvxmgr_after;
  } rows[] = {
      {"the SSID of a Spectrum-24 radio", "Spectrum-24",
       "[pctcp ifcust 0]\r\nIP-ADDRESS = 10.1.1.5\r\nSubnet-Mask=255.255.0.0\r\n",
       "[radio0]\r\nChannel=3\r\nSSID=\"corp\"\r\n[radio1]\r\nChannel=7\r\n", "10.1.1.9\r\n# second line\r\n",
       {{"id1243", "10.1.1.5"}, {"id1244", "255.255.0.0"}, {"id1245", ""}, {"id1239", "corp"}, {"id1237", "3"},
        {"id1240", "10.1.1.9"}},
       {"id1239", "dock"},
       "[pctcp ifcust 0]\r\nIP-ADDRESS = 10.1.1.5\r\nSubnet-Mask=255.255.0.0\r\n",
       "[radio0]\r\nChannel=3\r\nSSID=\"dock\"\r\n[radio1]\r\nChannel=7\r\n", "10.1.1.9\r\n# second line\r\n"},
      {"the channel of a 2000 radio, whose SSID cannot be edited", "2000", "ip-address=10.3.0.5\n",
       "Channel=5\nBitRate=2\nSSID=\"corp\"\n", "10.3.0.9\n",
       {{"id1237", "5"}, {"id1238", "2"}, {"id1239", "corp"}},
       {"id1237", "6"},
       "ip-address=10.3.0.5\n", "Channel=6\nBitRate=2\nSSID=\"corp\"\n", "10.3.0.9\n"},
      {"a router the file lacked, beside the other IP settings", "1000",
       "[tcp]\nip-address=10.2.0.5\nsubnet-mask=255.255.255.0\n\n[dns]\nserver=10.2.0.2\n", "Channel=2\r\n",
       "10.2.0.9\r\n", {{"id1243", "10.2.0.5"}, {"id1245", ""}},
       {"id1245", "10.2.0.1"},
       "[tcp]\nip-address=10.2.0.5\nsubnet-mask=255.255.255.0\nrouter=10.2.0.1\n\n[dns]\nserver=10.2.0.2\n",
       "Channel=2\r\n", "10.2.0.9\r\n"},
      {"the server address, bvxmgr's other lines kept", "2000", "ip-address=10.3.0.5\n", "SSID=\"corp\"\n",
       "10.3.0.9\r\n# second line\r\n", {{"id1240", "10.3.0.9"}},
       {"id1240", "10.3.0.10"},
       "ip-address=10.3.0.5\n", "SSID=\"corp\"\n", "10.3.0.10\r\n# second line\r\n"},
      // Lone CR line ends, each a line's end as the maker's tools take it.
      {"the server address of a bvxmgr with lone CR ends", "2000", "ip-address=10.1.0.4\r", "SSID=\"corp\"\r",
       "10.1.0.5\r# note\r", {{"id1243", "10.1.0.4"}, {"id1240", "10.1.0.5"}},
       {"id1240", "10.1.0.6"},
       "ip-address=10.1.0.4\r", "SSID=\"corp\"\r", "10.1.0.6\r# note\r"},
      {"a router that a pctcp.def with lone CR ends lacked", "1000",
       "[tcp]\rip-address=10.4.0.5\rsubnet-mask=255.0.0.0\r[dns]\rserver=10.4.0.2\r", "Channel=2\r", "10.4.0.9\r",
       {{"id1243", "10.4.0.5"}, {"id1244", "255.0.0.0"}, {"id1245", "10.2.0.1"}, {"id1237", "2"}},  // the stored router
       {"id1245", "10.4.0.1"},
       "[tcp]\rip-address=10.4.0.5\rsubnet-mask=255.0.0.0\rrouter=10.4.0.1\r[dns]\rserver=10.4.0.2\r",
       "Channel=2\r", "10.4.0.9\r"},
      {"the channel of a driver file with lone CR ends", "Spectrum-24", "ip-address=10.5.0.5\r",
       "[radio0]\rChannel=3\rSSID=\"corp\"\r[radio1]\rChannel=7\r", "10.5.0.9\r",
       {{"id1239", "corp"}, {"id1237", "3"}},
       {"id1239", "dock"},
       "ip-address=10.5.0.5\r", "[radio0]\rChannel=3\rSSID=\"dock\"\r[radio1]\rChannel=7\r", "10.5.0.9\r"},
      // Text in another encoding: shown as Latin-1, its bytes kept where
      // nothing was typed, typed text in Latin-1 too.
      {"an SSID in another encoding, text typed after it", "Spectrum-24", "ip-address=10.6.0.5\r\n",
       "# K\xFChlhaus\r\nSSID=\"K\xFChlhaus\"\r\n", "10.6.0.9\r\n",
       {{"id1239", "K\xC3\xBChlhaus"}},
       {"id1239", "K\xC3\xBChlhaus 2"},
       "ip-address=10.6.0.5\r\n", "# K\xFChlhaus\r\nSSID=\"K\xFChlhaus 2\"\r\n", "10.6.0.9\r\n"},
      {"an SSID of plain ASCII in a driver file of Latin-1 text, a letter typed", "Spectrum-24",
       "ip-address=10.6.0.5\r\n", "# K\xFChlhaus\r\nSSID=\"Lager\"\r\n", "10.6.0.9\r\n",
       {{"id1239", "Lager"}},
       {"id1239", "L\xC3\xA4ger"},
       "ip-address=10.6.0.5\r\n", "# K\xFChlhaus\r\nSSID=\"L\xE4ger\"\r\n", "10.6.0.9\r\n"},
      // A semicolon: the driver reads the SSID in its quotes whole.
      {"an SSID with a semicolon", "Spectrum-24", "ip-address=10.6.0.5\r\n", "SSID=\"corp\"\r\n", "10.6.0.9\r\n",
       {{"id1239", "corp"}},
       {"id1239", "a;b"},
       "ip-address=10.6.0.5\r\n", "SSID=\"a;b\"\r\n", "10.6.0.9\r\n"},
  };
  ProgramProfile()->WriteProfileString("Settings", "Telxon_Essid", "warehouse");
  int run = 0;
  // Builds an image with the dialog as `row` sets it up, `change` made in
  // it (none: nothing changed).
  auto build = [&](const Row& row, const std::pair<std::string, std::string>* change) {
    catalogue("[Telxon;PTC-960;" + row.radio + ";5250]\r\nDnCmd=x %s\r\n");
    choice("Telxon", "PTC-960", row.radio, 5250);
    standin(model / "bldarc" / "makearc.bat", ".h86");
    write_text(model / row.radio / "pctcp.def", row.pctcp);
    write_text(model / row.radio / TelxonDriverFile(row.radio), row.driver);
    write_text(model / "bldarc" / "bvxmgr", row.bvxmgr);
    const std::string name = "Run" + std::to_string(++run);
    run_async("Telxon", "PTC-960", row.radio, 5250, LoadTelxonArc);
    const char* const kArc = "Telxon Arc File";
    const char* const kNew = "Create New Arc File";
    ASSERT_TRUE(eventually([&] { return shown(kArc); }));
    ASSERT_TRUE(acted({"press", kArc, "id1188"}));
    ASSERT_TRUE(eventually([&] { return shown(kNew); }));
    for (const auto& [control, text] : row.shown) EXPECT_EQ(value(kNew, control), text + "\n") << control;
    if (run == 1) shot(kNew, "175-from-files.png");
    ASSERT_TRUE(acted({"set", kNew, "id1077", name}));
    if (change) {
      ASSERT_TRUE(acted({"set", kNew, change->first, change->second}));
    }
    ASSERT_TRUE(acted({"press", kNew, "id1"}));
    ASSERT_TRUE(eventually([&] { return value(kArc, "id1236").find(name + ".h86") != std::string::npos; }))
        << boxes();
    ASSERT_TRUE(acted({"press", kArc, "id2"}));
    ASSERT_TRUE(ended());
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    build(row, nullptr);
    EXPECT_EQ(read_text(model / row.radio / "pctcp.def"), row.pctcp);
    EXPECT_EQ(read_text(model / row.radio / TelxonDriverFile(row.radio)), row.driver);
    EXPECT_EQ(read_text(model / "bldarc" / "bvxmgr"), row.bvxmgr);
    build(row, &row.change);
    EXPECT_EQ(read_text(model / row.radio / "pctcp.def"), row.pctcp_after);
    EXPECT_EQ(read_text(model / row.radio / TelxonDriverFile(row.radio)), row.driver_after);
    EXPECT_EQ(read_text(model / "bldarc" / "bvxmgr"), row.bvxmgr_after);
  }
}

// What the drivers would read otherwise is refused where it is typed, with
// a box that names the field, and the dialog stays: blanks at the ends of a
// value (the drivers drop them), an SSID longer than a radio network's name
// holds, a letter the Latin-1 text of its file cannot hold. The files stay
// as they were.
TEST_F(ImageLoads, ArcSettingsRefuseWhatTheDriversWouldReadOtherwise) {
  const fs::path model = site_ / "terminal" / "Telxon" / "PTC-960";
  catalogue("[Telxon;PTC-960;Spectrum-24;5250]\r\nDnCmd=x %s\r\n");
  choice("Telxon", "PTC-960", "Spectrum-24", 5250);
  standin(model / "bldarc" / "makearc.bat", ".h86");
  const std::string pctcp = "ip-address=10.6.0.5\r\n", driver = "SSID=\"K\xFChlhaus\"\r\n", bvxmgr = "10.6.0.9\r\n";
  write_text(model / "Spectrum-24" / "pctcp.def", pctcp);
  write_text(model / "Spectrum-24" / "pktds8.def", driver);
  write_text(model / "bldarc" / "bvxmgr", bvxmgr);
  run_async("Telxon", "PTC-960", "Spectrum-24", 5250, LoadTelxonArc);
  const char* const kArc = "Telxon Arc File";
  const char* const kNew = "Create New Arc File";
  ASSERT_TRUE(eventually([&] { return shown(kArc); }));
  ASSERT_TRUE(acted({"press", kArc, "id1188"}));
  ASSERT_TRUE(eventually([&] { return shown(kNew); }));
  ASSERT_TRUE(acted({"set", kNew, "id1077", "Refused"}));
  struct Case {
    const char* control;
    std::string text, box;
  } cases[] = {
      {"id1243", "10.6.0.6 ",
       "Address would be read as \"10.6.0.6\": the terminal's driver takes a value without blanks at its start and "
       "its end."},
      {"id1239", std::string(33, 's'), "SSID cannot hold more than 32 characters: the terminal's driver keeps no more"},
      {"id1239", "K\xC3\xBChlhaus\xD0\x96",
       "SSID cannot hold \"\xD0\x96\": the terminal's driver reads its text as Latin-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    ASSERT_TRUE(acted({"set", kNew, c.control, c.text}));
    const size_t before = boxes().size();
    ASSERT_TRUE(acted({"press", kNew, "id1"}));
    EXPECT_TRUE(eventually([&] { return boxes().find(c.box, before) != std::string::npos; })) << boxes();
    EXPECT_TRUE(shown(kNew));
    // Back to the file's value.
    const std::string file_value = std::string(c.control) == "id1243" ? "10.6.0.5" : "K\xC3\xBChlhaus";
    ASSERT_TRUE(acted({"set", kNew, c.control, file_value}));
  }
  ASSERT_TRUE(acted({"press", kNew, "id2"}));
  ASSERT_TRUE(eventually([&] { return !shown(kNew); }));
  ASSERT_TRUE(acted({"press", kArc, "id2"}));
  ASSERT_TRUE(ended());
  EXPECT_EQ(read_text(model / "Spectrum-24" / "pctcp.def"), pctcp);
  EXPECT_EQ(read_text(model / "Spectrum-24" / "pktds8.def"), driver);
  EXPECT_EQ(read_text(model / "bldarc" / "bvxmgr"), bvxmgr);
}

TEST_F(ImageLoads, AnArcLoadWithoutAnImageOrFlashpcFails) {
  // No image chosen.
  run_async("Telxon", "PTC-960", "1000", 5250, LoadTelxonArc);
  ASSERT_TRUE(eventually([&] { return shown("Telxon Arc File"); }));
  ASSERT_TRUE(acted({"press", "Telxon Arc File", "id1"}));
  ASSERT_TRUE(ended());
  EXPECT_EQ(code_.load(), 2);
  // No flash tool.
  write_text(site_ / "terminal" / "Telxon" / "PTC-960" / "bldarc" / "a.h86", "a");
  run_async("Telxon", "PTC-960", "1000", 5250, LoadTelxonArc);
  ASSERT_TRUE(eventually([&] { return shown("Telxon Arc File"); }));
  ASSERT_TRUE(acted({"press", "Telxon Arc File", "id1"}));
  ASSERT_TRUE(ended());
  EXPECT_EQ(code_.load(), 2);
  EXPECT_NE(boxes().find("Error starting process - "), std::string::npos);
}

}  // namespace corvtest
