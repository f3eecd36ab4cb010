// The window verbs from outside: devctl (another process) lists, reads,
// fills in and presses the controls of plain Qt windows of this process, and
// chooses menu commands, the way the hand-held's dialogs and the desktop
// programs are driven in the end-to-end tests.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFormLayout>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <atomic>
#include <chrono>
#include <thread>

#include "machine_fixture.h"
#include "platform/gui.h"
#include "platform/msgbox.h"
#include "platform/window.h"
#include "platform/window_control.h"
#include "program_fixture.h"

using namespace zeltest;
using namespace std::chrono_literals;

namespace {

using Out = DevctlOut;

// A dialog built in code, as a hand-held program builds its own.
struct Sample {
  QDialog* dlg = nullptr;
  QLineEdit* name = nullptr;
  QLineEdit* port = nullptr;
  QLineEdit* secret = nullptr;
  QComboBox* type = nullptr;
  QCheckBox* check = nullptr;
  QListWidget* list = nullptr;
  QPushButton* add = nullptr;
  QTabWidget* tabs = nullptr;
  std::atomic<int> adds{0};
  std::atomic<int> result{-1};
};

class WindowControl : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    ASSERT_TRUE(plat::gui::start());
  }
  void TearDown() override {
    plat::gui::run_sync([this] {
      for (QWidget* w : owned_) delete w;
      owned_.clear();
    });
    MachineTest::TearDown();
  }

  // Shows the sample dialog (modeless) titled `title`.
  void show_sample(Sample& s, const QString& title) {
    plat::gui::run_sync([&] {
      s.dlg = new QDialog;
      owned_.push_back(s.dlg);
      s.dlg->setWindowTitle(title);
      auto* form = new QFormLayout;
      s.name = new QLineEdit;
      s.name->setObjectName("id1000");
      s.name->setMaxLength(10);
      auto* l = new QLabel("Server &name:");
      l->setBuddy(s.name);
      form->addRow(l, s.name);
      s.port = new QLineEdit;
      s.port->setObjectName("m_port");
      s.port->setValidator(new QIntValidator(0, 65535, s.port));
      form->addRow("Port", s.port);
      s.secret = new QLineEdit;
      s.secret->setObjectName("id1005");
      s.secret->setEchoMode(QLineEdit::Password);
      form->addRow("Password", s.secret);
      s.type = new QComboBox;
      s.type->setObjectName("id1001");
      s.type->addItems({"VT100", "VT220", "HP-700/92"});
      form->addRow("Type", s.type);
      s.check = new QCheckBox("Keep &alive");
      s.check->setObjectName("id1002");
      form->addRow(s.check);
      s.list = new QListWidget;
      s.list->setObjectName("id1003");
      s.list->addItems({"alpha", "beta", "gamma"});
      form->addRow(s.list);
      s.tabs = new QTabWidget;
      s.tabs->setObjectName("tabs");
      s.tabs->addTab(new QWidget, "&General");
      s.tabs->addTab(new QWidget, "Advanced");
      form->addRow(s.tabs);
      s.add = new QPushButton("&Add...");
      s.add->setObjectName("id1004");
      QObject::connect(s.add, &QPushButton::clicked, [&s] { ++s.adds; });
      form->addRow(s.add);
      auto* ok = new QPushButton("OK");
      ok->setObjectName("id1");
      QObject::connect(ok, &QPushButton::clicked, s.dlg, &QDialog::accept);
      QObject::connect(s.dlg, &QDialog::finished, [&s](int r) { s.result = r; });
      form->addRow(ok);
      s.dlg->setLayout(form);
      s.dlg->show();
    });
    ASSERT_TRUE(eventually([&] { return plat::winctl::control_titled(title.toStdString(), {"controls"}).hwnd != 0; }));
  }

  std::vector<QWidget*> owned_;
};

