// The management control's tree (see sync_view.h).
#include "sync_view.h"

#include <arpa/inet.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTimer>

#include "platform/msgbox.h"
#include "view_rules.h"

using sancor::CGroup;
using sancor::CTerminal;
using tidemir::ItemKind;

namespace {

// Each item carries its kind and the bare address of its group or terminal. The item does not own
// that object, which lives in state_.groups, so an address here is good only until the list drops
// the object or is loaded again.
constexpr int kKindRole = Qt::UserRole;
constexpr int kObjectRole = Qt::UserRole + 1;

int Ask(const char* text, uint32_t flags) { return plat::message_box(text, tidemir::kCaption, flags); }

std::string TerminalLabel(const CTerminal& t) { return t.name.empty() ? sancor::DottedText(t.address) : t.name; }

// The label editor: it starts with the item's name (a group's without
// " [Default]"), is cut to the name's field, and hands its text to the view,
// which acts once the editor has closed.
class LabelDelegate : public QStyledItemDelegate {
 public:
  explicit LabelDelegate(CSyncView* view) : QStyledItemDelegate(view), view_(view) {}

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const override {
    auto* e = new QLineEdit(parent);
    e->setObjectName("id5000edit");
    QTreeWidgetItem* item = ItemOf(index);
    // The two limits differ: 51 characters for a group, 49 for a terminal.
    e->setMaxLength(int(CSyncView::KindOf(item) == ItemKind::group ? sancor::kGroupNameMax : sancor::kTermNameMax));
    // A text set from outside (no key presses) ends the edit as Enter
    // would; after Enter or a focus change the delegate has ended it by then.
    QObject::connect(e, &QLineEdit::editingFinished, e, [this, e] {
      // The zero delay lets the delegate's own handling of Enter or a focus change go first. With
      // the editor as context, the call is dropped if the editor is destroyed before then.
      QTimer::singleShot(0, e, [this, e] {
        if (e->property("ended").toBool()) return;
        auto* self = const_cast<LabelDelegate*>(this);
        // The commit has to come before the close: it makes the view call setModelData, which
        // still reads the text from the editor.
        emit self->commitData(e);
        emit self->closeEditor(e, QAbstractItemDelegate::NoHint);
      });
    });
    return e;
  }
  void setEditorData(QWidget* editor, const QModelIndex& index) const override {
    auto* e = static_cast<QLineEdit*>(editor);
    QTreeWidgetItem* item = ItemOf(index);
    // The stored name is edited, not the shown label: "Dock [Default]" opens as "Dock", and a
    // terminal shown by its address because it has no name opens with an empty field.
    if (CGroup* g = CSyncView::GroupOf(item)) e->setText(QString::fromStdString(g->name));
    else if (CTerminal* t = CSyncView::TerminalOf(item)) e->setText(QString::fromStdString(t->name));
  }
  // Nothing is written to the model here. The item's text changes in OnEndLabelEdit, after the
  // server has accepted the name, so a refused name never shows in the tree.
  void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const override {
    auto* e = static_cast<QLineEdit*>(editor);
    // One edit can be committed twice, by the delegate and by the timer in createEditor. The first
    // call marks the editor and later ones do nothing.
    if (e->property("ended").toBool()) return;
    e->setProperty("ended", true);
    QTreeWidgetItem* item = ItemOf(index);
    QString text = e->text();
    QPointer<CSyncView> view(view_);
    // The item may be gone by then (a refresh): it is looked for again.
    QTimer::singleShot(0, view_, [view, item, text] {
      if (!view) return;
      for (QTreeWidgetItemIterator it(view); *it; ++it)
        if (*it == item) return view->OnEndLabelEdit(item, text);
    });
  }

 private:
  QTreeWidgetItem* ItemOf(const QModelIndex& index) const { return view_->ItemFromIndex(index); }
  CSyncView* view_;
};

}  // namespace

