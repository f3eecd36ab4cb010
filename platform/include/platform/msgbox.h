// Message boxes: the one service every program of the system shows its boxes
// through.
//
// A box has a caption, a text, a set of buttons, an optional icon, a default
// button and the top-most / foreground flags; the flag values and the answer
// codes are the original's, so callers pass what they always passed.
//
// How a box is answered, in this order:
//   1. A rule from the answers file named by ZELCE_ANSWERS (see below) whose
//      caption and text patterns match: its button is the answer at once.
//   2. When nobody can see the box (offscreen or minimal Qt platform, or no
//      display): the default button.
//   3. Otherwise the box is shown on the GUI thread and the person answers.
// ZELCE_BOXES=show skips step 2: the box is put up even offscreen, to be
// answered through its window endpoint (class "#32770", title = caption) by
// a WM_COMMAND whose wparam is the button's code, e.g. with `devctl send`.
// Every box is logged, answered in whichever way, as one line of
// "<machine>/.machine/boxes.log":
//   time<TAB>pid<TAB>program<TAB>caption<TAB>text<TAB>buttons<TAB>answer<TAB>how
// time is the device's local time "YYYY-MM-DD HH:MM:SS.mmm"; caption and text
// have "\" , tab, CR and LF written as "\\", "\t", "\r", "\n"; buttons is
// e.g. "YES|NO"; answer is the button name; how is "rule <file>:<line>",
// "default (offscreen)" or "user".
//
// Answers file: UTF-8 text, one rule per line, the first matching rule wins;
// blank lines and lines starting with "#" are skipped:
//   caption-pattern<TAB>text-pattern<TAB>BUTTON
// Patterns are matched without regard to case against the whole caption and
// text; "*" matches any run of characters (line breaks too), "?" one
// character, and "\n", "\t", "\*", "\?", "\\" stand for a line break, a tab,
// a literal "*", "?" and "\". A line break in a box's text is matched by "\n"
// whether the caller wrote "\r\n" or "\n". BUTTON is OK, CANCEL, YES, NO,
// ABORT, RETRY, IGNORE or DEFAULT (the box's default button). A rule whose
// button the box does not have does not match that box. Rules whose first
// field is "FILE" answer the file and folder choosers (chooser.h), never a
// box.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/export.h"

namespace plat {

// Buttons (low four bits).
constexpr uint32_t MB_OK = 0x0;
constexpr uint32_t MB_OKCANCEL = 0x1;
constexpr uint32_t MB_ABORTRETRYIGNORE = 0x2;
constexpr uint32_t MB_YESNOCANCEL = 0x3;
constexpr uint32_t MB_YESNO = 0x4;
constexpr uint32_t MB_RETRYCANCEL = 0x5;
// Icons.
constexpr uint32_t MB_ICONERROR = 0x10;
constexpr uint32_t MB_ICONSTOP = 0x10;
constexpr uint32_t MB_ICONQUESTION = 0x20;
constexpr uint32_t MB_ICONEXCLAMATION = 0x30;
constexpr uint32_t MB_ICONWARNING = 0x30;
constexpr uint32_t MB_ICONINFORMATION = 0x40;
// Default button (the first one unless said otherwise).
constexpr uint32_t MB_DEFBUTTON1 = 0x000;
constexpr uint32_t MB_DEFBUTTON2 = 0x100;
constexpr uint32_t MB_DEFBUTTON3 = 0x200;
// Placement.
constexpr uint32_t MB_APPLMODAL = 0x0000;
constexpr uint32_t MB_SETFOREGROUND = 0x10000;
constexpr uint32_t MB_TOPMOST = 0x40000;

// Answers.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// Shows a box (see above) and returns the answer's code. Any thread; the
// caller waits until the box is answered. `caption` may be empty (a box
// without caption). Texts are UTF-8.
PLAT_API int message_box(std::string_view text, std::string_view caption, uint32_t flags);
// The same for wide texts (UTF-16 as the device programs hold them).
PLAT_API int message_box(std::u16string_view text, std::u16string_view caption, uint32_t flags);

// The line a box's text ends with to name why an operation failed:
// "\n(<the system's text for `ec`>)"; empty when `ec` holds no error.
PLAT_API std::string cause_line(const std::error_code& ec);
// The same for a cause already in words ("\n(File too large)"); empty for
// an empty text.
PLAT_API std::string cause_line(std::string_view cause);
// The line naming the file the operation was about as well, for a box whose
// own text names none ("Error writing file."):
// "\n(<file>: <the system's text for `ec`>)", or "\n(<file>)" when `ec`
// holds no error.
PLAT_API std::string cause_line(std::string_view file, const std::error_code& ec);
// The same with a cause in words ("\n(<file>: <cause>)").
PLAT_API std::string cause_line(std::string_view file, std::string_view cause);

// Name of an answer code ("YES", "NO", ...; "?" for an unknown code), and
// the code of a name (case ignored; 0 when unknown).
PLAT_API const char* box_answer_name(int code);
PLAT_API int box_answer_code(std::string_view name);

// Matches `text` against a pattern of the answers file (the whole text, case
// ignored, with the "*", "?" and escape rules above). Tools that find
// windows by title use the same patterns.
PLAT_API bool caption_match(std::string_view pattern, std::string_view text);

// The box log of the current machine ("<machine>/.machine/boxes.log").
PLAT_API std::string boxes_log_path();

}  // namespace plat