TEST_F(WindowControl, ADialogIsListedReadFilledInAndPressed) {
  Sample s;
  show_sample(s, "Server Properties");

  // Its automatic endpoint: a dialog's class, titled with its caption.
  Out o = devctl({"dialogs"});
  ASSERT_EQ(o.code, 0) << o.text;
  EXPECT_NE(o.text.find("#32770"), std::string::npos) << o.text;
  EXPECT_NE(o.text.find("\"Server Properties\""), std::string::npos) << o.text;

  o = devctl({"controls", "server prop*"});
  ASSERT_EQ(o.code, 0) << o.text;
  EXPECT_NE(o.text.find("id1000\tQLineEdit\t1\t1\tServer name\t\n"), std::string::npos) << o.text;
  EXPECT_NE(o.text.find("id1003\tQListWidget\t1\t1\t\trows=3 selected=none\n"), std::string::npos) << o.text;

  // Set by object name, by label, by caption; read back in and out of process.
  struct Case {
    std::string control, value, expect_get;
  } cases[] = {
      {"id1000", "router-one", "router-one"},
      {"Server name", "a-name-that-is-too-long", "a-name-tha"},  // the field's length holds
      {"m_port", "1800", "1800"},
      {"id1005", "hunter2", "*******"},  // a password reads as stars
      {"id1001", "vt220", "VT220"},      // entries match without case
      {"Keep alive", "1", "1"},
      {"id1002", "off", "0"},
      {"tabs", "Advanced", "Advanced"},
  };
  // The first two through devctl itself, the rest (the same requests) from
  // this process.
  for (const Case& c : cases) {
    std::vector<std::string> args = {"set", "Server Properties", c.control, c.value};
    Out r = &c < cases + 2 ? devctl(args) : act(args);
    EXPECT_EQ(r.code, 0) << c.control << ": " << r.text;
    EXPECT_EQ(value("Server Properties", c.control), c.expect_get + "\n") << c.control;
  }
  // A box partly checked (a reading of its own) reads "2"; set, it is
  // clicked until it shows what was asked.
  for (const char* want : {"1", "0"}) {
    plat::gui::run_sync([&] {
      s.check->setTristate(true);
      s.check->setCheckState(Qt::PartiallyChecked);
    });
    EXPECT_EQ(value("Server Properties", "Keep alive"), "2\n");
    EXPECT_EQ(act({"set", "Server Properties", "Keep alive", want}).code, 0);
    EXPECT_EQ(value("Server Properties", "Keep alive"), std::string(want) + "\n");
  }
  std::string name, secret;
  plat::gui::run_sync([&] {
    name = s.name->text().toStdString();
    secret = s.secret->text().toStdString();
  });
  EXPECT_EQ(name, "a-name-tha");
  EXPECT_EQ(secret, "hunter2");

  // Refusals, each with its reason.
  struct Refusal {
    std::vector<std::string> args;
    std::string reason;
  } refusals[] = {
      {{"set", "Server Properties", "m_port", "12a"}, "refuses"},
      {{"set", "Server Properties", "id1001", "IBM-3278-2"}, "no entry"},
      {{"set", "Server Properties", "nothing", "1"}, "no control"},
      {{"set", "Server Properties", "id1003", "delta"}, "no row"},
      {{"get", "No Such Window", "id1000"}, "no shown window"},
  };
  for (const Refusal& r : refusals) {
    Out x = &r == refusals ? devctl(r.args) : act(r.args);
    EXPECT_EQ(x.code, 1) << x.text;
    EXPECT_NE(x.text.find(r.reason), std::string::npos) << x.text;
  }

  // Lists: a row by its text or index; the rows with the selection marked.
  EXPECT_EQ(devctl({"set", "Server Properties", "id1003", "BETA"}).code, 0);
  EXPECT_EQ(devctl({"get", "Server Properties", "id1003"}).text, "0\talpha\n1*\tbeta\n2\tgamma\n");
  EXPECT_EQ(act({"set", "Server Properties", "id1003", "-1"}).code, 0);
  EXPECT_EQ(value("Server Properties", "id1003"), "0\talpha\n1\tbeta\n2\tgamma\n");

  // A button is clicked after the reply; a disabled one is refused.
  EXPECT_EQ(devctl({"press", "Server Properties", "Add"}).code, 0);
  EXPECT_TRUE(eventually([&] { return s.adds == 1; }));
  plat::gui::run_sync([&] { s.add->setEnabled(false); });
  Out d = devctl({"press", "Server Properties", "id1004"});
  EXPECT_EQ(d.code, 1);
  EXPECT_NE(d.text.find("disabled"), std::string::npos) << d.text;
  EXPECT_EQ(s.adds, 1);

  // A screenshot by title.
  auto png = root_ / "dlg.png";
  EXPECT_EQ(devctl({"shot", "Server Properties", png.string()}).code, 0);
  EXPECT_EQ(read_text(png).substr(0, 4), "\x89PNG");

  EXPECT_EQ(devctl({"press", "Server Properties", "OK"}).code, 0);
  EXPECT_TRUE(eventually([&] { return s.result == QDialog::Accepted; }));
  // Hidden now: nothing answers by that title any more.
  EXPECT_EQ(act({"get", "Server Properties", "id1000"}).code, 1);
}

