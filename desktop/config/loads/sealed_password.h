// Passwords kept in the configuration manager's profile, sealed.
//
// A sealed value is a binary profile value: "ZSB1", a 24-byte nonce and the
// password sealed by libsodium's secretbox (XSalsa20-Poly1305) under a key
// of the current user. The key is 32 random bytes in a file of the desktop
// machine folder (".machine/keys/user-<uid>.key", mode 0600, made on first
// use); another user, or a copy of the registry without the key, cannot
// open the value. A text value written by an earlier installation is read
// as it stands (and sealed when it is next written).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class CProfileValues;

// Seals `secret`; nullopt when the key cannot be made or read (`why`, when
// given, names the key file and the cause).
std::optional<std::vector<uint8_t>> SealSecret(std::string_view secret, std::string* why = nullptr);
// Opens a sealed value; nullopt when it is not one or does not open.
std::optional<std::string> OpenSealedSecret(const std::vector<uint8_t>& sealed);

// The password stored in the program profile at section/entry: a sealed
// binary value opened, a text value as it stands, else `fallback`.
std::string ReadProfilePassword(std::string_view section, std::string_view entry, const std::string& fallback);
// Adds the password, sealed, to `values`, to be stored with the values
// beside it; false when it cannot be sealed (`why` says why), and then
// nothing is added: nothing is ever stored in the clear.
bool AddProfilePassword(CProfileValues& values, std::string_view section, std::string_view entry,
                        std::string_view password, std::string* why = nullptr);
// Stores the password sealed; false when it cannot be sealed or written.
bool WriteProfilePassword(std::string_view section, std::string_view entry, std::string_view password);
