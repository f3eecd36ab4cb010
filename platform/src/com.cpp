// COM-style objects: GUID texts, result-code texts, per-thread COM start and
// end, class ids from strings and ProgIDs, and creation of objects by class
// id through the registry and the class's library (see com.h).
//
// Creation path: HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32 holds the
// library's device path; it is mapped into the machine folder (a path that
// would leave the folder is refused, so only libraries installed on the
// machine are ever loaded), opened with dlopen (RTLD_NODELETE: a library
// stays loaded for the life of the process, whatever its DllCanUnloadNow
// says) and asked for the class object through its DllGetClassObject.
#include "platform/com.h"
#include "platform/com_server.h"

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>

#include "platform/machine.h"
#include "platform/registrar.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace plat {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- GUID text

std::string guid_to_string(REFGUID g) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2,
                g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                g.Data4[7]);
  return buf;
}

std::u16string guid_to_u16string(REFGUID g) {
  std::string s = guid_to_string(g);
  return std::u16string(s.begin(), s.end());
}

bool guid_from_string(std::string_view s, GUID& g) {
  GUID t{};
  if (!com_detail::parse_guid(s, t)) return false;
  g = t;
  return true;
}

bool guid_from_string(std::u16string_view s, GUID& g) {
  GUID t{};
  if (!com_detail::parse_guid(s, t)) return false;
  g = t;
  return true;
}

int StringFromGUID2(REFGUID g, char16_t* out, int cch) {
  if (!out || cch < 39) return 0;
  std::u16string s = guid_to_u16string(g);
  for (size_t i = 0; i < s.size(); ++i) out[i] = s[i];
  out[s.size()] = 0;
  return static_cast<int>(s.size() + 1);
}

// ---------------------------------------------------------------- error texts

std::string com_error_text(HRESULT hr) {
  switch (static_cast<uint32_t>(hr)) {
    case 0x00000000u: return "The operation completed successfully.";
    case 0x00000001u: return "Incorrect function.";
    case 0x80004001u: return "Not implemented";
    case 0x80004002u: return "No such interface supported";
    case 0x80004003u: return "Invalid pointer";
    case 0x80004004u: return "Operation aborted";
    case 0x80004005u: return "Unspecified error";
    case 0x8000FFFFu: return "Catastrophic failure";
    case 0x80070002u: return "The system cannot find the file specified.";
    case 0x80070003u: return "The system cannot find the path specified.";
    case 0x80070005u: return "Access is denied.";
    case 0x80070006u: return "The handle is invalid.";
    case 0x80070008u: return "Not enough storage is available to process this command.";
    case 0x8007000Eu: return "Not enough storage is available to complete this operation.";
    case 0x80070057u: return "The parameter is incorrect.";
    case 0x800700EAu: return "More data is available.";
    case 0x80010106u: return "Cannot change thread mode after it is set.";
    case 0x80020009u: return "Exception occurred.";
    case 0x80040110u: return "Class does not support aggregation (or class object is remote)";
    case 0x80040111u: return "ClassFactory cannot supply requested class";
    case 0x80040150u: return "Could not read key from registry";
    case 0x80040151u: return "Could not write key to registry";
    case 0x80040152u: return "Could not find the key in the registry";
    case 0x80040154u: return "Class not registered";
    case 0x80040200u: return "Error registering the type library";
    case 0x80040201u: return "Error registering the class";
    case 0x800401F0u: return "CoInitialize has not been called.";
    case 0x800401F3u: return "Invalid class string";
    case 0x800401F8u: return "DLL for class not found";
    case 0x800401F9u: return "Error in the DLL";
    default: break;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "Unknown error 0x%08X", static_cast<unsigned>(hr));
  return buf;
}

std::u16string com_error_text_u16(HRESULT hr) { return utf8_to_u16(com_error_text(hr)); }

// ---------------------------------------------------------------- COM start and end

namespace {

struct ThreadCom {
  int count = 0;
  DWORD model = 0;
};
thread_local ThreadCom t_com;

}  // namespace

HRESULT CoInitializeEx(void*, DWORD coinit) {
  DWORD model = coinit & COINIT_APARTMENTTHREADED;
  if (t_com.count > 0) {
    if (t_com.model != model) return RPC_E_CHANGED_MODE;
    ++t_com.count;
    return S_FALSE;
  }
  t_com.count = 1;
  t_com.model = model;
  return S_OK;
}

