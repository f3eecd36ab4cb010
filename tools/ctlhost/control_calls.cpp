// ctlhost: calls on the Adapter and Addresses controls (see control_calls.h).
#include "control_calls.h"

#include <QEventLoop>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdio>
#include <optional>

#include "adapter_ctrl.h"
#include "addresses_ctrl.h"
#include "dialog.h"
#include "platform/named.h"
#include "group_store.h"

namespace {

// Returns the exit code so that callers can report and leave in one statement.
int Usage(const char* what) {
  std::fprintf(stderr, "ctlhost: %s\n", what);
  return 2;
}

// A host window for a control shown alone (the host owns it): the
// control's name, ended by OK or closing it.
int ShowAlone(const std::string& name, QWidget* control) {
  // `host` lives on the stack and becomes the control's parent below, so its destructor deletes
  // the control made with new. DoModal's 1 becomes exit code 0, and any other result 1.
  CDialog host;
  host.setWindowTitle(QString::fromStdString(name));
  auto* layout = new QVBoxLayout(&host);
  layout->addWidget(new QLabel(QString::fromStdString(name + " control (hidden)"), &host));
  auto* ok = new QPushButton("OK", &host);
  ok->setObjectName("id1");
  layout->addWidget(ok);
  control->setParent(&host);
  control->hide();
  return host.DoModal() == 1 ? 0 : 1;
}

// An empty result doubles as the validity test for address arguments in AddressesCall.
std::optional<uint32_t> Address(const std::string& s) { return sancor::ParseDotted(s); }

int AdapterCall(const std::vector<std::string>& a) {
  if (a.size() == 1) return ShowAlone("Adapter", new CAdapterCtrl);
  CAdapterCtrl ctrl;
  const std::string& m = a[1];
  // Handled before the mutex is taken, so this function doesn't hold it while the user has the
  // dialog open.
  if (m == "AdapterDialog") {
    std::string name, link;
    bool ok = ctrl.AdapterDialog(name, link);
    std::printf("%s\n%s\n%d\n", name.c_str(), link.c_str(), ok ? 1 : 0);
    return 0;
  }
  // Reads of the settings under the adapter mutex (10 s, then without it).
  plat::NamedMutex mutex = plat::NamedMutex::create(kAdapterMutex);
  // Set only when the wait gave ownership, which an abandoned mutex does as well. After a timeout,
  // or when the mutex could not be created, the call goes on and must not release it.
  bool held = false;
  if (mutex) {
    plat::DWORD r = mutex.wait(10000);
    held = r == plat::WAIT_OBJECT_0 || r == plat::WAIT_ABANDONED;
  }
  // The branches below set `code` instead of returning, so each of them reaches the release at the
  // end.
  int code = 0;
  if (m == "GetAdapter") {
    std::string name, link;
    const bool saved = ctrl.GetAdapter(name, link);
    std::printf("%s\n%s\n", name.c_str(), link.c_str());
    if (!saved) {
      // The adapter it picked is not kept: the next call picks again.
      std::fprintf(stderr, "%s\n", ctrl.Failure().c_str());
      code = 3;
    }
  } else if (m == "GetIPConfig") {
    std::string address, mask, gateway;
    bool ok = ctrl.GetIPConfig(address, mask, gateway);
    std::printf("%s\n%s\n%s\n%d\n", address.c_str(), mask.c_str(), gateway.c_str(), ok ? 1 : 0);
  } else if (m == "GetMACAddr") {
    std::vector<uint8_t> mac = ctrl.GetMACAddr();
    sancor::Mac six{};
    // The copy is capped at six bytes, the size of `six`. A result of any other length prints an
    // empty line, so the output still has its one line.
    std::copy_n(mac.begin(), std::min<size_t>(6, mac.size()), six.begin());
    std::printf("%s\n", mac.size() == 6 ? sancor::MacText(six).c_str() : "");
  } else {
    code = Usage(("unknown method " + m).c_str());
  }
  if (held) mutex.release_mutex();
  return code;
}

int AddressesCall(const std::vector<std::string>& a) {
  if (a.size() == 1) return ShowAlone("Addresses", new CAddressesCtrl);
  CAddressesCtrl ctrl;
  const std::string& m = a[1];
  // The agent is checked before the method name, so an unknown method without a valid agent gets
  // the agent message.
  std::optional<uint32_t> agent = a.size() > 2 ? Address(a[2]) : std::nullopt;
  if (!agent) return Usage("the agent must be a dotted address");
  // The words after the agent: for Addresses SaveAddressesToRegistry AGENT X Y the list is X, Y.
  // LoadAddressesFromRegistry accepts no such words, so its list starts empty.
  std::vector<std::string> list(a.begin() + std::min<size_t>(a.size(), 3), a.end());
  try {
    // The size test must come first, since a[3] exists only with four words. The same text has
    // just parsed, which makes the dereference below valid.
    if (m == "AddressDialog" && a.size() == 4 && Address(a[3])) {
      ctrl.AddressDialog(*agent, *Address(a[3]));
    } else if (m == "FreeAddress" && a.size() == 4 && Address(a[3])) {
      ctrl.FreeAddress(*agent, *Address(a[3]));
    } else if (m == "GetNextAddress" && a.size() == 4) {
      auto mac = sancor::ParseMacText(a[3]);
      if (!mac) return Usage("the MAC address must be MAC text");
      int32_t got = ctrl.GetNextAddress(*agent, *mac);
      // -1 is tested before the cast, because as an unsigned value it would be 0xFFFFFFFF and go
      // to DottedText as an address. Other negative values are addresses with the top bit set.
      std::printf("%s\n", got == -1 ? "-1" : sancor::DottedText(uint32_t(got)).c_str());
    } else if (m == "SaveAddressesToRegistry") {
      ctrl.SaveAddressesToRegistry(*agent, list);
    } else if (m == "LoadAddressesFromRegistry" && a.size() == 3) {
      ctrl.LoadAddressesFromRegistry(*agent, list);
      for (const std::string& s : list) std::printf("%s\n", s.c_str());
    } else if (m == "AddressDialogNoInit" && a.size() >= 4 && Address(a[3])) {
      // With exactly four words this range is empty and the dialog is given no entries.
      std::vector<std::string> given(a.begin() + 4, a.end());
      int code = ctrl.AddressDialogNoInit(*agent, *Address(a[3]), given);
      std::vector<std::string> kept;
      // Asked of the same control object after its dialog has ended. The entries are printed
      // whatever `code` is, which follows on the last line; the exit code stays 0.
      ctrl.GetAddressesFromDialog(*agent, kept);
      for (const std::string& s : kept) std::printf("%s\n", s.c_str());
      std::printf("%d\n", code);
    } else {
      return Usage(("bad method or arguments: " + m).c_str());
    }
  } catch (const addresses::AutomationError& e) {
    std::fprintf(stderr, "error %d: %s\n", e.code, e.what());
    return 3;
  }
  return 0;
}

}  // namespace

bool IsControlName(const std::string& name) { return name == "Adapter" || name == "Addresses"; }

bool ControlCallShowsWindow(const std::vector<std::string>& args) {
  if (args.size() < 2) return true;
  const std::string& m = args[1];
  return m == "AdapterDialog" || m == "AddressDialog" || m == "AddressDialogNoInit";
}

// args must hold at least the control's name. Any name but "Adapter" goes to AddressesCall, so
// callers check it with IsControlName first.
int RunControl(const std::vector<std::string>& args) {
  int code = args[0] == "Adapter" ? AdapterCall(args) : AddressesCall(args);
  std::fflush(stdout);
  return code;
}
