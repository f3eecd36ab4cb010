// The project file (.sfm) and the captured screens (.scn): opening and
// saving a project with its two companions of the same base name.
//
// The .sfm archive form is three length-prefixed strings (the tag, the
// terminal maker, the terminal model) in the layout of an MFC archive: a
// byte below 255; else 0xFF and a 16-bit length below 0xFFFE; else 0xFF,
// 0xFFFF and a 32-bit length; 0xFF 0xFFFE before a prefix marks a string of
// 16-bit characters, which is read but never written. The capture programs
// write the one-line form "Brevann RF<digit>" instead; a file that does not
// hold three whole strings is read that way (the digit after "RF" in its
// first 30 bytes is the emulation when it is 0 to 7, else 1). A file of
// neither form (bytes that are no three strings and no line of text: a
// picture, another program's file) is refused with its cause, as is a .scn
// without a screen header, before anything is read into the project.
//
// Saving writes the three files as one set (plat::replace_file_set): all
// are written and flushed before any is put in place, so a failure leaves
// the old set whole; a kill among the renames is finished by the next open
// or save, which also remove new files a killed save left.
//
// The .scn goes through the engine's captured-screen codec: the file is
// opened for reading only, cut into screen entries and each entry parsed;
// a screen's rows become its cells (blank, CR, LF and tab a blank cell, "-"
// a dash cell), padded or cut to the host rows x columns. Writing turns the
// cells back and lists the input fields with their attribute.
//
// A project opened from its files is saved by editing them (plomber_model.h,
// "What a document keeps"): the .sfm read comes back as it was while its
// maker and model (or, in the one-line form, its emulation) are unchanged;
// each captured screen keeps its lines (header number, attribute spelling,
// tabs, the capture's characters under input fields) while its cells and
// fields are as read, a changed field line or row is rewritten, and a
// screen's rows that do not map one to one onto its cells are written anew
// once one of them changes.
#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

#include "platform/files.h"
#include "platform/msgbox.h"
#include "plomber_model.h"
#include "scn_codec.h"

namespace plomber {

namespace {

constexpr const char* kTag = "Brevann RF";

// One string of the archive layout.
void PutString(std::string& out, const std::string& s) {
  const size_t n = s.size();
  auto le = [&out](uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  if (n < 0xFF) {
    le(n, 1);
  } else if (n < 0xFFFE) {
    le(0xFF, 1);
    le(n, 2);
  } else {
    le(0xFF, 1);
    le(0xFFFF, 2);
    le(n, 4);
  }
  out += s;
}

// Reads archive strings from a byte buffer; every length is checked
// against the bytes that are left.
struct ArchiveReader {
  std::string_view d;
  size_t i = 0;

  bool Le(uint64_t* v, int bytes) {
    if (d.size() - i < static_cast<size_t>(bytes)) return false;
    *v = 0;
    for (int k = 0; k < bytes; ++k) *v |= static_cast<uint64_t>(static_cast<uint8_t>(d[i + k])) << (8 * k);
    i += static_cast<size_t>(bytes);
    return true;
  }
  // The length after a one-byte prefix of 0xFF; `wide_allowed` while the
  // wide-string mark may still come.
  bool LongLength(uint64_t* n, bool* wide, bool wide_allowed) {
    uint64_t w;
    if (!Le(&w, 2)) return false;
    if (w == 0xFFFE) {
      if (!wide_allowed) return false;
      *wide = true;
      uint64_t b;
      if (!Le(&b, 1)) return false;
      if (b < 0xFF) return *n = b, true;
      return LongLength(n, wide, false);
    }
    if (w < 0xFFFF) return *n = w, true;
    return Le(n, 4);
  }
  bool String(std::string* out) {
    uint64_t n;
    bool wide = false;
    if (!Le(&n, 1)) return false;
    if (n == 0xFF && !LongLength(&n, &wide, true)) return false;
    const uint64_t bytes = wide ? n * 2 : n;
    if (bytes > d.size() - i) return false;
    out->clear();
    for (uint64_t k = 0; k < n; ++k) {
      if (!wide) {
        *out += d[i + k];
        continue;
      }
      // A wide character outside one byte has no narrow form here.
      const unsigned c = static_cast<uint8_t>(d[i + 2 * k]) | static_cast<uint8_t>(d[i + 2 * k + 1]) << 8;
      *out += c < 0x100 ? static_cast<char>(c) : '?';
    }
    i += bytes;
    return true;
  }
};

// The emulation of the one-line form: the digit after "RF" in the first
// 30 bytes, 0 to 7; else 1.
int OneLineEmulation(std::string_view head) {
  head = head.substr(0, 30);
  const size_t rf = head.find("RF");
  if (rf == std::string_view::npos || rf + 2 >= head.size()) return kEmulVT100;
  const char c = head[rf + 2];
  return c >= '0' && c <= '7' ? c - '0' : kEmulVT100;
}

// Whether `bytes` are one line of text: no control character but a tab,
// and a line end only at the very end.
bool OneLineOfText(std::string_view bytes) {
  if (bytes.ends_with("\r\n")) bytes.remove_suffix(2);
  else if (bytes.ends_with('\n')) bytes.remove_suffix(1);
  return std::none_of(bytes.begin(), bytes.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && c != '\t') || u == 0x7F;
  });
}

// The .scn attribute of an input field: shown as typed is "40" ("48" when
// intensified), non-display "4C".
int ScnAttribute(uint8_t flags) {
  if (!(flags & kFieldShown)) return 0x4C;
  return (flags & kFieldIntensified) ? 0x48 : 0x40;
}

// Field flags from a captured attribute.
uint8_t FlagsOf(int attr) {
  if (!(attr & 0x40)) return 0;
  switch (attr & 0x0C) {
    case 0x08: return kFieldInput | kFieldShown | kFieldIntensified;
    case 0x0C: return kFieldInput;
    default: return kFieldInput | kFieldShown;
  }
}

}  // namespace

