// The message catalogue and the local screens.
//
// Every text the core shows on its own comes from u_msgs.txt by number, in
// the terminal's language. The file holds one section per language, each
// opened by a "LANG <name>" line; an entry is
//     number=row,column,time,bells,text;
// with "\n" in the text for a line break. Lookups remember where the current
// section starts and where the last entry was found, so walking forward
// through the file is cheap; an entry missing from a later language's
// section is taken from the first section. A missing entry shows as
// "UNK ERR <n>" with two bells and a press-any-key wait. A catalogue that
// cannot be opened ends the program with exit code 99.
//
// On the catalogue sit the message display (position, time, bells), the
// error reports (ReportError goes on, FatalError ends the program), the yes/no
// question, the key wait, and the screens that run without a host: the
// start menu, the host-list editor, the list picker, the about screen and
// the font and key-code tests. Texts from the catalogue, the host list or
// the user are always written as data, never used as printf formats.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "zelutil.h"

using namespace plat;

namespace {

struct LanguageState {
  char name[17] = "english";
  long section = -1;   // file offset of the current section, -1 not found yet
  int last_n = -1;     // last entry found
  long last_off = 0;   // offset of that entry's line
};
LanguageState g_lang;

constexpr size_t kLineLimit = 120;

bool starts_with(const std::string& s, const char* p) { return s.compare(0, std::strlen(p), p) == 0; }

// Parses "n=row,col,time,bells,text;" after the number. False for a line
// without a number before "=".
bool entry_number(const std::string& line, int& n) {
  size_t eq = line.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  char* end = nullptr;
  long v = std::strtol(line.c_str(), &end, 10);
  if (end != line.c_str() + eq) return false;
  n = int(v);
  return true;
}

void fill_record(const std::string& line, MessageRecord* rec) {
  const char* p = line.c_str() + line.find('=') + 1;
  int32_t* fields[4] = {&rec->row, &rec->col, &rec->time, &rec->bells};
  for (auto* f : fields) {
    char* end = nullptr;
    long v = std::strtol(p, &end, 10);
    *f = int32_t(v);
    p = end;
    if (*p == ',') ++p;
  }
  // Line breaks: "\n" in the text. On a screen of at most 4 rows and at
  // least 40 columns every other break becomes a blank, so two lines of a
  // 16-column text share one row.
  const DeviceState& d = Dev();
  bool pair_lines = d.rows <= 4 && d.cols >= 40;
  int breaks = 0;
  size_t o = 0;
  for (; *p && *p != ';' && o < sizeof rec->text - 1; ++p) {
    if (p[0] == '\\' && p[1] == 'n') {
      ++p;
      ++breaks;
      rec->text[o++] = (pair_lines && (breaks % 2) == 1) ? ' ' : '\n';
    } else {
      rec->text[o++] = *p;
    }
  }
  rec->text[o] = 0;
}

void unknown_record(int n, MessageRecord* rec) {
  rec->row = 1;
  rec->col = 1;
  rec->time = -2;
  rec->bells = 2;
  std::snprintf(rec->text, sizeof rec->text, "UNK ERR %d", n);
}

bool read_cut(FILE* f, std::string& line) {
  if (!read_line(f, line)) return false;
  if (line.size() > kLineLimit) line.resize(kLineLimit);
  return true;
}

int wait_key_value() {
  uint8_t k[2] = {};
  WaitForKeyPress(k);
  return KeyValue(k);
}

// The record of entry n shown at its place for no time (titles and lines
// whose wait the caller does itself).
void show_entry_now(int n, int attribute) {
  MessageRecord rec;
  ReadMessage(n, &rec);
  rec.time = 0;
  DisplayMessage(0, &rec, attribute, 0, 0);
}

}  // namespace

void ResetCatalogue() {
  g_lang.section = -1;
  g_lang.last_n = -1;
  g_lang.last_off = 0;
}

int SaveLanguage(const char* name) { return WriteCoreFile(ProgramFile("BVXLANG"), "wb", name) ? 0 : 1; }

