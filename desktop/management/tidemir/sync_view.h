// CSyncView: the management control's tree (control id 5000) of the root
// "Terminal/Group Manager", the groups (" [Default]" after the default one)
// and their terminals (by name, else the dotted address), with the item
// menus, the label editing and the dragging of terminals onto groups.
//
// Commands (each a QAction named "id<command>"; the tree's own actions are
// those of the chosen item's menu, which a right click opens):
//   Root      &Refresh 32768, &New Group 32780
//   Group     &Refresh, &Make Default 32783, &Delete 32778, Re&name 32779
//   Terminal  &Refresh, &Delete 32781, Re&name 32782
// F5 refreshes, Delete deletes the chosen group or terminal, F2 or a click
// on the chosen item renames it. Each change goes to the server first and
// then into the control's own list.
//
// On start the view binds the server (CSancorClient: its two messages when
// that fails, and then the tree stays empty) and queues the first refresh.
#pragma once
#include <QPoint>
#include <QPointer>
#include <QTreeWidget>
#include <string>

#include "tidemir_ctrl.h"

class QLabel;

class CSyncView : public QTreeWidget {
  Q_OBJECT

 public:
  enum Command {
    ID_REFRESH = 32768,
    ID_DELETE_GROUP = 32778,
    ID_RENAME_GROUP = 32779,
    ID_NEW_GROUP = 32780,
    ID_DELETE_TERMINAL = 32781,
    ID_RENAME_TERMINAL = 32782,
    ID_MAKE_DEFAULT = 32783,
  };

  CSyncView(CSyncFrame* frame, tidemir::CTidemirState& state);

  // Binds the server and queues the first refresh.
  void OnInitialUpdate();

  void OnRefresh();
  void OnNewGroup();
  void OnMakeDefault();
  void OnRename();
  void OnDelete();
  // Moves a terminal to a group through the server (a drop); true when it
  // went and the tree was refreshed.
  bool DropTerminal(QTreeWidgetItem* terminal, QTreeWidgetItem* target);

  static tidemir::ItemKind KindOf(const QTreeWidgetItem* item);
  static sancor::CGroup* GroupOf(const QTreeWidgetItem* item);
  static sancor::CTerminal* TerminalOf(const QTreeWidgetItem* item);
  QAction* Command(int id) const;
  QTreeWidgetItem* ItemFromIndex(const QModelIndex& index) const { return itemFromIndex(index); }
  // The width of the widest label with its indentation and icon, over every
  // item, shown or under a collapsed one (so that opening one never needs
  // more room).
  int LabelsWidth() const;

  // The end of a label edit (the editor's text), carried out after the editor has closed.
  void OnEndLabelEdit(QTreeWidgetItem* item, const QString& text);

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  void OnSelectionChanged();
  void SetMenuFor(tidemir::ItemKind kind);
  QTreeWidgetItem* AddGroupItem(sancor::CGroup* g);
  QTreeWidgetItem* FindGroupItem(const sancor::CGroup* g) const;
  void SetDropTarget(QTreeWidgetItem* item);
  void EndDrag(bool drop);

  CSyncFrame* frame_;
  tidemir::CTidemirState& state_;
  QTreeWidgetItem* root_ = nullptr;
  bool refreshed_ = false;
  // The chosen item's kind and key (group name or MAC text), kept across rebuilds.
  tidemir::ItemKind selKind_ = tidemir::ItemKind::root;
  std::string selKey_;
  // Dragging a terminal.
  QPointer<QLabel> dragImage_;
  QTreeWidgetItem* dragItem_ = nullptr;
  QTreeWidgetItem* dropTarget_ = nullptr;
  QPoint pressAt_;
  bool dragging_ = false;
};