CSyncView::CSyncView(CSyncFrame* frame, tidemir::CTidemirState& state)
    : QTreeWidget(frame), frame_(frame), state_(state) {
  setObjectName("id5000");
  setHeaderHidden(true);
  setColumnCount(1);
  setRootIsDecorated(true);
  setUniformRowHeights(true);
  setIconSize(QSize(16, 16));
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
  setItemDelegate(new LabelDelegate(this));
  setContextMenuPolicy(Qt::DefaultContextMenu);

  const std::pair<int, const char*> commands[] = {
      {ID_REFRESH, "&Refresh"},        {ID_NEW_GROUP, "&New Group"},     {ID_MAKE_DEFAULT, "&Make Default"},
      {ID_DELETE_GROUP, "&Delete"},    {ID_RENAME_GROUP, "Re&name"},     {ID_DELETE_TERMINAL, "&Delete"},
      {ID_RENAME_TERMINAL, "Re&name"},
  };
  // The actions are made once and stay children of the view. SetMenuFor only chooses which of them
  // are attached, so Command finds one by its name, such as "id32768", even while it is not in the
  // menu.
  for (const auto& [id, text] : commands) {
    auto* a = new QAction(text, this);
    a->setObjectName(QString("id%1").arg(id));
    connect(a, &QAction::triggered, this, [this, id = id] {
      switch (id) {
        case ID_REFRESH: return OnRefresh();
        case ID_NEW_GROUP: return OnNewGroup();
        case ID_MAKE_DEFAULT: return OnMakeDefault();
        case ID_DELETE_GROUP:
        case ID_DELETE_TERMINAL: return OnDelete();
        // Both rename ids end here, as both delete ids share OnDelete. The handlers tell a group
        // from a terminal by the current item, not by the id.
        default: return OnRename();
      }
    });
  }
  connect(this, &QTreeWidget::itemSelectionChanged, this, [this] { OnSelectionChanged(); });
}

QAction* CSyncView::Command(int id) const { return findChild<QAction*>(QString("id%1").arg(id)); }

// A null item counts as root, so a click on empty space is neither a group nor a terminal. A
// caller that must tell the two apart tests for null itself, as OnRename does.
ItemKind CSyncView::KindOf(const QTreeWidgetItem* item) {
  return item ? ItemKind(item->data(0, kKindRole).toInt()) : ItemKind::root;
}
// The kind is checked before the cast because the same role holds a CGroup address on one item and
// a CTerminal address on another. Other kinds and null give nullptr.
CGroup* CSyncView::GroupOf(const QTreeWidgetItem* item) {
  return KindOf(item) == ItemKind::group ? reinterpret_cast<CGroup*>(item->data(0, kObjectRole).value<quintptr>())
                                         : nullptr;
}
CTerminal* CSyncView::TerminalOf(const QTreeWidgetItem* item) {
  return KindOf(item) == ItemKind::terminal
             ? reinterpret_cast<CTerminal*>(item->data(0, kObjectRole).value<quintptr>())
             : nullptr;
}

// The width is the root's own decoration, plus one indentation per level, plus the size hint. With
// an indentation of 20, a terminal at depth 2 with a hint of 90 needs 20 + 40 + 90 = 150. An empty
// tree gives 0.
int CSyncView::LabelsWidth() const {
  int widest = 0;
  const int first = rootIsDecorated() ? indentation() : 0;
  for (QTreeWidgetItemIterator it(const_cast<CSyncView*>(this)); *it; ++it) {
    int depth = 0;
    for (QTreeWidgetItem* p = (*it)->parent(); p; p = p->parent()) ++depth;
    int w = first + depth * indentation() + sizeHintForIndex(indexFromItem(*it, 0)).width();
    widest = std::max(widest, w);
  }
  return widest;
}

void CSyncView::OnInitialUpdate() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  state_.bound = state_.server.Bind();
  QApplication::restoreOverrideCursor();
  // Unbound, the tree stays without a root, and OnRefresh and OnNewGroup return at once.
  if (!state_.bound) return;
  QTimer::singleShot(0, this, [this] { OnRefresh(); });
}