int LoadLanguage() {
  FILE* f = open_device_file(ProgramFile("BVXLANG"), "rb");
  if (!f) return 0;
  char buf[17] = {};
  size_t n = std::fread(buf, 1, 16, f);
  std::fclose(f);
  buf[n] = 0;
  if (char* e = std::strpbrk(buf, "\r\n")) *e = 0;
  if (buf[0]) std::memcpy(g_lang.name, buf, sizeof buf);
  return 0;
}

void SetLanguage(const char* name) {
  std::snprintf(g_lang.name, sizeof g_lang.name, "%s", name);
  SaveLanguage(g_lang.name);
  ResetCatalogue();
}

int LoadLanguageName(const uint8_t* frame) {
  int n = int(frame[1]) - 1;
  if (n < 0) n = 0;
  if (n > 16) n = 16;
  char name[17] = {};
  std::memcpy(name, frame + 3, size_t(n));
  SetLanguage(name);
  return 0;
}

int ReadMessage(int n, MessageRecord* rec) {
  FILE* f = open_device_file(Core().msg_path[0] ? Core().msg_path : ProgramFile("u_msgs.txt").c_str(), "rb");
  if (!f) {
    char text[80];
    std::snprintf(text, sizeof text, "%d Error Opening\nu_msgs.txt... Aborting", errno);
    DiagnosticOutput(text);
    ExitTerminal(kExitStartFailure);
  }
  std::string line;
  if (g_lang.section < 0) {
    LoadLanguage();
    size_t len = std::strlen(g_lang.name);
    while (read_cut(f, line)) {
      if (starts_with(line, "LANG") && line.size() > 4 && line.compare(5, len, g_lang.name) == 0) {
        g_lang.section = std::ftell(f);
        break;
      }
    }
    if (g_lang.section < 0) {
      std::rewind(f);
      read_cut(f, line);
      g_lang.section = std::ftell(f);
    }
  }
  long pos = g_lang.section;
  if (g_lang.last_n >= 0 && g_lang.last_n < n) pos = g_lang.last_off;
  std::fseek(f, pos, SEEK_SET);

  bool from_start = false;
  for (;;) {
    long off = std::ftell(f);
    if (!read_cut(f, line)) break;
    int num = 0;
    bool missing = false;
    if (starts_with(line, "LANG")) {
      missing = true;  // the next section begins: the entry is not in this one
    } else if (!entry_number(line, num)) {
      continue;
    } else if (num == n) {
      *rec = MessageRecord{};
      fill_record(line, rec);
      CatalogueHook(rec->text);
      // Only a place inside the current section may speed up later lookups.
      if (!from_start) {
        g_lang.last_n = n;
        g_lang.last_off = off;
      }
      std::fclose(f);
      return 1;
    } else if (num > n) {
      missing = true;
    }
    if (!missing) continue;
    if (g_lang.section > 80 && !from_start) {
      from_start = true;
      std::rewind(f);
      read_cut(f, line);
      continue;
    }
    break;
  }
  std::fclose(f);
  unknown_record(n, rec);
  return 1;
}

int ShowText(int row, int col, const char* text, int attribute) {
  return ConWriteAt(row, col, text, int(std::strlen(text)), attribute);
}

