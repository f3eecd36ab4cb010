// Address pools: the range rules of dialog 139 as a table, binding and
// freeing against the registry (the same MAC gets its address again, a taken
// entry is never given, several takers never share one), the dialog's OK
// keeping bindings made while it was open, the list methods' automation
// error, and the dialog and GetNextAddress driven from outside through
// ctlhost, devctl and devreg.
#include <gtest/gtest.h>
#include <zeltest/patience.h>
#include <arpa/inet.h>

#include <QApplication>
#include <QListWidget>
#include <QPushButton>
#include <QLineEdit>
#include <QTimer>
#include <set>
#include <thread>

#include "address_pool.h"
#include "addresses_ctrl.h"
#include "platform/registry.h"
#include "program_fixture.h"

using namespace addresses;
using namespace zeltest;

namespace {

// Gives the network-order value the pool functions take, so expected addresses can be written as
// dotted text.
uint32_t A(const char* dotted) {
  in_addr a{};
  inet_pton(AF_INET, dotted, &a);
  return a.s_addr;
}

TEST(AddressRange, RulesOfTheAddButton) {
  struct Case {
    const char* agent;
    const char* mask;
    const char* from;
    const char* to;
    const char* message;  // empty: added
    size_t added;
    bool bad_to;
  } cases[] = {
      {"10.0.0.1", "255.255.0.0", "10.0.0.250", "10.0.1.5", "", 12, false},
      {"10.0.0.1", "255.255.0.0", "10.0.0.9", "10.0.0.5", "Ending address can not be less than starting address", 0, true},
      {"10.0.0.1", "255.255.0.0", "10.0.0.7", "", "", 1, false},
      {"10.0.0.1", "255.255.0.0", "10.0.0.300", "10.0.0.5", "Invalid starting address", 0, false},
      {"10.0.0.1", "255.255.0.0", "", "10.0.0.5", "Invalid starting address", 0, false},
      {"10.0.0.1", "255.255.0.0", "10.1.0.2", "10.1.0.5", "Starting address is invalid for the segment", 0, false},
      {"10.0.0.1", "255.255.0.0", "10.0.0.2", "ten", "Invalid ending address", 0, true},
      {"10.0.0.1", "255.255.0.0", "10.0.0.2", "10.1.0.5", "Ending address is invalid for the segment", 0, true},
      {"10.0.0.1", "255.255.255.0", "10.0.0.254", "10.0.0.255", "", 2, false},
  };
  for (const Case& c : cases) {
    std::vector<Entry> entries;
    bool bad_to = false;
    EXPECT_EQ(AddRange(entries, A(c.agent), A(c.mask), c.from, c.to, bad_to), c.message) << c.from << "-" << c.to;
    EXPECT_EQ(entries.size(), c.added) << c.from << "-" << c.to;
    // The focus flag matters just for a refusal, so it is compared only where a message is
    // expected.
    if (*c.message) {
      EXPECT_EQ(bad_to, c.bad_to) << c.from << "-" << c.to;
    }
  }
  // Across the byte boundary, in order; what is listed already is not added again.
  std::vector<Entry> entries = {{"10.0.1.0", "00:a0:f8:01:02:03"}};
  bool bad_to = false;
  ASSERT_EQ(AddRange(entries, A("10.0.0.1"), A("255.255.0.0"), "10.0.0.254", "10.0.1.1", bad_to), "");
  std::vector<std::string> names;
  for (const Entry& e : entries) names.push_back(e.address + "=" + e.mac);
  EXPECT_EQ(names, (std::vector<std::string>{"10.0.1.0=00:a0:f8:01:02:03", "10.0.0.254=00:00:00:00:00:00",
                                             "10.0.0.255=00:00:00:00:00:00", "10.0.1.1=00:00:00:00:00:00"}));
}

class PoolTest : public MachineTest {
 protected:
  const uint32_t agent = A("10.232.0.1");
  // A failed ASSERT in this helper returns from the helper alone; the test that called it goes on
  // with the failure recorded.
  void pool(const std::vector<Entry>& e) { ASSERT_TRUE(SavePool(agent, e)); }
};

TEST_F(PoolTest, BindingsFollowTheMacAndSkipTakenEntries) {
  const uint8_t mac1[6] = {0x00, 0xa0, 0xf8, 0x01, 0x02, 0x03}, mac2[6] = {0x00, 0xa0, 0xf8, 0x01, 0x02, 0x04},
                mac3[6] = {0x00, 0xa0, 0xf8, 0x01, 0x02, 0x05};
  EXPECT_EQ(GetNextAddress(agent, mac1), -1);  // no pool
  // The taken entry stands first on purpose, so a scan that mistook it for free would hand out .20
  // at once.
  pool({{"10.232.0.20", kTakenMac}, {"10.232.0.21", kFreeMac}, {"10.232.0.22", kFreeMac}});
  EXPECT_EQ(GetNextAddress(agent, mac1), int32_t(A("10.232.0.21")));
  EXPECT_EQ(GetNextAddress(agent, mac1), int32_t(A("10.232.0.21")));  // asked again: the same
  EXPECT_EQ(GetNextAddress(agent, mac2), int32_t(A("10.232.0.22")));
  EXPECT_EQ(GetNextAddress(agent, mac3), -1);  // the taken entry is never given
  // Makes .21 the one free value again, which the third MAC, refused just before, then receives.
  FreeAddress(agent, A("10.232.0.21"));
  FreeAddress(agent, A("10.232.0.99"));  // not in the pool: nothing is made
  EXPECT_EQ(GetNextAddress(agent, mac3), int32_t(A("10.232.0.21")));
  // The second binding of .21 leaves the order as it was, since only the data of a value is
  // replaced.
  EXPECT_EQ(LoadPool(agent), (std::vector<Entry>{{"10.232.0.20", kTakenMac},
                                                 {"10.232.0.21", "00:a0:f8:01:02:05"},
                                                 {"10.232.0.22", "00:a0:f8:01:02:04"}}));
  EXPECT_EQ(ToList(LoadPool(agent)).size(), 6u);
}

// Four threads ask 12 times each, which makes 48 requests for 40 addresses, so exactly 8 must come
// back empty-handed.
TEST_F(PoolTest, ManyTakersNeverShareAnAddress) {
  std::vector<Entry> e;
  for (int i = 1; i <= 40; ++i) e.push_back({"10.232.1." + std::to_string(i), kFreeMac});
  pool(e);
  // Sized up front so that each thread writes slots of its own and needs no lock for them.
  std::vector<int32_t> got(48, 0);
  std::vector<std::thread> takers;
  for (int t = 0; t < 4; ++t)
    takers.emplace_back([&, t] {
      for (int i = 0; i < 12; ++i) {
        // Thread and round make every MAC different. A repeated one would rightly get its earlier
        // address again and spoil the count.
        uint8_t mac[6] = {0x02, 0, 0, 0, uint8_t(t), uint8_t(i)};
        got[size_t(t * 12 + i)] = GetNextAddress(agent, mac);
      }
    });
  // The results are read only after all threads have ended.
  for (auto& th : takers) th.join();
  std::set<int32_t> distinct;
  int none = 0;
  for (int32_t g : got) {
    if (g == -1) {
      ++none;
    } else {
      distinct.insert(g);
    }
  }
  // 40 distinct addresses and 8 refusals add up to the 48 requests, so no address was given twice.
  EXPECT_EQ(distinct.size(), 40u);
  EXPECT_EQ(none, 8);
}

TEST_F(PoolTest, DialogResultKeepsBindingsMadeWhileItWasOpen) {
  pool({{"10.232.0.20", kFreeMac}, {"10.232.0.21", "00:a0:f8:01:02:03"}, {"10.232.0.22", kFreeMac}});
  std::vector<Entry> shown = LoadPool(agent);
  // While the dialog is open a terminal takes .20.
  const uint8_t mac[6] = {0x00, 0xa0, 0xf8, 0x09, 0x09, 0x09};
  // `shown` was read before this call and still has .20 as free, just like a dialog that was open
  // meanwhile.
  ASSERT_EQ(GetNextAddress(agent, mac), int32_t(A("10.232.0.20")));
  // The user unchecks .21 and checks .22 (no terminal: taken).
  std::vector<Entry> result = DialogResult(shown, {false, false, true});
  // .20 was free when shown and is bound now, so the stored binding wins over the unchecked row.
  // .21 was already bound when shown, so unchecking it does free it.
  ASSERT_TRUE(SaveDialogResult(agent, shown, result));
  EXPECT_EQ(LoadPool(agent), (std::vector<Entry>{{"10.232.0.20", "00:a0:f8:09:09:09"},
                                                 {"10.232.0.21", kFreeMac},
                                                 {"10.232.0.22", kTakenMac}}));
}

TEST_F(PoolTest, ListsWithoutWholePairsRaiseTheAutomationError) {
  int argc = 1;
  char name[] = "t";
  char* argv[] = {name};
  // Qt needs an application object before the first widget. It keeps a reference to argc, so argc
  // and argv have to outlive it.
  QApplication app(argc, argv);
  CAddressesCtrl ctrl;
  try {
    // Three texts are one and a half pairs. The list is refused before the store is touched, so
    // the message carries no cause below it.
    ctrl.SaveAddressesToRegistry(agent, {"10.232.0.5", kFreeMac, "10.232.0.6"});
    FAIL() << "no error";
  } catch (const AutomationError& e) {
    EXPECT_EQ(e.code, 2112);
    EXPECT_STREQ(e.what(), "Unexpected Failure while saving address entries");
  }
  ctrl.SaveAddressesToRegistry(agent, {"10.232.0.5", kFreeMac, "10.232.0.6", "ff:ff:ff:ff:ff:ff"});
  std::vector<std::string> list;
  ctrl.LoadAddressesFromRegistry(agent, list);
  EXPECT_EQ(list, (std::vector<std::string>{"10.232.0.5", kFreeMac, "10.232.0.6", kTakenMac}));
  // The error has to come before the dialog opens; otherwise the modal loop would hold up the
  // test.
  try {
    ctrl.AddressDialogNoInit(agent, A("255.255.0.0"), {"10.232.0.5"});
    FAIL() << "no error";
  } catch (const AutomationError& e) {
    EXPECT_EQ(e.code, 2112);
    EXPECT_STREQ(e.what(), "Unexpected Failure while loading address entries");
  }
}

// Dialog 139 and GetNextAddress from outside: ctlhost shows the dialog,
// devctl types and presses as a person would, devreg reads what was stored.
class AddressDialog : public ProgramTest {
 protected:
  // Runs the tool on the fixture's own machine directory and returns its output with a newline
  // after each line, which is why the expected texts end in one.
  std::string devreg(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"--machine", root_.string()};
    all.insert(all.end(), args.begin(), args.end());
    ToolRun run(std::getenv("DEVREG"), all, true);
    std::string out;
    while (auto l = run.line()) out += *l + "\n";
    run.wait();
    return out;
  }
  // EXPECT lets the test run on after a refused command, and the message names the command by its
  // first word.
  void ok(const std::vector<std::string>& args) {
    DevctlOut o = act(args);
    EXPECT_EQ(o.code, 0) << args[0] << ": " << o.text;
  }
};

