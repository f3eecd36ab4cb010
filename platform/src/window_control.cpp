// Window control (see window_control.h).
//
// Three parts:
//   - the window service: an application-wide event filter on the GUI thread
//     that gives every top-level window an endpoint when it is first shown
//     (unless its program attached one itself by then) and keeps the
//     endpoint's title in step with the window's;
//   - the verbs, answered on the GUI thread for the window whose endpoint
//     received the request (window.cpp hands such messages here before the
//     window's own handler): finding controls, reading and setting them,
//     pressing buttons, choosing menu commands;
//   - the client side: encoding requests and finding a window by title.
// Actions that may open a modal dialog (press, menu) are queued to run after
// the reply has gone, so the requester never waits on that dialog.
#include "platform/window_control.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QGroupBox>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QScrollBar>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>
#include <QValidator>
#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "gui_internal.h"
#include "platform/layout_check.h"
#include "platform/machine.h"
#include "platform/msgbox.h"

namespace plat::winctl {

namespace {

using win::Hwnd;

// ------------------------------------------------------------------ texts

// A caption as a person reads it: mnemonic "&" gone ("&&" stays one "&"),
// accelerator text after a tab gone, blanks and a trailing "..." or ":"
// dropped.
QString plain(const QString& text) {
  QString s;
  for (int i = 0; i < text.size(); ++i) {
    if (text[i] == '&') {
      if (i + 1 < text.size() && text[i + 1] == '&') s += '&', ++i;
      continue;
    }
    if (text[i] == '\t') break;
    s += text[i];
  }
  s = s.trimmed();
  if (s.endsWith("...")) s.chop(3);
  else if (s.endsWith(QChar(0x2026))) s.chop(1);
  else if (s.endsWith(':')) s.chop(1);
  return s.trimmed();
}

bool same_caption(const QString& a, const QString& b) {
  return plain(a).compare(plain(b), Qt::CaseInsensitive) == 0;
}

std::string u8(const QString& s) { return s.toStdString(); }

// ---------------------------------------------------------------- controls

bool is_control(QWidget* w) {
  if (qobject_cast<QScrollBar*>(w)) return false;
  return qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w) ||
         qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QTextEdit*>(w) || qobject_cast<QPlainTextEdit*>(w) ||
         qobject_cast<QAbstractItemView*>(w) || qobject_cast<QLabel*>(w) || qobject_cast<QGroupBox*>(w) ||
         qobject_cast<QTabWidget*>(w) || qobject_cast<QAbstractSlider*>(w) || qobject_cast<QProgressBar*>(w) ||
         w->property(kTextProperty).isValid();
}

// Controls that hold further controls a person works with.
bool is_container(QWidget* w) { return qobject_cast<QGroupBox*>(w) || qobject_cast<QTabWidget*>(w); }

// The controls of a window in the order of its widget tree; windows of their
// own (dialogs, menus) are left to themselves, and the parts Qt builds a
// control from (a combo box's editor, a list's viewport) are not controls.
void collect(QWidget* parent, std::vector<QWidget*>& out) {
  for (QObject* o : parent->children()) {
    auto* w = qobject_cast<QWidget*>(o);
    if (!w || w->isWindow()) continue;
    // Menus are reached by the menu verb; a tab widget's tab bar is the tab
    // widget itself to a person.
    if (qobject_cast<QMenu*>(w) || qobject_cast<QMenuBar*>(w) || qobject_cast<QTabBar*>(w)) continue;
    if (is_control(w)) {
      out.push_back(w);
      // An item's open editor (a label being renamed) is a control too.
      if (auto* v = qobject_cast<QAbstractItemView*>(w))
        for (QLineEdit* e : v->viewport()->findChildren<QLineEdit*>(Qt::FindDirectChildrenOnly))
          if (e->isVisible()) out.push_back(e);
      if (!is_container(w)) continue;
    }
    collect(w, out);
  }
}

// The label that names a control (a QLabel whose buddy it is).
QLabel* label_of(QWidget* root, QWidget* w) {
  for (QLabel* l : root->findChildren<QLabel*>())
    if (l->buddy() == w) return l;
  return nullptr;
}

QString caption_of(QWidget* w) {
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
  if (auto* g = qobject_cast<QGroupBox*>(w)) return g->title();
  return {};
}

bool is_secret(QWidget* w) {
  auto* e = qobject_cast<QLineEdit*>(w);
  return e && e->echoMode() != QLineEdit::Normal;
}

// The rows of a list, one line each: "index[*]<TAB>cells". A tree's rows
// below a row follow it, their index the path of row numbers ("0.2.1").
void rows_below(QAbstractItemView* v, const QModelIndex& parent, const std::string& prefix, std::string& out) {
  QAbstractItemModel* m = v->model();
  int rows = m->rowCount(parent), cols = m->columnCount(parent);
  QItemSelectionModel* sel = v->selectionModel();
  for (int r = 0; r < rows; ++r) {
    std::string index = prefix + std::to_string(r);
    std::string line = index;
    if (sel && sel->isRowSelected(r, parent)) line += "*";
    for (int c = 0; c < cols; ++c) line += "\t" + u8(m->data(m->index(r, c, parent), Qt::DisplayRole).toString());
    out += line + "\n";
    QModelIndex at = m->index(r, 0, parent);
    if (m->hasChildren(at)) rows_below(v, at, index + ".", out);
  }
}

std::string rows_of(QAbstractItemView* v) {
  std::string out;
  if (!v->model()) return out;
  rows_below(v, v->rootIndex(), "", out);
  return out;
}

// A row of a list by its index (a path of row numbers in a tree) or, first
// found in row order, by its first cell's text; invalid when none.
QModelIndex find_row(QAbstractItemView* v, const QModelIndex& parent, const QString& value, const QString& prefix) {
  QAbstractItemModel* m = v->model();
  for (int r = 0; r < m->rowCount(parent); ++r) {
    QModelIndex at = m->index(r, 0, parent);
    QString index = prefix + QString::number(r);
    if (index == value || same_caption(m->data(at, Qt::DisplayRole).toString(), value)) return at;
    if (m->hasChildren(at))
      if (QModelIndex below = find_row(v, at, value, index + "."); below.isValid()) return below;
  }
  return {};
}

std::string value_of(QWidget* w, bool whole_list) {
  if (auto* e = qobject_cast<QLineEdit*>(w))
    return is_secret(w) ? std::string(size_t(e->text().size()), '*') : u8(e->text());
  if (auto* c = qobject_cast<QComboBox*>(w)) return u8(c->currentText());
  // A check box partly checked (a third state of its own) reads "2".
  if (auto* b = qobject_cast<QCheckBox*>(w); b && b->checkState() == Qt::PartiallyChecked) return "2";
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->isCheckable() ? (b->isChecked() ? "1" : "0") : u8(b->text());
  if (auto* s = qobject_cast<QAbstractSpinBox*>(w)) return u8(s->text());
  if (auto* t = qobject_cast<QTextEdit*>(w)) return u8(t->toPlainText());
  if (auto* t = qobject_cast<QPlainTextEdit*>(w)) return u8(t->toPlainText());
  if (auto* l = qobject_cast<QLabel*>(w)) return u8(l->text());
  if (auto* g = qobject_cast<QGroupBox*>(w)) return g->isCheckable() ? (g->isChecked() ? "1" : "0") : u8(g->title());
  if (auto* t = qobject_cast<QTabWidget*>(w)) return u8(plain(t->tabText(t->currentIndex())));
  if (auto* s = qobject_cast<QAbstractSlider*>(w)) return std::to_string(s->value());
  if (auto* p = qobject_cast<QProgressBar*>(w)) return std::to_string(p->value());
  if (auto* v = qobject_cast<QAbstractItemView*>(w)) {
    if (whole_list) return rows_of(v);
    int rows = v->model() ? v->model()->rowCount(v->rootIndex()) : 0;
    std::string sel;
    if (v->selectionModel())
      for (int r = 0; r < rows; ++r)
        if (v->selectionModel()->isRowSelected(r, v->rootIndex())) sel += (sel.empty() ? "" : ",") + std::to_string(r);
    return "rows=" + std::to_string(rows) + " selected=" + (sel.empty() ? "none" : sel);
  }
  if (QVariant t = w->property(kTextProperty); t.isValid()) return u8(t.toString());
  return {};
}

std::string one_line(std::string s) {
  for (char& c : s)
    if (c == '\n' || c == '\t' || c == '\r') c = ' ';
  return s;
}

QWidget* find_control(QWidget* root, const std::string& name) {
  std::vector<QWidget*> all;
  collect(root, all);
  QString q = QString::fromStdString(name);
  for (QWidget* w : all)
    if (w->objectName() == q) return w;
  for (QWidget* w : all)
    if (!w->objectName().isEmpty() && w->objectName().compare(q, Qt::CaseInsensitive) == 0) return w;
  for (QWidget* w : all)
    if (QLabel* l = label_of(root, w); l && same_caption(l->text(), q)) return w;
  for (QWidget* w : all)
    if (QString c = caption_of(w); !c.isEmpty() && same_caption(c, q)) return w;
  return nullptr;
}

// ------------------------------------------------------------------ verbs

struct Reply {
  int64_t result = kDone;
  std::string text;
};
Reply done(std::string t = {}) { return {kDone, std::move(t)}; }
Reply fail(std::string t) { return {kFailed, std::move(t)}; }

// Actions queued to run after their request's answer (a press, a menu
// command, typed keys) and not run yet. While any waits, a new request is
// answered kBusy and its sender asks again: each request then meets the
// effect of the actions asked before it, as a person's next click meets the
// effect of the last. (A request travels as a posted event, which the event
// loop takes before a due timer, so without this a read could overtake the
// press it follows.) GUI thread only.
int pending_actions = 0;

template <class F>
void queue_action(F f) {
  ++pending_actions;
  QTimer::singleShot(0, qApp, [f = std::move(f)]() mutable {
    --pending_actions;
    f();
  });
}

std::optional<bool> parse_flag(const std::string& v) {
  for (const char* t : {"1", "on", "yes", "true", "checked"})
    if (name_equal(v, t)) return true;
  for (const char* f : {"0", "off", "no", "false", "unchecked"})
    if (name_equal(v, f)) return false;
  return std::nullopt;
}

std::optional<int> parse_index(const std::string& v) {
  if (v.empty() || v.size() > 9) return std::nullopt;
  bool neg = v[0] == '-';
  if (v.find_first_not_of("0123456789", neg ? 1 : 0) != std::string::npos || (neg && v.size() == 1))
    return std::nullopt;
  return std::stoi(v);
}

// Why a person could not use `w` of window `top` now; empty when they could.
std::string blocked(QWidget* top, QWidget* w) {
  if (!top->isEnabled()) return "the window is disabled";
  if (top->property(kBusyProperty).toBool()) return "the window waits for a program it started";
  QWidget* modal = QApplication::activeModalWidget();
  if (modal && modal->isVisible() && modal != top && !modal->isAncestorOf(top))
    return "the window is blocked by \"" + u8(modal->windowTitle()) + "\"";
  if (w && !w->isEnabled()) return "\"" + u8(w->objectName()) + "\" is disabled";
  return {};
}

Reply set_list(QAbstractItemView* v, const std::string& value) {
  QAbstractItemModel* m = v->model();
  if (!m) return fail("the list has no rows");
  QItemSelectionModel* sel = v->selectionModel();
  QModelIndex root = v->rootIndex();
  int rows = m->rowCount(root);
  auto idx = parse_index(value);
  if (value.empty() || (idx && *idx == -1)) {
    if (sel) {
      sel->clearSelection();
      sel->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    }
    return done();
  }
  QModelIndex at;
  if (idx && *idx >= 0 && *idx < rows) at = m->index(*idx, 0, root);
  else at = find_row(v, root, QString::fromStdString(value), {});
  if (!at.isValid()) return fail("no row \"" + value + "\"");
  if (sel)
    sel->setCurrentIndex(at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  else
    v->setCurrentIndex(at);
  v->scrollTo(at);
  return done();
}

// Sets a whole number within [lo, hi] through `apply`.
template <typename Apply>
Reply set_number(const std::string& value, int lo, int hi, Apply apply) {
  auto n = parse_index(value);
  if (!n || *n < lo || *n > hi) return fail("out of range: \"" + value + "\"");
  apply(*n);
  return done();
}

Reply set_text(QWidget* w, const QString& text) {
  if (auto* t = qobject_cast<QTextEdit*>(w)) {
    if (t->isReadOnly()) return fail("the field is read-only");
    t->setPlainText(text);
  } else if (auto* p = qobject_cast<QPlainTextEdit*>(w)) {
    if (p->isReadOnly()) return fail("the field is read-only");
    p->setPlainText(text);
  }
  return done();
}

// Types a text into a screen drawn cell by cell, as key presses and
// releases, while it holds the keyboard focus (as a person's typing goes
// where the focus is): Tab, Return (CR or LF), Backspace and Escape for
// their control characters, the character itself otherwise. The keys go
// after the reply.
Reply type_keys(QWidget* w, const QString& text) {
  if (QApplication::focusWidget() != w) return fail("\"" + u8(w->objectName()) + "\" does not have the keyboard focus");
  QPointer<QWidget> p(w);
  queue_action([p, text] {
    for (QChar c : text) {
      if (!p) return;
      int key = 0;
      switch (c.unicode()) {
        case '\t': key = Qt::Key_Tab; break;
        case '\r': case '\n': key = Qt::Key_Return; break;
        case '\b': key = Qt::Key_Backspace; break;
        case 0x1B: key = Qt::Key_Escape; break;
        default: {
          const char16_t u = c.toUpper().unicode();
          key = (u >= 'A' && u <= 'Z') ? Qt::Key_A + (u - 'A') : c.unicode();
          break;
        }
      }
      const QString t = c == QChar('\n') ? QString("\r") : QString(c);
      QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, t);
      QCoreApplication::sendEvent(p, &press);
      if (!p) return;
      QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, t);
      QCoreApplication::sendEvent(p, &release);
    }
  });
  return done();
}

