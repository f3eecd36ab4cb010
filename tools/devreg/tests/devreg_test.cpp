// devreg and regmerge.exe as a person and the installer use them.
#include <gtest/gtest.h>

#include "machine_fixture.h"
#include "platform/registry.h"
#include "zeltest/tool_run.h"

using namespace plat;
using zeltest::ToolRun;

namespace {

// Runs the devreg and regmerge programs as child processes against a temporary machine folder and
// checks their exit codes and printed text. Some tests seed or read the registry in-process
// through plat::reg, so both sides must point at the same machine root. The helper passes root_ on
// each call, which lets a test switch machines by changing it.
class DevregTest : public zeltest::MachineTest {
 protected:
  // Runs devreg; returns its exit code and fills `out` with its output.
  int devreg(std::vector<std::string> a, std::string* out = nullptr) {
    a.insert(a.begin(), {"--machine", root_.string()});
    ToolRun t(std::getenv("DEVREG"), a);
    // Lines arrive without their line end, so one is added back to each; expected texts therefore
    // end in "\n".
    std::string all;
    while (auto l = t.line()) all += *l + "\n";
    if (out) *out = all;
    // A run that yields no exit code becomes -1, which matches none of the codes expected here (0,
    // 1 and 2).
    return t.wait().value_or(-1);
  }
};

TEST_F(DevregTest, SetGetDeleteAndTypes) {
  const std::string key = "HKEY_LOCAL_MACHINE\\Software\\Brevann\\ZELCE\\ZELServers\\Term";
  std::string out;
  ASSERT_EQ(devreg({"set", key, "", "sz", "fennick.Term.1"}), 0);
  // Reads the default value, stored under the empty name, through the short root name and
  // different letter case.
  ASSERT_EQ(devreg({"get", "hklm\\software\\brevann\\zelce\\zelservers\\TERM"}, &out), 0);
  EXPECT_EQ(out, "fennick.Term.1\n");
  ASSERT_EQ(devreg({"set", "HKCU\\S", "n", "dword", "0x1f"}), 0);
  ASSERT_EQ(devreg({"get", "HKCU\\S", "N"}, &out), 0);
  EXPECT_EQ(out, "31\n");
  ASSERT_EQ(devreg({"set", "HKCU\\S", "b", "binary", "01,ff,0A"}), 0);
  ASSERT_EQ(devreg({"get", "HKCU\\S", "b"}, &out), 0);
  EXPECT_EQ(out, "01 ff 0a\n");
  // 4294967296 is 2^32, one more than a dword can hold.
  EXPECT_EQ(devreg({"set", "HKCU\\S", "n", "dword", "4294967296"}), 2);
  EXPECT_EQ(devreg({"set", "HKCU\\S", "n", "dword", "-1"}), 2);
  EXPECT_EQ(devreg({"set", "HKCU\\S", "b", "binary", "0g"}), 2);
  EXPECT_EQ(devreg({"set", "HKEY_USERS\\S", "b", "sz", "x"}), 2);
  EXPECT_EQ(devreg({"get", "HKCU\\S", "missing"}), 1);
  EXPECT_EQ(devreg({"delete", "HKCU\\S", "n"}), 0);
  EXPECT_EQ(devreg({"get", "HKCU\\S", "n"}), 1);
  // Without a value name the whole key goes, including "b", which outlived the deletion of "n".
  EXPECT_EQ(devreg({"delete", "HKCU\\S"}), 0);
  EXPECT_EQ(devreg({"get", "HKCU\\S", "b"}), 1);
  EXPECT_EQ(devreg({"delete", "HKCU"}), 2);
  EXPECT_EQ(devreg({"frobnicate"}), 2);
}

TEST_F(DevregTest, DumpImportsBackUnchanged) {
  ASSERT_TRUE(reg::set_string(HKEY_LOCAL_MACHINE, "Software\\Brevann\\ZELCE\\Velmar", "", "10.1.2.3"));
  ASSERT_TRUE(reg::set_string(HKEY_LOCAL_MACHINE, "Software\\Brevann\\ZELCE\\Velmar", "Path", "C:\\x \"q\""));
  ASSERT_TRUE(reg::set_dword(HKEY_LOCAL_MACHINE, "Software\\Brevann\\sancor", "Active", 1));
  ASSERT_TRUE(reg::set_binary(HKEY_CURRENT_USER, "B", "raw", {0, 1, 2}));
  // The raw bytes are "%A" and a terminator in UTF-16LE, so the dump must carry this type byte for
  // byte.
  ASSERT_TRUE(reg::set_value(HKEY_CURRENT_USER, "B", reg::Value{"ex", REG_EXPAND_SZ, {'%', 0, 'A', 0, 0, 0}}));
  std::string dump;
  ASSERT_EQ(devreg({"dump"}, &dump), 0);
  EXPECT_NE(dump.find("[HKEY_LOCAL_MACHINE\\Software\\Brevann\\ZELCE\\Velmar]\n@=\"10.1.2.3\"\n"
                      "\"Path\"=\"C:\\\\x \\\"q\\\"\"\n"),
            std::string::npos)
      << dump;
  EXPECT_NE(dump.find("\"Active\"=dword:00000001\n"), std::string::npos);

  // Into a fresh machine through regmerge.exe, as the installer runs it
  // (one command-line string; the device path holds a blank).
  auto other = zeltest::make_temp_dir("machine2");
  zeltest::write_text(other / "Onboard Flash" / "Launcher_9000.reg", dump);
  auto saved = root_;
  root_ = other;
  // root_ steers only devreg; regmerge gets no --machine argument, so this must precede its start.
  set_machine_root(other);  // also ZELCE_ROOT, which the program inherits
  ToolRun merge(std::getenv("REGMERGE"), {" /q \\Onboard Flash\\Launcher_9000.reg"});
  EXPECT_EQ(merge.wait(), 0);
  std::string dump2;
  ASSERT_EQ(devreg({"dump"}, &dump2), 0);
  EXPECT_EQ(dump2, dump);
  root_ = saved;
  set_machine_root(root_);
  std::filesystem::remove_all(other);
}

TEST_F(DevregTest, ImportReportsBadLines) {
  auto file = root_ / "bad.reg";
  zeltest::write_text(file, "REGEDIT4\n[HKEY_LOCAL_MACHINE\\X]\n\"a\"=dword:zz\n\"b\"=\"ok\"\n");
  // The bad dword makes the exit code 1, yet the later line "b" is still imported; a file that
  // does not exist gives 2.
  EXPECT_EQ(devreg({"import", file.string()}), 1);
  EXPECT_EQ(reg::get_string(HKEY_LOCAL_MACHINE, "X", "b"), "ok");
  EXPECT_EQ(devreg({"import", (root_ / "none.reg").string()}), 2);
}

}  // namespace
