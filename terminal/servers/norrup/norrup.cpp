// norrup: the radio server ZELRF: the terminal's MAC address and whether its
// radio is associated with an access point.
//
// How association is asked depends on the terminal, told by the device
// description "\Program Files\Brevann\ZELCE\corvala.txt" (manufacturer,
// model, radio): the radio vendor's library where the radio needs one
// (mudll.dll for Spectrum-24 and Intel, OrinocoAPI.dll for Lucent,
// hhprfapi.dll on HHP terminals), otherwise the network driver's media
// state. HHP terminals also watch power transitions: right after a resume
// the radio needs time to associate, so the first 15 seconds get a longer,
// slower wait.
//
// On this system:
//   - the network driver ("UIO1:", the first adapter) is the network
//     interface named in "<machine>/.machine/radio-interface" (first line),
//     or, without that setting, the interface of the default route, or,
//     without one (a host or namespace with only the loopback), the
//     loopback interface (platform/netaddr.h). Its MAC
//     is the interface's hardware address; it is associated while it has
//     carrier and, when it is a wireless interface (listed in
//     /proc/net/wireless), a link quality above 0;
//   - the adapter list (the IP helper library) is the list of the host's
//     interfaces in index order, loopback left out;
//   - vendor libraries are looked up by their names in the machine's
//     "\Windows" folder and then in "\Program Files\Brevann\ZELCE"; a
//     missing library or entry is what the device had without it;
//   - the platform's own message queue and power notification calls stand
//     for those of coredll.dll; `devsim power resume` sends the notifications.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/com_server.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/msgqueue.h"
#include "platform/netaddr.h"
#include "zel_interfaces.h"
#include "zel_registration.h"

namespace {

using namespace plat;

// ---------------------------------------------------------------- network driver

constexpr uint32_t OID_802_3_CURRENT_ADDRESS = 0x01010102;
constexpr uint32_t OID_GEN_MEDIA_CONNECT_STATUS = 0x00010114;
constexpr uint32_t OID_CISCO_ASSOCIATED = 0xFF000007;
constexpr uint32_t kMediaConnected = 0;
constexpr uint32_t kMediaDisconnected = 1;

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.pop_back();
  size_t b = s.find_first_not_of(" \t");
  return b == std::string::npos ? std::string() : s.substr(b);
}

// The radio's interface: the machine's setting, else the default route's,
// else the loopback.
std::string radio_interface() { return net::radio_interface(); }

