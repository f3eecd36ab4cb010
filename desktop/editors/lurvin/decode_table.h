// The decode-settings option table and the two files around it.
//
// A decode settings file (".sdc") tells the scanner of a hand-held which
// symbologies to decode and with which options: text lines "name=value;",
// read on the hand-held by the host session engine. The editor shows it
// through an option table: 101 built-in rows (one switch row per symbology,
// then its options), which a per-terminal file "decode.txt" of the terminal
// catalogue's folders narrows, relabels and extends with up to 150 added
// rows.
//
// The pieces:
//   - CDecodeTable holds the rows;
//   - Reset() restores the built-in rows for a terminal maker and model and
//     applies that terminal's decode.txt (looked up in the configuration
//     home by maker and model, by maker, or by the catalogue's TERMSUB=);
//   - ApplyDecodeTxt() reads decode.txt lines: option lines
//     "name,min,max,label;" and added rows "$" + fifteen fields;
//   - ApplyReading() gives the rows the values of an opened settings file
//     (sdc_file.h) as the hand-held reads them, and KeptText() gives that
//     file back with only what the user changed rewritten or added;
//   - SdcText() writes a new document whole: each symbology that is on
//     with every option of it.
// Every text read from decode.txt is bounded: texts 49 characters; lines
// are read in pieces of at most 99 characters.
#pragma once
#include <array>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class CSdcFile;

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

  // What an opened file gives the row (CDecodeTable::ApplyReading).
  bool read = false;     // the file sets the row's value
  int read_value = 0;    // the value as read (the default when not read)
  int setting = -1;      // the setting whose line holds that value, -1 none
  // The user changed the row's control (or the symbology's check) since
  // the document was read.
  bool user_set = false;

  bool IsOption() const { return kind != kSwitch; }
};

class CDecodeTable {
 public:
  static constexpr size_t kBuiltInRows = 101;
  static constexpr size_t kMaxAddedRows = 150;
  static constexpr size_t kLineMax = 99;       // characters of a line piece
  static constexpr size_t kTextMax = 49;       // a text of decode.txt

  // The built-in rows, every one shown, at their defaults.
  CDecodeTable();

  const std::vector<DecodeRow>& Rows() const { return rows_; }
  DecodeRow& Row(size_t i) { return rows_[i]; }
  size_t AddedRows() const { return rows_.size() - kBuiltInRows; }

  // Restores the table for a maker and a model: the added rows are dropped;
  // each built-in row gets its built-in range and label back, and its
  // default value (its reading and change forgotten) unless `from_file`
  // (the document was read from a file: ApplyReading() follows); then the
  // terminal's decode.txt, if one is found and readable, hides every row
  // with an option name and shows, relabels and adds rows.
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

  // The values of an opened file as the hand-held reads it. Every row the
  // user has not changed takes the value read, else its default: a
  // decoder's word while some setting switched the decoder on; an option's
  // last entry in the engine's option list; a name that the engine places
  // nowhere, its last line. A symbology is on as the hand-held has it: its
  // decoder on with a state other than 0; a header ("General") when one of
  // its options is set; a switch the engine places nowhere by its own last
  // line, else when one of its symbology's rows is set. Each row notes the
  // setting whose line holds its value.
  void ApplyReading(const CSdcFile& file);
  // The opened file with the user's changes, each written where the
  // hand-held takes it as set; every other line as read:
  //   - a value the user changed replaces the value of the line that holds
  //     it (a line of one piece), or goes on a line of its own after that
  //     line, or, when no line holds it, after the symbology's last line
  //     (at the end when it has none);
  //   - a symbology the user checked or unchecked: its switch likewise,
  //     with 1 or 0; checked, its shown options that the file does not set
  //     are added at the values shown, as in a new document;
  //   - a header ("General") the user unchecked loses the lines of its
  //     shown options;
  //   - an option of a symbology that is off and has no line in the file
  //     is not written (it would switch the symbology on).
  std::string KeptText(const CSdcFile& file) const;
  // Whether the hand-held reads `text` (the opened `file` with the user's
  // changes) as meant: every value of a symbology nobody changed is sent
  // as the file sent it, and in a changed symbology that is on, a row the
  // user set (or an option added with its symbology) reads as shown and a
  // row the file set reads as it did.
  bool ReadsAsMeant(const CSdcFile& file, const std::string& text) const;
  // The rows whose change no save can write so that the file reads as
  // meant (taken one by one in table order onto the file as read). The
  // hand-held takes at most 64 options from a file and leaves out every
  // option after them: in a file that reaches that limit, an option line
  // added takes the place of one of the file's own, and one taken out lets
  // an option the hand-held left out in. Empty when every change can be
  // saved.
  std::vector<size_t> Untakeable(const CSdcFile& file) const;
  // Sets the rows Untakeable() names back to what the file holds (their
  // change forgotten) and returns them.
  std::vector<size_t> SetBackUntakeable(const CSdcFile& file);
  // Whether the user changed a row: a switch turned on or off, an
  // option's value set otherwise than read.
  bool Changed(const DecodeRow& r) const;
  // Forgets the user's changes (once they are written).
  void ClearChanges();

  // A new document's text (LF line ends): for each shown switch row in
  // table order that is on (value not 0), its line with 1 and the lines of
  // the shown options of its symbology. The caller sets the switch rows'
  // values from the symbology list first.
  std::string SdcText() const;
  // Index of the first switch row of a symbology; -1 when it has none.
  int SwitchRowOf(const std::string& symbology) const;
  // The shown option rows of a symbology, in table order.
  std::vector<size_t> ShownOptionsOf(const std::string& symbology) const;

  // Where messages go ("Sbuff return: %d vs 15"); a message box unless set.
  std::function<void(const std::string&)> on_message;

 private:
  void Message(const std::string& text) const;
  bool ApplyAddedRow(std::string_view fields);

  // The last line of the file that sets the switch row `sw`'s decoder or
  // one of its symbology's rows; -1 when none does.
  long LastLineOf(const DecodeRow& sw, const CSdcFile& file) const;

  std::vector<DecodeRow> rows_;
};

// Reads the lines of a stream in pieces of at most CDecodeTable::kLineMax
// characters (a longer line gives several pieces, as the C library's fgets
// gives them); each piece without its line end.
void ForEachLinePiece(std::FILE* f, const std::function<void(std::string_view)>& fn);