int DisplayMessage(int n, MessageRecord* given, int attribute, int save_screen, int scanner_off) {
  DeviceState& d = Dev();
  MessageRecord local;
  MessageRecord* rec = given ? given : &local;
  bool scanner_was_on = false;
  if (d.scanner_on && scanner_off) {
    ScanOff();
    scanner_was_on = true;
  }
  ConFlushKeys();
  if (n != 0) ReadMessage(n, rec);
  int font_a = d.font_a, font_b = d.font_b;
  if (save_screen) {
    ConSaveScreen();
    ConSetFontSize(0, 0);
    ConClearScreen(7);
  }
  const bool narrow_two_rows = d.rows < 3 && d.cols >= 40;
  int row = rec->row;
  if (narrow_two_rows && row >= 3) row = 2;
  ShowText(row, rec->col, rec->text, attribute);

  int key = 0;
  if (rec->time != 0) {
    if (rec->time == -2) {
      MessageRecord any;
      ReadMessage(24, &any);
      if (any.row != -1) {
        if (narrow_two_rows) {
          if (std::strlen(rec->text) < 19 || std::strchr(rec->text, '\n')) ShowText(1, 20, any.text, 7);
        } else {
          ShowText(any.row, any.col, any.text, 7);
        }
      }
    }
    int bells_left = rec->bells < 0 ? -rec->bells : rec->bells;
    const int pattern = rec->bells > 0 ? 4 : 2;
    TimeB tb;
    GetTimeB(&tb);
    const int64_t start = int64_t(tb.time) * 1000 + tb.millitm;
    for (;;) {
      d.touch = 1;
      if (bells_left > 0) {
        RingBell(pattern);
        --bells_left;
      }
      uint8_t k[2] = {};
      if (ConGetKey(k) == 0) {
        AfterKeyHook();
        key = KeyValue(k);
        break;
      }
      PollControlSockets();
      if (Core().pending_exit != -1) break;
      if (rec->time > 0) {
        GetTimeB(&tb);
        int64_t now = int64_t(tb.time) * 1000 + tb.millitm;
        if (now - start >= rec->time || now < start) break;
      }
    }
  }
  if (save_screen) {
    ConSetFontSize(font_a, font_b);
    ConRestoreScreen();
  }
  if (scanner_was_on) ScanOn();
  return key;
}

int WaitForKeyPress(uint8_t* key) {
  uint8_t local[2] = {};
  uint8_t* k = key ? key : local;
  if (!key) Dev().touch = 1;
  for (;;) {
    ConCheckClosing();
    int r = ConGetKey(k);
    if (r == 0) break;
    if (!Dev().con) {
      // The report waits for a key itself: without a console that wait
      // lands here again, and it must not report once more.
      static bool reporting = false;
      if (!reporting) {
        struct Flag {
          bool& on;
          explicit Flag(bool& f) : on(f) { on = true; }
          ~Flag() { on = false; }  // also when the report ends the program by exception
        } busy(reporting);
        ReportError(0, "WaitForKeyPress", r, __FILE__, __LINE__);
      }
      k[0] = k[1] = 0;
      return 1;
    }
    PollControlSockets();
    if (Core().pending_exit != -1) {
      k[0] = k[1] = 0;
      return ZR_EXIT_PENDING;
    }
  }
  AfterKeyHook();
  return 0;
}

void ShowErrorDetails(const char* function, int code, const char* source, int line) {
  const DeviceState& d = Dev();
  ConClearArea(2, 1, d.rows, d.cols, 7);
  const char* file = source ? source : "";
  if (const char* slash = std::strrchr(file, '\\')) file = slash + 1;
  if (const char* slash = std::strrchr(file, '/')) file = slash + 1;
  char num[16];
  if (d.rows < 5) {
    ShowText(1, 1, function ? function : "", 7);
    ShowText(2, 2, file, 7);
    std::snprintf(num, sizeof num, "%d", line);
    ShowText(2, 15, num, 7);
    std::snprintf(num, sizeof num, "%d", code);
    ShowText(3, 2, num, 7);
  } else {
    show_entry_now(22, 7);
    ShowText(3, 3, function ? function : "", 7);
    ShowText(4, 9, file, 7);
    std::snprintf(num, sizeof num, "%d", line);
    ShowText(5, 9, num, 7);
    std::snprintf(num, sizeof num, "%d", code);
    ShowText(6, 9, num, 7);
  }
}

