// The decode-settings editor's application object (see lurvin_app.h).
#include "lurvin_app.h"

#include <filesystem>

#include "config_home.h"
#include "lurvin_doc.h"
#include "main_frame.h"
#include "profile.h"
#include "shell_types.h"

namespace {

CLurvinApp* g_app = nullptr;
constexpr const char* kSection = "Settings";

// A flag starts with "-", or with "/" when it is no path of this computer:
// an absolute path has a second "/" or names a file that is there.
bool IsFlag(const std::string& a) {
  if (a.size() < 2) return false;
  if (a[0] == '-') return true;
  if (a[0] != '/' || a.find('/', 1) != std::string::npos) return false;
  std::error_code ec;
  return !std::filesystem::exists(a, ec);
}

}  // namespace

CLurvinApp* TheLurvinApp() { return g_app; }

CLurvinApp::CLurvinApp() { g_app = this; }

CLurvinApp::~CLurvinApp() {
  delete frame_;
  if (g_app == this) g_app = nullptr;
}

void CLurvinApp::ReadProfile() {
  SetProgramProfile("Brevann", kLurvinProfile);
  CProfile* p = ProgramProfile();
  m_maker = p->GetProfileString(kSection, "Manufacturer", "");
  m_model = p->GetProfileString(kSection, "Terminal", "");
  m_showAll = p->GetProfileInt(kSection, "ShowAll", 0);
}

void CLurvinApp::ParseCommandLine(const std::vector<std::string>& args) {
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (IsFlag(a)) {
      if (a[1] == 'm' || a[1] == 'M') m_maker = a.substr(2);
      else if (a[1] == 't' || a[1] == 'T') m_model = a.substr(2);
      continue;  // the framework's own flags have no use here
    }
    if (file_.empty()) file_ = a;
  }
}

bool CLurvinApp::InitInstance(const std::string& program) {
  RegisterShellFileTypes(CDocTemplate(kLurvinTemplate), program);
  // The file is named from the folder the program was started in; the
  // program then works in the configuration home.
  std::string file = file_;
  if (!file.empty()) {
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(file, ec);
    if (!ec) file = abs.lexically_normal().string();
  }
  ChangeToConfigHome();
  frame_ = new CMainFrame;
  if (file.empty()) frame_->NewDocument();
  else frame_->OpenCommandLineFile(file);
  frame_->show();
  return true;
}

void CLurvinApp::ExitInstance() {
  if (CProfile* p = ProgramProfile()) {
    p->WriteProfileString(kSection, "Manufacturer", m_maker);
    p->WriteProfileString(kSection, "Terminal", m_model);
    p->WriteProfileInt(kSection, "ShowAll", m_showAll);
  }
  delete frame_;
  frame_ = nullptr;
}
