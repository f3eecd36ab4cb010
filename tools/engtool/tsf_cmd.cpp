// engtool tsf: loads a screen-format file the way a session does and dumps
// the model.
//
//   engtool tsf FILE.tsf [--detail N] [--trace LEVEL]
//
// Without --detail: the first load (version, application values, every
// screen with its identification rules and the file position of its SD line,
// the tables of largest data lengths). With --detail N: also the detail load
// of screen N (counted from 0) with its pages, page keys, host and terminal
// fields and filter positions. The file is named by its path on this
// computer. Exit code 1 when a load fails (its error text is printed).
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dblog.h"
#include "eng_services.h"
#include "host_files.h"
#include "tool_cli.h"
#include "tsf_load.h"

namespace {

int tsf_usage(const std::string& what) {
  return toolcli::usage_error("engtool tsf", what, "usage: engtool tsf FILE.tsf [--detail N] [--trace LEVEL]");
}

std::string q(const std::string& s) {
  std::string o = "\"";
  for (unsigned char c : s) {
    if (c >= 32 && c < 127 && c != '"' && c != '\\') {
      o += static_cast<char>(c);
    } else {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02X", c);
      o += b;
    }
  }
  return o + "\"";
}

void dump_ids(const tsf_screen& s, int count) {
  for (int i = 0; i < count && i < TSF_MAX_IDS; ++i) {
    const tsf_id& r = s.ids[static_cast<size_t>(i)];
    std::printf("    id %d: kind=%d row=%d col=%d value=%d len=%d text=%s\n", i, r.kind, r.row, r.col, r.value,
                r.dlen, q(r.data).c_str());
  }
}

void dump_field(const char* kind, int i, const tsf_field& f) {
  std::printf("      %s %d: flags=0x%02X row=%d col=%d link=%d value=%d len=%d text=%s", kind, i, f.flags, f.row,
              f.col, f.link, f.value, f.dlen, q(f.data).c_str());
  if (f.has_prop) std::printf(" prop=%s", q(f.prop).c_str());
  if (f.filter) std::printf(" filter=%ld", f.filter_pos);
  std::printf("\n");
}

}  // namespace

// The arguments after "tsf".
int tsf_main(int argc, char** argv) {
  const char* path = nullptr;
  int detail = -1, trace = 0;
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    if ((a == "--detail" || a == "--trace") && i + 1 < argc) {
      const char* v = argv[++i];
      if (!toolcli::parse_number(v, 0, INT_MAX, a == "--detail" ? detail : trace))
        return tsf_usage(toolcli::bad_number(a, v, 0, INT_MAX));
    } else if (!path && !a.empty() && a[0] != '-') path = argv[i];
    else return tsf_usage(toolcli::bad_word(a));
  }
  if (!path) return tsf_usage("no FILE.tsf named");
  if (!toolcli::readable_file("engtool tsf", path)) return 1;
  host_files files(eng_svc());
  eng_services* prev = eng_set_services(&files);
  if (trace) {
    db_init("/dev/stderr", 0);
    tsf_set_trace(trace, 1);
  }
  int rc = 0;
  tsf_model m;
  char err[600];
  if (tsf_open(&m, path) != 0) {
    tsf_error(&m, err, sizeof err);
    std::printf("load failed: %s\n", err);
    rc = 1;
  }
  std::printf("version %d, format level %d, application %ld %d %d %d %d %d, %d screens\n", m.version, m.level,
              m.appl_id, m.appl[0], m.appl[1], m.appl[2], m.appl[3], m.appl[4], m.screen_count());
  for (int s = 0; s < m.screen_count() && s < TSF_MAX_SCREENS; ++s) {
    if (!m.slots[s]) continue;
    const tsf_screen& sc = *m.slots[s];
    std::printf("  screen %d: rules=%d pages=%d x=%d at offset %ld (line %d)\n", s, sc.nids, sc.npages, sc.x,
                sc.file_pos, sc.file_line);
    dump_ids(sc, sc.ids_read);
  }
  std::printf("  largest lengths: rules");
  for (int i = 0; i < TSF_MAX_IDS; ++i) std::printf(" %d", m.maxlen_id[i]);
  std::printf("\n  largest lengths: host fields");
  for (int i = 0; i < TSF_MAX_FIELDS; ++i) std::printf(" %d", m.maxlen_host[i]);
  std::printf("\n  largest lengths: terminal fields");
  for (int i = 0; i < TSF_MAX_FIELDS; ++i) std::printf(" %d", m.maxlen_term[i]);
  std::printf("\n");

  if (rc == 0 && detail >= 0) {
    if (tsf_load_screen(&m, detail) != 0) {
      tsf_error(&m, err, sizeof err);
      std::printf("detail load of screen %d failed: %s\n", detail, err[0] ? err : "no such screen");
      rc = 1;
    } else {
      const tsf_screen& d = *m.slots[TSF_DETAIL];
      std::printf("detail slot: screen %d, rules=%d pages=%d\n", m.detail_index, d.nids, d.npages);
      dump_ids(d, d.ids_read);
      for (int p = 0; p < d.npages && p < static_cast<int>(d.pages.size()); ++p) {
        const tsf_page& pg = d.pages[static_cast<size_t>(p)];
        std::printf("    page %d: host fields %d/%d, terminal fields %d/%d, filters %d@%ld %d@%ld\n", p,
                    pg.host_used, pg.nhost, pg.term_used, pg.nterm, pg.filt1, pg.filt1_pos, pg.filt2, pg.filt2_pos);
        std::printf("      keys");
        for (int k = 0; k < TSF_PAGE_KEYS; ++k) std::printf(" %d", pg.keys[k]);
        std::printf("\n");
        for (int i = 0; i < pg.host_used; ++i) dump_field("hfd", i, pg.host[static_cast<size_t>(i)]);
        for (int i = 0; i < pg.term_used; ++i) dump_field("tfd", i, pg.term[static_cast<size_t>(i)]);
      }
    }
  }
  if (trace) db_shutdown();
  eng_set_services(prev);
  return rc;
}