Reply set_value(QWidget* w, const std::string& value) {
  QString q = QString::fromStdString(value);
  if (auto* e = qobject_cast<QLineEdit*>(w)) {
    if (e->isReadOnly()) return fail("the field is read-only");
    if (const QValidator* val = e->validator()) {
      QString probe = q;
      int pos = 0;
      if (val->validate(probe, pos) == QValidator::Invalid) return fail("the field refuses \"" + value + "\"");
    }
    e->setText(q);  // cut to the field's length, as typing would stop there
    emit e->textEdited(e->text());
    emit e->editingFinished();
    return done();
  }
  if (auto* c = qobject_cast<QComboBox*>(w)) {
    int i = c->findText(q, Qt::MatchFixedString);  // case ignored
    if (i < 0)
      for (int k = 0; k < c->count() && i < 0; ++k)
        if (same_caption(c->itemText(k), q)) i = k;
    if (i >= 0) {
      c->setCurrentIndex(i);
      emit c->activated(i);
      emit c->textActivated(c->itemText(i));
      return done();
    }
    if (!c->isEditable()) return fail("no entry \"" + value + "\"");
    c->setEditText(q);
    if (QLineEdit* e = c->lineEdit()) emit e->textEdited(e->text());
    return done();
  }
  if (auto* b = qobject_cast<QAbstractButton*>(w)) {
    if (!b->isCheckable()) return fail("\"" + u8(w->objectName()) + "\" is a button: press it");
    auto on = parse_flag(value);
    if (!on) return fail("say 1 or 0 for a check box");
    // Clicked once, as a person clicks it, when it does not show the state
    // asked for; a partly checked box (neither state) first takes the click
    // that sets it. A box whose handler puts it back is reported.
    auto* box = qobject_cast<QCheckBox*>(b);
    auto partly = [&] { return box && box->checkState() == Qt::PartiallyChecked; };
    if (partly()) {
      b->click();
      if (partly()) return fail("the box stays as it was");
    }
    if (b->isChecked() != *on) {
      b->click();
      if (b->isChecked() != *on) return fail("the box stays as it was");
    }
    return done();
  }
  if (auto* s = qobject_cast<QSpinBox*>(w))
    return set_number(value, s->minimum(), s->maximum(), [s](int n) { s->setValue(n); });
  if (auto* s = qobject_cast<QDoubleSpinBox*>(w)) {
    bool ok = false;
    double d = q.toDouble(&ok);
    if (!ok || d < s->minimum() || d > s->maximum()) return fail("out of range: \"" + value + "\"");
    s->setValue(d);
    return done();
  }
  if (qobject_cast<QTextEdit*>(w) || qobject_cast<QPlainTextEdit*>(w)) return set_text(w, q);
  if (auto* t = qobject_cast<QTabWidget*>(w)) {
    int want = -1;
    for (int i = 0; i < t->count() && want < 0; ++i)
      if (same_caption(t->tabText(i), q)) want = i;
    if (want < 0)
      if (auto n = parse_index(value); n && *n >= 0 && *n < t->count()) want = *n;
    if (want < 0) return fail("no tab \"" + value + "\"");
    t->setCurrentIndex(want);
    if (t->currentIndex() != want) return fail("the page did not let go");
    return done();
  }
  if (auto* g = qobject_cast<QGroupBox*>(w); g && g->isCheckable()) {
    auto on = parse_flag(value);
    if (!on) return fail("say 1 or 0 for a check box");
    g->setChecked(*on);
    return done();
  }
  if (auto* s = qobject_cast<QAbstractSlider*>(w))
    return set_number(value, s->minimum(), s->maximum(), [s](int n) { s->setValue(n); });
  if (auto* v = qobject_cast<QAbstractItemView*>(w)) return set_list(v, value);
  if (w->property(kTextProperty).isValid()) return type_keys(w, q);
  return fail("\"" + u8(w->objectName()) + "\" cannot be set");
}