std::string PlomberModel::ProjectFileCause(std::string_view bytes) {
  if (bytes.empty() || OneLineOfText(bytes)) return {};
  std::string tag, mfg, model;
  ArchiveReader tagged{bytes};
  if (tagged.String(&tag) && tag == kTag) return {};
  ArchiveReader whole{bytes};
  if (whole.String(&tag) && whole.String(&mfg) && whole.String(&model) && whole.i == bytes.size()) return {};
  return "not a screen-format project file: neither three archive strings nor one line of text such as \"" +
         std::string(kTag) + "5\"";
}

bool PlomberModel::OpenableSet(const std::string& path, std::string* refusal) {
  auto refuse = [refusal](std::string text) {
    if (refusal) *refusal = std::move(text);
    return false;
  };
  const std::array<std::string, 3> files = SetFiles(path);
  std::string bytes;
  std::error_code ec;
  if (files[0] == path) {
    const std::string head = "Can not open project file " + path;
    if (!plat::read_file(path, bytes, ec)) return refuse(head + plat::cause_line(ec));
    if (const std::string why = ProjectFileCause(bytes); !why.empty()) return refuse(head + plat::cause_line(why));
  }
  const std::string head = "Can not open screen input object file " + files[1];
  std::string why;
  if (!plat::read_file(files[1], bytes, ec)) return refuse(head + plat::cause_line(ec));
  if (!scn_file_readable(bytes, &why)) return refuse(head + plat::cause_line(why));
  return true;
}

std::string PlomberModel::BasePath(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  const bool in_name = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return in_name ? path.substr(0, dot) : path;
}

namespace {

// One piece of a .scn line as the codec cuts a file (scn_line_pieces).
struct Piece {
  size_t line, offset, length;
};

// The pieces of every line of `k`, in order.
std::vector<Piece> Pieces(const plat::KeptLines& k) {
  std::vector<Piece> out;
  for (size_t i = 0; i < k.size(); ++i) {
    // The codec cuts the line before its line feed, carriage return included.
    const std::string line = k.text(i) + (k.end(i) == "\r\n" ? "\r" : "");
    for (const scn_piece& p : scn_line_pieces(line)) out.push_back({i, p.offset, p.length});
  }
  return out;
}

std::string_view PieceText(const plat::KeptLines& k, const Piece& p) {
  return std::string_view(k.text(p.line)).substr(p.offset, p.length);
}

// A cell's character in the file: a blank cell a blank, a dash cell "-".
char FileChar(uint8_t cell) {
  if (cell == kBlankCell || cell == kInputCell) return ' ';
  if (cell == kDashCell) return '-';
  return static_cast<char>(cell);
}

}  // namespace

