// The engine's services for engtool's file commands: files are named by
// their paths on this computer (the tool's arguments), everything else is
// the installed services'.
//
// Every file engtool opens goes through the platform (host_open): binary, a
// file opened with "w" is written as a new file that replaces the old one
// when it is closed (whole, or not at all: a write past the file-size limit
// or a full disk leaves the old file), "a" appends to a log. A file the
// engine writes in several opens, such as the captured screens that the
// 3270 capture adds screen by screen, is kept in memory instead
// (keep_in_memory) and put in place once, whole, by the command.
#pragma once
#include <cstdio>
#include <string>

#include "eng_services.h"
#include "platform/files.h"

// Opens `path` (a path of this computer) with the stdio `mode` through the
// platform, always binary (the engine's "t" means nothing here). Before a
// file is replaced ("w"), what killed saves left in its folder goes, as
// every program that saves a user's files does.
inline std::FILE* host_open(const char* path, const char* mode) {
  std::string m;
  for (const char* c = mode; c && *c; ++c)
    if (*c != 't' && *c != 'b') m += *c;
  m += 'b';
  if (m[0] == 'w') plat::remove_leftover_new_files(std::filesystem::path(path).parent_path());
  return plat::open_file(path, m.c_str());
}

// The engine's services with files named by their paths on this computer.
// A command that names its files otherwise overrides the file calls.
class host_files : public eng_services {
 public:
  explicit host_files(eng_services& base) : base_(base) {}
  // Opens of `path` write into `*text` from now on: "w" starts it anew,
  // "a" adds to it; reads still see the file on the disk.
  void keep_in_memory(std::string path, std::string* text) {
    memory_path_ = std::move(path);
    memory_ = text;
  }
  uint32_t ticks_ms() override { return base_.ticks_ms(); }
  eng_time wall_time() override { return base_.wall_time(); }
  eng_local_tm local_time(int64_t s) override { return base_.local_time(s); }
  void sleep_ms(uint32_t ms) override { base_.sleep_ms(ms); }
  std::string program_folder() override { return base_.program_folder(); }
  std::FILE* open_file(const char* path, const char* mode) override {
    if (memory_ && path && memory_path_ == path && mode && (mode[0] == 'w' || mode[0] == 'a')) {
      if (mode[0] == 'w') memory_->clear();
      cookie_io_functions_t io{nullptr, append_to_text, nullptr, nullptr};
      return ::fopencookie(memory_, "a", io);
    }
    return host_open(path, mode);
  }
  int stat_file(const char* path, int64_t* size) override { return base_.stat_file(path, size); }
  int remove_file(const char* path) override { return base_.remove_file(path); }
  bool terminal_id(eng_terminal_id* out) override { return base_.terminal_id(out); }
  bool own_ipv4(uint8_t out[4]) override { return base_.own_ipv4(out); }
  bool own_mac(uint8_t out[6]) override { return base_.own_mac(out); }
  int console_font_size() override { return base_.console_font_size(); }
  int send_log_to_peer(int type, const char* data, size_t len) override {
    return base_.send_log_to_peer(type, data, len);
  }

 private:
  static ssize_t append_to_text(void* text, const char* data, size_t size) {
    static_cast<std::string*>(text)->append(data, size);
    return static_cast<ssize_t>(size);
  }

  eng_services& base_;
  std::string memory_path_;
  std::string* memory_ = nullptr;
};
