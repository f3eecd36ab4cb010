// The management control and its frame (see tidemir_ctrl.h).
#include "tidemir_ctrl.h"

#include <QScrollBar>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/msgbox.h"
#include "property_views.h"
#include "sync_view.h"

namespace tidemir {

namespace {
constexpr const char* kSettings = "Settings";
constexpr const char* kTreeWidth = "Tree Width";
constexpr int kPaneRoom = 200;
}  // namespace

bool CTidemirState::SendGroup(const sancor::CGroup& g) {
  if (!bound) return false;
  QByteArray rec(int(sancor::kGroupRecordSize), '\0');
  g.ToRecord(std::span<uint8_t, sancor::kGroupRecordSize>(reinterpret_cast<uint8_t*>(rec.data()), rec.size()));
  return Check(server.UpdateGroup(rec));
}

bool CTidemirState::SendTerm(const sancor::CTerminal& t) {
  if (!bound) return false;
  QByteArray rec(int(sancor::kTerminalRecordSize), '\0');
  t.ToRecord(std::span<uint8_t, sancor::kTerminalRecordSize>(reinterpret_cast<uint8_t*>(rec.data()), rec.size()));
  return Check(server.UpdateTerm(rec));
}

bool CTidemirState::Check(bool ok) {
  if (!ok) plat::message_box(server.LastFailure(), kCaption, plat::MB_OK | plat::MB_ICONEXCLAMATION);
  return ok;
}

}  // namespace tidemir

using tidemir::ItemKind;

CSyncFrame::CSyncFrame(QWidget* parent) : QSplitter(Qt::Horizontal, parent) {
  setObjectName("syncFrame");
  setChildrenCollapsible(false);
  tree_ = new CSyncView(this, state_);
  addWidget(tree_);
  treeWidth_ = state_.profile.GetProfileInt(tidemir::kSettings, tidemir::kTreeWidth, 200);
  if (treeWidth_ < 20 || treeWidth_ > 4000) treeWidth_ = 200;
  tree_->setMinimumWidth(20);
  // The right pane comes with the first item shown; until then (and when no
  // server could be bound) it is empty.
  auto* empty = new QWidget(this);
  empty->setObjectName("emptyPane");
  addWidget(empty);
  pane_ = empty;
  setSizes({treeWidth_, std::max(tidemir::kPaneRoom, 560 - treeWidth_)});
  setStretchFactor(1, 1);
  // Every change of the tree's items (a refresh, a new group, a new label)
  // fits the pane to them again, once the change is complete.
  QAbstractItemModel* m = tree_->model();
  auto fit = [this] {
    if (fitQueued_) return;
    fitQueued_ = true;
    QTimer::singleShot(0, this, [this] {
      fitQueued_ = false;
      FitTree();
    });
  };
  connect(m, &QAbstractItemModel::rowsInserted, this, fit);
  connect(m, &QAbstractItemModel::rowsRemoved, this, fit);
  connect(m, &QAbstractItemModel::dataChanged, this, fit);
  connect(m, &QAbstractItemModel::modelReset, this, fit);
  connect(m, &QAbstractItemModel::layoutChanged, this, fit);
}

CSyncFrame::~CSyncFrame() {
  // The tree's items go with the children, after this object has stopped
  // being a CSyncFrame: their removal must not reach the fit above.
  disconnect(tree_->model(), nullptr, this, nullptr);
  // The tree pane's width for the next time.
  QList<int> s = sizes();
  if (hasPane_ && !s.isEmpty() && s[0] > 0) state_.profile.WriteProfileInt(tidemir::kSettings, tidemir::kTreeWidth, s[0]);
}

void CSyncFrame::FitTree() {
  tree_->resizeColumnToContents(0);
  // The widest label of any item, expanded or not, beside the frame and the
  // room a vertical scroll bar takes when the tree grows longer than the pane.
  int need = tree_->LabelsWidth() + 2 * tree_->frameWidth() + tree_->verticalScrollBar()->sizeHint().width() + 4;
  tree_->setMinimumWidth(std::max(20, need));
  treeWidth_ = std::max(treeWidth_, need);
  QList<int> s = sizes();
  if (s.size() >= 2 && s[0] < need) setSizes({need, std::max(s[1] - (need - s[0]), 0)});
}

QSize CSyncFrame::minimumSizeHint() const {
  // Beside a tree made wide by its labels the views keep room of their own:
  // the window grows rather than squeezing them.
  QSize s = QSplitter::minimumSizeHint();
  return {std::max(s.width(), tree_->minimumWidth() + handleWidth() + tidemir::kPaneRoom), s.height()};
}

void CSyncFrame::showEvent(QShowEvent* e) {
  QSplitter::showEvent(e);
  FitTree();
}

void CSyncFrame::ForgetObjects() {
  if (auto* g = qobject_cast<CGroupView*>(pane_)) g->Load(nullptr);
  if (auto* t = qobject_cast<CTermView*>(pane_)) t->Load(nullptr);
}

void CSyncFrame::ShowItem(ItemKind kind, sancor::CGroup* group, sancor::CTerminal* terminal) {
  if (!hasPane_ || kind != kind_) {
    QWidget* next = nullptr;
    if (kind == ItemKind::group) {
      auto* v = new CGroupView(state_, [this] { tree_->OnRefresh(); });
      v->OnInitialUpdate();
      next = v;
    } else if (kind == ItemKind::terminal) {
      next = new CTermView(state_);
    } else {
      auto* v = new CNoView(state_);
      next = v;
    }
    QList<int> s = sizes();
    if (!hasPane_ && s.size() >= 2) s = {treeWidth_, std::max(s[1], tidemir::kPaneRoom)};
    if (pane_) {
      pane_->hide();
      pane_->deleteLater();
    }
    pane_ = next;
    addWidget(pane_);
    if (s.size() >= 2) setSizes({s[0], s[1]});
    kind_ = kind;
    hasPane_ = true;
    if (auto* n = qobject_cast<CNoView*>(pane_)) n->OnInitialUpdate();
  }
  if (auto* g = qobject_cast<CGroupView*>(pane_)) g->Load(group);
  if (auto* t = qobject_cast<CTermView*>(pane_)) t->Load(terminal);
}

CTidemirCtrl::CTidemirCtrl(QWidget* parent) : QWidget(parent) {
  setObjectName("tidemir");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  frame_ = new CSyncFrame(this);
  layout->addWidget(frame_);
  frame_->Tree()->OnInitialUpdate();
  frame_->FitTree();
}

CTidemirCtrl* CTidemirCtrl::Create(QWidget* parent) {
  auto* control = new CTidemirCtrl(parent);
  if (control->Bound()) return control;
  delete control;
  return nullptr;
}
