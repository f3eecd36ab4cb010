// The ping tool's dialog: the status list, Close, and the hidden hosts box,
// Retries and Ping of the original form, with the animation line between
// the two hidden icons. The hidden controls lie under the list, which
// starts at the top; the icons sit in the row of Close, so the animation
// runs beside it while a host is pinged.
//
// The dialog owns the worker (ping_worker.h); the worker's status lines and
// host ends arrive as queued signals, so only this thread touches the
// widgets, and a file of the report that could not be written is told in
// the dialog's box. A host the worker reports as answering all four
// requests is sent to the Terminal Messenger window (found by its title) as
// WM_COPYDATA, from the worker thread, as the original sent it. The hosts box keeps its
// history in the profile (section "Terminal Messenger": Terminals and
// Host#0, Host#1, ...) and completes what is typed from it.
#pragma once
#include <QTimer>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "dialog.h"
#include "ping_worker.h"
#include "platform/window.h"

namespace Ui {
class EchomarDlg;
}

class CEchomarDlg : public CDialog {
  Q_OBJECT

 public:
  explicit CEchomarDlg(std::vector<std::string> hosts, QWidget* parent = nullptr);
  ~CEchomarDlg() override;

  // The status lines shown so far.
  std::vector<std::string> StatusLines() const;
  bool Running() const { return animating_; }

 signals:
  void statusLine(int icon, QString text);
  void hostFinished(bool found);
  void writeFailed(QString text);

 protected:
  void OnInitDialog() override;
  void OnCancel() override;
  void paintEvent(QPaintEvent* e) override;
  void showEvent(QShowEvent* e) override;
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  void OnPing();
  void AddStatus(int icon, const QString& text);
  void OnHostFinished(bool found);
  void LoadHistory();
  void SaveHistory();
  void Complete(const QString& typed);
  void Step();

  std::unique_ptr<Ui::EchomarDlg> ui_;
  CPingWorker worker_;
  QTimer animation_;
  bool animating_ = false;
  int position_ = 0, direction_ = 1;
  bool complete_ = false;
  bool closing_ = false;
  std::atomic<plat::win::Hwnd> hwnd_{0};
};
