// Document and document template (see document.h).
#include "document.h"

#include <filesystem>

#include "file_dialog.h"
#include "frame.h"
#include "platform/files.h"
#include "platform/msgbox.h"

CDocTemplate::CDocTemplate(const std::string& strings) {
  size_t s = 0;
  for (size_t i = 0; i < fields_.size(); ++i) {
    size_t nl = strings.find('\n', s);
    fields_[i] = strings.substr(s, nl == std::string::npos ? std::string::npos : nl - s);
    if (nl == std::string::npos) break;
    s = nl + 1;
  }
}

std::string CDocTemplate::Filter() const {
  if (fields_[filterName].empty()) return {};
  return fields_[filterName] + "|*" + fields_[filterExt] + "||";
}

std::string CDocTemplate::DefaultExtension() const {
  std::string e = fields_[filterExt];
  if (!e.empty() && e[0] == '.') e.erase(0, 1);
  return e;
}

void CDocument::SetPathName(const std::string& path) {
  path_ = path;
  SetTitle(std::filesystem::path(path).filename().string());
}

void CDocument::SetTitle(const std::string& title) {
  title_ = title;
  if (frame_) frame_->UpdateFrameTitle();
}

bool CDocument::OnNewDocument() {
  DeleteContents();
  path_.clear();
  SetModifiedFlag(false);
  return true;
}

namespace {

// What saves cut short left in the folder of a document opened or saved
// (new files whose writers have ended) goes, whichever program's save it
// was: a hidden copy of a user's file never stays for good. The new file
// of a program still writing stays, and so do a set's files, which only
// the set's repair settles.
void SweepFolderOf(const std::string& path) { plat::remove_leftover_new_files(std::filesystem::path(path).parent_path()); }

}  // namespace

bool CDocument::OnOpenDocument(const std::string& path) {
  DeleteContents();
  SetModifiedFlag(true);  // dirty while it is being read
  if (!Serialize(path, false)) {
    DeleteContents();
    SetModifiedFlag(false);
    return false;
  }
  SweepFolderOf(path);
  SetModifiedFlag(false);
  // Set here, not by the frame afterwards, so that a document may name
  // itself otherwise once it has been read (a capture opened as a project).
  SetPathName(path);
  return true;
}

bool CDocument::OnSaveDocument(const std::string& path) {
  if (!Serialize(path, true)) return false;
  SweepFolderOf(path);
  SetModifiedFlag(false);
  return true;
}

bool CDocument::Serialize(const std::string&, bool) { return true; }

bool CDocument::SaveModified() {
  if (!IsModified()) return true;
  std::string name = path_.empty() ? title_ : path_;
  std::string caption = frame_ ? frame_->AppTitle() : std::string();
  switch (plat::message_box("Save changes to " + name + "?", caption, plat::MB_YESNOCANCEL | plat::MB_ICONEXCLAMATION)) {
    case plat::IDCANCEL: return false;
    case plat::IDYES: return DoFileSave();
    default: return true;  // No: the changes are dropped
  }
}

bool CDocument::DoFileSave() { return DoSave(path_, true); }

bool CDocument::DoSave(const std::string& path, bool replace) {
  std::string target = path;
  if (target.empty()) {
    std::string ext, filter, name = title_;
    if (frame_) {
      ext = frame_->GetDocTemplate().DefaultExtension();
      filter = frame_->GetDocTemplate().Filter();
    }
    CFileDialog dlg(false, ext, name, filter, frame_);
    if (dlg.DoModal() != plat::IDOK) return false;
    target = dlg.GetPathName();
  }
  if (!OnSaveDocument(target)) return false;
  if (replace) {
    SetPathName(target);
    if (frame_) frame_->AddToRecentFileList(target);
  }
  return true;
}
