// Placeholders for the project-file readers and writers until they are
// built; every one reports failure.
#include "plomber_model.h"

namespace plomber {
// Failure takes two forms: the functions that return int give -1, those that return bool give
// false. No argument is looked at, so no stream is written to or closed, no path is opened, and a
// model keeps the contents it had before LoadProject or ReadScreens was called.
int ScreenField::ReadValue(const std::string&, const std::string&) { return -1; }
bool ScreenField::WriteLine(std::FILE*, const char*, int) const { return false; }
int IdentRule::ReadValue(const std::string&, const std::string&) { return -1; }
bool IdentRule::WriteLine(std::FILE*, const char*, int) const { return false; }
bool IdentRule::WriteIdent(std::FILE*) const { return false; }
bool HostScreen::WriteParams(std::FILE*) const { return false; }
bool TerminalPage::WriteParams(std::FILE*) const { return false; }
bool PlomberModel::LoadProject(const std::string&) { return false; }
bool PlomberModel::SaveProject(const std::string&) { return false; }
int PlomberModel::ReadScreens(const std::string&) { return -1; }
int PlomberModel::WriteScreens(const std::string&) { return -1; }
bool PlomberModel::ParseParams(const std::string&) { return false; }
bool PlomberModel::WriteParams(const std::string&) { return false; }
}  // namespace plomber