TEST_F(WindowControl, MenuCommandsRunAfterTheReplyAndAModalDialogBlocksItsOwner) {
  std::atomic<int> opened{0}, modal_result{-1};
  QMainWindow* frame = nullptr;
  plat::gui::run_sync([&] {
    frame = new QMainWindow;
    owned_.push_back(frame);
    frame->setWindowTitle("Untitled - Sample Manager");
    QMenu* file = frame->menuBar()->addMenu("&File");
    QAction* open = file->addAction("&Open...\tCtrl+O");
    QAction* save = file->addAction("&Save");
    // Enabling is worked out whenever the menu opens, as the programs do.
    QObject::connect(file, &QMenu::aboutToShow, [save] { save->setEnabled(false); });
    QObject::connect(open, &QAction::triggered, [&, frame] {
      ++opened;
      QDialog d(frame);
      d.setWindowTitle("Open");
      auto* cancel = new QPushButton("Cancel", &d);
      cancel->setObjectName("id2");
      QObject::connect(cancel, &QPushButton::clicked, &d, &QDialog::reject);
      modal_result = d.exec();
    });
    frame->show();
  });
  ASSERT_TRUE(eventually([] { return plat::winctl::control_titled("*Sample Manager", {"controls"}).hwnd != 0; }));

  Out o = devctl({"menu", "*Sample Manager", "file>save"});
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.text.find("\"Save\" is disabled"), std::string::npos) << o.text;
  o = act({"menu", "*Sample Manager", "File>Print"});
  EXPECT_NE(o.text.find("no menu item \"Print\""), std::string::npos) << o.text;
  o = act({"menu", "*Sample Manager", "File"});
  EXPECT_NE(o.text.find("is a menu"), std::string::npos) << o.text;

  // devctl returns although the command opens a modal dialog.
  o = devctl({"menu", "*Sample Manager", "&File>Open"});
  ASSERT_EQ(o.code, 0) << o.text;
  ASSERT_TRUE(eventually([] { return plat::winctl::control_titled("Open", {"controls"}).hwnd != 0; }));
  EXPECT_EQ(opened, 1);
  o = act({"menu", "*Sample Manager", "File>Open..."});
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.text.find("blocked by \"Open\""), std::string::npos) << o.text;
  EXPECT_EQ(devctl({"press", "Open", "Cancel"}).code, 0);
  EXPECT_TRUE(eventually([&] { return modal_result == QDialog::Rejected; }));
  EXPECT_EQ(opened, 1);
}

