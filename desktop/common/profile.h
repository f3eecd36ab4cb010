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
//
// Two kinds of writes:
//   - What a program remembers for the user's convenience, unasked: window
//     placement, tool bars, the last folder or file, a recent list, a
//     column width, the last choice of a list. These go through the single
//     Write* calls below, whose result the programs let go: a store that
//     cannot take them costs the user that convenience, and nothing of what
//     they asked for, so a failure of these is not told.
//   - Settings the user chose and confirmed (a dialog's OK or Apply, a
//     switch that stores at once): these go through CProfileValues and
//     StoreSettings, which stores them as one change and, when the store
//     refuses, says so with the cause; the dialog then stays open with the
//     user's values.
#pragma once
#include <cstdint>
#include <functional>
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

// Values of a profile stored as one change (one registry transaction): all
// of them, or, when the store refuses, none.
class CProfileValues {
 public:
  explicit CProfileValues(CProfile& profile) : profile_(profile) {}
  CProfileValues& String(std::string_view section, std::string_view entry, std::string_view value);
  CProfileValues& Int(std::string_view section, std::string_view entry, int value);
  CProfileValues& Binary(std::string_view section, std::string_view entry, std::vector<uint8_t> data);
  // Marks the values as not to be stored, for a value that could not be
  // made (a password that could not be sealed): Store() then stores none of
  // them and answers false with `cause`.
  void Refuse(std::string cause);
  // Stores them. False when the store refused; Cause() then says why: the
  // system's text ("File too large", "No space left on device"), else the
  // store's own ("store busy (error 170)").
  bool Store();
  const std::string& Cause() const { return cause_; }

 private:
  struct Change {
    enum Kind { text, number, binary } kind;
    std::string section, entry, value;
    int number_value = 0;
    std::vector<uint8_t> data;
  };
  CProfile& profile_;
  std::vector<Change> changes_;
  std::string cause_;
  std::optional<std::string> refused_;
};

// The text a box shows when settings the user chose could not be stored.
inline constexpr const char* kSettingsNotSaved = "Unable to save settings";

// Stores settings the user chose and confirmed. When the store refuses, a
// box captioned `caption` says `text` with the cause below it (as every
// failure box of the programs does) and the result is false: the caller
// then keeps its dialog open with the user's values, or, where its flow
// cannot, has said that they were not kept.
bool StoreSettings(CProfileValues& values, std::string_view caption, std::string_view text = kSettingsNotSaved);
// The same for the program's profile: `fill` adds the settings to the
// values, which StoreSettings then stores. Without a program profile there
// is nothing to store them in, and the result is true.
bool StoreProgramSettings(const std::function<void(CProfileValues&)>& fill, std::string_view caption,
                          std::string_view text = kSettingsNotSaved);
// That box alone, for settings that failed before the store was asked
// (`cause` as CProfileValues::Cause gives it).
void TellSettingsNotSaved(std::string_view caption, std::string_view cause, std::string_view text = kSettingsNotSaved);

// The program's profile, set once at start-up (the program's SetRegistryKey).
void SetProgramProfile(const std::string& registry_key, const std::string& program);
// Null before SetProgramProfile.
CProfile* ProgramProfile();
