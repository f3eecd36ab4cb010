// The identity file's text: see identity_text.h.
#include "identity_text.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/files.h"
#include "platform/registry.h"

std::string IdentityText(const std::array<std::string, 4>& lines, const std::string& operations_key,
                         const std::function<void(const std::string&)>& skipped) {
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  std::vector<plat::reg::Value> values;
  if (!operations_key.empty()) values = plat::reg::values(plat::HKEY_CURRENT_USER, operations_key);
  for (const plat::reg::Value& v : values) {
    // The buffers the value goes through hold 100 characters of name and
    // 100 bytes of data; a value that does not fit is left out, not cut.
    std::optional<std::string> s = v.as_string();
    size_t data_size = s ? s->size() + 1 : v.data.size();
    if (v.name.size() > 99 || data_size > 100) {
      if (skipped) skipped(v.name.substr(0, 99));
      continue;
    }
    if (s) {
      text += v.name + "=" + *s + ";\n";
    } else {
      uint32_t bits = 0;
      for (size_t i = 0; i < 4 && i < v.data.size(); ++i) bits |= uint32_t(v.data[i]) << (8 * i);
      text += v.name + "=" + std::to_string(static_cast<int32_t>(bits)) + ";\n";
    }
  }
  return plat::to_crlf(text);
}
