// CFileEngine: the file engine that the transfer dialogs give the protocol
// engines. Names are relative to a base folder (the configuration home, or
// the folder that a send's target is taken from), so that no transfer
// changes the process's current folder. With `m_padWithEof` (XMODEM and
// YMODEM) a read that reaches the end of the file appends one Ctrl-Z and the
// next read returns 0. A failed open, read, write or close answers
// kFileError (or -1) and problem() says which file and why; close() is
// where a write's last buffered bytes may fail, so its answer counts.
#pragma once
#include <cstdio>
#include <filesystem>
#include <string>

#include "modem_io.h"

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
  int commit(const std::string& temp, const std::string& name) override;
  void remove(const std::string& name) override;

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

  std::filesystem::path base_;
  std::string m_name;     // the open file's name
  std::string m_problem;
  std::string list_;
  size_t list_at_ = 0;
};