void CSyncView::SetMenuFor(ItemKind kind) {
  // Detaching does not delete an action, and actions() returns a copy of the list, so removing
  // while looping over it is fine.
  for (QAction* a : actions()) removeAction(a);
  std::vector<int> ids;
  if (kind == ItemKind::root) ids = {ID_REFRESH, ID_NEW_GROUP};
  else if (kind == ItemKind::group) ids = {ID_REFRESH, ID_MAKE_DEFAULT, ID_DELETE_GROUP, ID_RENAME_GROUP};
  else ids = {ID_REFRESH, ID_DELETE_TERMINAL, ID_RENAME_TERMINAL};
  for (int id : ids) addAction(Command(id));
}

// Appends the group and its terminals under root_, which must exist by then. Items are not
// editable by default, so the flag is set on both kinds here; the root never gets it.
QTreeWidgetItem* CSyncView::AddGroupItem(CGroup* g) {
  auto* item = new QTreeWidgetItem(root_, {QString::fromStdString(g->Label())});
  item->setIcon(0, style()->standardIcon(QStyle::SP_DirIcon));
  item->setData(0, kKindRole, int(ItemKind::group));
  item->setData(0, kObjectRole, QVariant::fromValue(quintptr(g)));
  item->setFlags(item->flags() | Qt::ItemIsEditable);
  for (const auto& t : g->terminals) {
    auto* ti = new QTreeWidgetItem(item, {QString::fromStdString(TerminalLabel(*t))});
    ti->setIcon(0, style()->standardIcon(QStyle::SP_ComputerIcon));
    ti->setData(0, kKindRole, int(ItemKind::terminal));
    ti->setData(0, kObjectRole, QVariant::fromValue(quintptr(t.get())));
    ti->setFlags(ti->flags() | Qt::ItemIsEditable);
  }
  return item;
}

QTreeWidgetItem* CSyncView::FindGroupItem(const CGroup* g) const {
  if (!root_) return nullptr;
  for (int i = 0; i < root_->childCount(); ++i)
    if (GroupOf(root_->child(i)) == g) return root_->child(i);
  return nullptr;
}

// Rebuilds the whole tree from the store. The old pointers do not survive this, so the selection
// is carried over by kind and key instead.
void CSyncView::OnRefresh() {
  if (!state_.bound) return;
  const ItemKind kind = selKind_;
  const std::string key = selKey_;
  // The group and terminal views hold raw pointers into state_.groups, so they have to let go
  // before the list is replaced below.
  frame_->ForgetObjects();
  {
    // With signals blocked, OnSelectionChanged cannot run on a half-cleared tree or overwrite the
    // saved selection.
    QSignalBlocker block(this);
    clear();
    root_ = nullptr;
  }
  bool loaded = true;
  state_.groups = sancor::LoadGroups(&loaded);
  if (!loaded) {
    // An unreadable store shows nothing rather than a part of it, and
    // never gets a first group made over it.
    state_.groups.clear();
    Ask("Error loading group/terminal data", plat::MB_OK | plat::MB_ICONEXCLAMATION);
    return;
  }
  // Set only after a load that worked, so a failed first refresh leaves the making of a first
  // group to a later one. Once set, an empty store shows just the root.
  if (!refreshed_) {
    refreshed_ = true;
    if (state_.groups.empty()) {
      // The first refresh with no group makes one.
      root_ = new QTreeWidgetItem(this, {"Terminal/Group Manager"});
      root_->setIcon(0, style()->standardIcon(QStyle::SP_DriveNetIcon));
      root_->setData(0, kKindRole, int(ItemKind::root));
      // OnNewGroup needs root_, which is why the root is built first. The new group becomes the
      // default, since the list is empty.
      OnNewGroup();
      return;
    }
  }
  QTreeWidgetItem* again = nullptr;
  {
    QSignalBlocker block(this);
    root_ = new QTreeWidgetItem(this, {"Terminal/Group Manager"});
    root_->setIcon(0, style()->standardIcon(QStyle::SP_DriveNetIcon));
    root_->setData(0, kKindRole, int(ItemKind::root));
    for (const auto& g : state_.groups) {
      QTreeWidgetItem* gi = AddGroupItem(g.get());
      // Groups are matched by the store's name comparison and terminals by MAC, because a
      // terminal's name may be empty.
      if (kind == ItemKind::group && sancor::SameGroupName(g->name, key)) again = gi;
      for (int i = 0; i < gi->childCount(); ++i)
        if (kind == ItemKind::terminal && sancor::MacText(TerminalOf(gi->child(i))->mac) == key) again = gi->child(i);
    }
    expandAll();
  }
  // The chosen item may have vanished from the store; the root is chosen then.
  if (!again) again = root_;
  setCurrentItem(again);
  scrollToItem(again);
  // Called directly as well, so that the menu and the right pane follow even if setCurrentItem
  // changed nothing and sent no signal.
  OnSelectionChanged();
}

