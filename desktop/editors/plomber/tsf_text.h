// How field and rule texts pass between the model's cell form and the
// parameter file (.tsf), shared by the file's writer and its reader.
//
// In the model a blank cell is 0xF9 and a dash 0xC4; in the file they are a
// blank and "-". Field texts (hfd, tfd and property texts) carry ",", ";"
// and a double quote as the pairs the hand-held decodes ("@, "~, ""); rule
// texts (id) are written as they stand, because the hand-held compares them
// with the host screen without decoding. "~" stands for an empty text ("-"
// in files older than version 101).
#pragma once
#include <string>
#include <string_view>

namespace plomber::tsf {

// Characters of a line before its line end that the hand-held's line
// buffer (512 bytes, CR LF included) takes whole.
constexpr size_t kMaxLine = 509;
// A text or verb the readers keep at most.
constexpr size_t kMaxText = 255;

// The first `length` cells of `cells` in file form.
std::string FileForm(std::string_view cells, size_t length);
// Blanks and dashes within the first `length` characters into cell form.
void ToCells(std::string& text, size_t length);
// ",", ";" and a double quote as the hand-held's pairs.
std::string Escape(std::string_view text);
// Whether the hand-held reads `line` as the one line it is: at most
// kMaxLine characters, no line feed and no NUL.
bool Fits(const std::string& line);
// printf into a string.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace plomber::tsf
