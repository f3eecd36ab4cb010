// tidemir: the management control. It shows every group and terminal of the
// management server in a tree on the left and the properties of the chosen
// item on the right, reads the group and terminal store from the registry
// itself and sends every change to the running server through its automation
// object (CSancorClient).
//
//   CTidemirState   what the tree and the views share: the server binding,
//                   the control's own group list (rebuilt from the registry
//                   on every refresh), the module profile "Brevann\tidemir"
//                   and the send helpers that turn objects into records; a
//                   call the server answers with an error (a change its
//                   store could not write, no answer) is told in a box,
//                   never taken for done
//   CTidemirCtrl    the control as a container hosts it (no methods, no
//                   events): the frame filling it
//   CSyncFrame      a splitter of one row and two panes: the tree
//                   (CSyncView, sync_view.h) with the width kept in the
//                   profile value Settings\Tree Width, and on the right one
//                   of CGroupView, CTermView or CNoView (property_views.h),
//                   replaced when the chosen item changes kind
#pragma once
#include <QSplitter>
#include <QWidget>
#include <list>
#include <memory>

#include "group_store.h"
#include "profile.h"
#include "sancor_client.h"

namespace tidemir {

// Message boxes of the control carry this caption.
inline constexpr const char* kCaption = "tidemir";

enum class ItemKind { root = 0, group = 1, terminal = 2 };

struct CTidemirState {
  CSancorClient server;
  bool bound = false;
  std::list<std::unique_ptr<sancor::CGroup>> groups;
  CProfile profile{"Brevann", "tidemir"};

  // UpdateGroup / UpdateTerm with the object's record; false when the call
  // failed (after its box) or there is no server.
  bool SendGroup(const sancor::CGroup& g);
  bool SendTerm(const sancor::CTerminal& t);
  // `ok`, the answer of a call to the server; when it is false, the box
  // with what failed and the server's answer below it comes first.
  bool Check(bool ok);
};

}  // namespace tidemir

class CSyncView;
class CGroupView;
class CTermView;
class CNoView;

class CSyncFrame : public QSplitter {
  Q_OBJECT

 public:
  explicit CSyncFrame(QWidget* parent = nullptr);
  ~CSyncFrame() override;
  CSyncView* Tree() const { return tree_; }
  tidemir::CTidemirState& State() { return state_; }

  // Shows the properties of the chosen item (the group or terminal, else the server).
  void ShowItem(tidemir::ItemKind kind, sancor::CGroup* group, sancor::CTerminal* terminal);
  // The objects are about to be replaced: the views let go of them.
  void ForgetObjects();
  // The tree pane is at least as wide as its widest label (of every item,
  // shown or not); the frame calls it whenever the tree's items change.
  void FitTree();
  QSize minimumSizeHint() const override;

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  tidemir::CTidemirState state_;
  CSyncView* tree_ = nullptr;
  QWidget* pane_ = nullptr;
  tidemir::ItemKind kind_ = tidemir::ItemKind::root;
  bool hasPane_ = false;
  bool fitQueued_ = false;
  int treeWidth_ = 200;
};

class CTidemirCtrl : public QWidget {
  Q_OBJECT

 public:
  // The control binds the server as it is made; when it cannot, it has
  // said why in a box and its tree stays empty.
  explicit CTidemirCtrl(QWidget* parent = nullptr);
  // A control that reached its server, else null (the control has said
  // why in its box and is gone): what a window that hosts it shows only
  // when there is something to work with.
  static CTidemirCtrl* Create(QWidget* parent);
  CSyncFrame* Frame() const { return frame_; }
  bool Bound() { return frame_->State().bound; }

 private:
  CSyncFrame* frame_;
};
