// A tiny 5250 terminal for testing host5250: it answers the telnet
// negotiation the way a TN5250 client does and then follows a mirror
// script (records to receive byte for byte, records to send, in pieces or
// together). It is deliberately separate from the host's own code (its own
// deframer and option answers), so that the two sides check each other.
#pragma once
#include <zeltest/patience.h>
#include <string>

struct MirrorResult {
  bool ok = true;
  std::string error;
  std::string terminal_type;
};

// Connects to 127.0.0.1:port and plays `script`; every wait is bounded by
// timeout_ms.
MirrorResult run_mirror(const std::string& script, int port, int timeout_ms = zeltest::patience_ms());
