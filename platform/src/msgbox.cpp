// Message boxes (see msgbox.h): rule matching against the answers file, the
// box log, and the real box on the GUI thread.
//
// A box is decided in three steps: the rules (read afresh for every box, so
// a test may change them between boxes), then the headless default, then the
// person. Whatever decides it, one line goes to the machine's box log,
// written with a single append so that lines of several processes never mix.
// While a real box is up it is also a window endpoint of class "#32770"
// titled with its caption, so that a WM_COMMAND carrying a button's code
// (e.g. from `devctl send`) answers it as a click would.
#include "platform/msgbox.h"

#include <QAbstractButton>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>
#include <QPointer>
#include <QString>
#include <cstdlib>
#include <string>
#include <vector>

#include "answers_internal.h"
#include "gui_internal.h"
#include "platform/gui.h"
#include "platform/layout_check.h"
#include "platform/machine.h"
#include "platform/text.h"
#include "platform/window.h"

namespace plat {

namespace {

struct ButtonName {
  int code;
  const char* name;
};
constexpr ButtonName kButtons[] = {{IDOK, "OK"},         {IDCANCEL, "CANCEL"}, {IDABORT, "ABORT"},
                                   {IDRETRY, "RETRY"},   {IDIGNORE, "IGNORE"}, {IDYES, "YES"},
                                   {IDNO, "NO"}};

std::vector<int> buttons_of(uint32_t flags) {
  switch (flags & 0xF) {
    case MB_OKCANCEL: return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE: return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL: return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO: return {IDYES, IDNO};
    case MB_RETRYCANCEL: return {IDRETRY, IDCANCEL};
    default: return {IDOK};
  }
}

int default_of(uint32_t flags, const std::vector<int>& buttons) {
  size_t i = (flags >> 8) & 0xF;
  return i < buttons.size() ? buttons[i] : buttons.front();
}

// Line breaks of a box text as "\n" whatever the caller wrote.
std::string normalise_breaks(std::string_view t) {
  std::string out;
  out.reserve(t.size());
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '\r') {
      out += '\n';
      if (i + 1 < t.size() && t[i + 1] == '\n') ++i;
    } else {
      out += t[i];
    }
  }
  return out;
}

struct Decision {
  int answer = 0;
  std::string how;
};

// First rule of the answers file that matches, as a decision; answer 0 when
// none does. Rules of the file choosers ("FILE" in the first field) are
// theirs, not boxes'.
Decision apply_rules(std::string_view caption, std::string_view text, const std::vector<int>& buttons,
                     int def) {
  for (const detail::AnswerRule& r : detail::answer_rules()) {
    if (r.first == "FILE") continue;
    int code = name_equal(r.third, "DEFAULT") ? def : box_answer_code(r.third);
    if (code == 0) continue;
    bool has = false;
    for (int b : buttons) has = has || b == code;
    if (!has) continue;
    if (!caption_match(r.first, caption) || !caption_match(r.second, text)) continue;
    return {code, r.where};
  }
  return {};
}

std::string buttons_text(const std::vector<int>& buttons) {
  std::string s;
  for (int b : buttons) {
    if (!s.empty()) s += '|';
    s += box_answer_name(b);
  }
  return s;
}

void log_box(std::string_view caption, std::string_view text, const std::vector<int>& buttons,
             const Decision& d) {
  detail::log_answer(caption, text, buttons_text(buttons), box_answer_name(d.answer), d.how);
}

QMessageBox::StandardButton qt_button(int code) {
  switch (code) {
    case IDOK: return QMessageBox::Ok;
    case IDCANCEL: return QMessageBox::Cancel;
    case IDABORT: return QMessageBox::Abort;
    case IDRETRY: return QMessageBox::Retry;
    case IDIGNORE: return QMessageBox::Ignore;
    case IDYES: return QMessageBox::Yes;
    case IDNO: return QMessageBox::No;
    default: return QMessageBox::NoButton;
  }
}