HRESULT CoInitialize(void* reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize() {
  if (t_com.count > 0) --t_com.count;
}

// ---------------------------------------------------------------- class ids

HRESULT CLSIDFromProgID(const char16_t* progid, CLSID* clsid) {
  if (!clsid) return E_INVALIDARG;
  if (!progid || !*progid) return CO_E_CLASSSTRING;
  std::string name = u16_to_utf8(progid);
  // A ProgID is one key name under the classes root; a path would reach
  // other keys.
  if (name.find('\\') != std::string::npos) return CO_E_CLASSSTRING;
  // Follow CurVer a few steps when a version-independent ProgID carries no
  // CLSID of its own; the bound stops a loop of CurVer values.
  for (int hop = 0; hop < 4; ++hop) {
    auto text = reg::get_string(HKEY_CLASSES_ROOT, name + "\\CLSID", "");
    if (text) {
      GUID g{};
      if (!guid_from_string(std::string_view(*text), g)) return CO_E_CLASSSTRING;
      *clsid = g;
      return S_OK;
    }
    if (text.failed()) return REGDB_E_READREGDB;
    auto cur = reg::get_string(HKEY_CLASSES_ROOT, name + "\\CurVer", "");
    if (cur.failed()) return REGDB_E_READREGDB;
    if (!cur || cur->empty() || cur->find('\\') != std::string::npos) break;
    name = *cur;
  }
  return CO_E_CLASSSTRING;
}

HRESULT CLSIDFromString(const char16_t* text, CLSID* clsid) {
  if (!clsid) return E_INVALIDARG;
  if (!text) return CO_E_CLASSSTRING;
  if (text[0] != u'{') return CLSIDFromProgID(text, clsid);
  GUID g{};
  if (!guid_from_string(std::u16string_view(text), g)) return CO_E_CLASSSTRING;
  *clsid = g;
  return S_OK;
}

// ---------------------------------------------------------------- libraries

namespace {

using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);

struct Libraries {
  std::mutex lock;
  std::map<std::string, void*> loaded;  // host path -> handle (never closed)
};

Libraries& libraries() {
  static Libraries* l = new Libraries;  // outlives every static destructor
  return *l;
}

// The library's handle; loads it on first use.
HRESULT load_library(const fs::path& host, void** handle) {
  Libraries& libs = libraries();
  std::lock_guard<std::mutex> g(libs.lock);
  auto it = libs.loaded.find(host.string());
  if (it != libs.loaded.end()) {
    *handle = it->second;
    return S_OK;
  }
  std::error_code ec;
  if (!fs::is_regular_file(host, ec)) return CO_E_DLLNOTFOUND;
  void* h = ::dlopen(host.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!h) return CO_E_ERRORINDLL;
  libs.loaded.emplace(host.string(), h);
  *handle = h;
  return S_OK;
}

}  // namespace

HRESULT CoGetClassObject(REFCLSID clsid, DWORD ctx, void*, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!(ctx & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
  std::string key = "CLSID\\" + guid_to_string(clsid) + "\\InprocServer32";
  auto module = reg::get_string(HKEY_CLASSES_ROOT, key, "");
  if (module.failed()) return REGDB_E_READREGDB;
  if (!module || module->empty()) return REGDB_E_CLASSNOTREG;
  std::error_code ec;
  auto host = map_path(*module, ec);
  if (!host) return CO_E_DLLNOTFOUND;
  void* handle = nullptr;
  HRESULT hr = load_library(*host, &handle);
  if (FAILED(hr)) return hr;
  auto get = reinterpret_cast<GetClassObjectFn>(::dlsym(handle, "DllGetClassObject"));
  if (!get) return CO_E_ERRORINDLL;
  return get(clsid, riid, ppv);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD ctx, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  IClassFactory* factory = nullptr;
  HRESULT hr = CoGetClassObject(clsid, ctx, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  if (!factory) return E_UNEXPECTED;
  hr = factory->CreateInstance(outer, riid, ppv);
  factory->Release();
  return hr;
}

HRESULT OleRun(IUnknown*) { return S_OK; }

// ---------------------------------------------------------------- module path

std::string module_device_path(const void* address) {
  Dl_info info{};
  if (!::dladdr(address, &info) || !info.dli_fname || !*info.dli_fname) return {};
  std::error_code ec;
  fs::path file = fs::weakly_canonical(fs::absolute(info.dli_fname, ec), ec);
  if (ec) return {};
  fs::path root = machine_root();
  if (root.empty()) return {};
  fs::path rel = file.lexically_relative(fs::weakly_canonical(root, ec));
  if (ec || rel.empty()) return {};
  std::string out;
  for (const auto& part : rel) {
    std::string name = part.string();
    if (name == ".." || name == "." || name.empty()) return {};
    out += '\\';
    out += name;
  }
  return out;
}

// ---------------------------------------------------------------- self-registration

HRESULT server_register(const char* script, const void* anchor, bool do_register) {
  if (!script) return E_POINTER;
  std::string module = module_device_path(anchor);
  if (module.empty()) return SELFREG_E_CLASS;
  return registrar::run(script, {{"MODULE", module}}, do_register);
}

}  // namespace plat
