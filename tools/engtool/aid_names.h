// The 3270 key names that engtool's --key takes: those of the data
// stream's AID table. A name that is not one is refused with the list.
#pragma once
#include <cstdio>
#include <string>

#include "ds3270.h"

// True when `key` names a key of the table; otherwise "TOOL: unknown key
// KEY; keys: enter clear ..." on standard error and false.
inline bool known_3270_key(const char* tool, const char* key) {
  if (aid3270_code(key) >= 0) return true;
  std::string names;
  for (const aid3270_entry& e : aid3270_table) names += std::string(names.empty() ? "" : " ") + e.name;
  std::fprintf(stderr, "%s: unknown key %s; keys: %s\n", tool, key, names.c_str());
  return false;
}