Reply press(QWidget* top, QWidget* w) {
  if (auto* b = qobject_cast<QAbstractButton*>(w)) {
    if (!b->isVisibleTo(top)) return fail("\"" + u8(w->objectName()) + "\" is not shown");
    QPointer<QAbstractButton> p(b);
    queue_action([p] {
      if (p) p->click();
    });
    return done();
  }
  if (auto* v = qobject_cast<QAbstractItemView*>(w)) {
    QModelIndex at = v->currentIndex();
    if (!at.isValid()) return fail("no row is current");
    QPointer<QAbstractItemView> p(v);
    QPersistentModelIndex keep(at);
    queue_action([p, keep] {
      if (!p || !keep.isValid()) return;
      emit p->doubleClicked(keep);
      emit p->activated(keep);
    });
    return done();
  }
  return fail("\"" + u8(w->objectName()) + "\" cannot be pressed");
}

QMenuBar* menu_bar_of(QWidget* top) {
  for (QMenuBar* m : top->findChildren<QMenuBar*>())
    if (m->window() == top) return m;
  return nullptr;
}

Reply choose_menu(QWidget* top, const std::string& path) {
  QMenuBar* bar = menu_bar_of(top);
  QStringList parts = QString::fromStdString(path).split('>');
  // "CONTROL>Item": a command of the menu a control opens on a right click
  // (its own actions), when no menu of the window is called so.
  QList<QAction*> actions;
  bool top_item = false;
  if (bar)
    for (QAction* a : bar->actions()) top_item = top_item || same_caption(a->text(), parts[0]);
  if (!top_item && parts.size() > 1)
    if (QWidget* w = find_control(top, u8(parts[0])); w && !w->actions().isEmpty()) {
      if (std::string why = blocked(top, w); !why.empty()) return fail(why);
      actions = w->actions();
      parts.removeFirst();
    }
  if (actions.isEmpty()) {
    if (!bar) return fail("the window has no menu");
    actions = bar->actions();
  }
  QAction* hit = nullptr;
  for (int i = 0; i < parts.size(); ++i) {
    hit = nullptr;
    for (QAction* a : actions)
      if (!a->isSeparator() && a->isVisible() && same_caption(a->text(), parts[i])) {
        hit = a;
        break;
      }
    if (!hit) return fail("no menu item \"" + u8(parts[i].trimmed()) + "\"");
    if (!hit->isEnabled()) return fail("\"" + u8(plain(hit->text())) + "\" is disabled");
    if (i + 1 < parts.size()) {
      QMenu* sub = hit->menu();
      if (!sub) return fail("\"" + u8(plain(hit->text())) + "\" has no submenu");
      // The program brings the items up to date when a menu opens.
      emit sub->aboutToShow();
      actions = sub->actions();
    }
  }
  if (hit->menu()) return fail("\"" + u8(plain(hit->text())) + "\" is a menu, not a command");
  QPointer<QAction> p(hit);
  queue_action([p] {
    if (p && p->isEnabled()) p->trigger();
  });
  return done();
}

