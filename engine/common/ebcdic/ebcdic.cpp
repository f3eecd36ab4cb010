// EBCDIC conversion: current tables, national variants, override files and
// double-byte ranges. See ebcdic.h for how the pieces fit.
#include "ebcdic.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "dblog.h"
#include "eng_services.h"

namespace {

struct ebc_state {
  uint8_t e2a[256];
  uint8_t a2e[256];
  int trace = 0;
  ebc_state() { reset(); }
  void reset() {
    std::memcpy(e2a, ebc_builtin_e2a, 256);
    std::memcpy(a2e, ebc_builtin_a2e, 256);
  }
};

ebc_state& st() {
  static ebc_state s;
  return s;
}

// One national variant: language names sharing a list of EBCDIC>ASCII pairs.
struct national {
  const char* names[2];
  const char* pairs;  // "EE>AA EE>AA ..."
};

// Portuguese BB maps to 0x7C (the vertical bar, as in every other Latin
// variant): a mapping to 0x73 would make the typed letter "s" go to the host
// as 0xBB.
const national NATIONALS[] = {
    {{"danish", "norwegian"},
     "47>7D 4A>23 4F>21 5A>A4 5B>C5 5F>5E 70>A6 7B>C6 7C>D8 80>40 9C>7B 9E>5B 9F>5D A1>FC B0>A2 "
     "BA>AC BB>7C C0>E6 D0>E5 DC>7E"},
    {{"canadian", nullptr}, "4A>E0 4F>21 5A>B4 5F>5E 6A>F9 A1>A8 B0>E7 BA>AC BB>7C C0>E9 D0>E8 E0>B8"},
    {{"french", nullptr},
     "44>40 48>5C 4A>B0 4F>21 54>7D 5A>A7 5F>5E 6A>F9 79>B5 7B>A3 7C>E0 90>5B A0>60 A1>A8 B0>A2 "
     "B1>23 B5>5D BA>AC BB>7C BD>7E C0>E9 D0>E8 DD>A6 E0>E7"},
    {{"german", "austrian"},
     "43>7B 4A>C4 4F>21 59>7E 5A>DC 5F>5E 63>5B 6A>F6 7C>A7 A1>DF B0>A2 B5>40 BA>AC BB>7C C0>E4 "
     "CC>A6 D0>FC DC>7D E0>D6 EC>5C FC>5D"},
    {{"italian", nullptr},
     "44>7B 48>5C 4A>B0 4F>21 54>7D 58>7E 5A>E8 5F>5E 6A>F2 79>F9 7B>A3 7C>A7 90>5B A1>EC B0>A2 "
     "B1>23 B5>40 BA>AC BB>7C C0>E0 CD>A6 D0>E8 DD>60 E0>E7"},
    {{"spanish", nullptr}, "49>A6 4A>5B 5A>5D 69>23 6A>F1 7B>D1 A1>A8 B0>E7 BA>5E BB>21 C0>7B"},
    {{"swedish", "finnish"},
     "43>7B 47>7B 4A>A7 4F>21 51>60 5A>A4 5B>C5 5F>5E 67>24 6A>F6 79>E9 7B>C4 7C>D6 9F>5D A1>FC "
     "B0>A2 B5>5B BA>AC BB>7C C0>E4 CC>A6 D0>E5 DC>7E E0>C9 EC>40"},
    {{"flemish", nullptr},
     "44>40 48>5C 4A>5B 4F>21 51>7B 54>7D 5A>5D 5F>5E 6A>F9 7C>E0 A1>A8 B0>A2 BA>AC BB>7C BD>7E "
     "C0>E9 D0>E8 E0>E7 ED>A6"},
    {{"uk", nullptr}, "4A>24 5B>A3 A1>AF B0>A2 B1>5B BA>5E C0>5B"},
    {{"portuguese", nullptr},
     "46>7B 48>7E 4A>5B 4F>21 5A>5D 5F>5E 66>23 68>5C 6A>F5 7B>C3 7C>D5 A1>E7 B0>A2 BA>AC BB>7C "
     "BE>7D C0>E3 CF>A6 D0>B4 E0>C7 EF>40"},
};

int load_file(const char* device_path, bool e2a_dir) {
  std::FILE* f = eng_svc().open_file(device_path, "r");
  if (!f) return -1;
  db_log("%s", e2a_dir ? "EBCDIC to ASCII mapping" : "ASCII to EBCDIC mapping");
  char line[101];
  while (std::fgets(line, sizeof line, f)) {
    // A line longer than the buffer is read on in pieces; each piece is
    // judged on its own as the original's fixed-size reads did.
    unsigned a = 0, b = 0;
    if (std::sscanf(line, "%x %x", &a, &b) != 2) continue;
    if (e2a_dir) {
      if (st().trace > 0) db_log("set_e2a: ebc=%X asc=%X", a, b);
      set_e2a(static_cast<int>(a), static_cast<int>(b));
    } else {
      if (st().trace > 0) db_log("set_a2e: asc=%X ebc=%X", a, b);
      set_a2e(static_cast<int>(a), static_cast<int>(b));
    }
  }
  std::fclose(f);
  return 0;
}

}  // namespace

