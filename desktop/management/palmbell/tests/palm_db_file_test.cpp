// The Palm database file reader against images laid out byte by byte here:
// sound record and resource files, the damaged forms it must refuse (header
// or entry list cut short, offsets into the header, past the end or going
// backwards), the writer's images read back, and arbitrary or mutated bytes
// that must never be read outside the image.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "palm_db.h"

using palmdb::FourCC;

namespace {

void Be32(std::string& s, uint32_t v) {
  for (int i = 24; i >= 0; i -= 8) s.push_back(char(v >> i));
}
void Be16(std::string& s, uint16_t v) {
  s.push_back(char(v >> 8));
  s.push_back(char(v));
}

struct Res {
  const char* type;
  uint16_t id;
  uint32_t offset;  // 0: where the data lands
};

// A header by hand: name, attributes, type, creator, count.
std::string Header(const std::string& name, uint16_t attrs, const char* type, const char* creator, uint16_t count,
                   uint32_t appInfo = 0) {
  std::string s = name;
  s.resize(32, '\0');
  Be16(s, attrs);
  Be16(s, 3);                              // version
  for (int i = 0; i < 4; ++i) Be32(s, 0);  // dates, modification number
  Be32(s, appInfo);
  Be32(s, 0);
  s.append(type, 4);
  s.append(creator, 4);
  Be32(s, 0);
  Be32(s, 0);
  Be16(s, count);
  return s;
}

// A resource file with the given resources and data pieces; an explicit
// offset replaces the computed one.
std::string ResourceFile(const std::vector<Res>& res, const std::vector<std::string>& data) {
  std::string s = Header("pda5250", 0x0001, "appl", "Z525", uint16_t(res.size()));
  uint32_t at = uint32_t(78 + 10 * res.size() + 2);
  for (size_t i = 0; i < res.size(); ++i) {
    s.append(res[i].type, 4);
    Be16(s, res[i].id);
    Be32(s, res[i].offset ? res[i].offset : at);
    at += uint32_t(i < data.size() ? data[i].size() : 0);
  }
  Be16(s, 0);
  for (const auto& d : data) s += d;
  return s;
}

}  // namespace

TEST(PalmDbFile, ReadsResourcesFromOffsetToNextOffset) {
  std::string image = ResourceFile({{"code", 1, 0}, {"tAIN", 1000, 0}, {"data", 0, 0}}, {"CODE!", "", "tail bytes"});
  palmdb::Database db;
  std::string why;
  ASSERT_TRUE(palmdb::ParsePalmDb(image, db, why)) << why;
  EXPECT_EQ(db.name, "pda5250");
  EXPECT_TRUE(db.IsResourceDb());
  EXPECT_EQ(db.version, 3);
  EXPECT_EQ(db.type, FourCC("appl"));
  EXPECT_EQ(db.creator, FourCC("Z525"));
  ASSERT_EQ(db.entries.size(), 3u);
  EXPECT_EQ(palmdb::FourCCText(db.entries[0].type), "code");
  EXPECT_EQ(db.entries[0].data, "CODE!");
  EXPECT_EQ(db.entries[1].id, 1000);
  EXPECT_EQ(db.entries[1].data, "");
  EXPECT_EQ(db.entries[2].data, "tail bytes");  // the last runs to the end
}

TEST(PalmDbFile, ReadsRecordsWithAttributesAndIds) {
  std::string s = Header("rf.log", 0x0080, "strm", "BRVN", 2);
  Be32(s, 78 + 16 + 2);
  Be32(s, 0x40000007);  // dirty, id 7
  Be32(s, 78 + 16 + 2 + 3);
  Be32(s, 0x00000008);
  Be16(s, 0);
  s += "abcdefgh";
  palmdb::Database db;
  std::string why;
  ASSERT_TRUE(palmdb::ParsePalmDb(s, db, why)) << why;
  EXPECT_FALSE(db.IsResourceDb());
  EXPECT_EQ(db.attributes, 0x80);
  ASSERT_EQ(db.entries.size(), 2u);
  EXPECT_EQ(db.entries[0].data, "abc");
  EXPECT_EQ(db.entries[0].attributes, 0x40);
  EXPECT_EQ(db.entries[0].uniqueId, 7u);
  EXPECT_EQ(db.entries[1].data, "defgh");
}

