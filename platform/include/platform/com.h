// COM-style objects: class and interface identifiers, result codes, the
// IUnknown base, class factories and creation of objects by class id.
//
// The device servers are in-process servers: each is a shared library that
// exports four C entry points (see com_server.h). A class is found through
// the machine's registry: HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32
// names the library by its device path; CoCreateInstance() maps that path
// into the machine folder, loads the library (once; libraries are never
// unloaded), asks its DllGetClassObject for the class factory and has the
// factory make the object. A ProgID ("brisken.ZELScan.1") leads to its class
// id through HKEY_CLASSES_ROOT\<ProgID>\CLSID.
//
// Interfaces are pure abstract classes whose first three operations are
// those of IUnknown, so that objects made in one library are used from
// another through their tables of virtual functions only. Each interface
// names its identifier as a static member `iid` (see ZEL_INTERFACE_ID), which
// ComObject uses to answer QueryInterface.
//
// Like wintypes.h, everything lives in namespace plat.
#pragma once
#include <atomic>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/export.h"
#include "platform/wintypes.h"

namespace plat {

// ---------------------------------------------------------------- GUIDs

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

constexpr bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}
inline bool IsEqualGUID(REFGUID a, REFGUID b) { return a == b; }
inline bool IsEqualIID(REFIID a, REFIID b) { return a == b; }
inline bool IsEqualCLSID(REFCLSID a, REFCLSID b) { return a == b; }

namespace com_detail {
constexpr int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
// Parses "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (either case of hex digits,
// exactly 38 characters). False for any other form.
template <class Ch>
constexpr bool parse_guid(std::basic_string_view<Ch> s, GUID& g) {
  if (s.size() != 38 || s[0] != Ch('{') || s[37] != Ch('}')) return false;
  if (s[9] != Ch('-') || s[14] != Ch('-') || s[19] != Ch('-') || s[24] != Ch('-')) return false;
  constexpr size_t pairs[16] = {1, 3, 5, 7, 10, 12, 15, 17, 20, 22, 25, 27, 29, 31, 33, 35};
  uint8_t b[16] = {};
  for (int n = 0; n < 16; ++n) {
    uint32_t c1 = static_cast<std::make_unsigned_t<Ch>>(s[pairs[n]]);
    uint32_t c2 = static_cast<std::make_unsigned_t<Ch>>(s[pairs[n] + 1]);
    if (c1 > 0x7f || c2 > 0x7f) return false;
    int h = hex_digit(static_cast<char>(c1)), l = hex_digit(static_cast<char>(c2));
    if (h < 0 || l < 0) return false;
    b[n] = static_cast<uint8_t>(h * 16 + l);
  }
  g.Data1 = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
  g.Data2 = static_cast<uint16_t>((b[4] << 8) | b[5]);
  g.Data3 = static_cast<uint16_t>((b[6] << 8) | b[7]);
  for (int i = 0; i < 8; ++i) g.Data4[i] = b[8 + i];
  return true;
}
}  // namespace com_detail

