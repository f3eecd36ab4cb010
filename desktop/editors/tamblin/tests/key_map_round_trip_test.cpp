// Key maps a person wrote, opened in the key-map editor's real window,
// saved with nothing changed and with one key changed as a person changes
// it (the key's button clicked, a value picked in a column's list, File >
// Save), and read before and after by the hand-held's own set-up
// (`engtool setup --cfk`, the entries it sends the terminal and the lines it
// refuses): a save without a change gives the file back byte for byte; after
// the change that key reads as set, every other key as before, the refused
// lines stay refused, and the file is the one written below: every other line
// byte for byte in its place.
#include <gtest/gtest.h>
#include <QComboBox>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <map>

#include "editor_fixture.h"
#include "zeltest/tool_run.h"

namespace {

using namespace tamblin;
namespace fs = std::filesystem;

// What the hand-held makes of a key map: the entries in the order sent and
// the lines refused.
struct Reading {
  std::vector<std::array<int, 3>> entries;  // key, type, value
  std::vector<std::string> refused;
  // The last entry for each key: what the terminal ends up with.
  std::map<int, std::array<int, 2>> Last() const {
    std::map<int, std::array<int, 2>> out;
    for (const auto& e : entries) out[e[0]] = {e[1], e[2]};
    return out;
  }
};

Reading HandHeldReads(const fs::path& cf, const fs::path& cfk) {
  Reading r;
  zeltest::ToolRun run(std::getenv("ENGTOOL"), {"setup", "--cf", cf.string(), "--cfk", cfk.string()});
  while (auto line = run.line()) {
    if (line->rfind("refused line: ", 0) == 0) r.refused.push_back(line->substr(14));
    if (line->rfind("H - key-table", 0) != 0) continue;
    for (size_t at = line->find("[key="); at != std::string::npos; at = line->find("[key=", at + 1)) {
      int key = 0, type = 0, value = 0;
      if (std::sscanf(line->c_str() + at, "[key=%d type=%d value=%d]", &key, &type, &value) == 3)
        r.entries.push_back({key, type, value});
    }
  }
  EXPECT_EQ(run.wait(), 0);
  return r;
}

// One hand-written file and one change. The keys are those of "Windows CE
// Standard" (F1, the second key, sends 0x100, 0x118, 0x130 and 0x19C in
// its first four columns) unless the row names another keyboard.
struct Row {
  const char* what;
  std::string text;
  int key;            // the key's place on the keyboard (its button)
  int column;         // the modifier row whose lists change
  const char* value;  // picked in the transmit list; null: left as it is
  const char* mode;   // then picked in the mode list; null: the first offered
  int scan;           // the scan code the change sets
  std::array<int, 2> reads;  // type and value the hand-held then reads; {-1, -1}: no entry
  std::string saved;
};

// Failure output names the row.
void PrintTo(const Row& row, std::ostream* os) { *os << '"' << row.what << '"'; }

const std::string kHead = "#Windows CE Standard\r\n";
const std::string kPad(84, ' ');  // fills a line's first read to 100 characters

const Row kRows[] = {
    {"a byte in lower case, another key changed", kHead + "0x0118=0xff,xmit;\r\n", 1, 0, "pf5", nullptr, 0x100,
     {1, 133}, kHead + "0x0118=0xff,xmit;\r\n0x0100=pf5,xmit;\r\n"},
    {"a byte in lower case, its mode changed", kHead + "0x0118=0xff,xmit;\r\n", 1, 1, nullptr, "local", 0x118,
     {0, 255}, kHead + "0x0118=0xFF,local;\r\n"},
    {"a byte with a leading zero", kHead + "0x0118=0x0a,local;\r\n", 1, 1, "pf5", nullptr, 0x118, {1, 133},
     kHead + "0x0118=pf5,xmit;\r\n"},
    {"0X before the key and the byte", kHead + "0X0118=0X41,xmit;\r\n", 1, 0, "pf5", nullptr, 0x100, {1, 133},
     kHead + "0X0118=0X41,xmit;\r\n0x0100=pf5,xmit;\r\n"},
    {"modes the editor does not offer", kHead + "0x0118=pf3,exten;\r\n0x0100=pf4,xlat;\r\n", 1, 2, "<none>",
     nullptr, 0x130, {5, 0}, kHead + "0x0118=pf3,exten;\r\n0x0100=pf4,xlat;\r\n0x0130=null,noop;\r\n"},
    {"a scan code no key has", kHead + "0x01FF=pf1,xmit;\r\n", 1, 1, "pf5", nullptr, 0x118, {1, 133},
     kHead + "0x01FF=pf1,xmit;\r\n0x0118=pf5,xmit;\r\n"},
    {"<none> as written", kHead + "0x0118=<none>,noop;\r\n", 1, 0, "pf5", nullptr, 0x100, {1, 133},
     kHead + "0x0118=<none>,noop;\r\n0x0100=pf5,xmit;\r\n"},
    {"lines the hand-held refuses", kHead + "0x0118=Pf9,xmit;\r\n0x0100=<default>,xmit;\r\n", 1, 1, "pf5", nullptr,
     0x118, {1, 133}, kHead + "0x0118=Pf9,xmit;\r\n0x0100=<default>,xmit;\r\n0x0118=pf5,xmit;\r\n"},
    {"a comment before the keyboard's name", "# site map\r\n" + kHead + "0x0118=pf3,xmit;\r\n", 1, 1, "<default>",
     nullptr, 0x118, {-1, -1}, "# site map\r\n" + kHead},
    {"a blank after the keyboard's name", "#Windows CE Standard \r\n0x0118=pf3,xmit;\r\n", 1, 1, "pf5", nullptr,
     0x118, {1, 133}, "#Windows CE Standard \r\n0x0118=pf5,xmit;\r\n"},
    {"a key set twice", kHead + "0x0118=pf3,xmit;\r\n0x0118=pf4,xmit;\r\n", 1, 1, "pf5", nullptr, 0x118, {1, 133},
     kHead + "0x0118=pf3,xmit;\r\n0x0118=pf5,xmit;\r\n"},
    {"LF ends and no end on the last line", "#Windows CE Standard\n0x0118=pf3,xmit;", 1, 0, "pf5", nullptr, 0x100,
     {1, 133}, "#Windows CE Standard\n0x0118=pf3,xmit;\n0x0100=pf5,xmit;\n"},
    {"a last line without its end nor its \";\", a line added after it", kHead + "0x0118=pf3,xmit", 1, 0, "pf5",
     nullptr, 0x100, {1, 133}, kHead + "0x0118=pf3,xmit\r\n0x0100=pf5,xmit;\r\n"},
    {"a lone CR inside a line, which the hand-held reads as part of it", kHead + "0x0118=pf3,xmit;\r0x0130=pf4,xmit;\r\n",
     1, 0, "pf5", nullptr, 0x100, {1, 133}, kHead + "0x0118=pf3,xmit;\r0x0130=pf4,xmit;\r\n0x0100=pf5,xmit;\r\n"},
    {"a line longer than the hand-held reads at once", kHead + "0x0118=pf3,xmit;" + kPad + "0x0100=pf4,xmit;\r\n",
     1, 0, "<default>", nullptr, 0x100, {-1, -1}, kHead + "0x0118=pf3,xmit;" + kPad + "\r\n"},
    {"no keyboard named: the user says which", "0x0118=pf3,xmit;\r\n", 1, 0, "pf5", nullptr, 0x100, {1, 133},
     kHead + "0x0118=pf3,xmit;\r\n0x0100=pf5,xmit;\r\n"},
    {"the keyboard's name without its trailing blank", "#10x0 - 27 Key\r\n0x006E=pf3,xmit;\r\n", 0, 2, "pf5",
     nullptr, 0x6E, {1, 133}, "#10x0 - 27 Key\r\n0x006E=pf5,xmit;\r\n"},
};

class KeyMapRoundTrip : public tamblin_test::EditorTest, public ::testing::WithParamInterface<Row> {
 protected:
  void SetUp() override {
    if (!std::getenv("ENGTOOL")) GTEST_SKIP() << "ENGTOOL is set by ctest";
    SetUpHome({"WindowsCE", "Symbol"});
    zeltest::write_text(site_ / "tnvt.cf", "emul=5250;\r\n");
  }
  // Opens the file in the window (made at the first); a keyboard question
  // is answered with "Windows CE Standard".
  void Open(const fs::path& file) {
    if (!frame_) frame_ = std::make_unique<CMainFrame>();
    frame_->show();
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
      auto* dlg = qobject_cast<CKeyboardDlg*>(QApplication::activeModalWidget());
      if (!dlg) return;
      auto* list = dlg->findChild<QListWidget*>("id1201");
      auto found = list->findItems("Windows CE Standard", Qt::MatchExactly);
      if (!found.isEmpty()) list->setCurrentItem(found.front());
      QTest::mouseClick(dlg->findChild<QPushButton*>("id1"), Qt::LeftButton);
    });
    answer.start(10);
    ASSERT_TRUE(frame_->OpenDocumentFile(file.string()));
  }
  // File > Save, as the menu gives it.
  void Save() {
    QAction* save = frame_->FindCommand(ID_FILE_SAVE);
    ASSERT_TRUE(save);
    save->trigger();
    EXPECT_FALSE(frame_->Doc()->IsModified());
  }
  // Picks an entry of a list as a person does.
  static void Pick(QComboBox* list, const char* text) {
    const int at = list->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    ASSERT_GE(at, 0) << text;
    ASSERT_TRUE(list->isEnabled()) << text;
    list->setCurrentIndex(at);
    emit list->activated(at);
  }

};