int ReportError(int message, const char* function, int code, const char* source, int line) {
  DeviceState& d = Dev();
  bool scanner_was_on = d.scanner_on;
  if (scanner_was_on) ScanOff();
  ConFlushKeys();
  ConSaveScreen();
  ConClearScreen(7);
  int cursor = d.cursor_type;
  ConSetCursorType(2);
  show_entry_now(20, 112);
  bool details = true;
  if (message) details = DisplayMessage(message, nullptr, 7, 0, 0) == '0';
  if (details) {
    ShowErrorDetails(function, code, source, line);
    show_entry_now(24, 7);
    WaitForKeyPress(nullptr);
  }
  ConSetCursorType(cursor);
  int r = ConRestoreScreen();
  if (scanner_was_on) ScanOn();
  return r;
}

int FatalError(int message, const char* function, int code, const char* source, int line) {
  static bool in_progress = false;
  if (in_progress) return 0;
  in_progress = true;
  ScanOff();
  ConFlushKeys();
  ConClearScreen(7);
  ConSetCursorType(2);
  show_entry_now(21, 112);
  bool details = true;
  if (message) {
    int key = DisplayMessage(message, nullptr, 7, 0, 0);
    details = key == '0';
    if (!details && key == 0 && Core().pending_exit == -1) WaitForKeyPress(nullptr);
  }
  if (details) {
    ShowErrorDetails(function, code, source, line);
    WaitForKeyPress(nullptr);
  }
  ShutdownTerminal();
  ExitTerminal(Core().pending_exit != -1 ? Core().pending_exit : 0);
}

int YesNoKey(int key) {
  MessageRecord rec;
  ReadMessage(223, &rec);
  const char* t = rec.text;
  size_t len = std::strlen(t);
  if (key == '1') return 1;
  if (key == 0) return 0;
  for (size_t i = 0; i < 2 && i < len; ++i)
    if (key == uint8_t(t[i])) return 1;
  for (size_t i = 2; i < 4 && i < len; ++i)
    if (key == uint8_t(t[i])) return 0;
  return -1;
}

int AskYesNo(int message1, int message2) {
  ConSaveScreen();
  ConClearScreen(7);
  DisplayMessage(message1, nullptr, 7, 0, 0);
  DisplayMessage(message2, nullptr, 7, 0, 0);
  int answer;
  for (;;) {
    uint8_t k[2] = {};
    if (WaitForKeyPress(k) == ZR_EXIT_PENDING) {
      answer = 0;
      break;
    }
    answer = YesNoKey(KeyValue(k));
    if (answer >= 0) break;
    RingBell(3);
  }
  ConRestoreScreen();
  return answer;
}

int AskRetry(int n) { return AskYesNo(n, 32); }

// ---------------------------------------------------------------- list picker

int PickFromTextMenu(const char* const* items, int count, int title, int quit_ok, int digits_ok, int initial) {
  if (count <= 0) return -1;
  DeviceState& d = Dev();
  const BuildProfile* profile = Core().profile;
  const bool plain_moves = !profile || profile->text_menu_plain_moves;
  int cursor = d.cursor_type;
  ConSetCursorType(2);
  if (title) {
    ConClearArea(1, 1, 1, d.cols, 7);
    show_entry_now(title, 7);
  }
  const int visible = d.rows - 1 < 1 ? 1 : (d.rows - 1 < count ? d.rows - 1 : count);
  int cur = (initial >= 0 && initial < count) ? initial : 0;
  int top = cur < visible ? 0 : cur - visible + 1;
  auto draw = [&] {
    for (int i = 0; i < visible; ++i) {
      int idx = top + i;
      ConClearArea(2 + i, 1, 2 + i, d.cols, 7);
      if (idx >= count) continue;
      int len = int(std::strlen(items[idx]));
      if (len > d.cols) len = d.cols;
      ConWriteAt(2 + i, 1, items[idx], len, idx == cur ? 112 : 7);
    }
  };
  draw();
  int result = -1;
  for (;;) {
    uint8_t k[2] = {};
    if (WaitForKeyPress(k) == ZR_EXIT_PENDING) break;
    const bool extended = (k[0] & 0x80) != 0;
    const int value = KeyValue(k);
    int move = 0;
    if (extended && value == 13) {
      result = cur;
      break;
    }
    if (extended && value == 293) move = -1;
    else if (extended && value == 294) move = 1;
    else if (!extended && k[0] == 0 && plain_moves && value == 2) move = -1;
    else if (!extended && k[0] == 0 && plain_moves && value == 3) move = 1;
    else if (!extended && k[0] == 0 && quit_ok && (value == 24 || value == 'q' || value == 'Q')) break;
    else if (!extended && k[0] == 0 && digits_ok && value >= '1' && value <= '0' + (count > 9 ? 9 : count)) {
      result = value - '1';
      break;
    } else {
      RingBell(4);
      continue;
    }
    int next = cur + move;
    if (next < 0 || next >= count) continue;
    cur = next;
    if (cur < top) top = cur;
    if (cur >= top + visible) top = cur - visible + 1;
    draw();
  }
  ConSetCursorType(cursor);
  return result;
}

