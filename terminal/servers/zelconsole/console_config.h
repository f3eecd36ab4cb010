// What the console reads from the machine when its window is made: the
// terminal identity and operations settings (corvala.txt), the code page
// (codepage.txt), the font face (font_type in tnvt.cf) and the simulated
// device's screen size in pixels.
//
// Device modes (from the maker and model lines of corvala.txt) switch a few
// device-specific key rules and the font: 1 Symbol 7940/8940/8840, 2 Denso
// 200, 3 HHP Dolphin 95xx/79xx, 4 Intermec CK3, 5 Ecom i_ro, 0 anything else.
//
// Screen size: the shell's (platform/shell.h): "<machine>/.machine/screen" holds "WIDTHxHEIGHT" in pixels;
// without it the device is 240 x 320, a hand-held's portrait screen.
#pragma once
#include <string>

namespace zelcon {

struct ConsoleConfig {
  int gui_screens = 0;
  int code_page = 0;
  bool code_page_from_file = false;
  int device_mode = 0;
  std::string maker, model, radio;
};

// Reads corvala.txt (missing: defaults) and codepage.txt.
ConsoleConfig read_console_config();
// The device mode of a maker and model line.
int device_mode_for(const std::string& maker, const std::string& model);
// The face named by font_type in tnvt.cf ("_" read as blanks), "Lucida
// Console" in device mode 4, empty for the platform's default face.
std::string font_face(int device_mode);
// The face as found in a tnvt.cf text (its first 2000 bytes).
std::string font_face_in(const std::string& tnvt_text);
// The simulated screen in pixels.
void device_screen_size(int& width, int& height);

}  // namespace zelcon