TEST_F(WindowControl, ATreesRowsItsRightClickMenuAndAnOpenLabelEditor) {
  QTreeWidget* tree = nullptr;
  std::atomic<int> renames{0};
  plat::gui::run_sync([&] {
    auto* dlg = new QDialog;
    owned_.push_back(dlg);
    dlg->setWindowTitle("Tree Sample");
    auto* layout = new QVBoxLayout(dlg);
    tree = new QTreeWidget;
    tree->setObjectName("id5000");
    tree->setHeaderHidden(true);
    auto* root = new QTreeWidgetItem(tree, {"Everything"});
    auto* dock = new QTreeWidgetItem(root, {"Dock"});
    new QTreeWidgetItem(dock, {"scanner7"});
    auto* yard = new QTreeWidgetItem(root, {"Yard"});
    yard->setFlags(yard->flags() | Qt::ItemIsEditable);
    tree->expandAll();
    auto* rename = new QAction("Re&name", tree);
    QObject::connect(rename, &QAction::triggered, [&, tree] {
      ++renames;
      tree->editItem(tree->currentItem(), 0);
    });
    tree->addAction(rename);
    auto* off = new QAction("&Delete", tree);
    off->setEnabled(false);
    tree->addAction(off);
    layout->addWidget(tree);
    dlg->show();
  });
  ASSERT_TRUE(eventually([] { return shown("Tree Sample"); }));

  // Rows below a row follow it, indexed by their path; a deep row is set by its text.
  EXPECT_EQ(act({"get", "Tree Sample", "id5000"}).text, "0\tEverything\n0.0\tDock\n0.0.0\tscanner7\n0.1\tYard\n");
  ASSERT_EQ(devctl({"set", "Tree Sample", "id5000", "scanner7"}).code, 0);
  EXPECT_NE(act({"get", "Tree Sample", "id5000"}).text.find("0.0.0*\tscanner7"), std::string::npos);
  ASSERT_EQ(act({"set", "Tree Sample", "id5000", "0.1"}).code, 0);
  EXPECT_NE(act({"get", "Tree Sample", "id5000"}).text.find("0.1*\tYard"), std::string::npos);
  EXPECT_EQ(act({"set", "Tree Sample", "id5000", "Nowhere"}).code, 1);

  // The right-click menu's commands; a disabled one fails.
  Out o = act({"menu", "Tree Sample", "id5000>Delete"});
  EXPECT_NE(o.text.find("\"Delete\" is disabled"), std::string::npos) << o.text;
  ASSERT_EQ(devctl({"menu", "Tree Sample", "id5000>Rename"}).code, 0);
  ASSERT_TRUE(eventually([&] { return renames == 1; }));
  // The open label editor is a control: its text typed ends the edit.
  std::string controls;
  ASSERT_TRUE(eventually([&] {
    controls = act({"controls", "Tree Sample"}).text;
    return controls.find("LineEdit\t1\t1\t\tYard\n") != std::string::npos;
  })) << controls;
  plat::gui::run_sync([&] {
    for (QLineEdit* e : tree->viewport()->findChildren<QLineEdit*>()) e->setObjectName("labelEdit");
  });
  ASSERT_EQ(act({"set", "Tree Sample", "labelEdit", "Shed"}).code, 0);
  EXPECT_EQ(value("Tree Sample", "labelEdit"), "Shed\n");
}

TEST_F(WindowControl, AWindowWithAnEndpointOfItsOwnKeepsJustThatOne) {
  plat::win::Hwnd own = 0;
  plat::gui::run_sync([&] {
    auto* w = new QWidget;
    owned_.push_back(w);
    w->setWindowTitle("Console");
    auto* e = new QLineEdit(w);
    e->setObjectName("input");
    w->show();  // shown first, endpoint attached right after
    own = plat::win::create_window({"ZELConsole", "Console", 0}, [](plat::win::Message&) -> int64_t { return 7; });
    plat::win::attach_widget(own, w);
  });
  ASSERT_NE(own, 0u);
  // Give the window service its turn; it must not add a second endpoint.
  plat::gui::run_sync([] {});
  plat::gui::run_sync([] {});
  int endpoints = 0;
  for (auto& w : plat::win::list_windows()) endpoints += w.title == "Console";
  EXPECT_EQ(endpoints, 1);
  // The program's handler still gets its own messages; the verbs are answered too.
  EXPECT_EQ(plat::win::send_message(own, plat::win::WM_USER, 0, 0).result, 7);
  EXPECT_EQ(act({"set", "Console", "input", "abc"}).code, 0);
  EXPECT_EQ(value("Console", "input"), "abc\n");
}

// A screen drawn cell by cell (its text in zelText) that records its keys.
class KeyScreen : public QWidget {
 public:
  KeyScreen() {
    setObjectName("screen");
    setProperty("zelText", QString("rows"));
    setFocusPolicy(Qt::StrongFocus);
  }
  std::vector<std::pair<int, QString>> pressed;
  int released = 0;

