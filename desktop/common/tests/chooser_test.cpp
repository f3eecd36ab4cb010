// File and folder choosers answered by rules of the answers file, cancelled
// when nobody can see them, and logged like message boxes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/chooser.h"
#include "platform/msgbox.h"
#include "program_fixture.h"

using namespace zeltest;
using plat::ChooserKind;

namespace {

class Choosers : public ProgramTest {
 protected:
  // The fields of the last box-log line.
  std::vector<std::string> last_log() {
    std::string text = read_text(plat::boxes_log_path());
    if (!text.empty() && text.back() == '\n') text.pop_back();
    std::string line = text.substr(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
    std::vector<std::string> f;
    size_t s = 0;
    for (size_t t; (t = line.find('\t', s)) != std::string::npos; s = t + 1) f.push_back(line.substr(s, t - s));
    f.push_back(line.substr(s));
    return f;
  }
};

TEST_F(Choosers, RulesAnswerByTitleAndEveryQuestionIsLogged) {
  answers("# choosers\n"
          "FILE\tSave As\tlists/new\n"
          "FILE\tOpen\t/abs/path/servers.svr\n"
          "FILE\tSelect*\tCANCEL\n"
          "FILE\tPick a folder\tconf\n");
  struct Case {
    ChooserKind kind;
    std::string title, folder, expect;  // expect "" = cancelled
  } cases[] = {
      // A relative answer lands in the chooser's folder; a saved name without
      // extension gets the default one.
      {ChooserKind::save_file, "Save As", "/home/site", "/home/site/lists/new.svr"},
      {ChooserKind::open_file, "open", "/home/site", "/abs/path/servers.svr"},  // titles match without case
      {ChooserKind::open_file, "Select Object Editor File", "/x", ""},
      {ChooserKind::folder, "Pick a folder", "/srv", "/srv/conf"},
  };
  for (const Case& c : cases) {
    plat::ChooserRequest r;
    r.kind = c.kind;
    r.title = c.title;
    r.folder = c.folder;
    r.filter = "Server List Files (*.svr)";
    r.default_ext = "svr";
    auto got = plat::choose_path(r);
    if (c.expect.empty()) {
      EXPECT_FALSE(got) << c.title;
    } else {
      ASSERT_TRUE(got) << c.title;
      EXPECT_EQ(*got, c.expect);
    }
    auto f = last_log();
    ASSERT_EQ(f.size(), 8u);
    EXPECT_EQ(f[3], c.title);
    EXPECT_EQ(f[5], "FILE");
    EXPECT_EQ(f[6], c.expect.empty() ? "CANCEL" : c.expect);
    EXPECT_EQ(f[7].rfind("rule ", 0), 0u) << f[7];
  }
  EXPECT_EQ(last_log()[4], "folder");
}

TEST_F(Choosers, WithoutARuleAnOffscreenChooserCancelsAndABoxIgnoresFileRules) {
  answers("FILE\t*\tCANCEL\n"
          "*\t*\tNO\n");
  plat::ChooserRequest r;
  r.title = "Load Server List";
  r.filter = "Server List Files (*.svr)";
  ::setenv("ZELCE_ANSWERS", "/nonexistent/answers", 1);
  EXPECT_FALSE(plat::choose_path(r));
  auto f = last_log();
  EXPECT_EQ(f[4], "open file: Server List Files (*.svr)");
  EXPECT_EQ(f[6], "CANCEL");
  EXPECT_EQ(f[7], "default (offscreen)");

  // The FILE rule is not a box rule: a box captioned "FILE" takes the next.
  ::setenv("ZELCE_ANSWERS", (root_ / "answers.txt").c_str(), 1);
  EXPECT_EQ(plat::message_box("Replace it?", "FILE", plat::MB_YESNO), plat::IDNO);
}

}  // namespace