Reply run_verb(QWidget* top, const std::vector<std::string>& words) {
  const std::string& verb = words[0];
  auto want = [&](size_t n) { return words.size() == n + 1; };
  if (verb == "controls" && want(0)) {
    std::vector<QWidget*> all;
    collect(top, all);
    std::string out;
    for (QWidget* w : all) {
      QLabel* l = label_of(top, w);
      QString label = l ? plain(l->text()) : plain(caption_of(w));
      out += u8(w->objectName()) + "\t" + w->metaObject()->className() + "\t" + (w->isEnabled() ? "1" : "0") +
             "\t" + (w->isVisibleTo(top) ? "1" : "0") + "\t" + one_line(u8(label)) + "\t" +
             one_line(value_of(w, false)) + "\n";
    }
    return done(out);
  }
  if (verb == "layout" && want(0)) {
    std::string out;
    for (const std::string& f : plat::layout::faults(top)) out += one_line(f) + "\n";
    return done(out);
  }
  if (verb == "get" && want(1)) {
    QWidget* w = find_control(top, words[1]);
    if (!w) return fail("no control \"" + words[1] + "\"");
    return done(value_of(w, true));
  }
  if (verb == "items" && want(1)) {
    QWidget* w = find_control(top, words[1]);
    if (!w) return fail("no control \"" + words[1] + "\"");
    if (auto* c = qobject_cast<QComboBox*>(w)) {
      std::string out;
      for (int i = 0; i < c->count(); ++i) out += u8(c->itemText(i)) + "\n";
      return done(out);
    }
    if (auto* v = qobject_cast<QAbstractItemView*>(w)) return done(rows_of(v));
    return fail("\"" + words[1] + "\" has no entries");
  }
  if (verb == "set" && want(2)) {
    QWidget* w = find_control(top, words[1]);
    if (!w) return fail("no control \"" + words[1] + "\"");
    if (std::string why = blocked(top, w); !why.empty()) return fail(why);
    Reply r = set_value(w, words[2]);
    // What the change set in motion and Qt finishes from the event loop
    // (a page's new controls are shown by a queued call, layouts settle)
    // comes before the next request is served: a read right after a set
    // meets the window as it then stands.
    queue_action([] {});
    return r;
  }
  if (verb == "press" && want(1)) {
    QWidget* w = find_control(top, words[1]);
    if (!w) return fail("no control \"" + words[1] + "\"");
    if (std::string why = blocked(top, w); !why.empty()) return fail(why);
    return press(top, w);
  }
  if (verb == "menu" && want(1)) {
    if (std::string why = blocked(top, nullptr); !why.empty()) return fail(why);
    return choose_menu(top, words[1]);
  }
  return fail("unknown request \"" + verb + "\"");
}

