// The layout check on small windows made to fail it one way each (controls
// over each other, a control outside its box, a field too narrow for its
// largest value, a cut caption, a cut tab row, a title wider than its
// window) and on the same windows laid out properly; and a message box,
// which is made as wide as its title. Push buttons drawn as a keyboard's
// keys in a scrolled picture: a caption cut across or down is named. A
// field that shows its value cut (an address field one digit short) and a
// scroll area that cuts its content at the right are named.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QHeaderView>
#include <QScrollBar>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <memory>

#include "platform/layout_check.h"

namespace {

QApplication* app() {
  static int argc = 1;
  static char name[] = "layout_check_test";
  static char* argv[] = {name, nullptr};
  static auto* a = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return a;
}

// Whether a fault line beginning with `kind` names `what`.
bool has(const std::vector<std::string>& faults, const std::string& kind, const std::string& what) {
  for (const std::string& f : faults)
    if (f.rfind(kind, 0) == 0 && f.find(what) != std::string::npos) return true;
  return false;
}

std::string all(const std::vector<std::string>& faults) {
  std::string out;
  for (const std::string& f : faults) out += f + "\n";
  return out;
}

std::vector<std::string> shown_faults(QWidget* w) {
  w->show();
  QApplication::processEvents();
  return plat::layout::faults(w);
}

TEST(LayoutCheck, EachFaultIsFoundAndALaidOutWindowPasses) {
  app();
  // Placed by hand, one fault each.
  QWidget bad;
  bad.setWindowTitle("Bad");
  bad.resize(300, 200);
  auto* a = new QLabel("First", &bad);
  a->setObjectName("first");
  a->setGeometry(10, 10, 100, 20);
  auto* b = new QCheckBox("Second", &bad);
  b->setObjectName("second");
  b->setGeometry(50, 15, 100, 20);  // over "first"
  auto* box = new QGroupBox("Box", &bad);
  box->setGeometry(10, 60, 120, 60);
  auto* inside = new QLineEdit(box);
  inside->setObjectName("beyond");
  inside->setGeometry(60, 20, 100, 24);  // past the box's right edge
  auto* digits = new QLineEdit(&bad);
  digits->setObjectName("digits");
  digits->setMaxLength(5);
  digits->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), digits));
  digits->setGeometry(150, 60, 30, 24);  // too narrow for 99999
  auto* spin = new QSpinBox(&bad);
  spin->setObjectName("spin");
  spin->setRange(0, 5000);
  spin->setGeometry(200, 60, 40, 24);
  auto* cut = new QLabel("A caption much too long for its place", &bad);
  cut->setObjectName("cut");
  cut->setGeometry(10, 130, 60, 20);
  auto* tabs = new QTabWidget(&bad);
  tabs->setGeometry(150, 100, 90, 80);
  for (const char* t : {"Keyboard", "Display", "Scanner", "Misc"}) tabs->addTab(new QWidget, t);
  // A group box drawn around controls beside it holds those whole within
  // it; one that only half covers a control overlaps it.
  auto* frame_box = new QGroupBox("Frame", &bad);
  frame_box->setGeometry(10, 155, 130, 40);
  auto* framed = new QCheckBox("In", &bad);
  framed->setObjectName("framed");
  framed->setGeometry(20, 170, 40, 20);
  auto* half = new QCheckBox("Half", &bad);
  half->setObjectName("half");
  half->setGeometry(120, 170, 60, 20);
  frame_box->lower();
  std::vector<std::string> f = shown_faults(&bad);
  EXPECT_FALSE(has(f, "overlap:", "framed")) << all(f);
  EXPECT_TRUE(has(f, "overlap:", "half")) << all(f);
  EXPECT_TRUE(has(f, "overlap:", "first")) << all(f);
  EXPECT_TRUE(has(f, "outside:", "beyond")) << all(f);
  EXPECT_TRUE(has(f, "narrow:", "digits")) << all(f);
  EXPECT_TRUE(has(f, "narrow:", "spin")) << all(f);
  EXPECT_TRUE(has(f, "cut:", "cut")) << all(f);
  EXPECT_TRUE(has(f, "cut: tab row", "")) << all(f);

  // The same controls laid out by layouts, in a window wide enough.
  QWidget good;
  good.setWindowTitle("Good");
  auto* v = new QVBoxLayout(&good);
  v->addWidget(new QLabel("First"));
  v->addWidget(new QCheckBox("Second"));
  auto* gbox = new QGroupBox("Box");
  auto* gv = new QVBoxLayout(gbox);
  auto* e = new QLineEdit;
  e->setMaxLength(5);
  e->setValidator(new QIntValidator(0, 99999, e));
  e->setMinimumWidth(e->fontMetrics().horizontalAdvance("99999") + 20);
  gv->addWidget(e);
  v->addWidget(gbox);
  auto* s = new QSpinBox;
  s->setRange(0, 5000);
  v->addWidget(s);
  v->addWidget(new QLabel("A caption much too long for its place"));
  auto* t2 = new QTabWidget;
  for (const char* t : {"Keyboard", "Display", "Scanner", "Misc"}) t2->addTab(new QWidget, t);
  // A tab widget may scroll its tabs: the window gives it room for all.
  t2->setMinimumWidth(t2->tabBar()->sizeHint().width() + 8);
  v->addWidget(t2);
  f = shown_faults(&good);
  EXPECT_TRUE(f.empty()) << all(f);

  // A window narrower than its title.
  QWidget titled;
  titled.setWindowTitle("A title far wider than the window it stands on");
  titled.resize(120, 60);
  f = shown_faults(&titled);
  EXPECT_TRUE(has(f, "cut: window title", "A title")) << all(f);
}

