// The print-from-screen scan shared by the 5250 and 3270 builds (see
// screen_print.h).
#include "screen_print.h"

int screen_print_scan(const uint8_t* text, int cells, int cols, int pfch, int row, int col, uint8_t* out, int cap,
                      int* stop) {
  const int at = row >= 0 && col >= 0 ? row * cols + col : -1;
  if (stop) *stop = at < 0 || at > cells ? 0 : at;
  if (!text || !out || at < 0 || at >= cells || text[at] != static_cast<uint8_t>(pfch & 0xFF)) return 0;
  const int lim = cap < SCREEN_PRINT_MAX ? cap : SCREEN_PRINT_MAX;
  int n = 0, p = at + 1;
  for (; p < cells && n < lim; ++p) {
    if (text[p] == static_cast<uint8_t>(pfch & 0xFF)) break;
    out[n++] = text[p];
  }
  // After the closing print character; where the data was cut at its
  // limit, the cell where it was cut.
  if (stop) *stop = p < cells && text[p] == static_cast<uint8_t>(pfch & 0xFF) ? p + 1 : p;
  return n;
}
