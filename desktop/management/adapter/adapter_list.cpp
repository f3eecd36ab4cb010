// Adapter listing, IP settings and MAC addresses from the system's network
// interfaces, and the saved choice (see adapter_list.h).
#include "adapter_list.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "dblog.h"
#include "group_store.h"
#include "platform/msgbox.h"
#include "platform/registry.h"

namespace adapter {

namespace reg = plat::reg;
using plat::HKEY_LOCAL_MACHINE;

// Prefix and message share one buffer of 256 bytes: `n` is the prefix length, and the message gets
// what is left. A longer line is cut off, not overrun.
void AdapterLog(const char* fmt, ...) {
  char text[256];
  int n = std::snprintf(text, sizeof text, "[%d] ", int(::getpid()));
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text + n, sizeof text - size_t(n), fmt, ap);
  va_end(ap);
  db_file_log("adapter.log", text);
}

namespace {

// The hardware type of an interface (ARPHRD_*), -1 when it cannot be read.
int HardwareType(const std::string& interface, std::array<uint8_t, 6>* mac = nullptr) {
  // The name field needs room for its closing zero, so a name of IFNAMSIZ characters or more is
  // refused. The zeroed request supplies that zero after the copy.
  if (interface.size() >= IFNAMSIZ) return -1;
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  ifreq r{};
  std::memcpy(r.ifr_name, interface.c_str(), interface.size());
  int type = -1;
  if (::ioctl(fd, SIOCGIFHWADDR, &r) == 0) {
    // For this request the kernel puts the ARPHRD_ type in the family field and the address bytes
    // in sa_data.
    type = r.ifr_hwaddr.sa_family;
    if (mac) std::memcpy(mac->data(), r.ifr_hwaddr.sa_data, 6);
  }
  ::close(fd);
  return type;
}


std::optional<uint32_t> DefaultGateway(const std::string& interface) {
  // The per-thread path shows the routes of the calling thread's namespace, which can differ from
  // the process's; the other is a fallback for when it cannot be opened.
  std::ifstream in("/proc/thread-self/net/route");
  if (!in) in.open("/proc/net/route");
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string iface;
    unsigned long dest = 0, gw = 0, flags = 0;
    // std::hex stays in effect, so destination, gateway and flags are all read as hexadecimal.
    f >> iface >> std::hex >> dest >> gw >> flags;
    if (!f || iface != interface) continue;
    // Network-order numbers as the kernel prints them on this machine.
    if (dest == 0 && (flags & 0x2) && (flags & 0x1)) return uint32_t(gw);
  }
  return std::nullopt;
}

}  // namespace

std::vector<AdapterInfo> ListAdapters() {
  std::vector<AdapterInfo> out;
  ifaddrs* all = nullptr;
  if (::getifaddrs(&all) != 0) return out;
  // getifaddrs gives an entry per address, so an interface with an IPv4 and an IPv6 address turns
  // up more than once. The search through `out` keeps its first entry only.
  for (ifaddrs* i = all; i; i = i->ifa_next) {
    std::string name = i->ifa_name ? i->ifa_name : "";
    if (name.empty() || (i->ifa_flags & (IFF_LOOPBACK | IFF_POINTOPOINT))) continue;
    bool seen = false;
    for (const AdapterInfo& a : out) seen = seen || a.name == name;
    if (seen) continue;
    int type = HardwareType(name);
    // tun (no hardware address) and ppp interfaces are the dial-up kind.
    if (type == ARPHRD_NONE || type == ARPHRD_PPP || type == ARPHRD_LOOPBACK || type < 0) continue;
    out.push_back({name, kLinkPrefix + name});
  }
  ::freeifaddrs(all);
  // This pass only writes the log. An adapter without an IPv4 address is logged with zero values
  // and stays in the list.
  for (const AdapterInfo& a : out) {
    AdapterLog("Verifying adapter: key=[%s] link=[%s] name=[%s]", a.name.c_str(), a.link.c_str(), a.name.c_str());
    AdapterLog("Adding adapter: key=[%s] link=[%s] name=[%s]", a.name.c_str(), a.link.c_str(), a.name.c_str());
    auto ip = ReadIpConfig(a.name);
    AdapterLog("Adapter: ip=[%s] mask=[%s]", sancor::DottedText(ip ? ip->address : 0).c_str(),
               sancor::DottedText(ip ? ip->mask : 0).c_str());
  }
  return out;
}

std::optional<IpConfig> ReadIpConfig(const std::string& interface) {
  ifaddrs* all = nullptr;
  if (::getifaddrs(&all) != 0) return std::nullopt;
  std::optional<IpConfig> found;
  for (ifaddrs* i = all; i && !found; i = i->ifa_next) {
    // ifa_addr may be null for an interface without an address, so it is tested before its family
    // is read.
    if (!i->ifa_name || interface != i->ifa_name || !i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    IpConfig c;
    c.address = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr;
    if (i->ifa_netmask) c.mask = reinterpret_cast<sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr;
    found = c;
  }
  ::freeifaddrs(all);
  // The gateway is looked up only for an interface with an address; 0 stands for no default route.
  if (found) found->gateway = DefaultGateway(interface).value_or(0);
  return found;
}

std::optional<std::array<uint8_t, 6>> ReadMac(const std::string& interface) {
  std::array<uint8_t, 6> mac{};
  // A negative type means the request failed and `mac` was never filled, so its zeros are not
  // passed off as an address.
  if (HardwareType(interface, &mac) < 0) return std::nullopt;
  return mac;
}

// "\Device\va0" gives "va0"; a text without the prefix is taken to be the interface name already.
std::string InterfaceOfLink(const std::string& link) {
  const std::string prefix = kLinkPrefix;
  return link.compare(0, prefix.size(), prefix) == 0 ? link.substr(prefix.size()) : link;
}

// The port stays 0, so the system picks a free one and a busy port cannot make the test fail. The
// socket is closed at once; nothing stays reserved.
bool CanBind(uint32_t address) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = address;
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// A missing value reads as an empty text. Callers take an empty link to mean that nothing is
// saved.
Saved LoadSaved() {
  Saved s;
  s.name = reg::get_string(HKEY_LOCAL_MACHINE, kAdapterKey, "AdapterName").value_or("");
  s.link = reg::get_string(HKEY_LOCAL_MACHINE, kAdapterKey, "SymbolicLink").value_or("");
  return s;
}

bool Save(const AdapterInfo& a, std::string* failure) {
  reg::Batch b;
  b.create_key(HKEY_LOCAL_MACHINE, kAdapterKey)
      .set_string(HKEY_LOCAL_MACHINE, kAdapterKey, "AdapterName", a.name)
      .set_string(HKEY_LOCAL_MACHINE, kAdapterKey, "SymbolicLink", a.link);
  const plat::LONG rc = b.commit();
  if (rc == plat::ERROR_SUCCESS) return true;
  // The cause is fetched straight after the commit, before the log calls, so that it belongs to
  // this failure.
  const std::string cause = reg::cause_text(rc, reg::last_cause());
  AdapterLog("Error saving adapter settings [%d]", int(rc));
  // Passed through "%s" because the cause may itself contain percent signs.
  AdapterLog("%s", cause.c_str());
  // `failure` is written only here; on success it keeps its old content, which is why GetAdapter
  // clears its own text first.
  if (failure) *failure = "Error saving adapter settings [" + std::to_string(rc) + "]" + plat::cause_line(cause);
  return false;
}

}  // namespace adapter