uint8_t ebc_e2a(uint8_t c) { return st().e2a[c]; }
uint8_t ebc_a2e(uint8_t c) { return st().a2e[c]; }
const uint8_t* ebc_e2a_table() { return st().e2a; }
void set_e2a(int ebc, int asc) { st().e2a[ebc & 0xFF] = static_cast<uint8_t>(asc & 0xFF); }
void set_a2e(int asc, int ebc) { st().a2e[asc & 0xFF] = static_cast<uint8_t>(ebc & 0xFF); }

// The table is looked up once per buffer: the state's guarded static is
// not looked up again for every byte of a whole screen.
void a2e_buf(uint8_t* buf, int len) {
  const uint8_t* t = st().a2e;
  for (int i = 0; i < len; ++i) buf[i] = t[buf[i]];
}
void e2a_buf(uint8_t* buf, int len) {
  const uint8_t* t = st().e2a;
  for (int i = 0; i < len; ++i) buf[i] = t[buf[i]];
}

int ebc_national(const char* lang) {
  if (!lang) return 1;
  for (const auto& n : NATIONALS) {
    bool hit = false;
    for (const char* name : n.names)
      if (name && std::strcmp(name, lang) == 0) hit = true;
    if (!hit) continue;
    unsigned e = 0, a = 0;
    int used = 0;
    for (const char* p = n.pairs; std::sscanf(p, "%2x>%2x%n", &e, &a, &used) == 2;) {
      if (e == 0) break;  // a pair with EBCDIC 0 ends a list
      set_e2a(static_cast<int>(e), static_cast<int>(a));
      set_a2e(static_cast<int>(a), static_cast<int>(e));
      p += used;
      while (*p == ' ') ++p;
    }
    break;
  }
  return 1;
}

int e2a_load_path(const char* device_path) { return load_file(device_path, true); }
int a2e_load_path(const char* device_path) {
  load_file(device_path, false);
  return 0;
}
int e2a_load() { return e2a_load_path((eng_svc().program_folder() + "e2ahex.tb").c_str()); }
int a2e_load() { return a2e_load_path((eng_svc().program_folder() + "a2ehex.tb").c_str()); }

void ebc_set_trace(int level) { st().trace = level; }
void ebc_reset() { st().reset(); }

uint16_t dbcs_convert(const dbcs_range* table, uint16_t code) {
  for (const dbcs_range* r = table; r->off != 0xFFFF; ++r)
    if (r->lo <= code && code <= r->hi) return static_cast<uint16_t>(code + r->off);
  return code;
}

namespace {
void convert_pair(const dbcs_range* table, uint8_t* ch) {
  uint16_t code = static_cast<uint16_t>((ch[0] << 8) | ch[1]);
  uint16_t out = dbcs_convert(table, code);
  ch[0] = static_cast<uint8_t>(out >> 8);
  ch[1] = static_cast<uint8_t>(out & 0xFF);
}
}  // namespace

void dbcs_host2euc(uint8_t* ch) { convert_pair(dbcs_euc_ranges, ch); }
void dbcs_host2big5(uint8_t* ch) { convert_pair(dbcs_big5_ranges, ch); }
