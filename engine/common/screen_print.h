// Print from screen: the host puts a print character at a fixed place of
// its screen and the text after it, up to the next print character, is the
// print data for the terminal's printer. The 5250 and 3270 builds take the
// data from their terminal-side copy of the host screen with this one scan
// and send it with prt_out (hprint.h).
#pragma once
#include <cstdint>

constexpr int SCREEN_PRINT_MAX = 1024;  // print data taken from one screen at most

// Looks for the print character `pfch` at row `row`, column `col` (0-based)
// of `text` (`cells` cells, `cols` per row). When it stands there, the text
// after it up to the next print character (or the end of the screen) is
// copied to `out` (at most `cap` bytes, and at most SCREEN_PRINT_MAX).
// Returns the number of bytes copied: 0 when the print character is not at
// the place (or the place lies outside the screen). *stop, when given, is
// the cell after the closing print character (`cells` when there is none,
// the cell where the data was cut when it reached its limit), so that the
// caller can blank the source; the start cell when nothing was found.
int screen_print_scan(const uint8_t* text, int cells, int cols, int pfch, int row, int col, uint8_t* out, int cap,
                      int* stop = nullptr);
