// Registration scripts: one text per library describes the registry keys and
// values that its registration writes; the same text drives removal.
//
//   HKCR
//   {
//     brisken.ZELScan.1 = s 'brisken Class'
//     {
//       CLSID = s '{0DE5B5A0-22FE-11d5-976D-00C0F0238FC8}'
//     }
//     NoRemove CLSID
//     {
//       ForceRemove {0DE5B5A0-22FE-11d5-976D-00C0F0238FC8} = s 'brisken Class'
//       {
//         InprocServer32 = s '%MODULE%'
//         {
//           val ThreadingModel = s 'Free'
//         }
//       }
//     }
//   }
//
// Grammar. A script is a list of root blocks; a root is HKCR, HKLM, HKCU or
// their long names. A block holds key entries and `val` entries:
//   [NoRemove | ForceRemove] name [= type data] [{ ... }]
//   val name = type data
// `type` is `s` (text) or `d` (a 32-bit number, decimal or 0x hex). Names and
// data are bare words or quoted with single quotes ('' inside quotes is one
// quote). A bare word that starts with "{" runs to its "}" (a class id); a
// lone "{" or "}" opens or closes a block. Keywords ignore case; a quoted
// word is never a keyword. "%NAME%" in names and data is replaced by the
// value given for NAME (%MODULE%: the library's device path), "%%" by "%";
// an unknown name is an error. Key names cannot contain a backslash.
//
// Registration (all changes in one transaction, so a failed registration
// leaves the registry as it was):
//   - every key is created (with its default value and `val` values);
//   - a ForceRemove key is first removed with everything below it.
// Removal:
//   - a ForceRemove key goes with everything below it;
//   - a NoRemove key stays; the entries inside it are removed by these rules;
//   - any other key is removed when, after its entries are handled, it has
//     no subkeys left and its default value is still the one the script
//     writes (a role key that a later library took over stays theirs);
//   - a `val` value is removed when it still holds what the script writes.
// Whole scripts are parsed before anything is changed; a script that does
// not parse changes nothing.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/com.h"
#include "platform/export.h"
#include "platform/registry.h"

namespace plat::registrar {

struct Data {
  enum Kind { text, number } kind = text;
  std::string str;     // text (UTF-8)
  uint32_t num = 0;    // number
  bool operator==(const Data&) const = default;
};

struct Key {
  enum Flag { plain, no_remove, force_remove } flag = plain;
  std::string name;
  bool has_default = false;
  Data def;
  std::vector<std::pair<std::string, Data>> values;  // `val` entries
  std::vector<Key> keys;
};

struct Root {
  HKEY root = nullptr;
  std::vector<Key> keys;
};

struct Script {
  std::vector<Root> roots;
};

// Replacements for %NAME% ("MODULE" -> device path).
using Replacements = std::vector<std::pair<std::string, std::string>>;

// Parses a script. On failure returns false with a message naming the line.
// Scripts of more than 1 MiB or nested deeper than 32 blocks are refused.
PLAT_API bool parse(std::string_view text, const Replacements& repl, Script& out, std::string& error);

// Applies a parsed script: registration when `do_register`, removal otherwise.
// S_OK, REGDB_E_READREGDB when the registry could not be read (nothing is
// changed), or REGDB_E_WRITEREGDB when the store refused the change.
PLAT_API HRESULT apply(const Script& script, bool do_register);

// Parses and applies in one step. DISP_E_EXCEPTION for a script that does
// not parse (the message goes to `error` when given).
PLAT_API HRESULT run(std::string_view text, const Replacements& repl, bool do_register,
                     std::string* error = nullptr);

}  // namespace plat::registrar