TEST_F(AddressDialog, CtlhostBindsTheFirstFreeValue) {
  ASSERT_TRUE(SavePool(A("10.232.0.1"), {{"10.232.0.30", kTakenMac}, {"10.232.0.31", kFreeMac}}));
  ToolRun run(std::getenv("CTLHOST"),
              {"--machine", root_.string(), "Addresses", "GetNextAddress", "10.232.0.1", "00:a0:f8:01:02:03"});
  std::string out;
  while (auto l = run.line()) out += *l + "\n";
  // A run that yields no exit code becomes -1 and so fails the comparison too.
  EXPECT_EQ(run.wait().value_or(-1), 0) << out;
  EXPECT_EQ(out, "10.232.0.31\n");
  // Reading the value back through a separate program shows that the binding reached the registry
  // and was not just printed.
  EXPECT_EQ(devreg({"get", "HKLM\\SOFTWARE\\Brevann\\Addresses\\10.232.0.1", "10.232.0.31"}), "00:a0:f8:01:02:03\n");
}

TEST_F(AddressDialog, TheControlAloneInCtlhostsWindow) {
  ASSERT_TRUE(start("CTLHOST", {"--machine", root_.string(), "Addresses"}, "Addresses"));
  EXPECT_EQ(act({"press", "Addresses", "OK"}).code, 0);
  EXPECT_EQ(app_->wait_for(zeltest::patience_ms()).value_or(-1), 0);
}

