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
#include <cstdio>
#include <string_view>

// Opens `text` for reading ("r"); null when no stream can be made. The text
// must outlive the stream; fclose() ends it.
std::FILE* eng_text_stream(std::string_view text);
