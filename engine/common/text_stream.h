// A file's text held in memory, read through a stdio stream exactly as the
// engine's readers read the file itself, for desktop programs that want the
// hand-held's reading of a text they hold (an editor's open file).
//
// The line reader (cfg_read_piece) pushes back two characters where "\r"
// is not followed by "\n" at the end of a full piece. A file stream gives
// them back in order; fmemopen's streams do not (the text after them comes
// first), so they read such a text otherwise than the hand-held reads the
// file. This stream is a stdio stream of its own over the bytes: pushed-back
// characters come back in order and ftell() tells the place in the text, as
// with a file.
#pragma once
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

// Opens `text` for reading ("r"); null when no stream can be made. The text
// must outlive the stream; fclose() ends it.
std::FILE* eng_text_stream(std::string_view text);

// One piece of a text as the engine's line reader (cfg_read_piece) gives
// it: where it starts in the text and where the next one starts (the line
// end it took lies before that), the line it starts in (lines end after
// each "\n", as plat::KeptLines cuts a file) and where in that line, and its
// characters (up to a NUL byte: the reader's piece is C text).
struct eng_text_piece {
  size_t begin = 0, next = 0;
  size_t line = 0, column = 0;
  std::string text;
};
// Every piece of `text`, in order, read through eng_text_stream() with at
// most `max` characters a piece; none when no stream can be made.
std::vector<eng_text_piece> eng_text_pieces(std::string_view text, int max);