static int pick_from_list_box(const char* const* items, int count, int title) {
  DeviceState& d = Dev();
  if (title) show_entry_now(title, 7);
  int height = d.rows - 3 < 1 ? 1 : d.rows - 3;
  ConCreateListBox(0, items, count, 1, 2, d.cols, height);
  ConCreateControl(1, 1, 1, 2 + height, 5, 1, "-->");
  ConSetListSelection(0, 0);
  int result = -1;
  for (;;) {
    uint8_t k[2] = {};
    if (WaitForKeyPress(k) == ZR_EXIT_PENDING) break;
    int value = KeyValue(k);
    if ((k[0] == zel::ZEL_KEY_CONTROL && k[1] == 1) || ((k[0] & 0x80) && value == 13)) {
      result = ConGetListSelection(0);
      break;
    }
    if ((k[0] & 0x80) && (value == 293 || value == 294)) {
      int sel = ConGetListSelection(0);
      if (sel < 0) sel = 0;
      sel += value == 293 ? -1 : 1;
      if (sel < 0) sel = 0;
      if (sel >= count) sel = count - 1;
      ConSetListSelection(0, sel);
    }
  }
  ConRemoveAllControls();
  return result;
}

int PickFromList(const char* const* items, int count, int title, int quit_ok, int digits_ok) {
  if (count <= 0) return -1;
  const BuildProfile* profile = Core().profile;
  if (profile && profile->text_menu) return profile->text_menu(items, count, title, quit_ok, digits_ok, 0);
  if (Core().gui_screens) return pick_from_list_box(items, count, title);
  return PickFromTextMenu(items, count, title, quit_ok, digits_ok, 0);
}

// ---------------------------------------------------------------- start menu

int StartMenu() {
  for (;;) {
    char texts[9][21] = {};
    const char* items[9];
    int types[9];
    int count = 0;
    for (int n = 91; n <= 99; ++n) {
      MessageRecord rec;
      ReadMessage(n, &rec);
      if (std::strncmp(rec.text, "UNK ERR", 7) == 0) continue;
      int type = rec.row;
      if (type == 1 || type == 3 || type == 7) continue;
      if (type == 5 && Core().thick) continue;
      std::snprintf(texts[count], sizeof texts[count], "%.20s", rec.text);
      items[count] = texts[count];
      types[count] = type;
      ++count;
    }
    // Nothing to offer: the list could take no key, and asking again would
    // only spin. Back to the main menu.
    if (count == 0) return 1;
    ConFlushKeys();
    ConClearScreen(7);
    StartMenuHook(1);
    int choice = PickFromList(items, count, 90, 0, 1);
    if (Core().pending_exit != -1) {
      ConClearScreen(7);
      return 0;
    }
    int type = choice >= 0 ? types[choice] : -1;
    switch (type) {
      case 0:
        ConClearScreen(7);
        return 0;
      case 2:
        StartMenuHook(2);
        EditHostList();
        break;
      case 5:
        Core().skip_tip_loop = true;
        ConClearScreen(7);
        return 1;
      case 6:
        TO_SwitchModes();
        ApplySettings();
        break;
      case 9:
        ConClearScreen(7);
        return 1;
      default:
        break;
    }
  }
}

// ---------------------------------------------------------------- host list

