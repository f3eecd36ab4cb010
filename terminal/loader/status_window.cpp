// The status windows (see status_window.h).
#include "status_window.h"

#include <QDialog>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QString>
#include <atomic>

#include "platform/gui.h"
#include "platform/msgbox.h"
#include "platform/named.h"
#include "ui_kavadrop_status.h"
#include "ui_startup_status.h"

namespace loader {

using namespace plat::win;

// ---------------------------------------------------------------- text

StatusText::Effect StatusText::apply(const std::string& text) {
  Effect e;
  if (text.find('/') != std::string::npos) {
    long done = 0, total = 0;
    if (std::sscanf(text.c_str(), "%ld/%ld", &done, &total) == 2 && total != 0) {
      // The bar shows 0 to 100 %: a report past either end holds it there
      // (more done than the total, a negative count).
      const double percent = double(done) / double(total) * 100.0;
      e.progress = percent <= 0.0 ? 0 : percent >= 100.0 ? 100 : int(percent);
    }
    return e;
  }
  // Widened byte by byte; CR and LF each become CR LF.
  std::u16string add;
  for (unsigned char c : text) {
    if (c == '\r' || c == '\n') add += u"\r\n";
    else add += char16_t(c);
  }
  if (add.size() > kFormatChars - 1) add.resize(kFormatChars - 1);
  if (buffer_.size() + add.size() + 1 <= kBufferChars) buffer_ += add;
  else buffer_ = add;
  e.text_changed = true;
  return e;
}

// ---------------------------------------------------------------- window

struct StatusWindow::Shared {
  QPointer<QDialog> dialog;
  std::atomic<Hwnd> hwnd{0};
  plat::Event event{false, false};  // auto reset: the window came or went
};

namespace {

QString dialog_text(const std::u16string& t) {
  // The device's edit control breaks lines at CR LF; Qt's at LF.
  QString q = QString::fromUtf16(t.data(), qsizetype(t.size()));
  q.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return q;
}

}  // namespace

StatusWindow::StatusWindow() : s_(std::make_shared<Shared>()) {}

StatusWindow::~StatusWindow() { close(); }

bool StatusWindow::is_open() const { return s_->hwnd.load() != 0; }
Hwnd StatusWindow::hwnd() const { return s_->hwnd.load(); }

StatusWindow::Opened StatusWindow::open(Kind kind) {
  if (is_open()) return Opened::yes;
  if (!plat::gui::start()) {
    plat::message_box("Failed to create status window thread!", "Fatal Error!", plat::MB_OK);
    return Opened::no_thread;
  }
  auto s = s_;
  s->event.reset();
  bool queued = plat::gui::run_async([s, kind] {
    QDialog* d = new QDialog;
    const char* title;
    if (kind == Kind::load) {
      Ui::KavadropStatus ui;
      ui.setupUi(d);
      title = "Kavadrop";
    } else {
      Ui::StartupStatus ui;
      ui.setupUi(d);
      title = "Dova Client Startup";
    }
    Hwnd h = create_window({"Dialog", title, 0}, [s](Message& m) -> int64_t {
      if (m.msg != WM_CLOSE) return 0;
      // The close request ends the window: dialog and endpoint go, and the
      // waiting thread hears of it.
      Hwnd self = s->hwnd.exchange(0);
      if (self) destroy_window(self);
      delete s->dialog.data();
      s->event.set();
      return 0;
    });
    if (!h) {
      delete d;
      plat::message_box("Failed to create status window", "", plat::MB_OK);
      s->event.set();
      return;
    }
    s->dialog = d;
    attach_widget(h, d);
    d->show();
    s->hwnd.store(h);
    s->event.set();
  });
  if (!queued || !s->event.wait(kWaitMs)) return Opened::no_window;
  return is_open() ? Opened::yes : Opened::no_window;
}

void StatusWindow::close() {
  Hwnd h = s_->hwnd.load();
  if (!h) return;
  s_->event.reset();
  if (post_message(h, WM_CLOSE, 0, 0)) s_->event.wait(kWaitMs);
}

void StatusWindow::set_text(const std::u16string& text) {
  auto s = s_;
  plat::gui::run_sync(
      [s, text] {
        if (!s->dialog) return;
        if (auto* edit = s->dialog->findChild<QPlainTextEdit*>("id104")) edit->setPlainText(dialog_text(text));
      },
      kWaitMs);
}

void StatusWindow::set_progress(int percent) {
  auto s = s_;
  plat::gui::run_sync(
      [s, percent] {
        if (!s->dialog) return;
        if (auto* bar = s->dialog->findChild<QProgressBar*>("id108")) bar->setValue(percent);
      },
      kWaitMs);
}

}  // namespace loader
