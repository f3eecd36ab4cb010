// Key-map files (.cfk) as the desktop editor writes and reads them.
//
// A file is text with CR LF line ends: "#" and the keyboard's display name,
// then one line per changed entry (an entry whose mode is set), key by key in
// table order and column by column:
//   "0x%04X=%s,%s;"   scan code, transmitted value, mode (the key has a scan
//                     code in that column), or
//   "%s%s=%s,%s;"     column prefix ("u_" ... "af_"), key name, value, mode.
// "<none>" (the key sends nothing) is written as the value "null" with the
// mode "noop", which the hand-held's reader takes; reading turns "null" with
// "noop" back into "<none>".
//
// Reading takes lines of at most 79 characters (a longer line is read as
// its first 79). The first line must name a keyboard of the table exactly
// ("Unknown keyboard - %s" otherwise, and nothing is read). Other lines
// change the working set (a copy of the keyboard's built-in records): a
// scan-code line the first key and column with that code, a named line the
// key of that name in the prefix's column; a value or mode outside its
// vocabulary leaves that field as it was. A line naming no key reports
// "unmatched key - %s_%s" (prefix and key name; for a scan-code line an
// empty prefix and the line's key text) and is skipped, as is a line that
// does not scan.
#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "keyboard_table.h"

namespace tamblin {

// Longest line the desktop reads.
constexpr int kCfkLineMax = 79;

// The file's text for a keyboard and its working set.
std::string FormatCfk(const std::string& keyboard_name, const KeyRecords& work);

enum class CfkResult { ok, unknown_keyboard };

// Reads a key map's text. On ok, `keyboard` is the row of the table and
// `work` its working set with the file's entries applied; on
// unknown_keyboard, `message` is "Unknown keyboard - <name read>" and the
// outputs are unchanged. `report` receives every "unmatched key" message.
CfkResult ParseCfk(std::string_view text, const std::vector<KeyboardType>& table, int& keyboard, KeyRecords& work,
                   std::string& message, const std::function<void(const std::string&)>& report = {});

}  // namespace tamblin
