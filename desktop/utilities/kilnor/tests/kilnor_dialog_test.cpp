// The staged kilnor driven from outside (devctl and its in-process
// requests) on a desktop machine whose COM ports are pseudo-terminals, with
// the terminal's side of tools/imgpeer on their other ends: saved choices,
// the port list, a busy port, what the start says of a port that is not
// mapped or mapped to a missing device, models and hidden drives, EXIT's
// profile values, and the drive-password dialog.
#include <zeltest/patience.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>

#include <future>

#include "device_link.h"
#include "drive_passwords.h"
#include "open_pty.h"
#include "platform/registry.h"
#include "platform/serial.h"
#include "profile.h"
#include "program_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr const char* kTitle = "Tolvix Kestro* Terminal Emulation Loader";
constexpr const char* kBusy = "Selected Serial Port is currently in use. Please select different serial port";

using Pty = zeltest::OpenPty;

Bytes le16(uint32_t x) { return {uint8_t(x), uint8_t(x >> 8)}; }
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}


class KilnorProgram : public zeltest::ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    work_ = root_ / "work";
    zeltest::write_text(work_ / "images" / "r1.img", std::string(1500, 'a'));
    zeltest::write_text(work_ / "images" / "r2.img", std::string(2500, 'b'));
    zeltest::write_text(work_ / "images" / "e1.img", std::string(700, 'c'));
    zeltest::write_text(work_ / "kilnor.ini",
                        "[Printer1]\r\nTitle=Kestro T418X\r\nDisk1Tag=Radio\r\nDisk2Tag=Emul\r\n"
                        "[Printer2]\r\nTitle=Kestro T410\r\nDisk1Tag=None\r\nDisk2Tag=Emul\r\nInstSet=2\r\n"
                        "[Printer4]\r\nTitle=never offered\r\n"
                        "[Radio]\r\nTitle=Radio Card:\r\nText1=Radio 1\r\nImage1=images\\r1.img\r\n"
                        "Text2=Radio 2\r\nImage2=images\\R2.IMG\r\nText3=Broken\r\n"
                        "[None]\r\nText1=hidden\r\n"
                        "[Emul]\r\nTitle=Emulation:\r\nText1=VT\r\nImage1=images\\e1.img\r\n");
  }
  void Map(const std::string& text) { zeltest::write_text(plat::machine_state_dir() / "serial", text); }
  void Save(int model, int port, int disk1, int disk2) {
    CProfile p("QRT Kilnor", "kilnor");
    p.WriteProfileInt("Settings", "PtrModel", model);
    p.WriteProfileInt("Settings", "ComSel", port);
    p.WriteProfileInt("Settings", "Disk1Sel", disk1);
    p.WriteProfileInt("Settings", "Disk2Sel", disk2);
  }
  int Saved(const char* name) { return CProfile("QRT Kilnor", "kilnor").GetProfileInt("Settings", name, 99); }
  bool Run() { return start("KILNOR", {}, kTitle, work_); }
  // Closes the program with EXIT, as a person would.
  void Exit() {
    EXPECT_EQ(zeltest::devctl({"press", kTitle, "EXIT"}).code, 0);
    ASSERT_TRUE(app_->wait_for(zeltest::patience_ms()).has_value());
  }
  std::string Items(const char* control) { return zeltest::act({"items", kTitle, control}).text; }
  std::string Visible(const char* control) {
    // controls: name class enabled visible label value
    const std::string text = zeltest::act({"controls", kTitle}).text;
    size_t at = text.find(std::string(control) + "\t");
    if (at == std::string::npos) return "?";
    for (int tabs = 0; tabs < 3; ++tabs) at = text.find('\t', at) + 1;
    return text.substr(at, 1);
  }
  // The file size the first-drive request F "0" answers on `pty`.
  long FirstDriveSize(Pty& pty) { return FirstDriveSize(pty.master); }
  long FirstDriveSize(int fd) {
    imgpeer::DeviceLink link(::dup(fd));
    if (!link.wake() || !link.send_request(Bytes{'F', '0'} + le16(512) + Bytes{0})) return -1;
    auto a = link.read_answer(zeltest::patience_ms());
    // D leaves the link idle for the next wake byte.
    if (!link.send_request({'D'}) || !link.read_answer(zeltest::patience_ms())) return -3;
    return a && a->payload.size() >= 6 && a->payload[0] == 'f' ? long(imgpeer::get32(a->payload, 2)) : -2;
  }
  // The same once the link serves `pty`: the link's worker opens a newly
  // chosen port in its own time and purges what arrived before, so the first
  // wake byte may be lost.
  long FirstDriveSizeOnceServed(Pty& pty, long want) { return FirstDriveSizeOnceServed(pty.master, want); }
  long FirstDriveSizeOnceServed(int fd, long want) {
    long got = -1;
    zeltest::eventually([&] { return (got = FirstDriveSize(fd)) == want; });
    return got;
  }

  std::filesystem::path work_;
};

