// The key-map editor's view in-process: where the form puts the keys, the
// group box and the modifier rows for keyboards of every shape, every key
// of every keyboard showing its caption whole, every keyboard shown whole
// in the window at its own size and fitted to it, the grey text that marks a
// column still sending the keyboard's own value, and a mode the editor does
// not offer shown as it was read.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFontInfo>
#include <QGroupBox>
#include <QPushButton>
#include <map>
#include <set>

#include "editor_fixture.h"
#include "platform/layout_check.h"

namespace {

using namespace tamblin;
namespace fs = std::filesystem;

class View : public tamblin_test::EditorTest {
 protected:
  void SetUp() override {
    SetUpHome({"WindowsCE"});
    frame_ = std::make_unique<CMainFrame>();
    ASSERT_TRUE(frame_->NewDocument());  // the only offered keyboard, taken at once
    view_ = frame_->View();
  }
  int item(const char* value) { return view_->TransmitList(0)->findText(value, Qt::MatchExactly | Qt::MatchCaseSensitive); }
  void show(const char* keyboard) {
    CTamblinDoc* doc = frame_->Doc();
    doc->keyboard = FindKeyboard(keyboard);
    ASSERT_GE(doc->keyboard, 0) << keyboard;
    doc->work = *KeyboardTypeTable()[size_t(doc->keyboard)].keys;
    view_->OnInitialUpdate();
  }

