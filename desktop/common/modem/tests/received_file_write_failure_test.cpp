// A received file whose bytes the disk cannot take is a failed receive,
// never a file received: from lrzsz's sx, sb and sz over serline into a
// folder on a small tmpfs with room for all but the file's last bytes, so
// that only the last bytes meet the full disk. The receive answers
// kFileError, the engine names the file and the cause, the earlier file of
// the name stays as it was and no new file is left. Needs root for the
// tmpfs.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zeltest/small_tmpfs.h>

#include <functional>
#include <memory>

#include "file_engine.h"
#include "line_machine_fixture.h"
#include "platform/serial.h"
#include "serial_link.h"
#include "xymodem.h"
#include "zmodem.h"

namespace {

namespace fs = std::filesystem;
using modemtest::Line;
using modemtest::Peer;
using modemtest::TestMonitor;

using Receive = std::function<int(modem::Port&, modem::FileIO&, modem::Monitor&)>;

struct Case {
  const char* what;
  std::vector<std::string> sender;  // run in the far folder
  bool pad;                         // the engine's Ctrl-Z padding, as the dialogs set it
  Receive receive;
};

// 40000 bytes: the last 3136 (3200 with XMODEM's padding) pass the whole
// pages the disk has room for.
constexpr size_t kSize = 40000;
constexpr size_t kPage = 4096;
constexpr size_t kRoomPages = kSize / kPage;

class ReceivedFileWriteFailure : public modemtest::LineMachineTest {};

TEST_F(ReceivedFileWriteFailure, AReceiveIntoAFullDiskFailsAndKeepsTheEarlierFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the full disk is a tmpfs mounted for the test";
  const Case cases[] = {
      {"XMODEM from sx", {"sx", "-b", "s.bin"}, true,
       [](auto& p, auto& f, auto& m) { return modem::xmodem_receive(p, f, m, "s.bin"); }},
      {"YMODEM from sb", {"sb", "-b", "s.bin"}, true,
       [](auto& p, auto& f, auto& m) { return modem::ymodem_receive(p, f, m, ""); }},
      {"ZMODEM from sz", {"sz", "-b", "s.bin"}, false,
       [](auto& p, auto& f, auto& m) { return modem::zmodem_receive(p, f, m); }},
  };
  const std::string data = modemtest::random_bytes(kSize, 7);
  zeltest::write_text(far_ / "s.bin", data);
  const fs::path mnt = home_ / "small";
  fs::create_directories(mnt);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto checks = [&](const fs::path& dir) -> std::string {
      std::string failed;
      auto check = [&failed](bool ok, const std::string& what) {
        if (!ok) failed += what + "\n";
      };
      zeltest::write_text(dir / "s.bin", "the earlier file");
      // Room for every whole page of the file, not for its last bytes.
      const fs::path filler = dir / "filler";
      check(zeltest::fill_up(filler), "the tmpfs did not fill");
      std::error_code ec;
      fs::resize_file(filler, fs::file_size(filler) / kPage * kPage - kRoomPages * kPage, ec);
      check(!ec, "no room made: " + ec.message());
      Line line({"--baud", "921600"});
      if (!line.ok()) return failed + "serline did not start\n";
      map_com1(line);
      auto port = plat::SerialPort::open("COM1");
      if (!port || !port->configure({921600, 8, 'N', 1, false})) return failed + "COM1 did not open\n";
      Peer peer(line.b(), far_, c.sender);
      modem::SerialLink link(*port);
      CFileEngine files(dir, c.pad);
      TestMonitor mon;
      const int r = c.receive(link, files, mon);
      check(r == modem::kFileError, "answered " + std::to_string(r) + ", not kFileError");
      check(files.problem().find("No space left on device") != std::string::npos,
            "the cause named: \"" + files.problem() + "\"");
      check(zeltest::read_text(dir / "s.bin") == "the earlier file", "the earlier file changed");
      for (const std::string& n : plat::list_dir(dir))
        check(n == "s.bin" || n == "filler", "left behind: " + n);
      peer.wait();
      return failed;
    };
    const zeltest::TmpfsRun run = zeltest::on_small_tmpfs(mnt, "256k", checks);
    if (!run.mounted) GTEST_SKIP() << run.message;
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.message, "");
  }
}

}  // namespace