// Copies text into a record field, cut to the field's size.
static void copy_cut(char* dst, size_t cap, const char* src) {
  size_t n = std::strlen(src);
  if (n > cap - 1) n = cap - 1;
  std::memcpy(dst, src, n);
  dst[n] = 0;
}

static bool valid_address(const char* text) {
  int parts = 0;
  const char* p = text;
  for (;;) {
    if (*p < '0' || *p > '9') return false;
    long v = 0;
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
      v = v * 10 + (*p++ - '0');
      if (++digits > 3) return false;
    }
    if (v > 255) return false;
    ++parts;
    if (*p == 0) break;
    if (*p != '.' || parts == 4) return false;
    ++p;
  }
  return parts == 4;
}

int EditHostList() {
  CoreState& core = Core();
  DeviceState& d = Dev();
  core.session_running = false;
  HostRecord hosts[kMaxHosts] = {};
  ReadHostList(hosts);
  const char* default_port = ConfigPath();
  const bool small = d.rows <= 2;
  const int help_row = small ? 1 : d.rows;
  bool save = false;
  int field = 0;
  for (;;) {
    const int h = field / 2;
    HostRecord& host = hosts[h];
    ConClearScreen(7);
    if (core.gui_screens) {
      ConRemoveAllControls();
      ConCreateControl(0, 1, 1, help_row, 8, 1, "OK (F3)");
      ConCreateControl(1, 1, 10, help_row, 11, 1, "Cancel (F7)");
    } else {
      ShowText(help_row, 1, "<F3> Save  <F7> Quit", 7);
    }
    char name[70];
    if (host.name[0]) std::snprintf(name, sizeof name, "%s", host.name);
    else std::snprintf(name, sizeof name, "host %d", h);
    ShowText(1, 7, name, 7);
    ShowText(2, 1, "IP ", 7);
    if (small) ShowText(2, 21, "Port ", 7);
    else ShowText(3, 1, "Port ", 7);
    const char* addr = host.address[0] ? host.address : "0.0.0.0";
    const char* port = host.port[0] ? host.port : default_port;
    ShowText(2, 4, addr, 7);
    if (small) ShowText(2, 26, port, 7);
    else ShowText(3, 6, port, 7);

    char out[101] = {};
    int key = 0;
    int r;
    if (field % 2 == 0) r = LocalInputField(2, 4, 15, 238, 9, addr, out, &key);
    else r = LocalInputField(small ? 2 : 3, small ? 26 : 6, 5, 238, 9, port, out, &key);
    if (r == ZR_EXIT_PENDING) break;

    const bool accept = key == 13 || key == 258 || key == 65280;
    if (accept) {
      if (field % 2 == 0) {
        if (!valid_address(out)) {
          RingBell(4);
          ShowText(help_row, 1, "Bad IP. <ENTER>", 112);
          wait_key_value();
          continue;
        }
        copy_cut(host.address, sizeof host.address, out);
      } else {
        if (std::strcmp(out, "23") == 0 && !ProgramFileExists("tnvt.cf") && !ProgramFileExists("tnvt.hld")) {
          ReportError(76, "EditHostList", 0, __FILE__, __LINE__);
          continue;
        }
        copy_cut(host.port, sizeof host.port, out);
      }
      if (key == 13) {
        if (++field > 11) {
          field = 0;
          RingBell(4);
        }
        continue;
      }
      save = true;
      break;
    }
    if (key == 262 || key == 65281) break;
    if (key == 264 || key == 65282) {
      for (auto& x : hosts) x = HostRecord{};
      field = 0;
      continue;
    }
    RingBell(4);
  }
  if (save) {
    // A host without a name of its own keeps the default one, so the list
    // stays readable by every writer of velmar.srv.
    for (int i = 0; i < 6; ++i)
      if (hosts[i].address[0] && !hosts[i].name[0]) std::snprintf(hosts[i].name, sizeof hosts[i].name, "host %d", i);
    WriteHostList(hosts);
  }
  ConClearScreen(7);
  ConRemoveAllControls();
  return 0;
}