struct Socket {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

bool interface_request(const std::string& name, unsigned long request, ifreq& ifr) {
  if (name.empty() || name.size() >= IFNAMSIZ) return false;
  Socket s;
  if (s.fd < 0) return false;
  std::memset(&ifr, 0, sizeof ifr);
  std::memcpy(ifr.ifr_name, name.c_str(), name.size());
  return ::ioctl(s.fd, request, &ifr) == 0;
}

bool hardware_address(const std::string& name, uint8_t mac[6]) {
  ifreq ifr;
  if (!interface_request(name, SIOCGIFHWADDR, ifr)) return false;
  if (ifr.ifr_hwaddr.sa_family != ARPHRD_ETHER && ifr.ifr_hwaddr.sa_family != ARPHRD_IEEE80211) return false;
  std::memcpy(mac, ifr.ifr_hwaddr.sa_data, 6);
  return true;
}

// -1 when the interface is not in /proc/net/wireless, else its link quality.
double wireless_quality(const std::string& name) {
  std::ifstream in("/proc/net/wireless");
  std::string line;
  while (std::getline(in, line)) {
    size_t colon = line.find(':');
    if (colon == std::string::npos || trim(line.substr(0, colon)) != name) continue;
    std::istringstream f(line.substr(colon + 1));
    std::string status, quality;
    if (f >> status >> quality) return std::strtod(quality.c_str(), nullptr);
    return 0;
  }
  return -1;
}

bool associated(const std::string& name) {
  ifreq ifr;
  if (!interface_request(name, SIOCGIFFLAGS, ifr)) return false;
  bool carrier = (ifr.ifr_flags & IFF_UP) && (ifr.ifr_flags & IFF_RUNNING);
  if (!carrier) return false;
  double q = wireless_quality(name);
  return q < 0 || q > 0;
}

// A query of the first adapter's driver; false when any step fails.
bool ndis_query(uint32_t oid, uint8_t* out, size_t size) {
  std::string name = radio_interface();  // open "UIO1:" and take binding 0
  if (name.empty() || ::if_nametoindex(name.c_str()) == 0) return false;
  switch (oid) {
    case OID_802_3_CURRENT_ADDRESS: {
      uint8_t mac[6];
      if (size < 6 || !hardware_address(name, mac)) return false;
      std::memcpy(out, mac, 6);
      return true;
    }
    case OID_GEN_MEDIA_CONNECT_STATUS:
    case OID_CISCO_ASSOCIATED: {
      if (size < 4) return false;
      bool a = associated(name);
      uint32_t v = oid == OID_GEN_MEDIA_CONNECT_STATUS ? (a ? kMediaConnected : kMediaDisconnected) : (a ? 1 : 0);
      std::memcpy(out, &v, 4);
      return true;
    }
    default:
      return false;
  }
}

// ---------------------------------------------------------------- vendor libraries

using S24DriverInitFn = int (*)();
using S24DriverExtensionFn = int (*)(int, int, int, int, int, int, int, void* answer, int answer_size,
                                     int* returned, int* status);
using GetNIC_SignalStrengthFn = int (*)(int*, int*, int*, int*);
using GetAdapterMACAddressFn = int (*)(uint8_t* address);
using GetQualityFn = int (*)();
using IsAssociatedFn = int (*)();

// Loads a vendor library by its device name; null when it is not installed.
void* load_library(const char* name) {
  for (std::string dir : {"\\Windows\\", "\\Program Files\\Brevann\\ZELCE\\"}) {
    std::error_code ec;
    auto host = map_path(dir + name, ec);
    if (!host || !fs::is_regular_file(*host, ec)) continue;
    if (void* h = ::dlopen(host->c_str(), RTLD_NOW | RTLD_LOCAL)) return h;
  }
  return nullptr;
}

template <class Fn>
Fn entry(void* lib, const char* name) {
  return lib ? reinterpret_cast<Fn>(::dlsym(lib, name)) : nullptr;
}

// The platform's message-queue and power-notification calls, as the five
// entries norrup looks up in coredll.dll.
struct CoreDll {
  decltype(&CreateMsgQueue) create_queue = &CreateMsgQueue;
  decltype(&CloseMsgQueue) close_queue = &CloseMsgQueue;
  decltype(&ReadMsgQueue) read_queue = &ReadMsgQueue;
  decltype(&RequestPowerNotifications) request_power = &RequestPowerNotifications;
  decltype(&StopPowerNotifications) stop_power = &StopPowerNotifications;
  bool complete() const { return create_queue && close_queue && read_queue && request_power && stop_power; }
};

// ---------------------------------------------------------------- the server

enum RadioType { kGeneric = 0, kSpectrum24 = 1, kCisco = 2, kLucent = 3 };

bool starts_with_nocase(const std::string& s, const char* prefix) {
  size_t n = std::strlen(prefix);
  return s.size() >= n && name_equal(std::string_view(s).substr(0, n), prefix);
}

class CZELRF final : public ComObject<CZELRF, zel::IZELRF> {
 public:
  ~CZELRF() override {
    stop_power_thread();
    unload_libraries();
  }

  HRESULT Init() override {
    // A second Init starts from scratch: the libraries the first one loaded
    // are given back before they are looked up again, so none stays held.
    stop_power_thread();
    coredll_loaded_ = false;
    unload_libraries();
    read_device_description();
    if (type_ == kSpectrum24) {
      mudll_ = load_library("mudll.dll");
      auto init = entry<S24DriverInitFn>(mudll_, "S24DriverInit");
      if (init && init() != 0) s24_extension_ = entry<S24DriverExtensionFn>(mudll_, "S24DriverExtension");
    }
    if (type_ == kLucent) {
      orinoco_ = load_library("OrinocoAPI.dll");
      signal_strength_ = entry<GetNIC_SignalStrengthFn>(orinoco_, "GetNIC_SignalStrength");
    }
    if (hhp_) {
      hhprf_ = load_library("hhprfapi.dll");
      is_associated_ = entry<IsAssociatedFn>(hhprf_, "IsAssociated");
      if (!entry<GetAdapterMACAddressFn>(hhprf_, "GetAdapterMACAddress") || !entry<GetQualityFn>(hhprf_, "GetQuality") ||
          !is_associated_) {
        hhp_ = false;
        is_associated_ = nullptr;
        close_library(hhprf_);
      }
    }
    if (hhp_ && !coredll_loaded_) {
      coredll_loaded_ = true;
      if (coredll_.complete() && !power_thread_.joinable()) start_power_thread();
    }
    return S_OK;
  }

