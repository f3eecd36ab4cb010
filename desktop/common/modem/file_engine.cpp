// The transfer dialogs' file engine: see file_engine.h.
#include "file_engine.h"

#include <sys/stat.h>
#include <sys/time.h>

#include <cerrno>
#include <system_error>

#include "platform/files.h"

// Works on two separate targets: the stdio stream that open() sets up, and the received file that
// receive() starts and end_receive() keeps or drops. While a received file is open, write() goes
// to it and not to the stream; read, seek, tell and flush know only the stream. Names pass through
// path_of() before they reach the file system, and failures to open, read, write, flush, close or
// keep a file end in failed(), which records the cause.
CFileEngine::CFileEngine(std::filesystem::path base, bool padWithEof)
    : m_padWithEof(padWithEof), base_(std::move(base)) {}

// A file still being received is dropped with received_.
CFileEngine::~CFileEngine() {
  if (m_file) std::fclose(m_file);
}

std::filesystem::path CFileEngine::path_of(const std::string& name) const {
  std::string n = name;
  for (auto& c : n)
    if (c == '\\') c = '/';
  return base_ / n;
}

int CFileEngine::open(const std::string& name, const std::string& mode) {
  close();
  // A mode outside this list, "rb" included, opens the file for reading only.
  const bool writes = mode == "wb" || mode == "ab" || mode == "r+b" || mode == "w+b" || mode == "a+b";
  const auto p = path_of(name);
  // "r+b" needs a file that already exists, so no folder is made for it.
  if (writes && mode[0] != 'r') make_folder_of(p);
  m_file = writes ? plat::open_file(p, mode.c_str()) : std::fopen(p.c_str(), "rb");
  if (!m_file) return failed(name, errno);
  m_name = name;
  m_isOpen = true;
  m_eofSent = false;
  return 0;
}

void CFileEngine::make_folder_of(const std::filesystem::path& p) {
  if (!p.has_parent_path()) return;
  std::error_code ec;
  // The error is dropped here: without its folder, the open that follows fails and reports the
  // cause.
  std::filesystem::create_directories(p.parent_path(), ec);
}

int CFileEngine::receive(const std::string& name) {
  close();
  const auto p = path_of(name);
  make_folder_of(p);
  std::error_code ec;
  if (!received_.open(p, ec)) return failed(name, ec);
  m_name = name;
  return 0;
}

int CFileEngine::end_receive(bool keep, int64_t mtime) {
  if (!received_.is_open()) return modem::kFileError;
  if (!keep) {
    received_.discard();
    return 0;
  }
  // An earlier file of the name keeps its owner, group, bits and ACL.
  std::error_code ec;
  if (mtime > 0) received_.set_modified(mtime, ec);
  // The commit alone decides the answer; a time that could not be set does not fail the keeping by
  // itself.
  return received_.commit(ec) ? 0 : failed(m_name, ec);
}

int CFileEngine::close() {
  // The last buffered bytes reach the file here: a full disk or the
  // file-size limit may refuse them.
  int r = 0;
  if (m_file && std::fclose(m_file) != 0) r = failed(m_name, errno);
  // fclose ends the stream even when it fails, so the pointer must go in both cases or a later
  // close would use it again.
  m_file = nullptr;
  m_isOpen = false;
  return r;
}

int CFileEngine::failed(const std::string& name, int error) {
  // An errno of 0 would read as success in the message, so it becomes a general I/O error.
  return failed(name, std::error_code(error ? error : EIO, std::generic_category()));
}

int CFileEngine::failed(const std::string& name, const std::error_code& why) {
  // The first cause stays; later failures do not replace it.
  if (m_problem.empty()) m_problem = name + ": " + why.message();
  return modem::kFileError;
}

long CFileEngine::read(uint8_t* buf, size_t n) {
  if (!m_file || n == 0) return m_file ? 0 : -1;
  if (m_padWithEof && m_eofSent) {
    m_eofSent = false;
    return 0;
  }
  size_t got = std::fread(buf, 1, n, m_file);
  // A short count means either the end or an error, and only ferror tells them apart; padding must
  // not follow an error.
  if (std::ferror(m_file)) {
    failed(m_name, errno);
    return -1;
  }
  // 1000 bytes read 128 at a time give seven full reads, then 104 + 1 = 105, then 0. A file of
  // exactly 128 gives 128, 1, 0. The short count leaves room for the extra byte.
  if (m_padWithEof && got < n) {
    buf[got++] = 26;  // Ctrl-Z ends the data
    m_eofSent = true;
  }
  return long(got);
}

long CFileEngine::write(const uint8_t* buf, size_t n) {
  if (received_.is_open()) {
    std::error_code ec;
    if (received_.write(buf, n, ec)) return long(n);
    failed(m_name, ec);
    return -1;
  }
  if (!m_file) return -1;
  if (std::fwrite(buf, 1, n, m_file) == n) return long(n);
  failed(m_name, errno);
  return -1;
}

int CFileEngine::seek(int64_t offset, int origin) {
  if (!m_file) return -1;
  const int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
  // Otherwise a read after seeking back from the end would answer 0 instead of data.
  m_eofSent = false;
  return ::fseeko(m_file, off_t(offset), whence) == 0 ? 0 : -1;
}

int64_t CFileEngine::tell() { return m_file ? int64_t(::ftello(m_file)) : -1; }

int CFileEngine::flush() {
  if (m_file && std::fflush(m_file) != 0) return failed(m_name, errno);
  return 0;
}

int64_t CFileEngine::file_size(const std::string& name) {
  struct stat st{};
  if (::stat(path_of(name).c_str(), &st) != 0) return -1;
  return int64_t(st.st_size);
}

int64_t CFileEngine::file_time(const std::string& name) {
  struct stat st{};
  if (::stat(path_of(name).c_str(), &st) != 0) return 0;
  return int64_t(st.st_mtime);
}

void CFileEngine::apply_file_time(const std::string& name, int64_t unix_seconds) {
  timeval tv[2] = {{time_t(unix_seconds), 0}, {time_t(unix_seconds), 0}};
  ::utimes(path_of(name).c_str(), tv);
}

void CFileEngine::set_name_list(const std::string& list) {
  list_ = list;
  list_at_ = 0;
}

bool CFileEngine::next_name(std::string& name) {
  while (list_at_ < list_.size() && (list_[list_at_] == ',' || list_[list_at_] == ';')) ++list_at_;
  if (list_at_ >= list_.size()) return false;
  const size_t end = list_.find_first_of(",;", list_at_);
  name = list_.substr(list_at_, end == std::string::npos ? std::string::npos : end - list_at_);
  // Stops on the separator, which the next call skips: "a;;b," gives "a", "b", then false.
  list_at_ = end == std::string::npos ? list_.size() : end;
  return true;
}