// ---------------------------------------------------------------- about and tests

uint32_t BuildStamp(const char* date, const char* time) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char month[8] = {};
  int day = 0, year = 0, h = 0, m = 0, s = 0;
  std::sscanf(date, "%7s %d %d", month, &day, &year);
  std::sscanf(time, "%d:%d:%d", &h, &m, &s);
  int mon = 0;
  for (int i = 0; i < 12; ++i)
    if (std::strcmp(month, kMonths[i]) == 0) mon = i + 1;
  return (uint32_t((year - 6) % 16) << 28) | (uint32_t(mon) << 24) | (uint32_t(day & 0xFF) << 16) |
         uint32_t((h * 60 + m) & 0xFFFF);
}

int AboutScreen() {
  DeviceState& d = Dev();
  int fa = d.font_a, fb = d.font_b;
  ConSaveScreen();
  ConSetFontSize(0, 0);
  ConClearScreen(7);
  MessageRecord rec;
  ReadMessage(Core().thick ? Core().profile->thick_menu_entry : 82, &rec);
  ConClearArea(1, 1, 1, d.cols, 7);
  ShowText(1, 1, rec.text, 7);
  char line[64];
  const uint32_t stamp = BuildStamp(__DATE__, __TIME__);
  std::snprintf(line, sizeof line, "link: %8.8lX", static_cast<unsigned long>(stamp));
  ShowText(2, 1, line, 7);
  std::snprintf(line, sizeof line, "elib: %8.8lX", static_cast<unsigned long>(stamp));
  ShowText(3, 1, line, 7);
  ShowText(4, 1, "IP", 7);
  char addr[32] = {};
  GetOwnAddressText(addr, sizeof addr);
  ShowText(4, 6, addr, 7);
  if (d.rows >= 5 && HostConnected()) {
    ShowText(5, 1, "Host", 7);
    GetHostAddressText(addr, sizeof addr);
    ShowText(5, 6, addr, 7);
  }
  if (d.rows > 6) {
    GetVersionText(line);
    ShowText(7, 1, line, 7);
  }
  if (wait_key_value() == 'K') KeyCodeTest();
  ConSetFontSize(fa, fb);
  ConRestoreScreen();
  return 0;
}

int FontTest() {
  DeviceState& d = Dev();
  int fa = d.font_a, fb = d.font_b;
  ConSaveScreen();
  ConSetFontSize(0, 0);
  ConClearScreen(7);
  ShowText(1, 1, "ISO Font test:", 7);
  for (int c = 0; c < 256; ++c) {
    std::printf("%03d: %c\n", c, c);
    if (c % 20 == 19 || c == 255) {
      std::fflush(stdout);
      int k = wait_key_value();
      if (k == 'q' || k == 'Q' || Core().pending_exit != -1) break;
      ConClearScreen(7);
    }
  }
  ConSetFontSize(fa, fb);
  ConRestoreScreen();
  return 0;
}

int KeyCodeTest() {
  for (;;) {
    uint8_t k[2] = {};
    if (WaitForKeyPress(k) == ZR_EXIT_PENDING) break;
    ConClearScreen(7);
    // The console does not report its table index; the index a key takes in
    // the 512-entry key table follows from its flag and code.
    char line[48];
    std::snprintf(line, sizeof line, "IDX: %04X (%x)", unsigned((k[0] & 1) * 256 + k[1]), unsigned(k[0]));
    ShowText(1, 1, line, 7);
    if (k[0] == 0 && k[1] >= 32 && k[1] < 127)
      std::snprintf(line, sizeof line, "RET: %02X %02X (%c)", unsigned(k[0]), unsigned(k[1]), k[1]);
    else
      std::snprintf(line, sizeof line, "RET: %02X %02X     ", unsigned(k[0]), unsigned(k[1]));
    ShowText(2, 1, line, 7);
    if (k[0] == 0 && (k[1] == 'q' || k[1] == 'Q')) break;
  }
  return 0;
}
