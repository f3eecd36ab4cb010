// Norand transmit commands (see norand3270.h): the scan of the shown host
// screen and the key step after the print.
#include "norand3270.h"

#include <algorithm>
#include <cctype>

#include "dblog.h"
#include "hs3270.h"
#include "print3270.h"
#include "s3270.h"

namespace {

struct norand_state {
  int pending = 0;
  uint8_t aid = ' ';
};

norand_state& N() {
  static norand_state n;
  return n;
}

int hex_digit(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<uint8_t>(std::toupper(c));
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

int norand_xmit(int trace, const tps_rec* t, int capacity, uint8_t* out, int cap, int* end) {
  norand_state& n = N();
  if (end) *end = 0;
  const int size = std::min<int>(t && t->text ? t->size : 0, capacity);
  if (size < 3 || t->cols <= 0 || t->text[1] != '#') return 0;
  if (t->text[2] == 'F' || t->text[2] == 'P') {
    if (trace) db_log("norand xmit command");
    n.aid = size > NORAND_AID_COL ? t->text[NORAND_AID_COL] : ' ';
    ++n.pending;
  }
  if (n.pending <= 0) return 0;
  const int limit = std::min(cap, NORAND_DATA_MAX);
  int k = 0, p = t->cols;
  while (p < size && k < limit) {
    const uint8_t c = t->text[p];
    if (c == '#') {
      ++p;
      break;
    }
    if (c == '=' && p + 2 < size && hex_digit(t->text[p + 1]) >= 0 && hex_digit(t->text[p + 2]) >= 0) {
      out[k++] = static_cast<uint8_t>(hex_digit(t->text[p + 1]) * 16 + hex_digit(t->text[p + 2]));
      p += 3;
      continue;
    }
    out[k++] = c;
    ++p;
  }
  if (end) *end = std::min(p, size);
  return k;
}

std::string norand_key(uint8_t c) {
  if (c == ' ') return "enter";
  if (c == '7') return "clear";
  // A to X are PF1 to PF24; Y and Z would be PF25 and PF26, which a 3270 has not.
  if (c >= 'A' && c <= 'X') return "pf" + std::to_string(c - 'A' + 1);
  db_log("nrnd: unknown aid %02X", c);
  return "enter";
}

bool norand_aid() {
  norand_state& n = N();
  if (n.pending <= 0) return false;
  n.pending = 0;
  const std::string key = norand_key(n.aid);
  host_snd(&s3270().ps, "0", key.c_str());
  return true;
}

namespace {

// The print module's hooks: the data of the shown screen with its source
// (from the second line through the end mark), and the key step.
int xmit_hook(host_ps*, tps_space* copy, uint8_t* out, int cap, int* from, int* to) {
  int end = 0;
  const int n = norand_xmit(s3270().cfg.dbg, &copy->rec, copy->capacity(), out, cap, &end);
  *from = copy->rec.cols;
  *to = end;
  return n;
}

void aid_hook(host_ps*) { norand_aid(); }

}  // namespace

void norand_install() { print3270_set_norand(xmit_hook, aid_hook); }

bool norand_pending() { return N().pending > 0; }
void norand_reset() { N() = norand_state{}; }
