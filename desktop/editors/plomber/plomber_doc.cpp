#include "plomber_doc.h"

#include "profile.h"

CPlomberDoc::CPlomberDoc() {
  if (CProfile* p = ProgramProfile()) {
    host_rows = p->GetProfileInt("Settings", "Host Rows", 24);
    host_columns = p->GetProfileInt("Settings", "Host Columns", 80);
    emulation = p->GetProfileInt("Settings", "Emulation", plomber::kEmulVT100);
  }
}

bool CPlomberDoc::OnOpenDocument(const std::string& path) {
  if (!CDocument::OnOpenDocument(path)) return false;
  // A captured-screen file opened directly becomes the project of the same
  // base name, so that a save writes the .sfm next to it.
  std::string project = path;
  if (auto at = project.find(".scn"); at != std::string::npos) {
    project.replace(at, 4, ".sfm");
    SetPathName(project);
  }
  return true;
}

void CPlomberDoc::DeleteContents() { DeleteScreens(); }

bool CPlomberDoc::Serialize(const std::string& path, bool storing) {
  return storing ? SaveProject(path) : LoadProject(path);
}
