// The configuration home: the one desktop folder that holds a site's
// configuration set (documents, object files, server lists, the terminal
// catalogue folder "terminal", the files that transfers send).
//
// GetConfigHome gives the home's text: the environment variable CORVALA_HOME
// when it is set (not empty) and fits in 260 characters, else "\\<computer>\Velmar", the
// share Velmar of this computer (its name cut to 15 characters). Linux has no
// shares: that text names the folder "Velmar" of the desktop machine, and a
// share of another computer, or a drive form ("C:\..."), names no folder.
// A relative CORVALA_HOME is taken from the current folder. The home is
// looked up afresh on every call, so a change of the variable counts at the
// next file action.
//
// Relative names of the home ("terminal\rffiles.txt", "velmar.srv") resolve
// with HomePath: "\" and "/" separate, every name is found without regard to
// case, and nothing leaves the home ("..", absolute, drive and UNC forms and
// links out of it are refused). Programs open their home files by these
// paths, never relative to whatever folder is current; ChangeToConfigHome
// still makes the home current, as the programs they start expect.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The home's text (see above).
std::string GetConfigHome();
// True when the home's text is CORVALA_HOME's (set, not empty, and short
// enough), false when it is the share's.
bool ConfigHomeFromEnvironment();
// What a program says when the home names no folder that exists: the line
// "no configuration home folder at <the folder, or the home's text>", then
// what makes one. CORVALA_HOME names a folder the user makes (or names
// another); the share's folder Velmar is made, with the shipped home laid
// in, only by the first start of a program on the user's own desktop
// (desktop_machine.h), so a desktop named by --machine or ZELCE_ROOT is
// given none: the text says to copy the shipped home there (naming the
// shipped home's folder when there is one) or to set CORVALA_HOME.
std::string MissingConfigHomeText();
// The original's form: fills `buffer` (at least 260 characters) and returns it.
char* GetConfigHome(char* buffer);
// Makes the home the current folder; false (the current folder unchanged)
// when it names no folder that can be entered.
bool ChangeToConfigHome();

// The host folder the home names; nullopt when it names none.
std::optional<std::filesystem::path> ConfigHomeFolder();
// A relative name of the home as a host path (it need not exist); nullopt
// when there is no home or the name would leave it.
std::optional<std::filesystem::path> HomePath(std::string_view name);
// True when the name exists in the home.
bool HomeFileExists(std::string_view name);
// This computer's name as the home's text gives it (at most 15 characters).
std::string ComputerName();
