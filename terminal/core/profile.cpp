// The build profiles of the three emulator programs. The core is one
// library; each program passes its profile to WinMain, and the core reads the
// per-build differences from it: the keyboard emulation code, the thick-mode
// main-menu line, the text menu's keys, the control socket's log codes and
// the build's own list menu and label printing (the VT build's are in
// vtbuild.cpp, the 3270 build's label printing in misc.cpp).
#include "core.h"

const BuildProfile& Profile5250() {
  static const BuildProfile p{"5250", zel::ZEL_KBD_5250, 84, true, false, 5250, false, nullptr, nullptr};
  return p;
}

const BuildProfile& ProfileVT() {
  static const BuildProfile p{"VT", zel::ZEL_KBD_VT, 84, true, false, 100, true, VtPickFromTextMenu, VtLabelPrint};
  return p;
}

const BuildProfile& Profile3270() {
  static const BuildProfile p{"3270", zel::ZEL_KBD_3270, 83, false, true, 3270, false, nullptr, LabelPrint3270};
  return p;
}
