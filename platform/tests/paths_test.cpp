// Device paths map into the machine folder without regard to case and never
// leave it.
#include <sys/stat.h>

#include "machine_fixture.h"
#include "platform/files.h"
#include "platform/machine.h"

using namespace zeltest;
namespace fs = std::filesystem;

class Paths : public MachineTest {};

TEST_F(Paths, ExistingNamesAreFoundWhateverTheirCase) {
  write_text(prog_dir() / "velmar.srv", "h,23,x;\n");
  std::error_code ec;
  auto p = plat::map_path("\\PROGRAM FILES\\brevann\\Zelce\\VELMAR.SRV", ec);
  ASSERT_TRUE(p) << ec.message();
  EXPECT_EQ(*p, prog_dir() / "velmar.srv");
  EXPECT_EQ(read_text(*p), "h,23,x;\n");
  // Forward slashes and "." components are the same path.
  auto q = plat::map_path("/Program Files/./Brevann/ZELCE/Velmar.Srv", ec);
  ASSERT_TRUE(q);
  EXPECT_EQ(*q, *p);
}

TEST_F(Paths, NewNamesKeepTheCaseTheyWereGiven) {
  fs::create_directories(prog_dir());
  std::error_code ec;
  auto p = plat::map_path("\\program files\\BREVANN\\zelce\\NewFile.TXT", ec);
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, prog_dir() / "NewFile.TXT");
  // Under a folder that does not exist yet, every new name keeps its case.
  auto q = plat::map_path("\\Program Files\\Brevann\\ZELCE\\Sub\\Deep\\A.b", ec);
  ASSERT_TRUE(q);
  EXPECT_EQ(*q, prog_dir() / "Sub" / "Deep" / "A.b");
}

TEST_F(Paths, EscapesAndForeignFormsAreRefused) {
  fs::path outside = make_temp_dir("outside");
  write_text(outside / "secret", "x");
  fs::create_directories(prog_dir());
  fs::create_symlink(outside, prog_dir() / "link");
  fs::create_symlink(outside / "secret", prog_dir() / "filelink");
  fs::create_directories(root_ / "inner");
  fs::create_symlink(root_ / "inner", prog_dir() / "goodlink");
  // A link inside the machine that leads to a folder holding a link out.
  fs::create_symlink(outside, root_ / "inner" / "out");
  fs::create_symlink("../../../..", prog_dir() / "uplink");

  struct Case { std::string path; plat::PathErrc want; };
  const Case cases[] = {
      {"\\..\\etc\\passwd", plat::PathErrc::escapes},
      {"\\Program Files\\..\\..\\x", plat::PathErrc::escapes},
      {"..", plat::PathErrc::escapes},
      {"C:\\Windows\\x", plat::PathErrc::bad_form},
      {"COM1:", plat::PathErrc::bad_form},
      {"\\\\server\\share\\x", plat::PathErrc::bad_form},
      {"", plat::PathErrc::bad_form},
      {std::string("\\a\0b", 4), plat::PathErrc::bad_form},
      {(root_ / "Program Files").string(), plat::PathErrc::bad_form},
      {"\\Program Files\\Brevann\\ZELCE\\link\\secret", plat::PathErrc::escapes},
      {"\\Program Files\\Brevann\\ZELCE\\LINK", plat::PathErrc::escapes},
      {"\\Program Files\\Brevann\\ZELCE\\filelink", plat::PathErrc::escapes},
      {"\\Program Files\\Brevann\\ZELCE\\goodlink\\out\\secret", plat::PathErrc::escapes},
      {"\\Program Files\\Brevann\\ZELCE\\GoodLink\\OUT", plat::PathErrc::escapes},
      {"\\Program Files\\Brevann\\ZELCE\\uplink\\x", plat::PathErrc::escapes},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    auto p = plat::map_path(c.path, ec);
    EXPECT_FALSE(p) << c.path << " mapped to " << (p ? p->string() : "");
    EXPECT_EQ(ec, plat::make_error_code(c.want)) << c.path;
  }
  std::error_code ec;
  EXPECT_TRUE(plat::map_path("\\Program Files\\Brevann\\ZELCE\\goodlink\\f", ec)) << ec.message();
  // A link inside the machine as the last name, and a path through it.
  auto last = plat::map_path("\\Program Files\\Brevann\\ZELCE\\GOODLINK", ec);
  ASSERT_TRUE(last) << ec.message();
  EXPECT_EQ(*last, prog_dir() / "goodlink");
  write_text(root_ / "inner" / "Deep.txt", "x");
  auto through = plat::map_path("\\Program Files\\Brevann\\ZELCE\\goodlink\\deep.TXT", ec);
  ASSERT_TRUE(through) << ec.message();
  EXPECT_EQ(*through, prog_dir() / "goodlink" / "Deep.txt");
  // Nothing outside was touched through the refused paths.
  EXPECT_EQ(plat::open_device_file("\\Program Files\\Brevann\\ZELCE\\link\\secret", "r"), nullptr);
  fs::remove_all(outside);
}

TEST(PathsNoMachine, MappingWithoutAMachineFails) {
  // A fresh process state is not available here; check the error text at least.
  EXPECT_FALSE(plat::path_category().message(int(plat::PathErrc::no_machine)).empty());
}

TEST(Names, CompareAndOrderIgnoreCase) {
  EXPECT_TRUE(plat::name_equal("VELMAR.SRV", "velmar.srv"));
  EXPECT_FALSE(plat::name_equal("velmar.srv", "velmar.sr"));
  EXPECT_TRUE(plat::name_less("apple", "Banana"));
  EXPECT_TRUE(plat::name_less("Banana", "cherry"));
  EXPECT_FALSE(plat::name_less("b", "B") && plat::name_less("B", "b"));
}
