// The own address and the radio interface (see netaddr.h).
#include "platform/netaddr.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/files.h"
#include "platform/machine.h"

namespace plat::net {

namespace {

// Trailing blanks and line ends go first, so a setting saved with CR LF loses both; text of
// nothing but blanks comes back empty.
std::string trim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.pop_back();
  size_t b = s.find_first_not_of(" \t");
  return b == std::string::npos ? std::string() : s.substr(b);
}

// The first line of a machine setting, trimmed; empty when missing.
std::string setting(const char* name) {
  if (machine_root().empty()) return {};
  std::string text;
  if (!read_file(machine_state_dir() / name, text)) return {};
  // With no newline, find gives npos and substr keeps the whole text.
  return trim(text.substr(0, text.find('\n')));
}

}  // namespace

// Takes the first route that is up and has both destination and mask zero, in the kernel's order;
// metrics are not compared. Empty when there is none or the table cannot be read.
std::string default_route_interface() {
  std::ifstream in("/proc/net/route");
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string iface, dest, gateway, flags, refcnt, use, metric, mask;
    if (!(f >> iface >> dest >> gateway >> flags >> refcnt >> use >> metric >> mask)) continue;
    // The flags column is hex without a prefix, hence base 16: "0003" gives 3, and its bit 0x1
    // says the route is up.
    unsigned long fl = std::strtoul(flags.c_str(), nullptr, 16);
    if (dest == "00000000" && mask == "00000000" && (fl & 0x1)) return iface;
  }
  return "";
}

std::string named_radio_interface() { return setting("radio-interface"); }

std::string loopback_interface() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return "lo";
  std::string name = "lo";
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (a->ifa_name && (a->ifa_flags & IFF_LOOPBACK)) {
      // Copied into the string here, because the list that owns the name is freed before the
      // return.
      name = a->ifa_name;
      break;
    }
  }
  ::freeifaddrs(list);
  return name;
}

// The first source that yields a name wins, and is kept beside it so that describe() can tell why
// it was chosen. A named interface is not checked for existence here.
RadioChoice radio_choice() {
  if (std::string name = named_radio_interface(); !name.empty()) return {name, RadioSource::named};
  if (std::string name = default_route_interface(); !name.empty()) return {name, RadioSource::default_route};
  return {loopback_interface(), RadioSource::loopback};
}

std::string radio_interface() { return radio_choice().name; }

std::string describe(const RadioChoice& c) {
  switch (c.source) {
    case RadioSource::named: return c.name + " (named in .machine/radio-interface)";
    case RadioSource::default_route: return c.name + " (the default route's interface)";
    case RadioSource::loopback: return c.name + " (the loopback: there is no default route)";
  }
  return c.name;
}

// Looks only at whether the name exists; an interface that does is reported as having no link, so
// ask only once the link is known to be missing.
std::string why_no_link(const RadioChoice& c) {
  if (c.name.empty() || ::if_nametoindex(c.name.c_str()) == 0) return "which this computer does not have";
  return "which has no link";
}

uint32_t interface_address(const std::string& name) {
  if (name.empty()) return 0;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return 0;
  uint32_t found = 0;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    // An interface without an address has a null ifa_addr, so that test must come before the
    // family is read.
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !a->ifa_name || name != a->ifa_name) continue;
    found = reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr;
    if (found) break;
  }
  ::freeifaddrs(list);
  return found;
}

std::optional<uint32_t> configured_address() {
  std::string text = setting("ipaddr");
  in_addr a{};
  if (text.empty() || ::inet_pton(AF_INET, text.c_str(), &a) != 1) return std::nullopt;
  return a.s_addr;
}

uint32_t own_address(uint32_t connected_local) {
  if (auto a = configured_address()) return *a;
  if (connected_local) return connected_local;
  return interface_address(radio_interface());
}

uint32_t socket_address(int fd) {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  if (fd < 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0 || a.sin_family != AF_INET) return 0;
  return a.sin_addr.s_addr;
}

std::string broadcast_interface() {
  // The radio's interface, but never the loopback it falls back to: a
  // broadcast goes out on a segment.
  std::string name = named_radio_interface();
  if (name.empty()) name = default_route_interface();
  if (!name.empty()) return name;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return {};
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !a->ifa_name) continue;
    const unsigned flags = a->ifa_flags;
    if ((flags & IFF_UP) && (flags & IFF_BROADCAST) && !(flags & IFF_LOOPBACK)) {
      name = a->ifa_name;
      break;
    }
  }
  ::freeifaddrs(list);
  return name;
}

// The name becomes part of a path, so a slash or a dot name is refused to stay inside
// /sys/class/net.
bool interface_operational(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return false;
  std::ifstream in("/sys/class/net/" + name + "/operstate");
  std::string state;
  if (!(in >> state)) return false;
  // Drivers that do not report a state show "unknown", as the loopback does, so it counts as
  // working.
  return state == "up" || state == "unknown";
}

}  // namespace plat::net
