// The management control in-process against the real sancor, which the
// control starts itself on the test's own session bus (the test runs under
// dbus-run-session): the tree shows the store's groups and terminals; New
// Group, Rename (a taken name refused in any case, the edit reopened), Make
// Default, dragging a terminal onto another group and Delete (the last group
// kept) reach the server, which is checked in the store it writes; the
// group and terminal views' changes go the same way; the configuration
// manager's dialog opened and closed leaves the store as it was; without the
// server's registration the tree stays empty after the message; a label
// that is another group's name in another case outside ASCII is refused;
// with no session bus (or no registration), the configuration manager's
// dialog is not left open, empty, after the control's box.
//
// TIDEMIR_SHOTS names a folder for PNGs of the dialog with each view.
#include <gtest/gtest.h>
#include <zeltest/patience.h>

#include <QApplication>
#include <QComboBox>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <functional>

#include "bus_sancor.h"
#include "kavadropper_dlg.h"
#include "machine_fixture.h"
#include "platform/layout_check.h"
#include "platform/named.h"
#include "platform/registry.h"
#include "property_views.h"
#include "sync_view.h"

namespace {

namespace reg = plat::reg;
namespace fs = std::filesystem;
using sancor::CGroup;

// The shared wait, running this thread's events (and deferred deletes)
// between the looks at the condition.
template <typename F>
bool Eventually(F f) {
  return zeltest::eventually(
      [&] {
        if (f()) return true;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return false;
      },
      zeltest::patience(), std::chrono::milliseconds(1));
}

// The store as text: every group's record fields that matter and its terminals.
std::string StoreText() {
  std::string out;
  for (const auto& g : sancor::LoadGroups()) {
    out += g->name + (g->IsDefault ? " [Default]" : "") + (g->IsActive ? " active" : "") + " cfg=" + g->configFile +
           " mfg=" + std::to_string(g->mfgOn) + ":" + g->autoMfg + " sched=" + std::to_string(g->scheduleOn) + "," +
           std::to_string(g->scheduleHour) + ":" + std::to_string(g->scheduleMinute) + "," +
           std::to_string(g->scheduleAmPm) + " srv=" + g->serverFile + "\n";
    for (const auto& t : g->terminals)
      out += "  " + sancor::MacText(t->mac) + " " + t->name + " reload=" + std::to_string(t->forceReload) +
             " thin=" + std::to_string(t->forceThin) + "\n";
  }
  return out;
}

class TidemirTest : public zeltest::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    ::setenv("ZELCE_ROOT", root_.c_str(), 1);
    ::setenv("ZELCE_ANSWERS", (root_ / "answers.txt").c_str(), 1);
    site_ = root_ / "site";
    ::setenv("CORVALA_HOME", site_.c_str(), 1);
    zeltest::write_text(root_ / "answers.txt", "");
    zeltest::write_text(site_ / "terminal" / "rffiles.txt",
                        "[Symbol;7500;Spectrum-24;5250]\r\n[HHP;Dolphin;Sim;SELVO]\r\nCheckTerm=true\r\n"
                        "[Brevann;SimCE;Sim;3270]\r\n");
    fs::create_directories(site_ / "terminal" / "Symbol");
    fs::create_directories(site_ / "terminal" / "Brevann");
    fs::create_directories(site_ / "terminal" / "HHP");
    reg::set_string(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Brevann\\sancor", "HomeDir", site_.string());
    reg::set_dword(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Brevann\\sancor", "Active", 0);
    const char* shots = std::getenv("TIDEMIR_SHOTS");
    shots_ = shots && *shots ? fs::path(shots) : root_ / "shots";
    fs::create_directories(shots_);
  }
  void TearDown() override {
    delete dlg_;
    dlg_ = nullptr;
    bustest::EndBusSancor();
    MachineTest::TearDown();
  }
  void Register() {
    const char* sancor = std::getenv("ZEL_SANCOR");
    bustest::RegisterSancor(sancor ? sancor : "");
  }
  // Groups in the store before the server starts: "New Group" (default)
  // with a terminal known by its address only, and "Dock" with "scanner7".
  void Store() {
    auto term = [](CGroup& g, uint8_t n, const char* name, const char* addr) {
      auto t = std::make_shared<sancor::CTerminal>();
      t->name = name;
      t->mac = {0x02, 0x00, 0x5e, 0x00, 0x00, n};
      t->address = *sancor::ParseDotted(addr);
      t->manufacturer = "Symbol";
      t->type = "7500";
      g.Adopt(t);
    };
    CGroup a("New Group");
    a.IsDefault = true;
    term(a, 1, "", "10.1.2.3");
    ASSERT_TRUE(a.Save());
    CGroup b("Dock");
    b.autoMfg = "hhp";
    term(b, 2, "scanner7", "10.1.2.4");
    ASSERT_TRUE(b.Save());
  }
  std::string Boxes() { return zeltest::read_text(root_ / ".machine" / "boxes.log"); }

  // Opens the configuration manager's dialog with the control, shown; with
  // a server (`served`) waits for the tree's first item.
  void Open(bool served = true) {
    SetKavadropperControl([](QWidget* parent) { return new CTidemirCtrl(parent); });
    dlg_ = new CKavadropperDlg;
    dlg_->show();
    ctrl_ = qobject_cast<CTidemirCtrl*>(dlg_->Control());
    ASSERT_TRUE(ctrl_);
    tree_ = ctrl_->Frame()->Tree();
    if (served) Eventually([&] { return tree_->topLevelItemCount() == 1; });
  }
  // The tree as lines, indented by depth.
  std::string TreeText() {
    std::string out;
    for (QTreeWidgetItemIterator it(tree_); *it; ++it) {
      int depth = 0;
      for (QTreeWidgetItem* p = (*it)->parent(); p; p = p->parent()) ++depth;
      out += std::string(size_t(depth) * 2, ' ') + (*it)->text(0).toStdString() + "\n";
    }
    return out;
  }
  QTreeWidgetItem* Item(const std::string& label) {
    for (QTreeWidgetItemIterator it(tree_); *it; ++it)
      if ((*it)->text(0).toStdString() == label) return *it;
    return nullptr;
  }
  void Choose(const std::string& label) {
    QTreeWidgetItem* i = Item(label);
    ASSERT_TRUE(i) << label << "\n" << TreeText();
    tree_->setCurrentItem(i);
  }
  // Ends the open label edit with `text`, as a person typing it and Enter.
  QLineEdit* Editor() {
    for (auto* e : tree_->findChildren<QLineEdit*>("id5000edit"))
      if (e->isVisible()) return e;
    return nullptr;
  }
  bool EndEdit(const std::string& text, bool wait_closed = true) {
    if (!Eventually([&] { return Editor() != nullptr; })) {
      ADD_FAILURE() << "no label editor";
      return false;
    }
    QLineEdit* e = Editor();
    e->selectAll();
    // A character no key of the test's keyboard names is typed as its text
    // alone, as an input method gives it.
    for (QChar c : QString::fromStdString(text)) {
      if (c.unicode() < 0x80) QTest::keyClick(e, char(c.unicode()));
      else QTest::sendKeyEvent(QTest::Click, e, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
    QTest::keyClick(e, Qt::Key_Return);
    return !wait_closed || Eventually([&] { return Editor() == nullptr; });
  }
  void Shot(const std::string& name) {
    QApplication::processEvents();
    EXPECT_TRUE(dlg_->grab().save(QString::fromStdString((shots_ / name).string())));
  }
  template <typename T>
  T* Pane(const char* name) {
    return ctrl_->Frame()->findChild<T*>(name);
  }

  fs::path site_, shots_;
  CKavadropperDlg* dlg_ = nullptr;
  CTidemirCtrl* ctrl_ = nullptr;
  CSyncView* tree_ = nullptr;
};

TEST_F(TidemirTest, TreeCommandsReachTheServer) {
  Store();
  Register();
  ASSERT_NO_FATAL_FAILURE(Open());
  ASSERT_TRUE(Eventually([&] { return Item("scanner7") != nullptr; })) << TreeText() << Boxes();
  EXPECT_EQ(TreeText(), "Terminal/Group Manager\n  Dock\n    scanner7\n  New Group [Default]\n    10.1.2.3\n");

  // New Group twice: the first free names, each in the server's store.
  Choose("Terminal/Group Manager");
  tree_->Command(CSyncView::ID_NEW_GROUP)->trigger();
  ASSERT_TRUE(EndEdit("New Group1"));
  QApplication::processEvents();
  tree_->Command(CSyncView::ID_REFRESH)->trigger();
  Choose("Terminal/Group Manager");
  tree_->Command(CSyncView::ID_NEW_GROUP)->trigger();
  ASSERT_TRUE(EndEdit("New Group2"));
  EXPECT_NE(StoreText().find("New Group1 "), std::string::npos) << StoreText();
  EXPECT_NE(StoreText().find("New Group2 "), std::string::npos) << StoreText();

  // A taken name, in another case, is refused and the edit opens again.
  Choose("New Group2");
  tree_->Command(CSyncView::ID_RENAME_GROUP)->trigger();
  ASSERT_TRUE(EndEdit("dOCK", false));
  EXPECT_TRUE(Eventually([&] { return Boxes().find("Duplicate Group name not allowed") != std::string::npos; }));
  EXPECT_TRUE(Eventually([&] { return Editor() != nullptr; }));
  ASSERT_TRUE(EndEdit("Yard"));
  EXPECT_TRUE(Eventually([&] { return Item("Yard") != nullptr; })) << TreeText();
  EXPECT_EQ(StoreText().find("New Group2"), std::string::npos) << StoreText();
  EXPECT_NE(StoreText().find("Yard "), std::string::npos) << StoreText();

  // A terminal's new name is sent with its record.
  Choose("10.1.2.3");
  tree_->Command(CSyncView::ID_RENAME_TERMINAL)->trigger();
  ASSERT_TRUE(EndEdit("gun1"));
  EXPECT_TRUE(Eventually([&] { return StoreText().find("02:00:5e:00:00:01 gun1") != std::string::npos; }))
      << StoreText();
  EXPECT_TRUE(Item("gun1")) << TreeText();

  // Make Default moves " [Default]".
  Choose("Dock");
  tree_->Command(CSyncView::ID_MAKE_DEFAULT)->trigger();
  EXPECT_TRUE(Item("Dock [Default]") && Item("New Group")) << TreeText();
  EXPECT_NE(StoreText().find("Dock [Default]"), std::string::npos) << StoreText();
  EXPECT_NE(StoreText().find("New Group cfg"), std::string::npos) << StoreText();

  // scanner7 dragged onto Yard with the mouse; a drop on its own group or on the root does nothing.
  tree_->expandAll();
  auto centre = [&](const std::string& label) { return tree_->visualItemRect(Item(label)).center(); };
  QWidget* vp = tree_->viewport();
  auto drag = [&](const std::string& from, const std::string& to) {
    QTest::mousePress(vp, Qt::LeftButton, {}, centre(from));
    QPoint a = centre(from), b = centre(to);
    for (int i = 1; i <= 5; ++i) QTest::mouseMove(vp, a + (b - a) * i / 5);
    QTest::mouseRelease(vp, Qt::LeftButton, {}, b);
  };
  drag("scanner7", "Terminal/Group Manager");
  drag("scanner7", "Dock [Default]");
  EXPECT_NE(StoreText().find("Dock [Default] cfg= mfg=0:hhp sched=0,12:0,0 srv=\n  02:00:5e:00:00:02"), std::string::npos)
      << StoreText();
  drag("scanner7", "Yard");
  EXPECT_TRUE(Eventually([&] { return Item("scanner7") && Item("scanner7")->parent() == Item("Yard"); })) << TreeText();
  EXPECT_NE(StoreText().find("Yard cfg= mfg=0: sched=0,12:0,0 srv=\n  02:00:5e:00:00:02 scanner7"), std::string::npos)
      << StoreText();

  // Delete: asked, then gone from the server; the last group stays.
  zeltest::write_text(root_ / "answers.txt", "tidemir\tAre you sure*\tYES\n");
  for (const char* g : {"Yard", "New Group1", "New Group"}) {
    Choose(g);
    QTest::keyClick(tree_, Qt::Key_Delete);
  }
  EXPECT_EQ(Item("gun1"), nullptr);  // gone with its group
  EXPECT_EQ(sancor::LoadGroups().size(), 1u) << StoreText();
  Choose("Dock [Default]");
  QTest::keyClick(tree_, Qt::Key_Delete);
  EXPECT_NE(Boxes().find("Can not delete group... there must be at least one group defined."), std::string::npos);
  EXPECT_EQ(sancor::LoadGroups().size(), 1u) << StoreText();
}

TEST_F(TidemirTest, ViewChangesReachTheServer) {
  Store();
  Register();
  ASSERT_NO_FATAL_FAILURE(Open());
  ASSERT_TRUE(Eventually([&] { return Item("scanner7") != nullptr; })) << Boxes();
  Choose("Dock");
  auto* view = Pane<CGroupView>("id201");
  ASSERT_TRUE(view);
  // The combos from the catalogue: HHP's section needs its Dolphin folder, which is missing.
  auto* mfg = view->findChild<QComboBox*>("id211");
  QStringList makers;
  for (int i = 0; i < mfg->count(); ++i) makers << mfg->itemText(i);
  EXPECT_EQ(makers.join(","), "Symbol,Brevann");
  EXPECT_TRUE(view->findChild<QCheckBox*>("id202")->isEnabled());  // two groups
  view->findChild<QCheckBox*>("id205")->click();                   // Active
  view->findChild<QCheckBox*>("id215")->click();                   // Manufacturer criterion
  EXPECT_TRUE(mfg->isEnabled());
  mfg->setCurrentIndex(1);
  emit mfg->activated(1);
  auto* cfg = view->findChild<QLineEdit*>("id203");
  cfg->setFocus();
  QTest::keyClicks(cfg, "dock.cf");
  emit cfg->editingFinished();
  EXPECT_NE(StoreText().find("Dock active cfg=dock.cf mfg=1:Brevann"), std::string::npos) << StoreText();

  // The schedule dialog: 7:05 pm.
  QTimer::singleShot(200, [] {
    QWidget* w = QApplication::activeModalWidget();
    ASSERT_TRUE(w && w->windowTitle() == "Auto-configuration Scheduling");
    w->findChild<QCheckBox*>("id256")->click();
    w->findChild<QComboBox*>("id257")->setCurrentText("7");
    w->findChild<QComboBox*>("id258")->setCurrentText("05");
    w->findChild<QComboBox*>("id254")->setCurrentText("pm");
    w->findChild<QPushButton*>("id1")->click();
  });
  view->findChild<QPushButton*>("id243")->click();
  EXPECT_NE(StoreText().find("Dock active cfg=dock.cf mfg=1:Brevann sched=1,7:5,1"), std::string::npos)
      << StoreText();

  // Force reload of the group's terminals, asked first.
  zeltest::write_text(root_ / "answers.txt", "tidemir\tThis will cause all applicable*\tYES\n");
  view->findChild<QPushButton*>("id206")->click();
  EXPECT_NE(StoreText().find("scanner7 reload=1 thin=0"), std::string::npos) << StoreText();
  Shot("tidemir-group-view.png");

  // The terminal view: its report, and Force Reload cleared at once.
  Choose("scanner7");
  auto* term = Pane<CTermView>("id202");
  ASSERT_TRUE(term);
  EXPECT_EQ(term->findChild<QLineEdit*>("id220")->text().toStdString(), "10.1.2.4");
  EXPECT_EQ(term->findChild<QLineEdit*>("id225")->text().toStdString(), "02:00:5e:00:00:02");
  EXPECT_TRUE(term->findChild<QLineEdit*>("id211")->isReadOnly());
  term->findChild<QCheckBox*>("id206")->click();
  EXPECT_NE(StoreText().find("scanner7 reload=0 thin=0"), std::string::npos) << StoreText();
  Shot("tidemir-terminal-view.png");

  // The server view: advanced mode, the switches from the server.
  Choose("Terminal/Group Manager");
  auto* server = Pane<CNoView>("id203");
  ASSERT_TRUE(server);
  auto* active = server->findChild<QCheckBox*>("id205");
  EXPECT_FALSE(active->isVisibleTo(server));
  server->findChild<QPushButton*>("id238")->click();
  EXPECT_TRUE(active->isVisibleTo(server));
  EXPECT_FALSE(active->isChecked());
  EXPECT_FALSE(server->findChild<QCheckBox*>("id230")->isEnabled());
  EXPECT_EQ(CProfile("Brevann", "tidemir").GetProfileInt("Settings", "Advanced", 0), 1);
  Shot("tidemir-server-view.png");
}

TEST_F(TidemirTest, OpenedAndClosedLeavesTheStore) {
  Store();
  Register();
  std::string before = StoreText();
  ASSERT_NO_FATAL_FAILURE(Open());
  ASSERT_TRUE(Eventually([&] { return Item("scanner7") != nullptr; })) << Boxes();
  for (const char* label : {"Dock", "scanner7", "New Group [Default]", "10.1.2.3", "Terminal/Group Manager"})
    Choose(label);
  dlg_->close();
  delete dlg_;
  dlg_ = nullptr;
  EXPECT_EQ(StoreText(), before);
  EXPECT_GT(CProfile("Brevann", "tidemir").GetProfileInt("Settings", "Tree Width", 0), 0);
}

TEST_F(TidemirTest, NoServerLeavesTheTreeEmpty) {
  Store();
  ASSERT_NO_FATAL_FAILURE(Open(false));
  EXPECT_TRUE(Eventually([&] { return Boxes().find("Retrieval of sancor ProgID failed") != std::string::npos; }))
      << Boxes();
  QApplication::processEvents();
  EXPECT_EQ(tree_->topLevelItemCount(), 0);
}

TEST_F(TidemirTest, DialogWithoutTheControlSaysSo) {
  SetKavadropperControl({});
  CKavadropperDlg dlg;
  EXPECT_EQ(dlg.windowTitle().toStdString(), "Terminal Auto-Configuration - Kavadropper");
  EXPECT_EQ(dlg.Control(), nullptr);
  auto* text = dlg.findChild<QLabel*>("id1170");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->text().toStdString(), "The terminal management control could not be loaded.");
}

// A control that cannot reach its server (run with no session bus at all):
// once its box is answered, Tools > Kavadropper... leaves no dialog open,
// whether the server was never registered on this desktop or there is no
// bus to reach it on.
class TidemirNoBus : public TidemirTest {};

TEST_F(TidemirNoBus, KavadropperDialogIsNotLeftOpenAfterTheBox) {
  ASSERT_EQ(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run this one without a session bus";
  struct Case {
    bool registered;
    const char* box;
  };
  const Case cases[] = {{false, "Retrieval of sancor ProgID failed"},
                        {true, "There is no session bus to reach the management server on"}};
  // What corvala sets at start-up.
  SetKavadropperControl(CTidemirCtrl::Create);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box);
    if (c.registered) Register();
    zeltest::write_text(root_ / ".machine" / "boxes.log", "");
    // A dialog still shown once the box has been answered is noted and
    // closed, so that the menu command's run ends either way.
    bool leftOpen = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
      if (Boxes().find(c.box) == std::string::npos) return;
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<CKavadropperDlg*>(w); d && d->isVisible()) {
          leftOpen = true;
          d->close();
        }
    });
    watch.start(10);
    RunKavadropper(nullptr);  // the menu command's run
    watch.stop();
    EXPECT_NE(Boxes().find(c.box), std::string::npos) << Boxes();
    EXPECT_FALSE(leftOpen) << "an empty dialog stayed open after the box";
    for (QWidget* w : QApplication::topLevelWidgets())
      EXPECT_FALSE(qobject_cast<CKavadropperDlg*>(w) && w->isVisible());
  }
}

