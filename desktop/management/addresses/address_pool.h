// Address pools of the management server: per agent (the server's own
// address) the addresses it may hand to terminals, each free or bound to a
// terminal's MAC address.
//
// Store: HKEY_LOCAL_MACHINE\SOFTWARE\Brevann\Addresses\<agent dotted>, one
// REG_SZ value per address in creation order: name = the address in dotted
// form, data = a MAC text. "00:00:00:00:00:00" is free, "ff:ff:ff:ff:ff:ff"
// taken without a known terminal, anything else bound to that terminal.
//
// Every change that reads the pool and writes it back (binding a free
// address, the dialog's OK) runs under the machine's named mutex
// "AddressesPoolMutex" inside one registry transaction, so two callers,
// in one process or two, never take the same address.
//
// Addresses are 32-bit values in network order; lists are pairs of texts
// (address, MAC text, address, MAC text ...).
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace addresses {

inline constexpr const char* kFreeMac = "00:00:00:00:00:00";
inline constexpr const char* kTakenMac = "ff:ff:ff:ff:ff:ff";
inline constexpr int kAutomationError = 2112;
// The automation error's text for a pool that could not be saved.
inline constexpr const char* kSavingFailed = "Unexpected Failure while saving address entries";

// The automation error a method raises.
struct AutomationError : std::runtime_error {
  int code;
  AutomationError(int c, const std::string& text) : std::runtime_error(text), code(c) {}
};

struct Entry {
  std::string address;  // dotted
  std::string mac;      // MAC text
  bool operator==(const Entry&) const = default;
};

std::string PoolKey(uint32_t agent);

// The pool as stored (creation order); empty when the key is missing.
std::vector<Entry> LoadPool(uint32_t agent);
// The changes below are each one transaction. False when the store does
// not take it, with its cause in `cause` (when given): the system's text
// ("File too large"), else the store's own; nothing of it is stored.

// Replaces the pool by `entries`.
bool SavePool(uint32_t agent, const std::vector<Entry>& entries, std::string* cause = nullptr);

// The address bound to `mac`, else the first free one bound to it now; -1
// when the pool has none (or cannot be read or written).
int32_t GetNextAddress(uint32_t agent, std::span<const uint8_t> mac);
// Marks `address` free again (true when the pool does not hold it).
bool FreeAddress(uint32_t agent, uint32_t address, std::string* cause = nullptr);

// Lists as pairs of texts.
std::vector<std::string> ToList(const std::vector<Entry>& entries);
// Raises AutomationError 2112 with `failure` when the list has no whole pairs.
std::vector<Entry> FromList(const std::vector<std::string>& list, const char* failure);

// The dialog's "Add": the addresses From to To (an empty To is From) not yet
// listed are appended free. Returns the message the dialog shows, or empty
// on success; `bad_to` tells which box gets the focus.
std::string AddRange(std::vector<Entry>& entries, uint32_t agent, uint32_t mask, const std::string& from,
                     const std::string& to, bool& bad_to);

// The dialog's OK for the store: each entry checked keeps its MAC text (a
// checked entry without one becomes "ff:ff:ff:ff:ff:ff"), unchecked ones are
// free. Bindings the store gained since `shown` was read (free then, bound
// now) are kept.
std::vector<Entry> DialogResult(const std::vector<Entry>& entries, const std::vector<bool>& checked);
bool SaveDialogResult(uint32_t agent, const std::vector<Entry>& shown, std::vector<Entry> result,
                      std::string* cause = nullptr);

}  // namespace addresses
