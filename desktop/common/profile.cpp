// The registry profile (see profile.h), on the platform's registry store.
#include "profile.h"

#include <memory>

#include "platform/machine.h"
#include "platform/msgbox.h"
#include "platform/registry.h"

namespace reg = plat::reg;
using plat::HKEY_CURRENT_USER;

namespace {

constexpr const char* kRecentSection = "Recent File List";

// This is the one slot behind SetProgramProfile and ProgramProfile. As a function's static it is
// made on the first call, so it does not depend on the order in which globals are set up.
std::unique_ptr<CProfile>& program_profile() {
  static std::unique_ptr<CProfile> p;
  return p;
}

}  // namespace

CProfile::CProfile(std::string registry_key, std::string program)
    : key_(std::move(registry_key)), program_(std::move(program)) {}

// With the key "Brevann", the program "plomber" and the section "Settings" this gives
// Software\Brevann\plomber\Settings. An empty section gives the program's own key, without a
// trailing backslash.
std::string CProfile::KeyPath(std::string_view section) const {
  std::string path = "Software\\" + key_ + "\\" + program_;
  if (!section.empty()) path += "\\" + std::string(section);
  return path;
}

std::string CProfile::GetProfileString(std::string_view section, std::string_view entry,
                                       std::string_view default_value) const {
  auto v = reg::get_string(HKEY_CURRENT_USER, KeyPath(section), entry);
  // The default stands in only for a value that could not be read; a stored empty string comes
  // back empty.
  return v ? *v : std::string(default_value);
}

bool CProfile::WriteProfileString(std::string_view section, std::string_view entry, std::string_view value) {
  return reg::set_string(HKEY_CURRENT_USER, KeyPath(section), entry, value);
}

int CProfile::GetProfileInt(std::string_view section, std::string_view entry, int default_value) const {
  auto v = reg::get_dword(HKEY_CURRENT_USER, KeyPath(section), entry);
  return v ? static_cast<int>(*v) : default_value;
}

bool CProfile::WriteProfileInt(std::string_view section, std::string_view entry, int value) {
  // A negative number is stored as its 32-bit pattern, -1 as 4294967295, and the cast in
  // GetProfileInt turns it back into -1.
  return reg::set_dword(HKEY_CURRENT_USER, KeyPath(section), entry, static_cast<uint32_t>(value));
}

std::optional<std::vector<uint8_t>> CProfile::GetProfileBinary(std::string_view section,
                                                                std::string_view entry) const {
  return reg::get_binary(HKEY_CURRENT_USER, KeyPath(section), entry);
}

bool CProfile::WriteProfileBinary(std::string_view section, std::string_view entry,
                                  const std::vector<uint8_t>& data) {
  return reg::set_binary(HKEY_CURRENT_USER, KeyPath(section), entry, data);
}

bool CProfile::DeleteProfileEntry(std::string_view section, std::string_view entry) {
  return reg::delete_value(HKEY_CURRENT_USER, KeyPath(section), entry);
}

// The section must not be empty: KeyPath would then name the program's own key, and the delete
// would be aimed at that.
bool CProfile::DeleteProfileSection(std::string_view section) {
  return reg::delete_key(HKEY_CURRENT_USER, KeyPath(section));
}

std::vector<std::string> CProfile::LoadRecentFiles(int size) const {
  std::vector<std::string> out;
  for (int i = 1; i <= size; ++i) {
    std::string f = GetProfileString(kRecentSection, "File" + std::to_string(i));
    // Gaps close up: with File1 and File3 stored but no File2, the result holds two names, so a
    // position in it need not match the stored number.
    if (!f.empty()) out.push_back(f);
  }
  return out;
}

