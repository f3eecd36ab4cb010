// The management server's groups and terminals: in memory, as the binary
// records the management control sends, and in the machine registry.
//
//   CGroup, CTerminal   a group of terminals with its files, automatic
//                       grouping rules and wake-up schedule; a terminal as it
//                       last reported itself. A group holds its terminals by
//                       shared ownership (a loader session holds its terminal
//                       too, so removing it during a session frees nothing
//                       under the session); a terminal points back at its
//                       group, and that pointer is cleared when the terminal
//                       is deleted or its group is.
//   GroupRecord (724 bytes), TerminalRecord (240 bytes)
//                       fixed byte layouts (little-endian numbers, addresses
//                       in network order, texts NUL-padded), written and read
//                       field by field at their offsets. A boolean is on only
//                       when it is exactly 1; a text is read up to its first
//                       NUL or the end of its field, and cut to leave a NUL
//                       when written.
//   ServerSettings      the six server-wide switches as six bytes.
//   Registry store      HKEY_LOCAL_MACHINE\SOFTWARE\Brevann\sancor\Groups\<group>
//                       with its values and Terminals\<MAC text> below it.
//                       Saving a group is one registry transaction: its values,
//                       its old Terminals subtree removed and every terminal
//                       written, all or nothing.
//   CGroupList          the list the server and the management control work
//                       on, guarded by one std::shared_mutex: walks take it
//                       shared, changes exclusive. Writes of the registry
//                       store are ordered by a second lock, taken before the
//                       list's: a session's terminal save holds the list's
//                       lock only to take its values, not across the store's
//                       write (a flush to the disk), and a change that
//                       writes the store holds both.
//
// Group names compare as registry key names do (SameGroupName is the
// registry's own comparison, case folded in every script it folds): two
// spellings of one name are one group, so a group never takes over another's
// key. A name is the last part of its group's registry key and fills the
// record's name field, so it is 1 to 51 bytes of UTF-8 text without "\"
// and without control characters; GroupNameProblem is the one check, and
// every operation that stores, renames, moves into, deletes or loads a group
// by name refuses (and logs) a name it rejects, changing nothing. Registry
// failures are logged through the store's log sink (SetServerLogSink): the
// line with the store's error code ("Error saving group data [1013]") and,
// below it, the cause ("File too large"). A change of the list whose write
// failed is undone in memory as well (a group that was not stored is not
// kept, a group or terminal keeps the values the store still holds) and
// hands the failure (StoreError) to its caller.
#pragma once
#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/wintypes.h"