  HRESULT ReleaseResource() override {
    if (type_ == kSpectrum24 && mudll_) {
      s24_extension_ = nullptr;
      ::dlclose(mudll_);
      mudll_ = nullptr;
    }
    if (type_ == kLucent && orinoco_) {
      signal_strength_ = nullptr;
      ::dlclose(orinoco_);
      orinoco_ = nullptr;
    }
    // The power thread ends within one read time-out; it is waited for
    // before the calls it uses are given up.
    stop_power_thread();
    coredll_loaded_ = false;
    return S_OK;
  }

  HRESULT GetMACAddress(uint8_t* pAddress, int* /*pSize*/) override {
    if (!pAddress) return E_INVALIDARG;
    if (GetMACFromNdis(pAddress, 6) != S_OK && GetMACFromAdapterList(pAddress, 6) != S_OK)
      std::memset(pAddress, 0, 6);  // no source answered: no stale bytes
    return S_OK;
  }

  HRESULT GetAccessPoint(uint8_t* /*pAP*/) override {
    if (hhp_ && power_watch_) {
      // A resume signalled before this call counts even when the power
      // thread has not been scheduled yet: right after a resume is exactly
      // when the emulator asks.
      take_power_notifications(0);
      uint32_t since = clock::tick_elapsed(last_transition_.load(), clock::ticks()) / 1000;
      if (since < 15) {
        for (uint32_t i = 0; i < 15 - since; ++i) {
          if (i) clock::sleep_ms(1000);
          if (is_associated_ && is_associated_() != 0) return S_OK;
        }
        return E_FAIL;
      }
    }
    for (int attempt = 0; attempt < 50; ++attempt) {
      if (attempt) clock::sleep_ms(100);
      if (one_try()) return S_OK;
    }
    return E_FAIL;
  }

  HRESULT SetPollRate(int, int, int) override { return S_OK; }

  // Class-only operations.
  HRESULT GetMACFromAdapterList(uint8_t* address, int size) {
    if (!address || size < 6) return E_INVALIDARG;
    struct if_nameindex* list = ::if_nameindex();
    if (!list) return E_FAIL;
    HRESULT hr = E_FAIL;
    for (struct if_nameindex* i = list; i->if_index != 0 && i->if_name; ++i) {
      ifreq ifr;
      if (interface_request(i->if_name, SIOCGIFFLAGS, ifr) && (ifr.ifr_flags & IFF_LOOPBACK)) continue;
      if (hardware_address(i->if_name, address)) {
        hr = S_OK;
        break;
      }
    }
    ::if_freenameindex(list);
    return hr;
  }

  HRESULT GetMACFromNdis(uint8_t* address, int size) {
    if (!address || size < 6) return E_INVALIDARG;
    return ndis_query(OID_802_3_CURRENT_ADDRESS, address, 6) ? S_OK : E_FAIL;
  }

 private:
  void read_device_description() {
    type_ = kGeneric;
    hhp_ = false;
    FILE* f = open_device_file("\\Program Files\\Brevann\\ZELCE\\corvala.txt", "r");
    if (!f) return;
    std::string lines[3];
    for (std::string& l : lines) {
      if (!read_line(f, l)) break;
      if (l.size() > 99) l.resize(99);
    }
    std::fclose(f);
    hhp_ = lines[0].compare(0, 3, "HHP") == 0;
    const std::string& radio = lines[2];
    if (starts_with_nocase(radio, "Spectrum-24") || starts_with_nocase(radio, "Intel")) type_ = kSpectrum24;
    else if (starts_with_nocase(radio, "Cisco") || starts_with_nocase(radio, "Casio")) type_ = kCisco;
    else if (starts_with_nocase(radio, "Lucent")) type_ = kLucent;
  }

