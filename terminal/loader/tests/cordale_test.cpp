// The load-configuration dialog "Kavadrop Config" driven in-process: what
// it shows from the Velmar key, the check box that enables the address
// boxes, what OK stores and Cancel does not, and its picture.
#include <zeltest/patience.h>
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <thread>

#include "cordale_dialog.h"
#include "loader_fixture.h"
#include "platform/gui.h"
#include "platform/registry.h"
#include "platform/window.h"

namespace {

using namespace loadertest;
using plat::HKEY_LOCAL_MACHINE;

// The unnamed default value of this key holds the server address as text; the RunLoader value
// beside it holds "1" or "0".
constexpr const char* kVelmar = "Software\\Brevann\\ZELCE\\Velmar";
// In address order: box i holds the i-th number, and both the snapshot in open() and type() rely
// on that order. The check box, id1001, is not among them.
const char* const kBoxes[4] = {"id1000", "id1003", "id1004", "id1005"};

// Plain copies of the widget states, so a test can still compare them after open() has destroyed
// the dialog.
struct Shown {
  std::vector<std::string> boxes;
  std::vector<bool> enabled;
  bool checked = false;
};

class Cordale : public LoaderTest {
 protected:
  // Opens the dialog on the GUI thread, lets `act` work on it (the user),
  // reports what it showed first.
  Shown open(const std::function<void(loader::CordaleDialog&)>& act) {
    // Filled through a reference on the GUI thread and read here afterwards, which relies on
    // run_sync returning only when the lambda has ended.
    Shown s;
    plat::gui::run_sync([&] {
      // Created and destroyed inside the lambda, since Qt widgets must live and die on the GUI
      // thread.
      loader::CordaleDialog d;
      d.show();
      for (const char* n : kBoxes) {
        auto* box = d.findChild<QLineEdit*>(n);
        s.boxes.push_back(box->text().toStdString());
        s.enabled.push_back(box->isEnabled());
        EXPECT_EQ(box->maxLength(), 3);
      }
      s.checked = d.findChild<QCheckBox*>("id1001")->isChecked();
      // Runs after the snapshot, so what open() returns is the state before the user touched
      // anything.
      act(d);
    });
    return s;
  }
  // Needs four texts and enabled boxes. Each box is cleared first, because a stored address may
  // already fill it, and real key events then pass through the box's own input limits.
  static void type(loader::CordaleDialog& d, const std::vector<std::string>& texts) {
    for (size_t i = 0; i < 4; ++i) {
      auto* box = d.findChild<QLineEdit*>(kBoxes[i]);
      box->clear();
      QTest::keyClicks(box, QString::fromStdString(texts[i]));
    }
  }
  static void press(loader::CordaleDialog& d, const char* button) {
    QTest::mouseClick(d.findChild<QPushButton*>(button), Qt::LeftButton);
  }
  // An absent value comes back as nullopt, so a comparison with a text simply fails.
  std::optional<std::string> stored(const char* name) {
    return plat::reg::get_string(HKEY_LOCAL_MACHINE, kVelmar, name);
  }
};

TEST_F(Cordale, FirstStartShowsCheckedEmptyBoxesAndOkStoresZeros) {
  Shown s = open([](loader::CordaleDialog& d) { press(d, "IDOK"); });
  EXPECT_EQ(s.boxes, (std::vector<std::string>{"", "", "", ""}));
  EXPECT_EQ(s.enabled, (std::vector<bool>{true, true, true, true}));
  EXPECT_TRUE(s.checked);
  // Each empty box counts as 0, so OK writes a full address even when nothing was typed.
  EXPECT_EQ(stored(""), "0.0.0.0");
  EXPECT_EQ(stored("RunLoader"), "1");
}

TEST_F(Cordale, ShowsWhatIsStored) {
  struct Case {
    const char* address;  // null: no default value
    const char* run;      // null: no RunLoader
    std::vector<std::string> boxes;
    bool checked;
  };
  // A missing RunLoader counts as checked. RunLoader "0" unchecks the box even beside an unusable
  // address such as "server.example", but not when there is no address value at all.
  const Case cases[] = {
      {"10.20.30.40", "1", {"10", "20", "30", "40"}, true},
      {"10.20.30.40", "0", {"10", "20", "30", "40"}, false},
      {"192.168.0.7", nullptr, {"192", "168", "0", "7"}, true},
      {"300.1.2.3", "1", {"", "", "", ""}, true},   // no dotted address: empty boxes
      {"server.example", "0", {"", "", "", ""}, false},
      {nullptr, "0", {"", "", "", ""}, true},        // no address: RunLoader is not read
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.address ? c.address : "-") + " " + (c.run ? c.run : "-"));
    // Clears the values of the previous row, so that a null in this row really means a missing
    // value.
    plat::reg::delete_key(HKEY_LOCAL_MACHINE, kVelmar);
    plat::reg::create_key(HKEY_LOCAL_MACHINE, kVelmar);
    if (c.address) plat::reg::set_string(HKEY_LOCAL_MACHINE, kVelmar, "", c.address);
    if (c.run) plat::reg::set_string(HKEY_LOCAL_MACHINE, kVelmar, "RunLoader", c.run);
    Shown s = open([](loader::CordaleDialog& d) { press(d, "IDCANCEL"); });
    EXPECT_EQ(s.boxes, c.boxes);
    EXPECT_EQ(s.checked, c.checked);
    // The boxes must follow the check box from the moment of opening, not just after a click.
    EXPECT_EQ(s.enabled, std::vector<bool>(4, c.checked));
    EXPECT_EQ(stored(""), c.address ? std::optional<std::string>(c.address) : std::nullopt) << "Cancel stores nothing";
  }
}

