// The VT build's own pieces of the terminal core: label printing on the
// Tolvix printer, the text list menu, the terminal model code that the VT
// answerback's "$M" inserts, and the console message and one-key wait with
// which the VT parser gives the program up. The VT build profile
// (profile.cpp) points the core at the label printer and the list menu here,
// in thin and thick mode alike; the field editor's key loop of the VT build
// is the core's own (InputKeyLoop), so it needs no entry.
//
// Label printing differs from the core's: the busy poll runs every 500 ms
// and counts negative statuses as busy, a failed last print ends the job
// without clearing the printer, the error text is "Error %d from batch" and
// the reprint question also follows an error seen during the poll. All
// boxes are top-most. The list menu has no list-box form, does not move on
// the plain codes 2 and 3, ignores unknown extended keys and starts on the
// caller's item.
#include <cstring>
#include <string>

#include "core.h"
#include "pexlib.h"
#include "platform/clock.h"
#include "platform/msgbox.h"

namespace {

constexpr uint32_t kPrinterBox = plat::MB_OK | plat::MB_TOPMOST;
constexpr int kPollTries = 20;
constexpr int kPollMs = 500;

void batch_error(int code) {
  plat::message_box("Error " + std::to_string(code) + " from batch", "PRINTER", kPrinterBox);
}

void draw_item(const char* text, int line, int attribute) {
  DeviceState& d = Dev();
  ConClearArea(line, 1, line, d.cols, 7);
  int len = int(std::strlen(text));
  if (len > d.cols) len = d.cols;
  if (len > 0) ConWriteAt(line, 1, text, len, attribute);
}

}  // namespace

int VtLabelPrint(const uint8_t* data, int length) {
  const bool reprint = ReprintSwitchOn();
  for (;;) {
    if (!IsBatteryOKToPrint()) {
      plat::message_box("Battery Too Low to Print", "PRINTER", kPrinterBox);
      return 0;
    }
    int status = GetStatus();
    if (status == 0 || status == 1) PrintText(data, length);
    const int last = LastPrintStatus();
    if (last != 0) {
      batch_error(last);
      return 0;
    }
    for (int i = 0; i < kPollTries; ++i) {
      status = GetStatus();
      if (status == 0) break;
      if (status > 1) {
        batch_error(status);
        ClearError();
        break;
      }
      plat::clock::sleep_ms(kPollMs);
    }
    if (!reprint) return 0;
    // No is the default, as in the core's printing: a box nobody answers
    // must not reprint for ever.
    int answer = plat::message_box("Reprint label(s)?", "Printing",
                                   plat::MB_YESNO | plat::MB_ICONQUESTION | plat::MB_TOPMOST | plat::MB_DEFBUTTON2);
    if (answer != plat::IDYES) return 0;
  }
}

int VtPickFromTextMenu(const char* const* items, int count, int title, int quit_ok, int digits_ok, int initial) {
  if (count <= 0 || !items) return -1;
  DeviceState& d = Dev();
  const int cursor_type = d.cursor_type;
  ConSetCursorType(2);
  // A screen of one row still shows one line (over the title).
  const int room = d.rows - 1 < 1 ? 1 : d.rows - 1;
  const int visible = count < room ? count : room;
  int cur = (initial >= 0 && initial < visible) ? initial : 0;
  int top = 0;
  if (title) {
    ConClearArea(1, 1, 1, d.cols, 7);
    MessageRecord rec;
    ReadMessage(title, &rec);
    rec.time = 0;
    DisplayMessage(0, &rec, 7, 0, 0);
  }
  auto draw_all = [&] {
    for (int i = 0; i < visible; ++i) draw_item(items[top + i], 2 + i, top + i == cur ? 112 : 7);
  };
  draw_all();
  for (;;) {
    uint8_t k[2] = {};
    if (WaitForKeyPress(k) == ZR_EXIT_PENDING) {
      ConSetCursorType(cursor_type);
      return -1;
    }
    if (k[0] < 128) {
      const int c = k[1];
      if (quit_ok && (c == 24 || c == 'q' || c == 'Q')) {
        ConSetCursorType(cursor_type);
        return -1;
      }
      if (digits_ok && c >= '1' && c <= '0' + count) return c - '1';  // the cursor stays hidden
      RingBell(4);
      continue;
    }
    const int value = KeyValue(k);
    if (value == 13) {
      ConSetCursorType(cursor_type);
      return cur;
    }
    int next = cur;
    if (value == 294) next = cur + 1;
    else if (value == 293) next = cur - 1;
    if (next == cur || next < 0 || next >= count) continue;
    const int old = cur;
    cur = next;
    if (cur < top || cur >= top + visible) {
      top += cur < top ? -1 : 1;
      draw_all();
    } else {
      draw_item(items[old], 2 + old - top, 7);
      draw_item(items[cur], 2 + cur - top, 112);
    }
  }
}

void term_model_code(char* buffer) {
  TerminalId id{};
  GetTerminalId(&id);
  std::memcpy(buffer, id.type, 4);
  buffer[4] = 0;
}

void em_console_print(const char* text) {
  DeviceState& d = Dev();
  ConClearScreen(7);
  int row = 1;
  for (const char* p = text ? text : ""; *p && row <= d.rows;) {
    const char* end = std::strchr(p, '\n');
    int len = end ? int(end - p) : int(std::strlen(p));
    if (len > d.cols) len = d.cols;
    if (len > 0) ConWriteAt(row, 1, p, len, 7);
    if (!end) break;
    p = end + 1;
    ++row;
  }
  ConSetCursor(row <= d.rows ? row : d.rows, 1);
}

int em_wait_key() {
  uint8_t k[2] = {};
  ConWaitKey(k);
  return (k[0] << 8) | k[1];
}