// The store's failures: a store that cannot be read and a group name it
// would refuse, each shown in a box.
class TidemirStoreErrors : public TidemirTest {};

TEST_F(TidemirStoreErrors, AStoreThatCannotBeReadShowsTheErrorBox) {
  Store();
  Register();
  ASSERT_NO_FATAL_FAILURE(Open());
  ASSERT_TRUE(Eventually([&] { return Item("scanner7") != nullptr; })) << TreeText() << Boxes();
  const std::string before = StoreText();
  // This process's store becomes a registry file that is no database.
  fs::path broken = root_ / "broken";
  zeltest::write_text(broken / ".machine" / "registry.db", std::string(8192, 'x'));
  plat::set_machine_root(broken);
  tree_->Command(CSyncView::ID_REFRESH)->trigger();
  std::string boxes = zeltest::read_text(broken / ".machine" / "boxes.log");
  Shot("tidemir-store-unreadable.png");
  plat::set_machine_root(root_);
  EXPECT_NE(boxes.find("Error loading group/terminal data"), std::string::npos) << boxes;
  // Nothing of the store is shown, and no first group was made over it.
  EXPECT_EQ(tree_->topLevelItemCount(), 0) << TreeText();
  EXPECT_EQ(StoreText(), before);
  // Readable again: the next refresh shows it all.
  tree_->Command(CSyncView::ID_REFRESH)->trigger();
  EXPECT_TRUE(Eventually([&] { return Item("scanner7") != nullptr; })) << TreeText();
}

