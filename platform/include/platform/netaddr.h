// The terminal's own network address and its radio's network interface.
//
// A device program's own address is the address of the interface that
// carries its traffic, never its host name's address:
//   1. "<machine>/.machine/ipaddr" (one dotted address), which lets several
//      simulated terminals share one computer on 127.0.0.N ("0.0.0.0": the
//      terminal has no address yet);
//   2. else the local address of the program's connected socket, when it
//      has one;
//   3. else the first IPv4 address of the radio's interface;
//   4. else 0.
// The radio's interface (the device's network driver "UIO1:") is the one
// named on the first line of "<machine>/.machine/radio-interface", else the
// interface of the default route, else (a host or network namespace with no
// default route, such as one with only the loopback) the loopback interface,
// so that a simulated terminal talks to hosts on this computer's loopback
// addresses. Addresses are in network byte order.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "platform/export.h"

namespace plat::net {

PLAT_API std::string default_route_interface();
// The loopback interface's name ("lo").
PLAT_API std::string loopback_interface();
PLAT_API std::string radio_interface();
// The interface the machine's "radio-interface" setting names; empty when
// it names none (radio_interface() then falls back to the default route).
PLAT_API std::string named_radio_interface();
// The radio's interface and which rule chose it.
enum class RadioSource { named, default_route, loopback };
struct RadioChoice {
  std::string name;
  RadioSource source = RadioSource::named;
};
PLAT_API RadioChoice radio_choice();
// The choice as words for a log line: "lo (the loopback: there is no
// default route)".
PLAT_API std::string describe(const RadioChoice& c);
// Why the chosen interface carries no traffic, as words that follow its
// description: "which this computer does not have" for a name no network
// interface has, else "which has no link".
PLAT_API std::string why_no_link(const RadioChoice& c);
// The first IPv4 address of an interface; 0 when it has none.
PLAT_API uint32_t interface_address(const std::string& name);
// The machine's "ipaddr" setting; nullopt when there is none or it is no
// address.
PLAT_API std::optional<uint32_t> configured_address();
// The own address by the rules above; `connected_local` is the local
// address of the caller's connected socket (0: none).
PLAT_API uint32_t own_address(uint32_t connected_local = 0);
// The local address of a socket; 0 when it has none.
PLAT_API uint32_t socket_address(int fd);
// The interface a broadcast to 255.255.255.255 goes out on: the named radio
// interface or the default route's, else (no default route, as in a network
// namespace with only a local segment) the first interface that is up, can
// broadcast, is not the loopback and has an IPv4 address; empty when there
// is none (never the loopback the radio falls back to).
PLAT_API std::string broadcast_interface();
// True when an interface passes traffic (its operational state is "up",
// or "unknown" for one that does not report it). A link without carrier
// takes datagrams and drops them: a send "succeeds" and nothing leaves.
PLAT_API bool interface_operational(const std::string& name);

}  // namespace plat::net
