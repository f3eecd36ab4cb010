// Layout check: whether a window is laid out as a designed dialog. A window
// passes when
//   - no two of its controls overlap (a group box or tab page holds its own
//     controls, which therefore do not count as overlapping it; a group box
//     drawn as a frame around controls beside it holds those that lie whole
//     within it),
//   - every control lies whole inside the window and inside every box and
//     page that holds it,
//   - every line edit and spin box is wide enough for its largest allowed
//     value in the window's font (a spin box: its minimum and maximum with
//     prefix and suffix; a line edit: the text of its property
//     "zelWidestText" when set, else its input mask with its widest
//     characters in its places, else the top of an integer validator, else
//     as many 9s as a digits-only field holds, else as many 0s as a short
//     field (up to 12 characters) holds; longer free text scrolls and is
//     not checked),
//   - every line edit that holds a value (up to 32 characters, or with a
//     validator, an input mask or a widest text of its own) shows the text
//     it holds whole: "255.255.255.255" in an address field of 15
//     characters, which no rule above measures,
//   - every scroll area shows what it holds across its whole width (no
//     horizontal scroll bar: the window is wide enough for its content),
//   - every label, button and check box is as wide as its text; a push
//     button shows its caption (every line of it) whole where its style
//     draws it, across and down,
//   - every tab row shows all its tabs and every menu bar and tool bar all
//     its items (no scroll arrows, no extension button),
//   - every shown item of a tree view (its parents expanded) shows its label
//     whole without the view being scrolled sideways,
//   - the window is as wide as its title.
// Only controls shown in the window count. Controls inside a scroll area or
// an item view belong to it and are not looked at for their place; the
// captions of the labels and buttons a scroll area shows are (a keyboard
// drawn as buttons in a scrolled picture must show each key's caption).
//
// The devctl verb "layout" (window_control.h) runs the same check inside a
// program; tests call it in-process.
#pragma once
#include <string>
#include <vector>

#include "platform/export.h"

class QLineEdit;
class QPushButton;
class QRect;
class QWidget;

namespace plat::layout {

// Property naming the widest text a line edit must show whole.
inline constexpr const char* kWidestProperty = "zelWidestText";

// The width a window needs to show its title whole beside its icon and its
// three title-bar buttons.
PLAT_API int title_width_needed(QWidget* window);

// One line per fault: "<what>: <control> ..." (empty: the window passes).
PLAT_API std::vector<std::string> faults(QWidget* window);

// The width a line edit or spin box needs for its largest allowed value
// (0: nothing to check), and the width it has for text.
PLAT_API int needed_text_width(QWidget* field);
PLAT_API int text_room(QWidget* field);

// Makes a line edit at least as wide as the widest text it may hold (as
// needed_text_width measures it; nothing when that is 0).
PLAT_API void fit_to_widest(QLineEdit* field);

// Where a push button draws its caption, in its own coordinates: its style's
// contents rectangle less the margin the style keeps beside the text across
// the button. A caption (every line of it) that fits here is shown whole.
PLAT_API QRect push_button_text_room(QPushButton* button);

}  // namespace plat::layout
