// Window control: driving the windows of a process from outside, as a person
// would with mouse and keyboard (devctl's dialogs, controls, set, get, press
// and menu commands).
//
// Every window that a widget draws answers the registered message
// "ZELCE Window Control" (window.h): the request is a verb and its words,
// the reply a text. The GUI thread of every process also makes each of its
// top-level windows (main windows, dialogs, property sheets, the splash) an
// endpoint when it is first shown, unless the program made one for it
// itself: class "#32770" for a dialog, else the widget's property
// "zelWindowClass" when set, else its Qt class name; title = the window
// title, kept up to date. So the hand-held's dialogs and the desktop programs
// answer the verbs alike.
//
// Verbs (words after the verb in brackets):
//   info                 "class<TAB>visible<TAB>modal<TAB>title"
//   controls             one line per control: "name<TAB>class<TAB>enabled
//                        <TAB>visible<TAB>label<TAB>value"
//   layout               the window's layout faults, one a line (layout_check.h)
//   get [CONTROL]        the control's value; for a list, one line per row:
//                        "index[*]<TAB>cell<TAB>cell..." (* = selected); in
//                        a tree the rows below a row follow it, their index
//                        the path of row numbers ("0.2.1")
//   items [CONTROL]      the entries of a combo box (one a line) or the rows
//                        of a list (as get gives them)
//   set [CONTROL VALUE]  types a text, picks a list entry (by its text or
//                        index, in a tree anywhere below; "" or -1 clears a
//                        list's selection),
//                        checks ("1", "on", "yes", "true") or unchecks a box,
//                        or turns to a tab; a screen drawn cell by cell
//                        (zelText) that holds the keyboard focus gets the
//                        text as key presses (Tab, CR, Backspace, Escape
//                        as those keys), after the reply
//   press [CONTROL]      clicks a button, or double-clicks a list's current
//                        row; the click happens after the reply
//   menu [PATH]          chooses a menu command, "File>Save As...": "&",
//                        accelerator text and a trailing "..." are ignored,
//                        case too; runs after the reply; a disabled item
//                        fails. "CONTROL>Item" chooses from the menu that
//                        the control opens on a right click (its actions)
//                        when the window has no menu called CONTROL
// A control is found by its object name (exact, then without regard to
// case), else by the text of the label that names it (its buddy), else by
// its own caption (button, check box, group box), "&", a trailing ":" or
// "..." ignored. Controls inside a window of their own are that window's; an
// open item editor of a list or tree (a label being renamed) is a control.
// set, press and menu fail on a disabled control or item, on a window that
// is disabled or busy, and on a window that a modal dialog blocks, as they
// would for a person; a password field reads as stars.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/export.h"
#include "platform/window.h"

namespace plat::winctl {

// Name of the registered message the verbs travel in.
inline constexpr const char* kControlMessage = "ZELCE Window Control";
// Widget property naming the class of a window's automatic endpoint.
inline constexpr const char* kClassProperty = "zelWindowClass";
// Widget property that, while true, keeps a window from taking input through
// the verbs as it keeps a person's (a frame waiting for a program it started).
inline constexpr const char* kBusyProperty = "zelBusy";
// Widget property holding the text that `get` reads from a control of its
// own kind (a screen drawn cell by cell gives its rows as text lines).
inline constexpr const char* kTextProperty = "zelText";

// Results of a request (the handler's result). 0: the window has no widget.
inline constexpr int64_t kDone = 1;
inline constexpr int64_t kFailed = 2;  // the reply says why
inline constexpr int64_t kHidden = 3;  // the window is not shown
inline constexpr int64_t kBusy = 4;    // actions of earlier requests still to run: ask again

// A request's words travel as "<length>:<bytes>" each, so any text survives.
PLAT_API std::string encode_words(const std::vector<std::string>& words);
PLAT_API std::optional<std::vector<std::string>> decode_words(std::string_view data);

// Sends one request to a window; waits at most `timeout_ms`.
PLAT_API win::SendResult control_window(win::Hwnd hwnd, const std::vector<std::string>& words,
                                        uint32_t timeout_ms = 10000);

struct Answer {
  win::Hwnd hwnd = 0;       // the window that answered; 0 when none did
  int64_t result = 0;       // kDone or kFailed
  std::string reply;
};
// Sends the request to the newest shown window whose title matches
// `title_pattern` (the patterns of the answers file, msgbox.h), trying older
// ones while a window is hidden, has no widget or has gone.
PLAT_API Answer control_titled(std::string_view title_pattern, const std::vector<std::string>& words,
                               uint32_t timeout_ms = 10000);

}  // namespace plat::winctl