namespace sancor {

using Mac = std::array<uint8_t, 6>;

// "%02x:%02x:%02x:%02x:%02x:%02x".
std::string MacText(const Mac& mac);
// Six hexadecimal numbers of one or two digits separated by colons
// ("0:a0:f8:1:2:3" included); nullopt for anything else.
std::optional<Mac> ParseMacText(std::string_view text);
// Dotted text of an address in network order, and back (nullopt when the
// text is no dotted address).
std::string DottedText(uint32_t address_net);
std::optional<uint32_t> ParseDotted(std::string_view text);

inline constexpr size_t kGroupRecordSize = 724;
inline constexpr size_t kTerminalRecordSize = 240;
using GroupRecord = std::array<uint8_t, kGroupRecordSize>;
using TerminalRecord = std::array<uint8_t, kTerminalRecordSize>;

// Text capacities (characters, without the NUL) of the record fields; a
// registry value is read when it fits its field.
inline constexpr size_t kGroupNameMax = 51;
inline constexpr size_t kPathMax = 259;
inline constexpr size_t kAutoTextMax = 29;
inline constexpr size_t kAutoEmulatorMax = 9;
inline constexpr size_t kTermNameMax = 49;
inline constexpr size_t kTermTextMax = 29;
inline constexpr size_t kTermEmulatorMax = 9;
// Longest group key name the registry listing reads; LoadGroups skips a key
// whose name is no group name (GroupNameProblem).
inline constexpr size_t kGroupKeyMax = 79;

inline constexpr const char* kSancorKey = "SOFTWARE\\Brevann\\sancor";
inline constexpr const char* kGroupsKey = "SOFTWARE\\Brevann\\sancor\\Groups";

// Where the management side's log lines go (the server's debug log, sancor.log);
// nowhere until a sink is set. ServerLog formats one line of up to 255 characters.
using ServerLogSink = std::function<void(const std::string&)>;
void SetServerLogSink(ServerLogSink sink);
void ServerLog(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Logs each line of `text` (a failure and its cause below it), together:
// no other thread's line comes between them.
void ServerLogLines(std::string_view text);

class CGroup;

// A write of the store that failed: what the server logged for it ("Error
// saving group data"), the store's error number, and what the system said
// (empty when the failure was the store's own: busy, damaged).
struct StoreError {
  std::string what;
  plat::LONG code = 0;  // 0: nothing failed
  std::error_code cause;

  explicit operator bool() const { return code != 0; }
  // The cause alone: the system's text, else the kind of store error.
  std::string CauseText() const;
  // The logged line and the cause below it: "Error saving group data [1013]\nFile too large".
  std::string Text() const;
};

// Why `name` cannot name a group ("is empty", "holds a backslash", ...), or
// null when it can.
const char* GroupNameProblem(std::string_view name);

class CTerminal {
 public:
  std::string name, manufacturer, type, radio, emulator;
  Mac mac{};
  uint32_t address = 0, mask = 0, gateway = 0;  // network order
  bool forceReload = false, forceThin = false;
  CGroup* group = nullptr;

  void FromRecord(std::span<const uint8_t, kTerminalRecordSize> rec);
  void ToRecord(std::span<uint8_t, kTerminalRecordSize> rec) const;

  // "SOFTWARE\Brevann\sancor\Groups\<group name>\Terminals\<MAC text>".
  std::string KeyPath() const;
  // False when nothing was written; `error` (when given) is set when the
  // store refused the write.
  bool Save(StoreError* error = nullptr) const;
  bool Load();
  // Reads the values of the key at `path` (a key spelt otherwise than the MAC text).
  bool LoadFrom(const std::string& path);
  // False when the key was not deleted: not there, or (with `error` set)
  // the store refused.
  bool DeleteFromRegistry(StoreError* error = nullptr) const;
};

class CGroup {
 public:
  CGroup() = default;
  explicit CGroup(std::string n) : name(std::move(n)) {}
  CGroup(const CGroup&) = delete;
  CGroup& operator=(const CGroup&) = delete;

  std::string name;
  bool IsDefault = false;
  std::string configFile;
  std::string autoMfg, autoType, autoRadio, autoEmulator;
  uint32_t segmentAddress = 0, segmentMask = 0;  // network order
  bool IsActive = false;
  bool mfgOn = false, typeOn = false, radioOn = false, emulatorOn = false, segmentOn = false;
  std::list<std::shared_ptr<CTerminal>> terminals;
  std::string serverFile;
  bool scheduleOn = false;
  int scheduleHour = 12;
  int scheduleMinute = 0;
  int scheduleAmPm = 0;

  // The label of lists and trees: the name, and " [Default]" for the default group.
  std::string Label() const;

  // Every field but the terminals.
  void FromRecord(std::span<const uint8_t, kGroupRecordSize> rec);
  void ToRecord(std::span<uint8_t, kGroupRecordSize> rec) const;

  std::string KeyPath() const;
  // Values, the Terminals subtree and every terminal in one transaction:
  // the registry holds the old record or the new one, never neither.
  // `old_name` (a rename): the keys under that name go in the same one.
  // False (nothing written) for a name GroupNameProblem rejects, and when
  // the store refused the write (`error` set, when given).
  bool Save(std::string_view old_name = {}, StoreError* error = nullptr) const;
  // The values present, then the terminals (appended in key order).
  bool Load();
  // As CTerminal::DeleteFromRegistry.
  bool DeleteFromRegistry(StoreError* error = nullptr) const;

  // Takes a terminal into this group's list (at the end).
  CTerminal* Adopt(std::shared_ptr<CTerminal> t);
};

// Reads every group under Groups (key order); an empty list when the key is
// missing. A key whose name is no group name is skipped and logged. `ok`
// (when given) is false when the store could not be read: the Groups key
// could not be listed, or a group's values or terminals could not be read
// (the list then holds what was read).
std::list<std::unique_ptr<CGroup>> LoadGroups(bool* ok = nullptr);

// True when the two names are one group: one registry key (plat::reg::same_name).
bool SameGroupName(std::string_view a, std::string_view b);

// The six server switches.
struct ServerSettings {
  bool Active = true, ConfigFiles = true, ProgramFiles = true;
  bool DriverFiles = false, BiosFiles = false, ConfigureIP = false;

  static constexpr const char* kNames[6] = {"Active", "ConfigFiles", "ProgramFiles",
                                            "DriverFiles", "BiosFiles", "ConfigureIP"};
  std::array<uint8_t, 6> ToBytes() const;
  // Each switch is on when its byte is 1; a shorter array leaves the rest as they are.
  void FromBytes(std::span<const uint8_t> bytes);
  // Each present REG_DWORD value overrides (on when 1).
  void Load();
  // All six as REG_DWORD 0 or 1 in one transaction; `error` as CGroup::Save.
  bool Save(StoreError* error = nullptr) const;

 private:
  bool* at(int i);
  const bool* at(int i) const { return const_cast<ServerSettings*>(this)->at(i); }
};

// The group list with its lock.
class CGroupList {
 public:
  // Replaces the list by the registry's groups; false when the store could
  // not be read (see LoadGroups).
  bool Load();

  // Under the shared lock.
  template <typename F>
  auto Read(F&& f) const {
    std::shared_lock lock(mutex_);
    return f(groups_);
  }
  // Under the exclusive lock.
  template <typename F>
  auto Change(F&& f) {
    std::unique_lock lock(mutex_);
    return f(groups_);
  }
  // Under the exclusive lock, for a change that writes the registry store
  // (the store's lock is taken first and held as well).
  template <typename F>
  auto ChangeStored(F&& f) {
    std::lock_guard store(storeMutex_);
    std::unique_lock lock(mutex_);
    return f(groups_);
  }
  // Writes the terminal's values while it is in a group's list (false, and
  // nothing written, once it is not). The values are taken under the shared
  // lock and written under the store's lock alone, so that the write does
  // not hold up other sessions' changes to the list; a deletion, move or
  // update of the terminal waits for the write, and one made before it is
  // not undone by it. Not to be called with the list's lock held.
  // Saves that arrive while one is being written are written together, in
  // one transaction (one flush of the store), each still checked and its
  // values taken under the locks as above; should that transaction fail,
  // each is written alone, so that one terminal's failure is its own.
  bool SaveTerminal(const CTerminal& t);

  // Helpers for callers that hold the lock.
  static CGroup* Find(std::list<std::unique_ptr<CGroup>>& groups, std::string_view name);
  // The first terminal with that address, in group and list order.
  static CTerminal* FindTerminal(std::list<std::unique_ptr<CGroup>>& groups, uint32_t address);
  static CTerminal* FindTerminalByMac(std::list<std::unique_ptr<CGroup>>& groups, const Mac& mac);

  // Changes that keep the registry in step (each takes the lock). Each
  // change whose write the store refused is undone in memory too and sets
  // `error` (when given); the list then holds what the store holds.
  //
  // The group named like the record (case ignored; its new spelling kept),
  // or a new one at the end; the record copied in and the group saved. Null
  // (nothing changed) when the record's name is no group name or the store
  // refused (a new group is not kept, an old one keeps its values).
  CGroup* UpdateGroup(std::span<const uint8_t, kGroupRecordSize> rec, StoreError* error = nullptr);
  // The terminal with the record's MAC address takes the record's values
  // and is saved (it stays in its group). False when no terminal has that
  // MAC address, its group's name is no group name, or the store refused
  // (the terminal then keeps its values).
  bool UpdateTerminal(std::span<const uint8_t, kTerminalRecordSize> rec, StoreError* error = nullptr);
  // Renames a group: its keys under the old name replaced by the new ones in
  // one transaction. False when there is no such group, another group
  // already has the new name, either name is no group name, or the store
  // refused (the group then keeps its old name).
  bool RenameGroup(std::string_view old_name, std::string_view new_name, StoreError* error = nullptr);
  // Moves the first terminal with that address, in every group, to the end of
  // the target group's list; its key moves in one transaction. False when
  // the target group does not exist, its name is no group name, or the
  // store refused (the terminal then stays where it was).
  bool MoveTerminal(uint32_t address, std::string_view target, StoreError* error = nullptr);
  // False when there is no such group (or terminal), or the store refused
  // to delete its key (it then stays in the list).
  bool DeleteGroup(std::string_view name, StoreError* error = nullptr);
  bool DeleteTerminal(uint32_t address, StoreError* error = nullptr);

 private:
  struct PendingSave {
    const CTerminal* terminal;
    bool done = false, ok = false;
  };
  void WriteSaves(const std::vector<PendingSave*>& saves);
  std::mutex saveMutex_;  // the queue of saves; taken before storeMutex_
  std::condition_variable saveDone_;
  std::vector<PendingSave*> saveQueue_;
  bool saving_ = false;
  std::mutex storeMutex_;  // taken before mutex_
  mutable std::shared_mutex mutex_;
  std::list<std::unique_ptr<CGroup>> groups_;
};

}  // namespace sancor
