// Server lists a person or another tool wrote, opened in the real Servers
// dialog, closed with OK once with nothing changed and once after one
// change made through the dialog's buttons and Server Properties, and read
// before and after by the terminal core's own host-list reader: every
// untouched server reads the same, the changed one as set, and untouched
// lines come back byte for byte.
#include <gtest/gtest.h>

#include <functional>

#include "corvala_fixture.h"
#include "host_list_reads.h"
#include "servers_dlg.h"

namespace {

using namespace corvtest;

class ServerListRoundTrip : public CorvalaTest {
 protected:
  std::string terminal_reads(const std::string& file) { return HostListReads(prog_dir(), file); }
  // Opens Servers on `file`, runs `change` in it and presses OK; the file
  // afterwards.
  std::string save(const std::string& file, const std::function<void()>& change) {
    write_text(site_ / "velmar.srv", file);
    AsyncDialog dlg([] {
      CServersDlg servers;
      return servers.DoModal();
    });
    EXPECT_TRUE(eventually([] { return shown("Servers"); }));
    if (change) change();
    if (HasFailure()) return "";
    step({"press", "Servers", "OK"});
    EXPECT_TRUE(eventually([&] { return dlg.ended(); }));
    EXPECT_EQ(dlg.code(), plat::IDOK);
    return read_text(site_ / "velmar.srv");
  }
  // Opens Server Properties with `button` (on the selected row), sets the
  // fields given (control, text) and presses OK.
  static void properties(const std::string& button, const std::vector<std::pair<std::string, std::string>>& fields) {
    step({"press", "Servers", button});
    ASSERT_TRUE(eventually([] { return shown("Server Properties"); }));
    for (const auto& [control, text] : fields) step({"set", "Server Properties", control, text});
    step({"press", "Server Properties", "OK"});
    ASSERT_TRUE(eventually([] { return !shown("Server Properties"); }));
  }
};

TEST_F(ServerListRoundTrip, UntouchedServersAndLinesStayAsTheTerminalReadsThem) {
  const std::string n70(70, 'n'), n63(63, 'n'), t35(35, 't'), t31(31, 't');
  struct Row {
    const char* what;
    std::string file;
    std::string reads;  // what the terminal reads from it
    std::function<void()> change;
    std::string bytes;        // the file after the change
    std::string reads_after;  // and what the terminal reads from that
  } rows[] = {
      {"a name longer than the dialog takes; the other server's port edited",
       "10.0.0.1,23,HOSTA;\r\n10.0.0.2,23," + n70 + ";\r\n", "10.0.0.1|23|HOSTA|\n10.0.0.2|23|" + n63 + "|\n",
       [] {
         step({"set", "Servers", "m_list", "HOSTA"});
         properties("Edit", {{"m_port", "2323"}});
       },
       "10.0.0.1,2323,HOSTA;\r\n10.0.0.2,23," + n70 + ";\r\n", "10.0.0.1|2323|HOSTA|\n10.0.0.2|23|" + n63 + "|\n"},
      {"the long name's own server edited: the name stays whole", "10.0.0.2,23," + n70 + ";\r\n",
       "10.0.0.2|23|" + n63 + "|\n", [] { properties("Edit", {{"m_address", "10.0.0.9"}}); },
       "10.0.0.9,23," + n70 + ";\r\n", "10.0.0.9|23|" + n63 + "|\n"},
      {"ports of six and eight digits and a long type; a server added",
       "10.0.0.3,123456,P6;\r\n10.0.0.4,00000023,P8," + t35 + ";\r\n",
       "10.0.0.3|123456|P6|\n10.0.0.4|00000023|P8|" + t31 + "\n",
       [] { properties("Add", {{"m_name", "NEW"}, {"m_address", "10.0.0.5"}, {"m_port", "23"}, {"m_type", "VT220"}}); },
       "10.0.0.3,123456,P6;\r\n10.0.0.4,00000023,P8," + t35 + ";\r\n10.0.0.5,23,NEW,VT220;\r\n",
       "10.0.0.3|123456|P6|\n10.0.0.4|00000023|P8|" + t31 + "\n10.0.0.5|23|NEW|VT220\n"},
      {"comments, a line the terminal skips, LF ends, no last end; a server moved down",
       "# site hosts\n 10.9.9.9,23,off;\n10.0.0.5,23,A\n#x\n10.0.0.6,23,B;", "10.0.0.5|23|A|\n10.0.0.6|23|B|\n",
       [] {
         step({"set", "Servers", "m_list", "A"});
         step({"press", "Servers", "Down"});
       },
       "# site hosts\n 10.9.9.9,23,off;\n10.0.0.6,23,B;\n#x\n10.0.0.5,23,A", "10.0.0.6|23|B|\n10.0.0.5|23|A|\n"},
      {"an address with a blank after it, which the terminal takes; its port edited",
       "10.0.0.1 ,23,HOSTA;\r\n", "10.0.0.1 |23|HOSTA|\n",
       [] { properties("Edit", {{"m_port", "24"}}); },
       "10.0.0.1 ,24,HOSTA;\r\n", "10.0.0.1 |24|HOSTA|\n"},
      {"a server removed among comments",
       "10.0.0.1,23,A;\r\n# about B\r\n10.0.0.2,23,B;\r\n# about C\r\n10.0.0.3,23,C;\r\n",
       "10.0.0.1|23|A|\n10.0.0.2|23|B|\n10.0.0.3|23|C|\n",
       [] {
         step({"set", "Servers", "m_list", "B"});
         step({"press", "Servers", "Delete"});
       },
       "10.0.0.1,23,A;\r\n# about B\r\n# about C\r\n10.0.0.3,23,C;\r\n", "10.0.0.1|23|A|\n10.0.0.3|23|C|\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_EQ(terminal_reads(row.file), row.reads);
    // Nothing changed: the file, and so what the terminal reads, stays.
    EXPECT_EQ(save(row.file, nullptr), row.file);
    // One change: the file as expected, read by the terminal as set.
    const std::string after = save(row.file, row.change);
    EXPECT_EQ(after, row.bytes);
    EXPECT_EQ(terminal_reads(after), row.reads_after);
  }
}

// The repro: a 70-character name, OK: the terminal still reads both hosts,
// the long one with the name its record holds.
TEST_F(ServerListRoundTrip, ALongNameIsShownWholeAndTheTerminalKeepsItsHost) {
  const std::string file = "10.0.0.1,23,HOSTA;\r\n10.0.0.2,23," + std::string(70, 'n') + ";\r\n";
  EXPECT_EQ(terminal_reads(file),
            "10.0.0.1|23|HOSTA|\n10.0.0.2|23|" + std::string(63, 'n') + "|\n");
  write_text(site_ / "velmar.srv", file);
  AsyncDialog dlg([] {
    CServersDlg servers;
    return servers.DoModal();
  });
  ASSERT_TRUE(eventually([] { return shown("Servers"); }));
  gui([] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && w->windowTitle() == "Servers") shot(w, "servers-long-name.png");
  });
  EXPECT_EQ(value("Servers", "m_list"),
            "0*\tHOSTA\t10.0.0.1\t23\t\n1\t" + std::string(70, 'n') + "\t10.0.0.2\t23\t\n");
  step({"set", "Servers", "m_list", "1"});
  step({"press", "Servers", "Edit"});
  ASSERT_TRUE(eventually([] { return shown("Server Properties"); }));
  EXPECT_EQ(value("Server Properties", "m_name"), std::string(70, 'n') + "\n");
  gui([] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && w->windowTitle() == "Server Properties") shot(w, "server-properties-long-name.png");
  });
  step({"press", "Server Properties", "Cancel"});
  step({"press", "Servers", "OK"});
  ASSERT_TRUE(eventually([&] { return dlg.ended(); }));
  EXPECT_EQ(read_text(site_ / "velmar.srv"), file);
  EXPECT_EQ(terminal_reads(read_text(site_ / "velmar.srv")).size(), terminal_reads(file).size());
}

}  // namespace