int PlomberModel::ReadScreens(const std::string& scn_path) {
  std::string data;
  if (!plat::read_file(scn_path, data)) {
    if (message) message("Can not open screen input object file " + scn_path);
    return -1;
  }
  // Screens already here were not read from this file.
  for (auto& screen : screens_) screen->scn_read.reset();
  captures_file = CapturesRead();
  captures_file.present = true;
  captures_file.lines = plat::KeptLines(data);
  const plat::KeptLines& k = captures_file.lines;
  // The screen entries as the codec cuts the file: a header piece opens
  // one; the pieces before the first header belong to no screen.
  std::vector<std::vector<Piece>> entries;
  for (const Piece& p : Pieces(k)) {
    if (scn_is_header(PieceText(k, p))) entries.emplace_back();
    if (!entries.empty()) entries.back().push_back(p);
  }
  for (const std::vector<Piece>& pieces : entries) {
    std::string entry;
    for (const Piece& p : pieces) entry.append(PieceText(k, p)).append("\n");
    scn_screen s;
    // Parsed, the entry's lines are its header, one line per field and the
    // rows, one piece each.
    const bool mapped = scn_parse(entry, &s);
    if (!mapped) {
      // A field line with numbers out of range: the screen keeps its rows
      // and loses its fields, so later screens keep their places.
      std::string rows;
      for (const Piece& p : pieces)
        if (!scn_is_field(PieceText(k, p))) rows.append(PieceText(k, p)).append("\n");
      scn_parse(rows, &s);
    }
    HostScreen* screen = AddScreen();
    std::string cells;
    for (const std::string& row : s.rows)
      for (char c : row) {
        if (c == ' ' || c == '\r' || c == '\n' || c == '\t') cells += static_cast<char>(kBlankCell);
        else if (c == '-') cells += static_cast<char>(kDashCell);
        else cells += c;
      }
    const size_t row_cells = cells.size();
    cells.resize(static_cast<size_t>(screen->CellCount()), static_cast<char>(kBlankCell));
    screen->Text() = cells;
    ScnScreenRead& r = screen->scn_read.make();
    r.header = pieces.front().line;
    r.last = pieces.back().line;
    captures_file.screens.emplace_back(r.header, r.last);
    r.number = s.number;
    r.rows = screen->Rows();
    r.columns = screen->Columns();
    r.cells = cells;
    r.input.assign(cells.size(), false);
    r.mapped = mapped;
    r.last_field_line = r.header;
    r.whole_rows = row_cells == cells.size();
    if (r.mapped) {
      int cell = 0;
      for (size_t j = 1 + s.fields.size(); j < pieces.size(); ++j) {
        const Piece& p = pieces[j];
        r.row_pieces.push_back({p.line, p.offset, p.length, cell});
        cell += static_cast<int>(p.length);
      }
    }
    for (size_t j = 0; j < s.fields.size(); ++j) {
      const scn_field& sf = s.fields[j];
      if (r.mapped) r.last_field_line = pieces[1 + j].line;
      if (!screen->HasCell(sf.pos)) continue;  // no cell of this screen
      ScreenField* f = screen->AddField();
      f->column = static_cast<uint8_t>(sf.pos % screen->Columns());
      f->row = static_cast<uint8_t>(sf.pos / screen->Columns());
      f->position = static_cast<int>(sf.pos);
      f->length = static_cast<uint8_t>(std::min(sf.len, 255));
      f->flags = FlagsOf(sf.attr);
      if (f->flags & kFieldInput)
        for (int p = f->position; p < std::min(screen->CellCount(), f->position + f->length); ++p)
          r.input[static_cast<size_t>(p)] = true;
      if (r.mapped)
        r.fields.push_back({pieces[1 + j].line, f->serial.value(), sf.index, f->position, f->length, f->flags});
    }
  }
  return 0;
}

