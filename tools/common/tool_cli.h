// The command-line conventions of the project's tools, in one place:
//
//   - `--help` (or -h) prints the usage on standard output and exits 0; it
//     needs no machine folder and no other argument;
//   - a usage error prints "<tool>: <what was wrong>" and then the usage on
//     standard error and exits 2; a number option given anything but a
//     number in its range is such an error, "<tool>: OPTION takes a number
//     from LO to HI, not VALUE" (never a fallback to its default);
//   - a file argument that cannot be read gives "<tool>: PATH: <reason>" on
//     standard error ("No such file or directory", "Is a directory",
//     "Permission denied", ...), and the tool ends with a non-zero code;
//   - run_guarded() is the last line of defence in main(): an exception that
//     escapes the tool's own handling ends it with a message, never with an
//     abort.
#pragma once
#include <functional>
#include <string>
#include <string_view>

namespace toolcli {

// True for "--help" and "-h".
bool is_help(std::string_view arg);
// Prints `usage` on standard output; returns 0, the exit code of --help.
int show_help(std::string_view usage);
// Prints "<tool>: <what>" and then `usage` on standard error; returns 2, the
// exit code of a usage error. An empty `what` prints the usage alone.
int usage_error(std::string_view tool, std::string_view what, std::string_view usage);
// "unknown option X" or "unexpected argument X", by the word's first character.
std::string bad_word(std::string_view word);

// A whole number: the whole of `text` in decimal (a leading '-' only where
// `lo` is below 0; with `hex`, "0x" and hex digits too), from `lo` to `hi`.
// False for anything else: an empty text, blanks, signs, other letters,
// trailing characters, a value out of the range.
bool parse_number(std::string_view text, long long lo, long long hi, long long& out, bool hex = false);
// The same for an int or an unsigned value.
bool parse_number(std::string_view text, long long lo, long long hi, int& out, bool hex = false);
bool parse_number(std::string_view text, long long lo, long long hi, unsigned& out, bool hex = false);
// A number with an optional fraction ("2", "0.5", "1e3" not taken): digits,
// at most one '.', from `lo` to `hi`.
bool parse_decimal(std::string_view text, double lo, double hi, double& out);
// "OPTION takes a number from LO to HI, not VALUE": the words of a refused
// number option (hand it to usage_error).
std::string bad_number(std::string_view option, std::string_view value, long long lo, long long hi);
std::string bad_decimal(std::string_view option, std::string_view value, double lo, double hi);

// Reads the whole file at `path`. False with the reason in `why` when it is
// missing, a folder, or cannot be opened or read.
bool read_file(const std::string& path, std::string& out, std::string& why);
// True when the file at `path` can be opened and read (a folder cannot);
// otherwise false with the reason in `why`.
bool can_read(const std::string& path, std::string& why);
// Checks a file argument before a tool hands its path on: can_read(), and
// when it fails "<tool>: PATH: <reason>" on standard error.
bool readable_file(std::string_view tool, const std::string& path);
// Prints "<tool>: PATH: <reason>" on standard error.
void file_error(std::string_view tool, const std::string& path, std::string_view why);

// Runs `body` and returns its exit code. An exception that escapes it is
// reported as "<tool>: <what>" on standard error and gives `code`.
int run_guarded(std::string_view tool, int code, const std::function<int()>& body);

}  // namespace toolcli
