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
// first 30 bytes is the emulation when it is 0 to 7, else 1).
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
#include <filesystem>
#include <fstream>
#include <iterator>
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

bool ReadWhole(const std::string& path, std::string* out) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

std::string PlomberModel::BasePath(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  const bool in_name = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return in_name ? path.substr(0, dot) : path;
}

int PlomberModel::ReadScreens(const std::string& scn_path) {
  std::string data;
  if (!ReadWhole(scn_path, &data)) {
    if (message) message("Can not open screen input object file " + scn_path);
    return -1;
  }
  for (const std::string& entry : scn_split(data)) {
    const std::string_view head(entry.data(), std::min(entry.find('\n'), entry.size()));
    if (!scn_is_header(head)) continue;  // lines before the first screen
    scn_screen s;
    if (!scn_parse(entry, &s)) {
      // A field line with numbers out of range: the screen keeps its rows
      // and loses its fields, so later screens keep their places.
      std::string rows;
      size_t at = head.size() + 1;
      rows.assign(head);
      rows += '\n';
      while (at < entry.size()) {
        const size_t nl = std::min(entry.find('\n', at), entry.size());
        const std::string_view line(entry.data() + at, nl - at);
        if (!scn_is_field(line)) rows.append(line).append("\n");
        at = nl + 1;
      }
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
    cells.resize(static_cast<size_t>(screen->CellCount()), static_cast<char>(kBlankCell));
    screen->Text() = std::move(cells);
    for (const scn_field& sf : s.fields) {
      if (sf.pos < 0 || sf.pos >= screen->CellCount()) continue;  // no cell of this screen
      ScreenField* f = screen->AddField();
      f->column = static_cast<uint8_t>(sf.pos % screen->Columns());
      f->row = static_cast<uint8_t>(sf.pos / screen->Columns());
      f->position = static_cast<int>(sf.pos);
      f->length = static_cast<uint8_t>(std::min(sf.len, 255));
      f->flags = FlagsOf(sf.attr);
    }
  }
  return 0;
}

std::string PlomberModel::ScreensText() const {
  std::vector<std::string> entries;
  int number = 0;
  for (auto& screen : screens_) {
    std::vector<scn_field> fields;
    // Captured input fields only: a field defined in the editor lives in
    // the .tsf, and listed here too it would come back twice.
    for (auto& f : screen->Fields())
      if ((f->flags & kFieldInput) && !(f->flags & kFieldUserDefined))
        fields.push_back({static_cast<int>(fields.size()), f->position, f->length, ScnAttribute(f->flags)});
    std::string chars = screen->Text();
    chars.resize(static_cast<size_t>(screen->CellCount()), static_cast<char>(kBlankCell));
    for (char& c : chars) {
      const auto u = static_cast<uint8_t>(c);
      if (u == kBlankCell || u == kInputCell) c = ' ';
      else if (u == kDashCell) c = '-';
    }
    entries.push_back(scn_text(scn_from_cells(number++, fields, reinterpret_cast<const uint8_t*>(chars.data()),
                                              screen->CellCount(), screen->Columns(), scn_cells::blank_nul)));
  }
  return scn_file_text(entries);
}

std::array<std::string, 3> PlomberModel::SetFiles(const std::string& path) {
  const std::string base = BasePath(path);
  const bool capture = path.size() > 4 && path.compare(path.size() - 4, 4, ".scn") == 0 &&
                       path.find('/', path.size() - 4) == std::string::npos;
  return {capture ? base + ".sfm" : path, base + ".scn", base + ".tsf"};
}

bool PlomberModel::LoadProject(const std::string& path) {
  strings_read = false;
  maker.clear();
  terminal.clear();
  // A save cut short among its renames is finished first, so that the
  // files read belong together; a set that cannot be made whole is named.
  const std::array<std::string, 3> files = SetFiles(path);
  RepairSet(files);
  std::string data;
  if (!ReadWhole(path, &data)) return false;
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
  return true;
}

bool PlomberModel::SaveProject(const std::string& path) {
  const std::array<std::string, 3> files = SetFiles(path);
  std::string project;
  PutString(project, kTag);
  PutString(project, maker);
  PutString(project, terminal);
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
      else if (failed == 2) message("Error writing parameter file." + why);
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