std::string PlomberModel::ScreensText() const {
  return captures_file.present ? KeptScreensText() : NewScreensText();
}

namespace {

// The .scn field line of an input field.
std::string ScnFieldLine(int index, const ScreenField& f, int attr) {
  char line[64];
  std::snprintf(line, sizeof line, "@F %d,%d,%d,%02X;", index, f.position, f.length, attr & 0xFF);
  return line;
}

// Whether a screen's field goes to the .scn: a captured input field (a
// field defined in the editor lives in the .tsf, and listed here too it
// would come back twice).
bool Captured(const ScreenField& f) { return (f.flags & kFieldInput) && !(f.flags & kFieldUserDefined); }

// The rows of a screen in the file's form, `columns` characters each.
std::vector<std::string> RowsOf(const std::string& chars, int columns) {
  std::vector<std::string> rows;
  for (size_t at = 0; at < chars.size(); at += static_cast<size_t>(columns))
    rows.push_back(chars.substr(at, static_cast<size_t>(columns)));
  return rows;
}

}  // namespace

std::string PlomberModel::NewScreensText() const {
  std::vector<std::string> entries;
  int number = 0;
  for (auto& screen : screens_) {
    std::vector<scn_field> fields;
    for (auto& f : screen->Fields())
      if (Captured(*f))
        fields.push_back({static_cast<int>(fields.size()), f->position, f->length, ScnAttribute(f->flags)});
    std::string chars = screen->Text();
    chars.resize(static_cast<size_t>(screen->CellCount()), static_cast<char>(kBlankCell));
    for (char& c : chars) c = FileChar(static_cast<uint8_t>(c));
    entries.push_back(scn_text(scn_from_cells(number++, fields, reinterpret_cast<const uint8_t*>(chars.data()),
                                              screen->CellCount(), screen->Columns(), scn_cells::blank_nul)));
  }
  return scn_file_text(entries);
}

