// File > Import when a file it writes cannot be written whole: the staged
// program runs as a user's shell runs it, under bash's `ulimit -f 50`
// (SIGXFSZ at its default), and imports a file whose report, or whose
// decode-settings file, passes that limit. The end message names the file
// and the cause ("File too large") and offers no report that is not there;
// the last import's report stays as it was, and a decode-settings file cut
// short is not left for the document to name.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/files.h"
#include "staged_corvala.h"

using namespace zeltest;
namespace fs = std::filesystem;

namespace {

constexpr const char* kFrame = "t.cf - Dova Client Manager";
constexpr const char* kImport = "Import Settings";
const std::string kLastReport = "the last import's report\r\n";
// Code 39 on: its settings lines then go to the decode-settings file.
const std::string kCode39 = "symbology_code39=enable\r\n";

// `n` lines of `line`, numbered where it holds "#".
std::string lines(int n, const std::string& line) {
  std::string out;
  for (int i = 1; i <= n; ++i) {
    std::string l = line;
    if (size_t at = l.find('#'); at != std::string::npos) l.replace(at, 1, std::to_string(i));
    out += l + "\r\n";
  }
  return out;
}

class ImportWriteFailure : public StagedCorvala {
 protected:
  void SetUp() override {
    StagedCorvala::SetUp();
    // File > Import is offered for Symbol's terminals.
    CProfile* p = ProgramProfile();
    ASSERT_TRUE(p->WriteProfileString("Settings", "Manufacturer", "Symbol"));
    ASSERT_TRUE(p->WriteProfileString("Settings", "Terminal", "3840-46"));
    ASSERT_TRUE(p->WriteProfileString("Settings", "Radio", "Spectrum-24"));
    ASSERT_TRUE(p->WriteProfileInt("Settings", "Emulation", 5250));
  }
};

TEST_F(ImportWriteFailure, TheEndMessageNamesTheFileThatCouldNotBeWrittenAndItsCause) {
  const std::string cause = std::strerror(EFBIG);
  struct Row {
    const char* what;
    std::string cfg;     // the file imported (the report or the decode file passes 50 KiB)
    std::string box;     // in the end message (as logged)
    bool report_kept;    // the last report stays (else: this import's report is there)
    bool decode_file;    // imp00001.sdc is there afterwards
  } rows[] = {
      {"a report past the limit", lines(1500, "bogus#=1") + kCode39 + "code39_minlength=4\r\n",
       "Import complete.  1502 lines, 1500 errors.\\nThese files could not be written:\\nimport_error.txt: " + cause,
       true, true},
      {"a decode-settings file past the limit", kCode39 + lines(3000, "code39_minlength=4"),
       "Import complete.  3001 lines, 0 errors.\\nThese files could not be written:\\nimp00001.sdc: " + cause, false,
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    write_text(site_ / "t.cf", "emul=vt100;\r\n");
    write_text(site_ / "term.cfg", row.cfg);
    write_text(site_ / "import_error.txt", kLastReport);
    fs::remove(site_ / "imp00001.sdc");
    ASSERT_TRUE(open_through_shell("ulimit -S -f 50"));
    const size_t logged = boxes().size();
    step({"menu", kFrame, "File>Import..."});
    ASSERT_TRUE(eventually([&] { return shown(kImport); }));
    step({"set", kImport, "id1069", "term.cfg"});
    step({"press", kImport, "id1"});
    ASSERT_TRUE(eventually([&] { return boxes().find(row.box, logged) != std::string::npos; }))
        << boxes().substr(logged) << read_text(site_ / "import_error.txt").substr(0, 300);
    EXPECT_EQ(boxes().find("Do you want to view the error log", logged), std::string::npos) << boxes();
    const std::string report = read_text(site_ / "import_error.txt");
    if (row.report_kept) {
      EXPECT_TRUE(report == kLastReport) << "the last report changed";
    } else {
      EXPECT_NE(report.find("Import complete.  3001 lines, 0 errors.\r\n"), std::string::npos) << report;
    }
    EXPECT_EQ(fs::exists(site_ / "imp00001.sdc"), row.decode_file);
    EXPECT_EQ(plat::remove_leftover_new_files(site_), 0);
    ASSERT_TRUE(app_->running());
    app_->kill();
    app_->wait();
  }
}

}  // namespace
