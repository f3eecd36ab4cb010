// The script editor's document (see quillet_doc.h).
#include "quillet_doc.h"

#include <filesystem>

#include "platform/files.h"
#include "platform/msgbox.h"

namespace fs = std::filesystem;

namespace {
std::string full_path(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::absolute(path, ec);
  return ec ? path : p.lexically_normal().string();
}
}  // namespace

void CQuilletDoc::DeleteContents() {
  if (release) release();
  m_script.Clear();
}

bool CQuilletDoc::OnNewDocument() {
  bool ok = CDocument::OnNewDocument();
  if (reload) reload();
  return ok;
}

bool CQuilletDoc::OnOpenDocument(const std::string& path) {
  bool ok = CDocument::OnOpenDocument(path);
  if (!ok) {
    // The editor holds a new, empty script rather than an empty one under
    // the name of the file it could not read (a save would overwrite it).
    CDocument::OnNewDocument();
    SetTitle("Untitled");
  }
  if (reload) reload();
  return ok;
}

bool CQuilletDoc::OnSaveDocument(const std::string& path) {
  if (commit && !commit()) return false;
  return CDocument::OnSaveDocument(path);
}

bool CQuilletDoc::Serialize(const std::string& path, bool storing) {
  if (storing) {
    std::error_code why;
    if (m_script.WriteFile(path, why)) return true;
    plat::message_box("Can not create script object file " + full_path(path) + plat::cause_line(why), "quillet",
                      plat::MB_OK | plat::MB_ICONEXCLAMATION);
    return false;
  }
  m_script.Clear();
  std::error_code ec;
  if (!fs::exists(path, ec) && !ec) return true;  // a new script of that name
  // Any text is a script, as the hand-held's interpreter reads it.
  std::string bytes;
  if (!ec && plat::read_file(path, bytes, ec)) {
    m_script.ReadText(bytes);
    return true;
  }
  plat::message_box("Can not open script object file " + full_path(path) + plat::cause_line(ec), "quillet",
                    plat::MB_OK | plat::MB_ICONEXCLAMATION);
  return false;
}
