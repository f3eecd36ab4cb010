// The group and terminal store: record layouts, registry store and the
// locked group list (see group_store.h).
//
// Records are read and written field by field through a small table of
// offsets per record kind, never by copying a struct. The registry side
// reads each key's values as one snapshot (reg::values) and takes the values
// it knows by name; writes go through one reg::Batch per operation.
#include "group_store.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/registry.h"
#include "platform/text.h"

namespace sancor {

namespace reg = plat::reg;
using plat::HKEY_LOCAL_MACHINE;

// ---------------------------------------------------------------- log

namespace {
// Guards g_log and stays held while the sink runs, so lines from several threads reach the sink
// one at a time. A sink must not log through these functions itself: the mutex is not recursive
// and the thread would wait for itself.
std::mutex g_log_mutex;
ServerLogSink g_log;
}  // namespace

// An empty sink turns the log off. Once this returns, no call to the former sink is under way, so
// its owner may clear the sink and then go away.
void SetServerLogSink(ServerLogSink sink) {
  std::lock_guard lock(g_log_mutex);
  g_log = std::move(sink);
}

// Writes one line of at most 255 characters; a longer one is cut. Names and other outside text
// belong in the arguments, not in `fmt`, where a percent sign would be taken as a format.
void ServerLog(const char* fmt, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  std::lock_guard lock(g_log_mutex);
  if (g_log) g_log(buf);
}

// Sends each line of `text` to the sink on its own under a single lock, cut to 255 characters as
// in ServerLog. "a\nb" makes two calls; a text that ends in a line break makes a last, empty one.
void ServerLogLines(std::string_view text) {
  std::lock_guard lock(g_log_mutex);
  if (!g_log) return;
  for (size_t at = 0;;) {
    const size_t end = std::min(text.find('\n', at), text.size());
    g_log(std::string(text.substr(at, std::min<size_t>(end - at, 255))));
    if (end == text.size()) break;
    at = end + 1;
  }
}

std::string StoreError::CauseText() const { return reg::cause_text(code, cause); }

std::string StoreError::Text() const { return what + " [" + std::to_string(code) + "]\n" + CauseText(); }

namespace {

// A failed store call `code` of this thread, just returned: its line and the
// cause below it go to the log together (no other thread's line between
// them), and the failure goes to `error` when the caller wants it.
void LogFailure(const char* what, plat::LONG code, StoreError* error) {
  // The cause is fetched before anything else, because another registry call on this thread could
  // replace it.
  StoreError e{what, code, reg::last_cause()};
  ServerLogLines(e.Text());
  if (error) *error = std::move(e);
}

}  // namespace

// ---------------------------------------------------------------- texts

std::string MacText(const Mac& mac) {
  // Seventeen characters and the closing zero. The lower-case, two-digit form is also the name of
  // a terminal's registry key.
  char buf[18];
  std::snprintf(buf, sizeof buf, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return buf;
}

namespace {
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

// Accepts six groups of one or two hex digits in either case, so "2:0:5E:0:0:1" gives the same MAC
// as "02:00:5e:00:00:01". Because of this a key may be spelled otherwise than MacText would write
// it.
std::optional<Mac> ParseMacText(std::string_view text) {
  Mac mac{};
  size_t at = 0;
  for (int i = 0; i < 6; ++i) {
    if (i > 0) {
      if (at >= text.size() || text[at] != ':') return std::nullopt;
      ++at;
    }
    int value = 0, digits = 0;
    while (at < text.size() && HexDigit(text[at]) >= 0 && digits < 3) value = value * 16 + HexDigit(text[at++]), ++digits;
    // The loop reads up to three digits so that a group such as "123" is seen as too long here,
    // and is not split after its second digit.
    if (digits < 1 || digits > 2) return std::nullopt;
    mac[i] = uint8_t(value);
  }
  // Text left after the sixth group makes the whole MAC invalid.
  if (at != text.size()) return std::nullopt;
  return mac;
}

std::string DottedText(uint32_t address_net) {
  in_addr a{address_net};
  char buf[INET_ADDRSTRLEN];
  return inet_ntop(AF_INET, &a, buf, sizeof buf) ? buf : "0.0.0.0";
}

std::optional<uint32_t> ParseDotted(std::string_view text) {
  if (text.empty() || text.size() > 15) return std::nullopt;
  // inet_pton needs a closing zero, which a string_view does not promise.
  std::string s(text);
  in_addr a{};
  if (inet_pton(AF_INET, s.c_str(), &a) != 1) return std::nullopt;
  return a.s_addr;
}

// Returns the end of a sentence that begins "the name", as UsableName logs it, or nullptr for a
// name that can be stored.
const char* GroupNameProblem(std::string_view name) {
  if (name.empty()) return "is empty";
  if (name.size() > kGroupNameMax) return "is longer than 51 characters";
  for (char c : name) {
    if (c == '\\') return "holds a backslash";
    // Without the cast a byte above 0x7f could be negative where char is signed, and the letters
    // of a UTF-8 name would pass for control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return "holds a control character";
  }
  // The registry keeps key names as wide text: a byte that is no part of a
  // UTF-8 character would come back as U+FFFD, another name than the one
  // stored, and two such names would be one key.
  if (!plat::is_utf8(name)) return "is not valid UTF-8";
  return nullptr;
}

bool SameGroupName(std::string_view a, std::string_view b) { return reg::same_name(a, b); }

// ---------------------------------------------------------------- record fields

namespace {

// Clears the whole field first, so nothing of a longer former text stays behind the new one. The
// last byte remains zero: a field of 10 bytes holds at most 9 characters, and a longer text is
// cut.
void PutText(std::span<uint8_t> rec, size_t off, size_t size, std::string_view text) {
  std::memset(rec.data() + off, 0, size);
  size_t n = std::min(text.size(), size - 1);
  std::memcpy(rec.data() + off, text.data(), n);
}
// Stops at the first zero or at the field's end, so a field filled to its last byte is read
// without running into the next one.
std::string GetText(std::span<const uint8_t> rec, size_t off, size_t size) {
  const char* p = reinterpret_cast<const char*>(rec.data() + off);
  return std::string(p, strnlen(p, size));
}
// The low byte goes first whatever the machine's own order: 0x2D4 (724) is stored as D4 02 00 00.
void PutU32(std::span<uint8_t> rec, size_t off, uint32_t v) {
  for (int i = 0; i < 4; ++i) rec[off + i] = uint8_t(v >> (8 * i));
}
uint32_t GetU32(std::span<const uint8_t> rec, size_t off) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t(rec[off + i]) << (8 * i);
  return v;
}
// Addresses are kept in network order: their four bytes as they lie.
void PutAddr(std::span<uint8_t> rec, size_t off, uint32_t net) { std::memcpy(rec.data() + off, &net, 4); }
// Copied through memcpy because a record need not be aligned for a 32-bit read.
uint32_t GetAddr(std::span<const uint8_t> rec, size_t off) {
  uint32_t net;
  std::memcpy(&net, rec.data() + off, 4);
  return net;
}
// Only the value 1 counts as true here; a 2 reads as false. The registry flags of groups and
// terminals differ: there every value but 0 is true.
bool GetBool(std::span<const uint8_t> rec, size_t off) { return GetU32(rec, off) == 1; }

}  // namespace

// The offsets must match those in ToRecord; the last field starts at 720 and ends at 724. A record
// holds no terminals, so reading one into a group leaves its terminal list as it was.
void CGroup::FromRecord(std::span<const uint8_t, kGroupRecordSize> r) {
  name = GetText(r, 0, 52);
  IsDefault = GetBool(r, 52);
  configFile = GetText(r, 56, 260);
  autoMfg = GetText(r, 316, 30);
  autoType = GetText(r, 346, 30);
  autoRadio = GetText(r, 376, 30);
  autoEmulator = GetText(r, 406, 10);
  segmentAddress = GetAddr(r, 416);
  segmentMask = GetAddr(r, 420);
  IsActive = GetBool(r, 424);
  mfgOn = GetBool(r, 428);
  typeOn = GetBool(r, 432);
  radioOn = GetBool(r, 436);
  emulatorOn = GetBool(r, 440);
  segmentOn = GetBool(r, 444);
  serverFile = GetText(r, 448, 260);
  scheduleOn = GetBool(r, 708);
  scheduleHour = int32_t(GetU32(r, 712));
  scheduleMinute = int32_t(GetU32(r, 716));
  scheduleAmPm = int32_t(GetU32(r, 720));
}

void CGroup::ToRecord(std::span<uint8_t, kGroupRecordSize> r) const {
  std::memset(r.data(), 0, r.size());
  PutText(r, 0, 52, name);
  PutU32(r, 52, IsDefault);
  PutText(r, 56, 260, configFile);
  PutText(r, 316, 30, autoMfg);
  PutText(r, 346, 30, autoType);
  PutText(r, 376, 30, autoRadio);
  PutText(r, 406, 10, autoEmulator);
  PutAddr(r, 416, segmentAddress);
  PutAddr(r, 420, segmentMask);
  PutU32(r, 424, IsActive);
  PutU32(r, 428, mfgOn);
  PutU32(r, 432, typeOn);
  PutU32(r, 436, radioOn);
  PutU32(r, 440, emulatorOn);
  PutU32(r, 444, segmentOn);
  PutText(r, 448, 260, serverFile);
  PutU32(r, 708, scheduleOn);
  PutU32(r, 712, uint32_t(scheduleHour));
  PutU32(r, 716, uint32_t(scheduleMinute));
  PutU32(r, 720, uint32_t(scheduleAmPm));
}

// Bytes 168 to 199 and 204 to 235 belong to no field and are passed over. The terminal's group is
// not part of the record either.
void CTerminal::FromRecord(std::span<const uint8_t, kTerminalRecordSize> r) {
  name = GetText(r, 0, 50);
  manufacturer = GetText(r, 50, 30);
  type = GetText(r, 80, 30);
  radio = GetText(r, 110, 30);
  emulator = GetText(r, 140, 10);
  std::memcpy(mac.data(), r.data() + 150, 6);
  address = GetAddr(r, 156);
  mask = GetAddr(r, 160);
  gateway = GetAddr(r, 164);
  forceReload = GetBool(r, 200);
  forceThin = GetBool(r, 236);
}

void CTerminal::ToRecord(std::span<uint8_t, kTerminalRecordSize> r) const {
  // Clears the gaps between the fields too, so that they go out as zeros and not as whatever the
  // caller's buffer held.
  std::memset(r.data(), 0, r.size());
  PutText(r, 0, 50, name);
  PutText(r, 50, 30, manufacturer);
  PutText(r, 80, 30, type);
  PutText(r, 110, 30, radio);
  PutText(r, 140, 10, emulator);
  std::memcpy(r.data() + 150, mac.data(), 6);
  PutAddr(r, 156, address);
  PutAddr(r, 160, mask);
  PutAddr(r, 164, gateway);
  PutU32(r, 200, forceReload);
  PutU32(r, 236, forceThin);
}

// For display: a default group "Dock" shows as "Dock [Default]", while its key and all lookups
// keep using the plain name.
std::string CGroup::Label() const { return IsDefault ? name + " [Default]" : name; }

// ---------------------------------------------------------------- registry

namespace {

// Joins the name as it stands. Callers check it with UsableName first, since a backslash in it
// would lead into a deeper key.
std::string GroupPath(std::string_view name) { return std::string(kGroupsKey) + "\\" + std::string(name); }
std::string TerminalsPath(std::string_view group) { return GroupPath(group) + "\\Terminals"; }

// The values of one key as read in one snapshot, found by name (case ignored).
class ValueSet {
 public:
  explicit ValueSet(reg::Listing<reg::Value> v) : values_(std::move(v)) {}
  plat::LONG status() const { return values_.status(); }
  // The pointer leads into the snapshot and is good only while this ValueSet lives.
  const reg::Value* find(std::string_view name) const {
    for (const reg::Value& v : values_)
      if (reg::same_name(v.name, name)) return &v;
    return nullptr;
  }
  // A REG_SZ value that fits `max` characters; a longer one is left unread.
  void text(std::string_view name, size_t max, std::string& field) const {
    // A value that is missing or does not read as a string leaves the field at what it held
    // before; the other readers below treat their fields the same way.
    if (const reg::Value* v = find(name)) {
      auto s = v->as_string();
      if (s && s->size() <= max) field = *s;
    }
  }
  void flag(std::string_view name, bool& field) const {
    if (const reg::Value* v = find(name))
      if (auto d = v->as_dword()) field = *d != 0;
  }
  void number(std::string_view name, int& field) const {
    if (const reg::Value* v = find(name))
      if (auto d = v->as_dword()) field = int32_t(*d);
  }
  void address(std::string_view name, uint32_t& field) const {
    // A missing or overlong value leaves `s` empty, ParseDotted refuses it, and the field keeps
    // its address.
    std::string s;
    text(name, 15, s);
    if (auto a = ParseDotted(s)) field = *a;
  }

 private:
  reg::Listing<reg::Value> values_;
};

// The value names must match those in CTerminal::LoadFrom. The MAC is not among the values: it is
// kept only as the last part of `path`.
void AddTerminalValues(reg::Batch& b, const CTerminal& t, const std::string& path) {
  b.create_key(HKEY_LOCAL_MACHINE, path)
      .set_string(HKEY_LOCAL_MACHINE, path, "IP Address", DottedText(t.address))
      .set_string(HKEY_LOCAL_MACHINE, path, "Net Mask", DottedText(t.mask))
      .set_string(HKEY_LOCAL_MACHINE, path, "Gateway", DottedText(t.gateway))
      .set_string(HKEY_LOCAL_MACHINE, path, "Name", t.name)
      .set_string(HKEY_LOCAL_MACHINE, path, "Manufacturer", t.manufacturer)
      .set_string(HKEY_LOCAL_MACHINE, path, "Type", t.type)
      .set_string(HKEY_LOCAL_MACHINE, path, "Radio", t.radio)
      .set_string(HKEY_LOCAL_MACHINE, path, "Emulator", t.emulator)
      .set_dword(HKEY_LOCAL_MACHINE, path, "Force Reload", t.forceReload)
      .set_dword(HKEY_LOCAL_MACHINE, path, "Force Thin", t.forceThin);
}

std::string TerminalPath(std::string_view group, const Mac& mac) { return TerminalsPath(group) + "\\" + MacText(mac); }

// A group name that may become a key path; logs and answers false for one
// that may not (an empty name would be the Groups key itself, one with "\"
// another group's or a terminal's key).
bool UsableName(std::string_view name, const char* what) {
  // Every save, load and deletion asks here before it builds a path, so the text in `what` is what
  // tells the log which of them was refused.
  const char* problem = GroupNameProblem(name);
  if (!problem) return true;
  // Shown as the registry would read it back: malformed bytes (and a
  // character cut at the end) as U+FFFD, control characters as "?".
  std::string shown;
  // The cut at 60 bytes keeps an overlong name from filling the log line and pushing out the
  // reason behind it.
  for (char c : plat::u16_to_utf8(plat::utf8_to_u16(name.substr(0, 60))))
    shown += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
  ServerLog("Refusing %s of group [%s]: the name %s", what, shown.c_str(), problem);
  return false;
}

// True when the key at `path` is not there (deleted since it was listed),
// false when it is there or the store could not tell.
bool Vanished(const std::string& path) {
  // The last error belongs to the key_exists call just before it, so no other call may come
  // between the two.
  return !reg::key_exists(HKEY_LOCAL_MACHINE, path) && plat::LONG(plat::GetLastError()) == plat::ERROR_FILE_NOT_FOUND;
}

// Adds a group and its whole terminal list to the batch. The Terminals key is deleted first and
// then built again from the list, so a terminal that has left the list also leaves the registry.
// The deletion has to stand before the loop, or it would take the new keys with it.
void AddGroupSave(reg::Batch& b, const CGroup& g) {
  const std::string path = GroupPath(g.name);
  const auto H = HKEY_LOCAL_MACHINE;
  b.create_key(H, path)
      .set_dword(H, path, "IsDefault", g.IsDefault)
      .set_dword(H, path, "IsActive", g.IsActive)
      .set_dword(H, path, "Auto-Group mfg on", g.mfgOn)
      .set_dword(H, path, "Auto-Group type on", g.typeOn)
      .set_dword(H, path, "Auto-Group radio on", g.radioOn)
      .set_dword(H, path, "Auto-Group emulator on", g.emulatorOn)
      .set_dword(H, path, "Auto-Group segment on", g.segmentOn)
      .set_dword(H, path, "Schedule update on", g.scheduleOn)
      .set_dword(H, path, "Schedule hour", uint32_t(g.scheduleHour))
      .set_dword(H, path, "Schedule minute", uint32_t(g.scheduleMinute))
      .set_dword(H, path, "Schedule AmPm", uint32_t(g.scheduleAmPm))
      .set_string(H, path, "Config File", g.configFile)
      .set_string(H, path, "Auto-Group mfg", g.autoMfg)
      .set_string(H, path, "Auto-Group type", g.autoType)
      .set_string(H, path, "Auto-Group radio", g.autoRadio)
      .set_string(H, path, "Auto-Group emulator", g.autoEmulator)
      .set_string(H, path, "Auto-Group IP address", DottedText(g.segmentAddress))
      .set_string(H, path, "Auto-Group net mask", DottedText(g.segmentMask))
      .set_string(H, path, "Server File", g.serverFile)
      .delete_key(H, TerminalsPath(g.name));
  for (const auto& t : g.terminals) AddTerminalValues(b, *t, TerminalPath(g.name, t->mac));
}

}  // namespace

// Built from the group's present name and the MAC, so it changes by itself when the group is
// renamed or the terminal gets another group. Code that still needs the old path must take it
// before such a change.
std::string CTerminal::KeyPath() const { return TerminalPath(group ? group->name : std::string(), mac); }

namespace {

bool CommitTerminal(reg::Batch& b, StoreError* error = nullptr) {
  plat::LONG rc = b.commit();
  if (rc != plat::ERROR_SUCCESS) LogFailure("Error saving terminal data", rc, error);
  return rc == plat::ERROR_SUCCESS;
}

// Deletes a group's or terminal's key. A key that is not there is no
// failure of the store (false, nothing logged).
bool DeleteKey(const std::string& path, const char* what, StoreError* error) {
  if (reg::delete_key(HKEY_LOCAL_MACHINE, path)) return true;
  const plat::LONG rc = plat::LONG(plat::GetLastError());
  // Both outcomes return false, and `error` tells them apart: it is filled for a real failure and
  // left alone when the key was not there. The group and terminal deletions in CGroupList depend
  // on this.
  if (rc != plat::ERROR_FILE_NOT_FOUND) LogFailure(what, rc, error);
  return false;
}

}  // namespace

bool CTerminal::Save(StoreError* error) const {
  // A terminal without a group has no key to write. That case returns false with nothing logged
  // and `error` untouched.
  if (!group || !UsableName(group->name, "terminal save")) return false;
  reg::Batch b;
  AddTerminalValues(b, *this, KeyPath());
  return CommitTerminal(b, error);
}

bool CTerminal::Load() {
  if (!group || !UsableName(group->name, "terminal load")) return false;
  return LoadFrom(KeyPath());
}

// Takes the path from the caller, because a key found in a listing may be spelled unlike KeyPath.
// Values that are missing or do not fit leave their fields alone, so a fresh terminal keeps its
// defaults.
bool CTerminal::LoadFrom(const std::string& path) {
  ValueSet v(reg::values(HKEY_LOCAL_MACHINE, path));
  if (v.status() != plat::ERROR_SUCCESS) {
    LogFailure("Error loading access point data", v.status(), nullptr);
    return false;
  }
  v.address("IP Address", address);
  v.address("Net Mask", mask);
  v.address("Gateway", gateway);
  v.text("Name", kTermNameMax, name);
  v.text("Manufacturer", kTermTextMax, manufacturer);
  v.text("Type", kTermTextMax, type);
  v.text("Radio", kTermTextMax, radio);
  v.text("Emulator", kTermEmulatorMax, emulator);
  v.flag("Force Reload", forceReload);
  v.flag("Force Thin", forceThin);
  return true;
}

bool CTerminal::DeleteFromRegistry(StoreError* error) const {
  if (!group || !UsableName(group->name, "terminal deletion")) return false;
  return DeleteKey(KeyPath(), "Error deleting terminal data", error);
}

std::string CGroup::KeyPath() const { return GroupPath(name); }

// Writes the group and all its terminals. `old_name` is the name the group is stored under when
// that differs from `name`, even in case alone; empty means the key is replaced under the same
// name.
bool CGroup::Save(std::string_view old_name, StoreError* error) const {
  if (!UsableName(name, "save")) return false;
  if (!old_name.empty() && !UsableName(old_name, "rename")) return false;
  // One transaction: the old keys go and the new ones come together.
  reg::Batch b;
  // The deletion must stand before the new keys. For a rename from "Dock" to "dock" both names
  // mean one key, and deleting last would remove what was just written.
  if (!old_name.empty()) b.delete_key(HKEY_LOCAL_MACHINE, GroupPath(old_name));
  // A key keeps the spelling it was made with: a name that changed only in
  // case is written as a new key.
  if (old_name.empty()) b.delete_key(HKEY_LOCAL_MACHINE, GroupPath(name));
  AddGroupSave(b, *this);
  plat::LONG rc = b.commit();
  if (rc != plat::ERROR_SUCCESS) LogFailure("Error saving group data", rc, error);
  return rc == plat::ERROR_SUCCESS;
}

// Fills the fields and adds the stored terminals to the end of the list without clearing it, so it
// is meant for a newly made group. A false result can still leave part of the group loaded.
bool CGroup::Load() {
  if (!UsableName(name, "load")) return false;
  ValueSet v(reg::values(HKEY_LOCAL_MACHINE, KeyPath()));
  if (v.status() != plat::ERROR_SUCCESS) {
    LogFailure("Error loading access point data", v.status(), nullptr);
    return false;
  }
  v.flag("IsDefault", IsDefault);
  v.flag("IsActive", IsActive);
  v.flag("Auto-Group mfg on", mfgOn);
  v.flag("Auto-Group type on", typeOn);
  v.flag("Auto-Group radio on", radioOn);
  v.flag("Auto-Group emulator on", emulatorOn);
  v.flag("Auto-Group segment on", segmentOn);
  v.flag("Schedule update on", scheduleOn);
  v.number("Schedule hour", scheduleHour);
  v.number("Schedule minute", scheduleMinute);
  v.number("Schedule AmPm", scheduleAmPm);
  v.text("Config File", kPathMax, configFile);
  v.text("Auto-Group mfg", kAutoTextMax, autoMfg);
  v.text("Auto-Group type", kAutoTextMax, autoType);
  v.text("Auto-Group radio", kAutoTextMax, autoRadio);
  v.text("Auto-Group emulator", kAutoEmulatorMax, autoEmulator);
  v.address("Auto-Group IP address", segmentAddress);
  v.address("Auto-Group net mask", segmentMask);
  v.text("Server File", kPathMax, serverFile);

  reg::Listing<std::string> keys = reg::subkeys(HKEY_LOCAL_MACHINE, TerminalsPath(name));
  // A failure is remembered but does not end the loop: the remaining terminals are still read.
  bool ok = true;
  if (keys.failed()) {
    LogFailure("Error loading access point data", keys.status(), nullptr);
    ok = false;
  }
  for (const std::string& key : keys) {
    auto mac = ParseMacText(key);
    if (!mac) {
      ServerLog("Skipping terminal key [%s] of group [%s]: not a MAC address", key.c_str(), name.c_str());
      continue;
    }
    auto t = std::make_shared<CTerminal>();
    t->mac = *mac;
    // The new terminal is now the last in the list, which lets the pop_back below remove exactly
    // this one.
    CTerminal* added = Adopt(std::move(t));
    // The key as found: its spelling may differ from the MAC text.
    const std::string path = TerminalsPath(name) + "\\" + key;
    if (added->LoadFrom(path)) continue;
    if (Vanished(path)) {
      // Deleted since the listing (another process's change): no failure.
      added->group = nullptr;
      // This frees the terminal `added` points to, so `added` must not be used afterwards.
      terminals.pop_back();
    } else {
      // The terminal stays in the list with its MAC and default values, and the caller learns from
      // the result that the group is incomplete.
      ok = false;
    }
  }
  return ok;
}

bool CGroup::DeleteFromRegistry(StoreError* error) const {
  if (!UsableName(name, "deletion")) return false;
  return DeleteKey(KeyPath(), "Error deleting group data", error);
}

// Sets the plain pointer back to this group, so the group must stay at its address while it has
// terminals; the lists hold groups through unique_ptr for that. The returned pointer is owned by
// the list.
CTerminal* CGroup::Adopt(std::shared_ptr<CTerminal> t) {
  t->group = this;
  terminals.push_back(std::move(t));
  return terminals.back().get();
}

// Returns what could be read even when something failed; `ok`, which may be null, then gets false.
// Keys skipped for their names, or deleted in the meantime, do not count as failures.
std::list<std::unique_ptr<CGroup>> LoadGroups(bool* ok) {
  std::list<std::unique_ptr<CGroup>> groups;
  bool all = true;
  reg::Listing<std::string> keys = reg::subkeys(HKEY_LOCAL_MACHINE, kGroupsKey);
  if (keys.failed()) {
    LogFailure("Error loading group data", keys.status(), nullptr);
    all = false;
  }
  for (const std::string& key : keys) {
    if (key.size() > kGroupKeyMax) {
      ServerLog("Skipping group key longer than %d characters", int(kGroupKeyMax));
      continue;
    }
    // A key no record could name (too long for the field, a control
    // character): skipped and logged, left in the registry as it is.
    if (!UsableName(key, "load")) continue;
    auto g = std::make_unique<CGroup>(key);
    if (!g->Load()) {
      if (Vanished(g->KeyPath())) continue;  // deleted since the listing
      // The group is kept with whatever was read of it, so one unreadable value set or terminal
      // does not hide it.
      all = false;
    }
    groups.push_back(std::move(g));
  }
  if (ok) *ok = all;
  return groups;
}

// ---------------------------------------------------------------- settings

bool* ServerSettings::at(int i) {
  // This order is shared by ToBytes, FromBytes and the names in kNames: byte 0 is Active, byte 5
  // ConfigureIP. Moving an entry here changes the meaning of every settings array passed around.
  // `i` must be 0 to 5.
  bool* f[6] = {&Active, &ConfigFiles, &ProgramFiles, &DriverFiles, &BiosFiles, &ConfigureIP};
  return f[i];
}

std::array<uint8_t, 6> ServerSettings::ToBytes() const {
  std::array<uint8_t, 6> b{};
  for (int i = 0; i < 6; ++i) b[i] = *at(i) ? 1 : 0;
  return b;
}

void ServerSettings::FromBytes(std::span<const uint8_t> bytes) {
  // A shorter array changes only the settings it reaches, and bytes after the sixth are ignored.
  // As in Load, only 1 switches a setting on.
  for (size_t i = 0; i < 6 && i < bytes.size(); ++i) *at(int(i)) = bytes[i] == 1;
}

void ServerSettings::Load() {
  ValueSet v(reg::values(HKEY_LOCAL_MACHINE, kSancorKey));
  for (int i = 0; i < 6; ++i)
    if (const reg::Value* val = v.find(kNames[i]))
      if (auto d = val->as_dword()) *at(i) = *d == 1;
}

bool ServerSettings::Save(StoreError* error) const {
  reg::Batch b;
  b.create_key(HKEY_LOCAL_MACHINE, kSancorKey);
  // All six go into one batch, so a failed save does not leave a mixture of old and new settings.
  for (int i = 0; i < 6; ++i) b.set_dword(HKEY_LOCAL_MACHINE, kSancorKey, kNames[i], *at(i) ? 1 : 0);
  plat::LONG rc = b.commit();
  if (rc != plat::ERROR_SUCCESS) LogFailure("Error saving server settings", rc, error);
  return rc == plat::ERROR_SUCCESS;
}

// ---------------------------------------------------------------- list

bool CGroupList::Load() {
  bool ok = false;
  // The registry is read before the lock is taken, so users of the present list are not held up
  // meanwhile. The new list replaces the old one even when it is incomplete, and pointers to the
  // former groups end with it.
  auto loaded = LoadGroups(&ok);
  std::unique_lock lock(mutex_);
  groups_ = std::move(loaded);
  return ok;
}

// For callers that hold the list's lock; the pointer is good only as long as the lock keeps the
// group in place. Case is ignored as in the registry, so "dock" finds "Dock".
CGroup* CGroupList::Find(std::list<std::unique_ptr<CGroup>>& groups, std::string_view name) {
  for (auto& g : groups)
    if (SameGroupName(g->name, name)) return g.get();
  return nullptr;
}

CTerminal* CGroupList::FindTerminal(std::list<std::unique_ptr<CGroup>>& groups, uint32_t address) {
  // The first match in list order wins. The address is compared in network order, as the records
  // hold it.
  for (auto& g : groups)
    for (auto& t : g->terminals)
      if (t->address == address) return t.get();
  return nullptr;
}

CTerminal* CGroupList::FindTerminalByMac(std::list<std::unique_ptr<CGroup>>& groups, const Mac& mac) {
  for (auto& g : groups)
    for (auto& t : g->terminals)
      if (t->mac == mac) return t.get();
  return nullptr;
}

CGroup* CGroupList::UpdateGroup(std::span<const uint8_t, kGroupRecordSize> rec, StoreError* error) {
  // storeMutex_ comes before mutex_ in every method that takes both. A method taking them the
  // other way round could lock up against these.
  std::lock_guard store(storeMutex_);
  std::unique_lock lock(mutex_);
  // The record is first read into a spare group, so a refused name is found before the list is
  // touched.
  CGroup probe;
  probe.FromRecord(rec);
  if (!UsableName(probe.name, "update")) return nullptr;
  CGroup* g = Find(groups_, probe.name);
  std::string old_name;
  GroupRecord before{};
  if (!g) {
    groups_.push_back(std::make_unique<CGroup>());
    g = groups_.back().get();
  } else {
    // Both copies are taken before FromRecord overwrites the group: the name as the key to delete,
    // the record to go back to.
    old_name = g->name;
    g->ToRecord(before);
  }
  // Fields change in place and the terminals stay. When "Dock" is stored and the record says
  // "dock", Find gives the same group and the old spelling goes to Save; with equal spelling Save
  // gets an empty old name.
  g->FromRecord(rec);
  // Another spelling of the name: the key is written again under the new one.
  if (g->Save(!old_name.empty() && old_name != g->name ? std::string_view(old_name) : std::string_view(), error))
    return g;
  // Not stored: a new group goes, an old one takes back what the store holds.
  if (old_name.empty()) groups_.pop_back();
  else g->FromRecord(before);
  // Going back through the record is enough, since FromRecord touches nothing that a record does
  // not hold.
  return nullptr;
}

bool CGroupList::UpdateTerminal(std::span<const uint8_t, kTerminalRecordSize> rec, StoreError* error) {
  std::lock_guard store(storeMutex_);
  std::unique_lock lock(mutex_);
  CTerminal given;
  given.FromRecord(rec);
  // The MAC identifies the terminal. An unknown one is not added: the call returns false and
  // leaves `error` as it was.
  CTerminal* t = FindTerminalByMac(groups_, given.mac);
  if (!t) return false;
  const CTerminal before = *t;
  t->FromRecord(rec);
  t->group = before.group;
  if (t->Save(error)) return true;
  *t = before;
  return false;
}

bool CGroupList::RenameGroup(std::string_view old_name, std::string_view new_name, StoreError* error) {
  std::lock_guard store(storeMutex_);
  std::unique_lock lock(mutex_);
  if (!UsableName(new_name, "rename") || !UsableName(old_name, "rename")) return false;
  CGroup* g = Find(groups_, old_name);
  if (!g) return false;
  CGroup* other = Find(groups_, new_name);
  // The new name may belong to the same group, which is how a change of case alone, "Dock" to
  // "DOCK", gets through; a name held by another group is refused.
  if (other && other != g) return false;
  std::string previous = g->name;
  // The name changes before the save because Save writes under `name` and the terminals' paths are
  // built from it. If the store refuses, the old name is put back.
  g->name = std::string(new_name);
  if (!g->Save(previous, error)) {
    g->name = previous;
    return false;
  }
  return true;
}

bool CGroupList::MoveTerminal(uint32_t address, std::string_view target_name, StoreError* error) {
  if (!UsableName(target_name, "terminal move")) return false;
  std::lock_guard store(storeMutex_);
  std::unique_lock lock(mutex_);
  CGroup* target = Find(groups_, target_name);
  if (!target) return false;
  for (auto& g : groups_) {
    for (auto it = g->terminals.begin(); it != g->terminals.end(); ++it) {
      if ((*it)->address != address) continue;
      std::shared_ptr<CTerminal> t = std::move(*it);
      // The iterator of the next terminal marks the old position, so a failed move can put the
      // terminal back where it stood. Nothing may change this list in between.
      auto place = g->terminals.erase(it);
      reg::Batch b;
      // KeyPath follows the group pointer, so the old key must be put into the batch before the
      // pointer changes; the same call below then gives the new key. One commit holds both, so the
      // terminal is not stored twice or lost between them.
      b.delete_key(HKEY_LOCAL_MACHINE, t->KeyPath());
      t->group = target;
      AddTerminalValues(b, *t, t->KeyPath());
      if (!CommitTerminal(b, error)) {
        // Not moved in the store: it stays where it was.
        t->group = g.get();
        g->terminals.insert(place, std::move(t));
        return false;
      }
      target->terminals.push_back(std::move(t));
      return true;
    }
  }
  return true;
}

// Saves that arrive while another is being written are gathered and written together. If A is
// writing when B and C arrive, one of them later writes both in a single commit. The caller must
// hold neither storeMutex_ nor mutex_, because WriteSaves takes both.
bool CGroupList::SaveTerminal(const CTerminal& t) {
  // The queue holds a pointer to this local entry. That works because the function does not return
  // before the entry is marked done.
  PendingSave me{&t};
  std::unique_lock queue(saveMutex_);
  saveQueue_.push_back(&me);
  while (!me.done) {
    if (saving_) {
      // After waking, the loop looks again: the entry may be done, another caller may already be
      // writing, or the wake-up may have had no cause.
      saveDone_.wait(queue);
      continue;
    }
    // No write under way: this caller writes every save queued so far.
    saving_ = true;
    std::vector<PendingSave*> saves;
    saves.swap(saveQueue_);
    // Released during the write so that more callers can queue up; `saving_` keeps them from
    // starting a second write.
    queue.unlock();
    WriteSaves(saves);
    queue.lock();
    // Marked under saveMutex_ and after WriteSaves has set the results. Once it is marked and the
    // lock is free, a waiting caller may return and its entry is gone.
    for (PendingSave* p : saves) p->done = true;
    saving_ = false;
    saveDone_.notify_all();
  }
  return me.ok;
}

void CGroupList::WriteSaves(const std::vector<PendingSave*>& saves) {
  std::lock_guard store(storeMutex_);
  std::vector<std::pair<PendingSave*, reg::Batch>> listed;
  {
    // The shared lock covers only the copying of the fields into batches, so readers of the list
    // need not wait for the commits. storeMutex_ stays held to the end, so no deletion or move
    // through this list can slip in between.
    std::shared_lock lock(mutex_);
    for (PendingSave* p : saves) {
      const CTerminal& t = *p->terminal;
      // Deleting a terminal or its group clears this pointer, so a late save from someone who
      // still holds the terminal does not bring its key back.
      if (!t.group || !UsableName(t.group->name, "terminal save")) continue;
      reg::Batch b;
      AddTerminalValues(b, t, t.KeyPath());
      listed.emplace_back(p, std::move(b));
    }
  }
  if (listed.size() > 1) {
    reg::Batch all;
    for (const auto& [p, b] : listed) all.append(b);
    // The common commit succeeds or fails as a whole. When it fails, the saves are written one by
    // one below, so that one refused terminal does not spoil the others and each caller gets its
    // own result.
    if (all.commit() == plat::ERROR_SUCCESS) {
      for (auto& [p, b] : listed) p->ok = true;
      return;
    }
  }
  for (auto& [p, b] : listed) p->ok = CommitTerminal(b);
}

bool CGroupList::DeleteGroup(std::string_view name, StoreError* error) {
  if (!UsableName(name, "deletion")) return false;
  std::lock_guard store(storeMutex_);
  std::unique_lock lock(mutex_);
  for (auto it = groups_.begin(); it != groups_.end(); ++it) {
    if (!SameGroupName((*it)->name, name)) continue;
    StoreError failed;
    // A key that was already missing leaves `failed` empty, and the group is still taken out of
    // the list. With a real store failure both the key and the list entry stay.
    if (!(*it)->DeleteFromRegistry(&failed) && failed) {
      if (error) *error = std::move(failed);
      return false;
    }
    // A terminal may outlive the group where someone else shares it. Clearing the pointer keeps it
    // from leading to the group destroyed on the next line.
    for (auto& t : (*it)->terminals) t->group = nullptr;
    groups_.erase(it);
    return true;
  }
  return false;
}

bool CGroupList::DeleteTerminal(uint32_t address, StoreError* error) {
  std::lock_guard store(storeMutex_);
  std::unique_lock lock(mutex_);
  for (auto& g : groups_) {
    for (auto it = g->terminals.begin(); it != g->terminals.end(); ++it) {
      if ((*it)->address != address) continue;
      StoreError failed;
      // Same rule as in DeleteGroup: only a real store failure keeps the terminal in the list.
      if (!(*it)->DeleteFromRegistry(&failed) && failed) {
        if (error) *error = std::move(failed);
        return false;
      }
      (*it)->group = nullptr;
      // Other holders of the terminal keep it alive, now without a group, so that its Save and
      // Load refuse.
      g->terminals.erase(it);
      return true;
    }
  }
  return false;
}

}  // namespace sancor
