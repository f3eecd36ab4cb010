// The start of a capture program (see capture_app.h).
#include "capture_app.h"

#include <filesystem>

#include "command_line.h"
#include "desktop_machine.h"
#include "emul_view.h"
#include "profile.h"
#include "shell_types.h"

namespace {
// Starts a capture program and keeps the pointer to its one application object. RunCaptureProgram
// reads the options and opens the desktop machine before it builds the object, so a failure there
// ends the run with no window made. The constructor names the profile first because the base view
// loads its settings from it while InitInstance builds the frame. ParseCommandLine has to run
// before InitInstance, which looks at file_ to choose between a new document and a named one.
CCaptureApp* g_app = nullptr;
}

CCaptureApp* TheCaptureApp() { return g_app; }

CCaptureApp::CCaptureApp(const CaptureProgram& program) : program_(program) {
  g_app = this;
  SetProgramProfile("Brevann", program.name);
}

CCaptureApp::~CCaptureApp() {
  delete frame_;
  if (g_app == this) g_app = nullptr;
}

void CCaptureApp::ParseCommandLine(const std::vector<std::string>& args) {
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.empty() || a[0] == '-') continue;  // the framework's own flags
    // The first plain argument wins; later ones are dropped without a message.
    if (file_.empty()) file_ = a;
  }
}

bool CCaptureApp::InitInstance(const std::string& self) {
  RegisterShellFileTypes(CDocTemplate(program_.doc_template), self);
  frame_ = new CMainFrame(program_);
  // The path is made absolute and folded as text: started in /a/b, "../x.scn" opens as "/a/x.scn".
  if (file_.empty()) frame_->NewDocument();
  else frame_->OpenCommandLineFile(std::filesystem::absolute(file_).lexically_normal().string());
  frame_->show();
  frame_->View()->setFocus();
  return true;
}

void CCaptureApp::ExitInstance() {
  delete frame_;
  // The destructor deletes frame_ again, which does nothing once it is null.
  frame_ = nullptr;
}

int RunCaptureProgram(const CaptureProgram& program, int argc, char** argv) {
  // The About box's line names the program and its version.
  const std::string about = program.about_line;
  // The 9 below is the length of " Version ". "DovaClient 3270 Emulator Version 6.3.0" splits into
  // the title and "6.3.0"; without the marker, cut is npos, so the whole line is the title and
  // kDesktopVersion is used.
  const size_t cut = about.rfind(" Version ");
  const ProgramUsage usage{program.name, cut == std::string::npos ? kDesktopVersion : about.substr(cut + 9),
                           std::string("usage: ") + program.name + " [--machine DIR] [FILE.scn]\n",
                           about.substr(0, cut) +
                               ", the desktop capture program: connects to a host over\n"
                               "telnet and captures its screens (.scn) for the screen-format editor.\n"};
  const ProgramOptions options = ReadProgramOptions(usage, argc, argv);
  if (options.exit_code) return *options.exit_code;
  if (!OpenDesktopMachine(program.name, options)) return 2;
  CCaptureApp app(program);
  app.ParseCommandLine(std::vector<std::string>(argv, argv + argc));
  std::string self = CurrentProgramPath();
  if (self.empty()) self = argv[0];
  return RunDesktopProgram([&] { return app.InitInstance(self); }, [&] { app.ExitInstance(); });
}