std::string class_for(QWidget* w) {
  QVariant v = w->property(kClassProperty);
  if (v.isValid() && !v.toString().isEmpty()) return u8(v.toString());
  if (qobject_cast<QDialog*>(w)) return "#32770";
  return w->metaObject()->className();
}

// ---------------------------------------------------------- window service

bool wants_endpoint(QWidget* w) {
  if (!w->isWindow()) return false;
  switch (w->windowType()) {
    case Qt::Window:
    case Qt::Dialog:
    case Qt::Sheet:
    case Qt::Drawer:
    case Qt::Tool:
    case Qt::SplashScreen: return true;
    default: return false;
  }
}

void register_window(QWidget* w) {
  if (!w || !w->isVisible() || !wants_endpoint(w) || win::detail::endpoint_of(w)) return;
  if (machine_root().empty()) return;
  Hwnd parent = 0;
  if (QWidget* p = w->parentWidget()) parent = win::detail::endpoint_of(p->window());
  QPointer<QWidget> guard(w);
  Hwnd h = win::create_window({class_for(w), u8(w->windowTitle()), parent}, [guard](win::Message& m) -> int64_t {
    if (m.msg == win::WM_CLOSE && guard) {
      guard->close();
      return 0;
    }
    return 0;
  });
  if (!h) return;
  win::attach_widget(h, w);
  win::detail::mark_automatic(h);
}