TEST_F(Cordale, CheckBoxAndBoxesStoreAsTheyStand) {
  struct Case {
    std::vector<std::string> typed;
    bool uncheck;
    std::string address, run;
  };
  // In the last row the letter and the empty box both end up as 0, which gives 0.0.7.99.
  const Case cases[] = {
      {{"10", "0", "0", "1"}, false, "10.0.0.1", "1"},
      {{"300", "1", "2", "3"}, false, "300.1.2.3", "1"},  // not range-checked
      {{"10", "0", "0", "1"}, true, "10.0.0.1", "0"},     // unchecked: the boxes still count
      {{"a", "", "7", "99"}, false, "0.0.7.99", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    // Without this the row after the unchecked one would find RunLoader "0", open with disabled
    // boxes and have nowhere to type.
    plat::reg::delete_key(HKEY_LOCAL_MACHINE, kVelmar);
    open([&](loader::CordaleDialog& d) {
      type(d, c.typed);
      if (c.uncheck) {
        // Three clicks go off, on and off again: both directions are checked, and the odd count
        // leaves the box unchecked for OK.
        QTest::mouseClick(d.findChild<QCheckBox*>("id1001"), Qt::LeftButton);
        for (const char* n : kBoxes) EXPECT_FALSE(d.findChild<QLineEdit*>(n)->isEnabled());
        QTest::mouseClick(d.findChild<QCheckBox*>("id1001"), Qt::LeftButton);
        for (const char* n : kBoxes) EXPECT_TRUE(d.findChild<QLineEdit*>(n)->isEnabled());
        QTest::mouseClick(d.findChild<QCheckBox*>("id1001"), Qt::LeftButton);
      }
      press(d, "IDOK");
    });
    EXPECT_EQ(stored(""), c.address);
    EXPECT_EQ(stored("RunLoader"), c.run);
  }
}

TEST_F(Cordale, TheProgramsWindowAndItsPicture) {
  // Stored before the program starts, because the dialog reads the key when it opens.
  plat::reg::set_string(HKEY_LOCAL_MACHINE, kVelmar, "", "10.0.0.5");
  plat::reg::set_string(HKEY_LOCAL_MACHINE, kVelmar, "RunLoader", "1");
  zeltest::ToolRun program(env("CORDALE"), {});
  plat::win::Hwnd h = 0;
  // The result is not used: on a timeout h is still 0 and the assertion below reports it.
  zeltest::eventually(
      [&] { return (h = plat::win::find_window(std::string_view("Dialog"), std::string_view("Kavadrop Config"))) != 0; });
  ASSERT_NE(h, 0u);
  auto png = plat::win::grab_window_png(h);
  ASSERT_TRUE(png);
  // The picture is only written to the build folder; it is not compared with anything.
  zeltest::write_text(zeltest::build_path("terminal/loader/kavadrop-config.png"), png.reply);
  // OK as a window message (what devctl can send): stored, and the program ends.
  auto sent = plat::win::send_message(h, plat::win::WM_COMMAND, 1, 0);
  ASSERT_TRUE(sent) << "no answer to OK, status " << int(sent.status);
  ASSERT_EQ(sent.result, 1);
  // Waiting for the end comes first, so the values below are read after the program has finished
  // with the store.
  EXPECT_EQ(program.wait(), 0);
  EXPECT_EQ(stored(""), "10.0.0.5");
  EXPECT_EQ(stored("RunLoader"), "1");

  // WM_CLOSE cancels.
  zeltest::ToolRun again(env("CORDALE"), {});
  h = 0;
  // The first program has already ended, so a window found now belongs to the second run.
  zeltest::eventually(
      [&] { return (h = plat::win::find_window(std::string_view("Dialog"), std::string_view("Kavadrop Config"))) != 0; });
  ASSERT_NE(h, 0u);
  ASSERT_TRUE(plat::win::post_message(h, plat::win::WM_CLOSE, 0, 0));
  // Cancel ends with 0 just as OK does, so the exit code does not tell the two apart.
  EXPECT_EQ(again.wait(), 0);
}

}  // namespace