// The captured screens of a document opened from them: each screen's
// lines as read while its cells and captured fields are as read; a changed
// field line or row rewritten, a removed screen's lines gone, a new
// screen's entry added after the last screen read. The characters under an
// input field (the page window paints them as the field's cells) stay the
// capture's.
std::string PlomberModel::KeptScreensText() const {
  plat::KeptLines k = captures_file.lines;
  std::vector<size_t> claimed;
  size_t anchor = kNoLine;  // the last line of the last screen read
  int number = -1;          // the number of the screen before
  for (auto& screen : screens_) {
    const ScnScreenRead* r = screen->scn_read.get();
    const int cells = screen->CellCount();
    std::string chars(static_cast<size_t>(cells), ' ');
    for (int p = 0; p < cells && p < static_cast<int>(screen->Text().size()); ++p) {
      const auto c = static_cast<uint8_t>(screen->Text()[size_t(p)]);
      const bool captured = r && c == kInputCell && static_cast<size_t>(p) < r->input.size() && r->input[size_t(p)];
      chars[size_t(p)] = captured ? FileChar(static_cast<uint8_t>(r->cells[size_t(p)])) : FileChar(c);
    }
    if (!r || r->header == kNoLine) {
      // A new screen: the writer's entry.
      std::vector<scn_field> fields;
      for (auto& f : screen->Fields())
        if (Captured(*f))
          fields.push_back({static_cast<int>(fields.size()), f->position, f->length, ScnAttribute(f->flags)});
      const std::string entry = scn_text(scn_from_cells(++number, fields, reinterpret_cast<const uint8_t*>(chars.data()),
                                                        cells, screen->Columns(), scn_cells::blank_nul));
      for (size_t at = 0; at < entry.size();) {
        const size_t nl = entry.find('\n', at);
        std::string line = entry.substr(at, nl - at);
        if (anchor == kNoLine) k.append(std::move(line));
        else k.insert_after(anchor, std::move(line));
        at = nl + 1;
      }
      continue;
    }
    claimed.push_back(r->header);
    number = r->number;
    anchor = r->last;
    const bool same_size = screen->Rows() == r->rows && screen->Columns() == r->columns;
    bool cells_changed = !same_size;
    for (int p = 0; !cells_changed && p < cells; ++p)
      cells_changed = chars[size_t(p)] != FileChar(static_cast<uint8_t>(r->cells[size_t(p)]));
    // Field lines: each read one kept while its field is as read.
    struct FieldEdit {
      size_t line;
      std::optional<std::string> text;  // none: erased
    };
    std::vector<FieldEdit> edits;
    std::vector<uint64_t> listed;
    int next_index = 0;
    for (const ScnScreenRead::Field& rf : r->fields) {
      next_index = std::max(next_index, rf.index + 1);
      const ScreenField* f = nullptr;
      for (auto& g : screen->Fields())
        if (g->serial.value() == rf.field) f = g.get();
      if (f) listed.push_back(rf.field);
      if (f && f->position == rf.position && f->length == rf.length && f->flags == rf.flags) continue;
      if (f && Captured(*f)) {
        // The attribute as read while the field's kind is as read.
        std::string line = ScnFieldLine(rf.index, *f, ScnAttribute(f->flags));
        if (f->flags == rf.flags) {
          const std::string& read = k.text(rf.line);
          line = line.substr(0, line.rfind(',') + 1) + read.substr(read.rfind(',') + 1);
        }
        edits.push_back({rf.line, line});
      } else {
        edits.push_back({rf.line, std::nullopt});
      }
    }
    std::vector<std::string> added;
    for (auto& f : screen->Fields())
      if (Captured(*f) && std::find(listed.begin(), listed.end(), f->serial.value()) == listed.end())
        added.push_back(ScnFieldLine(next_index++, *f, ScnAttribute(f->flags)));
    const bool fields_changed = !edits.empty() || !added.empty();
    if (!r->mapped || !same_size) {
      if (!cells_changed && !fields_changed) continue;
      // Lines that do not map one to one onto cells and fields: the
      // screen's entry is written anew under its header.
      for (size_t i = r->header + 1; i <= r->last; ++i) k.erase(i);
      int index = 0;
      for (auto& f : screen->Fields())
        if (Captured(*f)) k.insert_after(r->header, ScnFieldLine(index++, *f, ScnAttribute(f->flags)));
      for (std::string& row : RowsOf(chars, screen->Columns())) k.insert_after(r->header, std::move(row));
      continue;
    }
    for (const FieldEdit& fe : edits) {
      if (fe.text) k.replace(fe.line, *fe.text);
      else k.erase(fe.line);
    }
    for (const std::string& line : added) k.insert_after(r->last_field_line, line);
    if (!cells_changed) continue;
    if (!r->whole_rows) {
      // Rows that give more or fewer cells than the screen holds: written
      // anew after the field lines.
      for (const ScnScreenRead::Row& row : r->row_pieces) k.erase(row.line);
      for (std::string& row : RowsOf(chars, screen->Columns())) k.insert_after(r->last_field_line, std::move(row));
      continue;
    }
    // Each row line whose cells changed takes them; its other pieces stay.
    for (size_t j = 0; j < r->row_pieces.size();) {
      const size_t line = r->row_pieces[j].line;
      std::string text = k.text(line);
      bool changed = false;
      for (; j < r->row_pieces.size() && r->row_pieces[j].line == line; ++j) {
        const ScnScreenRead::Row& row = r->row_pieces[j];
        for (size_t c = 0; c < row.length; ++c) {
          const int p = row.cell + static_cast<int>(c);
          if (p >= cells || chars[size_t(p)] == FileChar(static_cast<uint8_t>(r->cells[size_t(p)]))) continue;
          text[row.offset + c] = chars[size_t(p)];
          changed = true;
        }
      }
      if (changed) k.replace(line, text);
    }
  }
  // The screens removed: their lines go.
  for (const auto& [header, last] : captures_file.screens)
    if (std::find(claimed.begin(), claimed.end(), header) == claimed.end())
      for (size_t i = header; i <= last; ++i) k.erase(i);
  return k.bytes();
}

