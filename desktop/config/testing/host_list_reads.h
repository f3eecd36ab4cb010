// What the terminal reads from a server list: the file put in a machine's
// program folder as velmar.srv and read by the terminal core's own host-list
// reader, one "address|port|name|type" line per server (bytes as they are).
// For the tests that hold the Servers dialog's saves against the terminal.
#pragma once
#include <filesystem>
#include <string>

#include "core.h"
#include "machine_fixture.h"

namespace corvtest {

inline std::string HostListReads(const std::filesystem::path& program_folder, const std::string& file) {
  std::filesystem::create_directories(program_folder);
  zeltest::write_text(program_folder / "velmar.srv", file);
  HostRecord hosts[kMaxHosts];
  const int n = ReadHostList(hosts);
  std::string out;
  for (int i = 0; i < n; ++i)
    out += std::string(hosts[i].address) + "|" + hosts[i].port + "|" + hosts[i].name + "|" + hosts[i].term_type + "\n";
  return out;
}

}  // namespace corvtest