TEST_F(KilnorProgram, SavedChoicesStartTheLinkOnTheSavedPortAndExitWritesTheFourValues) {
  Pty com3, com5;
  Map("COM5:=" + com5.path + "\nCOM3:=" + com3.path + "\nCOM4:=/dev/pts/no-such\n");
  Save(0, 1, 1, 0);
  ASSERT_TRUE(Run());
  EXPECT_EQ(Items("id1012"), "Kestro T418X\nKestro T410\n");  // Printer3 has no title
  EXPECT_EQ(Items("id1000"), "COM3\nCOM5\n");
  EXPECT_EQ(zeltest::value(kTitle, "id1000"), "COM5\n");
  EXPECT_EQ(zeltest::value(kTitle, "id1001"), "Radio 2\n");
  EXPECT_EQ(zeltest::value(kTitle, "id1005"), "Radio Card:\n");
  EXPECT_EQ(FirstDriveSizeOnceServed(com5, 2500), 2500);
  // Another port: the link moves.
  ASSERT_EQ(zeltest::act({"set", kTitle, "id1000", "COM3"}).code, 0);
  EXPECT_EQ(FirstDriveSizeOnceServed(com3, 2500), 2500);
  // A choice whose image is missing from the file says so and serves nothing.
  ASSERT_EQ(zeltest::act({"set", kTitle, "id1001", "Broken"}).code, 0);
  EXPECT_TRUE(zeltest::eventually([&] { return boxes().find("Invalid Kilnor Configuration File") != std::string::npos; }));
  EXPECT_EQ(FirstDriveSize(com3), 0);
  // The second model hides its first drive (its section has no title).
  ASSERT_EQ(zeltest::act({"set", kTitle, "id1012", "Kestro T410"}).code, 0);
  EXPECT_EQ(Visible("id1001"), "0");
  EXPECT_EQ(Visible("id1005"), "0");
  EXPECT_EQ(Visible("id1006"), "0");
  EXPECT_EQ(Visible("id1002"), "1");
  EXPECT_NE(zeltest::value(kTitle, "id1013").find("Fct key"), std::string::npos);
  ASSERT_EQ(zeltest::act({"set", kTitle, "id1002", "VT"}).code, 0);
  Exit();
  EXPECT_EQ(Saved("PtrModel"), 1);
  EXPECT_EQ(Saved("ComSel"), 0);
  EXPECT_EQ(Saved("Disk1Sel"), -1);
  EXPECT_EQ(Saved("Disk2Sel"), 0);
}

TEST_F(KilnorProgram, ABusyPortIsReportedAndAnotherPortServes) {
  Pty com3, com5;
  Map("COM3:=" + com3.path + "\nCOM5:=" + com5.path + "\n");
  Save(0, 0, 0, 0);
  auto holder = plat::SerialPort::open("COM3");
  ASSERT_TRUE(holder);
  ASSERT_TRUE(Run());
  EXPECT_NE(boxes().find(kBusy), std::string::npos);
  ASSERT_EQ(zeltest::act({"set", kTitle, "id1000", "COM5"}).code, 0);
  EXPECT_EQ(FirstDriveSizeOnceServed(com5, 1500), 1500);
  Exit();
}