TEST_F(AddressDialog, AddCheckRemoveAndOkAsAPersonWould) {
  ASSERT_TRUE(SavePool(A("10.0.0.1"), {{"10.0.0.5", "00:a0:f8:01:02:03"}}));
  ASSERT_TRUE(start("CTLHOST", {"--machine", root_.string(), "Addresses", "AddressDialog", "10.0.0.1", "255.255.0.0"},
                    "Segment Address Assignments"));
  const std::string T = "Segment Address Assignments";
  EXPECT_EQ(value(T, "id207"), "10.0.0.1\n");
  EXPECT_EQ(value(T, "id203"), "255.255.0.0\n");
  EXPECT_EQ(value(T, "id211"), "1\n");
  EXPECT_EQ(enabled(T, "id211"), "0");
  // The refusals, each a box.
  struct Case {
    const char *from, *to, *message;
  } cases[] = {
      {"10.0.0.9", "10.0.0.5", "Ending address can not be less than starting address"},
      {"10.1.0.9", "", "Starting address is invalid for the segment"},
      {"10.0.0.x", "", "Invalid starting address"},
  };
  for (const Case& c : cases) {
    ok({"set", T, "id204", c.from});
    ok({"set", T, "id205", c.to});
    // Remembers how much box text there is, so that the wait and the search below look only at
    // what this press adds.
    size_t before = boxes().size();
    ok({"press", T, "Add"});
    ASSERT_TRUE(eventually([&] { return boxes().size() > before; }));
    EXPECT_NE(boxes().find(std::string("Addresses\t") + c.message + "\tOK", before), std::string::npos) << boxes();
  }
  ok({"set", T, "id204", "10.0.0.250"});
  ok({"set", T, "id205", "10.0.1.5"});
  ok({"press", T, "Add"});
  // A press runs after its reply: each step waits for what it does.
  auto rows = [&] {
    std::string r = value(T, "m_list");
    return std::count(r.begin(), r.end(), '\n');
  };
  EXPECT_TRUE(eventually([&] { return rows() == 13; })) << value(T, "m_list");
  // Remove the first two added (.250 and .251).
  ok({"set", T, "m_list", "10.0.0.250"});
  // The next selection may be made only once the row count has dropped, because the press can
  // still be at work when its reply arrives.
  ok({"press", T, "m_remove"});
  EXPECT_TRUE(eventually([&] { return rows() == 12; })) << value(T, "m_list");
  ok({"set", T, "m_list", "10.0.0.251"});
  ok({"press", T, "m_remove"});
  EXPECT_TRUE(eventually([&] { return rows() == 11; })) << value(T, "m_list");
  // Taken before OK, while the dialog is still on the screen.
  DevctlOut shot = devctl({"shot", T, (root_ / "addresses.png").string()});
  EXPECT_EQ(shot.code, 0) << shot.text;
  ok({"press", T, "OK"});
  // Waiting for the program to end makes sure that OK has finished storing before the pool is
  // read.
  ASSERT_EQ(app_->wait_for(zeltest::patience_ms()).value_or(-1), 0);
  std::vector<Entry> stored = LoadPool(A("10.0.0.1"));
  // 13 rows less the two removed.
  ASSERT_EQ(stored.size(), 11u);
  EXPECT_EQ(stored[0], (Entry{"10.0.0.5", "00:a0:f8:01:02:03"}));
  EXPECT_EQ(stored[1], (Entry{"10.0.0.252", kFreeMac}));
  EXPECT_EQ(stored[10], (Entry{"10.0.1.5", kFreeMac}));
  // The picture is kept only when the variable names a directory; a copy from an earlier run is
  // overwritten.
  if (const char* keep = std::getenv("ZEL_SHOT_DIR")) {
    std::filesystem::copy_file(root_ / "addresses.png", std::filesystem::path(keep) / "addresses.png",
                               std::filesystem::copy_options::overwrite_existing);
  }
}

}  // namespace
