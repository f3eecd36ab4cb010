// The canned answers of the attach handshake that a session running inside
// the emulator program gives the terminal core in place of a remote
// host-application server (see sess_hooks.h).
#include <cstdio>
#include <cstring>

#include "sess_hooks.h"

int attach_reply(int call, const char* app_name, uint8_t* buf, int* len) {
  if (!buf || !len) return -1;
  const int cap = *len;
  if (call == 1) {
    // ESC, "HRL01", the application name padded to 17 characters, NUL.
    char text[32];
    int n = std::snprintf(text, sizeof text, "\x1bHRL01%-17.17s", app_name ? app_name : "");
    if (n < 0 || cap < n + 1) return -1;
    std::memcpy(buf, text, static_cast<size_t>(n) + 1);
    *len = n;
    return 1;
  }
  if (call == 2) {
    if (cap < 6) return -1;
    std::memcpy(buf, "\x1bPR00", 6);
    *len = 5;
    return 1;
  }
  *len = 0;
  return 0;
}
