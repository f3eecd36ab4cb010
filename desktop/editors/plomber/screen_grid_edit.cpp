// The editing operations of a screen grid (see the block "Editing
// operations" in plomber_model.h): what typing, deleting, pasting, dragging,
// resizing and deleting fields do to a host screen's or terminal page's
// cells and fields, and the colour of each cell. ScreenEditCtrl only turns
// keys and the mouse into these calls and paints; so every rule here is
// checked without a window.
//
// Fields are runs of cells [position, position + length). A field that loses
// cells is shrunk with ShrinkTo, which sends an emptied field through the
// owner's RemoveField (a host screen then drops the terminal fields and the
// ident rule that refer to it), so no reference outlives its field.
#include <algorithm>

#include "plomber_model.h"

namespace plomber {

namespace {
constexpr int kMaxFieldLength = 255;  // a field's length is one byte
}  // namespace

uint8_t ScreenGrid::CellOf(char c) {
  if (c == ' ' || c == '\r' || c == '\n' || c == '\t') return kBlankCell;
  if (c == '-') return kDashCell;
  return static_cast<uint8_t>(c);
}

std::vector<ScreenField*> ScreenGrid::FieldPointers() const {
  std::vector<ScreenField*> out;
  for (auto& f : fields_) out.push_back(f.get());
  return out;
}

void ScreenGrid::Place(ScreenField* f, int position, int length) {
  const int old_position = f->position;
  length = std::clamp(length, 0, kMaxFieldLength);
  // The text follows the cells it stood for.
  if (!f->text.empty()) {
    const int skip = position - old_position;
    if (skip > 0) f->text.erase(0, std::min<size_t>(f->text.size(), size_t(skip)));
    if (f->text.size() > size_t(length)) f->text.resize(size_t(length));
  }
  f->position = static_cast<int>(position);
  f->row = static_cast<uint8_t>(columns_ > 0 ? position / columns_ : 0);
  f->column = static_cast<uint8_t>(columns_ > 0 ? position % columns_ : 0);
  f->length = static_cast<uint8_t>(length);
}

bool ScreenGrid::ShrinkTo(ScreenField* f, int start, int end) {
  if (end <= start) {
    RemoveField(f);
    return false;
  }
  Place(f, start, end - start);
  return true;
}

ScreenGrid::CellColour ScreenGrid::ColourAt(int position) const {
  if (position < 0 || position >= CellCount()) return CellColour::kBlank;
  if (const ScreenField* f = FieldAt(position)) {
    const bool first = position == f->position;
    if (f->ident) return first ? CellColour::kIdentFirst : CellColour::kIdentInput;
    if (f->flags & kFieldInput) {
      if (first) return CellColour::kInputFirst;
      return f->used ? CellColour::kInputUsed : CellColour::kInputUnused;
    }
    return CellColour::kDisplay;
  }
  if (IdentCovers(position)) return CellColour::kIdentRule;
  const uint8_t c = static_cast<uint8_t>(text_[size_t(position)]);
  return c == kBlankCell || c == kInputCell ? CellColour::kBlank : CellColour::kText;
}

std::string ScreenGrid::Cells(int start, int end) const {
  start = std::clamp(start, 0, CellCount());
  end = std::clamp(end, start, CellCount());
  return text_.substr(size_t(start), size_t(end - start));
}

bool ScreenGrid::SelectionHoldsField(int start, int end) const {
  if (end <= start) return FieldAt(start) != nullptr;
  for (int p = std::max(0, start); p < std::min(end, CellCount()); ++p)
    if (FieldAt(p)) return true;
  return false;
}

bool ScreenGrid::SelectionWithinOneField(int start, int end) const {
  const ScreenField* first = FieldAt(start);
  return first && first == FieldAt(end <= start ? start : end - 1);
}

bool ScreenGrid::CanCopy(int start, int end) const { return end > start && !SelectionHoldsField(start, end); }

ScreenField* ScreenGrid::NewField(int start, int end, uint8_t flags) {
  start = std::clamp(start, 0, CellCount());
  end = std::clamp(end, start, std::min(CellCount(), start + kMaxFieldLength));
  // Fields never share a cell (the commands offer no such range either).
  if (end <= start || SelectionHoldsField(start, end)) return nullptr;
  ScreenField* f = AddField();
  Place(f, start, end - start);
  f->flags = flags;
  return f;
}

ScreenField* ScreenGrid::AddInputField(int start, int end) {
  ScreenField* f = NewField(start, end, kFieldInput | kFieldShown);
  ColourField(f);
  return f;
}

ScreenField* ScreenGrid::AddDisplayField(int start, int end) {
  ScreenField* f = NewField(start, end, kFieldUserDefined | kFieldShown);
  if (f) f->text = Cells(f->position, f->position + f->length);
  return f;
}

void ScreenGrid::ColourField(ScreenField* f) {
  if (!f || f->length < 1 || !(f->flags & kFieldInput)) return;
  const int end = std::min(CellCount(), f->position + f->length);
  for (int p = std::max(0, int(f->position)); p < end; ++p) text_[size_t(p)] = char(kInputCell);
}

void ScreenGrid::ColourFields() {
  for (ScreenField* f : FieldPointers()) ColourField(f);
}

void ScreenGrid::TypeCell(int position, uint8_t cell) {
  if (position < 0 || position >= CellCount()) return;
  text_[size_t(position)] = char(cell);
  ScreenField* f = FieldAt(position);
  if (!f) {
    RemoveIdentAt(position);
    return;
  }
  const int start = f->position, end = f->position + f->length;
  const bool inside = position > start && position < end - 1;
  const bool kept = position == start ? ShrinkTo(f, start + 1, end) : ShrinkTo(f, start, end - 1);
  if (!kept) return;
  if (inside) text_[size_t(end - 1)] = char(kBlankCell);
  ColourField(f);
}

void ScreenGrid::BlankCells(int start, int end) {
  start = std::clamp(start, 0, CellCount());
  end = std::clamp(end, start, CellCount());
  if (end <= start) return;
  for (int p = start; p < end; ++p) {
    text_[size_t(p)] = char(kBlankCell);
    if (!FieldAt(p)) RemoveIdentAt(p);
  }
  for (ScreenField* f : FieldPointers()) {
    const int fs = f->position, fe = f->position + f->length;
    const int lost = std::min(fe, end) - std::max(fs, start);
    if (lost <= 0) continue;
    const bool input = f->flags & kFieldInput;
    // The field keeps its place unless its first cells went.
    const bool kept = start <= fs ? ShrinkTo(f, end, fe) : ShrinkTo(f, fs, fe - lost);
    if (!input) continue;
    // Input cells that are no longer the field's become blank.
    for (int p = fs; p < fe; ++p)
      if (!kept || !f->Contains(p)) text_[size_t(p)] = char(kBlankCell);
    if (kept) ColourField(f);
  }
}

int ScreenGrid::OverwriteCells(int at, const std::string& cells) {
  if (at < 0 || at >= CellCount() || columns_ < 1) return 0;
  const int line_end = (at / columns_ + 1) * columns_;
  const int n = std::min<int>(int(cells.size()), line_end - at);
  if (n <= 0) return 0;
  const int end = at + n;
  for (int p = at; p < end; ++p)
    if (!FieldAt(p)) RemoveIdentAt(p);
  std::vector<ScreenField*> cut;  // input fields to mark again
  std::vector<std::pair<int, int>> blank;
  for (ScreenField* f : FieldPointers()) {
    const int fs = f->position, fe = f->position + f->length;
    if (fs < at && at < fe) {
      // Cut at the insertion point; what was after the written cells goes.
      if (end < fe) blank.emplace_back(end, fe);
      if (ShrinkTo(f, fs, at)) cut.push_back(f);
    } else if (fs < end && at < fe) {
      if (ShrinkTo(f, end, fe)) cut.push_back(f);
    }
  }
  for (int p = 0; p < n; ++p) text_[size_t(at + p)] = cells[size_t(p)];
  for (auto [s, e] : blank)
    for (int p = s; p < e; ++p) text_[size_t(p)] = char(kBlankCell);
  for (ScreenField* f : cut) ColourField(f);
  // Runs of input-field cells written become input fields.
  for (int p = at; p < end;) {
    if (uint8_t(text_[size_t(p)]) != kInputCell) {
      ++p;
      continue;
    }
    int q = p;
    while (q < end && uint8_t(text_[size_t(q)]) == kInputCell) ++q;
    AddInputField(p, q);
    p = q;
  }
  return n;
}

bool ScreenGrid::MoveCells(int start, int end, int to) {
  const int count = CellCount();
  start = std::clamp(start, 0, count);
  end = std::clamp(end, start, count);
  if (end <= start || to < 0 || to >= count || (to >= start && to <= end)) return false;
  const int n = std::min(end - start, count - to);
  const std::string dropped = text_.substr(size_t(start), size_t(n));
  const int drop_end = to + n;

  struct Moving {
    ScreenField* f;
    int offset, length;
  };
  std::vector<Moving> moving;
  for (ScreenField* f : FieldPointers())
    if (f->position >= start && f->position < end) moving.push_back({f, f->position - start, f->length});
  auto is_moving = [&](const ScreenField* f) {
    return std::any_of(moving.begin(), moving.end(), [f](const Moving& m) { return m.f == f; });
  };

  // The source is blank again; the moving fields' old cells with it.
  for (int p = start; p < end; ++p) text_[size_t(p)] = char(kBlankCell);
  for (const Moving& m : moving)
    if (m.f->flags & kFieldInput)
      for (int p = m.f->position; p < std::min(count, m.f->position + m.length); ++p)
        text_[size_t(p)] = char(kBlankCell);
  // Fields that only partly lay in the source lose those cells.
  for (ScreenField* f : FieldPointers()) {
    if (is_moving(f)) continue;
    const int fs = f->position, fe = f->position + f->length;
    if (fe <= start || fs >= end) continue;
    const bool input = f->flags & kFieldInput;
    const bool kept = ShrinkTo(f, fs, start);
    if (input)
      for (int p = kept ? start : fs; p < fe; ++p) text_[size_t(p)] = char(kBlankCell);
  }
  // A field at the drop place goes; its cells the text does not cover
  // become blank.
  bool field_there = false;
  for (ScreenField* f : FieldPointers()) {
    if (is_moving(f)) continue;
    const int fs = f->position, fe = f->position + f->length;
    if (fe <= to || fs >= drop_end) continue;
    field_there = true;
    RemoveField(f);
    for (int p = fs; p < fe; ++p)
      if (p < to || p >= drop_end) text_[size_t(p)] = char(kBlankCell);
  }
  if (!field_there) RemoveIdentAt(to);
  text_.replace(size_t(to), size_t(n), dropped);

  // The moved fields, cut at their row's end; other fields give up the
  // cells a moved one lands on.
  for (const Moving& m : moving) {
    const int ns = to + m.offset;
    if (ns >= count) {
      RemoveField(m.f);
      continue;
    }
    const int row_end = (ns / columns_ + 1) * columns_;
    const int ne = std::min(ns + m.length, row_end);
    Place(m.f, ns, ne - ns);
    // Input cells dropped past the cut are no field's.
    for (int p = ne; p < std::min(ns + m.length, drop_end); ++p)
      if (uint8_t(text_[size_t(p)]) == kInputCell) text_[size_t(p)] = char(kBlankCell);
    for (ScreenField* o : FieldPointers()) {
      if (o == m.f || is_moving(o)) continue;
      const int os = o->position, oe = o->position + o->length;
      if (oe <= ns || os >= ne) continue;
      if (os < ns) ShrinkTo(o, os, ns);
      else ShrinkTo(o, ne, oe);
    }
    ColourField(m.f);
  }
  return true;
}

void ScreenGrid::Resize(int rows, int columns) {
  if (rows < 1 || columns < 1 || rows > 255 || columns > 255) return;
  if (rows == rows_ && columns == columns_) return;
  const int old_columns = columns_;
  // Fields with a cell in a row that goes, or starting in a column that
  // goes, are removed; fields crossing the new last column are shortened.
  struct Kept {
    ScreenField* f;
    int row, column, length;
  };
  std::vector<Kept> kept;
  for (ScreenField* f : FieldPointers()) {
    const int row = f->position / old_columns, column = f->position % old_columns;
    const int last_row = (f->position + std::max(1, int(f->length)) - 1) / old_columns;
    if (last_row >= rows || column >= columns) {
      RemoveField(f);
      continue;
    }
    kept.push_back({f, row, column, std::min<int>(f->length, columns - column)});
  }
  std::string text(size_t(rows * columns), char(kBlankCell));
  for (int r = 0; r < std::min(rows, rows_); ++r)
    for (int c = 0; c < std::min(columns, old_columns); ++c)
      text[size_t(r * columns + c)] = text_[size_t(r * old_columns + c)];
  rows_ = rows;
  columns_ = columns;
  text_ = std::move(text);
  for (const Kept& k : kept) Place(k.f, k.row * columns + k.column, k.length);
}

void ScreenGrid::DeleteFields(int start, int end) {
  std::vector<ScreenField*> found;
  if (end <= start) {
    if (ScreenField* f = FieldAt(start)) found.push_back(f);
  } else {
    for (ScreenField* f : FieldPointers())
      if (f->position < end && start < f->position + f->length) found.push_back(f);
  }
  for (ScreenField* f : found) {
    if (!HasField(f)) continue;  // went with another one
    const bool input = f->flags & kFieldInput;
    const int fs = std::max(0, int(f->position)), fe = std::min(CellCount(), f->position + f->length);
    RemoveField(f);
    if (input)
      for (int p = fs; p < fe; ++p) text_[size_t(p)] = char(kBlankCell);
  }
}

ScreenField* ScreenGrid::SplitField(ScreenField* f, int at) {
  auto it = std::find_if(fields_.begin(), fields_.end(), [f](const auto& p) { return p.get() == f; });
  if (it == fields_.end() || at <= f->position || at >= f->position + f->length) return nullptr;
  const int end = f->position + f->length;
  ScreenField* rest = fields_.insert(std::next(it), std::make_unique<ScreenField>(*f))->get();
  Place(f, f->position, at - f->position);
  Place(rest, at, end - at);
  return rest;
}

void ScreenGrid::InsertOverflow(int extra, int at, const std::string& edited) {
  if (extra <= 0 || at < 0 || size_t(at) >= edited.size()) return;
  OverwriteCells(at, edited.substr(size_t(at), size_t(extra)));
}

// A text rule or the blank-screen rule shows its cells in red.
bool HostScreen::IdentCovers(int position) const {
  for (auto& r : Rules())
    if ((r->flags == kIdentText && r->Contains(position)) || r->flags == kIdentBlankScreen) return true;
  return false;
}

}  // namespace plomber
