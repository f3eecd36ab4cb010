// The screen-format editor's commands on the model (see format_commands.h).
#include "format_commands.h"

#include <algorithm>
#include <iterator>
#include <set>

namespace plomber {

namespace {
// Terminal fields of the page that show a host field (those the hand-held
// reads; unlinked ones are not written).
int LinkedCount(const TerminalPage& page) {
  return static_cast<int>(std::count_if(page.Fields().begin(), page.Fields().end(),
                                        [](const auto& f) { return f->host_field != nullptr; }));
}

// The link runs one way, from the terminal field to the host field, so finding where a host field
// is shown means searching the pages. The host's mark only caches that search; RefreshUsed
// rebuilds it after deletions.
void Link(ScreenField* terminal, ScreenField* host) {
  terminal->host_field = host;
  terminal->used = 1;
  host->used = 1;
}
}  // namespace

// Steps by index in kFontSizes. A size that is not in the table, or a step that would leave it,
// returns the size unchanged rather than the nearest end: at index 0, a step of -1 gives -1 and
// the size stays.
int FontStep(int now, int step) {
  const auto* begin = std::begin(kFontSizes);
  const auto* end = std::end(kFontSizes);
  const auto* it = std::find(begin, end, now);
  if (it == end) return now;
  const long at = (it - begin) + step;
  return at < 0 || at >= long(std::size(kFontSizes)) ? now : kFontSizes[at];
}

bool CanNewScreen(const PlomberModel& doc) { return doc.ScreenCount() < kMaxHandheldScreens; }
bool CanNewPage(const HostScreen& screen) { return screen.PageCount() < kMaxPages; }
bool HasPageKeys(int emulation) { return emulation == kEmul3270 || emulation == kEmul5250; }

namespace {
// The selection Add Ident works on: an empty one inside a field counts as
// that field's cell. `blank_screen` is set for an empty one outside fields.
bool IdentSelection(const HostScreen& screen, int& start, int& end, bool& blank_screen) {
  // Both bounds are changed in place. An empty selection at 5 inside a field becomes 5 to 6;
  // clamping lets start equal the cell count, which is why that is tested before FieldAt.
  blank_screen = false;
  const int cells = screen.CellCount();
  start = std::clamp(start, 0, cells);
  end = std::clamp(end, start, cells);
  if (end == start) {
    if (start < cells && screen.FieldAt(start)) {
      end = start + 1;
    } else {
      blank_screen = true;
      return true;
    }
  }
  return true;
}
}  // namespace

// The bounds are taken by value, so the adjustments made here do not reach the caller.
bool CanAddIdent(const HostScreen& screen, int start, int end) {
  if (static_cast<int>(screen.Rules().size()) >= kMaxRules) return false;
  bool blank_screen = false;
  IdentSelection(screen, start, end, blank_screen);
  // A blank-screen rule stands alone: it needs a screen without other rules on which every cell is
  // blank.
  if (blank_screen) {
    const std::string& t = screen.Text();
    return screen.Rules().empty() &&
           std::all_of(t.begin(), t.end(), [](char c) { return uint8_t(c) == kBlankCell; });
  }
  for (int p = start; p < end; ++p)
    if (screen.FindRule(p)) return false;
  // A selection that starts outside fields becomes a text rule and may not hold any field. One
  // that starts in a field must also end in it: with a field on cells 10 to 14, the selection 12
  // to 15 passes, but 12 to 16 fails because its last cell, 15, lies outside.
  const ScreenField* field = screen.FieldAt(start);
  if (!field) return !screen.SelectionHoldsField(start, end);
  return !(field->flags & kFieldUserDefined) && screen.FieldAt(end - 1) == field && !field->ident;
}

IdentRule* AddIdent(HostScreen& screen, int start, int end) {
  if (!CanAddIdent(screen, start, end)) return nullptr;
  bool blank_screen = false;
  IdentSelection(screen, start, end, blank_screen);
  if (blank_screen) {
    IdentRule* r = screen.AddRule();
    r->flags = kIdentBlankScreen;
    return r;
  }
  // The rule names the whole field, however little of it was selected. The assignment copies just
  // the ScreenField part, and the lines after it must stay after it, since they replace the copied
  // flags, marks and link.
  if (ScreenField* field = screen.FieldAt(start)) {
    IdentRule* r = screen.AddRule();
    static_cast<ScreenField&>(*r) = *field;
    r->flags = kIdentInputField;
    r->used = 0;
    r->ident = 0;
    r->host_field = field;
    // This mark makes CanAddIdent refuse a second rule for the field and lets RuleIn find the rule
    // from the field's cells.
    field->ident = 1;
    return r;
  }
  const int columns = std::max(1, screen.Columns());
  // A longer selection is cut to kMaxIdentText, and the text is read over the cut length. With 80
  // columns, start 165 gives row 2, column 5.
  const int length = std::min(end - start, kMaxIdentText);
  IdentRule* r = screen.AddRule();
  r->flags = kIdentText;
  r->row = static_cast<uint8_t>(start / columns);
  r->column = static_cast<uint8_t>(start % columns);
  r->position = start;
  r->length = static_cast<uint8_t>(length);
  r->text = screen.Cells(start, start + length);
  return r;
}

namespace {
// An empty selection counts as one cell, and cells outside the grid are skipped. A rule lying on a
// selected cell wins over one that is reached through a field.
IdentRule* RuleIn(const HostScreen& screen, int start, int end) {
  if (end <= start) end = start + 1;
  for (int p = std::max(0, start); p < std::min(end, screen.CellCount()); ++p)
    if (IdentRule* r = screen.FindRule(p)) return r;
  // A field that an input-field rule names is covered by that rule too.
  for (int p = std::max(0, start); p < std::min(end, screen.CellCount()); ++p)
    if (const ScreenField* f = screen.FieldAt(p); f && f->ident)
      for (auto& r : screen.Rules())
        if (r->host_field == f) return r.get();
  return nullptr;
}
}  // namespace

bool CanRemoveIdent(const HostScreen& screen, int start, int end) { return RuleIn(screen, start, end) != nullptr; }

bool RemoveIdent(HostScreen& screen, int start, int end) {
  IdentRule* r = RuleIn(screen, start, end);
  if (!r) return false;
  screen.DestroyRule(r);
  return true;
}

HostScreen* DeleteScreen(PlomberModel& doc, HostScreen* screen) {
  if (!screen) return doc.NextScreen(nullptr);
  // The only screen is emptied instead of destroyed, so the model keeps a screen and that screen
  // keeps one page.
  if (doc.ScreenCount() <= 1) {
    while (!screen->Rules().empty()) screen->DestroyRule(screen->Rules().front().get());
    while (screen->PageCount() > 1) screen->DestroyPage(screen->PrevPage(nullptr));
    if (TerminalPage* page = screen->NextPage(nullptr)) page->Clear();
    else screen->AddPage();
    screen->ScreenGrid::Clear();
    return screen;
  }
  // The screen to show is picked before the destruction, while the doomed one can still be used to
  // step to its neighbour.
  HostScreen* show = doc.NextScreen(nullptr);
  if (show == screen) show = doc.NextScreen(screen);
  doc.DestroyScreen(screen);
  return show;
}

TerminalPage* DeletePage(HostScreen& screen, TerminalPage* page) {
  if (!page) return screen.NextPage(nullptr);
  page->Clear();
  // The only page stays, emptied. On both paths the host marks are rebuilt, because the links that
  // page held are gone.
  if (screen.PageCount() <= 1) {
    RefreshUsed(screen);
    return page;
  }
  TerminalPage* show = screen.NextPage(nullptr);
  if (show == page) show = screen.NextPage(page);
  screen.DestroyPage(page);
  RefreshUsed(screen);
  return show;
}

// Only input fields are limited to one place on the terminal; a display field may be linked
// several times.
bool InputFieldInUse(const HostScreen& screen, const ScreenField* host_field) {
  return host_field && (host_field->flags & kFieldInput) && screen.FindTerminalField(host_field) != nullptr;
}

PasteResult PasteField(HostScreen& screen, TerminalPage& page, ScreenField* host, int sel_start, int sel_end,
                       ScreenField** pasted) {
  if (pasted) *pasted = nullptr;
  // The host pointer may have been kept since an earlier copy, so it must still belong to this
  // screen before it is read.
  if (!host || !screen.HasField(host)) return PasteResult::kNothing;
  if (InputFieldInUse(screen, host)) return PasteResult::kInUse;
  if (LinkedCount(page) >= kMaxPageFields) return PasteResult::kPageFull;
  const int cells = page.CellCount();
  sel_start = std::clamp(sel_start, 0, cells);
  sel_end = std::clamp(sel_end, sel_start, cells);
  if (sel_end > sel_start) page.BlankCells(sel_start, sel_end);
  const int at = sel_start;
  if (at >= cells || host->length < 1) return PasteResult::kNothing;
  ScreenField* made = nullptr;
  // Writing input cells makes the grid create the field, which is then fetched by position.
  // Display text creates none, so its field is added over the n cells written, after padding or
  // cutting the text to the host length: "ABC" with length 5 gets two blanks.
  if (host->flags & kFieldInput) {
    const int n = page.OverwriteCells(at, std::string(host->length, char(kInputCell)));
    made = n > 0 ? page.FieldAt(at) : nullptr;
    if (made) made->flags = host->flags;
  } else {
    std::string text = host->text;
    text.resize(host->length, char(kBlankCell));
    const int n = page.OverwriteCells(at, text);
    made = n > 0 ? page.AddDisplayField(at, at + n) : nullptr;
  }
  if (!made) return PasteResult::kNothing;
  Link(made, host);
  // An input field can be placed once, so the copy is used up; a display field stays available for
  // another paste.
  if (host->flags & kFieldInput) Shared().copied_field = nullptr;
  if (pasted) *pasted = made;
  return PasteResult::kPasted;
}

// Copies the block's cells in one run, then links a terminal field for each host field that starts
// in the block, as far as the drop line reaches. A refusal midway leaves the copied cells and the
// links already made.
PasteResult DropHostBlock(HostScreen& screen, TerminalPage& page, int start, int end, int drop_at) {
  const int hcells = screen.CellCount();
  start = std::clamp(start, 0, hcells);
  end = std::clamp(end, start, hcells);
  if (end <= start || drop_at < 0 || drop_at >= page.CellCount() || page.Columns() < 1) return PasteResult::kNothing;
  // Remembering the fields present before the write tells the new input fields apart, so older
  // ones are not split or relinked.
  std::set<const ScreenField*> before;
  for (auto& f : page.Fields()) before.insert(f.get());
  page.OverwriteCells(drop_at, screen.Cells(start, end));
  std::set<ScreenField*> fresh;  // the new input fields
  for (auto& f : page.Fields())
    if (!before.count(f.get()) && (f->flags & kFieldInput)) fresh.insert(f.get());

  std::vector<ScreenField*> hosts;
  for (auto& f : screen.Fields())
    if (f->position >= start && f->position < end) hosts.push_back(f.get());
  // The loop stops at the first field that does not fit, which is right only in ascending
  // position.
  std::sort(hosts.begin(), hosts.end(), [](auto* a, auto* b) { return a->position < b->position; });
  const int line = drop_at / page.Columns();
  const int line_end = (line + 1) * page.Columns();
  for (ScreenField* hf : hosts) {
    const int mapped = drop_at + (hf->position - start);
    if (mapped >= page.CellCount() || mapped / page.Columns() != line) break;
    // With 20 columns and a drop at 45, the line ends at 60. For a block 100 to 110, a host field
    // at 104 of length 15 maps to 49 and gets min(15, 11, 6) = 6 cells.
    const int length = std::min({int(hf->length), line_end - mapped, end - hf->position});
    const bool cut = length < hf->length;
    if (hf->flags & kFieldInput) {
      // The new input field over the mapped cells; input fields side by
      // side on the host made one run there, which is split at their ends.
      ScreenField* tf = page.FieldAt(mapped);
      if (!tf || !fresh.count(tf)) break;
      // The left split comes first so that tf starts at the mapped cell. Host fields of 3 and 4
      // cells side by side form a run of 7; splitting after 3 puts the other 4 in fresh, where the
      // next host field finds them.
      if (tf->position < mapped) fresh.insert(tf = page.SplitField(tf, mapped));
      if (tf->position + tf->length > mapped + length) fresh.insert(page.SplitField(tf, mapped + length));
      const bool in_use = InputFieldInUse(screen, hf);
      if (in_use || LinkedCount(page) >= kMaxPageFields) {
        // The refused field is removed so that it does not remain as an input field without a
        // host.
        page.DeleteFields(tf->position, tf->position + tf->length);
        return in_use ? PasteResult::kInUse : PasteResult::kPageFull;
      }
      tf->flags = hf->flags;
      Link(tf, hf);
    } else {
      if (LinkedCount(page) >= kMaxPageFields) return PasteResult::kPageFull;
      ScreenField* tf = page.AddDisplayField(mapped, mapped + length);
      if (!tf) break;
      Link(tf, hf);
    }
    // A cut field has reached the end of the line or of the block, so nothing after it can fit.
    if (cut) break;
  }
  return PasteResult::kPasted;
}

// Recomputes each mark from the links themselves, so it must run after terminal fields are
// removed.
void RefreshUsed(HostScreen& screen) {
  for (auto& hf : screen.Fields()) hf->used = screen.FindTerminalField(hf.get()) ? 1 : 0;
}

void DeleteTerminalFields(HostScreen& screen, TerminalPage& page, int start, int end) {
  page.DeleteFields(start, end);
  RefreshUsed(screen);
}

TerminalPage* ReplicatePage(HostScreen& target, const ScreenGrid& source) {
  if (!CanNewPage(target)) return nullptr;
  TerminalPage* page = target.AddPage();
  // Only the top left part common to both grids is copied. Each grid is indexed with its own
  // width: row 1, column 3 is cell 83 in an 80-column source and cell 23 on a 20-column page.
  const int rows = std::min(page->Rows(), source.Rows());
  const int columns = std::min(page->Columns(), source.Columns());
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < columns; ++c) {
      char cell = source.Text()[size_t(r * source.Columns() + c)];
      // The copy takes characters without fields, so input cells turn into blanks.
      if (uint8_t(cell) == kInputCell) cell = char(kBlankCell);
      page->Text()[size_t(r * page->Columns() + c)] = cell;
    }
  return page;
}

