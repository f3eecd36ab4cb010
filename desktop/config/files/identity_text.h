// The text of the terminal identity file corvala.txt, shared by the
// configuration manager (which writes it into its configuration home before a
// load) and the management server (which writes it per terminal it loads):
// the terminal's four lines, then every value of the Operations key.
#pragma once
#include <array>
#include <functional>
#include <string>

// `lines` are the maker, model, radio and emulation group; `operations_key`
// is the Operations key below HKEY_CURRENT_USER (empty: the four lines
// alone). Each value follows in the
// key's order: a string value as "name=text;", any other as "name=number;"
// with its first four bytes (fewer when it has fewer) as a signed integer,
// low byte first. A name over 99 characters or data over 100 bytes (a string
// counted as its text and terminator) is left out whole and told to
// `skipped` with the name's first 99 characters. Every line ends with CR LF.
std::string IdentityText(const std::array<std::string, 4>& lines, const std::string& operations_key,
                         const std::function<void(const std::string&)>& skipped = {});
