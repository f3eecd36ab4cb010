// The load with the management server as the loader DovaClient runs it
// (steps 5 to 10 of KavadropperRun): the context filled from this machine,
// the server found (stored, discovered or asked of the user), the session,
// and after a download the rewritten lists and the hand-over to the
// installer. The load itself is KavadropClient's (kavadrop_client.h).
//
// A load ends with "Download completed..." only when everything it was
// sent is in place: a file that could not be written or installed, or a
// list that could not be written, ends it with "Download failed..." and a
// line in the device's log. The installer is started and left to run, and
// the loader ends: the installer pauses 2 s first so that the loader is
// gone before it copies, names each copy that fails (a file in use) in the
// device's log and in its own exit code, and asks for the reboot that,
// with the response.bat it leaves, installs such a file at the next start.
#include <arpa/inet.h>

#include "dovaclient.h"
#include "kavadrop_client.h"
#include "loader_common.h"
#include "platform/clock.h"
#include "platform/msgbox.h"
#include "platform/netaddr.h"
#include "platform/registry.h"
#include "server_address_dialog.h"

namespace loader {

using namespace plat;

namespace {

constexpr uint32_t kFailureWaitMs = 3000;
constexpr const char* kInstallerCommand = "/Kavadropper";
constexpr const char* kLoadDone = "Download completed...\n";
constexpr const char* kLoadFailed = "Download failed...\n";

}  // namespace

KavadropContext MachineKavadropContext() {
  LoaderState& L = Loader();
  KavadropContext c;
  c.program_folder = kProgramFolder;
  c.flash_folder = L.flash;
  c.startup_folder = kStartupFolder;
  c.identity_file = ProgramPath("corvala.txt");
  c.read_mac = [](uint8_t mac[6]) { return GetRadioMAC(mac); };
  c.own_address = [](uint32_t local) { return net::own_address(local); };
  c.set_clock = [](int64_t ms) { return clock::set_device_time(ms); };
  c.set_velmar = [](const char* name, const std::string& value) {
    return reg::set_string(HKEY_LOCAL_MACHINE, kVelmarKey, name, value);
  };
  c.status = [](int level, const std::string& text) { StatusTrace(level, "%s", text.c_str()); };
  c.log = [](const std::string& line) { LoaderLog(line); };
  c.box = [](const std::string& text, const std::string& caption) { message_box(text, caption, MB_OK); };
  c.radio_interface = net::broadcast_interface();
  c.discovery_to = L.discovery_to;
  c.discovery_port = L.discovery_port;
  c.session_port = L.session_port;
  return c;
}

int KavadropperLoad(uint32_t server) {
  KavadropClient client(MachineKavadropContext());
  // 5. The server: stored, else discovered, else asked of the user.
  if (server == 0) {
    if (client.KavadropDiscover()) server = client.server();
    else if (!AskServerAddress(client, &server)) return 1;
  }
  // 6. The file table from the lists.
  client.ReadFileLists();
  // 7. The session.
  if (client.KavadropSessionRun(server) != 0) clock::sleep_ms(kFailureWaitMs);
  // 8. Nothing new: on to the emulator.
  if (!client.downloaded()) {
    StatusPrint(client.failed() ? kLoadFailed : kLoadDone);
    return 1;
  }
  // 9. and 10. The lists, then the installer with what arrived.
  const bool failed = !client.RewriteFileLists() || client.failed();
  StatusPrint("Running %s...", "kindler.exe");
  if (!RunProgram(JoinPath(kStartupFolder, "kindler.exe"), kInstallerCommand, false))
    message_box("Failed to run Startup program", "DovaClient", MB_OK);
  StatusPrint(failed ? kLoadFailed : kLoadDone);
  return 0;
}

}  // namespace loader
