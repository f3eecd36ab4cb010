// Layout check (see layout_check.h).
#include "platform/layout_check.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QSizeGrip>
#include <QSpinBox>
#include <QSplitterHandle>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionFrame>
#include <QTabBar>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>

namespace plat::layout {

namespace {

struct Item {
  QWidget* w;
  QRect r;     // in the window's coordinates
  bool box;    // a group box: holds controls of its own
};

std::string u8(const QString& s) { return s.toUtf8().toStdString(); }

std::string describe(QWidget* w) {
  QString text;
  if (auto* l = qobject_cast<QLabel*>(w)) text = l->text();
  else if (auto* b = qobject_cast<QAbstractButton*>(w)) text = b->text();
  else if (auto* g = qobject_cast<QGroupBox*>(w)) text = g->title();
  std::string out = w->objectName().isEmpty() ? w->metaObject()->className() : u8(w->objectName());
  if (!text.isEmpty()) out += " \"" + u8(text.simplified()) + "\"";
  return out;
}

std::string rect_text(const QRect& r) {
  return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
         std::to_string(r.height());
}

// A control that is looked at as one piece (its own children are its parts).
bool is_leaf(QWidget* w) {
  if (qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) ||
      qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QComboBox*>(w) || qobject_cast<QAbstractScrollArea*>(w) ||
      qobject_cast<QAbstractSlider*>(w) || qobject_cast<QProgressBar*>(w) || qobject_cast<QMenuBar*>(w) ||
      qobject_cast<QToolBar*>(w) || qobject_cast<QTabBar*>(w) || qobject_cast<QSizeGrip*>(w))
    return true;
  // A widget that draws itself (no shown widgets inside) is a control too.
  for (QObject* o : w->children())
    if (auto* c = qobject_cast<QWidget*>(o); c && !c->isWindow() && !c->isHidden()) return false;
  return true;
}

// The shown labels and buttons of what a scroll area scrolls (a picture
// drawn as buttons, a page of labels): their place is the scroll area's
// business, their captions are not.
void collect_scrolled(QWidget* top, QWidget* w, std::vector<QWidget*>& captioned) {
  for (QObject* o : w->children()) {
    auto* c = qobject_cast<QWidget*>(o);
    if (!c || c->isWindow() || !c->isVisibleTo(top) || c->size().isEmpty()) continue;
    if (qobject_cast<QLabel*>(c) || qobject_cast<QAbstractButton*>(c)) captioned.push_back(c);
    else if (!qobject_cast<QAbstractItemView*>(c)) collect_scrolled(top, c, captioned);
  }
}

void collect(QWidget* top, QWidget* w, const QRect& clip, std::vector<Item>& items, std::vector<QWidget*>& scrolled,
             std::vector<std::string>& out) {
  for (QObject* o : w->children()) {
    auto* c = qobject_cast<QWidget*>(o);
    if (!c || c->isWindow() || !c->isVisibleTo(top) || qobject_cast<QSplitterHandle*>(c)) continue;
    QRect r(c->mapTo(top, QPoint(0, 0)), c->size());
    if (r.isEmpty()) continue;
    bool leaf = is_leaf(c);
    bool box = qobject_cast<QGroupBox*>(c) != nullptr;
    if (leaf || box) {
      if (!clip.contains(r)) out.push_back("outside: " + describe(c) + " at " + rect_text(r) + " beyond " + rect_text(clip));
      items.push_back({c, r, box && !leaf});
    }
    if (auto* area = qobject_cast<QScrollArea*>(c); area && area->widget()) collect_scrolled(top, area->widget(), scrolled);
    if (!leaf) collect(top, c, clip.intersected(r), items, scrolled, out);
  }
}

// A caption's faults: a label, button or group box narrower than its text;
// a push button whose text (every line of it, beside its icon) does not fit
// where the style draws it, across or down.
void caption_faults(QWidget* w, std::vector<std::string>& out) {
  if (auto* l = qobject_cast<QLabel*>(w)) {
    if (l->wordWrap() || l->text().isEmpty() || l->textFormat() == Qt::RichText || !l->pixmap().isNull()) return;
    int need = l->sizeHint().width();
    if (l->width() < need)
      out.push_back("cut: " + describe(w) + " is " + std::to_string(l->width()) + " px of " + std::to_string(need));
  } else if (auto* p = qobject_cast<QPushButton*>(w)) {
    if (p->text().isEmpty()) return;
    QSize need = p->fontMetrics().size(Qt::TextShowMnemonic, p->text());
    if (!p->icon().isNull()) need.rwidth() += p->iconSize().width() + 4;
    const QRect room = push_button_text_room(p);
    if (room.width() < need.width() || room.height() < need.height())
      out.push_back("cut: " + describe(w) + " shows its caption in " + std::to_string(std::max(room.width(), 0)) + "x" +
                    std::to_string(std::max(room.height(), 0)) + " px of " + std::to_string(need.width()) + "x" +
                    std::to_string(need.height()));
  } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
    // A check box or radio button with its indicator.
    if (b->text().isEmpty() || qobject_cast<QToolButton*>(b)) return;
    int need = b->minimumSizeHint().width();
    if (b->width() < need)
      out.push_back("cut: " + describe(w) + " is " + std::to_string(b->width()) + " px of " + std::to_string(need));
  } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
    int need = g->fontMetrics().horizontalAdvance(g->title()) + 16;
    if (!g->title().isEmpty() && g->width() < need)
      out.push_back("cut: " + describe(w) + " is " + std::to_string(g->width()) + " px of " + std::to_string(need));
  }
}

