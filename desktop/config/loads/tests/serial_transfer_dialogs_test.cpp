// The serial transfer kinds as real dialogs on the GUI thread, against
// lrzsz and serload over serline with this machine's COM1 mapped to the
// line: the Terminal Loader's protocol rows run the kinds and deliver a load
// set to the matching lrzsz receiver, program files go under the names the
// response file gives the terminal, a Cancel in the dialog ends a run
// with -901 and a receive leaves no partial file, a silent peer shows the
// time-out failure, and the serial load shows its instructions and sends a
// program image to serload. CORVALA_SHOTS=DIR saves a picture of each
// dialog there.
#include <signal.h>

#include <QProgressBar>
#include <atomic>
#include <memory>

#include "corvala_fixture.h"
#include "line_peer.h"
#include "platform/clock.h"
#include "platform/machine.h"
#include "platform/window.h"
#include "serial_transfer_dlg.h"
#include "terminal_loader_dlg.h"

namespace corvtest {

namespace {

using modemtest::Line;
using modemtest::Peer;
using modemtest::random_bytes;

class SerialDialogs : public CorvalaTest {
 protected:
  void SetUp() override {
    CorvalaTest::SetUp();
    far_ = root_ / "far";
    fs::create_directories(far_);
    plat::clock::set_scale(2.0);  // the 2 s between files pass quickly; the protocol time-outs stay ample
  }
  void TearDown() override {
    plat::clock::set_scale(1.0);
    LoadProcedures().clear();
    CorvalaTest::TearDown();
  }
  void map_com1(const Line& line) {
    write_text(plat::machine_state_dir() / "serial", "COM1:=" + line.a() + "\n");
  }
  // Runs `make()`'s dialog modally on the GUI thread without waiting; the
  // dialog's end code lands in `code`.
  template <typename Make>
  void run_async(Make make, std::atomic<int>& code, std::atomic<CFileTransferDlg*>& shown_dlg) {
    ASSERT_TRUE(plat::gui::start());
    plat::gui::run_async([make, &code, &shown_dlg] {
      auto dlg = make();
      shown_dlg = dlg.get();
      code = dlg->DoModal();
      shown_dlg = nullptr;
    });
  }
  // The Terminal Loader sending `list` (with the catalogue's program files
  // when `program_files`), run to its end: its end code, 0 when it did not
  // end. A failed transfer stays open with Close: it is closed so that the
  // load ends and the failure is reported.
  int send_to_terminal(const CTransferList& list, bool program_files) {
    auto code = std::make_shared<std::atomic<int>>(0);
    if (!plat::gui::start()) return 0;
    plat::gui::run_async([code, &list, program_files] {
      *code = CTerminalLoaderDlg(true, false, true, &list, program_files).DoModal();
    });
    if (!eventually([&] { return code->load() != 0 || boxes().find("Transfer Failed") != std::string::npos; }))
      return 0;
    if (code->load() == 0) {
      act({"press", "File Transfer", "id2"});
      eventually([&] { return code->load() != 0; });
    }
    return code->load();
  }
  fs::path far_;
};

// The four protocol rows of the dispatch table, each a load of three files
// (response.bat, the configuration file, corvala.txt) to its lrzsz receiver,
// which the per-file kinds meet with one receiver run per file.
TEST_F(SerialDialogs, LoaderRowsDeliverTheLoadSetToLrzsz) {
  struct Case {
    const char* model;
    const char* protocol;
    const char* peer;  // shell loop run on the far end
    bool padded;       // XMODEM fills the last block with Ctrl-Z
  };
  // The receiver for the next file is started a while after the last one
  // left, as a person starts it again on the terminal.
  const Case cases[] = {
      {"SimX", "XMODEM", "for f in response.bat tnvt.cf corvala.txt; do rx -b $f || exit 1; sleep 3; done", true},
      {"SimY", "YMODEM", "for i in 1 2 3; do rb -b || exit 1; sleep 3; done", false},
      {"SimYB", "YMODEMBATCH", "rb -b", false},
      {"SimZ", "ZMODEM", "for i in 1 2 3; do rz -b || exit 1; sleep 3; done", false},
  };

  std::string cat;
  for (const Case& c : cases)
    cat += std::string("[Brevann;") + c.model + ";Sim;*]\r\nPROTOCOL=" + c.protocol +
           "\r\nRBSPEED=921600\r\nDnCmd=xfer /r /o /b921600 c:\\corvala\\%s\r\n";
  catalogue(cat);
  InstallSerialTransferKinds();
  const std::string config = random_bytes(1000, 7);
  write_text(site_ / "tnvt.cf", config);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    for (const auto& e : fs::directory_iterator(far_)) fs::remove(e.path());
    Line line({"--baud", "921600"});
    ASSERT_TRUE(line.ok());
    map_com1(line);
    choice("Brevann", c.model, "Sim", 5250);
    Peer peer(line.b(), far_, {"sh", "-c", c.peer});
    CTransferList list{CTransferFile("tnvt.cf", "", TRANSFER_FILE)};
    EXPECT_EQ(send_to_terminal(list, false), plat::IDOK) << boxes();
    EXPECT_EQ(peer.wait(), 0) << read_text(peer.err_file());
    for (const char* name : {"response.bat", "tnvt.cf", "corvala.txt"}) {
      const std::string sent = read_text(site_ / name), got = read_text(far_ / name);
      if (c.padded) {
        ASSERT_EQ(got.size() % 128, 0u) << name;
        ASSERT_GE(got.size(), sent.size()) << name;
        EXPECT_TRUE(got.compare(0, sent.size(), sent) == 0) << name;
        EXPECT_EQ(got.find_first_not_of('\x1a', sent.size()), std::string::npos) << name;
      } else {
        EXPECT_TRUE(got == sent) << name;
      }
    }
  }
  EXPECT_NE(boxes().find("Transfer Complete."), std::string::npos);
}

// Send Program Files with a YMODEM template: a catalogue file line
// "f 1 b.bin" (a target without a backslash, read from the terminal's
// folder of the configuration home) reaches rb under the name that the
// response file's command gives the terminal, and nothing of that folder.
TEST_F(SerialDialogs, ProgramFilesGoUnderTheNameTheResponseFileGives) {
  catalogue("[Brevann;SimY;Sim;*]\r\nPROTOCOL=YMODEM\r\nRBSPEED=921600\r\n"
            "DnCmd=xfer /r /y /o /b921600 c:\\corvala\\%s\r\nf 1 b.bin\r\n");
  InstallSerialTransferKinds();
  const std::string program = random_bytes(3000, 8);
  write_text(site_ / "terminal" / "Brevann" / "SimY" / "Sim" / "f 1 b.bin", program);  // the section's folder
  write_text(site_ / "tnvt.cf", random_bytes(500, 9));
  Line line({"--baud", "921600"});
  ASSERT_TRUE(line.ok());
  map_com1(line);
  choice("Brevann", "SimY", "Sim", 5250);
  // response.bat, f 1 b.bin, tnvt.cf and corvala.txt, one receiver run each.
  Peer peer(line.b(), far_, {"sh", "-c", "for i in 1 2 3 4; do rb -b || exit 1; sleep 3; done"});
  CTransferList list{CTransferFile("tnvt.cf", "", TRANSFER_FILE)};
  EXPECT_EQ(send_to_terminal(list, true), plat::IDOK) << boxes();
  EXPECT_EQ(peer.wait(), 0) << read_text(peer.err_file());
  EXPECT_NE(read_text(far_ / "response.bat").find("xfer /r /y /o /b921600 c:\\corvala\\f 1 b.bin\r\n"),
            std::string::npos)
      << read_text(far_ / "response.bat");
  EXPECT_NE(read_text(peer.err_file()).find("Receiving: f 1 b.bin\n"), std::string::npos) << read_text(peer.err_file());
  EXPECT_TRUE(read_text(far_ / "f 1 b.bin") == program);
  EXPECT_FALSE(fs::exists(far_ / "terminal"));
}

// Cancel pressed while a ZMODEM receive runs: the dialog closes with
// IDCANCEL, the run's code is -901, the sender hears the cancel, and the
// earlier desktop file is as it was.
TEST_F(SerialDialogs, CancelEndsTheRunWithMinus901AndKeepsTheEarlierFile) {
  Line line({"--baud", "115200"});
  ASSERT_TRUE(line.ok());
  map_com1(line);
  write_text(far_ / "big.dat", random_bytes(400000, 8));
  write_text(site_ / "big.dat", "the earlier file");
  Peer sz(line.b(), far_, {"sz", "-b", "big.dat"});
  CTransferList files{CTransferFile("big.dat", "big.dat", TRANSFER_RECEIVE)};
  std::atomic<int> code{0};
  std::atomic<CFileTransferDlg*> dlg{nullptr};
  std::atomic<int> error{0};
  run_async(
      [&] {
        struct Dlg : CZmodemTransferDlg {
          using CZmodemTransferDlg::CZmodemTransferDlg;
          std::atomic<int>* error = nullptr;
          ~Dlg() override { *error = m_errorCode.load(); }
        };
        auto d = std::make_unique<Dlg>(0, 0, 115200, 115200, &files);
        d->error = &error;
        return d;
      },
      code, dlg);
  // Cancel once data flows (the progress bar has moved).
  ASSERT_TRUE(eventually(
      [&] {
        int v = 0;
        plat::gui::run_sync([&] {
          if (CFileTransferDlg* d = dlg.load())
            if (auto* bar = d->findChild<QProgressBar*>("id1062")) v = bar->value();
        });
        return v > 0;
      }));
  gui([&] { shot(dlg.load(), "serial-transfer-running.png"); });
  ASSERT_EQ(act({"press", "File Transfer", "id2"}).code, 0);
  ASSERT_TRUE(eventually([&] { return code.load() != 0; }));
  EXPECT_EQ(code.load(), plat::IDCANCEL);
  EXPECT_EQ(error.load(), -901);
  EXPECT_NE(sz.wait(), 0);
  EXPECT_EQ(read_text(site_ / "big.dat"), "the earlier file");
  EXPECT_EQ(new_files(site_), "");
  EXPECT_EQ(boxes().find("Transfer Failed"), std::string::npos);
}

// The sender killed mid-file: the receive times out, the dialog shows the
// failure once and stays with Close.
TEST_F(SerialDialogs, AKilledPeerShowsTheTimeoutFailure) {
  Line line({"--baud", "115200"});
  ASSERT_TRUE(line.ok());
  map_com1(line);
  write_text(far_ / "up.dat", random_bytes(400000, 9));
  Peer sx(line.b(), far_, {"sx", "-b", "up.dat"});
  CTransferList files{CTransferFile("up.dat", "up.dat", TRANSFER_RECEIVE)};
  std::atomic<int> code{0};
  std::atomic<CFileTransferDlg*> dlg{nullptr};
  run_async([&] { return std::make_unique<CXmodemTransferDlg>(0, 0, 115200, 115200, &files); }, code, dlg);
  // Data flows once the new file (of the platform's writer, beside the
  // name) has grown.
  const auto grown = [&] {
    for (const std::string& n : plat::list_dir(site_)) {
      std::error_code ec;
      if (n.rfind(".up.dat.new-", 0) == 0 && fs::file_size(site_ / n, ec) > 10000) return true;
    }
    return false;
  };
  ASSERT_TRUE(eventually(grown));
  sx.signal(SIGKILL);
  ASSERT_TRUE(eventually([&] { return boxes().find("Transfer Failed.") != std::string::npos; }));
  EXPECT_NE(boxes().find("Transfer Failed.  Error code:-909, Timeout.\\n\\nTransfer failed\\nup.dat from the "
                         "terminal on COM1 at 115200 baud."),
            std::string::npos)
      << boxes();
  EXPECT_TRUE(eventually([] { return value("File Transfer", "id2") == "Close\n"; }));
  EXPECT_EQ(value("File Transfer", "id1063"), "Transfer failed...\n");
  gui([&] { shot(dlg.load(), "serial-transfer-failed.png"); });
  EXPECT_FALSE(fs::exists(site_ / "up.dat"));
  EXPECT_EQ(new_files(site_), "");
  ASSERT_EQ(act({"press", "File Transfer", "id2"}).code, 0);
  ASSERT_TRUE(eventually([&] { return code.load() != 0; }));
  EXPECT_EQ(code.load(), plat::IDCANCEL);
}

// The serial load as a dialog: the program-load instructions in a box while
// the dialog is hidden, then the raw image to serload, and the dialog closes
// with IDOK.
TEST_F(SerialDialogs, SerialLoadShowsItsInstructionsHiddenAndSendsTheImage) {
  plat::clock::set_scale(50.0);
  Line line({"--baud", "921600"});
  ASSERT_TRUE(line.ok());
  map_com1(line);
  const std::string image = random_bytes(5000, 10);
  write_text(site_ / "image.hex", image);
  const fs::path report = root_ / "report.txt";
  Peer term(line.b(), far_,
            {std::getenv("ZEL_SERLOAD"), "--tty", line.b(), "--out", far_.string(), "--program", "--idle-ms", "1500"},
            report.string());
  ASSERT_TRUE(modemtest::serload_listening(report));
  CTransferList files{CTransferFile("image.hex", "", TRANSFER_FILE)};
  // The box is held open (shown even offscreen) until the test answers it.
  ::setenv("ZELCE_BOXES", "show", 1);
  std::atomic<int> code{0};
  std::atomic<CFileTransferDlg*> dlg{nullptr};
  run_async([&] { return std::make_unique<CSerialDaemonTransferDlg>(1, 0, 921600, 921600, &files, 1, false); },
            code, dlg);
  auto box = [] { return plat::win::find_window("#32770", kCorvalaTitle); };
  ASSERT_TRUE(eventually([&] { return box() != 0; }));
  bool hidden = false;
  std::string file;
  plat::gui::run_sync([&] {
    hidden = dlg.load() && !dlg.load()->isVisible();
    if (dlg.load()) file = dlg.load()->FileText();
  });
  EXPECT_TRUE(hidden);
  EXPECT_EQ(file, "image.hex");
  plat::win::send_message(box(), plat::win::WM_COMMAND, plat::IDOK, 0);
  ::unsetenv("ZELCE_BOXES");
  ASSERT_TRUE(eventually([&] { return code.load() != 0; }));
  EXPECT_EQ(code.load(), plat::IDOK) << boxes();
  EXPECT_NE(boxes().find("Setup terminal for a program load:"), std::string::npos);
  EXPECT_EQ(term.wait(), 0) << read_text(report);
  EXPECT_TRUE(read_text(far_ / "program.bin") == image);
}

}  // namespace

}  // namespace corvtest
