// The ping tool's dialog (see echomar_dlg.h).
#include "echomar_dlg.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QTreeWidget>

#include "platform/msgbox.h"
#include "profile.h"
#include "ui_EchomarDlg.h"

namespace {

constexpr const char* kSection = "Terminal Messenger";
constexpr int kStepPixels = 20;
constexpr int kTurnInset = 5;
constexpr int kSquare = 6;

}  // namespace

CEchomarDlg::CEchomarDlg(std::vector<std::string> hosts, QWidget* parent)
    : CDialog(parent),
      ui_(new Ui::EchomarDlg),
      worker_(PingCallbacks{
          [this](int icon, const std::string& text) { emit statusLine(icon, QString::fromStdString(text)); },
          [this](bool found) { emit hostFinished(found); },
          [this](const std::string& host) {
            // The PingSuccessNotice: the host text as given, no NUL.
            plat::win::Hwnd messenger = plat::win::find_window(std::nullopt, "Terminal Messenger");
            // This runs on the worker thread while showEvent stores hwnd_ on the dialog's thread,
            // which is why hwnd_ is atomic. When no messenger window is found the notice is
            // dropped, and the worker, having already marked the host as reported, does not repeat
            // it.
            if (messenger) plat::win::send_message(messenger, plat::win::WM_COPYDATA, hwnd_.load(), 0, host, 10000);
          },
          [this](const std::string& text) { emit writeFailed(QString::fromStdString(text)); }}) {
  ui_->setupUi(this);
  worker_.hosts = std::move(hosts);
  // The callbacks above emit from the worker thread, so these connections must stay queued. A
  // direct one would touch widgets from the wrong thread, and a blocking one could deadlock with
  // Stop, which joins the worker from the dialog's thread.
  connect(this, &CEchomarDlg::statusLine, this, &CEchomarDlg::AddStatus, Qt::QueuedConnection);
  connect(this, &CEchomarDlg::hostFinished, this, &CEchomarDlg::OnHostFinished, Qt::QueuedConnection);
  connect(
      this, &CEchomarDlg::writeFailed, this,
      [](const QString& text) {
        plat::message_box(text.toStdString(), "echomar", plat::MB_OK | plat::MB_ICONEXCLAMATION);
      },
      Qt::QueuedConnection);
  connect(ui_->id1003, &QPushButton::clicked, this, [this] { OnPing(); });
  connect(&animation_, &QTimer::timeout, this, [this] { Step(); });
  ui_->id1001->lineEdit()->installEventFilter(this);
  connect(ui_->id1001->lineEdit(), &QLineEdit::textEdited, this, [this](const QString& t) { Complete(t); });
  // The worker starts at once and waits for work.
  worker_.Start();
}

CEchomarDlg::~CEchomarDlg() {
  // Has to come first: the callbacks use this object and hwnd_, and hwnd_ is declared after
  // worker_, so it would already be gone when the worker's own destructor stopped the thread.
  // After OnCancel this is a second Stop, which finds no thread left to join.
  worker_.Stop();
  if (hwnd_) plat::win::destroy_window(hwnd_);
}

void CEchomarDlg::showEvent(QShowEvent* e) {
  CDialog::showEvent(e);
  // The window is made once and kept over later shows; if it could not be made, hwnd_ is still 0
  // and the next show tries again.
  if (hwnd_) return;
  plat::win::Hwnd h = plat::win::create_window({"#32770", "echomar", 0}, [this](plat::win::Message& m) -> int64_t {
    if (m.msg == plat::win::WM_CLOSE) OnCancel();
    return 0;
  });
  if (h) plat::win::attach_widget(h, this);
  hwnd_ = h;
}

void CEchomarDlg::OnInitDialog() {
  LoadHistory();
  QStyle* s = style();
  ui_->id1004->setPixmap(s->standardIcon(QStyle::SP_ComputerIcon).pixmap(32, 32));
  ui_->id1005->setPixmap(s->standardIcon(QStyle::SP_DriveNetIcon).pixmap(32, 32));
  ui_->id1002->header()->setStretchLastSection(true);
  ui_->id1007->setRange(1, 99);
  ui_->id1007->setValue(5);
  ui_->id1006->setText("5");
  // The first round starts here without a click; the thread started in the constructor picks the
  // hosts up from the queue.
  OnPing();
}

void CEchomarDlg::LoadHistory() {
  CProfile* p = ProgramProfile();
  if (!p) return;
  const int n = p->GetProfileInt(kSection, "Terminals", 0);
  // A stored count that is far too large stops at 10000 entries, and a missing or negative one
  // adds none.
  for (int i = 0; i < n && i < 10000; ++i)
    ui_->id1001->addItem(QString::fromStdString(p->GetProfileString(kSection, "Host#" + std::to_string(i))));
}

void CEchomarDlg::SaveHistory() {
  CProfile* p = ProgramProfile();
  if (!p) return;
  auto& hosts = *ui_->id1001;
  // LoadHistory goes by this count, so a Host# value numbered beyond it is not read back.
  p->WriteProfileInt(kSection, "Terminals", hosts.count());
  for (int i = 0; i < hosts.count(); ++i)
    p->WriteProfileString(kSection, "Host#" + std::to_string(i), hosts.itemText(i).toStdString());
}