bool digits_only(const QLineEdit* e) {
  auto* v = qobject_cast<const QRegularExpressionValidator*>(e->validator());
  if (!v) return false;
  QString nine = "9", letter = "a";
  int pos = 0;
  return v->validate(nine, pos) != QValidator::Invalid && v->validate(letter, pos) == QValidator::Invalid;
}

// The widest text an input mask lets a field hold: each digit place a 9,
// each hexadecimal place an F, each binary place a 1, every other place a
// W; the mask's own characters as they stand.
QString mask_text(const QString& mask) {
  QString out;
  const QString places = mask.left(mask.indexOf(';'));
  for (int i = 0; i < places.size(); ++i) {
    const QChar c = places[i];
    if (c == '\\' && i + 1 < places.size()) {
      out += places[++i];
    } else if (QStringLiteral("90Dd#").contains(c)) {
      out += '9';
    } else if (c == 'H' || c == 'h') {
      out += 'F';
    } else if (c == 'B' || c == 'b') {
      out += '1';
    } else if (QStringLiteral("AaNnXx").contains(c)) {
      out += 'W';
    } else if (!QStringLiteral("><!").contains(c)) {
      out += c;
    }
  }
  return out;
}

QString widest_text(QWidget* field) {
  QVariant p = field->property(kWidestProperty);
  if (p.isValid() && !p.toString().isEmpty()) return p.toString();
  if (auto* s = qobject_cast<QSpinBox*>(field)) {
    QString lo = s->prefix() + QString::number(s->minimum()) + s->suffix();
    QString hi = s->prefix() + QString::number(s->maximum()) + s->suffix();
    return field->fontMetrics().horizontalAdvance(lo) > field->fontMetrics().horizontalAdvance(hi) ? lo : hi;
  }
  if (auto* s = qobject_cast<QDoubleSpinBox*>(field)) {
    QString lo = s->prefix() + s->textFromValue(s->minimum()) + s->suffix();
    QString hi = s->prefix() + s->textFromValue(s->maximum()) + s->suffix();
    return field->fontMetrics().horizontalAdvance(lo) > field->fontMetrics().horizontalAdvance(hi) ? lo : hi;
  }
  auto* e = qobject_cast<QLineEdit*>(field);
  if (!e || e->isReadOnly()) return {};
  if (!e->inputMask().isEmpty()) return mask_text(e->inputMask());
  if (auto* v = qobject_cast<const QIntValidator*>(e->validator())) {
    QString lo = QString::number(v->bottom()), hi = QString::number(v->top());
    QString w = lo.size() > hi.size() ? lo : hi;
    return w.left(e->maxLength());
  }
  if (e->maxLength() <= 12) return QString(e->maxLength(), digits_only(e) ? QChar('9') : QChar('0'));
  return {};
}

