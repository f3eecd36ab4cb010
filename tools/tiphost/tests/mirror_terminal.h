// A tiny thin-mode terminal for testing tiphost: it connects to the host
// and follows a mirror script (bytes to receive exactly, messages to send
// behind the uplink header, in pieces or two at a time). It has its own
// header builder and byte tokenizer, separate from the host's code, so that
// the two sides check each other against the protocol rather than against
// a shared mistake.
#pragma once
#include <zeltest/patience.h>
#include <string>

struct MirrorResult {
  bool ok = true;
  std::string error;
};

// Connects to 127.0.0.1:port and plays `script`; every wait is bounded by
// timeout_ms.
MirrorResult run_mirror(const std::string& script, int port, int timeout_ms = zeltest::patience_ms());
