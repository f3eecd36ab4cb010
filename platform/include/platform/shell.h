// The device's shell around the programs: its screen, the desktop work area
// that the task bar leaves, the boot count and the reboot request that a
// boot manager (devsim boot) answers.
//
// Screen: "<machine>/.machine/screen" holds "WIDTHxHEIGHT" in pixels;
// without it the device is 240 x 320, a hand-held's portrait screen.
// Work area: "<machine>/.machine/workarea" holds "LEFT TOP RIGHT BOTTOM";
// without it the whole screen. Setting it (SystemParametersInfo with
// SPI_SETWORKAREA and change notification) posts WM_SETTINGCHANGE with
// SPI_SETWORKAREA to every top-level window of the machine.
// Reboot: the boot manager of a machine holds the named event
// kRebootEventName while it runs; request_reboot() sets it, the boot
// manager ends the programs of the boot and boots again. Each boot
// increments "<machine>/.machine/boot" (the boot count).
#pragma once
#include <cstdint>

#include "platform/export.h"
#include "platform/wintypes.h"

namespace plat::shell {

inline constexpr uint32_t SPI_SETWORKAREA = 47;
inline constexpr const char* kRebootEventName = "BootManager.Reboot";

PLAT_API void screen_size(int& width, int& height);
PLAT_API RECT work_area();
// Stores the work area and tells the windows. False when it cannot be
// stored (no machine, or a rectangle that is empty or off the screen).
PLAT_API bool set_work_area(const RECT& area);

// Asks the machine's boot manager to reboot. False when no boot manager
// runs (GetLastError() ERROR_FILE_NOT_FOUND): nothing happens then.
PLAT_API bool request_reboot();

// The boot count (0 before the first boot) and its increment.
PLAT_API int boot_count();
PLAT_API int next_boot();

}  // namespace plat::shell