// Numbers up to `size` that have no name are deleted, or the tail of an older, longer list would
// come back on the next load. With two files and a size of 4, File1 and File2 are written, and
// File3 and File4 are deleted where they exist.
bool CProfile::SaveRecentFiles(const std::vector<std::string>& files, int size) {
  reg::Batch b;
  std::string path = KeyPath(kRecentSection);
  b.create_key(HKEY_CURRENT_USER, path);
  for (int i = 1; i <= size; ++i) {
    std::string name = "File" + std::to_string(i);
    if (size_t(i) <= files.size())
      b.set_string(HKEY_CURRENT_USER, path, name, files[size_t(i) - 1]);
    else if (reg::get_value(HKEY_CURRENT_USER, path, name))
      b.delete_value(HKEY_CURRENT_USER, path, name);
  }
  return b.commit() == plat::ERROR_SUCCESS;
}

std::vector<std::string> CProfile::AddRecentFile(const std::string& path, int size) {
  std::vector<std::string> files = LoadRecentFiles(size);
  // Paths name host files, whose names keep their case.
  std::erase(files, path);
  // The old entry is erased first, so the name stands in the list once. With a size of 4, adding C
  // to A B C D gives C A B D, and adding E gives E A B C.
  files.insert(files.begin(), path);
  if (files.size() > size_t(size)) files.resize(size_t(size));
  SaveRecentFiles(files, size);
  return files;
}

// Only collects: the registry is not touched before Store. The views are copied into strings, so
// the caller's text need not outlive this call.
CProfileValues& CProfileValues::String(std::string_view section, std::string_view entry, std::string_view value) {
  changes_.push_back({Change::text, std::string(section), std::string(entry), std::string(value), 0, {}});
  return *this;
}

CProfileValues& CProfileValues::Int(std::string_view section, std::string_view entry, int value) {
  changes_.push_back({Change::number, std::string(section), std::string(entry), {}, value, {}});
  return *this;
}

CProfileValues& CProfileValues::Binary(std::string_view section, std::string_view entry, std::vector<uint8_t> data) {
  changes_.push_back({Change::binary, std::string(section), std::string(entry), {}, 0, std::move(data)});
  return *this;
}

void CProfileValues::Refuse(std::string cause) { refused_ = std::move(cause); }

bool CProfileValues::Store() {
  if (refused_) {
    cause_ = *refused_;
    return false;
  }
  // Drops the cause of an earlier failed try. The changes themselves are kept, so calling Store
  // again tries the same set.
  cause_.clear();
  reg::Batch b;
  for (const Change& c : changes_) {
    const std::string path = profile_.KeyPath(c.section);
    switch (c.kind) {
      case Change::text: b.set_string(HKEY_CURRENT_USER, path, c.entry, c.value); break;
      case Change::number: b.set_dword(HKEY_CURRENT_USER, path, c.entry, static_cast<uint32_t>(c.number_value)); break;
      case Change::binary: b.set_binary(HKEY_CURRENT_USER, path, c.entry, c.data); break;
    }
  }
  const plat::LONG rc = b.commit();
  if (rc == plat::ERROR_SUCCESS) return true;
  cause_ = reg::cause_text(rc, reg::last_cause());
  return false;
}

void TellSettingsNotSaved(std::string_view caption, std::string_view cause, std::string_view text) {
  plat::message_box(std::string(text) + plat::cause_line(cause), caption,
                    plat::MB_OK | plat::MB_ICONEXCLAMATION);
}

bool StoreSettings(CProfileValues& values, std::string_view caption, std::string_view text) {
  if (values.Store()) return true;
  TellSettingsNotSaved(caption, values.Cause(), text);
  return false;
}

bool StoreProgramSettings(const std::function<void(CProfileValues&)>& fill, std::string_view caption,
                          std::string_view text) {
  CProfile* profile = ProgramProfile();
  // Without a profile `fill` is not called at all, so it must not do work that the caller depends
  // on.
  if (!profile) return true;
  CProfileValues values(*profile);
  fill(values);
  return StoreSettings(values, caption, text);
}

void SetProgramProfile(const std::string& registry_key, const std::string& program) {
  // A second call destroys the earlier profile, and pointers that ProgramProfile gave out before
  // it then dangle.
  program_profile() = std::make_unique<CProfile>(registry_key, program);
}

CProfile* ProgramProfile() { return program_profile().get(); }