TEST_F(TidemirStoreErrors, ALabelTheStoreWouldRefuseIsRefusedWithABox) {
  Store();
  Register();
  ASSERT_NO_FATAL_FAILURE(Open());
  ASSERT_TRUE(Eventually([&] { return Item("scanner7") != nullptr; })) << TreeText() << Boxes();
  const std::string before = StoreText();
  Choose("Dock");
  tree_->Command(CSyncView::ID_RENAME_GROUP)->trigger();
  ASSERT_TRUE(EndEdit("Dock\\Terminals", false));
  EXPECT_TRUE(Eventually([&] {
    return Boxes().find("Group name not allowed: the name holds a backslash") != std::string::npos;
  })) << Boxes();
  // The edit opens again; the store and the tree are as they were.
  EXPECT_TRUE(Eventually([&] { return Editor() != nullptr; }));
  Shot("tidemir-bad-group-name.png");
  EXPECT_EQ(StoreText(), before);
  ASSERT_TRUE(EndEdit("Dock 2"));
  EXPECT_TRUE(Eventually([&] { return Item("Dock 2") != nullptr; })) << TreeText();
  EXPECT_NE(StoreText().find("Dock 2 cfg= mfg=0:hhp"), std::string::npos) << StoreText();
  EXPECT_NE(StoreText().find("02:00:5e:00:00:02 scanner7"), std::string::npos) << StoreText();
}