// The field's own widest text wins over what its validator allows.
TEST(LayoutCheck, TheWidestTextPropertyNamesTheLargestValue) {
  app();
  QLineEdit e;
  e.setProperty(plat::layout::kWidestProperty, "4096");
  EXPECT_EQ(plat::layout::needed_text_width(&e), e.fontMetrics().horizontalAdvance("4096"));
  QLineEdit free_text;  // long free text scrolls: nothing to check
  EXPECT_EQ(plat::layout::needed_text_width(&free_text), 0);
}

// A tree's shown labels: one cut by a narrow view (or by the view scrolled
// sideways) is named; one under a collapsed item is not looked at; a view
// as wide as its labels passes.
TEST(LayoutCheck, ATreeShowsEveryShownLabelWhole) {
  app();
  QWidget w;
  w.setWindowTitle("Tree");
  auto* v = new QVBoxLayout(&w);
  auto* tree = new QTreeWidget;
  tree->setObjectName("tree");
  tree->setHeaderHidden(true);
  v->addWidget(tree);
  auto* top = new QTreeWidgetItem(tree, {"Top"});
  auto* open = new QTreeWidgetItem(top, {"An open branch with a rather long label"});
  auto* hidden = new QTreeWidgetItem(tree, {"Closed"});
  new QTreeWidgetItem(hidden, {"Below a closed branch, a label far longer than any other here"});
  top->setExpanded(true);
  tree->resizeColumnToContents(0);
  tree->setFixedWidth(120);
  std::vector<std::string> f = shown_faults(&w);
  EXPECT_TRUE(has(f, "cut: tree item", "An open branch")) << all(f);
  EXPECT_FALSE(has(f, "cut: tree item", "Below a closed")) << all(f);
  EXPECT_FALSE(has(f, "cut: tree item", "\"Top\"")) << all(f);

  // Wide enough for what is shown, but scrolled sideways: the start is cut.
  tree->setFixedWidth(static_cast<QAbstractItemView*>(tree)->sizeHintForColumn(0) + 2 * tree->frameWidth() + 40);
  QApplication::processEvents();
  f = plat::layout::faults(&w);
  EXPECT_TRUE(f.empty()) << all(f);
  tree->header()->setStretchLastSection(false);
  tree->setColumnWidth(0, 2000);
  QApplication::processEvents();
  tree->horizontalScrollBar()->setValue(60);
  QApplication::processEvents();
  f = plat::layout::faults(&w);
  EXPECT_TRUE(has(f, "cut: tree item", "Top")) << all(f);

  // The closed branch opened shows its long label cut until the view widens.
  tree->horizontalScrollBar()->setValue(0);
  tree->header()->setStretchLastSection(true);
  tree->setColumnWidth(0, 10);
  hidden->setExpanded(true);
  tree->resizeColumnToContents(0);
  QApplication::processEvents();
  f = plat::layout::faults(&w);
  EXPECT_TRUE(has(f, "cut: tree item", "Below a closed")) << all(f);
  tree->setFixedWidth(static_cast<QAbstractItemView*>(tree)->sizeHintForColumn(0) + 2 * tree->frameWidth() + 40);
  QApplication::processEvents();
  f = plat::layout::faults(&w);
  EXPECT_TRUE(f.empty()) << all(f);
  (void)open;
}

