// An opened decode-settings file and the hand-held's reading of it (see
// sdc_file.h): the bytes cut into lines, then read again by the engine's
// piece reader, each piece's setting placed in the engine's decoder tables,
// which are copied out and emptied once the file is read.
#include "sdc_file.h"

#include <algorithm>
#include <cstring>

#include "cfg_load.h"
#include "text_stream.h"

CSdcFile::CSdcFile(std::string_view bytes) : lines_(bytes) {
  for (auto& e : decoders_) e[DC_W_NUMBER] = -1;
  Read(bytes);
}

bool CSdcFile::Claimed(int decoder) const {
  return decoder >= 0 && decoder < DC_DECODERS && decoders_[size_t(decoder)][DC_W_NUMBER] != -1;
}

int CSdcFile::Word(int decoder, int word) const {
  if (!Claimed(decoder) || word < 0 || word >= DC_WORDS) return 0;
  return decoders_[size_t(decoder)][size_t(word)];
}

void CSdcFile::Read(std::string_view bytes) {
  // The pieces as the hand-held reads the file, each with its line and
  // where it starts there.
  std::vector<eng_text_piece> pieces = eng_text_pieces(bytes, SCTL_LINE_MAX);
  if (pieces.empty()) return;
  // The engine's tables are the process's own: this program holds nothing
  // else in them, and they are emptied again below.
  dc_init();
  for (eng_text_piece& piece : pieces) {
    char* name = nullptr;
    int value = 0;
    if (sctl_setting_of(piece.text.data(), &name, &value)) {
      SdcSetting s;
      s.line = piece.line;
      s.column = piece.column;
      s.whole_line = s.column == 0 && lines_.text(s.line).size() <= size_t(SCTL_LINE_MAX);
      // The piece is cut at the name's "=" (and at the value's ";").
      const char* v = name + std::strlen(name) + 1;
      s.value_at = piece.column + size_t(v - piece.text.data());
      s.value_size = std::strcspn(v, ";");
      s.name = name;
      s.value = value;
      s.place = dc_place_of(name);
      const int before = dc_option_count();
      load_decoder(name, value);
      s.option_taken = dc_option_count() > before;
      settings_.push_back(std::move(s));
    }
  }
  for (int d = 0; d < DC_DECODERS; ++d)
    std::copy(dc_entry(d), dc_entry(d) + DC_WORDS, decoders_[size_t(d)].begin());
  dc_init();
}