  CTamblinView* view_ = nullptr;
};

TEST_F(View, KeysGroupBoxAndRowsArePlacedByTheirGrid) {
  for (const char* name : {"Windows CE Standard", "10x0 - 27 Key ", "Ecom i.roc ", "Unitech PA960", "Fujitsu "}) {
    SCOPED_TRACE(name);
    show(name);
    const KeyboardType& kb = KeyboardTypeTable()[size_t(FindKeyboard(name))];
    const KeyRecords& keys = *kb.keys;
    int min_col = 1 << 20, min_row = 1 << 20, right = 0, bottom = 0;
    for (const KeyRecord& k : keys) {
      min_col = std::min(min_col, k.col);
      min_row = std::min(min_row, k.row);
    }
    for (size_t i = 0; i <= size_t(kMaxKeys); ++i) {
      QPushButton* b = view_->KeyButton(int(i));
      EXPECT_EQ(b->objectName(), QString("id%1").arg(1050 + int(i)));
      if (i >= keys.size()) {
        EXPECT_TRUE(b->isHidden()) << i;
        continue;
      }
      const KeyRecord& k = keys[i];
      QRect want((k.col - min_col) * 12 + 20, (k.row - min_row) * 14 + 30, k.width * 12, k.height ? k.height * 14 : 7);
      EXPECT_EQ(b->geometry(), want) << i;
      // The caption, on one line or two (key_caption.h).
      EXPECT_EQ(b->text().remove('\n').toStdString(), k.caption);
      EXPECT_EQ(b->toolTip().toStdString(), k.caption);
      right = std::max(right, want.right() + 1);
      bottom = std::max(bottom, want.bottom() + 1);
    }
    EXPECT_EQ(view_->GroupBox()->geometry(), QRect(5, 10, right + 10, bottom + 5));
    EXPECT_EQ(view_->GroupBox()->title().toStdString(), kb.name);
    for (int j = 0; j < kColumns; ++j) {
      const bool shown = size_t(j) < kb.labels.size();
      EXPECT_EQ(!view_->RowLabel(j)->isHidden(), shown) << j;
      EXPECT_EQ(!view_->TransmitList(j)->isHidden(), shown) << j;
      if (!shown) continue;
      EXPECT_EQ(view_->RowLabel(j)->x(), right + 31);
      std::string label = kb.labels[size_t(j)];
      label.erase(0, label.find_first_not_of(' '));
      EXPECT_EQ(view_->RowLabel(j)->text().toStdString(), label);
      EXPECT_EQ(view_->TransmitList(j)->count(), 460);
      EXPECT_EQ(view_->ModeList(j)->isEnabled(), !keys[0].xmit[size_t(j)].empty());
    }
    // The first key is selected.
    EXPECT_EQ(view_->SelectedKey(), 0);
  }
}

TEST_F(View, GreyTextMarksTheKeyboardsOwnValue) {
  show("Windows CE Standard");
  view_->SelectKey(1);  // F1
  CTamblinDoc* doc = frame_->Doc();
  doc->SetModifiedFlag(false);
  auto grey = [&](int row) {
    return view_->TransmitList(row)->palette().color(QPalette::ButtonText) == QColor(150, 150, 150);
  };
  EXPECT_TRUE(view_->IsGrey(1));
  EXPECT_TRUE(grey(1));
  view_->OnTransmitChanged(1, item("pf3"));
  EXPECT_TRUE(doc->IsModified());
  EXPECT_FALSE(view_->IsGrey(1));
  EXPECT_FALSE(grey(1));
  EXPECT_EQ(doc->work[1].xmit[1], "pf3");
  EXPECT_EQ(doc->work[1].mode[1], "xmit");
  // Choosing the keyboard's own value again keeps it black: it is a
  // remap now (with its mode); "<default>" makes it the built-in one.
  view_->OnTransmitChanged(1, item("pf1"));
  EXPECT_EQ(doc->work[1].mode[1], "xmit");
  view_->OnModeChanged(1, view_->ModeList(1)->findText("noop"));
  EXPECT_EQ(doc->work[1].mode[1], "noop");
  view_->OnTransmitChanged(1, item("<default>"));
  EXPECT_TRUE(view_->IsGrey(1));
  EXPECT_TRUE(grey(1));
  EXPECT_EQ(doc->work[1].xmit[1], "pf1");
  EXPECT_EQ(doc->work[1].mode[1], "");
  EXPECT_EQ(view_->TransmitList(1)->currentText(), "pf1");
  EXPECT_EQ(view_->ModeList(1)->currentIndex(), -1);
  EXPECT_TRUE(view_->ModeList(1)->isEnabled());
  // A column with a scan code and no value of its own: "<default>" leaves
  // it empty with its mode list off.
  size_t ctl_c_less = 0;
  while (ctl_c_less < doc->work.size() &&
         !(doc->work[ctl_c_less].scan[4] != 0 && doc->work[ctl_c_less].xmit[4].empty()))
    ++ctl_c_less;
  if (ctl_c_less < doc->work.size()) {
    view_->SelectKey(int(ctl_c_less));
    view_->OnTransmitChanged(4, item("0x41"));
    view_->OnTransmitChanged(4, item("<default>"));
    EXPECT_EQ(view_->TransmitList(4)->currentIndex(), -1);
    EXPECT_FALSE(view_->ModeList(4)->isEnabled());
  }
}

TEST_F(View, AModeTheEditorDoesNotOfferShowsAsItsOwnEntry) {
  zeltest::write_text(site_ / "ext.cfk", "#Windows CE Standard\r\n0x0118=pf3,exten;\r\n0x0100=0xff,xmit;\r\n");
  ASSERT_TRUE(frame_->OpenDocumentFile((site_ / "ext.cfk").string()));
  view_->SelectKey(1);  // F1
  EXPECT_EQ(view_->TransmitList(0)->currentText(), "0xFF");
  EXPECT_EQ(view_->ModeList(0)->currentText(), "xmit");
  QComboBox* modes = view_->ModeList(1);
  EXPECT_EQ(view_->TransmitList(1)->currentText(), "pf3");
  EXPECT_EQ(modes->currentText(), "exten");
  EXPECT_TRUE(modes->isEnabled());
  std::vector<std::string> items;
  for (int i = 0; i < modes->count(); ++i) items.push_back(modes->itemText(i).toStdString());
  EXPECT_EQ(items, (std::vector<std::string>{"xmit", "noop", "edleft", "edrite", "edbksp", "edeeof", "edefld",
                                             "lhelp", "scan", "exten"}));
  // Picked again it stays; the file is saved as it was read.
  view_->OnModeChanged(1, modes->findText("exten"));
  EXPECT_EQ(frame_->Doc()->work[1].mode[1], "exten");
  ASSERT_TRUE(frame_->Doc()->DoFileSave());
  EXPECT_EQ(zeltest::read_text(site_ / "ext.cfk"), "#Windows CE Standard\r\n0x0118=pf3,exten;\r\n0x0100=0xff,xmit;\r\n");
  // Another mode replaces it in its line.
  view_->OnModeChanged(1, modes->findText("noop"));
  ASSERT_TRUE(frame_->Doc()->DoFileSave());
  EXPECT_EQ(zeltest::read_text(site_ / "ext.cfk"), "#Windows CE Standard\r\n0x0118=pf3,noop;\r\n0x0100=0xff,xmit;\r\n");
  view_->SelectKey(1);
  EXPECT_EQ(modes->count(), 9);
}

// Every key of every keyboard shows its caption whole, as the layout check
// (devctl layout) measures it, also while selected; a long caption is broken
// only where a new word of it begins, and a short one keeps the picture's
// own font.
TEST_F(View, EveryKeyShowsItsWholeCaption) {
  frame_->show();
  const std::map<std::string, std::set<std::string>> shapes = {
      {"KPEnter", {"KPEnter", "KP\nEnter"}}, {"NumLk", {"NumLk", "Num\nLk"}},
      {"DevCncl", {"DevCncl", "Dev\nCncl"}}, {"FldExit", {"FldExit", "Fld\nExit"}},
      {"Redraw", {"Redraw"}},                 {"Ctl-C", {"Ctl-C", "Ctl-\nC"}}};
  QFont picture = view_->KeyButton(0)->parentWidget()->font();
  picture.setPointSize(6);
  const int picture_px = QFontInfo(picture).pixelSize();
  std::set<std::string> seen;
  for (const KeyboardType& kb : KeyboardTypeTable()) {
    SCOPED_TRACE(kb.name);
    show(kb.name.c_str());
    for (const std::string& f : plat::layout::faults(frame_.get()))
      if (f.rfind("cut:", 0) == 0) ADD_FAILURE() << f;
    for (size_t i = 0; i < kb.keys->size() && i < size_t(kMaxKeys); ++i) {
      const std::string& caption = (*kb.keys)[i].caption;
      QPushButton* b = view_->KeyButton(int(i));
      const std::string text = b->text().toStdString();
      if (auto it = shapes.find(caption); it != shapes.end()) {
        EXPECT_TRUE(it->second.count(text)) << caption << " shown as " << text;
        seen.insert(caption);
      }
      if (caption == "Esc" || caption == "F1" || caption == "A") {
        EXPECT_EQ(text, caption);
        EXPECT_EQ(QFontInfo(b->font()).pixelSize(), picture_px) << caption;
      }
    }
  }
  EXPECT_EQ(seen.size(), shapes.size());
  // Selected, a key keeps its caption whole.
  show("Windows CE Standard");
  for (int i = 0; i < int(frame_->Doc()->work.size()) && i < kMaxKeys; i += 7) view_->SelectKey(i);
  for (const std::string& f : plat::layout::faults(frame_.get()))
    if (f.rfind("cut:", 0) == 0) ADD_FAILURE() << f;
}

// At the window's own size (no place stored) every keyboard of the table
// shows whole: the view cuts no part of its form at the right or at the
// bottom, and the layout check (devctl layout) finds the view whole; the
// window fitted to a keyboard, as the program fits it at start, shows that
// keyboard whole too. With TAMBLIN_SHOTS naming a folder, the window with
// the "Windows Standard" keyboard is pictured there at both sizes.
TEST_F(View, EveryKeyboardShowsWholeInTheWindowAtItsOwnSizeAndFitted) {
  frame_->show();
  const QSize own = frame_->size();
  auto whole = [&](const std::string& shot) {
    QApplication::processEvents();
    EXPECT_LE(view_->widget()->width(), view_->viewport()->width());
    EXPECT_LE(view_->widget()->height(), view_->viewport()->height());
    for (const std::string& f : plat::layout::faults(frame_.get()))
      if (f.find(" view ") != std::string::npos) ADD_FAILURE() << f;
    if (const char* dir = std::getenv("TAMBLIN_SHOTS"); dir && !shot.empty())
      frame_->grab().save(QString(dir) + "/" + QString::fromStdString(shot) + ".png");
  };
  for (const KeyboardType& kb : KeyboardTypeTable()) {
    SCOPED_TRACE(kb.name);
    show(kb.name.c_str());
    EXPECT_EQ(frame_->size(), own);
    whole(kb.name == "Windows Standard" ? "windows-standard-own-size" : "");
  }
  for (const KeyboardType& kb : KeyboardTypeTable()) {
    SCOPED_TRACE(kb.name + ", fitted");
    show(kb.name.c_str());
    frame_->FitToKeyboard();
    whole(kb.name == "Windows Standard" ? "windows-standard-fitted" : "");
  }
}

}  // namespace
