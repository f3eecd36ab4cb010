// Sealed passwords (see sealed_password.h): the per-user key file, secretbox
// sealing with a fresh nonce per value, and the profile's read and write.
#include "sealed_password.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/machine.h"
#include "platform/received_file.h"
#include "profile.h"

namespace fs = std::filesystem;

namespace {

constexpr char kMagic[4] = {'Z', 'S', 'B', '1'};
using Key = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

bool read_all(int fd, unsigned char* out, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(fd, out + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += size_t(r);
  }
  return true;
}

// Reads the key file. Nullopt when there is none (`missing` set) or when
// it cannot be read or is no key of this user's alone (another size,
// readable by others, another owner, a link), with `why` (when given)
// saying so.
std::optional<Key> read_key(const fs::path& file, bool& missing, std::string* why) {
  Key key;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  missing = fd < 0 && errno == ENOENT;
  if (fd < 0) {
    if (why) *why = file.string() + ": " + std::strerror(errno);
    return std::nullopt;
  }
  struct stat st {};
  const bool ok = ::fstat(fd, &st) == 0 && st.st_uid == ::getuid() && (st.st_mode & 077) == 0 &&
                  st.st_size == off_t(key.size()) && read_all(fd, key.data(), key.size());
  ::close(fd);
  if (ok) return key;
  if (why) *why = file.string() + ": not a key of this user's alone";
  return std::nullopt;
}

// A new key, written whole and flushed beside the key file's name (private
// to the user) and given that name only where no key has it yet: a
// process that makes one at the same moment keeps its own, and this one
// takes it (EEXIST). Nothing is named after a key cut short by a kill.
std::optional<Key> make_key(const fs::path& file, std::error_code& ec) {
  Key key;
  randombytes_buf(key.data(), key.size());
  plat::ReceivedFile made;
  if (made.open(file, ec, 0600) && made.write(key.data(), key.size(), ec) && made.commit_if_absent(ec)) return key;
  sodium_memzero(key.data(), key.size());
  return std::nullopt;
}

// The current user's key, made on first use. A key file of another size or
// readable by others is not used. `why` (when given) says why there is none.
std::optional<Key> user_key(std::string* why = nullptr) {
  auto fail = [&](const std::string& text) -> std::optional<Key> {
    if (why) *why = text;
    return std::nullopt;
  };
  if (sodium_init() < 0) return fail("libsodium cannot start");
  // The keys' folder is the machine owner's (made by root too), open to
  // no one else; each user's key is that user's alone.
  fs::path dir = plat::machine_state_folder("keys", 0700);
  if (dir.empty()) return fail("no folder for the keys in " + plat::machine_state_dir().string());
  ::chmod(dir.c_str(), 0700);
  fs::path file = dir / ("user-" + std::to_string(::getuid()) + ".key");
  bool missing = false;
  if (auto key = read_key(file, missing, why)) return key;
  if (!missing) return std::nullopt;
  std::error_code ec;
  if (auto key = make_key(file, ec)) return key;
  if (ec != std::errc::file_exists) return fail(file.string() + ": " + ec.message());
  return read_key(file, missing, why);
}

}  // namespace

std::optional<std::vector<uint8_t>> SealSecret(std::string_view secret, std::string* why) {
  auto key = user_key(why);
  if (!key) return std::nullopt;
  std::vector<uint8_t> out(sizeof kMagic + crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + secret.size());
  std::copy(kMagic, kMagic + sizeof kMagic, out.begin());
  unsigned char* nonce = out.data() + sizeof kMagic;
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(secret.data()),
                        secret.size(), nonce, key->data());
  sodium_memzero(key->data(), key->size());
  return out;
}

std::optional<std::string> OpenSealedSecret(const std::vector<uint8_t>& sealed) {
  constexpr size_t head = sizeof kMagic + crypto_secretbox_NONCEBYTES;
  if (sealed.size() < head + crypto_secretbox_MACBYTES || !std::equal(kMagic, kMagic + 4, sealed.begin()))
    return std::nullopt;
  auto key = user_key();
  if (!key) return std::nullopt;
  std::string out(sealed.size() - head - crypto_secretbox_MACBYTES, '\0');
  int rc = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(out.data()), sealed.data() + head,
                                      sealed.size() - head, sealed.data() + sizeof kMagic, key->data());
  sodium_memzero(key->data(), key->size());
  if (rc != 0) return std::nullopt;
  return out;
}

std::string ReadProfilePassword(std::string_view section, std::string_view entry, const std::string& fallback) {
  CProfile* p = ProgramProfile();
  if (!p) return fallback;
  if (auto sealed = p->GetProfileBinary(section, entry)) {
    if (auto open = OpenSealedSecret(*sealed)) return *open;
    return fallback;
  }
  // A value an earlier installation stored as text.
  const std::string missing(1, '\x01');
  std::string text = p->GetProfileString(section, entry, missing);
  return text == missing ? fallback : text;
}

bool AddProfilePassword(CProfileValues& values, std::string_view section, std::string_view entry,
                        std::string_view password, std::string* why) {
  auto sealed = SealSecret(password, why);
  if (!sealed) return false;
  values.Binary(section, entry, std::move(*sealed));
  return true;
}

bool WriteProfilePassword(std::string_view section, std::string_view entry, std::string_view password) {
  CProfile* p = ProgramProfile();
  if (!p) return false;
  CProfileValues values(*p);
  return AddProfilePassword(values, section, entry, password) && values.Store();
}