// Names as long as the store allows (a group's 51 characters, a terminal's
// 49): every label of the expanded tree is shown whole, and the dialog
// passes the layout check, with each view open and after a refresh.
class TidemirTreeLabels : public TidemirTest {
 protected:
  // The layout check once every queued layout request has been carried out
  // (the tree's new width, the dialog grown to it, the splitter's panes).
  std::string Faults() {
    for (int i = 0; i < 4; ++i) {
      QApplication::sendPostedEvents();
      QApplication::processEvents();
    }
    std::string out;
    for (const std::string& f : plat::layout::faults(dlg_)) out += f + "\n";
    return out;
  }
};

TEST_F(TidemirTreeLabels, TheLongestNamesShowWholeWithEveryView) {
  const std::string g1 = "Warehouse West Mezzanine - Receiving Workstations 1";
  const std::string g2 = "Warehouse West Mezzanine - Receiving Workstations 2";
  const std::string t1 = "Mobile Workstation WW-0001 Warehouse West Wagon 1";
  const std::string t2 = "Mobile Workstation WW-0002 Warehouse West Wagon 2";
  ASSERT_EQ(g1.size(), sancor::kGroupNameMax);
  ASSERT_EQ(t1.size(), sancor::kTermNameMax);
  ASSERT_EQ(sancor::GroupNameProblem(g1), nullptr);
  uint8_t n = 0;
  for (const auto& [group, terms] : {std::pair{g1, std::vector{t1, t2}}, std::pair{g2, std::vector{t2}}}) {
    CGroup g(group);
    g.IsDefault = group == g1;
    for (const std::string& name : terms) {
      auto t = std::make_shared<sancor::CTerminal>();
      t->name = name;
      t->mac = {0x02, 0x00, 0x5e, 0x00, 0x01, ++n};
      t->address = *sancor::ParseDotted("10.1.2." + std::to_string(n));
      g.Adopt(t);
    }
    ASSERT_TRUE(g.Save());
  }
  Register();
  ASSERT_NO_FATAL_FAILURE(Open());
  ASSERT_TRUE(Eventually([&] { return tree_->topLevelItemCount() == 1 && Item(g2) && Item(g2)->childCount() == 1; }))
      << TreeText() << Boxes();
  ASSERT_TRUE(Item(g1 + " [Default]")) << TreeText();
  tree_->expandAll();
  EXPECT_EQ(Faults(), "") << "the server view";
  Shot("tidemir-long-names-server-view.png");

  Choose(g2);
  ASSERT_TRUE(Eventually([&] { return Pane<CGroupView>("id201") != nullptr; }));
  EXPECT_EQ(Faults(), "") << "the group view";
  Shot("tidemir-long-names-group-view.png");

  Choose(t1);
  ASSERT_TRUE(Eventually([&] { return Pane<CTermView>("id202") != nullptr; }));
  EXPECT_EQ(Faults(), "") << "the terminal view";
  Shot("tidemir-long-names-terminal-view.png");

  // Collapsed and opened again, and rebuilt by Refresh.
  tree_->collapseAll();
  QApplication::processEvents();
  tree_->expandAll();
  EXPECT_EQ(Faults(), "") << "opened again";
  tree_->Command(CSyncView::ID_REFRESH)->trigger();
  ASSERT_TRUE(Eventually([&] { return Item(t1) != nullptr; })) << TreeText();
  EXPECT_EQ(Faults(), "") << "after Refresh";
}

