// The right pane of the management control: one form view per item kind.
//
//   CGroupView     a group (form GroupView.ui): switches, configuration file,
//                  the "Auto-Group" criteria with their combos filled from the
//                  terminal catalogue, server file, schedule, forced reload
//                  and thin mode. Every change is copied into the group and
//                  sent with UpdateGroup at once.
//   CScheduleDlg   "Auto-configuration Scheduling" (ScheduleDlg.ui); ends with
//                  kUpdateNow when "Update &Now..." was confirmed.
//   CTermView      a terminal (TermView.ui): its report, read-only, and
//                  "&Force Reload", sent with UpdateTerm at once.
//   CNoView        the server (NoView.ui): the six switches (SetSettings),
//                  the check for another server, the network adapter and the
//                  address pool through the adapter and address controls, the
//                  advanced mode kept in the profile value Settings\Advanced.
#pragma once
#include <QWidget>
#include <functional>

#include "dialog.h"
#include "tidemir_ctrl.h"
#include "view_rules.h"

namespace Ui {
class GroupView;
class TermView;
class NoView;
class ScheduleDlg;
}  // namespace Ui

class CScheduleDlg : public CDialog {
  Q_OBJECT

 public:
  static constexpr int kUpdateNow = 100;
  struct Values {
    bool on = false;
    int hour = 12, minute = 0, ampm = 0;
  };
  explicit CScheduleDlg(Values v, QWidget* parent = nullptr);
  ~CScheduleDlg() override;
  const Values& Result() const { return v_; }

 protected:
  void OnInitDialog() override;
  void OnOK() override;

 private:
  void Enable();
  Ui::ScheduleDlg* ui_;
  Values v_;
};

class CGroupView : public QWidget {
  Q_OBJECT

 public:
  // `rebuild` refreshes the tree (after a change of the default group).
  CGroupView(tidemir::CTidemirState& state, std::function<void()> rebuild, QWidget* parent = nullptr);
  ~CGroupView() override;

  // The combos from the catalogue (the view's start).
  void OnInitialUpdate();
  void Load(sancor::CGroup* group);
  // Controls -> group, then UpdateGroup.
  void Apply();
  sancor::CGroup* Group() const { return group_; }

 private:
  void EnableControls();
  void OnDefault();
  void OnServerFileRadio(bool saved);
  void OnBrowse(bool serverFile);
  void OnForceReload();
  void OnThinMode();
  // Asks `question`; on the answer `yes` sets `flag` on every terminal of the group and sends each.
  void MarkTerminals(const char* question, uint32_t buttons, int yes, bool sancor::CTerminal::*flag);
  void OnSchedule();
  void ReadAddress(class QLineEdit* edit, uint32_t& field);

  tidemir::CTidemirState& state_;
  std::function<void()> rebuild_;
  Ui::GroupView* ui_;
  sancor::CGroup* group_ = nullptr;
  bool loading_ = false;
};

class CTermView : public QWidget {
  Q_OBJECT

 public:
  CTermView(tidemir::CTidemirState& state, QWidget* parent = nullptr);
  ~CTermView() override;
  void Load(sancor::CTerminal* terminal);
  void Apply();

 private:
  tidemir::CTidemirState& state_;
  Ui::TermView* ui_;
  sancor::CTerminal* terminal_ = nullptr;
};

class CNoView : public QWidget {
  Q_OBJECT

 public:
  CNoView(tidemir::CTidemirState& state, QWidget* parent = nullptr);
  ~CNoView() override;
  // The switches and the adapter name from the server.
  void OnInitialUpdate();

 private:
  sancor::ServerSettings Checks() const;
  // The checks from the server's switches (defaults, after the box, when
  // they cannot be read).
  void ShowServerSettings();
  void Layout();
  void OnSwitch(bool activeOrIp);
  void OnAdvanced();
  void OnChangeAdapter();
  void OnAddresses();

  tidemir::CTidemirState& state_;
  Ui::NoView* ui_;
  bool advanced_ = false;
};