// Keys of a keyboard picture: push buttons of fixed size in a scroll area,
// each caption on one line or two in a font of its own. A caption wider or
// taller than where the button's style draws it is cut, inside the scrolled
// picture as in the window itself; one that fits is not, to the pixel (a
// key with a one-pixel border and no padding draws its text in all but
// that border). Buttons over each other in the picture are the picture's
// business.
TEST(LayoutCheck, APushButtonShowsItsWholeCaptionAcrossAndDownAlsoInAScrolledPicture) {
  app();
  constexpr const char* kKey = "QPushButton { border: 1px solid #808080; padding: 0px; }";
  const struct {
    const char* name;
    const char* text;
    int extra_width, extra_height;  // beside what the caption needs
    bool cut;
  } cases[] = {
      {"wide_one_line", "KPEnter", 2, 2, false},
      {"narrow_one_line", "KPEnter", 1, 2, true},
      {"half_width", "NumLk", -14, 2, true},
      {"two_lines", "KP\nEnter", 2, 2, false},
      {"two_lines_narrow", "KP\nEnter", 1, 2, true},
      {"two_lines_short", "KP\nEnter", 2, 1, true},
      {"one_line_in_a_half_key", "KP\nEnter", 2, -10, true},
  };
  for (bool scrolled : {true, false}) {
    SCOPED_TRACE(scrolled ? "in a scroll area" : "in the window");
    QWidget w;
    w.setWindowTitle("Keys");
    w.resize(400, 300);
    auto* picture = new QWidget;
    picture->resize(300, 400);
    if (scrolled) {
      auto* area = new QScrollArea(&w);
      area->setGeometry(0, 0, 400, 300);
      area->setWidget(picture);
    } else {
      picture->setParent(&w);
    }
    int y = 10;
    for (const auto& c : cases) {
      auto* key = new QPushButton(c.text, picture);
      key->setObjectName(c.name);
      key->setStyleSheet(kKey);
      QFont f = key->font();
      f.setPixelSize(8);
      key->setFont(f);
      const QSize need = key->fontMetrics().size(Qt::TextShowMnemonic, c.text);
      key->setGeometry(10, y, need.width() + c.extra_width, need.height() + c.extra_height);
      y += key->height() + 4;
    }
    // A plain button in the style's own look keeps room beside its text.
    auto* plain = new QPushButton("Pause", picture);
    plain->setObjectName("plain_tight");
    plain->setGeometry(200, 10, plain->fontMetrics().horizontalAdvance("Pause") + 2, 30);
    // Two keys over each other, and a cut label, in the picture.
    auto* over = new QPushButton("A", picture);
    over->setObjectName("over");
    over->setGeometry(200, 50, 60, 30);
    (new QPushButton("B", picture))->setGeometry(220, 60, 60, 30);
    auto* label = new QLabel("A label far too long for its place", picture);
    label->setObjectName("label");
    label->setGeometry(200, 100, 40, 20);
    std::vector<std::string> f = shown_faults(&w);
    for (const auto& c : cases) EXPECT_EQ(has(f, "cut:", std::string(c.name) + " "), c.cut) << c.name << "\n" << all(f);
    EXPECT_TRUE(has(f, "cut:", "plain_tight")) << all(f);
    EXPECT_TRUE(has(f, "cut:", "label")) << all(f);
    EXPECT_EQ(has(f, "overlap:", "over"), !scrolled) << all(f);
  }
}

