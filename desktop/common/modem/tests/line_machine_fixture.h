// Test support for transfers over a serline: a machine with a home folder
// (our side's files) and a far folder (the peer's), whose COM1 is mapped to
// our end of a line.
#pragma once
#include <filesystem>
#include <string>

#include "line_peer.h"
#include "machine_fixture.h"
#include "platform/machine.h"

namespace modemtest {

class LineMachineTest : public zeltest::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    home_ = root_ / "home";
    far_ = root_ / "far";
    std::filesystem::create_directories(home_);
    std::filesystem::create_directories(far_);
  }
  // Maps this machine's COM1 to our end of `line`, with a modem file when
  // one is given.
  void map_com1(const Line& line, const std::string& modem = {}) {
    zeltest::write_text(plat::machine_state_dir() / "serial",
                        "COM1:=" + line.a() + (modem.empty() ? "" : " modem=" + modem) + "\n");
  }
  std::filesystem::path home_, far_;
};

}  // namespace modemtest
