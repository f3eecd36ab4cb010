// The desktop's network adapters as the adapter control sees them.
//
// Linux has no adapter class key and no NDIS access library: the list comes
// from getifaddrs, the MAC address from SIOCGIFHWADDR, the gateway from the
// interface's default route (/proc/net/route of the calling thread's network
// namespace). Loopback and point-to-point interfaces (ppp, tun) play the part
// of the hidden and dial-up adapters and are left out. An adapter's name is
// its interface name and its symbolic link "\Device\<name>".
//
// The chosen adapter is kept in HKEY_LOCAL_MACHINE\SOFTWARE\Brevann\Adapter
// (REG_SZ AdapterName, SymbolicLink). Log lines go to adapter.log in the
// current folder through the engine's debug log, each starting "[pid] ".
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace adapter {

inline constexpr const char* kAdapterKey = "SOFTWARE\\Brevann\\Adapter";
inline constexpr const char* kLinkPrefix = "\\Device\\";

struct AdapterInfo {
  std::string name;  // the interface name
  std::string link;  // "\Device\<name>"
};

struct IpConfig {
  uint32_t address = 0, mask = 0, gateway = 0;  // network order
};

// Adapters in the order the system lists its interfaces.
std::vector<AdapterInfo> ListAdapters();
// The interface's first IPv4 address and mask, and the gateway of its
// default route (0 without one); nullopt when it has no IPv4 address.
std::optional<IpConfig> ReadIpConfig(const std::string& interface);
std::optional<std::array<uint8_t, 6>> ReadMac(const std::string& interface);
// The interface a symbolic link names (the link without "\Device\").
std::string InterfaceOfLink(const std::string& link);
// True when a UDP socket can be bound to the interface's address.
bool CanBind(uint32_t address);

// The saved choice; empty texts when none is saved.
struct Saved {
  std::string name, link;
};
Saved LoadSaved();
// Saves the choice (both values in one change). When the store does not
// take it, the log has "Error saving adapter settings [N]" with the cause
// on the line after it, and `failure` (when given) the same for a message:
// "Error saving adapter settings [1013]\n(File too large)".
bool Save(const AdapterInfo& a, std::string* failure = nullptr);

void AdapterLog(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace adapter
