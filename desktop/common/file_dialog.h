// The open and save dialogs of the desktop programs (MFC's CFileDialog), on
// the platform's chooser service (platform/chooser.h): scripted answers,
// Cancel offscreen, one box-log line per question.
//
// Filters are written as the original wrote them, "Server List Files
// (*.svr)|*.svr||": description and pattern alternate, separated by "|".
#pragma once
#include <optional>
#include <string>

class QWidget;

class CFileDialog {
 public:
  // open: an open dialog, else a save dialog. The title defaults to "Open"
  // or "Save As".
  CFileDialog(bool open, std::string default_ext = {}, std::string file_name = {}, std::string filter = {},
              QWidget* parent = nullptr);
  std::string m_title;
  std::string m_initialFolder;  // empty: the current folder
  // IDOK with a path chosen, else IDCANCEL.
  int DoModal();
  // The chosen path (host path).
  const std::string& GetPathName() const { return path_; }
  std::string GetFileName() const;

  // A filter of the original's form as Qt's ("A (*.x);;B (*.y)").
  static std::string QtFilter(const std::string& filter);

 private:
  bool open_;
  std::string ext_, name_, filter_, path_;
  QWidget* parent_;
};

// A folder chooser; nullopt when cancelled.
std::optional<std::string> ChooseFolder(const std::string& title, const std::string& start = {},
                                        QWidget* parent = nullptr);
