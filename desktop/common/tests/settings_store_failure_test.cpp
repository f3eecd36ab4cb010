// Settings a user chooses and confirms in a dialog, when the registry store
// cannot take them: each program runs as a user starts it, and the store's
// next write lies past a file-size limit set on the running program (as
// `ulimit -f` or prlimit would; each program sets SIGXFSZ aside itself).
// OK then shows the program's box with the cause below it, the dialog stays
// open with the user's values (a switch that stores at once goes back to
// what the store holds), and the store holds what it held. Once the limit
// is lifted, as a user frees room, the same OK stores the values and the
// dialog closes.
//
// The dialogs: the configuration manager's Settings > Options..., Settings
// > Emulation..., Settings > Terminal Operation..., the FTP Settings of
// Tools > Server Transfer..., the wizard's Finish and the Terminal
// Messenger's Request Login switch; the screen-format editor's Setup; a
// capture program's Session Settings; kilnor's EXIT; the hand-held's load
// configuration (cordale); and the address pool's dialog (ctlhost
// Addresses AddressDialog). The address pool's methods that store answer a
// failed write with the automation error and its cause.
//
// The programs run in a network namespace of their own (the Terminal
// Messenger listens on UDP port 1805): the test needs root.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "program_fixture.h"
#include "platform/registry.h"
#include "profile.h"
#include "store_limit.h"

using namespace zeltest;
namespace fs = std::filesystem;

namespace {

const std::string kFileTooLarge = std::strerror(EFBIG);
constexpr const char* kCorvala = "Dova Client Manager";
constexpr const char* kFrame = "t.cf - Dova Client Manager";
constexpr const char* kPoolKey = "SOFTWARE\\Brevann\\Addresses\\10.0.0.1";

std::string desktop_program(const char* name) { return (fs::path(std::getenv("ZEL_DESKTOP_DIR")) / name).string(); }

// The request that presses `control` in the window `window`.
std::function<void()> press(const std::string& window, const std::string& control) {
  return [=] { step({"press", window, control}); };
}

// Whether the list `control` of `window` shows `item` as its selection.
bool selected(const std::string& window, const std::string& control, const std::string& item) {
  return value(window, control).find("*\t" + item + "\n") != std::string::npos;
}

class SettingsStoreFailure : public ProgramTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the programs run in a network namespace of their own, which needs root";
    ProgramTest::SetUp();
    fs::copy(build_path("desktop/home"), site_, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    write_text(site_ / "t.cf", "emul=vt100;\r\n");
    ASSERT_TRUE(grow_store_journal());
  }
  // Starts `program` with `args` in `folder` as from a user's shell
  // (SIGXFSZ at its default), in a network namespace of its own; true once
  // a window titled `title` shows.
  bool run(const std::string& program, const std::vector<std::string>& args, const std::string& title,
           const fs::path& folder) {
    std::vector<std::string> all = {"-n", "/usr/bin/env", "--default-signal=XFSZ", program};
    all.insert(all.end(), args.begin(), args.end());
    std::error_code ec;
    app_ = plat::Process::start_args("/usr/bin/unshare", all, ec, plat::StartOptions{folder});
    return app_ && eventually([&] { return shown(title); });
  }
  bool corvala() {
    return run(desktop_program("corvala"), {"--machine", root_.string(), "/nologo", "t.cf"}, kFrame, site_);
  }
  // `program` --machine <the test's machine> `args` run as a user's shell
  // runs it under the limit the programs get: its exit code, and what it
  // said in `said`.
  int run_limited(const std::string& program, const std::vector<std::string>& args, std::string* said) {
    std::vector<std::string> all = {"-c", std::string(kStoreLimitShell) + " && exec \"$0\" \"$@\"", program,
                                    "--machine", root_.string()};
    all.insert(all.end(), args.begin(), args.end());
    ToolRun t("/bin/bash", all, true);
    while (auto l = t.line()) *said += *l + "\n";
    return t.wait().value_or(-1);
  }
  static std::string corvala_setting(const char* section, const char* entry) {
    return CProfile("Brevann", kCorvala).GetProfileString(section, entry, "(none)");
  }
  static std::string corvala_number(const char* section, const char* entry) {
    const int n = CProfile("Brevann", kCorvala).GetProfileInt(section, entry, -999);
    return n == -999 ? "(none)" : std::to_string(n);
  }
  static std::string values(const char* key, const char* program, const char* section,
                            const std::vector<const char*>& entries) {
    const CProfile p(key, program);
    std::string out;
    for (const char* e : entries) {
      const auto v = plat::reg::get_value(plat::HKEY_CURRENT_USER, p.KeyPath(section), e);
      out += std::string(e) + "=" +
             (!v ? "(none)" : v->as_dword() ? std::to_string(*v->as_dword()) : v->as_string().value_or("(data)")) + " ";
    }
    return out;
  }
  static std::string velmar() {
    const char* key = "Software\\Brevann\\ZELCE\\Velmar";
    return plat::reg::get_string(plat::HKEY_LOCAL_MACHINE, key, "").value_or("(none)") + " " +
           plat::reg::get_string(plat::HKEY_LOCAL_MACHINE, key, "RunLoader").value_or("(none)");
  }
  static std::string pool() {
    std::string out;
    for (const plat::reg::Value& v : plat::reg::values(plat::HKEY_LOCAL_MACHINE, kPoolKey))
      out += v.name + "=" + v.as_string().value_or("?") + " ";
    return out;
  }
};

