// List operations and ownership of the screen-format model.
#include "plomber_model.h"

#include <algorithm>
#include <atomic>

namespace plomber {

namespace {
// Keeps the lists that own screens, pages, rules and fields, and takes objects out of them without
// leaving references behind. The lists hold unique_ptrs, while links between objects (host_field,
// copied_field) are plain pointers, so the removing methods unlink an object before it is freed.
// ScreenGrid handles what host screens and terminal pages share; the two subclasses add the upkeep
// of the `used` and `ident` marks, rules and pages. Walks start from null and step by the last
// item returned.
template <class T, class L>
T* next_in(const L& list, const T* after) {
  if (list.empty()) return nullptr;
  if (!after) return list.front().get();
  for (auto it = list.begin(); it != list.end(); ++it)
    if (it->get() == after) {
      ++it;
      return it == list.end() ? nullptr : it->get();
    }
  return nullptr;
}
// Walks forward holding the item before the current one: in A, B, C, asking before C gives B. The
// first item and one that is not in the list both give null.
template <class T, class L>
T* prev_in(const L& list, const T* before) {
  if (list.empty()) return nullptr;
  if (!before) return list.back().get();
  T* prev = nullptr;
  for (auto& p : list) {
    if (p.get() == before) return prev;
    prev = p.get();
  }
  return nullptr;
}
template <class T, class L>
void destroy_in(L& list, const T* item) {
  // Compares addresses, so an item that is not in the list changes nothing. A match is freed here
  // and the caller's pointer is dead afterwards.
  list.remove_if([item](const auto& p) { return p.get() == item; });
}
}  // namespace

PlomberShared& Shared() {
  static PlomberShared shared;
  return shared;
}

uint64_t Serial::Next() {
  // Starts at 1, which leaves 0 free to mean no object in the records of lines read.
  static std::atomic<uint64_t> next{1};
  return next++;
}

// --- ScreenGrid --------------------------------------------------------

ScreenGrid::ScreenGrid(int rows, int columns)
    : rows_(rows), columns_(columns), text_(static_cast<size_t>(std::max(0, rows * columns)), char(kBlankCell)) {}

ScreenGrid::~ScreenGrid() {
  // A copied host field that dies with its screen must not stay copied.
  for (auto& f : fields_)
    if (Shared().copied_field == f.get()) Shared().copied_field = nullptr;
}

ScreenField* ScreenGrid::AddField() {
  fields_.push_back(std::make_unique<ScreenField>());
  return fields_.back().get();
}

// The copy refers to the same host field as `f`, but gets a serial of its own and no
// parameter-file line.
ScreenField* ScreenGrid::AddFieldCopy(const ScreenField& f) {
  fields_.push_back(std::make_unique<ScreenField>(f));
  return fields_.back().get();
}

void ScreenGrid::DestroyField(ScreenField* f) {
  if (Shared().copied_field == f) Shared().copied_field = nullptr;
  destroy_in(fields_, f);
}

ScreenField* ScreenGrid::NextField(const ScreenField* after) const { return next_in<ScreenField>(fields_, after); }
ScreenField* ScreenGrid::PrevField(const ScreenField* before) const { return prev_in<ScreenField>(fields_, before); }

void ScreenGrid::MoveFieldToFront(ScreenField* f) {
  auto it = std::find_if(fields_.begin(), fields_.end(), [f](const auto& p) { return p.get() == f; });
  // Splicing relinks the node, so pointers to the field stay valid; at the front it is the first
  // FieldAt tries.
  if (it != fields_.end()) fields_.splice(fields_.begin(), fields_, it);
}

ScreenField* ScreenGrid::FieldAt(int position) const {
  for (auto& f : fields_)
    if (f->Contains(position)) return f.get();
  return nullptr;
}

bool ScreenGrid::HasField(const ScreenField* f) const {
  return std::any_of(fields_.begin(), fields_.end(), [f](const auto& p) { return p.get() == f; });
}

// Goes through DestroyField so that a copied field is forgotten; marks on other objects are left
// to the overrides.
void ScreenGrid::Clear() {
  while (!fields_.empty()) DestroyField(fields_.front().get());
  text_.assign(static_cast<size_t>(CellCount()), char(kBlankCell));
}

void ScreenGrid::RemoveField(ScreenField* f) { DestroyField(f); }

// --- HostScreen ----------------------------------------------------------

HostScreen::HostScreen(int rows, int columns) : ScreenGrid(rows, columns) {}
HostScreen::~HostScreen() = default;

IdentRule* HostScreen::AddRule() {
  rules_.push_back(std::make_unique<IdentRule>());
  return rules_.back().get();
}

void HostScreen::DestroyRule(IdentRule* r) {
  // Only a rule of kind 1 stands behind the field's ident mark. The field is written to here, so
  // it must still exist.
  if (r && r->host_field && r->flags == kIdentInputField) r->host_field->ident = 0;
  destroy_in(rules_, r);
}

// List order decides: a blank-screen rule matches at every position and hides the rules after it,
// so RemoveIdentAt may remove it for any cell.
IdentRule* HostScreen::FindRule(int position) const {
  for (auto& r : rules_)
    if (r->Contains(position) || r->flags == kIdentBlankScreen) return r.get();
  return nullptr;
}

TerminalPage* HostScreen::AddPage() {
  pages_.push_back(std::make_unique<TerminalPage>(Shared().term_rows, Shared().term_columns));
  // A copy: later changes to the program's table do not reach this page.
  pages_.back()->keys = Shared().page_keys;
  return pages_.back().get();
}

void HostScreen::DestroyPage(TerminalPage* p) {
  if (!p) return;
  // The page's terminal fields no longer use their host fields.
  for (auto& tf : p->Fields())
    if (tf->host_field) tf->host_field->used = 0;
  destroy_in(pages_, p);
  // A host field may be shown on several pages. If pages 1 and 2 both show it, destroying page 1
  // sets its mark to 0 above, and this pass finds it on page 2 and sets it to 1 again.
  for (auto& page : pages_)
    for (auto& tf : page->Fields())
      if (tf->host_field && HasField(tf->host_field)) tf->host_field->used = 1;
}

TerminalPage* HostScreen::NextPage(const TerminalPage* after) const { return next_in<TerminalPage>(pages_, after); }
TerminalPage* HostScreen::PrevPage(const TerminalPage* before) const { return prev_in<TerminalPage>(pages_, before); }

ScreenField* HostScreen::FindTerminalField(const ScreenField* host_field) const {
  for (auto& page : pages_)
    for (auto& tf : page->Fields())
      if (tf->host_field == host_field) return tf.get();
  return nullptr;
}

void HostScreen::Clear() {
  // Pages and rules go before the host fields they point to. No marks are reset, since the marked
  // fields go as well.
  pages_.clear();
  rules_.clear();
  ScreenGrid::Clear();
}

// A host field goes with its ident rule and the terminal fields that show
// it on every page (their cells blanked); no reference to it is left behind.
void HostScreen::RemoveField(ScreenField* f) {
  // Erased directly, without DestroyRule: the ident mark it would reset is on the field about to
  // go.
  rules_.remove_if([f](const auto& r) { return r->host_field == f; });
  for (auto& page : pages_) {
    // Collected first, because DestroyField changes the list being walked.
    std::vector<ScreenField*> gone;
    for (auto& tf : page->Fields())
      if (tf->host_field == f) gone.push_back(tf.get());
    for (auto* tf : gone) {
      // The page's cells of the field become blank.
      const int end = std::min(page->CellCount(), tf->position + tf->length);
      // Clipped to the grid: on an 8 x 20 page a field at 158 of length 5 blanks only cells 158
      // and 159.
      for (int p = std::max(0, tf->position); p < end; ++p) page->Text()[size_t(p)] = char(kBlankCell);
      page->DestroyField(tf);
    }
  }
  // Last, when no rule or terminal field points to it any more.
  DestroyField(f);
}

void HostScreen::RemoveIdentAt(int position) {
  if (IdentRule* r = FindRule(position)) DestroyRule(r);
}

void HostScreen::Resize(int rows, int columns) {
  // Must run first: the loop below reads the new rows_ and columns_ and the places the host fields
  // have moved to.
  ScreenGrid::Resize(rows, columns);
  std::vector<IdentRule*> gone;
  for (auto& r : rules_) {
    if (r->flags == kIdentBlankScreen) continue;
    // A removed field took its rule along (RemoveField); a kept one moved.
    if (r->flags == kIdentInputField && r->host_field) {
      r->row = r->host_field->row;
      r->column = r->host_field->column;
      r->position = r->host_field->position;
      r->length = r->host_field->length;
      r->text = r->host_field->text;
      continue;
    }
    if (r->row >= rows_ || r->column >= columns_) {
      gone.push_back(r.get());
      continue;
    }
    // Row and column stay, the index follows the width: row 2, column 5 is cell 165 at 80 columns
    // and 269 at 132.
    r->position = r->row * columns_ + r->column;
    // Cut at the end of the grid, not of the row: on 10 x 40 a rule at row 9, column 35 starts at
    // cell 395, so a length of 10 becomes 5.
    r->length = static_cast<uint8_t>(std::min<int>(r->length, CellCount() - r->position));
    if (r->text.size() > r->length) r->text.resize(r->length);
  }
  for (IdentRule* r : gone) DestroyRule(r);
}

// --- TerminalPage --------------------------------------------------------

TerminalPage::TerminalPage(int rows, int columns) : ScreenGrid(rows, columns) {}

void TerminalPage::Clear() {
  // Done before the base destroys the terminal fields, through which the host fields are reached.
  for (auto& tf : fields_)
    if (tf->host_field) tf->host_field->used = 0;
  ScreenGrid::Clear();
}

void TerminalPage::RemoveField(ScreenField* f) {
  if (f && f->host_field) f->host_field->used = 0;
  DestroyField(f);
}

bool TerminalPage::Empty() const {
  // The cast matters: where char is signed, a blank cell reads as -7 and would never equal 0xF9.
  return fields_.empty() && std::all_of(text_.begin(), text_.end(), [](char c) { return uint8_t(c) == kBlankCell; });
}

void TerminalPage::InsertOverflow(int extra, int at, const std::string& edited) {
  ScreenGrid::InsertOverflow(extra, at, edited);
}

// --- PlomberModel --------------------------------------------------------

PlomberModel::PlomberModel() = default;
PlomberModel::~PlomberModel() = default;

HostScreen* PlomberModel::AddScreen() {
  screens_.push_back(std::make_unique<HostScreen>(host_rows, host_columns));
  return screens_.back().get();
}

void PlomberModel::DestroyScreen(HostScreen* s) { destroy_in(screens_, s); }
HostScreen* PlomberModel::NextScreen(const HostScreen* after) const { return next_in<HostScreen>(screens_, after); }
HostScreen* PlomberModel::PrevScreen(const HostScreen* before) const { return prev_in<HostScreen>(screens_, before); }

void PlomberModel::DeleteScreens() {
  if (before_delete_contents) before_delete_contents();
  screens_.clear();
  // The line numbers kept in the screens index these files, so both are dropped together.
  ForgetFiles();
}

void PlomberModel::ForgetFiles() {
  // Assigning fresh records restores every default, such as `present` false and the marker "~".
  project_file = ProjectRead();
  captures_file = CapturesRead();
  params_file = ParamsRead();
}

}  // namespace plomber