// A pseudo-terminal pair made by socat, as a person would join a port to a
// peer: the two ends are links in `folder` (a and b); ended with the test.
class SocatPty {
 public:
  explicit SocatPty(const std::filesystem::path& folder) : a(folder / "tty-a"), b(folder / "tty-b") {
    for (const char* p : {"/usr/bin/socat", "/bin/socat", "/usr/local/bin/socat"})
      if (::access(p, X_OK) == 0) socat_ = p;
    if (socat_.empty()) return;
    std::error_code ec;
    proc_ = plat::Process::start_args(
        socat_, {"pty,raw,echo=0,link=" + a.string(), "pty,raw,echo=0,link=" + b.string()}, ec);
  }
  ~SocatPty() {
    if (proc_ && proc_->running()) {
      proc_->kill(SIGTERM);
      proc_->wait();
    }
  }
  bool installed() const { return !socat_.empty(); }
  // Both ends are there.
  bool ready() const {
    return proc_ && zeltest::eventually([&] { return std::filesystem::exists(a) && std::filesystem::exists(b); });
  }
  std::filesystem::path a, b;

 private:
  std::string socat_;
  std::optional<plat::Process> proc_;
};

// What the start says about the port, for each state of the map: no map at
// all (COM1 to COM4 offered, the first chosen and not mapped); a map that
// names no port; the README's own line for a device this computer lacks; and
// a port mapped to a pseudo-terminal that socat made, which serves. Nothing
// that cannot open is called busy.
TEST_F(KilnorProgram, TheStartSaysWhetherThePortIsUnmappedMappedToAMissingDeviceOrServes) {
  const std::string how = "Map a COM port to a serial device of this computer in\\n" +
                          (plat::machine_state_dir() / "serial").string() +
                          "\\none line a port, for example:\\nCOM1:=/dev/ttyUSB0";
  // The README's line, on a computer without that device (or another
  // device path that is missing here).
  const std::string missing =
      std::filesystem::exists("/dev/ttyUSB0") ? (root_ / "no-such-tty").string() : std::string("/dev/ttyUSB0");
  SocatPty socat(root_);
  const struct {
    const char* what;
    std::optional<std::string> map;  // nothing: no map file
    const char* ports;
    std::string box;  // what the start says; empty: nothing about the port
  } cases[] = {
      {"no map", std::nullopt, "COM1\nCOM2\nCOM3\nCOM4\n", "COM1 is not mapped to a serial port. " + how},
      {"a map naming no port", "# the ports of this desktop\n", "", "No serial port is mapped. " + how},
      {"mapped to a missing device", "COM1:=" + missing + "\n", "",
       "COM1 is mapped to " + missing + ", which does not exist. " + how},
      {"mapped to a socat pty", "COM1:=" + socat.a.string() + "\n", "COM1\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.box.empty()) {
      if (!socat.installed()) GTEST_SKIP() << "socat is not installed";
      ASSERT_TRUE(socat.ready()) << "socat made no pseudo-terminals";
    }
    std::filesystem::remove(plat::machine_state_dir() / "serial");
    if (c.map) Map(*c.map);
    Save(0, 0, 0, 0);
    zeltest::write_text(root_ / ".machine" / "boxes.log", "");
    ASSERT_TRUE(Run());
    EXPECT_EQ(Items("id1000"), c.ports);
    if (c.box.empty()) {
      // The link serves on the port: the terminal's side on socat's other end.
      const int far = ::open(socat.b.c_str(), O_RDWR | O_NOCTTY);
      ASSERT_GE(far, 0);
      EXPECT_EQ(FirstDriveSizeOnceServed(far, 1500), 1500);
      ::close(far);
      EXPECT_EQ(boxes().find("Map a COM port"), std::string::npos) << boxes();
    } else {
      EXPECT_TRUE(zeltest::eventually([&] { return boxes().find(c.box) != std::string::npos; }))
          << "wanted: " << c.box << "\n" << boxes();
    }
    EXPECT_EQ(boxes().find(kBusy), std::string::npos) << boxes();
    Exit();
  }
}

