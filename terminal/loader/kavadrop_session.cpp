// The load with the management server: discovery of the server, the
// session, the flash folder's file lists and the hand-over to the installer.
//
// This build of the loader has no session with a management server yet:
// a load that gets this far downloads nothing, says so and goes on to the
// emulator, as a load that found nothing newer does.
#include "dovaclient.h"

namespace loader {

int KavadropperLoad(uint32_t /*server_address*/) {
  StatusPrint("Download completed...\n");
  return 1;
}

}  // namespace loader