void CEchomarDlg::OnPing() {
  ui_->id1001->setEnabled(false);
  ui_->id1006->setEnabled(false);
  ui_->id1007->setEnabled(false);
  ui_->id1003->setEnabled(false);
  // A blank row sets this round apart from the lines already in the list.
  if (ui_->id1002->topLevelItemCount() > 0) AddStatus(kIconBlank, QString());
  worker_.QueueHosts();
  position_ = 0;
  direction_ = 1;
  animating_ = true;
  animation_.start(100);
}

void CEchomarDlg::AddStatus(int icon, const QString& text) {
  auto* item = new QTreeWidgetItem(QStringList{text});
  QStyle* s = style();
  const QStyle::StandardPixmap icons[] = {QStyle::SP_MessageBoxCritical, QStyle::SP_ArrowRight,
                                          QStyle::SP_DialogApplyButton, QStyle::SP_MessageBoxWarning};
  if (icon >= 0 && icon < 4) item->setIcon(0, s->standardIcon(icons[icon]));
  ui_->id1002->addTopLevelItem(item);
  ui_->id1002->scrollToItem(item);
}

// `found` tells that the host's name was resolved, not that it answered: PingHost passes true even
// when every echo timed out.
void CEchomarDlg::OnHostFinished(bool found) {
  auto& hosts = *ui_->id1001;
  hosts.setEnabled(true);
  ui_->id1006->setEnabled(true);
  ui_->id1007->setEnabled(true);
  ui_->id1003->setEnabled(true);
  animation_.stop();
  animating_ = false;
  update();
  if (found) {
    const QString text = hosts.currentText();
    if (hosts.findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0) hosts.addItem(text);
    hosts.setFocus();
  }
}

void CEchomarDlg::Step() {
  // The line between the two icons, turning back 5 pixels inside either end.
  const int left = ui_->id1004->geometry().right() + kTurnInset;
  const int right = ui_->id1005->geometry().left() - kTurnInset - kSquare;
  int next = position_ + direction_ * kStepPixels;
  // With left at 50 and right at 150 the offset runs 0, 20, ... 100. The next step would be 120,
  // and 50 + 120 is past 150, so the direction flips and the offset becomes 80. At 0 the step to
  // -20 flips it back and gives 20.
  if (left + next > right || next < 0) {
    direction_ = -direction_;
    next = position_ + direction_ * kStepPixels;
  }
  // In a gap narrower than one step, the step from 0 overshoots and the reversed one gives -20;
  // the clamp keeps the square from being drawn left of its start.
  position_ = std::max(0, next);
  update();
}

void CEchomarDlg::paintEvent(QPaintEvent* e) {
  CDialog::paintEvent(e);
  if (!animating_) return;
  QPainter p(this);
  const QRect a = ui_->id1004->geometry();
  p.fillRect(QRect(a.right() + kTurnInset + position_, a.center().y() - kSquare / 2, kSquare, kSquare), Qt::red);
}

bool CEchomarDlg::eventFilter(QObject* o, QEvent* e) {
  if (o == ui_->id1001->lineEdit() && e->type() == QEvent::KeyPress) {
    // The key press reaches this filter before the edit emits textEdited, so complete_ is up to
    // date when Complete runs. Completing after Backspace or Delete would put the removed letters
    // straight back.
    const int key = static_cast<QKeyEvent*>(e)->key();
    complete_ = !(key == Qt::Key_Delete || key == Qt::Key_Backspace);
  }
  return CDialog::eventFilter(o, e);
}

void CEchomarDlg::Complete(const QString& typed) {
  if (!complete_ || typed.isEmpty()) return;
  auto& hosts = *ui_->id1001;
  for (int i = 0; i < hosts.count(); ++i) {
    const QString entry = hosts.itemText(i);
    if (entry.startsWith(typed, Qt::CaseInsensitive)) {
      QLineEdit* edit = hosts.lineEdit();
      // The typed letters keep their case and the rest comes from the entry: "ab" with the entry
      // "ABcd" gives "abcd" with "cd" selected, so the next key typed replaces the suggestion.
      // setText does not emit textEdited, so this does not call Complete again.
      edit->setText(typed + entry.mid(typed.size()));
      edit->setSelection(int(typed.size()), int(entry.size() - typed.size()));
      return;
    }
  }
}

std::vector<std::string> CEchomarDlg::StatusLines() const {
  std::vector<std::string> out;
  for (int i = 0; i < ui_->id1002->topLevelItemCount(); ++i)
    out.push_back(ui_->id1002->topLevelItem(i)->text(0).toStdString());
  return out;
}

void CEchomarDlg::OnCancel() {
  // Both the dialog itself and WM_CLOSE on the window from showEvent lead here; the flag lets the
  // closing steps run once.
  if (closing_) return;
  closing_ = true;
  SaveHistory();
  // Blocks the dialog until the worker thread has ended. Signals the worker emits meanwhile are
  // only queued, so it never waits for this thread in turn.
  worker_.Stop();
  animation_.stop();
  CDialog::OnCancel();
}
