// TELNET NEW-ENVIRON variables of the terminal.
//
// The desktop configuration manager writes two small files into the program
// folder; the telnet client (telnet.h) reads them each time it opens:
//
//   tnenvcom.cf  variables common to every terminal, one a line:
//                  name=value;
//   tnenv.cf     one line per terminal:
//                  key:name=value;name=value;...!
//                where key is the third and fourth number of the terminal's
//                IPv4 address ("10.25" or "010.025", compared as "%03d.%03d")
//                or a word; "default" applies to every terminal. Reading stops
//                after the "default" line. Three names are settings, not
//                variables: "*TERMTYPE" (telnet terminal type), "*DEVTYPE"
//                (TN3270E device type) and "*CONNECT" (TN3270E device name).
//
// At most 24 variables are kept, names and values cut to 12 characters.
// Escaping for the wire (RFC 1572) is done when the answer is built, not here.
#pragma once
#include <cstddef>
#include <cstdio>
#include <string_view>

constexpr int TNENV_MAX_VARS = 24;
constexpr int TNENV_TEXT_MAX = 12;      // characters of a name or a value
constexpr int TNENV_LINE_MAX = 199;     // characters of a file line that count
constexpr const char* TNENV_COMMON_FILE = "tnenvcom.cf";
constexpr const char* TNENV_TERMINAL_FILE = "tnenv.cf";
constexpr const char* TNENV_DEFAULT_KEY = "default";

struct tnenv_var {
  char name[TNENV_TEXT_MAX + 1];
  char value[TNENV_TEXT_MAX + 1];
};

struct tnenv_set {
  tnenv_var vars[TNENV_MAX_VARS];
  int count = 0;
  // Settings from tnenv.cf (empty when not given).
  char ttype[52] = {};
  char devtype[16] = {};
  char devname[16] = {};
};

// Reads both files from the program folder (through the engine services)
// for the terminal whose environment key is `env_key`. Missing files give no
// variables. Returns the number of variables. Traces at `debug` level 2
// (lines of tnenv.cf) and 3 (the result).
int tnenv_load(tnenv_set* out, const char* env_key, int debug);

// The two readers, on open files (tests and tools use them directly).
void tnenv_read_common(std::FILE* f, tnenv_set* out);
void tnenv_read_terminal(std::FILE* f, tnenv_set* out, const char* env_key, int debug);

// The key under which a tnenv.cf line applies: "a.b" with two decimal
// numbers becomes "%03d.%03d"; any other text stays as written.
// `out` holds at least 64 bytes.
void tnenv_line_key(const char* text, char* out, int out_size);

// How the two readers cut a line, for every program that must find the
// variables where the terminal finds them (the desktop's editor of the
// files):
//
// The part of a file line that counts: without its line end (a "\r" before
// the "\n" included) and at most TNENV_LINE_MAX characters.
std::string_view tnenv_line_text(std::string_view line);
// One "name=value;" pair at text[pos]: the name runs from `pos` to the
// first "=", the value to the next ";" (or the end of the text), both
// non-empty. `end` is past the ";" (or the end of the text), where the next
// pair starts. False when the text is used up or the pair is not complete.
struct tnenv_pair {
  size_t name = 0, eq = 0, value_end = 0, end = 0;
};
bool tnenv_next_pair(std::string_view text, size_t pos, tnenv_pair* out);
// A tnenv.cf line's key (before the first ":", not empty) and its variable
// part (after it, up to the first "!" or the end, not empty). False for a
// line that is neither.
bool tnenv_terminal_line(std::string_view line, size_t* colon, size_t* vars_end);
