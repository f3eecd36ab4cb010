// The load dialogs in-process on the GUI thread: the File Transfer dialog's
// states with a scripted transfer kind, the Terminal Operations dialog's
// maker and click rules and what OK stores, the Terminal Loader's lists,
// selection mode and dispatch table. CORVALA_SHOTS=DIR saves a picture of
// each dialog there.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <algorithm>
#include <atomic>

#include "corvala_fixture.h"
#include "file_transfer_dlg.h"
#include "operations_dlg.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "terminal_loader_dlg.h"

namespace corvtest {

namespace {

// A transfer kind whose work is a script.
class ScriptedTransfer : public CFileTransferDlg {
 public:
  // The script is kept in the dialog so that it is still there when Transfer() runs it, during
  // DoModal() and after the constructor has returned.
  explicit ScriptedTransfer(std::function<void(ScriptedTransfer&)> script)
      : CFileTransferDlg(1, 0, 9600, 9600), script_(std::move(script)) {}
  using CFileTransferDlg::SetStatus;

 protected:
  // Transfer() returns nothing: the script reports its outcome through the dialog it is handed, by
  // setting m_succeeded or m_errorCode before it returns.
  void Transfer() override { script_(*this); }

 private:
  std::function<void(ScriptedTransfer&)> script_;
};

// Lifts OnInitDialog and OnOK to public, so a test can fill the dialog, change its controls and
// store the result step by step without running it modally.
struct TestOperations : COperationsDlg {
  using COperationsDlg::OnInitDialog;
  using COperationsDlg::OnOK;
  // Finds a control by its Qt object name and type. findChild gives null if either does not match,
  // and the tests use the pointer unchecked, so a renamed id or a changed widget type crashes here
  // instead of failing an expectation.
  template <typename T = QWidget>
  T* c(const char* id) {
    return findChild<T*>(id);
  }
};

// Opens the loader's handlers to the tests in the same way. The inherited constructors let a test
// pick selection mode or a real load through the arguments.
struct TestLoader : CTerminalLoaderDlg {
  using CTerminalLoaderDlg::CTerminalLoaderDlg;
  using CTerminalLoaderDlg::OnInitDialog;
  using CTerminalLoaderDlg::OnOK;
  using CTerminalLoaderDlg::OnCancel;
  // Same lookup and same precondition as in TestOperations: the id must exist with type T, or the
  // caller dereferences null.
  template <typename T = QWidget>
  T* c(const char* id) {
    return findChild<T*>(id);
  }
  // Returns the rows in list order, as UTF-8, since toStdString() encodes that way. Expected names
  // with non-ASCII letters must therefore be written as UTF-8 bytes, whatever encoding the
  // catalogue has.
  std::vector<std::string> items(const char* id) {
    std::vector<std::string> out;
    auto* l = c<QListWidget>(id);
    for (int i = 0; i < l->count(); ++i) out.push_back(l->item(i)->text().toStdString());
    return out;
  }
};

}  // namespace

// ---------------------------------------------------------------- File Transfer

class FileTransfer : public CorvalaTest {};

// The dialog has to end by itself once the script returns, because nothing here presses a button.
// The script sets m_succeeded and no error code, which must give IDOK and no failure box.
TEST_F(FileTransfer, SuccessClosesWithoutAMessage) {
  int code = 0;
  gui([&] {
    ScriptedTransfer dlg([](ScriptedTransfer& t) {
      t.SetStatus("Copying");
      t.SetProgress(50);
      t.m_succeeded = 1;
    });
    code = dlg.DoModal();
  });
  EXPECT_EQ(code, plat::IDOK);
  EXPECT_EQ(boxes().find("Transfer Failed"), std::string::npos);
}

// A failed transfer leaves the dialog open until its button is pressed, so DoModal() runs
// asynchronously while this thread polls and presses. The code starts at 0, which stands for
// "still open", as both IDOK and IDCANCEL are nonzero.
TEST_F(FileTransfer, FailureShowsItsCodeOnceAndCloseCancels) {
  std::atomic<int> code{0};
  ScriptedTransfer* shown_dlg = nullptr;
  plat::gui::run_async([&] {
    ScriptedTransfer dlg([](ScriptedTransfer& t) {
      t.SetStatus("Starting file transfer...");
      t.m_errorCode = -909;
    });
    // The dialog lives on the GUI thread's stack, so this pointer is good only until DoModal()
    // returns. Its uses below all come before the press that closes the dialog.
    shown_dlg = &dlg;
    code = dlg.DoModal();
  });
  ASSERT_TRUE(eventually([&] { return boxes().find("Transfer Failed.") != std::string::npos; }));
  // The box is logged as it opens; the dialog answers again once it is gone.
  EXPECT_TRUE(eventually([] { return value("File Transfer", "id2") == "Close\n"; })) << value("File Transfer", "id2");
  // The dialog adds three dots of its own to a status: the script's text already ends in three, so
  // six are shown. The failure box quotes the same step with no dots at all.
  EXPECT_EQ(value("File Transfer", "id1063"), "Starting file transfer......\n");
  gui([&] {
    shot(shown_dlg, "file-transfer-failed.png");
    emit shown_dlg->transferUpdate();  // a later update repeats nothing
  });
  // An empty turn on the GUI thread after the update, so that a box it might have queued has a
  // chance to open and be counted at the end.
  gui([] {});
  ASSERT_EQ(act({"press", "File Transfer", "id2"}).code, 0);
  ASSERT_TRUE(eventually([&] { return code.load() != 0; }));
  EXPECT_EQ(code.load(), plat::IDCANCEL);
  // Without a cause of its own the box names the step that failed.
  EXPECT_EQ(count(boxes(), "Transfer Failed.  Error code:-909, Timeout.\\n\\nStarting file transfer\t"), 1u)
      << boxes();
}

// A code with a known meaning gets its text after a comma, while 112 has none and the message
// stops at the number. A cause passed as second argument follows after a blank line, its own line
// break kept. The percent check guards against 32-bit arithmetic: size times 100 passes
// 4,294,967,295 from about 42.9 million bytes on, and 3,000,000,000 times 100 is far beyond it.
TEST_F(FileTransfer, FailureTextsByCode) {
  EXPECT_EQ(TransferFailedText(-914), "Transfer Failed.  Error code:-914, Connection cancelled by remote.");
  EXPECT_EQ(TransferFailedText(-908), "Transfer Failed.  Error code:-908, Max error count exceeded.");
  EXPECT_EQ(TransferFailedText(112), "Transfer Failed.  Error code:112");
  EXPECT_EQ(TransferFailedText(-909, "Transfer failed\nx.cf"),
            "Transfer Failed.  Error code:-909, Timeout.\n\nTransfer failed\nx.cf");
  // Progress of files past 42 MB.
  EXPECT_EQ(CFileTransferDlg::Percent(3'000'000'000ull, 4'000'000'000ull), 75);
  // With a total of zero the result is 0, so an empty transfer must not reach the division.
  EXPECT_EQ(CFileTransferDlg::Percent(0, 0), 0);
}

// Pressing Cancel only sets a request, which the worker has to poll. The dialog stays open until
// the worker returns and then ends by what it left behind: IDCANCEL in the first pass, IDOK in the
// second, where the work completes in spite of the request.
TEST_F(FileTransfer, CancelWaitsForTheWorkerAndEndsByItsResult) {
  for (bool completes : {false, true}) {
    // The two flags hold the worker between seeing the request and returning. In that window the
    // test can check the status text and that the dialog is still open, without relying on timing.
    std::atomic<bool> release{false}, noticed{false};
    std::atomic<int> code{0};
    ScriptedTransfer* dlgp = nullptr;
    plat::gui::run_async([&] {
      ScriptedTransfer dlg([&](ScriptedTransfer& t) {
        t.SetStatus("Sending");
        t.SetProgress(10);
        while (!t.CancelRequested()) plat::clock::sleep_ms(5);
        noticed = true;
        while (!release) plat::clock::sleep_ms(5);
        // In the other pass the script returns with neither success nor an error code, which
        // counts as cancelled and not as failed.
        if (completes) t.m_succeeded = 1;
      });
      dlgp = &dlg;
      code = dlg.DoModal();
    });
    ASSERT_TRUE(eventually([&] { return value("File Transfer", "id1063") == "Sending...\n"; }));
    EXPECT_EQ(value("File Transfer", "id2"), "Cancel\n");
    if (!completes) gui([&] { shot(dlgp, "file-transfer.png"); });
    ASSERT_EQ(act({"press", "File Transfer", "id2"}).code, 0);
    ASSERT_TRUE(eventually([&] { return noticed.load(); }));
    EXPECT_EQ(value("File Transfer", "id1063"), "Processing Cancel request...\n");
    EXPECT_EQ(code.load(), 0);  // still open while the worker runs
    release = true;
    ASSERT_TRUE(eventually([&] { return code.load() != 0; }));
    EXPECT_EQ(code.load(), completes ? plat::IDOK : plat::IDCANCEL);
  }
  // Checked after both passes: a cancelled transfer must not raise the failure box either.
  EXPECT_EQ(boxes().find("Transfer Failed"), std::string::npos);
}

// ---------------------------------------------------------------- Operations

const char* const kOpsCatalogue =
    "[HHP;7900ALR;Spectrum-24;SELVO]\r\nCE=true\r\n"
    "[HHP;Dolphin_72;Spectrum-24;SELVO]\r\nCE=true\r\n"
    "[Teklogix;7030;Spectrum-24;SELVO]\r\n"
    "[Symbol;MC9000;Spectrum-One;SELVO]\r\nCE=true\r\n"
    "[Windows;PC;LAN;SELVO]\r\nWINDOWS=true\r\n"
    "[Casio;DT-5200;Spectrum-24;SELVO]\r\n";

class Operations : public CorvalaTest {
 protected:
  void SetUp() override {
    CorvalaTest::SetUp();
    catalogue(kOpsCatalogue);
  }
  // The default of -99 marks a value that was never stored. It differs from the stored values
  // checked here, among them 0 and the -1 of a port set to none.
  int ops(const char* name, int def = -99) { return ProgramProfile()->GetProfileInt("Settings\\Operations", name, def); }
};

// Each row opens a fresh dialog for one maker and model, checks the listed controls, and then
// measures the layout the rules leave behind. The radio and emulation passed to choice() are the
// same for all rows.
TEST_F(Operations, MakerRulesShowAndEnableTheirControls) {
  struct Case {
    const char *maker, *model;
    std::vector<const char*> shown, hidden, on, off;
    const char* height_below;  // the control 20 pixels above the bottom edge
  };
  // A control that appears in no list of a row is not checked by it. The off list says nothing
  // about visibility: id1213 is expected disabled for Dolphin_72, without a claim on whether it is
  // shown.
  const Case cases[] = {
      {"HHP", "7900ALR", {"id1212", "id1213", "id1214", "id1223", "id1225"}, {"id1222"}, {"id1213", "id1214", "id1206"},
       {"id1212", "id1223", "id1225", "id1045", "id1079"}, nullptr},
      {"HHP", "Dolphin_72", {"id1212", "id1223", "id1225"}, {"id1222"}, {"id1212", "id1223", "id1285"},
       {"id1213", "id1214", "id1079"}, nullptr},
      {"Symbol", "MC9000", {"id1222"}, {"id1212", "id1213", "id1223"}, {"id1206"}, {"id1079"}, nullptr},
      {"Teklogix", "7030", {"id1213", "id1214"}, {"id1222", "id1223"}, {}, {"id1206", "id1210", "id1279"}, "id1213"},
      {"Windows", "PC", {}, {"id1213", "id1222"}, {"id1079", "id1278", "id1206"}, {"id1045"}, "id1211"},
      {"Casio", "DT-5200", {}, {"id1222"}, {}, {"id1079", "id1206", "id1215"}, "id1211"},
  };
  for (const Case& c : cases) {
    choice(c.maker, c.model, "Spectrum-24", 100);
    gui([&] {
      TestOperations dlg;
      dlg.OnInitDialog();
      // isHidden() reports a control that was itself hidden. isVisible() would not do, as it is
      // false for every child while the dialog is not on screen.
      for (const char* id : c.shown) EXPECT_FALSE(dlg.c(id)->isHidden()) << c.model << " " << id;
      for (const char* id : c.hidden) EXPECT_TRUE(dlg.c(id)->isHidden()) << c.model << " " << id;
      for (const char* id : c.on) EXPECT_TRUE(dlg.c(id)->isEnabled()) << c.model << " " << id;
      for (const char* id : c.off) EXPECT_FALSE(dlg.c(id)->isEnabled()) << c.model << " " << id;
      if (c.height_below) {
        // QRect::bottom() is top + height - 1. A control at top 100 with height 21 has its bottom
        // at 120, and the dialog must then be 140 high.
        EXPECT_EQ(dlg.height(), dlg.c(c.height_below)->geometry().bottom() + 20) << c.model;
      }
      // As a person reads it: a greyed "Windows / Windows CE options" box
      // frames no control that still works, and a row that is not shown
      // leaves no gap (each shown control starts close below the one above
      // it, and the dialog ends 20 pixels below the last).
      const QRect box(dlg.c("id1211")->mapTo(&dlg, QPoint(0, 0)), dlg.c("id1211")->size());
      std::vector<std::pair<QRect, std::string>> shown;
      for (QWidget* w : dlg.findChildren<QWidget*>(QRegularExpression("^id[0-9]+$"))) {
        // isVisibleTo() asks whether the control would show if the dialog did, and so also drops a
        // control whose parent is hidden. The box is left out here because it is added once, after
        // the loop.
        if (!w->isVisibleTo(&dlg) || w == dlg.c("id1211") || w->objectName() == "id1" || w->objectName() == "id2" ||
            w->objectName() == "id1222")
          continue;
        const QRect r(w->mapTo(&dlg, QPoint(0, 0)), w->size());
        if (!dlg.c("id1211")->isEnabled() && box.intersects(r)) {
          EXPECT_FALSE(w->isEnabled()) << c.model << " " << w->objectName().toStdString() << " works in a greyed box";
        }
        // Controls inside the box are not rows of their own; the box stands for them in the gap
        // check.
        if (!box.intersects(r)) shown.push_back({r, w->objectName().toStdString()});
      }
      shown.push_back({box, "id1211"});
      std::sort(shown.begin(), shown.end(), [](const auto& a, const auto& b) { return a.first.top() < b.first.top(); });
      // Sorted by top, each control is measured against the lowest bottom of all before it, not
      // just the previous one, since neighbours in a row can differ in height. With bottoms at 50
      // and 120 and the next top at 130, the gap is 10 and passes, whichever of the two was sorted
      // last.
      for (size_t i = 1; i < shown.size(); ++i) {
        int above = shown[0].first.bottom();
        for (size_t j = 0; j < i; ++j) above = std::max(above, shown[j].first.bottom());
        EXPECT_LE(shown[i].first.top() - above, 12) << c.model << ": a gap above " << shown[i].second;
      }
      int last = 0;
      for (const auto& [r, name] : shown) last = std::max(last, r.bottom());
      EXPECT_EQ(dlg.height(), last + 20) << c.model;
      shot(&dlg, "terminal-operations-" + std::string(c.maker) + "-" + c.model + ".png");
    });
  }
}

// ALD and QOS are stored as 1 beforehand, so the zeros read afterwards can only come from OnOK()
// writing them. Had they been left alone they would read 1, and had they been removed, -99.
TEST_F(Operations, LaserModelClearsTheLinearSettingsAtOK) {
  choice("HHP", "7900ALR", "Spectrum-24", 100);
  ProgramProfile()->WriteProfileInt("Settings\\Operations", "ALD", 1);
  ProgramProfile()->WriteProfileInt("Settings\\Operations", "QOS", 1);
  gui([&] {
    TestOperations dlg;
    dlg.OnInitDialog();
    EXPECT_EQ(dlg.c<QCheckBox>("id1208")->isChecked(), false);  // HHP: no over-the-air loader by default
    EXPECT_FALSE(dlg.c("id1227")->isEnabled());
    dlg.OnOK();
  });
  EXPECT_EQ(ops("ALD"), 0);
  EXPECT_EQ(ops("QOS"), 0);
  EXPECT_EQ(ops("RunKavadropper"), 0);
  EXPECT_EQ(ops("AimTime"), 1);
  EXPECT_GT(ops("LastUpdate"), 1700000000);
}

// Controls are worked with click(), which, unlike setChecked(), emits clicked() as a person's
// click would. The steps build on each other within one dialog, so their order matters.
TEST_F(Operations, ClickRulesAndStoredValues) {
  choice("HHP", "Dolphin_72", "Spectrum-24", 100);
  gui([&] {
    TestOperations dlg;
    dlg.OnInitDialog();
    // Aggressive linear decoding: the search range on, centering and quick omni scan off and cleared.
    dlg.c<QCheckBox>("id1223")->click();
    EXPECT_TRUE(dlg.c("id1225")->isEnabled());
    EXPECT_FALSE(dlg.c("id1212")->isEnabled());
    EXPECT_FALSE(dlg.c<QCheckBox>("id1212")->isChecked());
    EXPECT_FALSE(dlg.c("id1285")->isEnabled());
    // Unchecks id1223 again. That has to come before the click on id1285, which id1223 keeps
    // disabled while checked, and click() does nothing on a disabled button.
    dlg.c<QCheckBox>("id1223")->click();
    dlg.c<QCheckBox>("id1285")->click();
    EXPECT_FALSE(dlg.c("id1223")->isEnabled());
    EXPECT_FALSE(dlg.c("id1225")->isEnabled());
    // The server address follows the loader's check.
    dlg.c<QCheckBox>("id1208")->click();
    EXPECT_TRUE(dlg.c("id1227")->isEnabled());
    dlg.c<QComboBox>("id1079")->setCurrentIndex(0);  // <none>
    // id1225 is disabled at this point, yet its selection is still stored: index 4 becomes
    // SearchRange 5, one more than the index.
    dlg.c<QComboBox>("id1225")->setCurrentIndex(4);
    dlg.c<QLineEdit>("id1227")->clear();
    dlg.OnOK();
  });
  EXPECT_EQ(ops("Port"), -1);
  EXPECT_EQ(ops("SearchRange"), 5);
  EXPECT_EQ(ops("QOS"), 1);
  // An emptied address is stored as "~", which keeps it apart from a value never stored, for which
  // this call would return "?".
  EXPECT_EQ(ProgramProfile()->GetProfileString("Settings\\Operations", "KavadropperIP", "?"), "~");
  for (auto [index, port] : {std::pair{1, 0}, std::pair{4, 3}}) {
    // The index is copied by an init-capture because a structured binding cannot be captured by
    // reference before C++20.
    gui([&, index = index] {
      TestOperations dlg;
      dlg.OnInitDialog();
      EXPECT_TRUE(dlg.c<QLineEdit>("id1227")->text().isEmpty());  // "~" shows empty
      dlg.c<QComboBox>("id1079")->setCurrentIndex(index);
      dlg.OnOK();
    });
    EXPECT_EQ(ops("Port"), port);
  }
  // A bad aim time keeps the dialog open and stores nothing.
  gui([&] {
    TestOperations dlg;
    dlg.OnInitDialog();
    // One above the upper limit of 30. The 1 expected below is what the earlier OKs stored.
    dlg.c<QLineEdit>("id1214")->setText("31");
    dlg.OnOK();
  });
  EXPECT_NE(boxes().find("Please enter an integer between 0 and 30."), std::string::npos);
  EXPECT_EQ(ops("AimTime"), 1);
}

// The server address goes into the identity file as "KavadropperIP=...;",
// whose reader on the hand-held ends the value at the semicolon: refused
// with a box naming the field, the stored value kept.
TEST_F(Operations, TheServerAddressIsRefusedWhatTheIdentityFileEndsAt) {
  choice("Symbol", "MC9000", "Spectrum-One", 100);
  ProgramProfile()->WriteProfileString("Settings\\Operations", "KavadropperIP", "10.0.0.9");
  gui([&] {
    TestOperations dlg;
    dlg.OnInitDialog();
    EXPECT_EQ(dlg.c<QLineEdit>("id1227")->text().toStdString(), "10.0.0.9");
    dlg.c<QLineEdit>("id1227")->setText("10.0.0.1;x");
    dlg.OnOK();
    EXPECT_EQ(dlg.result(), 0);  // still open
  });
  EXPECT_NE(boxes().find("Kavadropper server IP address cannot hold a semicolon (;): the terminal reads the value "
                         "only up to the first one."),
            std::string::npos)
      << boxes();
  // The old address is read back from the profile, not from the dialog, to show that the refusal
  // came before anything was written to it.
  EXPECT_EQ(ProgramProfile()->GetProfileString("Settings\\Operations", "KavadropperIP", "?"), "10.0.0.9");
}

// ---------------------------------------------------------------- Terminal Loader

class TerminalLoader : public CorvalaTest {
 protected:
  // The table of load procedures outlives a single test, and a test may register a lambda that
  // refers to its own local variables. Clearing it here keeps a later load from calling one whose
  // variables are gone.
  void TearDown() override {
    LoadProcedures().clear();
    CorvalaTest::TearDown();
  }
};

// Covers how catalogue rows become lists: 3840-46 stands in two rows but is listed once, and names
// that start with "*" or "~" are left out. That leaves Symbol as the only maker, so a label takes
// the place of the maker list.
TEST_F(TerminalLoader, ListsOfferTheCatalogueChoice) {
  catalogue(
      "[Symbol;3840-46;Spectrum-24;SELVO]\r\n[Symbol;3840-46;*;5250]\r\n[Symbol;7500;Spectrum-24;SELVO]\r\n"
      "[Symbol;*;Lan;SELVO]\r\n[Symbol;~hidden;Spectrum-24;SELVO]\r\n[*Other;X;Y;SELVO]\r\n");
  choice("Symbol", "7500", "Spectrum-24", 100);
  gui([&] {
    TestLoader dlg(true, true, false, nullptr, true);
    dlg.OnInitDialog();
    // One maker: shown as text; hidden and "*" entries never listed.
    EXPECT_TRUE(dlg.c("id1000")->isHidden());
    EXPECT_EQ(dlg.c<QLabel>("id1165")->text(), "Symbol");
    EXPECT_EQ(dlg.items("id1001"), (std::vector<std::string>{"3840-46", "7500"}));
    EXPECT_EQ(dlg.c<QListWidget>("id1001")->currentItem()->text(), "7500");
    // 7500 has Spectrum-24 from its own row and Lan from the row whose model is "*", which applies
    // to each model of that maker.
    EXPECT_EQ(dlg.items("id1048"), (std::vector<std::string>{"Spectrum-24", "Lan"}));
    EXPECT_EQ(dlg.c<QPushButton>("id1007")->text(), "OK");
    EXPECT_EQ(dlg.c<QComboBox>("id1079")->count(), 4);
    shot(&dlg, "terminal-loader.png");
    dlg.c<QListWidget>("id1001")->setCurrentRow(0);
    dlg.c<QComboBox>("id1079")->setCurrentIndex(2);
    dlg.OnOK();
  });
  // Selection mode stores the choice and loads nothing.
  EXPECT_EQ(profile("Terminal"), "3840-46");
  EXPECT_EQ(profile("Radio"), "Spectrum-24");
  EXPECT_EQ(profile_int("Port"), 2);
  // A real load puts response.bat in its list of files, so its absence shows that OK stopped after
  // storing the choice.
  EXPECT_FALSE(fs::exists(site_ / "response.bat"));
}

// A catalogue written in a Windows code page: its names show as Latin-1,
// and a maker chosen in the list stands for the catalogue's bytes, so that
// its models and radios are the catalogue's.
TEST_F(TerminalLoader, ACatalogueInAnotherEncodingKeepsItsBytes) {
  // \xFC, \xE4 and \xB2 are single Latin-1 bytes. The lists show them as Unicode, so they come
  // back from items() as two UTF-8 bytes each: \xFC becomes \xC3\xBC.
  catalogue("[Acme;X1;Lan;SELVO]\r\n[K\xFChl;M\xE4rz;Funk\xB2;SELVO]\r\n[K\xFChl;Lager;Funk\xB2;SELVO]\r\n");
  choice("Acme", "X1", "Lan", 100);
  gui([&] {
    TestLoader dlg(true, true, false, nullptr, true);
    dlg.OnInitDialog();
    EXPECT_EQ(dlg.items("id1000"), (std::vector<std::string>{"Acme", "K\xC3\xBChl"}));
    dlg.c<QListWidget>("id1000")->setCurrentRow(1);
    // Looking up the models by the UTF-8 text of the maker would find no row, as the catalogue
    // holds the one byte \xFC there. The dialog has to go from the chosen row back to the
    // catalogue's own bytes.
    EXPECT_EQ(dlg.items("id1001"), (std::vector<std::string>{"M\xC3\xA4rz", "Lager"}));
    EXPECT_EQ(dlg.items("id1048"), (std::vector<std::string>{"Funk\xC2\xB2"}));
    EXPECT_TRUE(dlg.c("id1007")->isEnabled());
    dlg.OnCancel();
  });
}

// A stored choice the catalogue no longer names (its radio is gone): the
// dialog starts from a terminal that takes the stored emulation (the open
// document's), and stores nothing until OK, so that Cancel leaves the
// choice as it was.
TEST_F(TerminalLoader, AChoiceTheCatalogueNoLongerNamesStartsFromOneThatTakesTheEmulation) {
  // Only the Casio row takes 5250. The dialog must therefore pass over HHP, although it comes
  // first in the catalogue.
  catalogue("[HHP;Dolphin_72;Spectrum-24;SELVO]\r\n[Casio;DT-5200;Lan;5250]\r\n");
  choice("Casio", "DT-5200", "Gone", 5250);
  gui([&] {
    TestLoader dlg(true, true, false, nullptr, true);
    dlg.OnInitDialog();
    EXPECT_FALSE(dlg.c("id1000")->isHidden());
    EXPECT_EQ(dlg.items("id1000"), (std::vector<std::string>{"HHP", "Casio"}));
    EXPECT_EQ(dlg.c<QListWidget>("id1000")->currentItem()->text(), "Casio");
    EXPECT_EQ(dlg.c<QListWidget>("id1001")->currentItem()->text(), "DT-5200");
    EXPECT_EQ(dlg.c<QListWidget>("id1048")->currentItem()->text(), "Lan");
    // A maker change refills the models and radios.
    dlg.c<QListWidget>("id1000")->setCurrentRow(0);
    EXPECT_EQ(dlg.items("id1001"), (std::vector<std::string>{"Dolphin_72"}));
    EXPECT_EQ(dlg.items("id1048"), (std::vector<std::string>{"Spectrum-24"}));
    dlg.OnCancel();
  });
  EXPECT_EQ(profile("Manufacturer"), "Casio");
  // The dialog had Lan selected at the start and Spectrum-24 after the maker change, so finding
  // "Gone" here shows that neither was stored.
  EXPECT_EQ(profile("Radio"), "Gone");
  EXPECT_EQ(profile_int("Emulation"), 5250);
}

// An entry's data is the COM number less one, so COM3 carries 2, and the stored port 6 selects
// COM7 although that is only the second entry. LPT1 is not a COM port and is skipped, and COM3
// comes first although COM7 was written first.
TEST_F(TerminalLoader, PortsComeFromTheSerialMap) {
  catalogue("[Symbol;3840-46;Spectrum-24;SELVO]\r\n");
  choice("Symbol", "3840-46", "Spectrum-24", 100);
  const char* key = "HARDWARE\\DEVICEMAP\\SERIALCOMM";
  plat::reg::set_string(plat::HKEY_LOCAL_MACHINE, key, "\\Device\\Serial1", "COM7");
  plat::reg::set_string(plat::HKEY_LOCAL_MACHINE, key, "\\Device\\Serial0", "COM3");
  plat::reg::set_string(plat::HKEY_LOCAL_MACHINE, key, "\\Device\\Other", "LPT1");
  ProgramProfile()->WriteProfileInt("Settings", "Port", 6);
  gui([&] {
    TestLoader dlg(true, true, false, nullptr, true);
    dlg.OnInitDialog();
    auto* ports = dlg.c<QComboBox>("id1079");
    ASSERT_EQ(ports->count(), 2);
    EXPECT_EQ(ports->itemText(0), "COM3");
    EXPECT_EQ(ports->itemData(0).toInt(), 2);
    EXPECT_EQ(ports->currentText(), "COM7");
  });
}

// Without the registry's device map the list is the machine's own serial
// map, and without that COM1 to COM4.
TEST_F(TerminalLoader, PortsWithoutTheDeviceMap) {
  catalogue("[Symbol;3840-46;Spectrum-24;SELVO]\r\n");
  choice("Symbol", "3840-46", "Spectrum-24", 100);
  // Opens a new dialog for each call, as the ports are filled in by OnInitDialog(), and returns
  // entries such as "COM1=0" that join the name shown with the number stored for it.
  auto listed = [&] {
    std::vector<std::string> names;
    gui([&] {
      TestLoader dlg(true, true, false, nullptr, true);
      dlg.OnInitDialog();
      auto* ports = dlg.c<QComboBox>("id1079");
      for (int i = 0; i < ports->count(); ++i)
        names.push_back(ports->itemText(i).toStdString() + "=" + std::to_string(ports->itemData(i).toInt()));
    });
    return names;
  };
  const fs::path map = plat::machine_state_dir() / "serial";
  // Removing a file that is not there is no error, so this only makes sure that the first listing
  // starts without a map. The registry key of the test above must be absent too, or it would take
  // precedence.
  fs::remove(map);
  EXPECT_EQ(listed(), (std::vector<std::string>{"COM1=0", "COM2=1", "COM3=2", "COM4=3"}));
  // Exercises the reader's leniency: a comment line, a name with and without the colon, and lower
  // case, which is listed as COM2. The result is ordered by number, not by line, and the LPT1 line
  // is dropped.
  write_text(map, "# the machine's ports\nCOM5:=/dev/pts/9 modem=/tmp/m\ncom2=/dev/ttyS1\nLPT1:=/dev/lp0\n");
  EXPECT_EQ(listed(), (std::vector<std::string>{"COM2=1", "COM5=4"}));
  // The file would otherwise change the port list of any later test that uses the same state
  // directory, such as one that expects the four default entries.
  fs::remove(map);
}

// First the table alone, then two real loads through it. A maker and model can override the
// protocol of the context: SimCE gives ActiveSync though XMODEM is asked for, while LanPointCE
// keeps FTP. Stellum S100 shows the same context giving two kinds when only the fourth argument
// changes, and an unknown protocol gives an empty kind.
TEST_F(TerminalLoader, DispatchTableRowsAndUnsuppliedKinds) {
  LoadContext c;
  EXPECT_EQ(LoadKind("Brevann", "SimCE", {"XMODEM", "true", 9600, 9600, false, true, false}, true, false),
            "ActiveSync");
  EXPECT_EQ(LoadKind("IntelInst", "LanPointCE", {"FTP", "true", 9600, 9600, false, true, false}, true, false), "FTP");
  EXPECT_EQ(LoadKind("Symbol", "1740", c, true, false), "HotSync");
  EXPECT_EQ(LoadKind("Symbol", "3840-46", c, true, false), "SymbolImage");
  EXPECT_EQ(LoadKind("Stellum", "S100", c, false, false), "StellumImages");
  EXPECT_EQ(LoadKind("Stellum", "S100", c, true, false), "XMODEM");
  EXPECT_EQ(LoadKind("Telxon", "960", c, true, true), "TelxonArc");
  EXPECT_EQ(LoadKind("Acme", "1", {"WHAT", "", 9600, 9600, true, false, false}, true, false), "");

  catalogue("[Brevann;SimX;Sim;*]\r\nPROTOCOL=XMODEM\r\nDnCmd=xfer /r /b115200 c:\\corvala\\%s\r\n");
  choice("Brevann", "SimX", "Sim", 5250);
  write_text(site_ / "tnvt.cf", "emul=5250;\r\n");
  CTransferList list{CTransferFile("tnvt.cf", "", TRANSFER_FILE)};
  int code = 0;
  // No procedure is registered for XMODEM yet, so the load ends with a box and IDCANCEL. Nothing
  // presses OK here: with these arguments DoModal() goes on to the load by itself.
  gui([&] { code = TestLoader(true, false, true, &list, false).DoModal(); });
  EXPECT_EQ(code, plat::IDCANCEL);
  EXPECT_NE(boxes().find("The XMODEM load is not available in this program."), std::string::npos);
  EXPECT_NE(boxes().find("Run the LD.BAT utility on the terminal."), std::string::npos);

  CTransferList seen;
  int baud = 0;
  // Stands in for the XMODEM load and records what it was given. Returning 1 reports success,
  // which turns into IDOK and the completion box.
  LoadProcedures()["XMODEM"] = [&](CTerminalLoaderDlg& dlg, const LoadContext& ctx) {
    seen = dlg.m_loadList;
    baud = ctx.serialBaud;
    return 1;
  };
  gui([&] { code = TestLoader(true, false, true, &list, false).DoModal(); });
  EXPECT_EQ(code, plat::IDOK);
  // The speed comes from the /b115200 in the catalogue's DnCmd line.
  EXPECT_EQ(baud, 115200);
  // The loader puts response.bat before the caller's files and corvala.txt after them. The same
  // list already went through the failed load, so finding each added file once also shows that the
  // caller's list was not extended by it.
  EXPECT_EQ(seen, (CTransferList{CTransferFile("response.bat", "", TRANSFER_FILE),
                                 CTransferFile("tnvt.cf", "", TRANSFER_FILE),
                                 CTransferFile("corvala.txt", "", TRANSFER_FILE)}));
  EXPECT_EQ(count(boxes(), "Transfer Complete.\\n\\n\t"), 1u);
}

}  // namespace corvtest
