// sfmtool: a screen-format project without windows.
//
//   sfmtool dump PROJECT.sfm       prints the model: the project values,
//                                  the page key table, every screen with its
//                                  fields (flags), rules and pages, every page
//                                  with its fields and cells
//   sfmtool resave IN.sfm OUT.sfm  opens IN and saves it as OUT (with OUT's
//                                  .scn and .tsf) through the document
//
// Messages of the document go to stderr. Texts are printed as they are held
// (0xF9 a blank cell, 0xC4 a dash) with bytes outside printable ASCII as
// \xNN; the rows of a grid that are not blank are printed with a blank cell
// as a blank, a dash cell as "-" and an input cell as "_". Exit code 1 when the project cannot be opened or
// saved, or when a message was given; files that are not what they are
// named for (a .sfm that holds no project, a .scn without a screen header)
// are refused with their cause and nothing is written.
#include <cstdio>
#include <string>

#include "platform/files.h"
#include "plomber_doc.h"
#include "quoted.h"
#include "tool_cli.h"

namespace {

const char* kUsage =
    "usage: sfmtool dump PROJECT.sfm\n"
    "       sfmtool resave IN.sfm OUT.sfm";

std::string Shown(const std::string& s) {
  return quoted_bytes(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// The place of `f` in `grid`'s field list, -1 when it is not there.
int IndexIn(const plomber::ScreenGrid& grid, const plomber::ScreenField* f) {
  int i = 0;
  for (auto& g : grid.Fields()) {
    if (g.get() == f) return i;
    ++i;
  }
  return -1;
}

void Field(const char* indent, int i, const plomber::ScreenField& f) {
  std::printf("%sfield %d: flags=0x%02X row=%d col=%d pos=%d len=%d used=%d ident=%d text=%s", indent, i, f.flags,
              f.row, f.column, f.position, f.length, f.used, f.ident, Shown(f.text).c_str());
  if (f.clear_data || !f.property.empty() || f.script)
    std::printf(" clear=%d property=%s script=%d", f.clear_data, Shown(f.property).c_str(), f.script);
}

// The rows that hold anything but blank cells, a blank cell shown as a
// blank, a dash cell as "-" and an input cell as "_".
void Cells(const char* indent, const plomber::ScreenGrid& g) {
  for (int r = 0; r < g.Rows(); ++r) {
    const std::string row = g.Text().substr(static_cast<size_t>(r * g.Columns()), static_cast<size_t>(g.Columns()));
    if (row.find_first_not_of(static_cast<char>(plomber::kBlankCell)) == std::string::npos) continue;
    std::string shown;
    for (char c : row) {
      const auto u = static_cast<uint8_t>(c);
      shown += u == plomber::kBlankCell ? ' ' : u == plomber::kDashCell ? '-' : u == plomber::kInputCell ? '_' : c;
    }
    std::printf("%srow %d: %s\n", indent, r, Shown(shown).c_str());
  }
}

void Dump(const CPlomberDoc& d) {
  const plomber::PlomberShared& sh = plomber::Shared();
  std::printf("project: maker=%s terminal=%s emulation=%d version=%d host=%dx%d terminal size=%dx%d screens=%d\n",
              Shown(d.maker).c_str(), Shown(d.terminal).c_str(), d.emulation, d.version, d.host_rows,
              d.host_columns, sh.term_rows, sh.term_columns, d.ScreenCount());
  std::printf("keys");
  for (uint8_t k : sh.page_keys) std::printf(" %d", k);
  std::printf("\n");
  int si = 0;
  for (auto& s : d.Screens()) {
    std::printf("screen %d: %dx%d fields=%d rules=%d pages=%d\n", si++, s->Rows(), s->Columns(), s->FieldCount(),
                static_cast<int>(s->Rules().size()), s->PageCount());
    int i = 0;
    for (auto& f : s->Fields()) {
      Field("  ", i++, *f);
      std::printf("\n");
    }
    i = 0;
    for (auto& r : s->Rules())
      std::printf("  rule %d: kind=%d row=%d col=%d pos=%d len=%d field=%d text=%s\n", i++, r->flags, r->row,
                  r->column, r->position, r->length, IndexIn(*s, r->host_field), Shown(r->text).c_str());
    Cells("  ", *s);
    int pi = 0;
    for (auto& p : s->Pages()) {
      std::printf("  page %d: %dx%d fields=%d scripts=%d,%d keys", pi++, p->Rows(), p->Columns(), p->FieldCount(),
                  p->entry_script, p->exit_script);
      for (uint8_t k : p->keys) std::printf(" %d", k);
      std::printf("\n");
      i = 0;
      for (auto& f : p->Fields()) {
        Field("    ", i++, *f);
        std::printf(" host=%d\n", IndexIn(*s, f->host_field));
      }
      Cells("    ", *p);
    }
  }
  for (const std::string& l : d.dialog_lines) std::printf("dialog: %s\n", Shown(l).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  plat::ignore_file_size_signal();
  if (argc >= 2 && toolcli::is_help(argv[1])) return toolcli::show_help(kUsage);
  const std::string cmd = argc >= 2 ? argv[1] : "";
  if (!((cmd == "dump" && argc == 3) || (cmd == "resave" && argc == 4)))
    return toolcli::usage_error("sfmtool", argc < 2 ? "no command" : toolcli::bad_word(cmd), kUsage);
  return toolcli::run_guarded("sfmtool", 1, [&] {
    if (!toolcli::readable_file("sfmtool", argv[2])) return 1;
    CPlomberDoc doc;
    bool told = false;
    doc.message = [&told](const std::string& text) {
      std::fprintf(stderr, "sfmtool: %s\n", text.c_str());
      told = true;
    };
    if (!doc.OnOpenDocument(argv[2])) {
      std::fprintf(stderr, "sfmtool: %s: cannot open the project\n", argv[2]);
      return 1;
    }
    if (cmd == "dump") {
      Dump(doc);
    } else if (!doc.OnSaveDocument(argv[3])) {
      std::fprintf(stderr, "sfmtool: %s: cannot save the project\n", argv[3]);
      return 1;
    }
    return told ? 1 : 0;
  });
}
