// The configuration manager's dialogs that write the home's files (Servers,
// New-Environ Settings, the wizard's server list) when the write fails: the
// staged program runs as a user's shell runs it, under bash's `ulimit -f 50`
// (SIGXFSZ at its default), on files larger than that limit. Each dialog
// names the file and the cause ("File too large") in its box, leaves the
// file as it was and stays open with the user's edit; once the limit is
// lifted (as a user frees room), OK again writes the edit, which the
// terminal's own readers (its host-list reader, engtool tnenv) then read.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <functional>

#include "core.h"
#include "platform/files.h"
#include "staged_corvala.h"
#include "store_limit.h"
#include "zeltest/tool_run.h"

using namespace zeltest;
namespace fs = std::filesystem;

namespace {

constexpr const char* kFrame = "t.cf - Dova Client Manager";
constexpr const char* kServers = "Servers";
constexpr const char* kProperties = "Server Properties";
constexpr const char* kEnviron = "New-Environ settings";
constexpr const char* kWizard = "DovaClient Wizard";

// A comment line that takes a file past the limit (50 KiB).
const std::string kBigComment = "# " + std::string(60000, 'c') + "\r\n";

class DialogWriteFailures : public StagedCorvala {
 protected:
  // corvala on t.cf under `ulimit -S -f 50` (a soft limit, which the test
  // lifts later).
  bool open_limited() {
    write_text(site_ / "t.cf", "emul=vt100;\r\n");
    return open_through_shell("ulimit -S -f 50");
  }
  // The running program's file-size limit raised to its hard limit.
  void lift_limit() { ASSERT_TRUE(lift_file_size(app_->pid())) << std::strerror(errno); }
  // Edits the selected server's port in Server Properties (opened with the
  // Edit button of `window`).
  static void edit_port(const std::string& window, const std::string& port) {
    step({"press", window, "m_edit"});
    wait_shown(kProperties);
    step({"set", kProperties, "m_port", port});
    step({"press", kProperties, "OK"});
    wait_gone(kProperties);
  }
  // Sets `variable` to `value` in New-Environ Settings: for the terminal at
  // `address`, or, with none, for every terminal.
  static void set_environ(const std::string& address, const std::string& variable, const std::string& value) {
    open_from_menu(kFrame, "Settings>New-Environ Settings...", kEnviron);
    if (!address.empty()) {
      step({"set", kEnviron, "m_terminal", "1"});
      step({"set", kEnviron, "m_address", address});
    }
    step({"set", kEnviron, "m_variable", variable});
    step({"set", kEnviron, "m_value", value});
    step({"press", kEnviron, "m_set"});
  }
  // The servers the terminal reads from a list text, "address|port|name" each.
  std::string terminal_hosts(const std::string& text) {
    fs::create_directories(prog_dir());
    write_text(prog_dir() / "velmar.srv", text);
    HostRecord hosts[kMaxHosts];
    std::string out;
    for (int i = 0, n = ReadHostList(hosts); i < n; ++i)
      out += std::string(hosts[i].address) + "|" + hosts[i].port + "|" + hosts[i].name + "\n";
    return out;
  }
  // What the terminal `key` sends for NEW-ENVIRON from the home's files.
  std::string terminal_environ(const std::string& key) {
    const char* engtool = std::getenv("ENGTOOL");
    ToolRun run(engtool ? engtool : "engtool", {"tnenv", site_.string(), key});
    std::string out;
    while (auto line = run.line()) out += *line + "\n";
    EXPECT_EQ(run.wait().value_or(-1), 0);
    return out;
  }
};

TEST_F(DialogWriteFailures, TheBoxNamesTheCauseAndTheDialogKeepsTheEditForTheNextOk) {
  const std::string cause = std::strerror(EFBIG);
  const std::string servers = kBigComment + "10.0.0.1,23,HOSTA;\r\n10.0.0.2,23,HOSTB;\r\n";
  // What the terminal reads from the home's server list, and what the
  // terminal 005.009 sends for NEW-ENVIRON.
  const auto hosts_read = [&] { return terminal_hosts(read_text(site_ / "velmar.srv")); };
  const auto environ_read = [&] { return terminal_environ("005.009"); };
  struct Row {
    const char* what;
    const char* file;        // the home file written
    std::string text;        // as it was (past the limit)
    const char* window;      // the dialog that stays open
    std::function<void()> edit;   // opens the dialog and makes one change
    const char* ok;               // the button that writes
    std::string box;              // the failure's box (as logged)
    std::function<bool()> kept;   // the dialog still shows the edit
    std::string after;            // the file after OK again
    std::function<std::string()> reads;  // what the terminal reads then
    std::string read;
  } rows[] = {
      {"Settings > Servers..., a port edited", "velmar.srv", servers, kServers,
       [] {
         open_from_menu(kFrame, "Settings>Servers...", kServers);
         step({"set", kServers, "m_list", "HOSTB"});
         edit_port(kServers, "24");
       },
       "OK", "Unable to create file: velmar.srv\\n(" + cause + ")",
       [] { return value(kServers, "m_list").find("HOSTB\t10.0.0.2\t24\t") != std::string::npos; },
       kBigComment + "10.0.0.1,23,HOSTA;\r\n10.0.0.2,24,HOSTB;\r\n",
       hosts_read, "10.0.0.1|23|HOSTA\n10.0.0.2|24|HOSTB\n"},
      {"File > Wizard..., a port edited on the host page, Finish", "velmar.srv", servers, kWizard,
       [] {
         open_from_menu(kFrame, "File>Wizard...", kWizard);
         step({"press", kWizard, "id12324"});  // Next: Terminal Settings
         step({"press", kWizard, "id12324"});  // Next: Host Network Settings
         step({"set", kWizard, "id1078", "HOSTA"});
         edit_port(kWizard, "2323");
         step({"press", kWizard, "id12324"});  // Next: Terminal Loading
       },
       "id12325", "Unable to create velmar.srv file\\n(" + cause + ")",
       [] { return value(kWizard, "id1078").find("HOSTA\t10.0.0.1\t2323\t") != std::string::npos; },
       kBigComment + "10.0.0.1,2323,HOSTA;\r\n10.0.0.2,23,HOSTB;\r\n",
       hosts_read, "10.0.0.1|2323|HOSTA\n10.0.0.2|23|HOSTB\n"},
      {"Settings > New-Environ Settings..., a common variable set", "tnenvcom.cf", kBigComment + "SITE=WH0;\r\n",
       kEnviron, [] { set_environ("", "SITE", "WH1"); },
       "id1", "Error writing tnenvcom.cf\\n(" + cause + ")",
       [] { return value(kEnviron, "m_list").find("<common>\tSITE\tWH1") != std::string::npos; },
       kBigComment + "SITE=WH1;\r\n", environ_read,
       "var \"SITE\" \"WH1\"\n1 variables\n"},
      {"Settings > New-Environ Settings..., a terminal's variable set", "tnenv.cf",
       kBigComment + "005.009:A=1;!\r\n", kEnviron, [] { set_environ("5.9", "A", "2"); },
       "id1", "Error writing tnenv.cf\\n(" + cause + ")",
       [] { return value(kEnviron, "m_list").find("005.009\tA\t2") != std::string::npos; },
       kBigComment + "005.009:A=2;!\r\n", environ_read,
       "var \"A\" \"2\"\n1 variables\n"},
  };
  int run = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ++run;
    for (const char* f : {"velmar.srv", "tnenvcom.cf", "tnenv.cf"}) fs::remove(site_ / f);
    write_text(site_ / row.file, row.text);
    ASSERT_TRUE(open_limited());
    row.edit();
    if (HasFailure()) return;
    const size_t logged = boxes().size();
    step({"press", row.window, row.ok});
    ASSERT_TRUE(eventually([&] { return boxes().find(row.box, logged) != std::string::npos; })) << boxes();
    // The file as it was, no new file beside it, the dialog open with the edit.
    EXPECT_TRUE(read_text(site_ / row.file) == row.text) << "the file changed";
    EXPECT_EQ(plat::remove_leftover_new_files(site_), 0);
    EXPECT_TRUE(shown(row.window));
    EXPECT_TRUE(row.kept());
    shot(row.window, "failed-write-" + std::to_string(run) + "-" + row.file + ".png");
    // The limit lifted, the same OK writes the edit.
    lift_limit();
    step({"press", row.window, row.ok});
    wait_gone(row.window);
    EXPECT_TRUE(read_text(site_ / row.file) == row.after) << read_text(site_ / row.file).substr(kBigComment.size());
    EXPECT_EQ(row.reads(), row.read);
    ASSERT_TRUE(app_->running());
    app_->kill();
    app_->wait();
  }
}

}  // namespace
