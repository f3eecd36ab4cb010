// Reading the console's settings from the machine folder (see
// console_config.h). Lines are read as the device did: at most 99
// characters, "%[^=]=%[^;];" for key lines, keys matched exactly.
#include "console_config.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/files.h"
#include "platform/machine.h"
#include "platform/shell.h"

namespace zelcon {

namespace {

constexpr const char* kCorvala = "\\Program Files\\Brevann\\ZELCE\\corvala.txt";
constexpr const char* kCodePageFile = "\\Program Files\\Brevann\\ZELCE\\codepage.txt";
constexpr const char* kTnvt = "\\Program Files\\Brevann\\ZELCE\\tnvt.cf";

bool starts_nocase(const std::string& s, const char* prefix, size_t n) {
  return s.size() >= n && strncasecmp(s.c_str(), prefix, n) == 0;
}

// The line cut to what a 100-byte fgets buffer held.
std::string cut(std::string line, size_t max = 99) {
  if (line.size() > max) line.resize(max);
  return line;
}

}  // namespace

int device_mode_for(const std::string& maker, const std::string& model) {
  if (starts_nocase(maker, "Symbol", 6) &&
      (starts_nocase(model, "7940", 4) || starts_nocase(model, "8940", 4) || starts_nocase(model, "8840", 4)))
    return 1;
  if (starts_nocase(maker, "Denso", 5) && starts_nocase(model, "200", 3)) return 2;
  // The operating system here counts as a version above 3.
  if (starts_nocase(maker, "HHP", 3) &&
      (starts_nocase(model, "Dolphin_95xx", 12) || starts_nocase(model, "Dolphin_79xx", 12)))
    return 3;
  if (starts_nocase(maker, "Inter", 5) && starts_nocase(model, "CK3", 3)) return 4;
  if (starts_nocase(maker, "Ecom", 4) && starts_nocase(model, "i_ro", 4)) return 5;
  return 0;
}

ConsoleConfig read_console_config() {
  ConsoleConfig cfg;
  if (FILE* f = plat::open_device_file(kCorvala, "r")) {
    std::string line;
    int n = 0;
    while (plat::read_line(f, line)) {
      line = cut(line);
      if (n == 0) cfg.maker = line;
      if (n == 1) cfg.model = line;
      if (n == 2) cfg.radio = line;
      ++n;
      char key[100] = {}, value[100] = {};
      if (std::sscanf(line.c_str(), "%99[^=]=%99[^;];", key, value) != 2) continue;
      if (std::strcmp(key, "GUIScreens") == 0) cfg.gui_screens = std::atoi(value);
      if (std::strcmp(key, "CodePage") == 0) cfg.code_page = std::atoi(value);
      // HideTaskBar is read by the original and has no effect here.
    }
    std::fclose(f);
  }
  cfg.device_mode = device_mode_for(cfg.maker, cfg.model);
  if (FILE* f = plat::open_device_file(kCodePageFile, "r")) {
    std::string line;
    if (plat::read_line(f, line)) {
      cfg.code_page = std::atoi(cut(line, 19).c_str());
      cfg.code_page_from_file = true;
    }
    std::fclose(f);
  }
  return cfg;
}

std::string font_face_in(const std::string& text) {
  std::string head = text.substr(0, 2000);
  size_t at = head.find("font_type=");
  if (at == std::string::npos) return {};
  at += 10;
  size_t end = head.find(';', at);
  std::string face = head.substr(at, std::min<size_t>(end == std::string::npos ? head.size() - at : end - at, 40));
  for (char& c : face)
    if (c == '_') c = ' ';
  if (face == "Default") return {};
  return face;
}

std::string font_face(int device_mode) {
  if (device_mode == 4) return "Lucida Console";
  std::error_code ec;
  auto host = plat::map_path(kTnvt, ec);
  if (!host) return {};
  std::ifstream in(*host, std::ios::binary);
  if (!in) return {};
  std::string text(2000, '\0');
  in.read(text.data(), 2000);
  text.resize(size_t(in.gcount()));
  return font_face_in(text);
}

void device_screen_size(int& width, int& height) { plat::shell::screen_size(width, height); }

}  // namespace zelcon
