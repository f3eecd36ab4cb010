// Open, save and folder choosers (see file_dialog.h).
#include "file_dialog.h"

#include <filesystem>
#include <vector>

#include "platform/chooser.h"
#include "platform/msgbox.h"

// Turns a dialog's settings into one request to the platform's chooser and keeps the path that
// comes back. DoModal reads the stored arguments together with m_title and m_initialFolder, so
// both must be set before it runs. GetFileName then takes the last part of the kept path, while
// ChooseFolder sends its request without a dialog object.
CFileDialog::CFileDialog(bool open, std::string default_ext, std::string file_name, std::string filter,
                         QWidget* parent)
    : m_title(open ? "Open" : "Save As"),
      open_(open),
      ext_(std::move(default_ext)),
      name_(std::move(file_name)),
      filter_(std::move(filter)),
      parent_(parent) {
  if (!ext_.empty() && ext_[0] == '.') ext_.erase(0, 1);
}

std::string CFileDialog::QtFilter(const std::string& filter) {
  std::vector<std::string> parts;
  size_t s = 0;
  for (size_t bar; (bar = filter.find('|', s)) != std::string::npos; s = bar + 1) parts.push_back(filter.substr(s, bar - s));
  parts.push_back(filter.substr(s));
  std::string out;
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    const std::string& name = parts[i];
    std::string pattern = parts[i + 1];
    if (name.empty()) break;  // the "||" at the end
    for (char& c : pattern)
      if (c == ';') c = ' ';
    if (!out.empty()) out += ";;";
    out += name.find("(" + pattern + ")") != std::string::npos ? name : name + " (" + pattern + ")";
  }
  return out;
}

int CFileDialog::DoModal() {
  plat::ChooserRequest r;
  r.kind = open_ ? plat::ChooserKind::open_file : plat::ChooserKind::save_file;
  r.title = m_title;
  r.filter = QtFilter(filter_);
  r.folder = m_initialFolder;
  r.name = name_;
  r.default_ext = ext_;
  auto got = plat::choose_path(r, parent_);
  if (!got) return plat::IDCANCEL;
  // Set only on success, so a cancelled dialog keeps the path of an earlier run.
  path_ = *got;
  return plat::IDOK;
}

std::string CFileDialog::GetFileName() const { return std::filesystem::path(path_).filename().string(); }

std::optional<std::string> ChooseFolder(const std::string& title, const std::string& start, QWidget* parent) {
  plat::ChooserRequest r;
  r.kind = plat::ChooserKind::folder;
  r.title = title;
  r.folder = start;
  return plat::choose_path(r, parent);
}