class WindowService : public QObject {
 public:
  explicit WindowService(QObject* parent) : QObject(parent) {}
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() != QEvent::Show && e->type() != QEvent::WindowTitleChange) return false;
    if (!o->isWidgetType()) return false;
    auto* w = static_cast<QWidget*>(o);
    if (!w->isWindow()) return false;
    if (e->type() == QEvent::WindowTitleChange) {
      if (Hwnd h = win::detail::endpoint_of(w)) win::set_window_text(h, u8(w->windowTitle()));
      return false;
    }
    // Later, so that a program that shows a window and then attaches an
    // endpoint of its own (in the same piece of work) keeps just its own.
    QPointer<QWidget> p(w);
    QTimer::singleShot(0, this, [p] {
      if (p) register_window(p);
    });
    return false;
  }
};

}  // namespace

// ------------------------------------------------------------- the wire form

std::string encode_words(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) out += std::to_string(w.size()) + ":" + w;
  return out;
}

std::optional<std::vector<std::string>> decode_words(std::string_view data) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < data.size()) {
    size_t colon = data.find(':', i);
    if (colon == std::string_view::npos || colon == i || colon - i > 8) return std::nullopt;
    size_t n = 0;
    for (size_t k = i; k < colon; ++k) {
      if (data[k] < '0' || data[k] > '9') return std::nullopt;
      n = n * 10 + size_t(data[k] - '0');
    }
    if (n > data.size() - colon - 1) return std::nullopt;
    out.emplace_back(data.substr(colon + 1, n));
    i = colon + 1 + n;
  }
  return out;
}

