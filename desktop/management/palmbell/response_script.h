// The HotSync notifier's work: the command script response.bat that the
// configuration manager leaves in the notifier's folder, carried out against
// the handheld through the conduit kit (synckit.h).
//
// ParseResponseLine cuts one line into its command; RunResponseScript reads
// the script and runs each command in turn: `send` installs a .prc file as
// an application or sends any other file as a file-stream database, `recv`
// receives a file-stream database into a file, `del` deletes the databases
// whose names match a pattern; after the last line the handheld's clock is
// set and the script is deleted. Every step reports to the HotSync log.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "synckit.h"

namespace palmbell {

// A script line holds at most this many characters; the rest of a longer
// line is dropped with its end.
constexpr size_t kLineMax = 255;
// File-stream records carry at most this many data bytes.
constexpr size_t kBlockMax = 4096;
constexpr uint16_t kStreamFlags = 0x80;
constexpr uint16_t kInstallFlags = 0x21;

enum class CommandKind { None, Send, Receive, Delete };
struct ResponseCommand {
  CommandKind kind = CommandKind::None;
  std::string argument;
};

// The command of one line (without its line end): the first word, without
// regard to case, and the second; words are separated by blanks and tabs.
// Lines with another first word, or without a second word, are None.
ResponseCommand ParseResponseLine(std::string_view line);

// True when `name` matches `pattern` without regard to case; "*" stands for
// any run of characters.
bool DatabaseNameMatches(std::string_view pattern, std::string_view name);

// The steps; each returns true on success. File names are taken in `folder`
// (see LocalFilePath).
bool SendFile(const SyncKit& kit, const std::filesystem::path& folder, const std::string& file);
bool InstallApplication(const SyncKit& kit, const std::filesystem::path& folder, const std::string& file);
bool ReceiveFile(const SyncKit& kit, const std::filesystem::path& folder, const std::string& file);
void DeleteDatabases(const SyncKit& kit, const std::string& pattern);
bool SetHandheldClock(const SyncKit& kit);

struct ScriptOutcome {
  bool opened = false;     // response.bat was there and could be read
  bool completed = false;  // it ran to its end (and was deleted)
};
// Runs the response.bat of `folder`.
ScriptOutcome RunResponseScript(const SyncKit& kit, const std::filesystem::path& folder);

// A file name of the script as a path: "\" separates like "/"; a relative
// name is found in `folder` without regard to case.
std::filesystem::path LocalFilePath(const std::filesystem::path& folder, std::string name);

}  // namespace palmbell
