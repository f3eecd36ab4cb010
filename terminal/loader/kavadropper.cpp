// The start of an over-the-air load (KavadropperRun): whether a load is
// wanted (cordale.exe present, RunLoader or RunKavadropper not 0), the
// stored server address, the status window and the IP check. The load with
// the server follows in KavadropperLoad (kavadrop_session.cpp).
#include <cstdlib>

#include "dovaclient.h"
#include "kavadrop_client.h"
#include "loader_common.h"

namespace loader {

int KavadropperRun() {
  // 1. The load-configuration program's presence enables the load.
  if (!FileExists(ProgramPath("cordale.exe"))) return 1;

  // 2. RunLoader under the Velmar key, else RunKavadropper of corvala.txt.
  const std::string corvala = ProgramPath("corvala.txt");
  uint32_t server = 0;
  if (!VelmarKeyOpens()) {
    if (ReadKeyInt(corvala, "RunKavadropper", 1) == 0) return 1;
  } else {
    auto run = VelmarValue("RunLoader");
    if (!run) {
      if (ReadKeyInt(corvala, "RunKavadropper", 1) == 0) return 1;
    } else if (std::atoi(run->c_str()) == 0) {
      return 1;
    }
    // A text that does not convert (255.255.255.255 included) is none.
    if (auto stored = VelmarValue("")) server = ConvertAddress(*stored).value_or(0);
  }

  // 3. The status window (the load goes on without one).
  LoaderState& L = Loader();
  L.status_text.clear();
  if (L.status.open(StatusWindow::Kind::load) == StatusWindow::Opened::no_thread) return 1;

  // 4. The IP check.
  StatusPrint("Initializing...\n");
  if (CheckIpAddress() == 0) return 0;

  return KavadropperLoad(server);
}

}  // namespace loader
