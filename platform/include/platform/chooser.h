// File and folder choosers: the one service every program asks for a file or
// folder name through, answered like message boxes (msgbox.h).
//
// How a chooser is answered, in this order:
//   1. A rule of the answers file named by ZELCE_ANSWERS of the form
//        FILE<TAB>title-pattern<TAB>path|CANCEL
//      whose pattern matches the chooser's title (the patterns of msgbox.h):
//      the path (made absolute against the chooser's folder, else the current
//      folder; a save chooser's default extension added to a name without
//      one) is the answer, CANCEL cancels.
//   2. When nobody can see the chooser (offscreen, minimal, no display): it
//      is cancelled, so that no test can hang on one. ZELCE_BOXES=show skips
//      this step, as it does for boxes.
//   3. Otherwise Qt's file dialog is shown on the GUI thread. While it is up
//      it is a window endpoint (class "#32770", title = its title), so the
//      window verbs of window_control.h can fill it in and press its buttons.
// Every chooser leaves one line in the machine's box log, like a box:
//   caption = title, text = "open file: FILTER" / "save file: FILTER" /
//   "folder", choices = "FILE", answer = the path or "CANCEL", how as for
//   boxes.
#pragma once
#include <optional>
#include <string>

#include "platform/export.h"

class QWidget;

namespace plat {

enum class ChooserKind { open_file, save_file, folder };

struct ChooserRequest {
  ChooserKind kind = ChooserKind::open_file;
  std::string title;        // the rules match this
  std::string filter;       // Qt name filters, ";;" between them: "Server List Files (*.svr)"
  std::string folder;       // folder to start in (host path); empty: the current folder
  std::string name;         // file name to start with
  std::string default_ext;  // without the dot; added to a saved name that has no extension
};

// Asks for a path (see above); nullopt when cancelled. Any thread: the
// dialog itself runs on the GUI thread. `parent` (a widget of the GUI
// thread, may be null) owns a dialog that is shown.
PLAT_API std::optional<std::string> choose_path(const ChooserRequest& request, QWidget* parent = nullptr);

}  // namespace plat