// A GUID from its braced string form, at compile time:
//   inline constexpr IID IID_IZELCon = guid("{464FC18D-3B4B-4062-96B6-C6AA08968144}");
// A malformed literal does not compile.
consteval GUID guid(const char* text) {
  GUID g{};
  std::string_view s(text);
  if (!com_detail::parse_guid(s, g)) throw "malformed GUID literal";
  return g;
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hex digits.
PLAT_API std::string guid_to_string(REFGUID g);
PLAT_API std::u16string guid_to_u16string(REFGUID g);
// The inverse; false for anything but the braced form (either case of digits).
PLAT_API bool guid_from_string(std::string_view s, GUID& g);
PLAT_API bool guid_from_string(std::u16string_view s, GUID& g);

inline constexpr GUID GUID_NULL{};

// ---------------------------------------------------------------- HRESULTs

using HRESULT = int32_t;
using ULONG = uint32_t;

constexpr HRESULT hr_code(uint32_t v) { return static_cast<HRESULT>(v); }
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }
// A Win32 error number (registry results) as an HRESULT.
constexpr HRESULT HRESULT_FROM_WIN32(LONG err) {
  return err <= 0 ? static_cast<HRESULT>(err)
                  : hr_code((static_cast<uint32_t>(err) & 0xFFFFu) | 0x80070000u);
}

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = hr_code(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = hr_code(0x80004002);
inline constexpr HRESULT E_POINTER = hr_code(0x80004003);
inline constexpr HRESULT E_ABORT = hr_code(0x80004004);
inline constexpr HRESULT E_FAIL = hr_code(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = hr_code(0x8000FFFF);
inline constexpr HRESULT E_ACCESSDENIED = hr_code(0x80070005);
inline constexpr HRESULT E_HANDLE = hr_code(0x80070006);
inline constexpr HRESULT E_OUTOFMEMORY = hr_code(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = hr_code(0x80070057);
inline constexpr HRESULT RPC_E_CHANGED_MODE = hr_code(0x80010106);
inline constexpr HRESULT DISP_E_EXCEPTION = hr_code(0x80020009);
inline constexpr HRESULT REGDB_E_READREGDB = hr_code(0x80040150);
inline constexpr HRESULT REGDB_E_WRITEREGDB = hr_code(0x80040151);
inline constexpr HRESULT REGDB_E_KEYMISSING = hr_code(0x80040152);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = hr_code(0x80040154);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = hr_code(0x80040110);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = hr_code(0x80040111);
inline constexpr HRESULT SELFREG_E_TYPELIB = hr_code(0x80040200);
inline constexpr HRESULT SELFREG_E_CLASS = hr_code(0x80040201);
inline constexpr HRESULT CO_E_NOTINITIALIZED = hr_code(0x800401F0);
inline constexpr HRESULT CO_E_CLASSSTRING = hr_code(0x800401F3);
inline constexpr HRESULT CO_E_DLLNOTFOUND = hr_code(0x800401F8);
inline constexpr HRESULT CO_E_ERRORINDLL = hr_code(0x800401F9);

// The system's text of a result code, as a message box shows it ("Invalid
// pointer" for E_POINTER). Codes without a text of their own give
// "Unknown error 0x%08X". This is the text a COM error box shows; the box
// itself belongs to the message-box service.
PLAT_API std::string com_error_text(HRESULT hr);
PLAT_API std::u16string com_error_text_u16(HRESULT hr);

// ---------------------------------------------------------------- IUnknown

// Declares an interface's identifier inside its class:
//   struct IZELScan : IUnknown { ZEL_INTERFACE_ID(IID_IZELScan) ... };
#define ZEL_INTERFACE_ID(id_constant) static constexpr ::plat::IID iid = id_constant

inline constexpr IID IID_IUnknown = guid("{00000000-0000-0000-C000-000000000046}");
inline constexpr IID IID_IClassFactory = guid("{00000001-0000-0000-C000-000000000046}");

struct IUnknown {
  ZEL_INTERFACE_ID(IID_IUnknown);
  virtual HRESULT QueryInterface(REFIID riid, void** ppv) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;  // objects end through Release() only
};

struct IClassFactory : IUnknown {
  ZEL_INTERFACE_ID(IID_IClassFactory);
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) = 0;
  virtual HRESULT LockServer(BOOL lock) = 0;

 protected:
  ~IClassFactory() = default;
};

// Live objects and server locks of the module (program or library) that
// includes this header. Hidden, so that every library has its own count;
// DllCanUnloadNow reports from it.
namespace com_detail {
__attribute__((visibility("hidden"))) inline std::atomic<long> module_locks{0};
}
inline void module_lock() { com_detail::module_locks.fetch_add(1, std::memory_order_relaxed); }
inline void module_unlock() { com_detail::module_locks.fetch_sub(1, std::memory_order_relaxed); }
inline long module_lock_count() { return com_detail::module_locks.load(std::memory_order_relaxed); }

// The IUnknown part of a class that implements one or more interfaces:
//   class CZELScan : public ComObject<CZELScan, IZELScan> { ... };
// QueryInterface answers IID_IUnknown (through the first interface) and the
// `iid` of every listed interface, E_NOINTERFACE otherwise. The reference
// count is atomic; the object deletes itself when it reaches 0. Objects
// start with a count of 0: make them with create_instance().
template <class Derived, class First, class... Rest>
class ComObject : public First, public Rest... {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown) {
      *ppv = static_cast<IUnknown*>(static_cast<First*>(this));
    } else if (!find<First, Rest...>(riid, ppv)) {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG Release() override {
    ULONG n = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (n == 0) delete static_cast<Derived*>(this);
    return n;
  }
  ULONG ref_count() const { return refs_.load(std::memory_order_relaxed); }

 protected:
  ComObject() { module_lock(); }
  virtual ~ComObject() { module_unlock(); }
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

 private:
  template <class I, class... More>
  bool find(REFIID riid, void** ppv) {
    if (riid == I::iid) {
      *ppv = static_cast<I*>(this);
      return true;
    }
    if constexpr (sizeof...(More) > 0) return find<More...>(riid, ppv);
    return false;
  }
  std::atomic<ULONG> refs_{0};
};

// Makes a T and asks it for `riid`; the object is gone again when it does
// not answer. T needs a default constructor (or pass arguments).
template <class T, class... Args>
HRESULT create_instance(REFIID riid, void** ppv, Args&&... args) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  T* obj = new (std::nothrow) T(std::forward<Args>(args)...);
  if (!obj) return E_OUTOFMEMORY;
  obj->AddRef();
  HRESULT hr = obj->QueryInterface(riid, ppv);
  obj->Release();
  return hr;
}

// The class factory of T. One factory object is made per DllGetClassObject
// call; LockServer counts against the module.
template <class T>
class ClassFactory final : public ComObject<ClassFactory<T>, IClassFactory> {
 public:
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    return create_instance<T>(riid, ppv);
  }
  HRESULT LockServer(BOOL lock) override {
    if (lock) module_lock(); else module_unlock();
    return S_OK;
  }
};