TEST_P(KeyMapRoundTrip, UntouchedKeysReadTheSameAndTheChangedOneAsSet) {
  const Row& row = GetParam();
  const fs::path file = site_ / "keys.cfk";
  zeltest::write_text(file, row.text);
  const Reading before = HandHeldReads(site_ / "tnvt.cf", file);

  // Saved with nothing changed: the same bytes (so the same reading).
  Open(file);
  Save();
  EXPECT_EQ(zeltest::read_text(file), row.text);

  // Saved with one change.
  zeltest::write_text(file, row.text);
  Open(file);
  CTamblinView* view = frame_->View();
  QTest::mouseClick(view->KeyButton(row.key), Qt::LeftButton);
  ASSERT_EQ(view->SelectedKey(), row.key);
  if (row.value) Pick(view->TransmitList(row.column), row.value);
  if (row.mode) Pick(view->ModeList(row.column), row.mode);
  ASSERT_TRUE(frame_->Doc()->IsModified());
  Save();
  EXPECT_EQ(zeltest::read_text(file), row.saved);
  const Reading after = HandHeldReads(site_ / "tnvt.cf", file);
  auto was = before.Last(), now = after.Last();
  if (row.reads[0] < 0) {
    EXPECT_EQ(now.count(row.scan), 0u);
  } else {
    ASSERT_EQ(now.count(row.scan), 1u);
    EXPECT_EQ(now[row.scan], row.reads);
  }
  was.erase(row.scan);
  now.erase(row.scan);
  EXPECT_EQ(now, was);
  EXPECT_EQ(after.refused, before.refused);
}

INSTANTIATE_TEST_SUITE_P(HandWrittenFiles, KeyMapRoundTrip, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           std::string name = info.param.what;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return std::to_string(info.index) + "_" + name;
                         });

}  // namespace