TEST_F(SettingsStoreFailure, TheDialogSaysSoStaysOpenWithTheValuesAndStoresOnOkOnceItCan) {
  // The premise: under the limit, the store's next write fails, as a user
  // running devreg from the same shell sees.
  std::string said;
  EXPECT_EQ(run_limited(std::getenv("DEVREG"), {"set", "HKCU\\Software\\X", "v", "sz", "x"}, &said), 2) << said;
  ASSERT_NE(said.find(kFileTooLarge), std::string::npos) << "the limit does not reach the store's writes: " << said;

  // The box of a program captioned `caption`, as logged.
  const auto not_saved = [&](const std::string& caption) {
    return caption + "\tUnable to save settings\\n(" + kFileTooLarge + ")";
  };
  const auto start_corvala = [&] { return corvala(); };
  // A desktop program started on the test's machine, until `title` shows.
  const auto start_desktop = [&](const char* program, const std::string& title) {
    return [=, this] { return run(desktop_program(program), {"--machine", root_.string()}, title, site_); };
  };
  struct Row {
    const char* what;
    std::function<bool()> start;    // the program, until its first window shows
    std::function<void()> open;     // opens the dialog and makes the change
    std::string window;             // the dialog that stays open
    std::function<void()> ok;       // the request that stores
    std::string box;                // the box, as logged: caption, text
    std::function<bool()> kept;     // what the dialog shows after the failure
    std::function<std::string()> stored;
    std::string before, after;      // what the store holds before and after
    bool closes = true;             // the dialog closes once stored
  } rows[] = {
      {"corvala: Settings > Options..., another terminal", start_corvala,
       [] {
         open_from_menu(kFrame, "Settings>Options...", "DovaClient Terminal Loader");
         step({"set", "DovaClient Terminal Loader", "id1001", "SimX"});
         step({"set", "DovaClient Terminal Loader", "id1048", "Sim"});
       },
       "DovaClient Terminal Loader", press("DovaClient Terminal Loader", "id1007"), not_saved(kCorvala),
       [] { return selected("DovaClient Terminal Loader", "id1001", "SimX"); },
       [] { return corvala_setting("Settings", "Terminal"); }, "SimCE", "SimX"},
      {"corvala: Settings > Emulation..., 5250", start_corvala,
       [] {
         open_from_menu(kFrame, "Settings>Emulation...", "Emulation");
         step({"set", "Emulation", "m_list", "5250"});
       },
       "Emulation", press("Emulation", "id1"), not_saved(kCorvala), [] { return selected("Emulation", "m_list", "5250"); },
       [] { return corvala_number("Settings", "Emulation"); }, "100", "5250"},
      {"corvala: Settings > Terminal Operation..., the aim time", start_corvala,
       [] {
         open_from_menu(kFrame, "Settings>Terminal Operation...", "Terminal Operations");
         step({"set", "Terminal Operations", "id1214", "7"});
       },
       "Terminal Operations", press("Terminal Operations", "id1"), not_saved(kCorvala),
       [] { return value("Terminal Operations", "id1214") == "7\n"; },
       [] { return corvala_number("Settings\\Operations", "AimTime"); }, "(none)", "7"},
      {"corvala: Tools > Server Transfer..., the FTP server", start_corvala,
       [] {
         open_from_menu(kFrame, "Tools>Server Transfer...", "FTP Settings");
         step({"set", "FTP Settings", "id1243", "127.0.0.1:2121"});
         step({"set", "FTP Settings", "id1248", "loader"});
         step({"set", "FTP Settings", "id1173", "s3cret"});
       },
       "FTP Settings", press("FTP Settings", "id1"), not_saved(kCorvala),
       [] { return value("FTP Settings", "id1243") == "127.0.0.1:2121\n" && value("FTP Settings", "id1173") == "******\n"; },
       [] {
         return corvala_setting("FTPDownload", "Address") + " " + corvala_setting("FTPDownload", "User") + " " +
                (CProfile("Brevann", kCorvala).GetProfileBinary("FTPDownload", "Password") ? "sealed" : "(none)");
       },
       "(none) (none) (none)", "127.0.0.1:2121 loader sealed"},
      {"corvala: File > Wizard..., another terminal, Finish", start_corvala,
       [] {
         open_from_menu(kFrame, "File>Wizard...", "DovaClient Wizard");
         step({"press", "DovaClient Wizard", "id12324"});  // Next: Terminal Settings
         step({"set", "DovaClient Wizard", "id1001", "SimY"});
         step({"set", "DovaClient Wizard", "id1048", "Sim"});
         step({"press", "DovaClient Wizard", "id12324"});  // Next: Host Network Settings
         step({"press", "DovaClient Wizard", "id12324"});  // Next: Terminal Loading
       },
       "DovaClient Wizard", press("DovaClient Wizard", "id12325"), not_saved(kCorvala),
       [] { return shown("DovaClient Wizard"); }, [] { return corvala_setting("Settings", "Terminal"); }, "SimX",
       "SimY"},
      {"corvala: Tools > Terminal Messenger..., Request Login Information", start_corvala,
       [] { open_from_menu(kFrame, "Tools>Terminal Messenger...", "Terminal Messenger"); },
       // The switch stores as it is clicked; one not stored goes back.
       "Terminal Messenger", [] { act({"set", "Terminal Messenger", "id1284", "1"}); }, not_saved(kCorvala),
       [] { return value("Terminal Messenger", "id1284") == "0\n"; },
       [] { return corvala_number("Settings\\Operations", "RequestLogin"); }, "(none)", "1", false},
      {"plomber: Setup at the first start, a 16 x 40 terminal", start_desktop("plomber", "Setup"),
       [] { step({"set", "Setup", "id1085", "Brevann - SimCE - 16 x 40"}); }, "Setup", press("Setup", "OK"),
       not_saved("plomber"), [] { return selected("Setup", "id1085", "Brevann - SimCE - 16 x 40"); },
       [] { return values("Brevann", "plomber", "Settings", {"Mfg", "Terminal", "Term Rows", "Term Columns"}); },
       "Mfg=(none) Terminal=(none) Term Rows=(none) Term Columns=(none) ",
       "Mfg=Brevann Terminal=SimCE Term Rows=16 Term Columns=40 "},
      {"rondel: Session > Session Settings..., the host",
       start_desktop("rondel", "Untitled - DovaClient 5250 Emulator"),
       [] {
         open_from_menu("Untitled - DovaClient 5250 Emulator", "Session>Session Settings...", "Session Settings");
         step({"set", "Session Settings", "id1000", "127.0.0.2"});
         step({"set", "Session Settings", "id1001", "2323"});
       },
       "Session Settings", press("Session Settings", "id1"), not_saved("rondel"),
       [] { return value("Session Settings", "id1000") == "127.0.0.2\n"; },
       [] { return values("Brevann", "rondel", "Settings", {"Host Address", "Host Port"}); },
       "Host Address=(none) Host Port=(none) ", "Host Address=127.0.0.2 Host Port=2323 "},
      {"kilnor: the second printer model, EXIT", start_desktop("kilnor", "Tolvix Kestro* Terminal Emulation Loader"),
       [] { step({"set", "Tolvix Kestro* Terminal Emulation Loader", "id1012", "Kestro T410"}); },
       "Tolvix Kestro* Terminal Emulation Loader", press("Tolvix Kestro* Terminal Emulation Loader", "EXIT"),
       not_saved("kilnor"),
       [] { return value("Tolvix Kestro* Terminal Emulation Loader", "id1012") == "Kestro T410\n"; },
       [] { return values("QRT Kilnor", "kilnor", "Settings", {"PtrModel", "ComSel"}); },
       "PtrModel=(none) ComSel=(none) ", "PtrModel=1 ComSel=0 "},
      {"cordale: the load server's address, OK",
       [&] {
         return run((fs::path(std::getenv("ZEL_DEVICE_DIR")) / "cordale.exe").string(), {}, "Kavadrop Config", root_);
       },
       [] {
         for (auto [box, n] : {std::pair{"id1000", "10"}, {"id1003", "1"}, {"id1004", "2"}, {"id1005", "3"}})
           step({"set", "Kavadrop Config", box, n});
         step({"set", "Kavadrop Config", "id1001", "0"});
       },
       "Kavadrop Config", press("Kavadrop Config", "IDOK"), not_saved("Kavadrop Config"),
       [] { return value("Kavadrop Config", "id1005") == "3\n" && value("Kavadrop Config", "id1001") == "0\n"; },
       [] { return velmar(); }, "(none) (none)", "10.1.2.3 0"},
      {"ctlhost Addresses AddressDialog: a range added, OK",
       [&] {
         return run(desktop_program("ctlhost"),
                    {"--machine", root_.string(), "Addresses", "AddressDialog", "10.0.0.1", "255.255.255.0"},
                    "Segment Address Assignments", root_);
       },
       [] {
         step({"set", "Segment Address Assignments", "id204", "10.0.0.5"});
         step({"set", "Segment Address Assignments", "id205", "10.0.0.6"});
         step({"press", "Segment Address Assignments", "Add"});
       },
       "Segment Address Assignments", press("Segment Address Assignments", "OK"),
       "Addresses\tUnexpected Failure while saving address entries\\n(" + kFileTooLarge + ")",
       [] { return value("Segment Address Assignments", "m_list").find("10.0.0.6") != std::string::npos; },
       [] { return pool(); }, "", "10.0.0.5=00:00:00:00:00:00 10.0.0.6=00:00:00:00:00:00 "},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ++n;
    ASSERT_TRUE(row.start()) << boxes();
    row.open();
    if (HasFailure()) return;
    ASSERT_EQ(row.stored(), row.before);
    ASSERT_TRUE(limit_file_size(app_->pid()));
    const size_t logged = boxes().size();
    row.ok();
    ASSERT_TRUE(eventually([&] { return boxes().find("\t" + row.box + "\t", logged) != std::string::npos; }))
        << boxes().substr(logged);
    EXPECT_TRUE(shown(row.window));
    EXPECT_TRUE(row.kept());
    EXPECT_EQ(row.stored(), row.before) << "stored though the store failed";
    // A picture of the dialog as it stays, for a person to look at (kept
    // in ZEL_SHOT_DIR when it is set).
    const char* keep = std::getenv("ZEL_SHOT_DIR");
    const fs::path shots = keep && *keep ? fs::path(keep) : root_;
    DevctlOut shot = devctl({"shot", row.window, (shots / ("not-saved-" + std::to_string(n) + ".png")).string()});
    EXPECT_EQ(shot.code, 0) << shot.text;
    // Room again: the same OK stores the values.
    ASSERT_TRUE(lift_file_size(app_->pid()));
    row.ok();
    if (row.closes) {
      EXPECT_TRUE(eventually([&] { return !shown(row.window); })) << row.window;
    }
    EXPECT_TRUE(eventually([&] { return row.stored() == row.after; })) << row.stored();
    if (app_->running()) app_->kill();
    app_->wait();
  }
}