// Every label of a tree that is shown (its parents expanded) must be seen
// whole in the tree's column without scrolling sideways: the item's cell is
// as wide as the item wants, and the cell ends within the visible part of
// the view. Further columns are a table's, which may scroll.
void tree_faults(QTreeView* tree, std::vector<std::string>& out) {
  QAbstractItemModel* model = tree->model();
  if (!model) return;
  const int room = tree->viewport()->width();
  std::vector<QModelIndex> todo = {QModelIndex()};
  int reported = 0;
  while (!todo.empty()) {
    QModelIndex parent = todo.back();
    todo.pop_back();
    if (parent.isValid() && !tree->isExpanded(parent)) continue;
    for (int row = 0; row < model->rowCount(parent); ++row) {
      if (tree->isRowHidden(row, parent)) continue;
      const int col = std::max(tree->treePosition(), 0);
      if (col < model->columnCount(parent) && !tree->isColumnHidden(col)) {
        QModelIndex index = model->index(row, col, parent);
        QString text = index.data(Qt::DisplayRole).toString();
        QRect cell = tree->visualRect(index);
        int need = tree->sizeHintForIndex(index).width();
        int shown = std::min(cell.width(), room - cell.left());
        if (cell.left() < 0) shown = 0;
        if (!text.isEmpty() && !cell.isEmpty() && shown < need && reported++ < 20)
          out.push_back("cut: tree item \"" + u8(text.simplified()) + "\" in " + describe(tree) + " shows " +
                        std::to_string(std::max(shown, 0)) + " px of " + std::to_string(need));
      }
      todo.push_back(model->index(row, 0, parent));
    }
  }
}

}  // namespace

QRect push_button_text_room(QPushButton* b) {
  QStyleOptionButton opt;
  opt.initFrom(b);
  opt.rect = b->rect();
  opt.text = b->text();
  opt.icon = b->icon();
  opt.iconSize = b->iconSize();
  if (b->isDefault()) opt.features |= QStyleOptionButton::DefaultButton;
  if (b->autoDefault()) opt.features |= QStyleOptionButton::AutoDefaultButton;
  if (b->isFlat()) opt.features |= QStyleOptionButton::Flat;
  if (b->menu()) opt.features |= QStyleOptionButton::HasMenu;
  QRect r = b->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, b);
  const int margin = b->style()->pixelMetric(QStyle::PM_ButtonMargin, &opt, b);
  return r.adjusted(margin / 2, 0, -(margin - margin / 2), 0);
}

// The longest field that holds a value (an address, a number, a short
// name), which it shows whole; a longer field without a validator, an
// input mask or a widest text of its own holds free text, which scrolls.
constexpr int kValueFieldMax = 32;

bool holds_a_value(QLineEdit* e) {
  return e->maxLength() <= kValueFieldMax || e->validator() || !e->inputMask().isEmpty() ||
         !e->property(kWidestProperty).toString().isEmpty();
}

int needed_text_width(QWidget* field) {
  QString t = widest_text(field);
  return t.isEmpty() ? 0 : field->fontMetrics().horizontalAdvance(t);
}

int text_room(QWidget* field) {
  if (auto* s = qobject_cast<QAbstractSpinBox*>(field)) {
    // The spin box's text sits in its own frameless line edit.
    auto* inner = s->findChild<QLineEdit*>();
    return inner ? text_room(inner) : s->width();
  }
  auto* e = qobject_cast<QLineEdit*>(field);
  if (!e) return field->width();
  QStyleOptionFrame opt;
  opt.initFrom(e);
  opt.rect = e->rect();
  opt.lineWidth = e->hasFrame() ? e->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, e) : 0;
  QRect r = e->style()->subElementRect(QStyle::SE_LineEditContents, &opt, e);
  QMargins m = e->textMargins();
  // The line edit keeps two pixels on each side of its text.
  return r.width() - m.left() - m.right() - 4;
}

void fit_to_widest(QLineEdit* field) {
  int need = needed_text_width(field);
  if (need <= 0) return;
  // The frame and margins around the text: what a wide field keeps beside its text room.
  field->resize(400, field->sizeHint().height());
  int frame = 400 - text_room(field);
  field->setMinimumWidth(need + frame);
}

int title_width_needed(QWidget* window) {
  QString title = window->windowTitle();
  title.remove(QStringLiteral("[*]"));
  if (title.isEmpty()) return 0;
  // The icon and the three buttons take about 96 pixels beside the title.
  return window->fontMetrics().horizontalAdvance(title) + 96;
}

