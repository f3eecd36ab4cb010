// The engine's services for engtool's file commands: files are named by
// their paths on this computer (the tool's arguments), everything else is
// the installed services'.
#pragma once
#include <cstdio>
#include <string>

#include "eng_services.h"

// The engine's services with files named by their paths on this computer.
class host_files final : public eng_services {
 public:
  explicit host_files(eng_services& base) : base_(base) {}
  uint32_t ticks_ms() override { return base_.ticks_ms(); }
  eng_time wall_time() override { return base_.wall_time(); }
  eng_local_tm local_time(int64_t s) override { return base_.local_time(s); }
  void sleep_ms(uint32_t ms) override { base_.sleep_ms(ms); }
  std::string program_folder() override { return base_.program_folder(); }
  std::FILE* open_file(const char* path, const char* mode) override {
    std::string m;
    for (const char* c = mode; c && *c; ++c)
      if (*c != 't') m += *c;
    return std::fopen(path, m.c_str());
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
  eng_services& base_;
};
