// The Servers and New-Environ Settings dialogs save, for the terminal's own
// readers of their files, only what the user changed: each row a file as a
// person or another tool wrote it, an edit made in the real dialog, the
// refusal it gets (a box naming the field) or the file it saves, and what
// the terminal reads before and after (the terminal core's host-list reader,
// the telnet client's NEW-ENVIRON reader through engtool). Then arbitrary
// files and arbitrary edits through the dialogs' models, read by the same
// readers: what the user did not touch reads the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <tuple>

#include "corvala_fixture.h"
#include "environ_dialog.h"
#include "host_list_reads.h"
#include "platform/files.h"
#include "servers_dlg.h"
#include "tnenv.h"
#include "zeltest/tool_run.h"

namespace {

using namespace corvtest;

// The terminal's record sizes are what the Servers dialog's rules keep.
static_assert(sizeof(HostRecord::name) - 1 == 63 && sizeof(HostRecord::port) - 1 == 11 &&
              sizeof(HostRecord::term_type) - 1 == 31 && sizeof(HostRecord::address) - 1 == 23);

class DialogsKeepWhatTheTerminalReads : public CorvalaTest {
 protected:
  std::string servers_read(const std::string& file) { return HostListReads(prog_dir(), file); }
  // Waits for a box whose text holds `text`, logged after `before` bytes of
  // the box log.
  void expect_box(size_t before, const std::string& text) {
    EXPECT_TRUE(eventually([&] { return boxes().find(text, before) != std::string::npos; }))
        << "no box \"" << text << "\" in\n"
        << boxes().substr(before);
  }
  // Opens Server Properties with `button` (on the selected row), sets the
  // fields given (control, text) and presses OK: the dialog closes, or,
  // when `refusal` is given, shows that box and stays open, and is then
  // cancelled.
  void properties(const std::string& button, const std::vector<std::pair<std::string, std::string>>& fields,
                  const std::string& refusal = "") {
    step({"press", "Servers", button});
    ASSERT_TRUE(eventually([] { return shown("Server Properties"); }));
    for (const auto& [control, text] : fields) step({"set", "Server Properties", control, text});
    const size_t before = boxes().size();
    step({"press", "Server Properties", "OK"});
    if (!refusal.empty()) {
      expect_box(before, refusal);
      EXPECT_TRUE(shown("Server Properties"));
      step({"press", "Server Properties", "Cancel"});
    }
    ASSERT_TRUE(eventually([] { return !shown("Server Properties"); }));
  }
  // What the terminal `key` sends from the site's environment files, one
  // "var NAME VALUE" line each (engtool runs the telnet client's reader).
  std::string sends(const std::string& key) {
    const char* engtool = std::getenv("ENGTOOL");
    EXPECT_TRUE(engtool) << "ENGTOOL is set by ctest";
    if (!engtool) return "";
    zeltest::ToolRun run(engtool, {"tnenv", site_.string(), key});
    std::string out;
    while (auto line = run.line()) out += *line + "\n";
    EXPECT_EQ(run.wait().value_or(-1), 0);
    return out;
  }
};

// ------------------------------------------------------------------ Servers

TEST_F(DialogsKeepWhatTheTerminalReads, Servers) {
  const std::string L111(111, 'L'), L63(63, 'L');
  struct Row {
    const char* what;
    std::string file;
    std::string reads;  // what the terminal reads from it
    std::function<void()> change;
    std::string bytes;        // the file after OK
    std::string reads_after;  // and what the terminal reads from that
  } rows[] = {
      // Separators the terminal ends a field at: refused, naming the field.
      {"a name edited to \"Dock, East\"", "10.0.0.1,23,Dock;\r\n", "10.0.0.1|23|Dock|\n",
       [&] {
         properties("Edit", {{"m_name", "Dock, East"}},
                    "Server Name cannot hold a comma (,): the terminal reads the value only up to the first one.");
       },
       "10.0.0.1,23,Dock;\r\n", "10.0.0.1|23|Dock|\n"},
      {"a new name \"Dock;East\"", "10.0.0.1,23,Dock;\r\n", "10.0.0.1|23|Dock|\n",
       [&] {
         properties("Add", {{"m_name", "Dock;East"}, {"m_address", "10.0.0.2"}, {"m_port", "23"}},
                    "Server Name cannot hold a semicolon (;)");
       },
       "10.0.0.1,23,Dock;\r\n", "10.0.0.1|23|Dock|\n"},
      {"a type \"VT;100\"", "10.0.0.1,23,Dock;\r\n", "10.0.0.1|23|Dock|\n",
       [&] { properties("Edit", {{"m_type", "VT;100"}}, "Terminal Type cannot hold a semicolon (;)"); },
       "10.0.0.1,23,Dock;\r\n", "10.0.0.1|23|Dock|\n"},
      {"a type with a comma, which the terminal reads whole", "10.0.0.1,23,Dock;\r\n", "10.0.0.1|23|Dock|\n",
       [&] { properties("Edit", {{"m_type", "VT,100"}}); }, "10.0.0.1,23,Dock,VT,100;\r\n",
       "10.0.0.1|23|Dock|VT,100\n"},
      {"a name from the file longer than the terminal's record: its last letter changed",
       "10.0.0.1,23," + std::string(70, 'n') + ";\r\n", "10.0.0.1|23|" + std::string(63, 'n') + "|\n",
       [&] {
         properties("Edit", {{"m_name", std::string(69, 'n') + "x"}},
                    "Server Name cannot hold more than 63 characters: the terminal keeps no more of it.");
       },
       "10.0.0.1,23," + std::string(70, 'n') + ";\r\n", "10.0.0.1|23|" + std::string(63, 'n') + "|\n"},
      // Text in another encoding: shown as Latin-1, kept where nothing was
      // typed, typed text in Latin-1 too.
      {"a Latin-1 name, \" 2\" typed after it", "10.0.0.1,23,K\xFChlhaus;\r\n", "10.0.0.1|23|K\xFChlhaus|\n",
       [&] {
         EXPECT_EQ(value("Servers", "m_list"), "0*\tK\xC3\xBChlhaus\t10.0.0.1\t23\t\n");
         properties("Edit", {{"m_name", "K\xC3\xBChlhaus 2"}});
       },
       "10.0.0.1,23,K\xFChlhaus 2;\r\n", "10.0.0.1|23|K\xFChlhaus 2|\n"},
      {"a Latin-1 list, \xC3\xA4 typed into a name of plain ASCII",
       "10.0.0.1,23,K\xFChlhaus;\r\n10.0.0.2,23,Lager;\r\n", "10.0.0.1|23|K\xFChlhaus|\n10.0.0.2|23|Lager|\n",
       [&] {
         step({"set", "Servers", "m_list", "1"});
         properties("Edit", {{"m_name", "L\xC3\xA4ger"}});
       },
       "10.0.0.1,23,K\xFChlhaus;\r\n10.0.0.2,23,L\xE4ger;\r\n", "10.0.0.1|23|K\xFChlhaus|\n10.0.0.2|23|L\xE4ger|\n"},
      {"a Latin-1 list, a letter Latin-1 lacks typed", "10.0.0.1,23,K\xFChlhaus;\r\n",
       "10.0.0.1|23|K\xFChlhaus|\n",
       [&] {
         properties("Edit", {{"m_name", "K\xC3\xBChlhaus \xD0\x96"}},
                    "Server Name cannot hold \"\xD0\x96\": the terminal reads its text as Latin-1");
       },
       "10.0.0.1,23,K\xFChlhaus;\r\n", "10.0.0.1|23|K\xFChlhaus|\n"},
      // The reader cuts a line at its 127th character: the type reads "VT2".
      {"a line the terminal cuts in its type: a longer port refused, then with a shorter name taken",
       "10.0.0.1,23," + L111 + ",VT220;\r\n", "10.0.0.1|23|" + L63 + "|VT2\n",
       [&] {
         properties("Edit", {{"m_port", "2323"}},
                    "Terminal Type would be read as \"V\": the terminal reads a server's line only up to its 127th "
                    "character, and this one would have 133.");
         // The name as the terminal's record holds it: the line fits.
         properties("Edit", {{"m_port", "2323"}, {"m_name", L63}});
       },
       "10.0.0.1,2323," + L63 + ",VT2;20;\r\n", "10.0.0.1|2323|" + L63 + "|VT2\n"},
      // What no reader reads stays.
      {"a lone-CR file (one line to the terminal): A's port edited", "10.0.0.1,23,A;\r10.0.0.2,23,B;\r# backup\r",
       "10.0.0.1|23|A|\n", [&] { properties("Edit", {{"m_port", "24"}}); },
       "10.0.0.1,24,A;\r10.0.0.2,23,B;\r# backup\r", "10.0.0.1|24|A|\n"},
      {"a comment after the entry: its port edited", "10.0.0.1,23,A; # main host\r\n", "10.0.0.1|23|A|\n",
       [&] { properties("Edit", {{"m_port", "24"}}); }, "10.0.0.1,24,A; # main host\r\n", "10.0.0.1|24|A|\n"},
      {"a type cleared before a comment", "10.0.0.1,23,A,VT220; # c\n", "10.0.0.1|23|A|VT220\n",
       [&] { properties("Edit", {{"m_type", ""}}); }, "10.0.0.1,23,A; # c\n", "10.0.0.1|23|A|\n"},
      {"a field whose text a NUL ends: another field edited", std::string("10.0.0.1,23,A\0old;\r\n", 20),
       "10.0.0.1|23|A|\n", [&] { properties("Edit", {{"m_port", "24"}}); },
       std::string("10.0.0.1,24,A\0old;\r\n", 20), "10.0.0.1|24|A|\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_EQ(servers_read(row.file), row.reads);
    write_text(site_ / "velmar.srv", row.file);
    {
      AsyncDialog dlg([] {
        CServersDlg servers;
        return servers.DoModal();
      });
      ASSERT_TRUE(eventually([] { return shown("Servers"); }));
      row.change();
      if (HasFailure()) return;
      step({"press", "Servers", "OK"});
      ASSERT_TRUE(eventually([&] { return dlg.ended(); }));
      EXPECT_EQ(dlg.code(), plat::IDOK);
    }
    const std::string after = read_text(site_ / "velmar.srv");
    EXPECT_EQ(after, row.bytes);
    EXPECT_EQ(servers_read(after), row.reads_after);
  }
}

// The refusal as a person sees it.
TEST_F(DialogsKeepWhatTheTerminalReads, ServerPropertiesNamesTheFieldItRefuses) {
  write_text(site_ / "velmar.srv", "10.0.0.1,23,K\xFChlhaus;\r\n");
  AsyncDialog dlg([] {
    CServersDlg servers;
    return servers.DoModal();
  });
  ASSERT_TRUE(eventually([] { return shown("Servers"); }));
  step({"press", "Servers", "Edit"});
  ASSERT_TRUE(eventually([] { return shown("Server Properties"); }));
  EXPECT_EQ(value("Server Properties", "m_name"), "K\xC3\xBChlhaus\n");
  step({"set", "Server Properties", "m_name", "Dock, East"});
  const size_t before = boxes().size();
  step({"press", "Server Properties", "OK"});
  expect_box(before, "Server Name cannot hold a comma (,)");
  gui([] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && w->windowTitle() == "Server Properties") shot(w, "server-properties-refused-name.png");
  });
  step({"press", "Server Properties", "Cancel"});
  step({"press", "Servers", "Cancel"});
  ASSERT_TRUE(eventually([&] { return dlg.ended(); }));
}

