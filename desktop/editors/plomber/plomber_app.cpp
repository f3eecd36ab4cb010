// The screen-format editor program (see plomber_app.h).
#include "plomber_app.h"

#include <filesystem>

#include "desktop_machine.h"
#include "main_frame.h"
#include "platform/msgbox.h"
#include "plomber_doc.h"
#include "profile.h"
#include "screen_edit_ctrl.h"
#include "setup_dlg.h"
#include "shell_types.h"

namespace {
// Runs the start and end of the program around one main frame. InitInstance sets the profile
// first, because the terminal size, font size and maximised state are read from it, and fills in
// Shared()'s terminal size before a document opens, because new pages are sized from it.
// ExitInstance saves the frame's state before deleting it; the destructor deletes a frame that is
// still there.
CPlomberApp* g_app = nullptr;
constexpr const char* kSection = "Settings";
}  // namespace

CPlomberApp* ThePlomberApp() { return g_app; }

CPlomberApp::CPlomberApp() { g_app = this; }

CPlomberApp::~CPlomberApp() {
  delete frame_;
  // Another instance created since keeps its registration.
  if (g_app == this) g_app = nullptr;
}

void CPlomberApp::ReadTerminalSize() {
  CProfile* p = ProgramProfile();
  const int rows = p->GetProfileInt(kSection, "Term Rows", 0);
  const int columns = p->GetProfileInt(kSection, "Term Columns", 0);
  if (rows != 0 && columns != 0) {
    plomber::Shared().term_rows = rows;
    plomber::Shared().term_columns = columns;
    return;
  }
  CSetupDlg dlg;
  dlg.m_emulation = plomber::kEmulVT100;
  dlg.m_hostRows = 24;
  dlg.m_hostColumns = 80;
  dlg.m_termRows = dlg.m_termColumns = 0;
  if (dlg.DoModal() == plat::IDOK) {
    plomber::Shared().term_rows = dlg.m_termRows;
    plomber::Shared().term_columns = dlg.m_termColumns;  // stored by the dialog's OK
  } else {
    plomber::Shared().term_rows = 8;
    plomber::Shared().term_columns = 20;
  }
}

bool CPlomberApp::InitInstance(const std::vector<std::string>& args, const std::string& program) {
  SetProgramProfile("Brevann", "plomber");
  // A relative path names a file of the folder the program started in, even
  // after Setup has made the configuration home current.
  std::string file = args.empty() ? std::string() : args.front();
  if (!file.empty()) {
    std::error_code ec;
    // This overload reports failure through `ec` instead of throwing; the path is then used as it
    // was given.
    auto abs = std::filesystem::absolute(file, ec);
    if (!ec) file = abs.lexically_normal().string();
  }
  ReadTerminalSize();
  CProfile* p = ProgramProfile();
  ScreenEditCtrl::SetProgramFontSize(p->GetProfileInt(kSection, "Font Size", 90));
  frame_ = new CMainFrame;
  RegisterShellFileTypes(frame_->GetDocTemplate(), program);
  const bool ok = file.empty() ? frame_->NewDocument() : frame_->OpenCommandLineFile(file);
  if (!ok) {
    QuitProgram(1);
    return false;
  }
  frame_->UpdateFrameTitle();
  if (p->GetProfileInt(kSection, "Maximized", 0) == 1) frame_->showMaximized();
  else frame_->show();
  return true;
}

void CPlomberApp::ExitInstance() {
  if (frame_) frame_->SaveState();
  delete frame_;
  // The destructor deletes frame_ too; null makes that second delete do nothing.
  frame_ = nullptr;
}
