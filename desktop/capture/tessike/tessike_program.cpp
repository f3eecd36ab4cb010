// The 3270 capture program's description for the shell (see
// tessike_program.h).
#include "tessike_program.h"

#include "capture_services.h"
#include "emul_doc.h"
#include "porvik_view.h"

namespace {

// Hands the shell one static description of the program, built on the first call and shared by
// later ones, whose view factory installs the capture services before it creates CPorvikView,
// because that constructor already opens the log.
class CPorvikDoc : public CEmulDoc {};

}  // namespace

const CaptureProgram& TessikeProgram() {
  static const CaptureProgram program{
      "tessike",
      "DovaClient 3270 Emulator\n\nTessike\nTessike Files (*.scn)\n.scn\nTessike.Document\nTessike Document",
      "About tessike",
      "DovaClient 3270 Emulator Version 6.3.0",
      {{59143, "INACT"}, {59144, "UNBIND"}},
      [] { return std::make_unique<CPorvikDoc>(); },
      [](CEmulDoc* doc, QWidget* parent) -> CEmulView* {
        CCaptureServices::Install();
        return new CPorvikView(doc, parent);
      },
  };
  return program;
}
