// The VT capture program's answerback builder (see answerback.h).
#include "answerback.h"

#include <cstring>

#include "dblog.h"

// Scans the value once, left to right, writing through one bounded helper; a null value counts as
// empty, and a null or zero-size buffer returns 0 untouched.
int vantle_answerback(const char* value, char* out, size_t cap) {
  if (!out || cap == 0) return 0;
  size_t n = 0;
  auto put = [&](char c) {
    // Keeps room for the final NUL; once full, the scan still goes on, so later unknown sequences
    // are logged.
    if (n + 1 < cap) out[n++] = c;
  };
  const char* t = value ? value : "";
  const size_t len = std::strlen(t);
  for (size_t i = 0; i < len;) {
    if (t[i] == '\\' && len - i > 3) {
      // "\101" gives 64 + 0 + 1 = 65, 'A'; "\400" gives 256, cut to 0, so it ends the text too.
      const int b = ((t[i + 1] & 15) * 64 + (t[i + 2] & 15) * 8 + (t[i + 3] & 15)) & 0xFF;
      if (b == 0) break;  // the text is NUL-ended: "\000" ends it
      put(static_cast<char>(b));
      i += 4;
      continue;
    }
    if (t[i] == '$' && len - i > 1) {
      const char m = t[i + 1];
      if (m != '1') db_log("UNKNOWN ANSWERBACK SEQ: $%c", m);
      i += 2;
      continue;
    }
    put(t[i++]);
  }
  out[n] = 0;
  return static_cast<int>(n);
}
