// A modal dialog as a window endpoint (see dialog_window.h).
#include "dialog_window.h"

#include <QPointer>
#include <QPushButton>

#include "platform/window.h"

namespace loader {

using namespace plat;

int ExecDialogWindow(QDialog& dialog, const std::string& title) {
  QPointer<QDialog> guard(&dialog);
  auto press = [guard](const char* button) {
    if (!guard) return;
    if (auto* b = guard->findChild<QPushButton*>(button)) b->click();
  };
  win::Hwnd h = win::create_window({"Dialog", title, 0}, [press](win::Message& m) -> int64_t {
    if (m.msg == win::WM_CLOSE || (m.msg == win::WM_COMMAND && (m.wparam & 0xFFFF) == 2)) {
      press("IDCANCEL");
      return 1;
    }
    if (m.msg == win::WM_COMMAND && (m.wparam & 0xFFFF) == 1) {
      press("IDOK");
      return 1;
    }
    return 0;
  });
  if (h) win::attach_widget(h, &dialog);
  const int result = dialog.exec();
  if (h) win::destroy_window(h);
  return result;
}

}  // namespace loader
