// Keys of the capture programs' view as the host emulations know them:
// Windows virtual-key codes (F1 is 0x70, F10 121) and the PC keyboard's
// scan codes, for the Qt keys a person can press.
//
// A released key reaches the emulation (OnEmulKey with the virtual-key flag)
// when it is one of F1 to F12 or when its scan code has bit 0x40: F6 to F12,
// the keypad, Num Lock and Scroll Lock, and the cursor block (Home, End,
// Page Up, Page Down, Insert, Delete, the arrows), which share the keypad's
// scan codes. F10 is the exception: it is a system key whose release never
// comes as a key release; the frame's accelerators F10 and Shift+F10 carry
// it instead. Keys held with Alt are system keys too.
#pragma once
#include <Qt>

namespace capture {

struct KeyCode {
  int vk = 0;    // virtual-key code; 0: a key the emulations do not know
  int scan = 0;  // PC scan code (set 1, without the E0 prefix)
};

// Virtual-key codes used by the emulations.
enum : int {
  VK_BACK = 0x08, VK_TAB = 0x09, VK_CLEAR = 0x0C, VK_RETURN = 0x0D, VK_ESCAPE = 0x1B,
  VK_PRIOR = 0x21, VK_NEXT = 0x22, VK_END = 0x23, VK_HOME = 0x24,
  VK_LEFT = 0x25, VK_UP = 0x26, VK_RIGHT = 0x27, VK_DOWN = 0x28,
  VK_INSERT = 0x2D, VK_DELETE = 0x2E,
  VK_NUMPAD0 = 0x60, VK_MULTIPLY = 0x6A, VK_ADD = 0x6B, VK_SUBTRACT = 0x6D, VK_DECIMAL = 0x6E, VK_DIVIDE = 0x6F,
  VK_F1 = 0x70, VK_F10 = 0x79, VK_F12 = 0x7B,
  VK_NUMLOCK = 0x90, VK_SCROLL = 0x91,
};

// The codes of a Qt key; `keypad` when the key came from the keypad.
KeyCode KeyCodeOf(int qt_key, bool keypad);
// Whether the release of this key goes to the emulation (rule above).
bool ReleaseReachesEmulation(const KeyCode& k, Qt::KeyboardModifiers mods);

}  // namespace capture