void CSyncView::OnSelectionChanged() {
  QTreeWidgetItem* item = currentItem();
  if (!item || !item->isSelected()) {
    auto sel = selectedItems();
    item = sel.isEmpty() ? nullptr : sel.first();
  }
  // With nothing chosen, the remembered key, the menu and the pane stay as they were.
  if (!item) return;
  selKind_ = KindOf(item);
  if (CGroup* g = GroupOf(item)) selKey_ = g->name;
  else if (CTerminal* t = TerminalOf(item)) selKey_ = sancor::MacText(t->mac);
  else selKey_.clear();
  SetMenuFor(selKind_);
  frame_->ShowItem(selKind_, GroupOf(item), TerminalOf(item));
}

void CSyncView::OnNewGroup() {
  if (!state_.bound || !root_) return;
  std::string name = tidemir::NewGroupName(state_.groups);
  if (name.empty()) return;
  auto g = std::make_unique<CGroup>(name);
  g->IsDefault = state_.groups.empty();
  // The server comes first: if the send fails, neither the list nor the tree has been touched.
  if (!state_.SendGroup(*g)) return;
  // Taken before the move, which hands over ownership but leaves the group at the same address.
  CGroup* raw = g.get();
  state_.groups.push_back(std::move(g));
  QTreeWidgetItem* item = AddGroupItem(raw);
  root_->setExpanded(true);
  setCurrentItem(item);
  editItem(item, 0);
}

// The old default is cleared and sent before the new one is set. With "New Group" as default and
// "Dock" chosen, "New Group" goes out with IsDefault false, then "Dock" with true.
void CSyncView::OnMakeDefault() {
  CGroup* chosen = GroupOf(currentItem());
  if (!chosen) return;
  // A send that failed (its box shown) ends the change; the refresh shows
  // what the server's store holds.
  for (const auto& g : state_.groups)
    if (g.get() != chosen && g->IsDefault) {
      g->IsDefault = false;
      if (!state_.SendGroup(*g)) return OnRefresh();
      break;
    }
  chosen->IsDefault = true;
  state_.SendGroup(*chosen);
  OnRefresh();
}

void CSyncView::OnRename() {
  QTreeWidgetItem* item = currentItem();
  if (!item || KindOf(item) == ItemKind::root) return;
  editItem(item, 0);
}

