// The decode-settings option table and the two files around it.
//
// A decode settings file (".sdc") tells the scanner of a hand-held which
// symbologies to decode and with which options: text lines "name=value;",
// read on the hand-held by the host session engine. The editor writes it
// from an option table: 101 built-in rows (one switch row per symbology,
// then its options), which a per-terminal file "decode.txt" of the terminal
// catalogue's folders narrows, relabels and extends with up to 150 added
// rows. Lines of an opened file whose name matches no row are kept as extra
// settings (at most 30) and written back after the table's lines.
//
// The pieces:
//   - CDecodeTable holds the rows and the extra settings;
//   - Reset() restores the built-in rows for a terminal maker and model and
//     applies that terminal's decode.txt (looked up in the configuration
//     home by maker and model, by maker, or by the catalogue's TERMSUB=);
//   - ApplyDecodeTxt() reads decode.txt lines: option lines
//     "name,min,max,label;" and added rows "$" + fifteen fields;
//   - ReadSdc()/WriteSdc() read and write the settings file.
// Every text read from a file is bounded: names 51 characters, decode.txt
// texts 49, extra names 19; lines are read in pieces of at most 99
// characters, as the hand-held reads them.
#pragma once
#include <array>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

// Kinds of a row.
enum DecodeKind : int { kSwitch = 0, kCheck = 1, kNumber = 2, kChoice = 3 };

struct DecodeRow {
  std::string symbology;     // the group the row belongs to
  std::string label_in_use;  // what the editor shows
  std::string label;         // the built-in label (empty for switch rows)
  std::string option;        // the name written to the file (empty for header rows)
  int default_value = 0;
  // Switch: 1 the symbology is on; check box 0/1; number; choice index 0..3.
  int value = 0;
  int kind = kSwitch;
  bool shown = true;
  int min = 0, max = 0;                  // working range of a number
  int builtin_min = 0, builtin_max = 0;  // the range as built in
  std::array<std::string, 4> choices;    // empty where there are fewer
  // A switch row that the opened file switched off with its own line: the
  // symbology's other lines do not switch it on, and while it stays off it
  // is written back with 0.
  bool read_off = false;

  bool IsOption() const { return kind != kSwitch; }
};

struct ExtraSetting {
  std::string name;
  int value = 0;
};

class CDecodeTable {
 public:
  static constexpr size_t kBuiltInRows = 101;
  static constexpr size_t kMaxAddedRows = 150;
  static constexpr size_t kMaxExtras = 30;
  static constexpr size_t kLineMax = 99;       // characters of a line piece
  static constexpr size_t kNameMax = 51;       // a name read from a settings file
  static constexpr size_t kTextMax = 49;       // a text of decode.txt
  static constexpr size_t kExtraNameMax = 19;  // the name of an extra setting

  // The built-in rows, every one shown, at their defaults.
  CDecodeTable();

  const std::vector<DecodeRow>& Rows() const { return rows_; }
  DecodeRow& Row(size_t i) { return rows_[i]; }
  size_t AddedRows() const { return rows_.size() - kBuiltInRows; }
  const std::vector<ExtraSetting>& Extras() const { return extras_; }
  void ClearExtras() { extras_.clear(); }

  // Restores the table for a maker and a model: the added rows are dropped;
  // each built-in row gets its built-in range and label back, and its
  // default value unless `from_file` (the document was read from a file);
  // then the terminal's decode.txt, if one is found and readable, hides
  // every row with an option name and shows, relabels and adds rows.
  // Returns the home-relative name of the decode.txt applied, if any.
  std::optional<std::string> Reset(const std::string& maker, const std::string& model, bool from_file);
  // Which decode.txt applies (home-relative name, it exists): by maker and
  // model, else by maker, else by the catalogue's TERMSUB= for the model.
  static std::optional<std::string> FindDecodeTxt(const std::string& maker, const std::string& model);

  // Applies decode.txt from an open stream (see Reset): every row with an
  // option name is hidden first, then the lines are applied, then each row
  // without an option name is hidden unless a shown row of its symbology
  // follows it directly.
  void ApplyDecodeTxt(std::FILE* f);
  // One line of decode.txt (without its line end). Returns false when the
  // line was ignored.
  bool ApplyDecodeTxtLine(std::string_view line);

  // Reads a settings file into the (freshly reset) table. False when the
  // file cannot be opened.
  bool ReadSdc(const std::string& path);
  void ReadSdc(std::FILE* f);
  // One line of a settings file (without its line end); false when ignored.
  bool ReadSdcLine(std::string_view line);

  // The settings file's text (LF line ends): for each shown switch row in
  // table order that is on (value not 0), its line with 1 and the lines of
  // the shown options of its symbology; a switch row that the opened file
  // switched off and that is still off is written with 0 and its options;
  // then the extra settings. The caller sets the switch rows' values from
  // the symbology list first.
  std::string SdcText() const;
  // Writes SdcText() as a new file (CR LF line ends). False when it cannot
  // be written, with the reason in `ec`.
  bool WriteSdc(const std::string& path, std::error_code& ec) const;

  // Index of the first switch row of a symbology; -1 when it has none.
  int SwitchRowOf(const std::string& symbology) const;
  // The shown option rows of a symbology, in table order.
  std::vector<size_t> ShownOptionsOf(const std::string& symbology) const;

  // Where messages go ("Sbuff return: %d vs 15"); a message box unless set.
  std::function<void(const std::string&)> on_message;

 private:
  void Message(const std::string& text) const;
  bool ApplyAddedRow(std::string_view fields);

  std::vector<DecodeRow> rows_;
  std::vector<ExtraSetting> extras_;
};

// Reads the lines of a stream in pieces of at most CDecodeTable::kLineMax
// characters (a longer line gives several pieces, as the C library's fgets
// gives them); each piece without its line end.
void ForEachLinePiece(std::FILE* f, const std::function<void(std::string_view)>& fn);
