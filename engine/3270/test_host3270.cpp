// The 3270 test host (see test_host3270.h): the eight host operations, the
// index of the screen file, the replay of its screens through the 3270
// reader and the verb that selects it.
//
// The screen file stays open from `host on` to `host off`; a screen is read
// from its indexed offset up to the next screen header (at most
// SCREEN_TEXT_MAX characters) and parsed by the one .scn codec.
#include "test_host3270.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "dblog.h"
#include "dialog.h"
#include "ds3270.h"
#include "ebcdic.h"
#include "eng_services.h"
#include "hs3270.h"
#include "s3270.h"

namespace {

constexpr int SCREEN_TEXT_MAX = 64 * 1024;
constexpr uint8_t CMD_EW = 0xF5, WCC_RESTORE = 0xC3, ORD_SBA = 0x11, ORD_SF = 0x1D, ORD_IC = 0x13;
constexpr uint8_t ATTR_PROTECTED = 0x60;

struct test_host_state {
  std::string cfg, screens;   // device paths given to `term test`
  std::FILE* f = nullptr;
  std::vector<long> index;    // file offsets of the "@S" lines
  int current = 0;
  bool changed = false;       // a screen was loaded since the last event
};

test_host_state& T() {
  static test_host_state t;
  return t;
}

// A name without a folder lives in the program folder.
std::string device_path(const std::string& name) {
  if (name.empty() || name[0] == '\\' || name[0] == '/') return name;
  return eng_svc().program_folder() + name;
}

bool readable(const std::string& path) {
  std::FILE* f = eng_svc().open_file(path.c_str(), "r");
  if (!f) return false;
  std::fclose(f);
  return true;
}

// The text of the screen at index i: its header line up to the next header.
bool read_screen(int i, std::string& text) {
  test_host_state& t = T();
  text.clear();
  if (!t.f || i < 0 || i >= static_cast<int>(t.index.size())) return false;
  if (std::fseek(t.f, t.index[static_cast<size_t>(i)], SEEK_SET) != 0) return false;
  char line[TEST_HOST_LINE + 1];
  bool first = true;
  while (std::fgets(line, sizeof line, t.f)) {
    if (!first && line[0] == '@' && line[1] == 'S') break;
    first = false;
    text += line;
    if (text.size() > static_cast<size_t>(SCREEN_TEXT_MAX)) {
      db_log("test host: screen %d longer than %d characters - cut", i + 1, SCREEN_TEXT_MAX);
      break;
    }
  }
  return !first;
}

// Shows screen i (the last one when i is past the end) and reports a change.
void load_screen(int i) {
  test_host_state& t = T();
  t.changed = true;
  if (t.index.empty()) return;
  i = std::clamp(i, 0, static_cast<int>(t.index.size()) - 1);
  std::string text, why;
  scn_screen s;
  const std::vector<std::string> entries = read_screen(i, text) ? scn_split(text) : std::vector<std::string>{};
  if (entries.empty() || !scn_parse(entries.front(), &s, &why)) {
    db_log("test host: screen %d unreadable (%s)", i + 1, why.c_str());
    return;
  }
  const std::vector<uint8_t> rec = test_screen_record(s);
  host_ps& ps = s3270().ps;
  host_rcv(rec.data(), static_cast<int>(rec.size()));
  p_setupf(&ps);
}

void put_sba(std::vector<uint8_t>& r, int pos) {
  uint8_t ba[2];
  encode_ba("12", pos, ba);
  r.push_back(ORD_SBA);
  r.push_back(ba[0]);
  r.push_back(ba[1]);
}

}  // namespace

// ---- The record of a screen ------------------------------------------------------------------

std::vector<uint8_t> test_screen_record(const scn_screen& s) {
  std::vector<uint8_t> r{CMD_EW, WCC_RESTORE};
  put_sba(r, 0);
  // The rows as text; a character whose EBCDIC form would read as an order
  // is written as a blank.
  for (int row = 0; row < PS_ROWS; ++row) {
    const std::string* text = row < static_cast<int>(s.rows.size()) ? &s.rows[static_cast<size_t>(row)] : nullptr;
    for (int col = 0; col < PS_COLS; ++col) {
      const uint8_t a = text && col < static_cast<int>(text->size()) ? static_cast<uint8_t>((*text)[static_cast<size_t>(col)]) : ' ';
      const uint8_t e = ebc_a2e(a);
      r.push_back(e < 0x40 ? 0x40 : e);
    }
  }
  std::vector<bool> attr_cell(PS_CELLS, false);
  std::vector<const scn_field*> usable;
  for (const scn_field& f : s.fields) {
    if (f.pos < 1 || f.pos >= PS_CELLS || f.len < 0 || f.len > PS_CELLS) continue;
    usable.push_back(&f);
    attr_cell[static_cast<size_t>(f.pos - 1)] = true;
  }
  for (const scn_field* f : usable) {
    put_sba(r, f->pos - 1);
    r.push_back(ORD_SF);
    r.push_back(static_cast<uint8_t>(f->attr & 0xFF));
  }
  // Each field ends at a protected attribute unless another field starts there.
  for (const scn_field* f : usable) {
    const int end = f->pos + f->len;
    if (end >= PS_CELLS || attr_cell[static_cast<size_t>(end)]) continue;
    attr_cell[static_cast<size_t>(end)] = true;
    put_sba(r, end);
    r.push_back(ORD_SF);
    r.push_back(ATTR_PROTECTED);
  }
  if (!usable.empty()) {
    put_sba(r, usable.front()->pos);
    r.push_back(ORD_IC);
  }
  return r;
}

