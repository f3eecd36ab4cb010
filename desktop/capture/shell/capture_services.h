// The host session engine's services in a desktop capture program: the
// computer's own clock, files relative to the working folder (the
// configuration home the program was started in; "diag/tessike.log",
// "\\diag\\x" alike) or at an absolute path of this computer (a
// configuration file chosen with Browse), and the program's own address
// from its connected host socket. The rest is the engine's built-in
// fallback (no terminal identity, no remote-log peer).
#pragma once
#include "eng_services.h"

class CCaptureServices : public eng_services {
 public:
  // Installs one process-wide object (first call) and returns it.
  static CCaptureServices& Install();

  uint32_t ticks_ms() override { return base().ticks_ms(); }
  eng_time wall_time() override { return base().wall_time(); }
  eng_local_tm local_time(int64_t seconds) override { return base().local_time(seconds); }
  void sleep_ms(uint32_t ms) override { base().sleep_ms(ms); }
  std::string program_folder() override { return ""; }
  std::FILE* open_file(const char* path, const char* mode) override;
  int stat_file(const char* path, int64_t* size) override;
  int remove_file(const char* path) override;
  bool terminal_id(eng_terminal_id* out) override { return base().terminal_id(out); }
  bool own_ipv4(uint8_t out[4]) override;
  bool own_mac(uint8_t out[6]) override { return base().own_mac(out); }
  int console_font_size() override { return 0; }
  int send_log_to_peer(int type, const char* data, size_t len) override { return base().send_log_to_peer(type, data, len); }

 private:
  static eng_services& base() { return eng_fallback_services(); }
};