win::SendResult control_window(Hwnd hwnd, const std::vector<std::string>& words, uint32_t timeout_ms) {
  uint32_t msg = win::register_window_message(kControlMessage);
  if (!msg) return {};
  const std::string data = encode_words(words);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    win::SendResult r = win::send_message(hwnd, msg, 0, 0, data, uint32_t(std::max<int64_t>(left.count(), 1)));
    // Busy: the window still has actions of earlier requests to run.
    if (!r || r.result != kBusy || left.count() <= 0) return r;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

Answer control_titled(std::string_view pattern, const std::vector<std::string>& words, uint32_t timeout_ms) {
  std::vector<win::WindowInfo> all = win::list_windows();
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    if (!caption_match(pattern, it->title)) continue;
    win::SendResult r = control_window(it->hwnd, words, timeout_ms);
    if (!r || (r.result != kDone && r.result != kFailed)) continue;
    return {it->hwnd, r.result, r.reply};
  }
  return {};
}

namespace detail {

uint32_t control_message() {
  static std::mutex m;
  static std::map<std::string, uint32_t> by_machine;
  std::string root = machine_root().string();
  std::lock_guard<std::mutex> g(m);
  auto it = by_machine.find(root);
  if (it != by_machine.end()) return it->second;
  uint32_t n = win::register_window_message(kControlMessage);
  if (n) by_machine[root] = n;
  return n;
}

int64_t control_request(QWidget* top, win::Message& m) {
  auto words = decode_words(m.data);
  if (!words || words->empty()) {
    m.reply = "a request is a verb and its words";
    return kFailed;
  }
  if ((*words)[0] == "info") {
    QWidget* modal = QApplication::activeModalWidget();
    m.reply = class_for(top) + "\t" + (top->isVisible() ? "1" : "0") + "\t" + (modal == top ? "1" : "0") + "\t" +
              u8(top->windowTitle());
    return kDone;
  }
  if (pending_actions > 0) return kBusy;
  if (!top->isVisible()) return kHidden;
  Reply r = run_verb(top, *words);
  m.reply = std::move(r.text);
  return r.result;
}

void install_window_service() {
  // A child of the application: it lives as long as the application does.
  qApp->installEventFilter(new WindowService(qApp));
}

}  // namespace detail

}  // namespace plat::winctl
