// Reading and writing Palm database files; see palm_db.h for the layout.
#include "palm_db.h"

#include <algorithm>

namespace palmdb {

namespace {

// The casts through uint8_t keep a byte of 0x80 or more from being sign-extended into the higher
// bits. There is no bounds check here, so callers must know that `at + 3` lies inside `b`.
uint32_t Get32(std::string_view b, size_t at) {
  return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 | uint32_t(uint8_t(b[at + 2])) << 8 |
         uint32_t(uint8_t(b[at + 3]));
}
uint16_t Get16(std::string_view b, size_t at) { return uint16_t(uint8_t(b[at]) << 8 | uint8_t(b[at + 1])); }

void Put32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(char((v >> shift) & 0xFF));
}
void Put16(std::string& out, uint16_t v) {
  out.push_back(char(v >> 8));
  out.push_back(char(v & 0xFF));
}

}  // namespace

// Undoes FourCC: 0x7374726D gives "strm". The result has four characters even when some are NUL or
// unprintable.
std::string FourCCText(uint32_t v) {
  std::string s;
  for (int shift = 24; shift >= 0; shift -= 8) s.push_back(char((v >> shift) & 0xFF));
  return s;
}

// `out` is reset first and filled as parsing goes on, so after a false return it may hold a
// partial database. Entry data is copied, so `bytes` need not outlive the call.
bool ParsePalmDb(std::string_view bytes, Database& out, std::string& why) {
  out = Database{};
  if (bytes.size() < kHeaderSize) {
    why = "shorter than the header";
    return false;
  }
  std::string_view name = bytes.substr(0, 32);
  // Without a NUL, find gives npos and the minimum cuts the name at 31 characters.
  out.name = std::string(name.substr(0, std::min(name.find('\0'), size_t(31))));
  out.attributes = Get16(bytes, 32);
  out.version = Get16(bytes, 34);
  out.created = Get32(bytes, 36);
  out.modified = Get32(bytes, 40);
  out.backedUp = Get32(bytes, 44);
  out.modificationNumber = Get32(bytes, 48);
  const uint32_t appInfoAt = Get32(bytes, 52);
  const uint32_t sortInfoAt = Get32(bytes, 56);
  out.type = Get32(bytes, 60);
  out.creator = Get32(bytes, 64);
  out.uniqueIdSeed = Get32(bytes, 68);
  const uint16_t count = Get16(bytes, 76);

  // The attributes must already be read, as they choose the entry size: two records end the list
  // at 78 + 2 * 8 = 94, two resources at 98.
  const size_t entrySize = out.IsResourceDb() ? kResourceEntrySize : kRecordEntrySize;
  const size_t indexEnd = kHeaderSize + size_t(count) * entrySize;
  if (indexEnd > bytes.size()) {
    why = "the entry list runs past the end of the file";
    return false;
  }
  std::vector<size_t> offsets(count);
  out.entries.resize(count);
  for (size_t i = 0; i < count; ++i) {
    const size_t at = kHeaderSize + i * entrySize;
    Entry& e = out.entries[i];
    if (out.IsResourceDb()) {
      e.type = Get32(bytes, at);
      e.id = Get16(bytes, at + 4);
      offsets[i] = Get32(bytes, at + 6);
    } else {
      offsets[i] = Get32(bytes, at);
      e.attributes = uint8_t(bytes[at + 4]);
      // The same four bytes hold the attributes and the id, so the mask drops the high byte:
      // 0x40000123 gives 0x123.
      e.uniqueId = Get32(bytes, at + 4) & 0xFFFFFF;
    }
    // An offset equal to the file size is accepted and makes an empty entry.
    if (offsets[i] < indexEnd || offsets[i] > bytes.size()) {
      why = "entry " + std::to_string(i) + " lies outside the file's data";
      return false;
    }
    // Equal offsets are allowed, but a falling one would make the length subtraction below wrap
    // around.
    if (i > 0 && offsets[i] < offsets[i - 1]) {
      why = "entry " + std::to_string(i) + " starts before the one in front of it";
      return false;
    }
  }
  for (size_t i = 0; i < count; ++i) {
    const size_t end = i + 1 < count ? offsets[i + 1] : bytes.size();
    out.entries[i].data = std::string(bytes.substr(offsets[i], end - offsets[i]));
  }
  // The application-info block, when there is one, runs to the sort-info
  // block or the first entry; a block outside the data is not a sound file.
  if (appInfoAt != 0) {
    // The sort-info offset only serves to end this block; its own data is not kept.
    size_t end = count ? offsets[0] : bytes.size();
    if (sortInfoAt > appInfoAt && sortInfoAt < end) end = sortInfoAt;
    if (appInfoAt < indexEnd || appInfoAt > end) {
      why = "the application-info block lies outside the file's data";
      return false;
    }
    out.appInfo = std::string(bytes.substr(appInfoAt, end - appInfoAt));
  }
  return true;
}

std::string SerializePalmDb(const Database& db) {
  std::string out;
  // Cutting to 31 before padding to 32 guarantees a closing NUL.
  std::string name = db.name.substr(0, 31);
  name.resize(32, '\0');
  out += name;
  Put16(out, db.attributes);
  Put16(out, db.version);
  Put32(out, db.created);
  Put32(out, db.modified);
  Put32(out, db.backedUp);
  Put32(out, db.modificationNumber);
  // The count field has 16 bits; entries beyond 65535 are left out of both the list and the data.
  const size_t count = std::min(db.entries.size(), size_t(0xFFFF));
  const size_t entrySize = db.IsResourceDb() ? kResourceEntrySize : kRecordEntrySize;
  // The 2 is the padding written after the list: two records put the data at 78 + 16 + 2 = 96.
  const size_t dataStart = kHeaderSize + count * entrySize + 2;
  Put32(out, db.appInfo.empty() ? 0 : uint32_t(dataStart));
  Put32(out, 0);  // no sort-info block
  Put32(out, db.type);
  Put32(out, db.creator);
  Put32(out, db.uniqueIdSeed);
  Put32(out, 0);  // no further record list
  Put16(out, uint16_t(count));
  // Runs ahead of the output, giving each entry the offset where the last loop will place its
  // data; both loops must keep the same order.
  size_t at = dataStart + db.appInfo.size();
  for (size_t i = 0; i < count; ++i) {
    const Entry& e = db.entries[i];
    if (db.IsResourceDb()) {
      Put32(out, e.type);
      Put16(out, e.id);
      Put32(out, uint32_t(at));
    } else {
      Put32(out, uint32_t(at));
      Put32(out, uint32_t(e.attributes) << 24 | (e.uniqueId & 0xFFFFFF));
    }
    at += e.data.size();
  }
  // Already counted in `dataStart`; without these bytes each stored offset would point two bytes
  // too far.
  Put16(out, 0);
  out += db.appInfo;
  for (size_t i = 0; i < count; ++i) out += db.entries[i].data;
  return out;
}

}  // namespace palmdb
