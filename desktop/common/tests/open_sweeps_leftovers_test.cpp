// Every desktop program that saves a user's files, opening one, removes
// from that file's folder what saves killed half way left there (the
// hidden new files of writers that have ended, whichever file they were
// for), and leaves the new file of a writer still at work: a hidden copy of
// a logon script does not stay for good. The writers are real: the stalled
// writer of the platform's tests, killed in the middle of its save, and one
// left running. Each program runs offscreen on a machine of the test's own
// with a file it reads named on its command line; sfmtool opens a project
// as plomber does.
#include <gtest/gtest.h>
#include <zeltest/patience.h>

#include <functional>

#include "platform/window.h"
#include "profile.h"
#include "program_fixture.h"
#include "stalled_writer.h"

using namespace zeltest;
namespace fs = std::filesystem;

namespace {

fs::path Source(const std::string& rel) { return fs::path(std::getenv("ZEL_SOURCE_DIR")) / rel; }

void ShippedHome(const fs::path& site) {
  fs::copy(build_path("desktop/home"), site, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

struct Program {
  const char* name;
  // The file it opens, from the source tree, with its companions (a
  // project's three files); the first is named on the command line. A
  // name without a folder is written with `text` instead.
  std::vector<const char*> files;
  std::function<void(const fs::path& site)> prepare;
  std::vector<std::string> words;  // before the file (sfmtool's command)
  const char* text = nullptr;
};

const Program kPrograms[] = {
    {"corvala", {"desktop/config/program/tests/new-documents/symbol-5250-standard.cf"}, ShippedHome, {}},
    {"plomber",
     {"desktop/editors/plomber/tests/fixtures/new-document.sfm", "desktop/editors/plomber/tests/fixtures/new-document.scn",
      "desktop/editors/plomber/tests/fixtures/new-document.tsf"},
     [](const fs::path&) {
       CProfile p("Brevann", "plomber");
       ASSERT_TRUE(p.WriteProfileInt("Settings", "Term Rows", 16));
       ASSERT_TRUE(p.WriteProfileInt("Settings", "Term Columns", 20));
     },
     {}},
    {"quillet", {"engine/3270/tests/data/logon.cmd"}, {}, {}},
    {"lurvin", {"tools/engtool/tests/sample.sdc"}, ShippedHome, {}},
    // A key map of a keyboard it knows (one it does not know is asked for).
    {"tamblin", {"keys.cfk"}, [](const fs::path& site) { fs::create_directories(site / "terminal" / "WindowsCE"); },
     {}, "#Windows CE Standard\r\n0x0118=pf3,xmit;\r\n"},
    {"tessike", {"desktop/capture/tessike/tests/data/capture.scn"}, {}, {}},
    {"rondel", {"desktop/capture/tessike/tests/data/capture.scn"}, {}, {}},
    {"vantle", {"desktop/capture/tessike/tests/data/capture.scn"}, {}, {}},
    {"sfmtool",
     {"desktop/editors/plomber/tests/fixtures/new-document.sfm", "desktop/editors/plomber/tests/fixtures/new-document.scn",
      "desktop/editors/plomber/tests/fixtures/new-document.tsf"},
     {},
     {"dump"}},
};

class OpenSweepsLeftovers : public ProgramTest {
 protected:
  fs::path Program(const std::string& name) {
    if (name == "sfmtool") return std::getenv("SFMTOOL");
    const char* desk = std::getenv("ZEL_DESKTOP_DIR");
    return (desk ? fs::path(desk) : build_path("desktop")) / name;
  }
};

TEST_F(OpenSweepsLeftovers, OpeningAFileRemovesWhatKilledSavesLeftBesideIt) {
  for (const auto& p : kPrograms) {
    SCOPED_TRACE(p.name);
    std::error_code ec;
    fs::remove_all(site_, ec);
    fs::create_directories(site_);
    if (p.prepare) p.prepare(site_);
    const fs::path work = root_ / "work";
    fs::remove_all(work, ec);
    fs::create_directories(work);
    for (const char* f : p.files) {
      if (p.text) write_text(work / f, p.text);
      else fs::copy_file(Source(f), work / fs::path(f).filename());
    }
    const fs::path opened = work / fs::path(p.files[0]).filename();
    // A save of another file of the folder killed half way, and one at work.
    write_text(work / "logon.cmd", "set a 1\r\n");
    StalledWriter killed(work / "logon.cmd"), working(work / "velmar.srv");
    ASSERT_FALSE(killed.new_file.empty());
    ASSERT_FALSE(working.new_file.empty());
    killed.kill();
    ASSERT_TRUE(fs::exists(killed.new_file));

    std::vector<std::string> args = {"--machine", root_.string()};
    if (!p.words.empty()) args = p.words;
    args.push_back(opened.string());
    app_ = plat::Process::start_args(Program(p.name).string(), args, ec, plat::StartOptions{site_.string()});
    ASSERT_TRUE(app_) << ec.message();
    // Opened: the frame's title names the file (the document takes its
    // path once it is read), or sfmtool has dumped the project and ended.
    const std::string stem = opened.stem().string();
    const pid_t pid = app_->pid();
    auto shows_file = [&] {
      for (const plat::win::WindowInfo& w : plat::win::list_windows())
        if (w.pid == pid && w.title.find(stem) != std::string::npos) return true;
      return false;
    };
    ASSERT_TRUE(eventually([&] { return shows_file() || !app_->running(); })) << boxes();
    if (!p.words.empty()) {
      EXPECT_EQ(app_->wait_for(patience_ms()).value_or(-1), 0);
    }
    EXPECT_FALSE(fs::exists(killed.new_file)) << "left after the program opened " << opened << "\n" << boxes();
    EXPECT_TRUE(fs::exists(working.new_file)) << "the new file of a save at work was removed";
    EXPECT_EQ(read_text(work / "logon.cmd"), "set a 1\r\n");
    if (app_->running()) app_->kill();
    app_->wait();
    app_.reset();
  }
}

}  // namespace