// A label that is another group's name with its case changed outside
// ASCII: the control's duplicate check compares as the store does.
class TidemirGroupNameCase : public TidemirTest {};

TEST_F(TidemirGroupNameCase, AnotherGroupsNameInAnotherCaseIsADuplicate) {
  Store();
  Register();
  ASSERT_NO_FATAL_FAILURE(Open());
  ASSERT_TRUE(Eventually([&] { return Item("scanner7") != nullptr; })) << TreeText() << Boxes();
  Choose("Dock");
  tree_->Command(CSyncView::ID_RENAME_GROUP)->trigger();
  ASSERT_TRUE(EndEdit("\u00c4dock"));
  ASSERT_TRUE(Eventually([&] { return StoreText().find("\u00c4dock cfg=") != std::string::npos; })) << StoreText();
  const std::string before = StoreText();
  ASSERT_NE(before.find("02:00:5e:00:00:02 scanner7"), std::string::npos) << before;

  Choose("New Group [Default]");
  tree_->Command(CSyncView::ID_RENAME_GROUP)->trigger();
  ASSERT_TRUE(EndEdit("\u00e4DOCK", false));
  ASSERT_TRUE(Eventually([&] { return Boxes().find("Duplicate Group name not allowed") != std::string::npos; }))
      << Boxes() << StoreText();
  EXPECT_TRUE(Eventually([&] { return Editor() != nullptr; }));
  Shot("tidemir-duplicate-name-other-case.png");
  EXPECT_EQ(StoreText(), before);
  // Another name still goes through; Ädock keeps its terminal.
  ASSERT_TRUE(EndEdit("\u00d6stra kaj"));
  EXPECT_TRUE(Eventually([&] { return Item("\u00d6stra kaj [Default]") != nullptr; })) << TreeText();
  EXPECT_TRUE(Eventually([&] { return StoreText().find("\u00d6stra kaj [Default]") != std::string::npos; }))
      << StoreText();
  EXPECT_NE(StoreText().find("\u00c4dock cfg= mfg=0:hhp sched=0,12:0,0 srv=\n  02:00:5e:00:00:02 scanner7"),
            std::string::npos)
      << StoreText();
}

