// The registry profile of a desktop program, as MFC's profile calls kept it.
//
// A program's settings live in the desktop machine's registry under
// HKEY_CURRENT_USER\Software\<registry key>\<program>\<section>: the registry
// key is "Brevann" for the system's programs ("Local AppWizard-Generated
// Applications" for the key-map editor, "QRT Kilnor" for the image-serving
// tool), the program is its title ("Dova Client Manager"). Strings are REG_SZ,
// integers REG_DWORD, binaries REG_BINARY; a value of another type reads as
// missing, as MFC read it. Sections may hold backslashes ("Settings\Toolbars").
//
// The recent-file list is the section "Recent File List" with the values
// "File1" to "File<n>", newest first.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class CProfile {
 public:
  CProfile(std::string registry_key, std::string program);

  // "Software\<registry key>\<program>[\<section>]" below HKEY_CURRENT_USER.
  std::string KeyPath(std::string_view section = {}) const;
  const std::string& Program() const { return program_; }

  std::string GetProfileString(std::string_view section, std::string_view entry,
                               std::string_view default_value = {}) const;
  bool WriteProfileString(std::string_view section, std::string_view entry, std::string_view value);
  int GetProfileInt(std::string_view section, std::string_view entry, int default_value) const;
  bool WriteProfileInt(std::string_view section, std::string_view entry, int value);
  std::optional<std::vector<uint8_t>> GetProfileBinary(std::string_view section, std::string_view entry) const;
  bool WriteProfileBinary(std::string_view section, std::string_view entry, const std::vector<uint8_t>& data);
  // Removes one value, or a whole section with what is below it.
  bool DeleteProfileEntry(std::string_view section, std::string_view entry);
  bool DeleteProfileSection(std::string_view section);

  // The recent-file list (at most `size` names, newest first).
  std::vector<std::string> LoadRecentFiles(int size) const;
  bool SaveRecentFiles(const std::vector<std::string>& files, int size);
  // Puts `path` at the head of the list (a name already there moves up; the
  // oldest falls off past `size`) and saves the list.
  std::vector<std::string> AddRecentFile(const std::string& path, int size);

 private:
  std::string key_, program_;
};

// The program's profile, set once at start-up (the program's SetRegistryKey).
void SetProgramProfile(const std::string& registry_key, const std::string& program);
// Null before SetProgramProfile.
CProfile* ProgramProfile();