// A group is renamed by a call of its own, which names it by its old name; a terminal's name
// travels in its full record.
void CSyncView::OnEndLabelEdit(QTreeWidgetItem* item, const QString& qtext) {
  std::string text = qtext.toStdString();
  // An empty text leaves the name as it was, as Escape does.
  if (text.empty()) return;
  if (CGroup* g = GroupOf(item)) {
    // Shows the reason and queues a new edit, looking the item up again in case it has gone by
    // then. The editor reopens with the stored name, not the refused text.
    auto refuse = [this, item](const std::string& why) {
      Ask(why.c_str(), plat::MB_OK | plat::MB_ICONEXCLAMATION);
      QTimer::singleShot(0, this, [this, item] {
        for (QTreeWidgetItemIterator it(this); *it; ++it)
          if (*it == item) {
            setCurrentItem(item);
            return OnRename();
          }
      });
    };
    // The store's own check: a name it would refuse is refused here first.
    if (const char* problem = sancor::GroupNameProblem(text))
      return refuse(std::string("Group name not allowed: the name ") + problem);
    // The group itself is skipped, so changing only the case of its own name, "Dock" to "DOCK", is
    // no duplicate and is sent.
    for (const auto& other : state_.groups)
      if (other.get() != g && sancor::SameGroupName(other->name, text)) return refuse("Duplicate Group name not allowed");
    if (text == g->name) return;
    std::string old = g->name;
    if (!state_.Check(state_.server.SetGroupName(QString::fromStdString(old), qtext))) return;
    g->name = text;
    item->setText(0, QString::fromStdString(g->Label()));
    // The remembered key has to follow the rename, or the next refresh would look for the old name
    // and fall back to the root.
    if (currentItem() == item) selKey_ = text;
  } else if (CTerminal* t = TerminalOf(item)) {
    std::string old = t->name;
    // Here the record changes before the send, because the send carries the record itself. A
    // failure puts the old name back.
    t->name = text;
    if (!state_.SendTerm(*t)) {
      t->name = old;
      return;
    }
    item->setText(0, QString::fromStdString(TerminalLabel(*t)));
  }
}

void CSyncView::OnDelete() {
  QTreeWidgetItem* item = currentItem();
  if (CGroup* g = GroupOf(item)) {
    if (state_.groups.size() <= 1) {
      Ask("Can not delete group... there must be at least one group defined.", plat::MB_OK | plat::MB_ICONEXCLAMATION);
      return;
    }
    if (Ask("Are you sure you want to delete the selected group and all its terminals",
            plat::MB_YESNO | plat::MB_ICONQUESTION) != plat::IDYES)
      return;
    if (!state_.Check(state_.server.DeleteGroup(QString::fromStdString(g->name)))) return;
    // The views let go of their pointers before the list frees the group. Deleting the item
    // afterwards takes its terminal items with it.
    frame_->ForgetObjects();
    state_.groups.remove_if([g](const auto& p) { return p.get() == g; });
    delete item;
  } else if (CTerminal* t = TerminalOf(item)) {
    if (Ask("Are you sure you want to delete the selected terminal", plat::MB_YESNO | plat::MB_ICONQUESTION) !=
        plat::IDYES)
      return;
    if (!state_.Check(state_.server.DeleteTerminal(ntohl(t->address)).has_value())) return;
    frame_->ForgetObjects();
    // The owner is found through the item's parent, so this has to run before the item is deleted.
    if (CGroup* owner = GroupOf(item->parent()))
      owner->terminals.remove_if([t](const auto& p) { return p.get() == t; });
    delete item;
  }
  OnSelectionChanged();
}

bool CSyncView::DropTerminal(QTreeWidgetItem* terminal, QTreeWidgetItem* target) {
  CTerminal* t = TerminalOf(terminal);
  CGroup* to = GroupOf(target);
  // Dropping on the terminal's own group counts as no move and makes no server call.
  if (!t || !to || to == GroupOf(terminal->parent())) return false;
  if (!state_.Check(state_.server.ChangeGroup(ntohl(t->address), QString::fromStdString(to->name)))) return false;
  // This deletes both items passed in, so the caller must not use them after a true result.
  OnRefresh();
  return true;
}

void CSyncView::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_F5) return OnRefresh();
  // During a label edit, Delete belongs to the text and must not remove the item.
  if (e->key() == Qt::Key_Delete && state() != QAbstractItemView::EditingState) return OnDelete();
  if (e->key() == Qt::Key_Escape && dragging_) return EndDrag(false);
  QTreeWidget::keyPressEvent(e);
}

