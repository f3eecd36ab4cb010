// The dialog "Enter Server IP Address" driven in-process: its four boxes,
// and what AskServerAddress makes of each answer (typed with QTest, OK and
// Cancel pressed through the dialog's window endpoint as devctl does):
// an address stored, 0.0.0.0 storing ShowDialog "0" so that later loads do
// not ask, an address that does not convert changing nothing. Its picture
// is taken for a look.
#include <zeltest/patience.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <atomic>
#include <thread>

#include "kavadrop_client.h"
#include "loader_fixture.h"
#include "platform/gui.h"
#include "platform/registry.h"
#include "platform/window.h"
#include "server_address_dialog.h"

namespace {

using namespace loadertest;
using plat::HKEY_LOCAL_MACHINE;

constexpr const char* kVelmar = "Software\\Brevann\\ZELCE\\Velmar";
const char* const kBoxes[4] = {"id103", "id106", "id105", "id107"};

class ServerAddress : public LoaderTest {
 protected:
  loader::KavadropContext context() {
    loader::KavadropContext c;
    c.set_velmar = [](const char* name, const std::string& v) {
      return plat::reg::set_string(HKEY_LOCAL_MACHINE, kVelmar, name, v);
    };
    return c;
  }
  std::optional<std::string> stored(const char* name) { return plat::reg::get_string(HKEY_LOCAL_MACHINE, kVelmar, name); }
  static plat::win::Hwnd wait_dialog() {
    plat::win::Hwnd h = 0;
    zeltest::eventually([&] {
      return (h = plat::win::find_window(std::string_view("Dialog"), std::string_view("Enter Server IP Address"))) != 0;
    });
    return h;
  }
  // Types into the modal dialog's boxes on the GUI thread.
  static void type(const std::vector<std::string>& texts) {
    plat::gui::run_sync([&] {
      QWidget* d = QApplication::activeModalWidget();
      ASSERT_NE(d, nullptr);
      for (size_t i = 0; i < 4; ++i) {
        auto* box = d->findChild<QLineEdit*>(kBoxes[i]);
        ASSERT_NE(box, nullptr);
        box->clear();
        QTest::keyClicks(box, QString::fromStdString(texts[i]));
      }
    });
  }
};

TEST_F(ServerAddress, FourBoxesOfThreeCharacters) {
  plat::gui::run_sync([] {
    loader::ServerAddressDialog d;
    d.show();
    EXPECT_EQ(d.windowTitle().toStdString(), "Enter Server IP Address");
    EXPECT_EQ(d.address_text(), "0.0.0.0");
    const char* typed[4] = {"192", "1680", "x", "07"};
    for (int i = 0; i < 4; ++i) {
      auto* box = d.findChild<QLineEdit*>(kBoxes[i]);
      ASSERT_NE(box, nullptr);
      EXPECT_EQ(box->maxLength(), 3);
      QTest::keyClicks(box, typed[i]);
    }
    EXPECT_EQ(d.address_text(), "192.168.0.7") << "three characters a box; no number reads as 0";
  });
}

TEST_F(ServerAddress, WhatEachAnswerStores) {
  struct Case {
    const char* name;
    const char* show_dialog;  // stored before; null: none
    std::vector<std::string> typed;
    int button;  // 1 OK, 2 Cancel; 0: no dialog expected
    int result;
    std::optional<std::string> address, show_after;
  };
  const Case cases[] = {
      {"an address", nullptr, {"10", "1", "2", "3"}, 1, 1, "10.1.2.3", std::nullopt},
      {"0.0.0.0: do not ask again", nullptr, {"", "", "", ""}, 1, 0, std::nullopt, "0"},
      {"a number above 255", nullptr, {"300", "1", "1", "1"}, 1, 0, std::nullopt, std::nullopt},
      {"255.255.255.255", "1", {"255", "255", "255", "255"}, 1, 0, std::nullopt, "1"},
      {"Cancel", nullptr, {"10", "1", "2", "3"}, 2, 0, std::nullopt, std::nullopt},
      {"ShowDialog 1 asks", "1", {"10", "9", "8", "7"}, 1, 1, "10.9.8.7", "1"},
      {"ShowDialog 0 does not ask", "0", {}, 0, 0, std::nullopt, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plat::reg::delete_key(HKEY_LOCAL_MACHINE, kVelmar);
    if (c.show_dialog) plat::reg::set_string(HKEY_LOCAL_MACHINE, kVelmar, "ShowDialog", c.show_dialog);
    loader::KavadropClient client(context());
    uint32_t address = 0;
    std::atomic<int> result{-1};
    std::thread ask([&] { result = loader::AskServerAddress(client, &address); });
    if (c.button) {
      plat::win::Hwnd h = wait_dialog();
      ASSERT_NE(h, 0u);
      type(c.typed);
      plat::win::post_message(h, plat::win::WM_COMMAND, uint64_t(c.button), 0);
    }
    ask.join();
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(stored(""), c.address);
    EXPECT_EQ(stored("ShowDialog"), c.show_after);
    if (c.result == 1) {
      EXPECT_EQ(client.server(), address);
    }
  }
}

TEST_F(ServerAddress, Picture) {
  loader::KavadropClient client(context());
  uint32_t address = 0;
  std::thread ask([&] { loader::AskServerAddress(client, &address); });
  plat::win::Hwnd h = wait_dialog();
  ASSERT_NE(h, 0u);
  type({"192", "168", "10", "1"});
  auto png = plat::win::grab_window_png(h);
  plat::win::post_message(h, plat::win::WM_COMMAND, 2, 0);
  ask.join();
  ASSERT_TRUE(png);
  zeltest::write_text(zeltest::build_path("terminal/loader/server-address.png"), png.reply);
}

}  // namespace
