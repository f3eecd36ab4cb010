// ZMODEM over the engine interfaces of modem_io.h.
//
// The sender opens with ZRQINIT, sends each file as ZFILE (name, size, time)
// and its data as one ZDATA stream of 1024-byte subpackets (no transmit
// window: it streams and listens between subpackets for the receiver's
// ZRPOS, then goes back to that position), ends it with ZEOF, and closes the
// session with ZFIN and "OO". CRC-32 is used when the receiver offers it,
// else CRC-16; headers go out in binary, hex only where the protocol asks.
//
// The receiver answers ZRINIT, takes ZFILE names only when they are relative
// names inside its base folder (others are skipped with ZSKIP and reported),
// writes each file to a temporary file, asks for a damaged or missing part
// again with ZRPOS, renames the file at its ZEOF and keeps the sender's time.
#pragma once
#include <string>

#include "modem_io.h"

namespace modem {

struct ZOptions {
  uint32_t timeout_ms = 10000;  // for an answer or the next byte of a frame
  int max_errors = 10;
};

// Sends every name of `names` (separated by "," or ";").
int zmodem_send(Port& port, FileIO& files, Monitor& monitor, const std::string& names, const ZOptions& o = {});
// Receives a session; files are stored under the sender's names.
int zmodem_receive(Port& port, FileIO& files, Monitor& monitor, const ZOptions& o = {});

}  // namespace modem