void CSyncView::contextMenuEvent(QContextMenuEvent* e) {
  QTreeWidgetItem* item = itemAt(viewport()->mapFrom(this, e->pos()));
  if (!item) return;
  // Selecting the item first makes OnSelectionChanged attach the actions for its kind, which the
  // loop below then puts in the menu.
  setCurrentItem(item);
  QMenu menu(this);
  menu.setObjectName("id202");
  for (QAction* a : actions()) menu.addAction(a);
  menu.exec(e->globalPos());
}

// ---------------------------------------------------------------- dragging

void CSyncView::mousePressEvent(QMouseEvent* e) {
  QTreeWidget::mousePressEvent(e);
  dragItem_ = nullptr;
  if (e->button() != Qt::LeftButton) return;
  QTreeWidgetItem* item = itemAt(e->position().toPoint());
  // Only terminals can be dragged. A press only notes the candidate; the drag begins in
  // mouseMoveEvent.
  if (KindOf(item) == ItemKind::terminal) {
    dragItem_ = item;
    pressAt_ = e->position().toPoint();
  }
}

void CSyncView::mouseMoveEvent(QMouseEvent* e) {
  const QPoint at = e->position().toPoint();
  if (!dragging_) {
    // The threshold keeps a shaky click from becoming a drag. With a start distance of 10, a move
    // of (6, 3) adds up to 9 and stays a click, while (6, 4) starts the drag.
    if (dragItem_ && (e->buttons() & Qt::LeftButton) &&
        (at - pressAt_).manhattanLength() >= QApplication::startDragDistance()) {
      dragging_ = true;
      auto* image = new QLabel(viewport());
      image->setObjectName("dragImage");
      image->setText(dragItem_->text(0));
      image->setFrameShape(QFrame::Box);
      image->setAutoFillBackground(true);
      image->adjustSize();
      dragImage_ = image;
      image->show();
      setCursor(Qt::DragMoveCursor);
    } else {
      return QTreeWidget::mouseMoveEvent(e);
    }
  }
  if (dragImage_) dragImage_->move(at + QPoint(12, 8));
  QTreeWidgetItem* over = itemAt(at);
  // Over a terminal, the root or empty space there is no target, so a release there moves nothing.
  SetDropTarget(KindOf(over) == ItemKind::group ? over : nullptr);
}

void CSyncView::mouseReleaseEvent(QMouseEvent* e) {
  if (dragging_ && e->button() == Qt::LeftButton) {
    // The target is worked out again from the release point, which may differ from the last move
    // seen.
    QTreeWidgetItem* over = itemAt(e->position().toPoint());
    SetDropTarget(KindOf(over) == ItemKind::group ? over : nullptr);
    return EndDrag(true);
  }
  dragItem_ = nullptr;
  QTreeWidget::mouseReleaseEvent(e);
}

void CSyncView::SetDropTarget(QTreeWidgetItem* item) {
  if (item == dropTarget_) return;
  // An empty variant takes the highlight off again. This writes to the old target, so it has to
  // happen while that item still exists.
  if (dropTarget_) dropTarget_->setData(0, Qt::BackgroundRole, QVariant());
  dropTarget_ = item;
  if (dropTarget_) dropTarget_->setData(0, Qt::BackgroundRole, palette().highlight());
}

// The pointers are copied and all drag state is cleared before DropTerminal, because a successful
// drop rebuilds the tree and deletes both items. With `drop` false, as on Escape, only the
// clearing is done.
void CSyncView::EndDrag(bool drop) {
  QTreeWidgetItem* item = dragItem_;
  QTreeWidgetItem* target = dropTarget_;
  SetDropTarget(nullptr);
  if (dragImage_) dragImage_->deleteLater();
  unsetCursor();
  dragging_ = false;
  dragItem_ = nullptr;
  if (drop && item && target) DropTerminal(item, target);
}
