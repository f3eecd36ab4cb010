// The screen-format document (see plomber_doc.h): the profile values it
// starts from, the archive handler's profile values Mfg and Terminal, and
// messages in boxes; after a save the status bar names the input fields
// the parameter file left out.
#include "plomber_doc.h"

#include <QStatusBar>

#include "format_commands.h"
#include "frame.h"
#include "platform/msgbox.h"
#include "profile.h"

CPlomberDoc::CPlomberDoc() {
  if (CProfile* p = ProgramProfile()) {
    host_rows = p->GetProfileInt("Settings", "Host Rows", 24);
    host_columns = p->GetProfileInt("Settings", "Host Columns", 80);
    emulation = p->GetProfileInt("Settings", "Emulation", plomber::kEmulVT100);
  }
  message = [](const std::string& text) {
    CProfile* p = ProgramProfile();
    plat::message_box(text, p ? p->Program() : std::string(), plat::MB_OK | plat::MB_ICONEXCLAMATION);
  };
}

bool CPlomberDoc::OnOpenDocument(const std::string& path) {
  // Readied (and refused) before the open project goes; the framework's
  // open then reads it (Serialize).
  if (!ReadySet(path)) return false;
  if (!CDocument::OnOpenDocument(path)) return false;
  // A captured-screen file opened directly becomes the project of the same
  // base name, so that a save writes the .sfm next to it.
  const size_t slash = path.find_last_of('/');
  const size_t at = path.find(".scn", slash == std::string::npos ? 0 : slash + 1);
  if (at != std::string::npos) {
    std::string project = path;
    project.replace(at, 4, ".sfm");
    SetPathName(project);
  }
  return true;
}

void CPlomberDoc::DeleteContents() { DeleteScreens(); }

// The maker and model of the project file come from the profile when it is
// written and go into it when a project file of the archive form is read.
bool CPlomberDoc::Serialize(const std::string& path, bool storing) {
  CProfile* p = ProgramProfile();
  if (storing) {
    if (p) {
      maker = p->GetProfileString("Settings", "Mfg");
      terminal = p->GetProfileString("Settings", "Terminal");
    }
    const bool saved = SaveProject(path);
    // Input fields that came to a page from the clipboard show no host
    // field: the parameter file leaves them out; the status bar says so.
    const int left_out = plomber::UnlinkedInputFields(*this);
    if (saved && left_out > 0)
      if (CFrameWnd* frame = GetFrame())
        frame->statusBar()->showMessage(
            QString("%1 input field(s) without a host field left out of the parameter file").arg(left_out));
    return saved;
  }
  const bool ok = ReadProject(path);
  if (strings_read && p) {
    p->WriteProfileString("Settings", "Mfg", maker);
    p->WriteProfileString("Settings", "Terminal", terminal);
  } else if (p && project_file.present) {
    // A one-line project file names no maker or model: the ones a save
    // would take from the profile are what it is compared with, so that a
    // save with nothing changed keeps its one line.
    project_file.maker = p->GetProfileString("Settings", "Mfg");
    project_file.terminal = p->GetProfileString("Settings", "Terminal");
  }
  return ok;
}
