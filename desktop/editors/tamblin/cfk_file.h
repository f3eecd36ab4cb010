// Key-map files (.cfk) as the desktop editor writes and reads them.
//
// A new key map is written whole (FormatCfk): text with CR LF line ends,
// "#" and the keyboard's display name, then one line per changed entry (an
// entry whose mode is set), key by key in table order and column by column:
//   "0x%04X=%s,%s;"   scan code, transmitted value, mode (the key has a scan
//                     code in that column), or
//   "%s%s=%s,%s;"     column prefix ("u_" ... "af_"), key name, value, mode.
// "<none>" (the key sends nothing) is written as the value "null" with the
// mode "noop", which the hand-held's reader takes.
//
// A key map read from a file (CfkFile) is kept as the file's own lines and
// read as the hand-held reads it: the engine's line reader cuts the text
// into its reads, and the engine's key-map reader takes or refuses each one
// (cfk_keymap.h). The hand-held applies the entries in file order, so a
// key's value is that of the last entry it takes for the key's scan code;
// that entry is what the key's column shows, its value as the engine decodes
// it ("0xff" and "0XFF" show as "0xFF", a hand-written "null" with "noop" as
// "<none>") and its mode as written, also one the editor does not offer
// ("xlat", "exten"). Lines the hand-held refuses, comments and entries for
// scan codes that no key of the keyboard has are kept as they are and show
// nowhere. A save changes only the entries the user changed: a changed entry
// rewrites the last line that sets its scan code, in place (in today's
// form); returning a key to its built-in value removes every line that sets
// its scan code; an entry the file did not set is added at the end. Every
// other byte comes back as it was read.
//
// The keyboard is the one a "#" line names (the hand-held passes over every
// "#" line, so the name may follow comments): the first "#" line that names
// a row of the table exactly, else the first one that does when blanks at
// either end and the case of letters are not counted. A file naming none is
// still a key map the hand-held reads; the editor then asks which keyboard
// it is for.
#pragma once
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "keyboard_table.h"
#include "platform/kept_lines.h"

namespace tamblin {

// The file's text for a new keyboard and its working set.
std::string FormatCfk(const std::string& keyboard_name, const KeyRecords& work);
// One entry of a working set as FormatCfk writes it, without a line end;
// empty when the column has no mode.
std::string FormatCfkEntry(const KeyRecord& key, int column);

// The keyboard a key map names: `row` in the table (-1 when no "#" line
// names one) and the first "#" line's text after its "#" (empty when the
// file has no "#" line), for the message that says so.
struct NamedKeyboard {
  int row = -1;
  std::string name_read;
};
NamedKeyboard FindNamedKeyboard(std::string_view text, const std::vector<KeyboardType>& table);

class CfkFile {
 public:
  CfkFile() = default;
  // Reads `text` as a key map for `keyboard`. `report` gets "unmatched key -
  // _<key top>" for every entry the hand-held takes whose scan code no key
  // of the keyboard has, in file order.
  CfkFile(std::string_view text, const KeyboardType& keyboard,
          const std::function<void(const std::string&)>& report = {});

  // The keyboard's records with the file's entries on their keys.
  const KeyRecords& Read() const { return read_; }
  // The file with the changes from Read() to `work` (the same keyboard's
  // records). When anything changed and `keyboard_line` is not empty, that
  // line goes before the first (the keyboard the user chose for a file
  // that named none).
  std::string Bytes(const KeyRecords& work, const std::string& keyboard_line = {}) const;

 private:
  // Where one read of the hand-held's line reader lies in a line's text.
  struct Piece {
    size_t begin = 0, size = 0;
  };
  plat::KeptLines lines_;
  std::vector<std::vector<Piece>> pieces_;  // per line, in order
  // Every entry the hand-held takes, by scan code: (line, piece) in file
  // order.
  std::map<int, std::vector<std::pair<size_t, size_t>>> entries_;
  KeyRecords read_;
};

}  // namespace tamblin