 protected:
  void keyPressEvent(QKeyEvent* e) override { pressed.push_back({e->key(), e->text()}); }
  void keyReleaseEvent(QKeyEvent*) override { ++released; }
  // Tab is a key of the screen, as in the capture programs' view.
  bool focusNextPrevChild(bool) override { return false; }
};

TEST_F(WindowControl, AScreenTakesTypedTextAsKeysOnlyWhileItHasTheFocus) {
  KeyScreen* screen = nullptr;
  QLineEdit* other = nullptr;
  plat::gui::run_sync([&] {
    auto* w = new QWidget;
    owned_.push_back(w);
    w->setWindowTitle("Terminal");
    auto* box = new QVBoxLayout(w);
    screen = new KeyScreen;
    other = new QLineEdit;
    other->setObjectName("other");
    box->addWidget(screen);
    box->addWidget(other);
    w->show();
    w->activateWindow();
    other->setFocus();
  });
  ASSERT_TRUE(eventually([&] { return shown("Terminal"); }));
  ASSERT_TRUE(eventually([&] {
    bool focus = false;
    plat::gui::run_sync([&] { focus = QApplication::focusWidget() == other; });
    return focus;
  }));
  Out refused = act({"set", "Terminal", "screen", "x"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.text.find("does not have the keyboard focus"), std::string::npos) << refused.text;
  plat::gui::run_sync([&] { screen->setFocus(); });
  ASSERT_EQ(act({"set", "Terminal", "screen", "aZ1\t\r\n\b\x1b"}).code, 0);
  const std::vector<std::pair<int, QString>> want = {
      {Qt::Key_A, "a"},      {Qt::Key_Z, "Z"},         {Qt::Key_1, "1"},     {Qt::Key_Tab, "\t"},
      {Qt::Key_Return, "\r"}, {Qt::Key_Return, "\r"},   {Qt::Key_Backspace, "\b"}, {Qt::Key_Escape, "\x1b"}};
  ASSERT_TRUE(eventually([&] {
    size_t n = 0;
    plat::gui::run_sync([&] { n = screen->pressed.size(); });
    return n == want.size();
  }));
  plat::gui::run_sync([&] {
    EXPECT_EQ(screen->pressed, want);
    EXPECT_EQ(screen->released, static_cast<int>(want.size())) << "each key is pressed and released";
  });
}

TEST_F(WindowControl, AMessageBoxThatIsShownIsAnsweredByItsButtonsCaption) {
  ::setenv("ZELCE_BOXES", "show", 1);
  ::unsetenv("ZELCE_ANSWERS");
  std::atomic<int> answer{0};
  std::thread asker([&] { answer = plat::message_box("Replace the file?", "Dova Client", plat::MB_YESNOCANCEL); });
  bool up = eventually([] { return plat::winctl::control_titled("Dova Client", {"controls"}).hwnd != 0; });
  Out o = devctl({"press", "Dova Client", "No"});
  if (!eventually([&] { return answer != 0; })) {
    // Let the asker go whatever happened, so the test ends.
    plat::win::send_message(plat::win::find_window("#32770", "Dova Client"), plat::win::WM_COMMAND, plat::IDCANCEL, 0);
  }
  asker.join();
  ::unsetenv("ZELCE_BOXES");
  ASSERT_TRUE(up);
  EXPECT_EQ(o.code, 0) << o.text;
  EXPECT_EQ(answer, plat::IDNO);
}

TEST(WindowControlWords, RequestsSurviveAnyTextAndBrokenOnesAreRefused) {
  std::vector<std::string> words = {"set", "", "a\tb\nc", std::string("nul\0byte", 8), "12:34"};
  auto back = plat::winctl::decode_words(plat::winctl::encode_words(words));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, words);
  for (std::string bad : {"3:ab", ":ab", "x:a", "999999999:a", "2:ab1"})
    EXPECT_FALSE(plat::winctl::decode_words(bad)) << bad;
}

}  // namespace