// --------------------------------------------------------------- New-Environ

TEST_F(DialogsKeepWhatTheTerminalReads, NewEnviron) {
  const std::string x179(179, 'x');
  // A line whose 199th character falls inside LONG's value: read "ABC".
  const std::string pp(173, 'p'), pad = "005.009:A=1234;P=" + pp + ";";
  ASSERT_EQ((pad + "LONG=ABC").size(), 199u);
  struct Row {
    const char* what;
    std::optional<std::string> common, terminal;  // the files (nullopt: none)
    std::function<void(EnvironDlg&)> change;
    std::string refusal;  // the box the change gets ("": none)
    std::optional<std::string> common_after, terminal_after;
    // key, what it sends before and after the change
    std::vector<std::tuple<std::string, std::string, std::string>> sent;
  } rows[] = {
      {"a common variable in another encoding: its value set", "GR\xD6SSE=1;\r\n", std::nullopt,
       [](EnvironDlg& d) {
         EXPECT_EQ(d.rows(), "<common>|GR\xC3\x96SSE|1\n");
         d.select(0);
         d.set_value("2");
         EXPECT_EQ(d.rows(), "<common>|GR\xC3\x96SSE|2\n");
       },
       "", "GR\xD6SSE=2;\r\n", std::nullopt,
       {{"005.009", "var \"GR\\xD6SSE\" \"1\"\n1 variables\n", "var \"GR\\xD6SSE\" \"2\"\n1 variables\n"}}},
      {"a terminal's value in another encoding: Set with nothing typed, then another value set", std::nullopt,
       "005.009:LAGER=S\xFC" "d;A=1;!\r\n",
       [](EnvironDlg& d) {
         d.show_all();
         d.select(0);  // 005.009 A
         d.select(1);  // 005.009 LAGER
         d.set_value(nullptr);
         EXPECT_EQ(d.rows(), "005.009|A|1\n005.009|LAGER|S\xC3\xBC" "d\n");
         d.select(0);
         d.set_value("2");
       },
       "", std::nullopt, "005.009:LAGER=S\xFC" "d;A=2;!\r\n",
       {{"005.009", "var \"LAGER\" \"S\\xFCd\"\nvar \"A\" \"1\"\n2 variables\n",
         "var \"LAGER\" \"S\\xFCd\"\nvar \"A\" \"2\"\n2 variables\n"}}},
      {"a Latin-1 file, a letter Latin-1 lacks typed", std::nullopt, "005.009:LAGER=S\xFC" "d;!\r\n",
       [](EnvironDlg& d) {
         d.show_all();
         d.select(0);
         d.set_value("S\xC3\xBC" "d\xD0\x96");
       },
       "Value cannot hold \"\xD0\x96\": the terminal reads its text as Latin-1", std::nullopt,
       "005.009:LAGER=S\xFC" "d;!\r\n",
       {{"005.009", "var \"LAGER\" \"S\\xFCd\"\n1 variables\n", "var \"LAGER\" \"S\\xFCd\"\n1 variables\n"}}},
      // The terminal reads 199 characters of a line: no Z.
      {"a line longer than the terminal reads: an earlier value shortened", std::nullopt,
       "005.009:A=1234;F=" + x179 + ";Z=9;!\r\n", [](EnvironDlg& d) { d.set(true, "5.9", "A", "1"); }, "",
       std::nullopt, "005.009:A=1;F=" + x179 + ";Z=!9;!\r\n",
       {{"005.009", "var \"A\" \"1234\"\nvar \"F\" \"xxxxxxxxxxxx\"\n2 variables\n",
         "var \"A\" \"1\"\nvar \"F\" \"xxxxxxxxxxxx\"\n2 variables\n"}}},
      {"a line cut inside a value: an earlier value shortened", std::nullopt, pad + "LONG=ABCDEFGHIJ;!\r\n",
       [](EnvironDlg& d) { d.set(true, "5.9", "A", "1"); }, "", std::nullopt,
       "005.009:A=1;P=" + pp + ";LONG=ABC!DEFGHIJ;!\r\n",
       {{"005.009", "var \"A\" \"1234\"\nvar \"P\" \"pppppppppppp\"\nvar \"LONG\" \"ABC\"\n3 variables\n",
         "var \"A\" \"1\"\nvar \"P\" \"pppppppppppp\"\nvar \"LONG\" \"ABC\"\n3 variables\n"}}},
      {"a line cut inside a value: an earlier value lengthened", std::nullopt, pad + "LONG=ABCDEFGHIJ;!\r\n",
       [](EnvironDlg& d) { d.set(true, "5.9", "A", "12345"); },
       "Value would make the line of terminal 005.009 longer than the 199 characters the terminal reads",
       std::nullopt, pad + "LONG=ABCDEFGHIJ;!\r\n",
       {{"005.009", "var \"A\" \"1234\"\nvar \"P\" \"pppppppppppp\"\nvar \"LONG\" \"ABC\"\n3 variables\n",
         "var \"A\" \"1234\"\nvar \"P\" \"pppppppppppp\"\nvar \"LONG\" \"ABC\"\n3 variables\n"}}},
      {"a line cut inside a value: that value set", std::nullopt, pad + "LONG=ABCDEFGHIJ;Z=1;!\r\n",
       [](EnvironDlg& d) { d.set(true, "5.9", "LONG", "X"); }, "", std::nullopt,
       "005.009:A=1234;P=" + pp + ";LONG=X;!Z=1;!\r\n",
       {{"005.009", "var \"A\" \"1234\"\nvar \"P\" \"pppppppppppp\"\nvar \"LONG\" \"ABC\"\n3 variables\n",
         "var \"A\" \"1234\"\nvar \"P\" \"pppppppppppp\"\nvar \"LONG\" \"X\"\n3 variables\n"}}},
      {"a line cut inside a value: another variable deleted", std::nullopt, pad + "LONG=ABCDEFGHIJ;!\r\n",
       [](EnvironDlg& d) {
         d.show_all();
         d.select(0);  // A
         d.press_delete();
       },
       "", std::nullopt, "005.009:P=" + pp + ";LONG=ABC!DEFGHIJ;!\r\n",
       {{"005.009", "var \"A\" \"1234\"\nvar \"P\" \"pppppppppppp\"\nvar \"LONG\" \"ABC\"\n3 variables\n",
         "var \"P\" \"pppppppppppp\"\nvar \"LONG\" \"ABC\"\n2 variables\n"}}},
      {"a name with an equals sign", "A=1;\r\n", std::nullopt, [](EnvironDlg& d) { d.set(false, "", "B=C", "2"); },
       "Variable cannot hold an equals sign (=)", "A=1;\r\n", std::nullopt,
       {{"005.009", "var \"A\" \"1\"\n1 variables\n", "var \"A\" \"1\"\n1 variables\n"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    put_environ_file(site_ / kTnEnvCommonFile, row.common);
    put_environ_file(site_ / kTnEnvTerminalFile, row.terminal);
    for (const auto& [key, before, after] : row.sent) EXPECT_EQ(sends(key), before) << key;
    const size_t boxes_before = boxes().size();
    gui([&] {
      EnvironDlg dlg;
      dlg.OnInitDialog();
      row.change(dlg);
      dlg.OnOK();
      EXPECT_EQ(dlg.result(), plat::IDOK);
    });
    if (row.refusal.empty())
      EXPECT_EQ(boxes().substr(boxes_before), "");
    else
      EXPECT_NE(boxes().find(row.refusal, boxes_before), std::string::npos) << boxes().substr(boxes_before);
    EXPECT_EQ(environ_file(site_ / kTnEnvCommonFile), row.common_after);
    EXPECT_EQ(environ_file(site_ / kTnEnvTerminalFile), row.terminal_after);
    for (const auto& [key, before, after] : row.sent) EXPECT_EQ(sends(key), after) << key;
  }
}

TEST_F(DialogsKeepWhatTheTerminalReads, NewEnvironShowsTextInAnotherEncoding) {
  write_text(site_ / kTnEnvCommonFile, "GR\xD6SSE=1;\r\n");
  write_text(site_ / kTnEnvTerminalFile, "005.009:LAGER=S\xFC" "d;!\r\n");
  gui([&] {
    EnvironDlg dlg;
    dlg.OnInitDialog();
    dlg.show_all();
    dlg.show();
    dlg.select(0);  // 005.009 comes before <common>
    EXPECT_EQ(dlg.c<QComboBox>("m_variable")->currentText().toStdString(), "LAGER");
    EXPECT_EQ(dlg.c<QLineEdit>("m_value")->text().toStdString(), "S\xC3\xBC" "d");
    shot(&dlg, "new-environ-latin1.png");
    dlg.hide();
  });
}

// ------------------------------------------------ arbitrary files and edits

// Random bytes drawn mostly from the format's own characters.
std::string random_text(std::mt19937& rng, const std::string& alphabet, size_t most) {
  std::string text;
  for (size_t n = rng() % most; n > 0; --n) {
    switch (rng() % 16) {
      case 0: text += char(rng() % 256); break;
      case 1: text += std::string(rng() % 140, "AxL"[rng() % 3]); break;  // a long run: lines past the cut
      default: text += alphabet[rng() % alphabet.size()];
    }
  }
  return text;
}

// Random lines, many of them beginning as the format's lines begin.
std::string random_lines(std::mt19937& rng, const std::vector<std::string>& starts, const std::string& alphabet,
                         size_t most) {
  static const char* const ends[] = {"\r\n", "\n", "\r", "\r\r\n", ""};
  std::string text;
  for (size_t n = rng() % 8; n > 0; --n)
    text += (rng() % 3 ? starts[rng() % starts.size()] : std::string()) + random_text(rng, alphabet, most) +
            ends[rng() % std::size(ends)];
  return text;
}

// A field value as a person might type it: the format's separators among
// its letters, Latin-1 and other letters.
std::string random_field(std::mt19937& rng) {
  static const char* const pieces[] = {"a", "B", "7", " ", ",", ";", "#", "\xC3\xBC", "\xD0\x96", "10.0.0.", "VT"};
  std::string v;
  for (size_t n = rng() % 6; n > 0; --n) v += pieces[rng() % std::size(pieces)];
  if (rng() % 8 == 0) v += std::string(rng() % 90, 'n');
  return v;
}

// Arbitrary server lists and edits made as the Servers dialog makes them
// (taken only when every field's rule and the line's reading take them):
// the terminal reads, before and after, exactly the entries the dialog
// shows, so an entry nobody touched reads as it did.
TEST_F(DialogsKeepWhatTheTerminalReads, ArbitraryServerListsAndEdits) {
  std::mt19937 rng(20250413);
  const std::string alphabet = ",,,;;#\r\r\n\n\n 10.0.0.1abc\t";
  // The records the terminal keeps of the dialog's entries.
  auto as_read = [](const std::vector<ServerEntry>& entries) {
    std::string out;
    for (size_t i = 0; i < entries.size() && i < size_t(kMaxHosts); ++i) {
      const ServerEntry& e = entries[i];
      auto cut = [](const std::string& v, size_t n) { return v.substr(0, std::min(v.size(), n)); };
      out += cut(e.address, 23) + "|" + cut(e.port, 11) + "|" + cut(e.name, 63) + "|" + cut(e.type, 31) + "\n";
    }
    return out;
  };
  for (int round = 0; round < 1500; ++round) {
    const std::string text = random_lines(rng, {"10.0.0.1,23,", "10.0.0.2,", "#", " "}, alphabet, 60);
    SCOPED_TRACE(::testing::Message() << "round " << round << " " << ::testing::PrintToString(text));
    CServerList list(text);
    ASSERT_EQ(list.Bytes(), text);
    ASSERT_EQ(servers_read(text), as_read(list.Entries()));
    for (int edit = 0; edit < 6; ++edit) {
      const size_t n = list.size();
      const size_t i = n ? rng() % n : 0;
      ServerEntry e = n && rng() % 3 ? list.Entries()[i] : ServerEntry{"n", "10.0.0.9", "23", ""};
      std::string* fields[] = {&e.name, &e.address, &e.port, &e.type};
      const size_t f = rng() % 4;
      *fields[f] = f == 1 ? "10.0.0." + std::to_string(rng() % 300) : random_field(rng);
      // The dialog's checks: each field by its rule (against what Server
      // Properties showed: the row's fields for Edit, nothing for Add), the
      // line as the terminal would read it.
      auto taken = [&](const ServerEntry& shown, size_t place) {
        const std::string* was[] = {&shown.name, &shown.address, &shown.port, &shown.type};
        const ServerField which[] = {ServerField::name, ServerField::address, ServerField::port, ServerField::type};
        if (e.name.empty() || !CServerPropDlg::ValidAddress(e.address) || e.port.empty()) return false;
        for (size_t k = 0; k < 4; ++k)
          if (FieldRefusal(ServerFieldRule(which[k], list.Encoding()), *was[k], *fields[k])) return false;
        return !list.LineRefusal(place, e);
      };
      switch (rng() % 5) {
        case 0:
          if (n) list.Remove(i);
          break;
        case 1:
          if (n > 1) list.Swap(i, rng() % n);
          break;
        case 2:
          if (taken({}, plat::KeptLines::npos)) list.Append(e);
          break;
        default:
          if (n && taken(list.Entries()[i], i)) list.Set(i, e);
      }
    }
    ASSERT_EQ(servers_read(list.Bytes()), as_read(list.Entries())) << ::testing::PrintToString(list.Bytes());
  }
}

// What the telnet client reads from two environment files for a terminal:
// "name=value" a variable, in order (the reader's own code, on files read
// as the hand-held reads them).
std::vector<std::pair<std::string, std::string>> environ_read(const fs::path& dir, const std::string& key) {
  tnenv_set set;
  if (std::FILE* f = plat::open_file(dir / kTnEnvCommonFile, "r")) {
    tnenv_read_common(f, &set);
    std::fclose(f);
  }
  if (std::FILE* f = plat::open_file(dir / kTnEnvTerminalFile, "r")) {
    tnenv_read_terminal(f, &set, key.c_str(), 0);
    std::fclose(f);
  }
  std::vector<std::pair<std::string, std::string>> out;
  for (int i = 0; i < set.count; ++i) out.emplace_back(set.vars[i].name, set.vars[i].value);
  if (set.ttype[0]) out.emplace_back("*TERMTYPE", set.ttype);
  return out;
}

// Arbitrary environment files and edits made as the New-Environ dialog makes
// them (Set only when Check takes it, Delete): for every terminal, the
// variables nobody touched read as they did, in their order, and each one
// set reads as set.
TEST_F(DialogsKeepWhatTheTerminalReads, ArbitraryEnvironmentFilesAndEdits) {
  std::mt19937 rng(20250414);
  const std::string alphabet = "=;!:=;!:\r\n\n\nAB.01default 5.9";
  const fs::path dir = root_ / "env";
  fs::create_directories(dir);
  auto write_files = [&](const std::string& common, const std::string& terminal) {
    write_text(dir / kTnEnvCommonFile, common);
    write_text(dir / kTnEnvTerminalFile, terminal);
  };
  for (int round = 0; round < 800; ++round) {
    const std::string common = random_lines(rng, {"A=", "V1="}, alphabet, 30),
                      terminal = random_lines(rng, {"5.9:", "005.009:V0=", "default:", "0.1:"}, alphabet, 80);
    SCOPED_TRACE(::testing::Message() << "round " << round << " " << ::testing::PrintToString(common) << " "
                                      << ::testing::PrintToString(terminal));
    CTnEnvFiles files(common, terminal);
    const std::vector<std::string> keys = {"005.009", "000.001", "AB", "999.999"};
    write_files(common, terminal);
    std::vector<std::vector<std::pair<std::string, std::string>>> before;
    for (const std::string& key : keys) before.push_back(environ_read(dir, key));
    // The variables an edit touched (by the names the terminal keeps), and
    // the values set last.
    std::set<std::string> touched;
    auto kept = [](const std::string& text) {
      const std::string cut = text.substr(0, std::min(text.size(), size_t(kTnEnvTextMax)));
      return cut.substr(0, cut.find('\0'));  // the terminal's names and values are C text
    };
    std::map<std::pair<std::string, std::string>, std::string> set_values;  // (read key, variable) -> value
    bool default_emptied = false;
    std::string log;  // the edits made, for a failure's message
    for (int edit = 0; edit < 4; ++edit) {
      const std::vector<TnEnvEntry> entries = files.Entries();
      if (rng() % 4 == 0 && !entries.empty()) {
        const size_t at = rng() % entries.size();
        // The default line's last variable removed: the terminal reads the
        // lines after it from then on (their variables become the dialog's
        // entries too).
        touched.insert(kept(entries[at].variable));
        set_values.erase({TnEnvReadKey(entries[at].key), entries[at].variable});
        const bool was_default = TnEnvReadKey(entries[at].key) == TNENV_DEFAULT_KEY;
        files.Remove({at});
        default_emptied = default_emptied || (was_default && files.Entries().size() != entries.size() - 1);
        log += "remove " + ::testing::PrintToString(entries[at].key + "|" + entries[at].variable) + "\n";
        continue;
      }
      TnEnvEntry e = !entries.empty() && rng() % 2 ? entries[rng() % entries.size()]
                                                   : TnEnvEntry{rng() % 3 ? "5.9" : kTnEnvCommonKey, "V", ""};
      if (e.key != kTnEnvCommonKey) e.key = TnEnvTerminalKey(e.key).value_or(e.key);
      if (rng() % 3 == 0) e.variable = "V" + std::to_string(rng() % 3);
      e.value = std::string(1 + rng() % 6, "vw;1"[rng() % 4]);
      if (files.Check(e)) continue;
      files.Set(e);
      log += "set " + ::testing::PrintToString(e.key + "|" + e.variable + "|" + e.value) + "\n";
      touched.insert(kept(e.variable));
      set_values[{e.key == kTnEnvCommonKey ? e.key : TnEnvReadKey(e.key), e.variable}] = e.value;
    }
    if (default_emptied) continue;
    write_files(files.Text(CTnEnvFiles::kCommon), files.Text(CTnEnvFiles::kTerminal));
    for (size_t k = 0; k < keys.size(); ++k) {
      const auto after = environ_read(dir, keys[k]);
      // A terminal with all 24 variables gets no more: which ones is its own.
      if (before[k].size() >= size_t(kTnEnvVariableMax) || after.size() >= size_t(kTnEnvVariableMax)) continue;
      auto untouched = [&](const std::vector<std::pair<std::string, std::string>>& read) {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& v : read)
          if (!touched.count(v.first)) out.push_back(v);
        return out;
      };
      EXPECT_EQ(untouched(after), untouched(before[k])) << keys[k] << "\n" << log
                                                        << ::testing::PrintToString(files.Text(CTnEnvFiles::kCommon))
                                                        << "\n"
                                                        << ::testing::PrintToString(files.Text(CTnEnvFiles::kTerminal));
      for (const auto& [place, value] : set_values) {
        if (place.first != kTnEnvCommonKey && place.first != TnEnvReadKey(keys[k])) continue;
        EXPECT_NE(std::find(after.begin(), after.end(), std::make_pair(kept(place.second), kept(value))), after.end())
            << keys[k] << " " << place.second << "=" << value;
      }
    }
  }
}

}  // namespace
