// The simulated handheld behind the HotSync stand-in; see handheld.h.
#include "handheld.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/machine.h"

namespace fs = std::filesystem;

namespace {

uint32_t SwapToBigEndian(uint32_t v) {
  const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
  uint32_t out;
  std::memcpy(&out, b, 4);
  return out;
}
uint32_t SwapFromBigEndian(uint32_t v) {
  uint8_t b[4];
  std::memcpy(b, &v, 4);
  return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

uint32_t PalmNow() { return uint32_t(plat::clock::wall_ms() / 1000 + palmdb::kPalmEpochOffset); }

void Describe(const palmdb::Database& db, SyncKitDbInfo& info) {
  info = SyncKitDbInfo{};
  std::memcpy(info.name, db.name.data(), std::min(db.name.size(), size_t(SYNCKIT_NAME_MAX)));
  info.type = db.type;
  info.creator = db.creator;
  info.flags = db.attributes;
  info.version = db.version;
}

bool IsDatabaseFile(const std::string& file) {
  if (file.size() < 4) return false;
  std::string ext = file.substr(file.size() - 4);
  return plat::name_equal(ext, ".pdb") || plat::name_equal(ext, ".prc");
}

}  // namespace

Handheld::Handheld(fs::path dir) : dir_(std::move(dir)) {
  kit_.size = sizeof(SyncKit);
  kit_.host = this;
  kit_.FindDbByName = [](void* h, const char* n, SyncKitDbInfo* i) {
    return static_cast<Handheld*>(h)->FindDbByName(n, i);
  };
  kit_.DeleteDb = [](void* h, const char* n) { return static_cast<Handheld*>(h)->DeleteDb(n); };
  kit_.CreateDb = [](void* h, const SyncKitDbInfo* d, uint8_t* out) {
    return static_cast<Handheld*>(h)->CreateDb(d, out);
  };
  kit_.OpenDb = [](void* h, const char* n, uint8_t* out) { return static_cast<Handheld*>(h)->OpenDb(n, out); };
  kit_.GetRecordCount = [](void* h, uint8_t d, uint16_t* c) {
    return static_cast<Handheld*>(h)->GetRecordCount(d, c);
  };
  kit_.ReadRecordByIndex = [](void* h, uint8_t d, uint16_t i, uint8_t* b, uint32_t s, uint32_t* l) {
    return static_cast<Handheld*>(h)->ReadRecordByIndex(d, i, b, s, l);
  };
  kit_.WriteRecord = [](void* h, uint8_t d, const uint8_t* data, uint32_t len) {
    return static_cast<Handheld*>(h)->Append(d, false, 0, 0, data, len);
  };
  kit_.WriteResource = [](void* h, uint8_t d, uint32_t type, uint16_t id, const uint8_t* data, uint32_t len) {
    return static_cast<Handheld*>(h)->Append(d, true, type, id, data, len);
  };
  kit_.CloseDb = [](void* h, uint8_t d) { return static_cast<Handheld*>(h)->CloseDb(d); };
  kit_.ReadDbList = [](void* h, uint16_t start, SyncKitDbInfo* l, uint16_t max, uint16_t* c) {
    return static_cast<Handheld*>(h)->ReadDbList(start, l, max, c);
  };
  kit_.SetDateTime = [](void* h, const SyncKitDateTime* w) { return static_cast<Handheld*>(h)->SetDateTime(w); };
  kit_.HandheldToHost32 = SwapFromBigEndian;
  kit_.HostToHandheld32 = SwapToBigEndian;
  kit_.Log = [](void* h, const char* line) { static_cast<Handheld*>(h)->log_.emplace_back(line ? line : ""); };
}

std::vector<Handheld::Stored> Handheld::List() const {
  std::vector<Stored> out;
  for (const std::string& file : plat::list_dir(dir_)) {
    if (!IsDatabaseFile(file)) continue;
    std::string bytes, why;
    Stored s{dir_ / file, {}};
    if (plat::read_file(s.file, bytes) && palmdb::ParsePalmDb(bytes, s.db, why)) out.push_back(std::move(s));
  }
  return out;
}

std::optional<Handheld::Stored> Handheld::Find(const std::string& name) const {
  for (Stored& s : List())
    if (s.db.name == name) return std::move(s);
  return std::nullopt;
}

bool Handheld::NameFits(const char* name, std::string& out) {
  if (!name) return false;
  out.assign(name, strnlen(name, SYNCKIT_NAME_SIZE));
  return !out.empty() && out.size() <= SYNCKIT_NAME_MAX && out.find('/') == std::string::npos;
}

int32_t Handheld::FindDbByName(const char* name, SyncKitDbInfo* info) {
  std::string n;
  if (!NameFits(name, n)) return SYNCKIT_ERR_BAD_ARG;
  auto s = Find(n);
  if (!s) return SYNCKIT_ERR_NOT_FOUND;
  if (info) Describe(s->db, *info);
  return SYNCKIT_OK;
}

std::optional<Handheld::Stored> Handheld::FindClosed(const char* name, int32_t& rc) const {
  std::string n;
  rc = SYNCKIT_ERR_BAD_ARG;
  if (!NameFits(name, n)) return std::nullopt;
  rc = SYNCKIT_ERR_BUSY;
  for (const auto& [h, o] : open_)
    if (o.stored.db.name == n) return std::nullopt;
  auto s = Find(n);
  rc = s ? SYNCKIT_OK : SYNCKIT_ERR_NOT_FOUND;
  return s;
}

int32_t Handheld::DeleteDb(const char* name) {
  int32_t rc;
  auto s = FindClosed(name, rc);
  if (!s) return rc;
  std::error_code ec;
  return plat::remove_file(s->file, ec) ? SYNCKIT_OK : SYNCKIT_ERR_IO;
}

int32_t Handheld::NewHandle(Open open, uint8_t* handle) {
  if (!handle) return SYNCKIT_ERR_BAD_ARG;
  for (unsigned h = 1; h <= 255; ++h) {
    if (open_.count(uint8_t(h))) continue;
    open_.emplace(uint8_t(h), std::move(open));
    *handle = uint8_t(h);
    return SYNCKIT_OK;
  }
  return SYNCKIT_ERR_BUSY;
}

int32_t Handheld::CreateDb(const SyncKitDbInfo* info, uint8_t* handle) {
  std::string n;
  if (!info || !NameFits(info->name, n)) return SYNCKIT_ERR_BAD_ARG;
  if (Find(n)) return SYNCKIT_ERR_EXISTS;
  for (const auto& [h, o] : open_)
    if (o.stored.db.name == n) return SYNCKIT_ERR_EXISTS;
  Open o;
  palmdb::Database& db = o.stored.db;
  db.name = n;
  db.attributes = info->flags;
  db.version = info->version;
  db.type = info->type;
  db.creator = info->creator;
  db.created = db.modified = PalmNow();
  o.stored.file = dir_ / (n + (db.IsResourceDb() ? ".prc" : ".pdb"));
  o.changed = true;
  return NewHandle(std::move(o), handle);
}

int32_t Handheld::OpenDb(const char* name, uint8_t* handle) {
  int32_t rc;
  auto s = FindClosed(name, rc);
  if (!s) return rc;
  return NewHandle(Open{std::move(*s), false}, handle);
}

int32_t Handheld::GetRecordCount(uint8_t handle, uint16_t* count) {
  auto it = open_.find(handle);
  if (it == open_.end() || !count) return SYNCKIT_ERR_BAD_ARG;
  *count = uint16_t(it->second.stored.db.entries.size());
  return SYNCKIT_OK;
}

int32_t Handheld::ReadRecordByIndex(uint8_t handle, uint16_t index, uint8_t* buffer, uint32_t size,
                                    uint32_t* length) {
  auto it = open_.find(handle);
  if (it == open_.end() || !buffer || !length) return SYNCKIT_ERR_BAD_ARG;
  const auto& entries = it->second.stored.db.entries;
  if (index >= entries.size()) return SYNCKIT_ERR_NOT_FOUND;
  const std::string& data = entries[index].data;
  *length = uint32_t(data.size());
  if (data.size() > size) return SYNCKIT_ERR_TOO_BIG;
  std::memcpy(buffer, data.data(), data.size());
  return SYNCKIT_OK;
}

int32_t Handheld::Append(uint8_t handle, bool resource, uint32_t type, uint16_t id, const uint8_t* data,
                         uint32_t length) {
  auto it = open_.find(handle);
  if (it == open_.end() || (!data && length)) return SYNCKIT_ERR_BAD_ARG;
  palmdb::Database& db = it->second.stored.db;
  if (db.IsResourceDb() != resource) return SYNCKIT_ERR_BAD_ARG;
  if (length > SYNCKIT_RECORD_MAX || db.entries.size() >= 0xFFFF) return SYNCKIT_ERR_TOO_BIG;
  palmdb::Entry e;
  e.type = type;
  e.id = id;
  e.uniqueId = ++db.uniqueIdSeed & 0xFFFFFF;
  e.data.assign(reinterpret_cast<const char*>(data), length);
  db.entries.push_back(std::move(e));
  db.modified = PalmNow();
  ++db.modificationNumber;
  it->second.changed = true;
  return SYNCKIT_OK;
}

int32_t Handheld::CloseDb(uint8_t handle) {
  auto it = open_.find(handle);
  if (it == open_.end()) return SYNCKIT_ERR_BAD_ARG;
  Open o = std::move(it->second);
  open_.erase(it);
  if (!o.changed) return SYNCKIT_OK;
  std::error_code ec;
  return plat::replace_file(o.stored.file, palmdb::SerializePalmDb(o.stored.db), ec) ? SYNCKIT_OK : SYNCKIT_ERR_IO;
}

void Handheld::CloseAll() {
  while (!open_.empty()) CloseDb(open_.begin()->first);
}

int32_t Handheld::ReadDbList(uint16_t start, SyncKitDbInfo* list, uint16_t max, uint16_t* count) {
  if (!list || !count) return SYNCKIT_ERR_BAD_ARG;
  *count = 0;
  std::vector<Stored> all = List();
  if (start >= all.size()) return SYNCKIT_ERR_NOT_FOUND;
  for (size_t i = start; i < all.size() && *count < max; ++i) Describe(all[i].db, list[(*count)++]);
  return SYNCKIT_OK;
}

int32_t Handheld::SetDateTime(const SyncKitDateTime* w) {
  if (!w || w->month < 1 || w->month > 12 || w->day < 1 || w->day > 31 || w->hour > 23 || w->minute > 59 ||
      w->second > 59)
    return SYNCKIT_ERR_BAD_ARG;
  char text[40];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u\n", unsigned(w->year), unsigned(w->month),
                unsigned(w->day), unsigned(w->hour), unsigned(w->minute), unsigned(w->second));
  std::error_code ec;
  return plat::replace_file(dir_ / "clock", std::string_view(text), ec) ? SYNCKIT_OK : SYNCKIT_ERR_IO;
}
