// Wide text. The device's wide strings are UTF-16; here they are char16_t
// strings (never wchar_t, which is 32 bits on Linux). These conversions are
// for text that crosses to the host system (file names, window titles) and
// are lossless for valid input; malformed input becomes U+FFFD. Also the
// word reader of the load commands ("copy A B", "del X", "md P") that the
// desktop and the terminal both run.
#pragma once
#include <string>
#include <string_view>

#include "platform/export.h"

namespace plat {

PLAT_API std::u16string utf8_to_u16(std::string_view s);
PLAT_API std::string u16_to_utf8(std::u16string_view s);
// True when every byte of `s` belongs to a well-formed UTF-8 sequence, that
// is when utf8_to_u16 replaces nothing and the text comes back unchanged.
PLAT_API bool is_utf8(std::string_view s);
// Length of a terminated char16_t string.
PLAT_API size_t u16_len(const char16_t* s);
// The next word of a load command, taken off the front of `rest`: blanks
// skipped, then a double-quoted run (without its quotes) or up to the next
// blank.
PLAT_API std::string next_command_word(std::string_view& rest);

}  // namespace plat