// Shows the box on the GUI thread and waits for the person. Returns 0 when
// the box could not be shown.
int show_box(std::string_view caption, std::string_view text, uint32_t flags, const std::vector<int>& buttons,
             int def) {
  int answer = 0;
  std::string cap(caption), txt(text);
  bool ran = gui::run_sync([&] {
    QMessageBox box;
    box.setWindowTitle(QString::fromStdString(cap));
    box.setText(QString::fromStdString(txt));
    switch (flags & 0xF0) {
      case MB_ICONERROR: box.setIcon(QMessageBox::Critical); break;
      case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
      case MB_ICONEXCLAMATION: box.setIcon(QMessageBox::Warning); break;
      case MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
      default: break;
    }
    QMessageBox::StandardButtons set;
    for (int b : buttons) set |= qt_button(b);
    box.setStandardButtons(set);
    box.setDefaultButton(qt_button(def));
    bool has_cancel = false;
    for (int b : buttons) has_cancel = has_cancel || b == IDCANCEL;
    if (has_cancel)
      box.setEscapeButton(QMessageBox::Cancel);
    else if (buttons.size() == 1)
      box.setEscapeButton(qt_button(buttons.front()));
    if (flags & (MB_TOPMOST | MB_SETFOREGROUND)) box.setWindowFlag(Qt::WindowStaysOnTopHint, flags & MB_TOPMOST);
    // The box is at least as wide as its title, which is never cut.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
      QMargins m = grid->contentsMargins();
      int need = layout::title_width_needed(&box) - m.left() - m.right();
      grid->addItem(new QSpacerItem(need, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                    grid->columnCount());
    }
    // While it is up, the box is an endpoint that a WM_COMMAND can answer.
    QPointer<QMessageBox> guard(&box);
    win::Hwnd h = win::create_window(
        {"#32770", cap, 0},
        [guard, buttons](const win::Message& m) -> int64_t {
          if (m.msg != win::WM_COMMAND || !guard) return 0;
          int code = int(m.wparam & 0xFFFF);
          for (int b : buttons)
            if (b == code) {
              if (QAbstractButton* btn = guard->button(qt_button(code))) btn->click();
              return 1;
            }
          return 0;
        });
    win::attach_widget(h, &box);
    if (flags & MB_SETFOREGROUND) {
      box.show();
      box.raise();
      box.activateWindow();
    }
    box.exec();
    win::destroy_window(h);
    for (int b : buttons)
      if (box.clickedButton() && box.clickedButton() == box.button(qt_button(b))) answer = b;
    if (answer == 0) answer = has_cancel ? IDCANCEL : def;
  });
  return ran ? answer : 0;
}

}  // namespace

std::string cause_line(const std::error_code& ec) { return ec ? cause_line(ec.message()) : std::string(); }

std::string cause_line(std::string_view cause) {
  return cause.empty() ? std::string() : "\n(" + std::string(cause) + ")";
}

std::string cause_line(std::string_view file, const std::error_code& ec) {
  return cause_line(file, ec ? ec.message() : std::string());
}

std::string cause_line(std::string_view file, std::string_view cause) {
  return cause_line(cause.empty() ? std::string(file) : std::string(file) + ": " + std::string(cause));
}

const char* box_answer_name(int code) {
  for (auto& b : kButtons)
    if (b.code == code) return b.name;
  return "?";
}

int box_answer_code(std::string_view name) {
  for (auto& b : kButtons)
    if (name_equal(name, b.name)) return b.code;
  return 0;
}

std::string boxes_log_path() {
  fs::path d = machine_state_dir();
  return d.empty() ? std::string() : (d / "boxes.log").string();
}

int message_box(std::string_view text, std::string_view caption, uint32_t flags) {
  std::vector<int> buttons = buttons_of(flags);
  int def = default_of(flags, buttons);
  std::string norm = normalise_breaks(text);
  Decision d = apply_rules(caption, norm, buttons, def);
  const char* mode = std::getenv("ZELCE_BOXES");
  bool force_show = mode && name_equal(mode, "show");
  if (d.answer == 0 && !force_show && gui::headless()) d = {def, "default (offscreen)"};
  if (d.answer == 0) {
    d.answer = show_box(caption, text, flags, buttons, def);
    d.how = "user";
    if (d.answer == 0) d = {def, "default (no GUI)"};
  }
  log_box(caption, text, buttons, d);
  return d.answer;
}

int message_box(std::u16string_view text, std::u16string_view caption, uint32_t flags) {
  return message_box(u16_to_utf8(text), u16_to_utf8(caption), flags);
}

}  // namespace plat
