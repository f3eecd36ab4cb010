// XMODEM and YMODEM (with batches) over the engine interfaces of modem_io.h.
//
// Sending waits for the receiver's 'C' (CRC-16) or NAK (checksum), sends the
// blocks (XMODEM: 128 bytes, or 1024 with `use_1k`; YMODEM: 1024, with block
// 0 carrying name, size and time), retries a block up to ten times, and ends
// with EOT. What the file engine returns is sent as it is: the Ctrl-Z that a
// padding engine appends, and Ctrl-Z filling up the last block.
//
// Receiving asks for CRC blocks ('C', falling back to checksums after three
// unanswered tries), acknowledges good blocks, skips a repeated block, asks
// again for a damaged one, and writes the data to a temporary file that is
// renamed when the file is complete (YMODEM: cut to the size that block 0
// gave, with the file time set).
#pragma once
#include <string>

#include "modem_io.h"

namespace modem {

struct XYOptions {
  bool use_1k = false;          // XMODEM: 1024-byte blocks
  uint32_t block_timeout_ms = 10000;
  uint32_t start_timeout_ms = 60000;  // for the first answer of the peer
  int max_errors = 10;
};

// XMODEM: sends the file `name`; receives into `name`.
int xmodem_send(Port& port, FileIO& files, Monitor& monitor, const std::string& name, const XYOptions& o = {});
int xmodem_receive(Port& port, FileIO& files, Monitor& monitor, const std::string& name,
                   const XYOptions& o = {});

// YMODEM: sends every name of `names` (separated by "," or ";") in one batch.
int ymodem_send(Port& port, FileIO& files, Monitor& monitor, const std::string& names, const XYOptions& o = {});
// Receives a batch. With `name` given, the (first) file is stored under it;
// without, each file under the sender's name, refused unless it is a
// relative name inside the base folder.
int ymodem_receive(Port& port, FileIO& files, Monitor& monitor, const std::string& name,
                   const XYOptions& o = {});

}  // namespace modem
