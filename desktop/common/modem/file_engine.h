// CFileEngine: the file engine that the transfer dialogs give the protocol
// engines. Names are relative to a base folder (the configuration home, or
// the folder that a send's target is taken from), so that no transfer
// changes the process's current folder. With `m_padWithEof` (XMODEM and
// YMODEM) a read that reaches the end of the file appends one Ctrl-Z and the
// next read returns 0. A failed open, read, write or close answers
// kFileError (or -1) and problem() says which file and why; close() is
// where a write's last buffered bytes may fail, so its answer counts.
//
// Every file the engine writes is the platform's: a received file is a
// plat::ReceivedFile (a new file of the platform's writer beside its name,
// which takes the name only when it is whole, and is dropped otherwise), a
// file opened to write ("wb", "w+b") replaces the file of its name when it
// is closed, and the modes that change a file in place ("ab", "r+b", "a+b")
// open it through the platform.
#pragma once
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "modem_io.h"
#include "platform/received_file.h"

class CFileEngine : public modem::FileIO {
 public:
  CFileEngine(std::filesystem::path base, bool padWithEof);
  ~CFileEngine() override;

  int open(const std::string& name, const std::string& mode) override;
  int close() override;
  long read(uint8_t* buf, size_t n) override;
  long write(const uint8_t* buf, size_t n) override;
  int seek(int64_t offset, int origin) override;
  int64_t tell() override;
  int64_t file_size(const std::string& name) override;
  int64_t file_time(const std::string& name) override;
  void apply_file_time(const std::string& name, int64_t unix_seconds) override;
  void set_name_list(const std::string& list) override;
  bool next_name(std::string& name) override;
  int receive(const std::string& name) override;
  int end_receive(bool keep, int64_t mtime) override;

  int put_byte(uint8_t b) { return write(&b, 1) == 1 ? 0 : -1; }
  int get_byte() {
    uint8_t b;
    return read(&b, 1) == 1 ? b : -1;
  }
  // 0, or kFileError when the buffered bytes could not be written.
  int flush();
  // Why the first file operation that failed failed ("NAME: cause"), empty
  // while none has.
  const std::string& problem() const { return m_problem; }

  // The full path of a name (backslashes read as folder separators).
  std::filesystem::path path_of(const std::string& name) const;

  std::FILE* m_file = nullptr;
  bool m_eofSent = false;
  bool m_isOpen = false;
  bool m_padWithEof;

 private:
  int failed(const std::string& name, int error);
  int failed(const std::string& name, const std::error_code& why);
  // Makes the folders above a file that is to be written.
  static void make_folder_of(const std::filesystem::path& p);

  std::filesystem::path base_;
  plat::ReceivedFile received_;  // the file being received, while one is
  std::string m_name;     // the open or received file's name
  std::string m_problem;
  std::string list_;
  size_t list_at_ = 0;
};
