// The 3270 capture program's trace lines, read from its log
// (diag/tessike.log) after a real session against host3270: the program
// connects with a configuration file whose debug level is 11 (and the LU
// session's trace on), the host shows a screen, the user types X and
// presses Enter, the host checks the record and closes.
//
// At level 11 every block the TCP layer receives is traced as
// "tcp_recv N bytes" followed by a hex dump of exactly N bytes (the form of
// the 5250 program, "tcp_recv: N bytes", never appears); sends are traced
// "TN Send N bytes"; each key and each paint are traced with their values;
// the host's close is traced by the LU session's disconnect callback.
#include <zeltest/patience.h>
#include <gtest/gtest.h>

#include <QTest>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "capture_program_fixture.h"
#include "db_log_lines.h"
#include "host_proc.h"
#include "porvik_view.h"
#include "profile.h"
#include "tessike_program.h"

using namespace zeltest;

namespace {

// Bytes of a hex dump line: two hex digits and a blank each, then the text
// column.
int DumpBytes(const std::string& line) {
  int n = 0;
  for (size_t i = 0; i + 2 < line.size() && std::isxdigit(static_cast<unsigned char>(line[i])) &&
                     std::isxdigit(static_cast<unsigned char>(line[i + 1])) && line[i + 2] == ' ';
       i += 3)
    ++n;
  return n;
}

// The numbers of a line of the given printf form with only %d conversions
// (and nothing after the last), or an empty list when it is not such a
// line.
std::vector<int> Numbers(const std::string& line, const std::string& form) {
  std::vector<int> values;
  size_t at = 0, f = 0;
  while (f < form.size()) {
    if (form.compare(f, 2, "%d") == 0) {
      size_t used = 0;
      try {
        values.push_back(std::stoi(line.substr(at), &used));
      } catch (...) {
        return {};
      }
      at += used;
      f += 2;
    } else {
      if (at >= line.size() || line[at] != form[f]) return {};
      ++at;
      ++f;
    }
  }
  return at == line.size() ? values : std::vector<int>{};
}

class TessikeTrace : public CaptureProgramTest {
 protected:
  CPorvikView* view() { return static_cast<CPorvikView*>(app_->Frame()->View()); }
};

TEST_F(TessikeTrace, ReceivesSendsKeysPaintsAndTheClose) {
  const std::filesystem::path scenario = work_ / "trace.h3s";
  std::ofstream(scenario) << "ew C3 sba 1,1 sf 60 \"TRACE\" sba 2,1 sf 40 sba 2,10 sf 60 sba 2,2 ic\n"
                             "terminal \"X\" enter\n"
                             "expect 7D @2,3 sba @2,2 \"X\"\n"
                             "close\n";
  const std::filesystem::path cf = work_ / "trace.cf";
  std::ofstream(cf) << "emul=3270;\ndbg=11;\ndbg_gc=1;\n";
  host_proc host;
  ASSERT_TRUE(host.start(std::getenv("HOST3270"), {"--port", "0", "--once", "--timeout", zeltest::patience_text(),
                                                   "--accept-timeout", zeltest::patience_text(), scenario.string()}));
  const int port = host.port(15000);
  ASSERT_GT(port, 0);
  SetProgramProfile("Brevann", "tessike");
  ProgramProfile()->WriteProfileString("Settings", "Host Address", "127.0.0.1");
  ProgramProfile()->WriteProfileString("Settings", "Host Port", std::to_string(port));
  ProgramProfile()->WriteProfileString("Settings", "Config File", cf.string());

  StartProgram(TessikeProgram());
  gui([&] {
    app_->Frame()->FindCommand(32771)->trigger();  // Connect
    EXPECT_TRUE(view()->IsConnected());
  });
  ASSERT_TRUE(on_gui([&] { return Row(view()->ScreenText(), 0).contains("TRACE"); }))
      << ReadAll(work_ / "diag" / "tessike.log");
  // The screen is painted with the cursor in the input field before the
  // user types.
  ASSERT_TRUE(on_gui([&] {
    return ReadAll(work_ / "diag" / "tessike.log").find("display: cpos=81 y=1 x=1") != std::string::npos;
  })) << ReadAll(work_ / "diag" / "tessike.log");
  gui([&] {
    QTest::keyClicks(view(), "X");
    QTest::keyClick(view(), Qt::Key_Return);
  });
  // The host checks the record and closes: the session is lost.
  ASSERT_TRUE(on_gui([&] { return app_->Frame()->FindCommand(32771)->isEnabled(); }));
  EXPECT_EQ(host.wait_exit(15000), 0) << "host3270 did not get the record a terminal sends";

  const std::string log = ReadAll(work_ / "diag" / "tessike.log");
  std::istringstream log_in(log);
  const std::vector<std::string> lines = db_log_lines(log_in);
  int receives = 0, sends = 0, paints = 0, losses = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    EXPECT_TRUE(Numbers(l, "tcp_recv: %d bytes").empty()) << "the 5250 program's form: " << l;
    if (const std::vector<int> v = Numbers(l, "tcp_recv %d bytes"); !v.empty()) {
      // The dump that follows holds exactly the bytes received.
      EXPECT_GT(v[0], 0) << l;
      int dumped = 0;
      for (size_t k = i + 1; k < lines.size() && DumpBytes(lines[k]) > 0 && dumped < v[0]; ++k)
        dumped += DumpBytes(lines[k]);
      EXPECT_EQ(dumped, v[0]) << l;
      ++receives;
    } else if (!Numbers(l, "TN Send %d bytes").empty()) {
      ++sends;
    } else if (const std::vector<int> p = Numbers(l, "display: cpos=%d y=%d x=%d"); !p.empty()) {
      EXPECT_EQ(p[1], p[0] / 80) << l;
      EXPECT_EQ(p[2], p[0] % 80) << l;
      ++paints;
    } else if (!Numbers(l, "usr_disconnected: fid:%d diag:0  fc:^X").empty()) {
      ++losses;
    }
  }
  EXPECT_GT(receives, 0) << log;
  EXPECT_GT(sends, 0) << log;
  EXPECT_GT(paints, 0) << log;
  EXPECT_GE(losses, 1) << log;
  // The cursor in the input field (row 2, column 2) is painted, and the
  // two keys are traced with their characters.
  auto has = [&](const std::string& text) { return std::find(lines.begin(), lines.end(), text) != lines.end(); };
  EXPECT_TRUE(has("display: cpos=81 y=1 x=1")) << log;
  EXPECT_TRUE(has("RCV STDIN 1 bytes, nChar=88")) << log;
  EXPECT_TRUE(has("RCV STDIN 1 bytes, nChar=13")) << log;
}

}  // namespace
