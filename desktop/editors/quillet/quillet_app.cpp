// The script editor program (see quillet_app.h).
#include "quillet_app.h"

#include "main_frame.h"
#include "profile.h"
#include "quillet_doc.h"
#include "shell_types.h"

// Names the profile first, because the script key is read from it, and sets that key before a
// script is started or opened. The frame made here lives until ExitInstance deletes it.
bool CQuilletApp::InitInstance(const std::vector<std::string>& args) {
  SetProgramProfile("Brevann", "quillet");
  frame_ = new CMainFrame;
  RegisterShellFileTypes(frame_->GetDocTemplate(), CurrentProgramPath());
  if (CProfile* p = ProgramProfile())
    frame_->GetDocument()->m_script.protect_key = p->GetProfileString(kSettingsSection, kScriptKeyEntry);
  std::string file = args.empty() ? std::string() : args.front();
  if (file.empty()) frame_->NewDocument();
  else frame_->OpenCommandLineFile(file);
  frame_->show();
  return true;
}

void CQuilletApp::ExitInstance() {
  delete frame_;
  frame_ = nullptr;
}
