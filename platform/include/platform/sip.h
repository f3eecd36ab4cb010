// The input panel: the soft-keyboard host of the hand-held and the interface
// between it and the input methods it loads.
//
// An input method is an in-process COM class (com.h) whose class key has a
// subkey IsSIPInputMethod with the default value "1"; it draws a keyboard
// into a window the panel gives it and hands the keys the user taps back to
// the panel through a callback.
// The panel (InputPanel below) is what the device's shell provided:
//   - it finds the classes registered as input methods (input_methods()),
//   - creates one through CoCreateInstance, asks it for its picture and size
//     (GetInfo), registers its callback and lets it create its window as a
//     child of the panel's own top-level window (Select),
//   - shows and hides that window (Showing / Hiding), and tells every
//     top-level window of the machine that the current input method changed
//     (WM_SETTINGCHANGE with SPI_SETCURRENTIM), so that a program that talks
//     to its input method looks for it again,
//   - delivers the keys the method sends (SendVirtualKey, SendCharEvents) to
//     the foreground window (window.h get_foreground_window) as the key-down,
//     character and key-up messages a keyboard would give.
//
// Every IInputMethod call is made on the process's GUI thread (gui.h), which
// owns the panel's windows; the methods create their widgets there. The
// InputPanel calls may be made from any thread.
//
// Image lists: an input method gives the panel its icon as two small image
// lists (narrow and wide). Here an image list is a plain set of ARGB images
// of one size, made and destroyed through the ImageList_* calls.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/com.h"
#include "platform/export.h"
#include "platform/window.h"

namespace plat::sip {

inline constexpr IID IID_IInputMethod = guid("{42429666-AE04-11D0-A4F8-00AA00A749B9}");
inline constexpr IID IID_IIMCallback = guid("{42429667-AE04-11D0-A4F8-00AA00A749B9}");
// The extended callback an input method keeps (RegisterCallback).
inline constexpr IID IID_IIMCallbackEx = guid("{42429669-AE04-11D0-A4F8-00AA00A749B9}");

using plat::RECT;  // (wintypes.h)

// ---------------------------------------------------------------- image lists

struct ImageList;
using HIMAGELIST = ImageList*;

// A list of cx x cy images. Null for a size outside 1..256.
PLAT_API HIMAGELIST ImageList_Create(int cx, int cy);
// Adds an image from 0xAARRGGBB pixels (width x height, rows top down);
// pixels of colour `mask_rgb` (0xRRGGBB) become transparent. The picture is
// cut or padded to the list's size. Returns the new index, -1 on failure.
PLAT_API int ImageList_AddMasked(HIMAGELIST list, const uint32_t* argb, int width, int height, uint32_t mask_rgb);
PLAT_API bool ImageList_Destroy(HIMAGELIST list);
PLAT_API int ImageList_GetImageCount(HIMAGELIST list);
// Size of the list's images; false for a null list.
PLAT_API bool ImageList_GetIconSize(HIMAGELIST list, int* cx, int* cy);
// The pixels of image `index` (cx * cy values, 0xAARRGGBB); empty when missing.
PLAT_API std::vector<uint32_t> ImageList_GetPixels(HIMAGELIST list, int index);

// ---------------------------------------------------------------- records

// Flags of IMINFO::fdwFlags and SIPINFO::fdwFlags.
inline constexpr uint32_t SIPF_OFF = 0x0;
inline constexpr uint32_t SIPF_ON = 0x1;
inline constexpr uint32_t SIPF_DOCKED = 0x2;
inline constexpr uint32_t SIPF_LOCKED = 0x4;

// What an input method tells the panel about itself.
struct IMINFO {
  uint32_t cbSize = sizeof(IMINFO);
  HIMAGELIST hImageNarrow = nullptr;
  HIMAGELIST hImageWide = nullptr;
  int iNarrow = 0;
  int iWide = 0;
  uint32_t fdwFlags = 0;
  RECT rcSipRect;
};

// What the panel tells an input method about where it stands.
struct SIPINFO {
  uint32_t cbSize = sizeof(SIPINFO);
  uint32_t fdwFlags = 0;
  RECT rcVisibleDesktop;
  RECT rcSipRect;  // the visible panel, in screen coordinates
  uint32_t dwImDataSize = 0;
  void* pvImData = nullptr;
};

// The setting-change code the panel broadcasts when its input method changes.
inline constexpr uint32_t SPI_SETCURRENTIM = 226;

// Key-event flags of SendVirtualKey.
inline constexpr uint32_t KEYEVENTF_EXTENDEDKEY = 0x1;
inline constexpr uint32_t KEYEVENTF_KEYUP = 0x2;
inline constexpr uint32_t KEYEVENTF_SILENT = 0x4;
// Key-state flags of SendCharEvents.
inline constexpr uint32_t KeyStateDownFlag = 0x80;
inline constexpr uint32_t KeyShiftNoCharacterFlag = 0x10000;
inline constexpr uint32_t KeyShiftAnyShiftFlag = 0x20000000;
inline constexpr uint32_t KeyShiftAnyCtrlFlag = 0x40000000;

// ---------------------------------------------------------------- interfaces

// What an input method calls back into the panel with.
struct IIMCallback : IUnknown {
  ZEL_INTERFACE_ID(IID_IIMCallback);
  virtual HRESULT SetImInfo(IMINFO* info) = 0;
  // A virtual-key event: flags KEYEVENTF_* (KEYUP for a release).
  virtual HRESULT SendVirtualKey(uint8_t vk, uint32_t flags) = 0;
  // A key event with `count` characters: key_flags carry KeyStateDownFlag on
  // the press; for each character its own shift flags (NoCharacter: send no
  // character for it).
  virtual HRESULT SendCharEvents(uint32_t vk, uint32_t key_flags, uint32_t count, const uint32_t* shift,
                                 const uint32_t* chars) = 0;
  // A string typed at once (UTF-16, `count` characters).
  virtual HRESULT SendString(const char16_t* text, uint32_t count) = 0;

