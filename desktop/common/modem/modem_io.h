// The small interfaces that the XMODEM, YMODEM and ZMODEM engines work
// through, so that the engines know nothing of ttys, files or dialogs:
//
//   Port     the serial line: reads with a time-out, writes, input purge,
//            its rate
//   FileIO   the files: open/read/write/seek by name relative to the
//            engine's base folder, the name list of a batch, file times,
//            and received files, which take their names only when whole
//   Monitor  the progress monitor: abort check, progress and status texts
//
// The transfer dialogs implement Monitor (CTransferMonitor) and use
// CFileEngine for FileIO and SerialLink (over plat::SerialPort) for Port;
// tests give the engines pseudo-terminals and in-memory files.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace modem {

// Results of a run (the codes the transfer dialogs show).
enum Result : int {
  kOk = 0,
  kProgramError = -801,   // the program's own failure (port, file engine, refused name)
  kCancelled = -901,      // the abort check answered
  kTooManyErrors = -908,  // retries used up
  kTimeout = -909,        // the peer went silent, or the line took nothing
  kRemoteCancel = -914,   // the peer cancelled
  kFileError = -951,      // a file could not be opened, read or written
};

class Port {
 public:
  virtual ~Port() = default;
  // Up to `n` bytes, waiting at most `timeout_ms` for the first: the count,
  // 0 on time-out, a negative value when the wait was interrupted or the
  // line failed.
  virtual long read(uint8_t* buf, size_t n, uint32_t timeout_ms) = 0;
  // Every byte, or false when the line failed or took nothing for too long.
  virtual bool write(const uint8_t* buf, size_t n) = 0;
  // Drops what has arrived and not been read.
  virtual void purge_input() = 0;
  // The line's rate in bit/s, 0 when the port does not know it: the waits
  // that follow a block's time on the line are sized by it.
  virtual int baud() const { return 0; }
};

class FileIO {
 public:
  virtual ~FileIO() = default;
  // Modes as fopen's ("rb", "wb", "ab", "r+b", "w+b", "a+b"); 0 or kFileError.
  virtual int open(const std::string& name, const std::string& mode) = 0;
  // 0, or kFileError when the file's last written bytes could not be
  // written (a full disk, the file-size limit).
  virtual int close() = 0;
  // The count read (0 at the end), -1 on a failure.
  virtual long read(uint8_t* buf, size_t n) = 0;
  // `n`, or -1 on a failure.
  virtual long write(const uint8_t* buf, size_t n) = 0;
  // origin 0 begin, 1 current, 2 end; 0 or -1.
  virtual int seek(int64_t offset, int origin) = 0;
  virtual int64_t tell() = 0;
  // Size of the file `name`, -1 when it cannot be read.
  virtual int64_t file_size(const std::string& name) = 0;
  // Modification time of `name` in seconds since 1970, 0 when unknown.
  virtual int64_t file_time(const std::string& name) = 0;
  // Sets the modification time of the (closed) file `name`.
  virtual void apply_file_time(const std::string& name, int64_t unix_seconds) = 0;
  // The batch's names: set_name_list keeps a list of names separated by ","
  // or ";", next_name walks it.
  virtual void set_name_list(const std::string& list) = 0;
  virtual bool next_name(std::string& name) = 0;
  // A received file: receive() makes a new file for `name` that write()
  // then fills; end_receive() ends it. Kept (`keep`), it takes the place of
  // a file of that name whole, with the modification time `mtime` (seconds
  // since 1970) when that is above 0; dropped, an earlier file of the name
  // stays as it was. A write that failed, the last buffered bytes' too,
  // fails the keeping. 0 or kFileError.
  virtual int receive(const std::string& name) = 0;
  virtual int end_receive(bool keep, int64_t mtime) = 0;
};

class Monitor {
 public:
  virtual ~Monitor() = default;
  // kCancelled when the user asked to stop, else 0.
  virtual int CheckAbort() = 0;
  // Called after each block with status 0 (m_bytesDone and m_fileSize set).
  virtual int ReportProgress(int status) = 0;
  virtual bool ReportStatus(const std::string& text) = 0;

  int64_t m_bytesDone = 0;
  int64_t m_fileSize = 0;
};

// A name received from the peer, made a relative name with "/" separators,
// or empty when it must be refused (absolute, drive, ".." or empty parts).
std::string safe_received_name(const std::string& name);

}  // namespace modem
