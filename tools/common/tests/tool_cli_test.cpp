// The command-line conventions every tool keeps, checked from outside by
// running the built programs:
//   - `--help` needs no machine folder, prints the usage on standard output
//     and exits 0 (devctl's lists the key names `key` takes);
//   - a usage error goes to standard error, names the bad word and exits 2;
//   - a machine folder that does not exist is refused with "no machine folder
//     at PATH" and exit 2, and is not made (the emulators name ZELCE_ROOT when
//     it is unset);
//   - each tool's file arguments given a folder, a missing file and a file
//     that cannot be read end with a message naming the path and the reason,
//     a non-zero exit and no abort.
// The programs come in through the environment (see tests.cmake). A file
// that cannot be read is a mode-000 file; when the tests run as root the
// child gives up the capabilities that bypass file modes, so that it meets
// the same refusal as anyone else.
#include <zeltest/patience.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Outcome {
  int code = -1;  // exit code; 128 + signal when a signal ended it
  std::string out, err;
};

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Runs `prog` with `args`; `set` adds or replaces environment variables and
// `unset` removes them. Ends it after 20 s.
Outcome run(const std::string& prog, const std::vector<std::string>& args,
            const std::map<std::string, std::string>& set = {}, const std::vector<std::string>& unset = {}) {
  Outcome o;
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return o;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    for (const auto& [k, v] : set) ::setenv(k.c_str(), v.c_str(), 1);
    for (const auto& k : unset) ::unsetenv(k.c_str());
    // Root reads any file: without these capabilities in the bounding set
    // the program checks file modes as everybody does.
    ::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
    ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0);
    std::vector<std::string> all{prog};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(prog.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  const auto end = std::chrono::steady_clock::now() + zeltest::patience();
  pollfd p[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open = 2;
  while (open > 0 && std::chrono::steady_clock::now() < end) {
    if (::poll(p, 2, 200) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (p[i].fd < 0 || !(p[i].revents & (POLLIN | POLLHUP))) continue;
      char b[4096];
      ssize_t n = ::read(p[i].fd, b, sizeof b);
      if (n > 0) {
        (i == 0 ? o.out : o.err).append(b, static_cast<size_t>(n));
      } else {
        ::close(p[i].fd);
        p[i].fd = -1;
        --open;
      }
    }
  }
  if (open > 0) ::kill(pid, SIGKILL);
  for (auto& f : p)
    if (f.fd >= 0) ::close(f.fd);
  int st = 0;
  ::waitpid(pid, &st, 0);
  o.code = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return o;
}

std::string show(const Outcome& o) {
  return "exit " + std::to_string(o.code) + "\n--- stdout:\n" + o.out + "--- stderr:\n" + o.err;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class ToolCli : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zel-toolcli-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    machine_ = dir_ / "machine";
    fs::create_directories(machine_ / "files");
    // The three bad file arguments, inside the machine so that tools taking
    // device paths reach them too.
    fs::create_directories(machine_ / "files" / "folder.reg");
    std::ofstream(machine_ / "files" / "locked.reg") << "REGEDIT4\n";
    fs::permissions(machine_ / "files" / "locked.reg", fs::perms::none);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  struct BadFile {
    const char* what;
    std::string host;     // path of this computer
    std::string device;   // the same as a device path
    const char* reason;   // what the message says
  };
  std::vector<BadFile> bad_files() const {
    std::vector<BadFile> v;
    for (auto [name, reason] : {std::pair{"folder.reg", "Is a directory"}, std::pair{"missing.reg", "No such file"},
                                std::pair{"locked.reg", "Permission denied"}})
      v.push_back({name, (machine_ / "files" / name).string(), std::string("\\files\\") + name, reason});
    return v;
  }

  fs::path dir_, machine_;
};

// --help on standard output, exit 0, without any machine; devctl's lists the
// key names.
TEST_F(ToolCli, HelpGoesToStandardOutputWithoutAMachine) {
  struct Case {
    const char* var;
    std::vector<std::string> args;
    std::vector<std::string> shows;
  };
  const std::vector<Case> cases = {
      {"DEVREG", {"--help"}, {"usage: devreg", "import FILE.reg"}},
      {"DEVCTL", {"--help"}, {"usage: devctl", "key NAME|VK", "PGUP", "BACKSPACE", "F1..F24", "screen"}},
      {"DEVSIM", {"--help"}, {"usage: devsim", "create DIR"}},
      {"UDISIM", {"--help"}, {"usage: udi-sim"}},
      {"REGSVRCE", {"--help"}, {"usage: regsvrce.exe"}},
      {"REGMERGE", {"--help"}, {"usage: regmerge.exe"}},
      {"ENGTOOL", {"--help"}, {"usage: engtool", "engtool stp"}},
      {"HOST5250", {"--help"}, {"usage: host5250"}},
      {"HOST3270", {"--help"}, {"usage: host3270"}},
      {"TIPHOST", {"--help"}, {"usage: tiphost"}},
      {"PLATSOAK", {"--help"}, {"usage: platsoak"}},
      {"SERLOAD", {"--help"}, {"usage: serload", "serload --crc FILE"}},
      {"OTAPEER", {"--help"}, {"usage: otapeer", "otapeer --check SCENARIO"}},
      {"SERLINE", {"--help"}, {"usage: serline", "--modem FILE"}},
      {"IMGPEER", {"--help"}, {"usage: imgpeer TTY STEP..."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.var);
    Outcome o = run(env(c.var), c.args, {{"ZELCE_ROOT", (dir_ / "nowhere").string()}});
    EXPECT_EQ(o.code, 0) << show(o);
    EXPECT_EQ(o.err, "") << show(o);
    for (const auto& s : c.shows) EXPECT_TRUE(has(o.out, s)) << s << "\n" << show(o);
    EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
  }
}

// A usage error: the bad word on standard error, the usage with it, exit 2.
TEST_F(ToolCli, UsageErrorsNameTheBadWord) {
  struct Case {
    const char* var;
    std::vector<std::string> args;
    const char* names;
  };
  const std::string m = machine_.string();
  const std::vector<Case> cases = {
      {"DEVREG", {"--bogus"}, "unknown option --bogus"},
      {"DEVREG", {"--machine", m, "fetch"}, "unknown command fetch"},
      {"DEVREG", {"--machine", m, "get"}, "get: wrong arguments"},
      {"DEVCTL", {"--bogus"}, "unknown option --bogus"},
      {"DEVCTL", {"--machine", m, "key", "NOSUCHKEY"}, "unknown key \"NOSUCHKEY\""},
      {"DEVSIM", {"--machine", m, "--bogus"}, "unknown option --bogus"},
      {"DEVSIM", {"create", (dir_ / "new").string(), "--emulation", "9999"}, "no emulation 9999"},
      {"UDISIM", {"--bogus"}, "unknown option --bogus"},
      {"REGSVRCE", {}, "no library named"},
      {"REGMERGE", {}, "no file named"},
      {"ENGTOOL", {"--bogus"}, "unknown option --bogus"},
      {"ENGTOOL", {"stp", "a", "b", "--size", "2x2147483647"}, "--size 2x2147483647"},
      {"ENGTOOL", {"vt", "--emul", "220", "--colour", "1"}, "unknown option --colour"},
      {"HOST5250", {"--bogus"}, "unknown option --bogus"},
      {"HOST5250", {"--port"}, "--port needs a value"},
      {"HOST3270", {"--bogus"}, "unknown option --bogus"},
      {"TIPHOST", {"--bogus"}, "unknown option --bogus"},
      {"TIPHOST", {"a.scn", "b.scn"}, "unexpected argument b.scn"},
      {"PLATSOAK", {"--bogus"}, "--bogus"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.var) + " " + c.names);
    Outcome o = run(env(c.var), c.args, {{"ZELCE_ROOT", m}});
    EXPECT_EQ(o.code, 2) << show(o);
    EXPECT_EQ(o.out, "") << show(o);
    EXPECT_TRUE(has(o.err, c.names)) << show(o);
  }
  EXPECT_FALSE(fs::exists(dir_ / "new"));
}

// A usage error shows the usage of the form the words began: a program
// started without arguments shows its usage, and a command of several forms
// (devctl wait screen|window, event set|wait, shot) shows those of the
// word given, or all of them when no word names one.
TEST_F(ToolCli, UsageErrorsShowTheFormGiven) {
  struct Case {
    const char* var;
    std::vector<std::string> args;  // after --machine DIR for devctl
    std::vector<std::string> shows;
    std::vector<std::string> lacks;
  };
  const std::string u = "usage: devctl [--machine DIR] ";
  const std::string more = "       devctl [--machine DIR] ";
  const std::vector<Case> cases = {
      {"SERLOAD", {}, {"usage: serload --tty PATH --out DIR --files N", "serload --crc FILE"}, {}},
      {"SERLOAD", {"--tty", "/dev/null"}, {"usage: serload --tty PATH --out DIR --files N"}, {}},
      {"SERLOAD", {"--bogus"}, {"serload: unknown option --bogus", "usage: serload"}, {}},
      {"DEVCTL", {"wait", "window"}, {u + "wait window CLASS TITLE [--timeout SECONDS]"}, {"wait screen"}},
      {"DEVCTL", {"wait", "window", "C", "T", "--timeout", "x"}, {u + "wait window CLASS TITLE"}, {"wait screen"}},
      {"DEVCTL", {"wait", "screen"}, {u + "wait screen TEXT [--timeout SECONDS]", "until the console shows TEXT"},
       {"wait window"}},
      {"DEVCTL", {"wait"}, {u + "wait screen TEXT", more + "wait window CLASS TITLE"}, {}},
      {"DEVCTL", {"wait", "pane", "x"}, {u + "wait screen TEXT", more + "wait window CLASS TITLE"}, {}},
      {"DEVCTL", {"event", "wait"}, {u + "event wait NAME [ms]"}, {"event set"}},
      {"DEVCTL", {"event", "pulse"}, {u + "event set|reset|pulse|state NAME"}, {"event wait"}},
      {"DEVCTL", {"event", "state", "a", "b"}, {u + "event set|reset|pulse|state NAME"}, {"event wait"}},
      {"DEVCTL", {"shot"}, {u + "shot CLASS TITLE FILE.png", more + "shot TITLE FILE.png"}, {}},
      {"DEVCTL", {"key"}, {u + "key NAME|VK", "F1..F24"}, {}},
      {"DEVCTL", {"type"}, {u + "type TEXT"}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    if (std::string(c.var) == "DEVCTL") args.insert(args.begin(), {"--machine", machine_.string()});
    std::string trace = c.var;
    for (const auto& a : c.args) trace += " " + a;
    SCOPED_TRACE(trace);
    Outcome o = run(env(c.var), args);
    EXPECT_EQ(o.code, 2) << show(o);
    EXPECT_EQ(o.out, "") << show(o);
    for (const auto& s : c.shows) EXPECT_TRUE(has(o.err, s)) << s << "\n" << show(o);
    for (const auto& s : c.lacks) EXPECT_FALSE(has(o.err, s)) << s << "\n" << show(o);
  }
}

// A machine folder that is not there is refused, by name, and not made.
TEST_F(ToolCli, MissingMachineFolderIsRefusedAndNotMade) {
  const std::string gone = (dir_ / "typo").string();
  struct Case {
    const char* var;
    std::vector<std::string> args;
    bool by_env;  // the folder comes from ZELCE_ROOT, not --machine
  };
  const std::vector<Case> cases = {
      {"DEVREG", {"--machine", gone, "dump"}, false},
      {"DEVREG", {"get", "HKLM\\Software"}, true},
      {"DEVCTL", {"--machine", gone, "screen"}, false},
      {"DEVSIM", {"--machine", gone, "boot"}, false},
      {"DEVSIM", {"reboot"}, true},
      {"UDISIM", {"--machine", gone, "scan", "--noscan"}, false},
      {"REGMERGE", {"\\a.reg"}, true},
      {"REGSVRCE", {"/s", "\\a.dll"}, true},
      {"PLATSOAK", {"registry", "--seconds", "1", "--machine", gone}, false},
      {"EMU5250", {}, true},
      {"EMUVT", {}, true},
      {"EMU3270", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.var);
    std::map<std::string, std::string> set = {{"QT_QPA_PLATFORM", "offscreen"}};
    set["ZELCE_ROOT"] = c.by_env ? gone : machine_.string();
    Outcome o = run(env(c.var), c.args, set);
    EXPECT_EQ(o.code, 2) << show(o);
    EXPECT_TRUE(has(o.err, "no machine folder at " + gone)) << show(o);
    EXPECT_FALSE(fs::exists(gone)) << "the tool made the folder";
  }
  // ZELCE_ROOT unset: the emulators and the tools say so.
  for (const char* var : {"EMU5250", "EMUVT", "EMU3270", "DEVREG"}) {
    SCOPED_TRACE(var);
    Outcome o = run(env(var), std::string(var) == "DEVREG" ? std::vector<std::string>{"dump"}
                                                           : std::vector<std::string>{},
                    {{"QT_QPA_PLATFORM", "offscreen"}}, {"ZELCE_ROOT"});
    EXPECT_EQ(o.code, 2) << show(o);
    EXPECT_TRUE(has(o.err, "ZELCE_ROOT is not set")) << show(o);
  }
}

// Each tool's file arguments with a folder, a missing file and an unreadable
// file: a message with the path and the reason, a non-zero exit, no abort.
TEST_F(ToolCli, FileArgumentsThatCannotBeReadAreNamed) {
  struct Case {
    const char* var;
    std::vector<std::string> args;  // "@" is the bad file (a host path), "@@" as a device path
  };
  const std::string m = machine_.string();
  const std::vector<Case> cases = {
      {"DEVREG", {"--machine", m, "import", "@"}},
      {"REGMERGE", {"@@"}},
      {"REGSVRCE", {"@@"}},
      {"ENGTOOL", {"cfg", "dump", "@", "--emul", "5250"}},
      {"ENGTOOL", {"setup", "--cf", "@", "--version", "1"}},
      {"ENGTOOL", {"5250", "replay", "@"}},
      {"ENGTOOL", {"3270", "replay", "@"}},
      {"ENGTOOL", {"stp", "@", "@"}},
      {"ENGTOOL", {"tsf", "@"}},
      {"ENGTOOL", {"script", "@", "--fake-emul"}},
      {"ENGTOOL", {"sdc", "@"}},
      {"ENGTOOL", {"scanedit", "@", "X"}},
      {"ENGTOOL", {"scanmap", "@", "X"}},
      {"ENGTOOL", {"prt", "start", "@"}},
      {"HOST5250", {"--check", "@"}},
      {"HOST3270", {"--check", "@"}},
      {"TIPHOST", {"--check", "@"}},
      {"SERLOAD", {"--crc", "@"}},
  };
  for (const Case& c : cases) {
    for (const BadFile& f : bad_files()) {
      std::vector<std::string> args = c.args;
      std::string named;
      for (auto& a : args) {
        if (a == "@") a = named = f.host;
        else if (a == "@@") a = named = f.device;
      }
      SCOPED_TRACE(std::string(c.var) + " " + args[0] + " " + f.what);
      Outcome o = run(env(c.var), args, {{"ZELCE_ROOT", m}});
      EXPECT_NE(o.code, 0) << show(o);
      EXPECT_LT(o.code, 128) << show(o);
      EXPECT_TRUE(has(o.err, named)) << show(o);
      EXPECT_TRUE(has(o.err, f.reason)) << show(o);
    }
  }
}

// devsim run and hold refuse a folder and a missing file by name.
TEST_F(ToolCli, DevsimRefusesWhatIsNoFile) {
  for (const char* cmd : {"run", "hold"}) {
    for (auto [path, reason] : {std::pair{"\\files\\folder.reg", "Is a directory"},
                                std::pair{"\\files\\missing.reg", "No such file"}}) {
      SCOPED_TRACE(std::string(cmd) + " " + path);
      std::vector<std::string> args = {"--machine", machine_.string(), cmd, path};
      if (std::string(cmd) == "hold") args.push_back("1");
      Outcome o = run(env("DEVSIM"), args);
      EXPECT_NE(o.code, 0) << show(o);
      EXPECT_LT(o.code, 128) << show(o);
      EXPECT_TRUE(has(o.err, path)) << show(o);
      EXPECT_TRUE(has(o.err, reason)) << show(o);
    }
  }
}

// What a tool refuses, it names, and why: an option it does not have, a
// value it cannot take, a file or device it cannot open or write (with the
// path and the system's reason), a key name (with the names it takes).
// Usage errors keep exit code 2; a file that cannot be used ends the tool
// with its own code, before it reports itself ready.
TEST_F(ToolCli, RefusalsNameTheWordAndWhy) {
  const std::string missing = (dir_ / "MISSING").string();
  const std::string modem = (dir_ / "no-folder" / "m").string();
  const fs::path hex = dir_ / "screen.hex";
  std::ofstream(hex) << "F5 C3\n";
  const fs::path bad_scenario = dir_ / "bad.ota";
  std::ofstream(bad_scenario) << "accept\nserve a.cf a.cf size=big\n";
  struct Case {
    const char* var;
    std::vector<std::string> args;
    int code;
    std::vector<std::string> err;  // texts standard error holds
    const char* not_out;           // a text standard output must not hold (null: none)
  };
  const std::vector<Case> cases = {
      {"SERLOAD", {"--tty", missing, "--out", dir_.string(), "--files", "1"}, 1,
       {"serload: cannot open " + missing + ": No such file or directory"}, "listening"},
      {"OTAPEER", {missing}, 2, {"otapeer: " + missing + ": No such file or directory"}, nullptr},
      {"OTAPEER", {"--bogus", missing}, 2, {"otapeer: unknown option --bogus", "usage: otapeer"}, nullptr},
      {"OTAPEER", {"--tcp-port", "x", missing}, 2, {"otapeer: --tcp-port takes a number from 1 to 65535, not x"},
       nullptr},
      {"OTAPEER", {"--timeout"}, 2, {"otapeer: --timeout needs a value"}, nullptr},
      {"SERLINE", {"--bogus"}, 2, {"serline: unknown option --bogus", "usage: serline"}, "ready"},
      {"SERLINE", {"--only", "xy"}, 2, {"serline: --only takes ab or ba, not xy"}, "ready"},
      {"SERLINE", {"--modem", modem}, 1, {"serline: cannot write the modem file " + modem + ": No such file or directory"},
       "ready"},
      {"IMGPEER", {"--bogus"}, 2, {"imgpeer: unknown option --bogus", "usage: imgpeer"}, nullptr},
      {"IMGPEER", {"/dev/null", "--bogus"}, 2, {"imgpeer: unknown option --bogus"}, nullptr},
      {"IMGPEER", {missing, "wake"}, 2, {"imgpeer: " + missing + ": No such file or directory"}, nullptr},
      {"REGSVRCE", {"--bogus"}, 2, {"regsvrce: unknown option --bogus", "usage: regsvrce.exe"}, nullptr},
      {"ENGTOOL", {"3270", "session", "--host", "127.0.0.1", "--port", "1", "--key", "ENTER"}, 2,
       {"engtool 3270 session: unknown key ENTER; keys: enter clear ", " pf24 pa1 pa2 pa3\n"}, nullptr},
      {"ENGTOOL", {"3270", "replay", hex.string(), "--type", "x", "--key", "Enter"}, 2,
       {"engtool 3270 replay: unknown key Enter; keys: enter clear "}, nullptr},
      // A number option given anything but a number in its range: the
      // option and the value named, never a fallback to the default.
      {"SERLINE", {"--baud", "abc"}, 2, {"serline: --baud takes a number from 1 to 4000000, not abc", "usage: serline"},
       "ready"},
      {"SERLINE", {"--baud", "0"}, 2, {"serline: --baud takes a number from 1 to 4000000, not 0"}, "ready"},
      {"SERLINE", {"--flip", "-3"}, 2, {"serline: --flip takes a number from 0 to "}, "ready"},
      {"SERLINE", {"--silent-after", "10k"}, 2, {"serline: --silent-after takes a number from 0 to ", ", not 10k"},
       "ready"},
      {"SERLINE", {"--cts-drop-after", ""}, 2, {"serline: --cts-drop-after takes a number", "not an empty value"},
       "ready"},
      {"SERLINE", {"--seed", "4294967296"}, 2, {"serline: --seed takes a number from 0 to 4294967295, not 4294967296"},
       "ready"},
      {"SERLOAD", {"--tty", missing, "--out", dir_.string(), "--files", "two"}, 2,
       {"serload: --files takes a number from 0 to 99999, not two", "usage: serload"}, "listening"},
      {"SERLOAD", {"--tty", missing, "--out", dir_.string(), "--program", "--idle-ms", "0"}, 2,
       {"serload: --idle-ms takes a number from 1 to 2147483647, not 0"}, "listening"},
      {"SERLOAD", {"--tty", missing, "--out", dir_.string(), "--program", "--start-ms", " 5"}, 2,
       {"serload: --start-ms takes a number from 0 to 2147483647, not  5"}, "listening"},
      {"SERLOAD", {"--files"}, 2, {"serload: --files needs a value"}, "listening"},
      {"OTAPEER", {"--udp-port", "0", missing}, 2, {"otapeer: --udp-port takes a number from 1 to 65535, not 0"},
       nullptr},
      {"OTAPEER", {"--check", bad_scenario.string()}, 2,
       {"otapeer: " + bad_scenario.string() + ": line 2: size= takes a number from 0 to 4294967295, not big"}, nullptr},
      {"TIPHOST", {"--port", "http"}, 2, {"tiphost: --port takes a number from 0 to 65535, not http"}, nullptr},
      {"HOST5250", {"--timeout", "5s"}, 2, {"host5250: --timeout takes a number from 1 to 600000, not 5s"}, nullptr},
      {"HOST3270", {"--port", "-1"}, 2, {"host3270: --port takes a number from 0 to 65535, not -1"}, nullptr},
      {"DEVSIM", {"--machine", machine_.string(), "boot", "--for", "soon"}, 2,
       {"devsim: boot: --for takes a number from 0 to 86400, not soon"}, nullptr},
      {"DEVSIM", {"--machine", machine_.string(), "hold", "\\files\\locked.reg", "1.5"}, 2,
       {"devsim: hold: S takes a number from 0 to 86400, not 1.5"}, nullptr},
      {"DEVCTL", {"--machine", machine_.string(), "wait", "screen", "X", "--timeout", "2m"}, 2,
       {"devctl: wait: --timeout takes a number from 0 to 86400, not 2m", "wait screen TEXT"}, nullptr},
      {"DEVCTL", {"--machine", machine_.string(), "event", "wait", "E", "-5"}, 2,
       {"devctl: event: ms takes a number from 0 to 4294967294, not -5"}, nullptr},
      {"DEVCTL", {"--machine", machine_.string(), "send", "C", "T", "WM_NULL", "one", "0"}, 2,
       {"devctl: WPARAM takes a number, not one"}, nullptr},
      {"UDISIM", {"--machine", machine_.string(), "scan", "--sym", "ean", "123"}, 2,
       {"udi-sim: scan: --sym takes a number from 0 to 65535, not ean"}, nullptr},
      {"ENGTOOL", {"vt", "--emul", "vt220"}, 2, {"engtool vt: --emul takes a number from 1 to 220, not vt220"},
       nullptr},
      {"ENGTOOL", {"vt", "--emul", "220", "--rows", "x"}, 2, {"engtool vt: --rows takes a number from 1 to "}, nullptr},
      {"ENGTOOL", {"tn", "--host", "h", "--port", "1", "--ttype", "t", "--time", "soon"}, 2,
       {"engtool tn: --time takes a number from 0.001 to 86400, not soon"}, nullptr},
      {"ENGTOOL", {"tn", "--host", "h", "--port", "1", "--ttype", "t", "--records", "-1"}, 2,
       {"engtool tn: --records takes a number from 0 to 2147483647, not -1"}, nullptr},
      {"ENGTOOL", {"stp", "a", "b", "--atr", "0xZZ"}, 2, {"engtool stp: --atr takes a number from 0 to 65535, not 0xZZ"},
       nullptr},
      {"ENGTOOL", {"stp", "a", "b", "--field", "1,2,3,x"}, 2, {"engtool stp: --field 1,2,3,x: ROW,COL,LEN,FLAGS"},
       nullptr},
      {"ENGTOOL", {"tsf", "a.tsf", "--detail", "all"}, 2, {"engtool tsf: --detail takes a number from 0 to "}, nullptr},
      {"ENGTOOL", {"log", "rotate", "--limit", "0"}, 2,
       {"engtool: log rotate: --limit takes a number from 1 to 2147483647, not 0"}, nullptr},
      {"ENGTOOL", {"tip", "frames", "--mode", "five", "00"}, 2,
       {"engtool: tip frames: --mode takes a number from 0 to 255, not five"}, nullptr},
      {"ENGTOOL", {"3270", "session", "--host", "h", "--port", "1", "--time", "ten"}, 2,
       {"engtool 3270 session: --time takes a number from 1 to 86400, not ten"}, nullptr},
      {"ENGTOOL", {"3270", "replay", hex.string(), "--trace", "high"}, 2,
       {"engtool 3270: replay: --trace takes a number from 0 to 2147483647, not high"}, nullptr},
      {"ENGTOOL", {"script", "a.cmd", "--fake-emul", "--steps", "0"}, 2,
       {"engtool script: --steps takes a number from 1 to 2147483647, not 0"}, nullptr},
      {"ENGTOOL", {"prt", "out", "--cbyte", "300", "x"}, 2,
       {"engtool prt: --cbyte takes a number from 0 to 255, not 300"}, nullptr},
      {"ENGTOOL", {"tn", "--host", "127.0.0.1", "--port", "abc", "--ttype", "vt100"}, 2,
       {"engtool tn: --port takes a number from 1 to 65535, not abc"}, "connection"},
      {"ENGTOOL", {"tn", "--host", "127.0.0.1", "--port", "-1", "--ttype", "vt100"}, 2,
       {"engtool tn: --port takes a number from 1 to 65535, not -1"}, "connection"},
      {"ENGTOOL", {"tn", "--host", "127.0.0.1", "--port", "99999999999", "--ttype", "vt100"}, 2,
       {"engtool tn: --port takes a number from 1 to 65535, not 99999999999"}, "connection"},
      {"ENGTOOL", {"3270", "session", "--host", "127.0.0.1", "--port", "abc"}, 2,
       {"engtool 3270 session: --port takes a number from 1 to 65535, not abc"}, "connection"},
      {"DEVCTL", {"--machine", machine_.string(), "wait", "screen", "X", "--timeout", ""}, 2,
       {"devctl: wait: --timeout takes a number from 0 to 86400, not an empty value"}, nullptr},
      {"SERLOAD", {"--tty", missing}, 2, {"serload: --out DIR and --files N or --program are needed", "usage: serload"},
       "listening"},
      {"SERLOAD", {"--out", dir_.string(), "--program", "--tty"}, 2, {"serload: --tty needs a value"}, "listening"},
      {"REGMERGE", {"--bogus"}, 2, {"regmerge: unknown option --bogus", "usage: regmerge"}, nullptr},
      {"DEVSIM", {"create", (dir_ / "new-machine").string(), "--host", "1.2.3.4,99999,X"}, 2,
       {"devsim: create: --host 1.2.3.4,99999,X: the port takes a number from 1 to 65535, not 99999"}, nullptr},
      {"DEVSIM", {"create", (dir_ / "new-machine").string(), "--host", "1.2.3.4"}, 2,
       {"devsim: create: --host 1.2.3.4: it names no port"}, nullptr},
      {"PLATSOAK", {"registry", "--writers", "many"}, 2,
       {"platsoak: --writers takes a number from 0 to 1000, not many"}, nullptr},
      {"PLATSOAK", {"registry", "--seconds", "0"}, 2, {"platsoak: --seconds takes a number from 0.001 to 3600, not 0"},
       nullptr},
      {"CONSAMPLE", {"/seconds", "x"}, 2, {"consample: /seconds takes a number from 1 to 86400, not x"}, "ready"},
      {"WINSAMPLE", {"/seconds", "-1"}, 2, {"winsample: /seconds takes a number from 0 to 86400, not -1"}, nullptr},
  };
  for (const Case& c : cases) {
    std::string trace = c.var;
    for (const auto& a : c.args) trace += " " + a;
    SCOPED_TRACE(trace);
    // No machine folder: a refusal comes before one is looked for.
    Outcome o = run(env(c.var), c.args, {}, {"ZELCE_ROOT"});
    EXPECT_EQ(o.code, c.code) << show(o);
    for (const auto& t : c.err) EXPECT_TRUE(has(o.err, t)) << t << "\n" << show(o);
    EXPECT_FALSE(has(o.err, "no machine folder")) << show(o);
    if (c.not_out) {
      EXPECT_FALSE(has(o.out, c.not_out)) << show(o);
    }
  }
  EXPECT_FALSE(fs::exists(dir_ / "no-folder"));
}

// devsim create makes a machine only in a new or empty folder, and a load
// set it cannot find leaves nothing behind.
TEST_F(ToolCli, DevsimCreateRefusesAndLeavesNothing) {
  Outcome o = run(env("DEVSIM"), {"create", machine_.string()});
  EXPECT_EQ(o.code, 2) << show(o);
  EXPECT_TRUE(has(o.err, machine_.string() + " is not an empty folder")) << show(o);
  EXPECT_TRUE(fs::exists(machine_ / "files" / "locked.reg"));

  fs::create_directories(dir_ / "empty-load-set");
  const fs::path fresh = dir_ / "fresh";
  o = run(env("DEVSIM"), {"create", fresh.string(), "--from", (dir_ / "empty-load-set").string()});
  EXPECT_EQ(o.code, 1) << show(o);
  EXPECT_TRUE(has(o.err, "kindler.exe is missing")) << show(o);
  EXPECT_FALSE(fs::exists(fresh)) << "a failed create left its folder";
}

}  // namespace