  bool one_try() {
    if (hhp_) return is_associated_ && is_associated_() != 0;
    switch (type_) {
      case kSpectrum24: {
        if (!s24_extension_) return true;
        uint16_t answer = 0;
        int returned = 0, status = 0;
        int ok = s24_extension_(0, 0x14, 0, 0, 0, 0, 0, &answer, 2, &returned, &status);
        return !(ok != 0 && status == 0 && (answer & 0x80) == 0);
      }
      case kCisco: {
        uint8_t v[4];
        uint32_t value = 0;
        if (!ndis_query(OID_CISCO_ASSOCIATED, v, 4)) return false;
        std::memcpy(&value, v, 4);
        return value == 1;
      }
      case kLucent: {
        if (!signal_strength_) return true;
        int a = 0, b = 0, c = 0, d = 0;
        return !(signal_strength_(&a, &b, &c, &d) == 0 && d == 0);
      }
      default: {
        uint8_t v[4];
        uint32_t value = 1;
        if (!ndis_query(OID_GEN_MEDIA_CONNECT_STATUS, v, 4)) return false;
        std::memcpy(&value, v, 4);
        return value == kMediaConnected;
      }
    }
  }

  // The power queue is asked for here, before Init returns, so that a
  // resume right after Init is already queued for the thread to take.
  void start_power_thread() {
    MSGQUEUEOPTIONS o{20, 0, 3, 216, 1};
    HANDLE queue = coredll_.create_queue(nullptr, &o);
    if (!queue) return;
    HANDLE notifications = coredll_.request_power(queue, 15);
    if (!notifications) {
      coredll_.close_queue(queue);
      return;
    }
    {
      std::lock_guard hold(power_lock_);
      power_queue_ = queue;
    }
    power_watch_ = true;
    stop_ = false;
    power_thread_ = std::thread([this, queue, notifications] { power_thread(queue, notifications); });
  }

  void power_thread(HANDLE queue, HANDLE notifications) {
    while (!stop_) take_power_notifications(100);
    std::lock_guard hold(power_lock_);
    power_queue_ = nullptr;
    coredll_.stop_power(notifications);
    coredll_.close_queue(queue);
  }

  // Reads the notifications waiting in the power queue (the first one waited
  // for at most `wait_ms`) and notes the time of the last transition. The
  // power thread and GetAccessPoint both read, under one lock, so a
  // notification is either still queued or already noted when
  // GetAccessPoint looks at the time of the last transition.
  void take_power_notifications(DWORD wait_ms) {
    std::lock_guard hold(power_lock_);
    if (!power_queue_) return;
    uint8_t buffer[648];
    DWORD got = 0, flags = 0;
    for (DWORD wait = wait_ms; coredll_.read_queue(power_queue_, buffer, sizeof buffer, &got, wait, &flags); wait = 0) {
      if (got < 16) continue;
      uint32_t type;
      std::memcpy(&type, buffer, 4);
      if (type == PBT_TRANSITION) last_transition_ = clock::ticks();
    }
  }

  static void close_library(void*& lib) {
    if (lib) ::dlclose(lib);
    lib = nullptr;
  }

  // Every vendor library and the entries taken from it. hhprfapi.dll stays
  // loaded from Init until here (its IsAssociated answers GetAccessPoint
  // after ReleaseResource too); the power thread must be stopped first.
  void unload_libraries() {
    s24_extension_ = nullptr;
    signal_strength_ = nullptr;
    is_associated_ = nullptr;
    close_library(mudll_);
    close_library(orinoco_);
    close_library(hhprf_);
  }

  void stop_power_thread() {
    stop_ = true;
    if (power_thread_.joinable()) power_thread_.join();
    power_watch_ = false;
  }

  RadioType type_ = kGeneric;
  bool hhp_ = false;
  std::atomic<bool> power_watch_{false};
  std::atomic<uint32_t> last_transition_{0};
  std::mutex power_lock_;         // one reader of the power queue at a time
  HANDLE power_queue_ = nullptr;  // the power thread's queue while it runs
  std::atomic<bool> stop_{false};
  std::thread power_thread_;

  void* mudll_ = nullptr;
  void* orinoco_ = nullptr;
  void* hhprf_ = nullptr;
  bool coredll_loaded_ = false;
  CoreDll coredll_;
  S24DriverExtensionFn s24_extension_ = nullptr;
  GetNIC_SignalStrengthFn signal_strength_ = nullptr;
  IsAssociatedFn is_associated_ = nullptr;
};

}  // namespace

ZEL_COM_SERVER(zel::kNorrupRegistration, ZEL_COM_CLASS(zel::CLSID_ZELRF, CZELRF))
