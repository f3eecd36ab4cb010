// The screen-format editor's commands on the model, without windows: what
// the host view and the terminal page window do when a command runs, and
// whether it may run (its enable rule). CHostView and CPageWnd call these
// with the selection of their screen edit controls; the tests call them
// directly.
//
// The commands stop at what the hand-held's screen-format loader keeps: at
// most kMaxHandheldScreens screens, kMaxPages pages and kMaxRules ident
// rules per screen, kMaxPageFields terminal fields per page. Beyond those
// the hand-held drops the rest without a word, so the editor does not make
// them.
#pragma once
#include <string>
#include <vector>

#include "plomber_model.h"

namespace plomber {

constexpr int kMaxHandheldScreens = 191;
constexpr int kMaxPages = 16;
constexpr int kMaxRules = 16;
constexpr int kMaxPageFields = 63;
// An ident text holds at most this many cells.
constexpr int kMaxIdentText = 80;

// The five font sizes in tenths of a point.
constexpr int kFontSizes[] = {50, 60, 90, 120, 140};
// The next (step +1) or previous (-1) font size; `now` when it is none of
// the five or there is no such step.
int FontStep(int now, int step);

bool CanNewScreen(const PlomberModel& doc);
bool CanNewPage(const HostScreen& screen);
// Keyboard and Set Scan Key exist for the 3270 and 5250 emulations.
bool HasPageKeys(int emulation);

// Add Ident on the selection [start, end) (an empty one at `start`).
bool CanAddIdent(const HostScreen& screen, int start, int end);
// The new rule (kind 4, 2 or 1), or null when the rule above forbids it.
IdentRule* AddIdent(HostScreen& screen, int start, int end);
// Remove Ident: a rule covers a cell of the selection or the caret cell.
bool CanRemoveIdent(const HostScreen& screen, int start, int end);
// Removes the first rule covering a cell of the selection (or the caret
// cell); false when there is none.
bool RemoveIdent(HostScreen& screen, int start, int end);

// Delete Screen: with one screen it is cleared down to one empty page;
// otherwise it is removed. Returns the screen to show.
HostScreen* DeleteScreen(PlomberModel& doc, HostScreen* screen);
// Delete Page: every field of the page goes (host fields lose their used
// flag) and its text is blanked; with more pages the page is removed.
// Returns the page to show.
TerminalPage* DeletePage(HostScreen& screen, TerminalPage* page);

// Whether an input host field is shown on some page of its screen.
bool InputFieldInUse(const HostScreen& screen, const ScreenField* host_field);

enum class PasteResult { kPasted, kInUse, kPageFull, kNothing };
// Paste Field: the host field `host` onto `page` at the selection (erased
// first); an input field takes its host field's flags and is no longer the
// copied field afterwards. `pasted` gets the new terminal field.
PasteResult PasteField(HostScreen& screen, TerminalPage& page, ScreenField* host, int sel_start, int sel_end,
                       ScreenField** pasted = nullptr);

// A block [start, end) of the host screen dropped on the page at `drop_at`:
// its cells are placed (input-field cells make new input fields) and its
// host fields mapped onto the page at the same offsets, within the drop
// point's line; an input host field takes the new input field over its
// mapped cells, split at the host field's ends where side-by-side fields
// made one run of cells. Returns kInUse or kPageFull when a field could
// not be mapped (the mapping stops there).
PasteResult DropHostBlock(HostScreen& screen, TerminalPage& page, int start, int end, int drop_at);

// Delete Field on a page: the fields with a cell in the selection go; their
// host fields lose the used flag unless another terminal field still shows
// them.
void DeleteTerminalFields(HostScreen& screen, TerminalPage& page, int start, int end);
// Recomputes every host field's used flag from the pages of its screen.
void RefreshUsed(HostScreen& screen);

// Replicate Page: a new page on `target` with the cells of `source` (input-field cells
// made blank, no fields); null at kMaxPages pages.
TerminalPage* ReplicatePage(HostScreen& target, const ScreenGrid& source);

// The page's input fields in list order, and the reorder: the listed
// fields first, in that order, then the page's other fields in their order.
std::vector<ScreenField*> InputFields(const TerminalPage& page);
void ReorderFields(TerminalPage& page, const std::vector<ScreenField*>& order);

// Find Field on Terminal: the first page (in order) with a terminal field
// that shows `host_field`, and that field; {null, null} when none does.
struct FoundField {
  TerminalPage* page = nullptr;
  ScreenField* field = nullptr;
};
FoundField FindOnTerminal(const HostScreen& screen, const ScreenField* host_field);

// One row of the Field Summary: a host field (image 0 unused input, 1 used
// input, 2 any other) with the first page that shows it, or a further page
// (host values -1, image 2).
struct SummaryRow {
  int image = 2;
  int host_row = -1, host_column = -1, host_length = -1;
  int page = 0;  // from 1; 0 when no page shows it
  int row = -1, column = -1, length = -1;
};
std::vector<SummaryRow> FieldSummary(const HostScreen& screen);

// Keyboard Setup's table `keys` becomes the program's: each entry that
// differs from the program's table is set on every page of the document
// (each page keeps its other entries).
void SetPageKeys(PlomberModel& doc, const std::array<uint8_t, 32>& keys);

// Pages of the document that pass what the hand-held keeps (host fields or
// terminal fields with the constant-text runs counted over kMaxPageFields):
// "screen S page P" for each, from 1.
std::vector<std::string> OverfullPages(const PlomberModel& doc);

// Input fields on the pages of the document that show no host field (made
// from input cells pasted from the clipboard): the parameter file has no
// host field line for them and leaves them out.
int UnlinkedInputFields(const PlomberModel& doc);

}  // namespace plomber