// ---- The host operations -------------------------------------------------------------------------

int scan_host() {
  test_host_state& t = T();
  t.index.clear();
  if (!t.f) t.f = eng_svc().open_file(t.screens.c_str(), "rb");
  if (!t.f) {
    db_log("scan_host: cannot open '%s'", t.screens.c_str());
    return 0;
  }
  std::rewind(t.f);
  char line[TEST_HOST_LINE + 1];
  bool full = false, line_start = true;
  for (long at = std::ftell(t.f); std::fgets(line, sizeof line, t.f); at = std::ftell(t.f)) {
    const bool header = line_start && line[0] == '@' && line[1] == 'S';
    line_start = std::strchr(line, '\n') != nullptr;
    if (!header) continue;
    if (static_cast<int>(t.index.size()) < TEST_HOST_SCREENS)
      t.index.push_back(at);
    else
      full = true;
  }
  if (full) db_log("scan_host: %d screens found, %d allowed", static_cast<int>(t.index.size()), TEST_HOST_SCREENS);
  return static_cast<int>(t.index.size());
}

int test_open(int, int) {
  test_host_state& t = T();
  db_log("test_open");
  cfg_read(t.cfg.c_str());
  if (t.f) std::fclose(t.f);
  t.f = nullptr;
  scan_host();
  t.current = 0;
  t.changed = false;
  if (!t.f) return -1;
  load_screen(0);
  return 0;
}

void test_close() {
  test_host_state& t = T();
  db_log("test_close");
  if (t.f) std::fclose(t.f);
  t.f = nullptr;
  t.changed = false;
}

int test_service(int) {
  db_log("test_service");
  return 0;
}

int test_pollinfo(int* fd, int* events) {
  db_log("test_pollinfo");
  if (fd) *fd = 0;
  if (events) *events = 0;
  return -1;
}

int test_event() {
  test_host_state& t = T();
  db_log("test_event");
  const bool changed = t.changed;
  t.changed = false;
  return changed ? 1 : 0;
}

void test_setevent(int) { db_log("test_setevent"); }

int test_state() {
  db_log("test_state");
  return LU_PLU;
}

int test_snd(int, const uint8_t* data, int len) {
  test_host_state& t = T();
  db_log("test_snd");
  if (!data || len <= 0) return 0;
  if (data[0] == AID_ENTER) {
    ++t.current;
    db_log("test_snd: enter key (screen=%d)", t.current);
    load_screen(t.current);
  } else if (data[0] == AID_CLEAR) {
    db_log("test_snd: clear key");
    t.current = 0;
    load_screen(0);
  }
  return 0;
}

bool test_pending() { return T().changed; }
int test_current() { return T().current; }
int test_count() { return static_cast<int>(T().index.size()); }
const std::string& test_config_path() { return T().cfg; }

void test_host_reset() {
  test_host_state& t = T();
  if (t.f) std::fclose(t.f);
  t = test_host_state{};
}

// ---- Selection -----------------------------------------------------------------------------------

int test_select(const std::string& config, const std::string& screens) {
  const std::string cfg = device_path(config), scn = device_path(screens);
  dialog_logf(0, "term_test: config=%s screen=%s", cfg.c_str(), scn.c_str());
  const bool cfg_ok = readable(cfg);
  if (!cfg_ok) dialog_log(0, "ERROR: can't read test config file");
  if (!readable(scn)) {
    dialog_log(0, "ERROR: can't read test screen file");
    return -1;
  }
  if (!cfg_ok) return -1;
  test_host_state& t = T();
  if (t.f) std::fclose(t.f);
  t.f = nullptr;
  t.cfg = cfg;
  t.screens = scn;
  s3270().test_host = true;
  return 0;
}