// Fields that hold a value show the value they hold whole: an address
// field of 15 characters one digit too narrow for "255.255.255.255" is cut
// (its largest value is no rule's to measure), as wide as the text it is
// not; free text scrolls; a field with an input mask is measured by the
// mask. A scroll area whose content is wider than its view cuts it at the
// right, also when its content keeps a minimum width of its own.
TEST(LayoutCheck, AFieldShowsTheValueItHoldsAndAScrollAreaItsWholeWidth) {
  app();
  const QString address = "255.255.255.255";
  const struct {
    const char* name;
    int max_length;  // 0: the default
    const char* mask;
    bool validator;
    QString text;
    int extra;       // pixels of text room beside what the text needs
    const char* fault;  // the fault line's kind, or null for none
  } fields[] = {
      {"address_short", 15, "", false, address, -1, "cut:"},
      {"address_fits", 15, "", false, address, 0, nullptr},
      {"value_of_32", 32, "", false, QString(32, 'x'), -1, "cut:"},
      {"free_text", 0, "", false, QString(60, 'x'), -200, nullptr},
      {"long_free_text", 64, "", false, QString(60, 'x'), -200, nullptr},
      {"long_with_validator", 64, "", true, QString(60, '1'), -200, "cut:"},
      {"masked_short", 0, "000.000.000.000;_", false, "", -1, "narrow:"},
      {"masked_fits", 0, "000.000.000.000;_", false, "", 0, nullptr},
  };
  QWidget w;
  w.setWindowTitle("Fields");
  w.resize(900, 40 * int(std::size(fields)) + 400);
  int y = 10;
  for (const auto& c : fields) {
    auto* e = new QLineEdit(&w);
    e->setObjectName(c.name);
    if (c.max_length) e->setMaxLength(c.max_length);
    if (*c.mask) e->setInputMask(c.mask);
    if (c.validator) e->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), e));
    e->setText(c.text);
    const QString measured = *c.mask ? QString("999.999.999.999") : c.text;
    e->resize(400, e->sizeHint().height());
    const int frame = 400 - plat::layout::text_room(e);
    e->setGeometry(10, y, e->fontMetrics().horizontalAdvance(measured) + frame + c.extra, e->height());
    y += 40;
  }
  // Scroll areas: a picture wider than the view, one that fits, and a
  // resizable one whose content will not shrink below its minimum.
  const struct {
    const char* name;
    int content;
    bool resizable;
    bool cut;
  } areas[] = {{"wide_picture", 300, false, true}, {"narrow_picture", 150, false, false},
               {"resizable_with_minimum", 300, true, true}, {"resizable", 0, true, false}};
  int x = 10;
  for (const auto& c : areas) {
    auto* area = new QScrollArea(&w);
    area->setObjectName(c.name);
    area->setGeometry(x, y, 200, 150);
    auto* picture = new QWidget;
    if (c.resizable) picture->setMinimumWidth(c.content);
    else picture->resize(c.content, 100);
    area->setWidgetResizable(c.resizable);
    area->setWidget(picture);
    x += 210;
  }
  const std::vector<std::string> f = shown_faults(&w);
  for (const auto& c : fields) {
    for (const char* kind : {"cut:", "narrow:"}) {
      const bool expected = c.fault && std::string(c.fault) == kind;
      EXPECT_EQ(has(f, kind, std::string(c.name) + " "), expected) << c.name << " " << kind << "\n" << all(f);
    }
  }
  for (const auto& c : areas) EXPECT_EQ(has(f, "cut:", std::string(c.name) + " "), c.cut) << c.name << "\n" << all(f);
  EXPECT_TRUE(has(f, "cut:", "address_short shows")) << all(f);
}

}  // namespace
