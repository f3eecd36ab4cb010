// CSancorClient binding the automation object on a private session bus (the
// test runs under dbus-run-session): without the registration it says
// "Retrieval of sancor ProgID failed"; with a LocalServer32 that never
// comes up, "sancor CreateInstance failed" with the cause, and without a
// session bus nothing is started; with the real sancor it starts
// the program with /Automation, calls it, and a wrong record size comes
// back as a failed call that changed nothing.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <QCoreApplication>
#include <cerrno>
#include <filesystem>

#include "bus_sancor.h"
#include "machine_fixture.h"
#include "platform/registry.h"
#include "sancor_client.h"

namespace {

namespace reg = plat::reg;
namespace fs = std::filesystem;

class SancorClientTest : public zeltest::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    ::setenv("ZELCE_ROOT", root_.c_str(), 1);
    ::setenv("ZELCE_ANSWERS", (root_ / "answers.txt").c_str(), 1);
    zeltest::write_text(root_ / "answers.txt", "");
    reg::set_string(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Brevann\\sancor", "HomeDir", root_.string());
    reg::set_dword(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Brevann\\sancor", "Active", 0);
  }
  void TearDown() override {
    bustest::EndBusSancor();
    MachineTest::TearDown();
  }
  void Register(const std::string& program) { bustest::RegisterSancor(program); }
  std::string Boxes() { return zeltest::read_text(root_ / ".machine" / "boxes.log"); }
};

TEST_F(SancorClientTest, NoRegistrationIsTheProgIdMessage) {
  CSancorClient c;
  EXPECT_FALSE(c.Bind());
  EXPECT_NE(Boxes().find("Retrieval of sancor ProgID failed"), std::string::npos) << Boxes();
}

// A server program that ends before it registers: the box says so, and
// the ended program is not left behind as a defunct child.
TEST_F(SancorClientTest, ServerThatNeverComesUpIsTheCreateInstanceMessage) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "runs on a session bus";
  Register("/bin/false");
  CSancorClient c;
  EXPECT_FALSE(c.Bind());
  EXPECT_NE(Boxes().find("sancor CreateInstance failed"), std::string::npos) << Boxes();
  EXPECT_NE(Boxes().find("/bin/false ended (code 1) before it could be reached."), std::string::npos) << Boxes();
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "a child is left";
  EXPECT_EQ(errno, ECHILD);
}

// Without a session bus the server is not started at all (it could not be
// reached, and would end unseen): the box names the missing bus.
TEST_F(SancorClientTest, WithoutASessionBusNothingIsStarted) {
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "runs without a session bus";
  const fs::path started = root_ / "started";
  const fs::path script = root_ / "server.sh";
  zeltest::write_text(script, "#!/bin/sh\ntouch '" + started.string() + "'\n");
  fs::permissions(script, fs::perms::owner_all);
  Register(script.string());
  CSancorClient c;
  EXPECT_FALSE(c.Bind());
  EXPECT_NE(Boxes().find("sancor CreateInstance failed"), std::string::npos) << Boxes();
  EXPECT_NE(Boxes().find("There is no session bus"), std::string::npos) << Boxes();
  EXPECT_NE(Boxes().find("dbus-run-session"), std::string::npos) << Boxes();
  EXPECT_FALSE(fs::exists(started));
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(SancorClientTest, StartsTheServerAndCallsIt) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "runs on a session bus";
  Register(std::getenv("ZEL_SANCOR") ? std::getenv("ZEL_SANCOR") : "");
  CSancorClient c;
  ASSERT_TRUE(c.Bind()) << Boxes();
  auto settings = c.GetSettings();
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->size(), 6);
  EXPECT_EQ((*settings)[0], 0);  // Active as the registry says
  EXPECT_FALSE(c.UpdateGroup(QByteArray(723, '\0')));
  EXPECT_NE(c.LastError().find("724"), std::string::npos) << c.LastError();
  QByteArray rec(724, '\0');
  rec.replace(0, 4, "Yard");
  EXPECT_TRUE(c.UpdateGroup(rec)) << c.LastError();
  EXPECT_TRUE(reg::key_exists(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Brevann\\sancor\\Groups\\Yard"));
  uint32_t address = 1;
  EXPECT_EQ(c.IsAnotherRunning(address), 2);
  EXPECT_EQ(address, 0u);
  EXPECT_EQ(c.DeleteTerminal(0x0A000001), 1);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