std::array<std::string, 3> PlomberModel::SetFiles(const std::string& path) {
  const std::string base = BasePath(path);
  const bool capture = path.size() > 4 && path.compare(path.size() - 4, 4, ".scn") == 0 &&
                       path.find('/', path.size() - 4) == std::string::npos;
  return {capture ? base + ".sfm" : path, base + ".scn", base + ".tsf"};
}

bool PlomberModel::LoadProject(const std::string& path) { return ReadySet(path) && ReadProject(path); }

bool PlomberModel::ReadySet(const std::string& path) {
  // A save cut short among its renames is finished first, so that the
  // files read belong together; a set that cannot be made whole is named.
  RepairSet(SetFiles(path));
  // Files of another kind under the set's names open nothing: a save would
  // write a project over them.
  std::string refusal;
  if (OpenableSet(path, &refusal)) return true;
  if (message) message(refusal);
  return false;
}

bool PlomberModel::ReadProject(const std::string& path) {
  ForgetFiles();
  strings_read = false;
  maker.clear();
  terminal.clear();
  const std::array<std::string, 3> files = SetFiles(path);
  std::string data;
  if (!plat::read_file(path, data)) return false;
  // A captured-screen file opened directly holds no project strings:
  // read as such, its text would become the maker and model.
  const bool capture = files[0] != path;
  ArchiveReader ar{data};
  std::string tag, mfg, model;
  if (!capture && ar.String(&tag) && ar.String(&mfg) && ar.String(&model)) {
    maker = std::move(mfg);
    terminal = std::move(model);
    strings_read = true;
  } else {
    emulation = OneLineEmulation(data);
  }
  const std::string base = BasePath(path);
  if (ReadScreens(base + ".scn") != 0) return false;
  std::error_code ec;
  if (std::filesystem::exists(base + ".tsf", ec) && !ParseParams(base + ".tsf")) {
    if (message) message("Error loading parameter file.");
  }
  if (!capture) {
    project_file.present = true;
    project_file.bytes = std::move(data);
    project_file.strings = strings_read;
    project_file.maker = maker;
    project_file.terminal = terminal;
    project_file.emulation = emulation;
  }
  return true;
}

// The project file read is written back as it was while what it says is
// unchanged: the maker and model of the archive form, the emulation (and
// no maker or model given since) of the one-line form.
std::string PlomberModel::ProjectText() const {
  const ProjectRead& r = project_file;
  if (r.present && maker == r.maker && terminal == r.terminal && (r.strings || emulation == r.emulation))
    return r.bytes;
  std::string project;
  PutString(project, kTag);
  PutString(project, maker);
  PutString(project, terminal);
  return project;
}

bool PlomberModel::SaveProject(const std::string& path) {
  const std::array<std::string, 3> files = SetFiles(path);
  const std::string project = ProjectText();
  std::string params;
  if (!ParamsText(&params)) {
    if (message) message("Error writing parameter file.");
    return false;
  }
  const std::string screens = ScreensText();
  const plat::FileContents set[] = {{files[0], project}, {files[1], screens}, {files[2], params}};
  std::error_code ec;
  size_t failed = 0;
  if (!plat::replace_file_set(set, ec, &failed)) {
    // The commit record is the project file's own: one that cannot be
    // written is the project file not created.
    if (message) {
      const std::string why = plat::cause_line(ec);
      if (failed == 1) message("Can not create screen input object file " + files[1] + why);
      else if (failed == 2) message("Error writing parameter file." + plat::cause_line(files[2], ec));
      else message("Can not create project file " + files[0] + why);
    }
    return false;
  }
  ReportOverfullPages();
  return true;
}

void PlomberModel::RepairSet(const std::array<std::string, 3>& files) {
  const std::filesystem::path set[] = {files[0], files[1], files[2]};
  const plat::FileSetRepair r = plat::repair_file_set(set);
  if (r.mixed && message)
    message("The last save of this screen format did not finish and its files may not belong together:\n" +
            files[0] + "\n" + files[1] + "\n" + files[2] + plat::cause_line(r.ec));
}

}  // namespace plomber