// Changes the server's store could not write. sancor, which the control
// starts as the registered server, is started by a shell that sets a
// file-size limit below its store's journal first (`ulimit -S -f 1`, as a
// user would; sancor sets SIGXFSZ aside itself), so every write fails with
// "File too large". Each change made in the control's tree and views is told
// in the control's box (the call that failed, and below it the server's
// answer: its logged line and the cause), and the tree, the views and the
// store keep what the store holds. The server view turns the server's
// Active on, which runs its check for another server: the test runs in a
// network namespace of its own (see tests.cmake).
class TidemirStoreWriteFailures : public TidemirTest {
 protected:
  void RegisterLimited() {
    const char* sancor = std::getenv("ZEL_SANCOR");
    ASSERT_TRUE(sancor);
    const fs::path shell = root_ / "sancor-under-limit";
    zeltest::write_text(shell, std::string("#!/bin/sh\nulimit -S -f 1\nexec '") + sancor + "' \"$@\"\n");
    fs::permissions(shell, fs::perms::owner_all);
    bustest::RegisterSancor(shell.string());
  }
};

TEST_F(TidemirStoreWriteFailures, AChangeTheStoreRefusedIsShownInABoxAndNotKept) {
  Store();
  // The machine's table of named objects is there before the server starts
  // under its limit (a table it had to make would not fit either).
  plat::NamedEvent table = plat::NamedEvent::create("sancorSettingsChange", true, false);
  ASSERT_TRUE(table);
  ASSERT_NO_FATAL_FAILURE(RegisterLimited());
  ASSERT_NO_FATAL_FAILURE(Open());
  ASSERT_TRUE(Eventually([&] { return Item("scanner7") != nullptr; })) << TreeText() << Boxes();
  zeltest::write_text(root_ / "answers.txt",
                      "tidemir\tAre you sure*\tYES\ntidemir\tThis will cause all applicable*\tYES\n");
  const std::string store = StoreText(), tree = TreeText();
  auto group = [&] { return Pane<CGroupView>("id201"); };
  auto terminal = [&] { return Pane<CTermView>("id202"); };
  auto server = [&] { return Pane<CNoView>("id203"); };
  auto check = [](QWidget* pane, const char* name) { return pane->findChild<QCheckBox*>(name); };

  struct Case {
    const char* what;
    std::function<void()> act;
    const char* method;  // the call that failed
    const char* logged;  // the server's line for it
    std::function<bool()> shown = [] { return true; };  // the view shows the store's value again
  };
  const Case cases[] = {
      {"New Group", [&] { Choose("Terminal/Group Manager"), tree_->Command(CSyncView::ID_NEW_GROUP)->trigger(); },
       "UpdateGroup", "Error saving group data", [&] { return Editor() == nullptr; }},
      {"Make Default", [&] { Choose("Dock"), tree_->Command(CSyncView::ID_MAKE_DEFAULT)->trigger(); }, "UpdateGroup",
       "Error saving group data"},
      {"a group renamed",
       [&] {
         Choose("Dock");
         tree_->Command(CSyncView::ID_RENAME_GROUP)->trigger();
         EndEdit("Quay");
       },
       "SetGroupName", "Error saving group data"},
      {"a terminal renamed",
       [&] {
         Choose("scanner7");
         tree_->Command(CSyncView::ID_RENAME_TERMINAL)->trigger();
         EndEdit("gun9");
       },
       "UpdateTerm", "Error saving terminal data"},
      {"a terminal dropped on another group",
       [&] { tree_->DropTerminal(Item("scanner7"), Item("New Group [Default]")); }, "ChangeGroup",
       "Error saving terminal data"},
      {"a terminal deleted", [&] { Choose("scanner7"), QTest::keyClick(tree_, Qt::Key_Delete); }, "DeleteTerminal",
       "Error deleting terminal data"},
      {"a group deleted", [&] { Choose("Dock"), QTest::keyClick(tree_, Qt::Key_Delete); }, "DeleteGroup",
       "Error deleting group data"},
      {"the group view's Active", [&] { Choose("Dock"), check(group(), "id205")->click(); }, "UpdateGroup",
       "Error saving group data", [&] { return !check(group(), "id205")->isChecked(); }},
      {"the group view's Force Reload", [&] { Choose("Dock"), group()->findChild<QPushButton*>("id206")->click(); },
       "UpdateTerm", "Error saving terminal data"},
      {"the terminal view's Force Reload", [&] { Choose("scanner7"), check(terminal(), "id206")->click(); },
       "UpdateTerm", "Error saving terminal data", [&] { return !check(terminal(), "id206")->isChecked(); }},
      {"the server view's Active",
       [&] {
         Choose("Terminal/Group Manager");
         if (!check(server(), "id205")->isVisibleTo(server())) server()->findChild<QPushButton*>("id238")->click();
         check(server(), "id205")->click();
       },
       "SetSettings", "Error saving server settings", [&] { return !check(server(), "id205")->isChecked(); }},
  };
  for (const Case& c : cases) {
    const size_t seen = Boxes().size();
    c.act();
    const std::string box = std::string("tidemir\tsancor ") + c.method + " failed\\n\\n" + c.logged +
                            " [1013]\\nFile too large\t";
    const bool told = Eventually([&] { return Boxes().find(box, seen) != std::string::npos; });
    EXPECT_TRUE(told) << c.what << ": no box with the failure and its cause\n" << Boxes().substr(seen);
    if (!told) break;  // the wait took the test's time
    EXPECT_TRUE(Eventually([&] { return Editor() == nullptr && TreeText() == tree; }))
        << c.what << ": the tree shows what the store does not hold\n" << TreeText();
    EXPECT_TRUE(c.shown()) << c.what << ": the view keeps the refused value";
    EXPECT_EQ(StoreText(), store) << c.what;
  }
  Choose("Dock");
  Shot("tidemir-store-refused.png");
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
