// Palm database files (.pdb record databases, .prc resource databases): the
// byte layout the handheld's databases have when they are kept as files, read
// with every offset checked and written the way the handheld backs them up.
//
// Layout (big-endian): name (32 bytes, NUL-terminated), attributes (2),
// version (2), creation, modification and backup dates (4 each, seconds
// since 1904), modification number (4), application-info and sort-info
// offsets (4 each), type (4), creator (4), unique-id seed (4), next record
// list (4), entry count (2); then per entry either a record (offset 4,
// attributes 1, unique id 3) or, in a resource database (attribute bit
// 0x0001), a resource (type 4, id 2, offset 4); then two bytes of padding and
// the data. An entry runs from its offset to the next entry's (the last to
// the end of the file).
//
// ParsePalmDb refuses a file whose header or entry list does not fit in it,
// whose offsets point into the header or past the end, or whose offsets go
// backwards; nothing is read from an unchecked place. The notifier reads the
// .prc files it installs with it, the HotSync stand-in its handheld's files.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace palmdb {

constexpr uint16_t kResourceDb = 0x0001;
constexpr size_t kHeaderSize = 78;
constexpr size_t kRecordEntrySize = 8;
constexpr size_t kResourceEntrySize = 10;
// Seconds from 1904-01-01 to 1970-01-01.
constexpr int64_t kPalmEpochOffset = 2082844800;

// Four characters as one value, the first in the high byte.
constexpr uint32_t FourCC(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
         uint32_t(uint8_t(s[3]));
}
std::string FourCCText(uint32_t v);

struct Entry {
  uint32_t type = 0;      // resource type
  uint16_t id = 0;        // resource id
  uint8_t attributes = 0; // record attributes
  uint32_t uniqueId = 0;  // record unique id (24 bits)
  std::string data;
};

struct Database {
  std::string name;
  uint16_t attributes = 0;
  uint16_t version = 0;
  uint32_t created = 0, modified = 0, backedUp = 0;  // seconds since 1904
  uint32_t modificationNumber = 0;
  uint32_t type = 0, creator = 0;
  uint32_t uniqueIdSeed = 0;
  std::string appInfo;  // kept as it was read; written back after the entry list
  std::vector<Entry> entries;
  bool IsResourceDb() const { return attributes & kResourceDb; }
};

// Reads a whole file image. False with the reason in `why` when the image is
// not a sound database file.
bool ParsePalmDb(std::string_view bytes, Database& out, std::string& why);
// The file image of `db` (names longer than 31 characters are cut).
std::string SerializePalmDb(const Database& db);

}  // namespace palmdb
