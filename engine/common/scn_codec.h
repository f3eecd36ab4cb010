// Captured-screen files (.scn): one reader and one writer for every program
// that captures host screens or reads captures (the emulators' capture
// option, the desktop capture programs, the screen-format editor, the test
// host that replays screens).
//
// A .scn file is the concatenation of screen entries, each
//   "@S n;"                 the screen's number, counted from 1
//   "@F i,pos,len,AA;"      one line per input field: index from 0, the
//                           0-based offset of the field's first character
//                           (row x columns + column), its length and its
//                           attribute in two upper-case hex digits
//   rows                    the screen's characters, one row a line
// with every line ending in CR LF on disk and LF in memory.
//
// Header and field lines count only in their exact forms, "@S n;" and
// "@F i,pos,len,AA;" ending at the ";" (scn_is_header, scn_is_field), and
// field lines only before a screen's first row; every other line is a row,
// so a host row that begins with "@" stays a row of its screen.
//
// Reading works in two steps, as the capture programs do: scn_split cuts a
// file's text into entries (a header line opens the next entry; text before
// the first header is an entry of its own; lines longer than 511 characters
// arrive in pieces), and scn_parse reads one entry into its number, fields
// and rows, checking every number against the entry. Readers never use the
// "@S" number, so files numbered from 0 read alike. Writing builds an entry
// from a screen's cells (scn_from_cells, scn_text) and puts entries into a
// file with CR LF line ends (scn_put into an open file, scn_file_text for a
// whole file that the caller writes by a temporary file and a rename).
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

constexpr int SCN_LINE_PIECE = 511;  // characters of one line read at a time
constexpr int SCN_MAX_FIELDS = 4096; // field lines of one entry at most

struct scn_field {
  int index = 0;
  int pos = 0;   // 0-based offset of the first character
  int len = 0;
  int attr = 0;  // 0 to 255
};

// One piece of a line as a reader gets it: its offset and length in the line.
struct scn_piece {
  size_t offset = 0;
  size_t length = 0;
};

struct scn_screen {
  int number = 0;  // from the "@S" line
  std::vector<scn_field> fields;
  std::vector<std::string> rows;
};

// How a screen's cells become row text: 3270 and 5250 write every
// character below 0x20 as a blank; VT/HP only NUL, CR and LF (a CR or LF
// kept in a row would end the line there and shift every later row).
enum class scn_cells { blank_controls, blank_nul };

// A screen from its cells: `size` characters written `width` to a row, the
// last row completed with blanks.
scn_screen scn_from_cells(int number, const std::vector<scn_field>& fields, const uint8_t* chars, int size,
                          int width, scn_cells mode = scn_cells::blank_controls);
// The entry text of a screen (LF line ends).
std::string scn_text(const scn_screen& s);
// Writes an entry to a file with CR LF line ends; false when the write failed.
bool scn_put(std::FILE* f, std::string_view entry);
// The text of a whole file: the entries one after another, CR LF line ends.
std::string scn_file_text(const std::vector<std::string>& entries);
// Cuts a file's text into entries (CR LF read as LF).
std::vector<std::string> scn_split(std::string_view file_text);
// The pieces of one line (its bytes before the line feed) as scn_split
// reads them: SCN_LINE_PIECE characters at a time, the last piece without a
// carriage return that ends the line.
std::vector<scn_piece> scn_line_pieces(std::string_view line);
// Reads one entry: false (with the reason in *why) when the header or a
// field line is malformed or a number lies outside its range.
bool scn_parse(std::string_view entry, scn_screen* out, std::string* why = nullptr);
// Whether a file's text is a captured-screen file: one that holds a screen
// header (text before the first header is then an entry of its own, as the
// capture programs keep it), or an empty one (a document with no screens).
// Any other text, another kind of file named .scn, is refused with the
// reader's cause in *why, in the words `engtool scn` gives it ("entry 1: not
// a screen (no screen header)").
bool scn_file_readable(std::string_view file_text, std::string* why = nullptr);
// The exact line forms (the line without its line end).
bool scn_is_header(std::string_view line);
bool scn_is_field(std::string_view line);