std::vector<ScreenField*> InputFields(const TerminalPage& page) {
  std::vector<ScreenField*> out;
  for (auto& f : page.Fields())
    if (f->flags & kFieldInput) out.push_back(f.get());
  return out;
}

void SetPageKeys(PlomberModel& doc, const std::array<uint8_t, 32>& keys) {
  std::array<uint8_t, 32>& table = Shared().page_keys;
  for (size_t k = 0; k < keys.size(); ++k) {
    // Only keys that differ from the shared table are passed on to the pages. A page's own setting
    // for an unchanged key therefore survives.
    if (keys[k] == table[k]) continue;
    table[k] = keys[k];
    for (auto& screen : doc.Screens())
      for (auto& page : screen->Pages()) page->keys[k] = keys[k];
  }
}

void ReorderFields(TerminalPage& page, const std::vector<ScreenField*>& order) {
  // Going backwards makes the first entry end up in front: for A, B, moving B and then A gives A,
  // B. Pointers that are no longer on the page are skipped.
  for (auto it = order.rbegin(); it != order.rend(); ++it)
    if (page.HasField(*it)) page.MoveFieldToFront(*it);
}

FoundField FindOnTerminal(const HostScreen& screen, const ScreenField* host_field) {
  // Unlinked terminal fields hold a null host_field, so without this test a null argument would
  // match one of them.
  if (!host_field) return {};
  for (auto& page : screen.Pages())
    for (auto& tf : page->Fields())
      if (tf->host_field == host_field) return {page.get(), tf.get()};
  return {};
}

