// Test support for programs that bind the management server through
// CSancorClient on the test's own session bus (dbus-run-session): the
// registration that makes the client start a program as the server, and the
// end of the server the client started.
#pragma once
#include <signal.h>
#include <zeltest/patience.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <string>

#include "platform/registry.h"

namespace bustest {

// sancor.Document -> its CLSID -> LocalServer32 `program`.
inline void RegisterSancor(const std::string& program) {
  namespace reg = plat::reg;
  reg::set_string(plat::HKEY_CLASSES_ROOT, "sancor.Document\\CLSID", "", "{BFF5A004-FF35-11D3-A8DE-004095104CAD}");
  reg::set_string(plat::HKEY_CLASSES_ROOT, "CLSID\\{BFF5A004-FF35-11D3-A8DE-004095104CAD}\\LocalServer32", "",
                  program);
}

// Ends the server that owns the bus name, by its pid on the bus, and waits
// for the name to go (as long as the test may wait).
inline void EndBusSancor() {
  auto bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || !bus.interface()->isServiceRegistered("sancor.Document").value()) return;
  uint pid = bus.interface()->servicePid("sancor.Document").value();
  if (pid) ::kill(pid_t(pid), SIGTERM);
  zeltest::eventually([&] { return !bus.interface()->isServiceRegistered("sancor.Document").value(); },
                      zeltest::patience(), std::chrono::milliseconds(50));
}

}  // namespace bustest