// Holds one interface pointer and releases it: ComPtr<IZELScan> p; ... p.put()
template <class I>
class ComPtr {
 public:
  ComPtr() = default;
  explicit ComPtr(I* p, bool add_ref = true) : p_(p) { if (p_ && add_ref) p_->AddRef(); }
  ComPtr(const ComPtr& o) : p_(o.p_) { if (p_) p_->AddRef(); }
  ComPtr(ComPtr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  ComPtr& operator=(ComPtr o) noexcept { std::swap(p_, o.p_); return *this; }
  ~ComPtr() { reset(); }
  void reset() { if (p_) { I* p = p_; p_ = nullptr; p->Release(); } }
  I* get() const { return p_; }
  I* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For out-parameters: releases what is held and gives the slot.
  void** put_void() { reset(); return reinterpret_cast<void**>(&p_); }
  I** put() { reset(); return &p_; }
  I* detach() { I* p = p_; p_ = nullptr; return p; }

 private:
  I* p_ = nullptr;
};

// ---------------------------------------------------------------- creation

// Class contexts. Creation here always loads in-process servers; the
// context must include CLSCTX_INPROC_SERVER.
inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
inline constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
inline constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
inline constexpr DWORD CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
inline constexpr DWORD CLSCTX_ALL = CLSCTX_SERVER | CLSCTX_INPROC_HANDLER;  // 0x17

inline constexpr DWORD COINIT_MULTITHREADED = 0x0;
inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;

// Per-thread start and end of COM use. Creation does not demand it (the
// programs call it, and it is counted so that CoUninitialize matches), but
// a second CoInitializeEx on a thread gives S_FALSE, and one with another
// threading model RPC_E_CHANGED_MODE.
PLAT_API HRESULT CoInitializeEx(void* reserved, DWORD coinit);
PLAT_API HRESULT CoInitialize(void* reserved);
PLAT_API void CoUninitialize();

// A class id from "{...}"; any other text is taken as a ProgID (as the
// original did). CO_E_CLASSSTRING for a malformed or unknown text.
PLAT_API HRESULT CLSIDFromString(const char16_t* text, CLSID* clsid);
// HKEY_CLASSES_ROOT\<progid>\CLSID (or, when the ProgID has no CLSID key,
// the ProgID its CurVer names). CO_E_CLASSSTRING when not registered,
// REGDB_E_READREGDB when the registry could not be read.
PLAT_API HRESULT CLSIDFromProgID(const char16_t* progid, CLSID* clsid);
// Writes the braced form and its terminator; returns the characters written
// including the terminator, 0 when `cch` is too small (39 needed).
PLAT_API int StringFromGUID2(REFGUID g, char16_t* out, int cch);

// Loads the class's library and asks it for its class object.
// REGDB_E_CLASSNOTREG when the class has no library registered,
// REGDB_E_READREGDB when the registry could not be read.
PLAT_API HRESULT CoGetClassObject(REFCLSID clsid, DWORD ctx, void* server_info, REFIID riid, void** ppv);
// Makes an object of the class and asks it for `riid`.
PLAT_API HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD ctx, REFIID riid, void** ppv);
// Puts a loaded object into its running state: nothing to do for
// in-process servers, so this succeeds.
PLAT_API HRESULT OleRun(IUnknown* unknown);

// The device path of the library (or program) that holds `address`
// ("\Program Files\Brevann\ZELCE\fennick.dll"); empty when that file is not
// inside the machine folder.
PLAT_API std::string module_device_path(const void* address);

}  // namespace plat