TEST(PalmDbFile, RefusesDamagedFiles) {
  const std::string good = ResourceFile({{"code", 1, 0}, {"data", 0, 0}}, {"CODE", "DATA"});
  struct Case {
    const char* what;
    std::string image;
  };
  std::string countTooBig = good;
  countTooBig[77] = char(200);  // 200 resources cannot fit
  std::string nameNoNul = good;
  for (int i = 0; i < 32; ++i) nameNoNul[i] = 'n';
  const std::vector<Case> cases = {
      {"empty", ""},
      {"header cut short", good.substr(0, 77)},
      {"entry list cut short", good.substr(0, 78 + 15)},
      {"count that does not fit", countTooBig},
      {"offset inside the header", ResourceFile({{"code", 1, 10}}, {"CODE"})},
      {"offset inside the entry list", ResourceFile({{"code", 1, 80}}, {"CODE"})},
      {"offset past the end", ResourceFile({{"code", 1, 5000}}, {"CODE"})},
      {"offsets going backwards", ResourceFile({{"code", 1, 0}, {"data", 0, 99}}, {"CODE", "DATA"})},
      {"application info past the end", Header("x", 0, "strm", "BRVN", 0, 9999)},
  };
  for (const Case& c : cases) {
    palmdb::Database db;
    std::string why;
    EXPECT_FALSE(palmdb::ParsePalmDb(c.image, db, why)) << c.what;
    EXPECT_FALSE(why.empty()) << c.what;
  }
  // A name filling all 32 bytes is cut to the 31 the handheld keeps.
  palmdb::Database db;
  std::string why;
  ASSERT_TRUE(palmdb::ParsePalmDb(nameNoNul, db, why)) << why;
  EXPECT_EQ(db.name, std::string(31, 'n'));
}

TEST(PalmDbFile, WrittenImagesReadBack) {
  for (uint16_t attrs : {uint16_t(0x0080), uint16_t(0x0021)}) {
    palmdb::Database db;
    db.name = "big.bin";
    db.attributes = attrs;
    db.type = FourCC("strm");
    db.creator = FourCC("BRVN");
    db.appInfo = "INFO";
    for (int i = 0; i < 3; ++i) {
      palmdb::Entry e;
      e.type = FourCC("tSTR");
      e.id = uint16_t(i);
      e.uniqueId = uint32_t(i + 1);
      e.data = std::string(size_t(i * 100), char('a' + i));
      db.entries.push_back(e);
    }
    const std::string image = palmdb::SerializePalmDb(db);
    palmdb::Database back;
    std::string why;
    ASSERT_TRUE(palmdb::ParsePalmDb(image, back, why)) << why;
    EXPECT_EQ(back.name, db.name);
    EXPECT_EQ(back.attributes, attrs);
    EXPECT_EQ(back.appInfo, "INFO");
    ASSERT_EQ(back.entries.size(), 3u);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(back.entries[i].data, db.entries[i].data);
      if (attrs & 1) {
        EXPECT_EQ(back.entries[i].id, i);
      } else {
        EXPECT_EQ(back.entries[i].uniqueId, uint32_t(i + 1));
      }
    }
  }
}

// Arbitrary bytes, and sound images with bytes changed, cut or grown: the
// reader either refuses them or gives entries that lie inside the image.
TEST(PalmDbFile, ArbitraryAndMutatedBytes) {
  std::mt19937 rng(4711);
  const std::string seed = ResourceFile({{"code", 1, 0}, {"tAIN", 1000, 0}, {"data", 0, 0}}, {"CODE", "x", "DATA!"});
  for (int round = 0; round < 4000; ++round) {
    std::string image;
    if (round % 2) {
      image.resize(rng() % 300);
      for (char& c : image) c = char(rng());
      if (image.size() > 77) image[77] = char(rng() % 8);  // small counts, so lists often fit
    } else {
      image = seed;
      for (int n = 1 + rng() % 4; n > 0; --n) image[rng() % image.size()] = char(rng());
      if (rng() % 3 == 0) image.resize(rng() % (image.size() + 20));
    }
    palmdb::Database db;
    std::string why;
    if (!palmdb::ParsePalmDb(image, db, why)) continue;
    size_t total = 0;
    for (const auto& e : db.entries) total += e.data.size();
    EXPECT_LE(total + db.appInfo.size(), image.size());
  }
}
