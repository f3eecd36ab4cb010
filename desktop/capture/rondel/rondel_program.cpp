// The 5250 capture program's description for the shell (see
// rondel_program.h).
#include "rondel_program.h"

#include <QMenu>

#include "capture_services.h"
#include "emul_doc.h"
#include "rondel_view.h"

namespace {

// Gives the capture shell one description holding the factories for this program's document and
// view and the hook that extends the View menu; the view factory needs the document, so that is
// made first.
class CRondelDoc : public CEmulDoc {};

}  // namespace

const CaptureProgram& RondelProgram() {
  static const CaptureProgram program{
      "rondel",
      "DovaClient 5250 Emulator\n\nVa5250\n5250 Screen Files (*.scn)\n.scn\nZediruda.Document\nVa5250 Document",
      "About rondel",
      "DovaClient 5250 Emulator Version 6.3.0",
      {},
      [] { return std::make_unique<CRondelDoc>(); },
      [](CEmulDoc* doc, QWidget* parent) -> CEmulView* {
        CCaptureServices::Install();
        return new CRondelView(doc, parent);
      },
      [](CMainFrame* frame, QMenu* view) {
        frame->AddCommand(view, CRondelView::ID_VIEW_SPECIAL_KEYS, "Special &Keys...", [frame] {
          // The view is fetched when the command fires; the cast holds because the factory above
          // makes a CRondelView.
          static_cast<CRondelView*>(frame->View())->OnSpecialKeys();
        });
        view->addSeparator();
      },
  };
  return program;
}
