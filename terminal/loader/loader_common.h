// What the loader DovaClient and the installer kindler share: the device's
// fixed folders, the flash folder named by flashpath.txt, the keys of
// corvala.txt, the Velmar registry key, file copies that replace their
// target through a new file, starting device programs, and the shell's
// windows (task bar and desktop).
//
// Paths are device paths ("\Program Files\Brevann\ZELCE\tnvt.cf"), mapped
// into the machine folder by the platform; a path the platform refuses
// behaves as a missing file.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "zelutil.h"

namespace loader {

inline constexpr const char* kStartupFolder = "\\Windows\\Startup";
inline constexpr const char* kWindowsFolder = "\\Windows";
inline constexpr const char* kVelmarKey = "Software\\Brevann\\ZELCE\\Velmar";
inline constexpr const char* kServersKey = "Software\\Brevann\\ZELCE\\ZELServers";
inline constexpr const char* kRunningMutex = "DovaClientRunning";
inline constexpr size_t kFlashPathMax = 259;

// kProgramFolder + name.
std::string ProgramPath(std::string_view name);
// folder + "\" + name (folder without its closing backslash).
std::string JoinPath(std::string_view folder, std::string_view name);

// The flash folder that the first line of a flashpath.txt names (at most
// 259 characters, closing backslashes dropped); nullopt when the file cannot
// be read (*opened false) or its line is no device path of this machine.
std::optional<std::string> FlashFolderFromFile(const std::string& flashpath_file, bool* opened = nullptr);
// The loader's flash folder: from <program folder>flashpath.txt, else
// <program folder>Install.
std::string LoaderFlashFolder();

// True when the device file exists (any case of its name).
bool FileExists(const std::string& path);
bool FolderExists(const std::string& path);
// Creates one folder (its parent must exist); true when it exists after.
bool MakeFolder(const std::string& path);

// Copies a file over another through a new file and a rename, so that a
// failed copy keeps the old target. False when the source is missing, the
// target is held in use, or the copy fails; `why`, when given, then holds
// the cause (a path the platform refuses gives its refusal).
bool CopyDeviceFile(const std::string& from, const std::string& to, std::error_code* why = nullptr);
// The words in which the installer and the load client name a copy that
// failed, for the device's log: "cannot copy FROM to TO: CAUSE".
std::string CopyFailure(const std::string& from, const std::string& to, const std::error_code& why);
// Deletes a device file; false when it is missing or held in use.
bool DeleteDeviceFile(const std::string& path);
// Renames a device file; false when it is missing or held in use, or when
// the new name exists already.
bool RenameDeviceFile(const std::string& from, const std::string& to);

// Reads the integer value of `key` from a "key=value;" file such as
// corvala.txt, read in pieces of at most 99 characters as the device's
// programs read it; the last line with the key counts. `fallback` when the
// file or the key is missing.
int ReadKeyInt(const std::string& file, const char* key, int fallback);
// Line `number` (from 1) of a text file without its line end, cut to `max`
// characters; empty when the file has fewer lines; nullopt when the file
// cannot be opened.
std::optional<std::string> ReadLine(const std::string& file, int number, size_t max);

// Starts a device program with a command-line string. With `wait` it
// waits for the end and gives the exit code in *code. False when it cannot
// be started.
bool RunProgram(const std::string& program, std::string_view cmdline, bool wait, int* code = nullptr);

// Text of the Velmar key's value `name` ("" for the default value), read into
// a buffer of `max_bytes` bytes as the device programs read it; nullopt when
// the key or value is missing or does not fit.
std::optional<std::string> VelmarValue(const char* name, unsigned max_bytes = 512);
bool VelmarKeyOpens();
// The box text for settings of the Velmar key that the store did not take
// (`error` the failed call's result, read with the cause right after it):
// "Unable to save settings" with the cause below it.
std::string SettingsNotSavedText(long error);

// Brings the shell's desktop window (class DesktopExplorerWindow) to the
// front when there is one.
void ShowDesktop();

}  // namespace loader
