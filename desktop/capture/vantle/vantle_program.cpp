// The VT and HP capture program's description for the shell (see
// vantle_program.h).
#include "vantle_program.h"

#include "capture_services.h"
#include "emul_doc.h"
#include "vantle_view.h"

namespace {

// Describes the program to the shell as one constant table: its texts, a factory for the document,
// a factory for the view on that document, and the prompts of three session commands. The table is
// built on the first call, and later calls return the same object.
class CVantleDoc : public CEmulDoc {};

}  // namespace

const CaptureProgram& VantleProgram() {
  static const CaptureProgram program{
      "vantle",
      "DovaClient VT Emulator\n\nVantle\nvantle Files (*.scn)\n.scn\nVantle.Document\nVantle Document",
      "About vantle",
      "DovaClient SELVO Emulator Version 6.3.0",
      {},
      [] { return std::make_unique<CVantleDoc>(); },
      [](CEmulDoc* doc, QWidget* parent) -> CEmulView* {
        // Runs before the view is constructed, so the services are in place when its constructor
        // starts.
        CCaptureServices::Install();
        return new CVantleView(doc, parent);
      },
      {},
      {{ID_SESSION_CONNECT, "Connect to host computer\nConnect"},
       {ID_SESSION_DISCONNECT, "Disconnect from host computer\nDisconnect"},
       {ID_SESSION_SNAPSHOT, "Save a snapshot of the screen\nSnapshot"}},
  };
  return program;
}