std::vector<SummaryRow> FieldSummary(const HostScreen& screen) {
  std::vector<SummaryRow> rows;
  for (auto& hf : screen.Fields()) {
    SummaryRow row;
    // Image 2 is a display field, 1 an input field in use, 0 an unused one. The used mark is read
    // as it stands, so it must be current.
    row.image = (hf->flags & kFieldInput) ? (hf->used ? 1 : 0) : 2;
    row.host_row = hf->row;
    row.host_column = hf->column;
    row.host_length = hf->length;
    rows.push_back(row);
    // An index is kept because adding a row can move the vector's storage and leave a reference
    // dangling.
    const size_t own = rows.size() - 1;  // the host field's own row
    int number = 0;
    for (auto& page : screen.Pages()) {
      ++number;
      auto tf = std::find_if(page->Fields().begin(), page->Fields().end(),
                             [&hf](const auto& f) { return f->host_field == hf.get(); });
      if (tf == page->Fields().end()) continue;
      // The first page showing the field fills the host's own row; each later page adds a row
      // without host values. A field on pages 1 and 3 gives two rows.
      SummaryRow& target = rows[own].page ? rows.emplace_back() : rows[own];
      target.page = number;
      target.row = (*tf)->row;
      target.column = (*tf)->column;
      target.length = (*tf)->length;
    }
  }
  return rows;
}

std::vector<std::string> OverfullPages(const PlomberModel& doc) {
  std::vector<std::string> out;
  int s = 0;
  for (auto& screen : doc.Screens()) {
    ++s;
    int p = 0;
    for (auto& page : screen->Pages()) {
      ++p;
      std::set<const ScreenField*> hosts;
      for (auto& f : page->Fields())
        if (f->host_field) hosts.insert(f->host_field);
      // Two counts are held against the limit: distinct host fields, and linked terminal fields
      // plus runs of constant text. A host field shown twice on a page adds one to the first and
      // two to the second.
      const int terminal = LinkedCount(*page) + static_cast<int>(page->ConstantRuns().size());
      if (int(hosts.size()) > kMaxPageFields || terminal > kMaxPageFields)
        out.push_back("screen " + std::to_string(s) + " page " + std::to_string(p));
    }
  }
  return out;
}

// Counts over all screens and pages; display fields without a host are left out.
int UnlinkedInputFields(const PlomberModel& doc) {
  int n = 0;
  for (auto& screen : doc.Screens())
    for (auto& page : screen->Pages())
      for (auto& f : page->Fields())
        if ((f->flags & kFieldInput) && !f->host_field) ++n;
  return n;
}

}  // namespace plomber
