// Address pools in the registry (see address_pool.h).
#include "address_pool.h"

#include <arpa/inet.h>

#include <algorithm>

#include "group_store.h"

#include "platform/named.h"
#include "platform/registry.h"

namespace addresses {

namespace reg = plat::reg;
using plat::HKEY_LOCAL_MACHINE;

namespace {

// SavePool, GetNextAddress, FreeAddress and SaveDialogResult wait on this one mutex through
// PoolLock before they touch the stored pool; LoadPool does not. The name carries no agent, so
// work on two different pools also takes turns.
constexpr const char* kPoolMutex = "AddressesPoolMutex";

using sancor::DottedText;
using sancor::ParseDotted;

// Holds the pool mutex for one read-and-write.
class PoolLock {
 public:
  PoolLock() : m_(plat::NamedMutex::create(kPoolMutex)) {
    if (m_) {
      plat::DWORD r = m_.wait(10000);
      // An abandoned mutex was left by a holder that ended without releasing it. The wait still
      // hands over ownership, so it counts as held and must be released.
      held_ = r == plat::WAIT_OBJECT_0 || r == plat::WAIT_ABANDONED;
    }
  }
  ~PoolLock() {
    if (held_) m_.release_mutex();
  }
  bool held() const { return held_; }

 private:
  plat::NamedMutex m_;
  bool held_ = false;
};

// Commits a change of the pool; false with the cause in `cause` (when
// given) when the store does not take it.
bool Commit(reg::Batch& change, std::string* cause) {
  const plat::LONG rc = change.commit();
  if (rc == plat::ERROR_SUCCESS) return true;
  if (cause) *cause = reg::cause_text(rc, reg::last_cause());
  return false;
}

reg::Batch Rewrite(uint32_t agent, const std::vector<Entry>& entries) {
  reg::Batch b;
  const std::string key = PoolKey(agent);
  // Deleting the key first drops addresses that are no longer in `entries`, and writing the rest
  // afresh makes their creation order that of the list. An empty list leaves an empty key.
  b.delete_key(HKEY_LOCAL_MACHINE, key).create_key(HKEY_LOCAL_MACHINE, key);
  for (const Entry& e : entries) b.set_string(HKEY_LOCAL_MACHINE, key, e.address, e.mac);
  return b;
}

}  // namespace

std::string PoolKey(uint32_t agent) { return "SOFTWARE\\Brevann\\Addresses\\" + DottedText(agent); }

std::vector<Entry> LoadPool(uint32_t agent) {
  std::vector<Entry> out;
  for (const reg::Value& v : reg::values(HKEY_LOCAL_MACHINE, PoolKey(agent)))
    out.push_back({v.name, v.as_string().value_or("")});
  return out;
}

bool SavePool(uint32_t agent, const std::vector<Entry>& entries, std::string* cause) {
  PoolLock lock;
  reg::Batch change = Rewrite(agent, entries);
  return Commit(change, cause);
}

// Scans one listing twice under the lock: first for a value already holding this MAC, then for the
// first free one.
int32_t GetNextAddress(uint32_t agent, std::span<const uint8_t> mac) {
  // Fewer than six bytes are refused; of a longer span just the first six count.
  if (mac.size() < 6) return -1;
  sancor::Mac six;
  std::copy_n(mac.begin(), 6, six.begin());
  // Stored data is matched as text, so a binding is found again when it is spelled exactly as
  // MacText writes it.
  const std::string text = sancor::MacText(six);
  const std::string key = PoolKey(agent);
  PoolLock lock;
  reg::Listing<reg::Value> values = reg::values(HKEY_LOCAL_MACHINE, key);
  if (values.status() != plat::ERROR_SUCCESS) return -1;
  auto answer = [](const std::string& name) -> int32_t {
    auto a = ParseDotted(name);
    return a ? int32_t(*a) : -1;
  };
  // This pass must finish before a free value is taken, or a terminal whose address stands behind
  // a free one would get a second address.
  for (const reg::Value& v : values)
    if (v.as_string() == text) return answer(v.name);
  for (const reg::Value& v : values) {
    if (v.as_string() != std::string(kFreeMac)) continue;
    if (!lock.held()) return -1;  // binding needs the pool to itself
    reg::Batch b;
    b.set_string(HKEY_LOCAL_MACHINE, key, v.name, text);
    if (b.commit() != plat::ERROR_SUCCESS) return -1;
    return answer(v.name);
  }
  return -1;
}

bool FreeAddress(uint32_t agent, uint32_t address, std::string* cause) {
  const std::string key = PoolKey(agent);
  const std::string name = DottedText(address);
  PoolLock lock;
  // Only a value that is there is freed; a missing one is not made.
  if (!reg::get_value(HKEY_LOCAL_MACHINE, key, name)) return true;
  reg::Batch change;
  change.set_string(HKEY_LOCAL_MACHINE, key, name, kFreeMac);
  return Commit(change, cause);
}

std::vector<std::string> ToList(const std::vector<Entry>& entries) {
  std::vector<std::string> list;
  for (const Entry& e : entries) {
    list.push_back(e.address);
    list.push_back(e.mac);
  }
  return list;
}

std::vector<Entry> FromList(const std::vector<std::string>& list, const char* failure) {
  // Checked before the loop, which reads list[i + 1] for each even i.
  if (list.size() % 2 != 0) throw AutomationError(kAutomationError, failure);
  std::vector<Entry> out;
  for (size_t i = 0; i < list.size(); i += 2) out.push_back({list[i], list[i + 1]});
  return out;
}

std::string AddRange(std::vector<Entry>& entries, uint32_t agent, uint32_t mask, const std::string& from,
                     const std::string& to, bool& bad_to) {
  bad_to = false;
  auto f = ParseDotted(from);
  if (!f) return "Invalid starting address";
  if ((mask & agent) != (mask & *f)) return "Starting address is invalid for the segment";
  // Set ahead of the checks on the end, so that each refusal from here on points at the ending
  // box, and cleared again once the range is accepted.
  bad_to = true;
  auto t = to.empty() ? f : ParseDotted(to);
  if (!t) return "Invalid ending address";
  if ((mask & agent) != (mask & *t)) return "Ending address is invalid for the segment";
  const uint32_t lo = ntohl(*f), hi = ntohl(*t);
  if (hi < lo) return "Ending address can not be less than starting address";
  bad_to = false;
  for (uint64_t h = lo; h <= hi; ++h) {
    std::string text = DottedText(htonl(uint32_t(h)));
    bool listed = false;
    for (const Entry& e : entries) listed = listed || e.address == text;
    if (!listed) entries.push_back({text, kFreeMac});
  }
  return {};
}

std::vector<Entry> DialogResult(const std::vector<Entry>& entries, const std::vector<bool>& checked) {
  std::vector<Entry> out;
  for (size_t i = 0; i < entries.size(); ++i) {
    // A row without a check mark of its own counts as unchecked.
    bool on = i < checked.size() && checked[i];
    std::string mac = !on ? kFreeMac : entries[i].mac != kFreeMac ? entries[i].mac : kTakenMac;
    out.push_back({entries[i].address, mac});
  }
  return out;
}

bool SaveDialogResult(uint32_t agent, const std::vector<Entry>& shown, std::vector<Entry> result,
                      std::string* cause) {
  PoolLock lock;
  // Read after the wait for the lock, so that a binding made in the meantime is seen.
  std::vector<Entry> now = LoadPool(agent);
  auto find = [](const std::vector<Entry>& list, const std::string& address) -> const Entry* {
    for (const Entry& e : list)
      if (e.address == address) return &e;
    return nullptr;
  };
  for (Entry& e : result) {
    const Entry* was = find(shown, e.address);
    const Entry* is = find(now, e.address);
    // All three must agree: free when shown, free in the result, bound in the store now. A row the
    // user checked, freed or newly added keeps the user's choice.
    if (e.mac == kFreeMac && was && was->mac == kFreeMac && is && is->mac != kFreeMac) e.mac = is->mac;
  }
  reg::Batch change = Rewrite(agent, result);
  return Commit(change, cause);
}

}  // namespace addresses
