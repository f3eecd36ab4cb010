// Qt keys as virtual-key and scan codes (see emul_keys.h).
#include "emul_keys.h"

namespace capture {

// Turns Qt keys into virtual-key and scan codes and decides which releases the emulation gets.
// KeyCodeOf tries F1 to F12, then keypad digits, then a table, and returns zeros for other keys,
// which the release test refuses. Qt gives a digit or sign the same key value on the main keys and
// the keypad, so the caller must pass the keypad flag.
KeyCode KeyCodeOf(int key, bool keypad) {
  if (key >= Qt::Key_F1 && key <= Qt::Key_F12) {
    static const int scan[12] = {0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40, 0x41, 0x42, 0x43, 0x44, 0x57, 0x58};
    return {VK_F1 + (key - Qt::Key_F1), scan[key - Qt::Key_F1]};
  }
  if (keypad && key >= Qt::Key_0 && key <= Qt::Key_9) {
    // Indexed by digit, since scan codes follow the keypad's layout: keypad 7 gives 0x67 with scan
    // 0x47, and 0 gives 0x52.
    static const int scan[10] = {0x52, 0x4F, 0x50, 0x51, 0x4B, 0x4C, 0x4D, 0x47, 0x48, 0x49};
    return {VK_NUMPAD0 + (key - Qt::Key_0), scan[key - Qt::Key_0]};
  }
  struct Entry {
    int key;
    bool keypad_only;
    KeyCode code;
  };
  static const Entry table[] = {
      {Qt::Key_Home, false, {VK_HOME, 0x47}},      {Qt::Key_Up, false, {VK_UP, 0x48}},
      {Qt::Key_PageUp, false, {VK_PRIOR, 0x49}},   {Qt::Key_Left, false, {VK_LEFT, 0x4B}},
      {Qt::Key_Clear, false, {VK_CLEAR, 0x4C}},    {Qt::Key_Right, false, {VK_RIGHT, 0x4D}},
      {Qt::Key_End, false, {VK_END, 0x4F}},        {Qt::Key_Down, false, {VK_DOWN, 0x50}},
      {Qt::Key_PageDown, false, {VK_NEXT, 0x51}},  {Qt::Key_Insert, false, {VK_INSERT, 0x52}},
      {Qt::Key_Delete, false, {VK_DELETE, 0x53}},  {Qt::Key_NumLock, false, {VK_NUMLOCK, 0x45}},
      {Qt::Key_ScrollLock, false, {VK_SCROLL, 0x46}},
      {Qt::Key_Minus, true, {VK_SUBTRACT, 0x4A}},  {Qt::Key_Plus, true, {VK_ADD, 0x4E}},
      {Qt::Key_Period, true, {VK_DECIMAL, 0x53}},  {Qt::Key_Asterisk, true, {VK_MULTIPLY, 0x37}},
      {Qt::Key_Slash, true, {VK_DIVIDE, 0x35}},    {Qt::Key_Enter, false, {VK_RETURN, 0x1C}},
      {Qt::Key_Return, false, {VK_RETURN, 0x1C}},  {Qt::Key_Escape, false, {VK_ESCAPE, 0x01}},
      {Qt::Key_Tab, false, {VK_TAB, 0x0F}},        {Qt::Key_Backtab, false, {VK_TAB, 0x0F}},
      {Qt::Key_Backspace, false, {VK_BACK, 0x0E}},
  };
  for (const Entry& e : table)
    if (e.key == key && (!e.keypad_only || keypad)) return e.code;
  return {};
}

bool ReleaseReachesEmulation(const KeyCode& k, Qt::KeyboardModifiers mods) {
  // F10 lies inside the range tested below, so it has to be refused first.
  if (k.vk == 0 || k.vk == VK_F10 || (mods & Qt::AltModifier)) return false;
  // F1 to F5 (0x3B to 0x3F) lack bit 0x40 and pass by range; Home (0x47) passes by the bit; Enter
  // (0x1C) fails both.
  return (k.vk >= VK_F1 && k.vk <= VK_F12) || (k.scan & 0x40) != 0;
}

}  // namespace capture
