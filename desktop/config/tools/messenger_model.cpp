// Terminal addresses, messenger datagrams and login lines (see
// messenger_model.h).
#include "messenger_model.h"

#include <arpa/inet.h>
#include <poll.h>

#include <cerrno>

#include <algorithm>

#include "platform/kept_lines.h"

// Turns typed text, message text and datagram bytes into checked values and formatted lines,
// keeping no state between calls. Rejected input shows in the return value, as nullopt or an empty
// vector. The address readers are layered: ParseCopyDataAddress checks the characters,
// ParseWatcherAddress the dots, and ParseDottedAddress does the conversion. RunReceiveLoop is the
// part that blocks, and it leaves reading the datagram to its callback.
std::optional<uint32_t> ParseDottedAddress(std::string_view text) {
  if (text.empty() || text.size() > 15) return std::nullopt;
  const std::string s(text);
  if (s.find_first_of(" \t") != std::string::npos) return std::nullopt;
  in_addr a{};
  if (::inet_aton(s.c_str(), &a) == 0) return std::nullopt;
  if (a.s_addr == INADDR_NONE) return std::nullopt;
  return ntohl(a.s_addr);
}

std::optional<uint32_t> ParseWatcherAddress(std::string_view text) {
  if (std::count(text.begin(), text.end(), '.') != 3) return std::nullopt;
  return ParseDottedAddress(text);
}

std::string DottedAddress(uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." + std::to_string((a >> 8) & 0xFF) +
         "." + std::to_string(a & 0xFF);
}

std::vector<uint32_t> AddressRange(uint32_t from, uint32_t to) {
  std::vector<uint32_t> out;
  if (to < from) return out;
  // The counter is 64 bits wide because a 32-bit one would wrap to 0 after 0xFFFFFFFF and never
  // pass a `to` of that value.
  for (uint64_t a = from; a <= to; ++a) out.push_back(uint32_t(a));
  return out;
}

std::vector<uint8_t> BuildTermMessage(uint8_t type, std::string_view data) {
  if (data.size() > 255) return {};
  std::vector<uint8_t> out{type, uint8_t(data.size())};
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

std::optional<std::string> MessageBytes(std::u16string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c == u'\r' || c == u'\n') {
      // Skips the LF of a CR LF pair, which would otherwise give a second break.
      if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
      out += "\r\n";
    } else if (c > 0xFF) {
      return std::nullopt;
    } else {
      out += char(c);
    }
    // Checked after each step, since a break adds two bytes: 77 characters and a LF make 79 and
    // are refused.
    if (out.size() > kMessengerMaxText) return std::nullopt;
  }
  return out;
}

std::optional<std::string> ParseLoginReply(const uint8_t* data, size_t length) {
  if (length < 1 || data[0] != 1) return std::nullopt;
  std::string id;
  for (size_t i = 1; i < length; ++i) {
    if (data[i] < 0x20 || data[i] == 0x7F) break;
    id += char(data[i]);
  }
  return id;
}

std::string FormatLoginLine(std::time_t when, uint32_t address, std::string_view id) {
  std::tm tm{};
  localtime_r(&when, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%H:%M:%S:%m-%d-%y", &tm);
  return std::string(stamp) + "," + DottedAddress(address) + "," + std::string(id) + "\n";
}

std::string AppendLoginLine(std::string_view file, std::string_view line) {
  plat::KeptLines lines(file, "\n");
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  lines.append(std::string(line));
  return lines.bytes();
}

std::optional<uint32_t> ParseCopyDataAddress(std::string_view data) {
  if (data.empty() || data.size() > 15) return std::nullopt;
  for (char c : data)
    if (!(c == '.' || (c >= '0' && c <= '9'))) return std::nullopt;
  return ParseWatcherAddress(data);
}

void RunReceiveLoop(int fd, const std::atomic<bool>& halt, const std::function<bool()>& receive) {
  while (!halt) {
    pollfd p{fd, POLLIN, 0};
    const int n = ::poll(&p, 1, 1000);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // A timeout returns to the loop test, so a set flag is noticed within about a second even when
    // nothing arrives.
    if (n == 0 || halt) continue;
    if (!receive()) return;
  }
}