// The terminal opens the first drive with blocks that one answer cannot
// carry: the open is refused (error 8) and a box names the model and the
// largest block; the largest block size is served.
TEST_F(KilnorProgram, BlocksLargerThanOneAnswerAreRefusedWithTheModelAndTheLargestSize) {
  Pty com3;
  Map("COM3:=" + com3.path + "\n");
  zeltest::write_text(work_ / "images" / "r1.img", std::string(40000, 'a'));
  Save(0, 0, 0, 0);
  ASSERT_TRUE(Run());
  EXPECT_EQ(FirstDriveSizeOnceServed(com3, 40000), 40000);
  imgpeer::DeviceLink link(::dup(com3.master));
  ASSERT_TRUE(link.wake());
  ASSERT_TRUE(link.send_request(Bytes{'F', '0'} + le16(40000) + Bytes{0}));
  auto a = link.read_answer(zeltest::patience_ms());
  ASSERT_TRUE(a);
  EXPECT_EQ(a->payload, (Bytes{'e', 8, 0}));
  EXPECT_TRUE(zeltest::eventually([&] {
    return boxes().find("The Kestro T418X asked for blocks of 40000 bytes; the Image Server serves blocks of at most "
                        "32760 bytes. The image was not served.") != std::string::npos;
  })) << boxes();
  ASSERT_TRUE(link.send_request(Bytes{'F', '0'} + le16(32760) + Bytes{0}));
  a = link.read_answer(zeltest::patience_ms());
  ASSERT_TRUE(a);
  EXPECT_EQ(a->payload.size() > 0 ? a->payload[0] : 0, 'f');
  ASSERT_TRUE(link.send_request({'D'}));
  ASSERT_TRUE(link.read_answer(zeltest::patience_ms()));
  Exit();
}

TEST_F(KilnorProgram, OnlyTheRightPasswordUnlocksTheFirstDrive) {
  Pty com3;
  Map("COM3:=" + com3.path + "\n");
  Save(0, 0, 0, 0);
  {
    CProfile p("QRT Kilnor", "kilnor");
    ASSERT_TRUE(SetDrivePassword(p, 2, "Fct418"));
  }
  ASSERT_TRUE(Run());
  imgpeer::DeviceLink link(::dup(com3.master));
  ASSERT_TRUE(link.wake());
  auto unlock = [&] {
    return std::async(std::launch::async, [&] {
      if (!link.send_request({'U'})) return Bytes{};
      auto a = link.read_answer(zeltest::patience_ms());
      return a ? a->payload : Bytes{};
    });
  };
  auto open_p = [&] {
    if (!link.send_request(Bytes{'F', 'P'} + le16(512) + Bytes{0})) return -1L;
    auto a = link.read_answer(zeltest::patience_ms());
    return a && a->payload.size() >= 6 ? long(imgpeer::get32(a->payload, 2)) : -2L;
  };
  // The password dialog has no title.
  auto answer = unlock();
  ASSERT_TRUE(zeltest::eventually([] { return zeltest::shown(""); }));
  EXPECT_EQ(zeltest::devctl({"set", "", "id1013", "fct418"}).code, 0);
  EXPECT_EQ(zeltest::devctl({"press", "", "OK"}).code, 0);
  EXPECT_TRUE(zeltest::eventually([&] { return boxes().find("Invalid Password") != std::string::npos; }));
  EXPECT_TRUE(zeltest::shown(""));  // still open
  EXPECT_EQ(zeltest::devctl({"press", "", "Cancel"}).code, 0);
  EXPECT_EQ(answer.get(), Bytes{'u'});
  EXPECT_EQ(open_p(), 0);
  answer = unlock();
  ASSERT_TRUE(zeltest::eventually([] { return zeltest::shown(""); }));
  EXPECT_EQ(zeltest::act({"set", "", "id1013", "Fct418"}).code, 0);
  EXPECT_EQ(zeltest::act({"press", "", "id1"}).code, 0);
  EXPECT_EQ(answer.get(), Bytes{'u'});
  EXPECT_EQ(open_p(), 1500);
  Exit();
}

}  // namespace