 protected:
  ~IIMCallback() = default;
};

struct IIMCallbackEx : IIMCallback {
  ZEL_INTERFACE_ID(IID_IIMCallbackEx);
  // Alternative candidates for the text just typed; the panel here has no
  // candidate list and ignores them.
  virtual HRESULT SendAlternatives(const char16_t* const* texts, uint32_t count) = 0;

 protected:
  ~IIMCallbackEx() = default;
};

// The input method's side, called by the panel in this order.
struct IInputMethod : IUnknown {
  ZEL_INTERFACE_ID(IID_IInputMethod);
  virtual HRESULT Select(win::Hwnd sip_window) = 0;
  virtual HRESULT Deselect() = 0;
  virtual HRESULT Showing() = 0;
  virtual HRESULT Hiding() = 0;
  virtual HRESULT GetInfo(IMINFO* info) = 0;
  virtual HRESULT ReceiveSipInfo(SIPINFO* info) = 0;
  virtual HRESULT RegisterCallback(IIMCallback* callback) = 0;
  virtual HRESULT GetImData(uint32_t size, void* data) = 0;
  virtual HRESULT SetImData(uint32_t size, void* data) = 0;
  virtual HRESULT UserOptionsDlg(win::Hwnd parent) = 0;

 protected:
  ~IInputMethod() = default;
};

// ---------------------------------------------------------------- the panel

// The classes of this machine's registry marked as input methods
// (HKEY_CLASSES_ROOT\CLSID\{..}\IsSIPInputMethod, default value "1"), in
// key order. When the registry cannot be read the list is empty and
// GetLastError() gives the store's error (ERROR_SUCCESS otherwise).
PLAT_API std::vector<CLSID> input_methods();

// Class and first title of the panel's top-level window.
inline constexpr const char* kSipWindowClass = "SipWndClass";
inline constexpr const char* kSipWindowTitle = "Input Panel";

class PLAT_API InputPanel {
 public:
  InputPanel();
  ~InputPanel();  // closes
  InputPanel(const InputPanel&) = delete;
  InputPanel& operator=(const InputPanel&) = delete;

  // Creates the panel's window and loads `clsid` (null: the first registered
  // input method) as its input method. S_OK, or the failing HRESULT
  // (REGDB_E_CLASSNOTREG when there is no input method).
  HRESULT open(const CLSID* clsid = nullptr);
  // Shows or hides the panel (Showing / Hiding). False when not open.
  bool show();
  bool hide();
  bool visible() const;
  // Deselects and releases the input method and destroys the window.
  void close();

  // The panel's top-level window (0 when not open).
  win::Hwnd window() const;
  // The loaded input method (not add-ref'd; valid while open).
  IInputMethod* input_method() const;

  struct State;

 private:
  std::shared_ptr<State> s_;
};

// Where the panel delivers keys: the machine's foreground window, never one
// of the panel's own windows. 0 when there is none.
PLAT_API win::Hwnd key_target();

}  // namespace plat::sip
