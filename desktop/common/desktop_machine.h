// The desktop machine and the life of a desktop program.
//
// A desktop is a machine folder like a hand-held's (its registry, named
// objects, window endpoints and box log live in its ".machine"). Which one:
//   1. the folder a tool's --machine option names, else
//   2. the folder ZELCE_ROOT names; either must exist, else the program says
//      "no machine folder at PATH" and ends with exit code 2 (a typing error
//      never makes an empty new desktop);
//   3. else the user's own desktop, $XDG_DATA_HOME/zelce/desktop
//      (~/.local/share/zelce/desktop when XDG_DATA_HOME is unset), made on
//      first start together with its folder "Velmar", the configuration home
//      that "\\<this computer>\Velmar" names (Linux has no shares). As an
//      installation did, the first start lays the shipped configuration
//      home (the terminal catalogue and its tree, the sample files) into an
//      empty Velmar, so that every tool started alone finds the catalogue:
//      the folder "home" beside the program, else the one of the build the
//      program comes from. Nothing in a Velmar that holds anything is
//      touched.
//
// RunDesktopProgram starts the platform's GUI thread, runs the program's
// start-up there (it makes and shows the main window), waits until the
// program calls QuitProgram, runs the program's finish on the GUI thread
// (it deletes its windows) and ends the GUI thread; the result is the
// program's exit code.
#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "command_line.h"

// The user's own desktop folder (rule 3 above); empty when neither
// XDG_DATA_HOME nor HOME is set.
std::filesystem::path DefaultDesktopMachine();

// Makes this process's machine the desktop's (rules above). `given` is a
// --machine folder, if any. Prints the refusal and returns false when the
// folder named does not exist.
bool OpenDesktopMachine(const char* program, const std::optional<std::filesystem::path>& given = std::nullopt);
// The same for the shared options of the command line (command_line.h);
// with --in-home the configuration home (config_home.h) then becomes the
// current folder, as the programs' shortcuts started them there. False (after
// the refusal) when the machine folder or the home does not exist; the
// refusal of a missing home says what makes one (MissingConfigHomeText).
//
// Every desktop program passes here before it makes a window, so this is
// also where a program that would show windows with no display to show
// them on (no QT_QPA_PLATFORM, no DISPLAY, no WAYLAND_DISPLAY: a console or
// an ssh login; or a display named that cannot be reached) says so, names
// the display it could not reach, says what to set, and is refused before
// anything is made; the program then ends with exit code 2. A Qt platform named in
// QT_QPA_PLATFORM (offscreen, as the tests and demonstrations set) runs the
// program, and a run that shows no window (options.shows_windows cleared)
// needs no display.
bool OpenDesktopMachine(const char* program, const ProgramOptions& options);

// The shipped configuration home (above); empty when there is none.
std::filesystem::path ShippedConfigHome();

// Takes "--machine DIR" off the front of argv (argc and argv are updated).
// Returns the folder when one was given.
std::optional<std::filesystem::path> TakeMachineOption(int& argc, char** argv);

// Runs a desktop program (see above). `start` runs on the GUI thread and
// returns false when the program cannot start (its exit code is then the one
// QuitProgram gave, else 1).
int RunDesktopProgram(const std::function<bool()>& start, const std::function<void()>& finish = {});
// Ends RunDesktopProgram with `code` (any thread; the program deletes its
// windows first).
void QuitProgram(int code);
