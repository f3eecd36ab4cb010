// The answerback text of the VT capture program, built from the
// configuration's `ansbak` value one character at a time:
//   "\ddd"  one byte from three characters: (d1 & 15) x 64 + (d2 & 15) x 8
//           + (d3 & 15), an octal escape (low 8 bits kept; a 0 byte ends
//           the text, which is NUL-ended);
//   "$1"    nothing (it named a terminal label field that a desktop program
//           does not have);
//   "$x"    any other character after "$": the log line
//           "UNKNOWN ANSWERBACK SEQ: $x", and both characters are dropped;
//   other   copied.
// The builder never reads past the value: a backslash with fewer than three
// characters after it, and a "$" at the end, are copied as they stand. The
// result is NUL-ended and never longer than its buffer (capacity - 1
// characters; what does not fit is dropped).
#pragma once
#include <cstddef>

// Builds into `out` (capacity `cap`, at least 1) and returns the length.
int vantle_answerback(const char* value, char* out, size_t cap);