// The address pool's methods that store, called as a user's shell calls
// ctlhost under the limit: the automation error 2112 with the cause on the
// line below, exit code 3, and the pool as it was.
TEST_F(SettingsStoreFailure, PoolMethodsAnswerAStoreThatFailedWithTheAutomationError) {
  ASSERT_TRUE(plat::reg::set_string(plat::HKEY_LOCAL_MACHINE, kPoolKey, "10.0.0.5", "00:a0:f8:01:02:03"));
  const std::string before = pool();
  for (std::vector<std::string> call : {std::vector<std::string>{"SaveAddressesToRegistry", "10.0.0.1", "10.0.0.7",
                                                                  "00:00:00:00:00:00"},
                                        {"FreeAddress", "10.0.0.1", "10.0.0.5"}}) {
    SCOPED_TRACE(call[0]);
    call.insert(call.begin(), "Addresses");
    std::string said;
    EXPECT_EQ(run_limited(desktop_program("ctlhost"), call, &said), 3) << said;
    const std::string error = "error 2112: Unexpected Failure while saving address entries\n(" + kFileTooLarge + ")\n";
    EXPECT_TRUE(said.size() >= error.size() && said.compare(said.size() - error.size(), error.size(), error) == 0)
        << said;
    EXPECT_EQ(pool(), before);
  }
}

}  // namespace
