// Server lists and the Servers dialog: the line format read and written, the
// dialog driven from outside (ctlhost and devctl) as a person edits a list,
// and the terminal core's own reader taking the file the dialog wrote.
#include <gtest/gtest.h>
#include <zeltest/patience.h>
#include <arpa/inet.h>
#include <stdlib.h>

#include <functional>
#include <random>

#include "core.h"
#include "platform/registry.h"
#include "program_fixture.h"
#include "server_list.h"
#include "serverlist.h"
#include "servers_dlg.h"

using namespace zeltest;
namespace fs = std::filesystem;

namespace {

TEST(ServerListFormat, LinesAreReadAsTheirPatternReadsThem) {
  struct Case {
    std::string line;
    std::optional<ServerEntry> entry;  // name, address, port, type
  } cases[] = {
      {"10.0.0.1,23,alpha;", ServerEntry{"alpha", "10.0.0.1", "23", ""}},
      {"10.0.0.2,1800,beta,IBM-3278-2;", ServerEntry{"beta", "10.0.0.2", "1800", "IBM-3278-2"}},
      {"10.0.0.3,23,gamma", ServerEntry{"gamma", "10.0.0.3", "23", ""}},          // no ";": still three fields
      {"10.0.0.4,23,delta,;", ServerEntry{"delta", "10.0.0.4", "23", ""}},         // an empty type
      {"10.0.0.5 ,23, name with blanks ;", ServerEntry{" name with blanks ", "10.0.0.5 ", "23", ""}},
      {"10.0.0.6,23,n,VT220;trailing", ServerEntry{"n", "10.0.0.6", "23", "VT220"}},
      {"# 10.0.0.7,23,comment;", std::nullopt},
      {" 10.0.0.7,23,blank first;", std::nullopt},  // the terminal skips it
      {"", std::nullopt},
      {"only,two;", std::nullopt},
      {"10.0.0.8,23,;", std::nullopt},  // a name is needed
      {",23,x;", std::nullopt},
      // Fields longer than the dialog takes are read whole, as entries.
      {"10.0.0.9,23," + std::string(70, 'n') + "," + std::string(35, 't') + ";",
       ServerEntry{std::string(70, 'n'), "10.0.0.9", "23", std::string(35, 't')}},
      {"10.0.0.10,123456,x;", ServerEntry{"x", "10.0.0.10", "123456", ""}},
      {"1234567890.123456,00000023,x;", ServerEntry{"x", "1234567890.123456", "00000023", ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseServerLine(c.line), c.entry) << c.line;

  // A new list: one line with CR LF per entry.
  CServerList list;
  list.Append({"alpha", "10.0.0.1", "23", ""});
  list.Append({"beta", "10.0.0.2", "1800", "VT100"});
  std::string text = list.Bytes();
  EXPECT_EQ(text, "10.0.0.1,23,alpha;\r\n10.0.0.2,1800,beta,VT100;\r\n");
  EXPECT_EQ(ParseServerList("# list\r\n" + text + "junk\n"), list.Entries());
}

// Edits of a list change the lines of what changed and keep every other
// byte: entries moved, edited, removed and added among comments, lines the
// terminal skips, LF ends and a last line without an end.
TEST(ServerListFormat, EditsRewriteOnlyTheLinesOfWhatChanged) {
  const std::string file = "# hosts\n10.0.0.1,0023,A;\n skipped,1,x;\n10.0.0.2,23,B\n#about C\n10.0.0.3,23,C;";
  const ServerEntry d{"D", "10.0.0.4", "23", "VT220"};
  struct Case {
    const char* what;
    std::function<void(CServerList&)> edit;
    std::string bytes;
  } cases[] = {
      {"nothing", [](CServerList&) {}, file},
      {"an edit set back", [](CServerList& l) {
         ServerEntry a = l.Entries()[0];
         a.name = "A2";
         l.Set(0, a);
         a.name = "A";
         l.Set(0, a);
       }, file},
      {"remove B", [](CServerList& l) { l.Remove(1); },
       "# hosts\n10.0.0.1,0023,A;\n skipped,1,x;\n#about C\n10.0.0.3,23,C;"},
      {"B up", [](CServerList& l) { l.Swap(0, 1); },
       "# hosts\n10.0.0.2,23,B\n skipped,1,x;\n10.0.0.1,0023,A;\n#about C\n10.0.0.3,23,C;"},
      {"add D", [&](CServerList& l) { l.Append(d); },
       "# hosts\n10.0.0.1,0023,A;\n skipped,1,x;\n10.0.0.2,23,B\n#about C\n10.0.0.3,23,C;\n10.0.0.4,23,D,VT220;\n"},
      {"edit C", [](CServerList& l) { l.Set(2, {"C", "10.0.0.3", "2323", ""}); },
       "# hosts\n10.0.0.1,0023,A;\n skipped,1,x;\n10.0.0.2,23,B\n#about C\n10.0.0.3,2323,C;"},
      {"remove all, add D", [&](CServerList& l) {
         while (!l.empty()) l.Remove(0);
         l.Append(d);
       }, "# hosts\n skipped,1,x;\n#about C\n10.0.0.4,23,D,VT220;\n"},
  };
  for (const Case& c : cases) {
    CServerList list(file);
    ASSERT_EQ(list.size(), 3u);
    c.edit(list);
    EXPECT_EQ(list.Bytes(), c.bytes) << c.what;
  }
}

TEST(ServerListFormat, ArbitraryTextNeverBreaksTheList) {
  std::mt19937 rng(99);
  const std::string alphabet = ",,;;#\r\n\n 10.0.0.1abc";
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    size_t len = rng() % 600;
    for (size_t i = 0; i < len; ++i) text += rng() % 6 == 0 ? char(rng() % 256) : alphabet[rng() % alphabet.size()];
    CServerList list(text);
    ASSERT_EQ(list.Bytes(), text);
    // Random edits keep the list and the file's entries in step.
    for (int step = 0; step < 6; ++step) {
      const size_t n = list.size();
      switch (rng() % 4) {
        case 0: if (n) list.Remove(rng() % n); break;
        case 1: if (n > 1) list.Swap(rng() % n, rng() % n); break;
        case 2: list.Append({"n" + std::to_string(step), "10.0.0.1", "23", ""}); break;
        case 3: if (n) list.Set(rng() % n, {"e", "10.0.0.2", "23", "VT100"}); break;
      }
    }
    ASSERT_EQ(ParseServerList(list.Bytes()), list.Entries()) << text;
  }
}

// The dialog takes every address the terminal connects to (the terminal's
// own reader, serverlist::read_address), and no other; the all-ones
// address, which that reader reads too, is no server.
TEST(ServerProperties, AddressesAreCheckedAsTheTerminalReadsThem) {
  struct Case {
    std::string address;
    std::optional<std::string> connects;  // the address the terminal connects to; nullopt: none
  } cases[] = {
      {"10.0.0.1", "10.0.0.1"},
      {"192.168.1.200", "192.168.1.200"},
      {"0.0.0.0", "0.0.0.0"},  // the terminal looks the name up
      {"10.1", "10.0.0.1"},
      {"0x0a.0.0.1", "10.0.0.1"},
      {"012.0.0.1", "10.0.0.1"},
      {"10.0.0.1 ", "10.0.0.1"},  // a blank ends the address
      {"10.0.0.1\t", "10.0.0.1"},
      {"10.0.0.1 HOSTA", "10.0.0.1"},
      {"10.0.0.1" + std::string(15, ' ') + "x", "10.0.0.1"},  // past the record's 23 characters
      {"10.0.0.256", std::nullopt},
      {"10.0.0.1x", std::nullopt},
      {" 10.0.0.1", std::nullopt},
      {"", std::nullopt},
      {"host.example", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {std::string(20, '0') + "10.0.0.1", std::nullopt},  // cut to its first 23 characters
  };
  for (const Case& c : cases) {
    auto read = serverlist::read_address(c.address);
    EXPECT_EQ(read ? std::optional<std::string>(inet_ntoa(in_addr{*read})) : std::nullopt, c.connects)
        << c.address;
    EXPECT_EQ(CServerPropDlg::ValidAddress(c.address), c.connects.has_value()) << c.address;
  }
  for (const char* all_ones : {"255.255.255.255", "4294967295", "255.255.255.255 x"}) {
    EXPECT_TRUE(serverlist::read_address(all_ones)) << all_ones;
    EXPECT_FALSE(CServerPropDlg::ValidAddress(all_ones)) << all_ones;
  }
}

class ServersDialog : public ProgramTest {
 protected:
  void open() { ASSERT_TRUE(start("CTLHOST", {"--machine", root_.string(), "servers"}, "Servers")); }
  // A step through devctl, or (fast) the same request from this process.
  void ok(const std::vector<std::string>& args) {
    DevctlOut o = cli_ ? devctl(args) : act(args);
    EXPECT_EQ(o.code, 0) << args[0] << " " << args.back() << ": " << o.text;
  }
  // Adds an entry through Server Properties.
  void add(const std::string& name, const std::string& address, const std::string& port, const std::string& type) {
    ok({"press", "Servers", "Add"});
    ASSERT_TRUE(eventually([] { return shown("Server Properties"); }));
    ok({"set", "Server Properties", "Server Name", name});
    ok({"set", "Server Properties", "m_address", address});
    ok({"set", "Server Properties", "IP Port", port});
    ok({"set", "Server Properties", "m_type", type});
    ok({"press", "Server Properties", "OK"});
    ASSERT_TRUE(eventually([] { return !shown("Server Properties"); }));
  }
  int close_with(const std::string& button) {
    ok({"press", "Servers", button});
    auto code = app_->wait_for(zeltest::patience_ms());
    return code ? *code : -1;
  }
  bool cli_ = false;
};

TEST_F(ServersDialog, AnEditedListIsWhatTheTerminalReads) {
  cli_ = true;  // every step of this one through devctl itself
  write_text(site_ / "VELMAR.SRV", "# hosts\r\n10.0.0.1,23,alpha;\r\nnot an entry\r\n10.0.0.2,1800,beta,IBM-3278-2;\r\n");
  open();
  // The first row is selected: Up is off, Down on.
  EXPECT_EQ(devctl({"get", "Servers", "m_list"}).text, "0*\talpha\t10.0.0.1\t23\t\n1\tbeta\t10.0.0.2\t1800\tIBM-3278-2\n");
  EXPECT_EQ(enabled("Servers", "m_up"), "0");
  EXPECT_EQ(enabled("Servers", "m_down"), "1");
  add("gamma", "10.0.0.3", "2300", "VT220");
  EXPECT_EQ(enabled("Servers", "m_down"), "0");  // the new last row is selected
  ok({"press", "Servers", "Up"});
  EXPECT_EQ(devctl({"get", "Servers", "m_list"}).text,
            "0\talpha\t10.0.0.1\t23\t\n1*\tgamma\t10.0.0.3\t2300\tVT220\n2\tbeta\t10.0.0.2\t1800\tIBM-3278-2\n");
  // Edit by a double click on the first row.
  ok({"set", "Servers", "m_list", "alpha"});
  ok({"press", "Servers", "m_list"});
  ASSERT_TRUE(eventually([] { return shown("Server Properties"); }));
  EXPECT_EQ(devctl({"get", "Server Properties", "m_name"}).text, "alpha\n");
  ok({"set", "Server Properties", "m_type", "VT100"});
  ok({"press", "Server Properties", "OK"});
  ASSERT_TRUE(eventually([] { return !shown("Server Properties"); }));
  // Delete the last row: the new last row is selected.
  ok({"set", "Servers", "m_list", "2"});
  ok({"press", "Servers", "Delete"});
  EXPECT_EQ(devctl({"get", "Servers", "m_list"}).text, "0\talpha\t10.0.0.1\t23\tVT100\n1*\tgamma\t10.0.0.3\t2300\tVT220\n");
  ok({"shot", "Servers", (root_ / "servers.png").string()});
  ASSERT_EQ(close_with("OK"), 0);
  // The existing file of any case is the one replaced; its comment and the
  // line that is no entry stay in their places.
  EXPECT_EQ(read_text(site_ / "VELMAR.SRV"),
            "# hosts\r\n10.0.0.1,23,alpha,VT100;\r\nnot an entry\r\n10.0.0.3,2300,gamma,VT220;\r\n");
  EXPECT_FALSE(fs::exists(site_ / "velmar.srv"));

  // The terminal core reads the same entries from it.
  fs::create_directories(prog_dir());
  fs::copy_file(site_ / "VELMAR.SRV", prog_dir() / "velmar.srv");
  HostRecord hosts[kMaxHosts];
  ASSERT_EQ(ReadHostList(hosts), 2);
  EXPECT_STREQ(hosts[0].address, "10.0.0.1");
  EXPECT_STREQ(hosts[0].port, "23");
  EXPECT_STREQ(hosts[0].name, "alpha");
  EXPECT_STREQ(hosts[0].term_type, "VT100");
  EXPECT_STREQ(hosts[1].name, "gamma");
  EXPECT_STREQ(hosts[1].term_type, "VT220");
}

TEST_F(ServersDialog, TwelveRowsStopAddAndAnEmptyListRemovesTheFile) {
  std::string text;
  for (int i = 1; i <= 11; ++i) text += "10.0.0." + std::to_string(i) + ",23,host" + std::to_string(i) + ";\r\n";
  write_text(site_ / "velmar.srv", text);
  open();
  EXPECT_EQ(enabled("Servers", "m_add"), "1");
  add("twelfth", "10.0.0.12", "23", "");
  EXPECT_EQ(enabled("Servers", "m_add"), "0");
  DevctlOut o = act({"press", "Servers", "Add"});
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.text.find("disabled"), std::string::npos);
  // Deleting every row, then OK: velmar.srv goes.
  for (int i = 0; i < 12; ++i) ok({"press", "Servers", "Delete"});
  EXPECT_EQ(value("Servers", "m_list"), "\n");
  EXPECT_EQ(enabled("Servers", "m_delete"), "0");
  EXPECT_EQ(enabled("Servers", "m_edit"), "0");
  EXPECT_EQ(enabled("Servers", "m_up"), "0");
  EXPECT_EQ(enabled("Servers", "m_down"), "0");
  ASSERT_EQ(close_with("OK"), 0);
  EXPECT_FALSE(fs::exists(site_ / "velmar.srv"));
}

TEST_F(ServersDialog, ServerPropertiesRefusesWhatTheTerminalCannotUse) {
  open();
  ok({"press", "Servers", "Add"});
  ASSERT_TRUE(eventually([] { return shown("Server Properties"); }));
  // Five types; the port field takes digits only and starts at 23.
  EXPECT_EQ(act({"items", "Server Properties", "m_type"}).text, "VT100\nVT220\nHP-700/92\nIBM-5291-1\nIBM-3278-2\n");
  EXPECT_EQ(value("Server Properties", "m_port"), "23\n");
  EXPECT_EQ(act({"set", "Server Properties", "m_port", "23a"}).code, 1);
  // The address field shows the widest address whole.
  ok({"set", "Server Properties", "m_address", "255.255.255.255"});
  DevctlOut layout = devctl({"layout", "Server Properties"});
  EXPECT_EQ(layout.code, 0) << layout.text;
  EXPECT_EQ(devctl({"shot", "Server Properties", (root_ / "server-properties.png").string()}).code, 0);
  struct Case {
    std::string name, address, port, message;
  } cases[] = {
      {"", "10.0.0.1", "23", "Invalid server name specified"},
      {"x", "10.0.0.256", "23", "Invalid address specified"},
      {"x", "255.255.255.255", "23", "Invalid address specified"},
      {"x", " 10.0.0.1", "23", "Invalid address specified"},
      {"x", "", "23", "Invalid address specified"},
      {"x", "10.0.0.1", "", "Invalid port specified"},
  };
  for (const Case& c : cases) {
    ok({"set", "Server Properties", "m_name", c.name});
    ok({"set", "Server Properties", "m_address", c.address});
    ok({"set", "Server Properties", "m_port", c.port});
    size_t before = boxes().size();
    ok({"press", "Server Properties", "OK"});
    ASSERT_TRUE(eventually([&] { return boxes().size() > before; })) << c.address;
    EXPECT_NE(boxes().find("Dova Client Manager\t" + c.message + "\tOK", before), std::string::npos) << boxes();
    EXPECT_TRUE(shown("Server Properties"));  // still open
  }
  // Lookup: a name that resolves fills the address; an empty one changes nothing.
  ok({"set", "Server Properties", "m_name", "localhost"});
  ok({"set", "Server Properties", "m_address", ""});
  ok({"press", "Server Properties", "Lookup"});
  EXPECT_TRUE(eventually([&] { return value("Server Properties", "m_address") == "127.0.0.1\n"; }));
  ok({"press", "Server Properties", "Cancel"});
  ASSERT_EQ(close_with("Cancel"), 1);
  EXPECT_FALSE(fs::exists(site_ / "velmar.srv"));  // Cancel writes nothing
}

TEST_F(ServersDialog, AnHHPTerminalHasFourTypesAndListsTravelAsSvrFiles) {
  plat::reg::set_string(plat::HKEY_CURRENT_USER, "Software\\Brevann\\Dova Client Manager\\Settings", "Manufacturer",
                        "HHP");
  write_text(root_ / "saved.svr", "10.9.9.9,23,loaded;\r\n");
  answers("FILE\tOpen\t" + (root_ / "saved.svr").string() + "\n" +
             "FILE\tSave As\t" + (root_ / "out").string() + "\n" +
             "Dova Client Manager\tFile already exists.\\nDo you want to replace it?\tNO\n");
  write_text(root_ / "out.svr", "old");
  open();
  ok({"press", "Servers", "Add"});
  ASSERT_TRUE(eventually([] { return shown("Server Properties"); }));
  EXPECT_EQ(devctl({"items", "Server Properties", "m_type"}).text, "VT100\nVT220\nIBM-5291-1\nIBM-3278-2\n");
  ok({"press", "Server Properties", "Cancel"});
  ASSERT_TRUE(eventually([] { return !shown("Server Properties"); }));
  // Load replaces the rows; Save As asks before replacing a file (No here).
  ok({"press", "Servers", "Load"});
  ASSERT_TRUE(eventually([&] { return value("Servers", "m_list") == "0\tloaded\t10.9.9.9\t23\t\n"; }));
  ok({"press", "Servers", "Save As"});
  ASSERT_TRUE(eventually([&] { return boxes().find("File already exists.") != std::string::npos; }));
  EXPECT_EQ(read_text(root_ / "out.svr"), "old");
  ASSERT_EQ(close_with("OK"), 0);
  EXPECT_EQ(read_text(site_ / "velmar.srv"), "10.9.9.9,23,loaded;\r\n");
}

}  // namespace
