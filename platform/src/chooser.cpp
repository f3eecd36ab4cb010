// File and folder choosers (see chooser.h): scripted answers from the answers
// file, cancel when nobody can see the chooser, else Qt's file dialog on the
// GUI thread; one box-log line per question.
#include "platform/chooser.h"

#include <QFileDialog>
#include <QString>
#include <cstdlib>
#include <filesystem>

#include "answers_internal.h"
#include "platform/gui.h"
#include "platform/machine.h"
#include "platform/msgbox.h"

namespace plat {

namespace {

namespace fs = std::filesystem;

std::string describe(const ChooserRequest& r) {
  switch (r.kind) {
    case ChooserKind::open_file: return "open file: " + r.filter;
    case ChooserKind::save_file: return "save file: " + r.filter;
    case ChooserKind::folder: return "folder";
  }
  return {};
}

// A saved name without an extension gets the chooser's default one.
std::string with_default_ext(const ChooserRequest& r, std::string path) {
  if (r.kind != ChooserKind::save_file || r.default_ext.empty()) return path;
  if (fs::path(path).filename().string().find('.') == std::string::npos) path += "." + r.default_ext;
  return path;
}

std::string absolute_in(const ChooserRequest& r, const std::string& path) {
  fs::path p(path);
  if (p.is_absolute()) return p.lexically_normal().string();
  std::error_code ec;
  fs::path base = r.folder.empty() ? fs::current_path(ec) : fs::path(r.folder);
  return (base / p).lexically_normal().string();
}

std::optional<std::string> show_dialog(const ChooserRequest& r, QWidget* parent) {
  std::optional<std::string> out;
  gui::run_sync([&] {
    QString start = QString::fromStdString(r.folder);
    if (!r.name.empty()) start = r.folder.empty() ? QString::fromStdString(r.name)
                                                  : QString::fromStdString((fs::path(r.folder) / r.name).string());
    QString title = QString::fromStdString(r.title), filter = QString::fromStdString(r.filter), got;
    switch (r.kind) {
      case ChooserKind::open_file: got = QFileDialog::getOpenFileName(parent, title, start, filter); break;
      case ChooserKind::save_file:
        // The caller asks about replacing a file itself, as the original's callers did.
        got = QFileDialog::getSaveFileName(parent, title, start, filter, nullptr,
                                           QFileDialog::DontConfirmOverwrite);
        break;
      case ChooserKind::folder: got = QFileDialog::getExistingDirectory(parent, title, start); break;
    }
    if (!got.isEmpty()) out = with_default_ext(r, got.toStdString());
  });
  return out;
}

}  // namespace

std::optional<std::string> choose_path(const ChooserRequest& r, QWidget* parent) {
  std::string text = describe(r);
  for (const detail::AnswerRule& rule : detail::answer_rules()) {
    if (rule.first != "FILE" || !caption_match(rule.second, r.title)) continue;
    if (rule.third.empty()) continue;
    if (name_equal(rule.third, "CANCEL")) {
      detail::log_answer(r.title, text, "FILE", "CANCEL", rule.where);
      return std::nullopt;
    }
    std::string path = with_default_ext(r, absolute_in(r, rule.third));
    detail::log_answer(r.title, text, "FILE", path, rule.where);
    return path;
  }
  const char* mode = std::getenv("ZELCE_BOXES");
  bool force_show = mode && name_equal(mode, "show");
  if (!force_show && gui::headless()) {
    detail::log_answer(r.title, text, "FILE", "CANCEL", "default (offscreen)");
    return std::nullopt;
  }
  auto got = show_dialog(r, parent);
  detail::log_answer(r.title, text, "FILE", got ? *got : "CANCEL", "user");
  return got;
}

}  // namespace plat