std::vector<std::string> faults(QWidget* window) {
  std::vector<std::string> out;
  if (!window) return out;
  std::vector<Item> items;
  std::vector<QWidget*> scrolled;
  collect(window, window, window->rect(), items, scrolled, out);
  // Overlaps: any two pieces of which neither holds the other.
  for (size_t i = 0; i < items.size(); ++i)
    for (size_t k = i + 1; k < items.size(); ++k) {
      const Item& a = items[i];
      const Item& b = items[k];
      if (a.w->isAncestorOf(b.w) || b.w->isAncestorOf(a.w)) continue;
      // A group box drawn as a frame around controls beside it (not inside
      // it as children) holds them as well, when they lie whole within it.
      if ((qobject_cast<QGroupBox*>(a.w) && a.r.contains(b.r)) || (qobject_cast<QGroupBox*>(b.w) && b.r.contains(a.r)))
        continue;
      QRect x = a.r.intersected(b.r);
      if (x.isEmpty()) continue;
      out.push_back("overlap: " + describe(a.w) + " and " + describe(b.w) + " at " + rect_text(x));
    }
  for (const Item& it : items) {
    QWidget* w = it.w;
    if (qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractSpinBox*>(w)) {
      int need = needed_text_width(w), room = text_room(w);
      if (need > 0 && room < need)
        out.push_back("narrow: " + describe(w) + " shows " + std::to_string(room) + " px of the " +
                      std::to_string(need) + " px of \"" + u8(widest_text(w)) + "\"");
      // The value it holds now, shown whole (whatever its largest value).
      auto* e = qobject_cast<QLineEdit*>(w);
      const QString shown = e ? e->displayText() : QString();
      if (e && !shown.isEmpty() && holds_a_value(e) && room < e->fontMetrics().horizontalAdvance(shown))
        out.push_back("cut: " + describe(w) + " shows " + std::to_string(room) + " px of the " +
                      std::to_string(e->fontMetrics().horizontalAdvance(shown)) + " px of its text \"" +
                      u8(shown) + "\"");
    } else if (qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w) || qobject_cast<QGroupBox*>(w)) {
      caption_faults(w, out);
    } else if (auto* t = qobject_cast<QTabBar*>(w)) {
      bool cut = false;
      for (QToolButton* arrow : t->findChildren<QToolButton*>()) cut = cut || arrow->isVisibleTo(window);
      for (int i = 0; i < t->count(); ++i) {
        QRect r = t->tabRect(i);
        cut = cut || r.right() >= t->width() || r.width() < t->fontMetrics().horizontalAdvance(t->tabText(i));
      }
      if (cut) out.push_back("cut: tab row " + describe(w) + " does not show every tab whole");
    } else if (auto* tv = qobject_cast<QTreeView*>(w)) {
      tree_faults(tv, out);
    } else if (auto* area = qobject_cast<QScrollArea*>(w); area && area->widget()) {
      // What the area holds is cut at the right (a horizontal scroll bar,
      // or none where it is turned off): the window is too narrow for it.
      const int content = area->widget()->width(), view = area->viewport()->width();
      if (content > view)
        out.push_back("cut: " + describe(w) + " shows " + std::to_string(view) + " px of its " +
                      std::to_string(content) + " px wide content (a horizontal scroll bar)");
    } else if (qobject_cast<QMenuBar*>(w) || qobject_cast<QToolBar*>(w)) {
      for (QToolButton* more : w->findChildren<QToolButton*>())
        if ((more->objectName() == "qt_menubar_ext_button" || more->objectName() == "qt_toolbar_ext_button") &&
            more->isVisibleTo(window))
          out.push_back("cut: " + describe(w) + " hides items behind its extension button");
    }
  }
  for (QWidget* w : scrolled) caption_faults(w, out);
  QString title = window->windowTitle();
  title.remove(QStringLiteral("[*]"));
  int need = title_width_needed(window);
  if (window->isWindow() && !title.isEmpty() && window->width() < need)
    out.push_back("cut: window title \"" + u8(title) + "\" needs " + std::to_string(need) + " px, the window is " +
                  std::to_string(window->width()));
  return out;
}

}  // namespace plat::layout
