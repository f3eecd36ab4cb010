// An opened decode-settings file (".sdc"): its own lines, kept byte for byte,
// and the hand-held's reading of them.
//
// The hand-held engine reads the file in pieces of at most 99 characters
// (a longer line gives several), takes each piece that holds "name=value"
// as one setting and hands it to its decoder tables, where the name decides
// the place: a decoder's state, lengths or other word (by "dc_" name,
// letter form or record number; any setting of a decoder switches it on
// when it was free), or an entry of the option list (at most 64; a later
// one is refused), or nowhere. The last setting of a decoder word wins; the
// option list keeps every entry in file order, so the last one of an
// option id wins on the terminal.
//
// CSdcFile runs that reading, with the engine's own piece reader, line
// splitter and decoder tables, over the bytes read, and keeps for every
// setting the line it came from and where the engine put it; the editor
// finds a row's value, and the line that holds it, from these.
#pragma once
#include <array>
#include <string>
#include <vector>

#include "decode.h"
#include "platform/kept_lines.h"

// One setting of the file, as the hand-held takes it.
struct SdcSetting {
  size_t line = 0;          // its line (an index of CSdcFile::Lines())
  size_t column = 0;        // where its piece starts in the line's text
  bool whole_line = false;  // the line is this one piece
  // Where its value (after "=", up to ";" or the piece's end) lies in the
  // line's text.
  size_t value_at = 0, value_size = 0;
  std::string name;
  int value = 0;
  dc_place place;
  bool option_taken = false;  // it became an entry of the option list
};

class CSdcFile {
 public:
  // Reads the bytes of a file.
  explicit CSdcFile(std::string_view bytes);

  const plat::KeptLines& Lines() const { return lines_; }
  const std::vector<SdcSetting>& Settings() const { return settings_; }

  // The engine's decoder tables after the whole file: whether a decoder
  // was switched on by some setting (claimed), and its words.
  bool Claimed(int decoder) const;
  int Word(int decoder, int word) const;

 private:
  void Read(std::string_view bytes);

  plat::KeptLines lines_;
  std::vector<SdcSetting> settings_;
  std::array<std::array<int, DC_WORDS>, DC_DECODERS> decoders_{};
};
