// engtool 5250 replay FILE.rec: runs a recorded host stream through the 5250
// workstation and prints the 24 x 80 (or 27 x 132) screen with its
// attribute codes, the format table and the host screen copy.
//
// FILE.rec holds TN5250 records (10-byte header each) back to back, or the
// telnet stream of a session: when the file holds IAC EOR, it is cut at each
// IAC EOR, doubled IACs are undone, and telnet negotiation outside records
// is dropped.
#include <cstdio>
#include <string>
#include <vector>

#include "p52.h"
#include "tn_records.h"
#include "tool_cli.h"

namespace {

std::vector<std::vector<uint8_t>> split_records(const std::vector<uint8_t>& raw) {
  std::vector<std::vector<uint8_t>> out;
  if (tn_has_eor(raw)) {
    for (auto& r : tn_cut_records(raw)) out.push_back(std::move(r.data));
    return out;
  }
  size_t at = 0;
  while (at + 10 <= raw.size()) {
    size_t len = (raw[at] << 8) | raw[at + 1];
    if (len < 10 || at + len > raw.size()) break;
    out.emplace_back(raw.begin() + at, raw.begin() + at + len);
    at += len;
  }
  return out;
}

int replay(const char* path) {
  std::string text, why;
  if (!toolcli::read_file(path, text, why)) {
    toolcli::file_error("engtool 5250 replay", path, why);
    return 2;
  }
  std::vector<uint8_t> raw(text.begin(), text.end());
  p52_term_init("IBM-5291-1", 0);
  p52_set_tnhdr(1);
  int n = 0, bad = 0;
  for (const auto& r : split_records(raw)) {
    ++n;
    if (p52_rcv_record(r.data(), static_cast<int>(r.size())) != 0) ++bad;
    int st = p52_get_status();
    if (st & P52_API_SENSE) {
      uint8_t s[32];
      int k = p52_get_sense(s, sizeof s);
      std::printf("record %d: negative response %02X%02X%02X%02X\n", n, s[k - 4], s[k - 3], s[k - 2], s[k - 1]);
    }
  }
  static p52_cps cps;
  int cur = 0;
  p52_get_psds(&cps, &cur);
  const p52_wcs& w = p52_state();
  std::printf("records %d (invalid %d), screen %d x %d, cursor row %d col %d\n", n, bad, cps.ysz, cps.xsz,
              cur / cps.xsz + 1, cur % cps.xsz + 1);
  std::printf("screen (text | attribute codes: . hidden, n normal, u underline, r reverse, h high, b blink):\n");
  for (int y = 0; y < cps.ysz; ++y) {
    std::string t, a;
    for (int x = 0; x < cps.xsz; ++x) {
      int p = y * cps.xsz + x;
      unsigned char c = static_cast<unsigned char>(cps.text[p]);
      t += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
      uint8_t k = cps.attr[p];
      a += k == 0 ? '.' : (k & 0x10) ? 'b' : (k & 0x20) ? 'r' : (k & 0x02) ? 'h' : (k & 0x04) ? 'u' : 'n';
    }
    std::printf("%2d |%s| %s\n", y + 1, t.c_str(), a.c_str());
  }
  std::printf("format table: %d entries\n", w.cfmt);
  for (int i = 0; i < w.cfmt; ++i) {
    const p52_ftb& f = w.ftb[i];
    std::printf("  ftb[%d] ffw=%04X fcw=%04X row=%d col=%d len=%d%s%s\n", i, f.ffw, f.fcw, f.saddr / w.cols + 1,
                f.saddr % w.cols + 1, f.eaddr - f.saddr, (f.ffw & P52_FFW_BYPASS) ? " bypass" : "",
                (f.ffw & P52_FFW_MDT) ? " mdt" : "");
  }
  std::printf("cps: size=%d ysz=%d xsz=%d nif=%d cif=%d bell=%d\n", cps.size, cps.ysz, cps.xsz, cps.nif, cps.cif,
              cps.b);
  for (int i = 0; i < cps.nif; ++i)
    std::printf("  field %d: fy=%d fx=%d fsz=%d flg=%02X\n", i, cps.fields[i].fy, cps.fields[i].fx,
                cps.fields[i].fsz, cps.fields[i].flg);
  return bad ? 1 : 0;
}

}  // namespace

int e5250_main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[0]) == "replay") return replay(argv[1]);
  return toolcli::usage_error("engtool 5250",
                              argc == 0 ? "no command"
                              : std::string(argv[0]) != "replay" ? "unknown command " + std::string(argv[0])
                                                                  : "replay takes one FILE.rec",
                              "usage: engtool 5250 replay FILE.rec");
}
