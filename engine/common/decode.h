// Bar-code decode settings kept on the host side of a session.
//
// The decode settings file (`.sdc`, configuration key `sctl`) is read line
// by line by sctl_load() (cfg_load.h), which hands every name=value pair to
// load_decoder(). The settings collect in two tables:
//   - 40 decoder entries (decoder numbers 0..39) of ten words: number
//     (-1 = free), state, minimum and maximum length, dependent setting,
//     the letter of the second length set and its four values;
//   - up to 64 decoder options {option number, value} in the order set.
// When the host session enables a terminal of firmware 2.11 or later,
// dc_send() turns the tables into one message of TIP "E" and "N" frames:
// "E" 0 (clear all), then per decoder in use "E" L decoder state min max
// depend -- the first with every option pair -- and "N" 5 letter smin smax
// sbeg send for a decoder with a second length set. Options therefore
// travel once, with the first decoder, and only when some decoder is set.
// The tables are emptied after sending.
//
// dc_install() connects the tables to sctl_load(); settings the loader read
// before that are replayed.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int DC_DECODERS = 40;
constexpr int DC_WORDS = 10;
constexpr int DC_OPTIONS = 64;
constexpr int DC_NUMERIC_OPTION_LIMIT = 260;  // numeric names below are options
constexpr int DC_CODE_MAX = 16;               // characters of a "dc_" code part
// Largest message dc_send() can build: "E" 0, the first "E" with every
// option, an "E" for each other decoder and an "N" for every decoder.
constexpr int DC_MSG_MAX = 2 + (2 + 5 + 2 * DC_OPTIONS) + (DC_DECODERS - 1) * 7 + DC_DECODERS * 7;

// Words of a decoder entry.
enum dc_word {
  DC_W_NUMBER = 0,
  DC_W_STATE = 1,
  DC_W_MINLEN = 2,
  DC_W_MAXLEN = 3,
  DC_W_DEPEND = 4,
  DC_W_LETTER = 5,
  DC_W_SMIN = 6,
  DC_W_SMAX = 7,
  DC_W_SBEG = 8,
  DC_W_SEND = 9,
};

struct dc_opt {
  int number;
  int value;
};

void dc_set_debug(int level);
int dc_get_debug();

// Every decoder free, every option -1, option count 0.
void dc_init();
// One setting: 1 when taken or to be skipped, 0 when refused.
int load_decoder(const char* name, int value);

// Where a setting's name puts its value, as load_decoder() takes it. The
// name forms: "dc_CODE_FIELD" and the letter form "L_FIELD" (a decoder of
// the engine's list, or else an option name), a number (below 260 an
// option id, else a decoder record number times ten plus a field 1 to 4),
// anything else refused.
struct dc_place {
  enum form_t {
    refused,        // no place: "UNKNOWN DC" and "unable to find code"
    named_option,   // the name of no decoder: an option by its name (or refused)
    named_decoder,  // a decoder's setting by name, in "dc_" or letter form
    option_id,      // a number below 260: that option id
    record,         // a decoder record by number (the field may be invalid)
    bad_record,     // a decoder record number beyond the table
  };
  form_t form = refused;
  int decoder = -1;  // the decoder entry the setting claims (on when it was free)
  int word = -1;     // the entry's word it sets (DC_W_STATE .. DC_W_SEND)
  int letter = 0;    // the second length set's letter a letter-form name records
  int option = -1;   // the option id it appends to the option list
  int subcode = 0;   // a decoder record's field digit as written
};
dc_place dc_place_of(const char* name);
// One option by its name: 1 appended, 0 unknown name or the list is full.
int dc_option(const char* name, int value);
// Builds and sends the frames to the terminal port `terminal` (tip_snd);
// then empties the tables. Returns 0 (-1 when the message could not be
// queued).
int dc_send(int terminal);
// Builds the message dc_send() would send, without sending or emptying
// anything; its length.
int dc_build(uint8_t* buf, size_t cap);

// One "E" with the given options (null/0 for none), the empty "E", and one
// "N" (only when the entry's letter is not 0). Bytes written; 0 for no "N";
// -1 when the buffer is too small.
int dc_bld_e(uint8_t* buf, size_t cap, const int entry[DC_WORDS], const dc_opt* opts, int nopts);
int dc_bld_e0(uint8_t* buf, size_t cap);
int dc_bld_n(uint8_t* buf, size_t cap, const int entry[DC_WORDS]);

// Read access for tools and tests.
const int* dc_entry(int decoder);  // null outside 0..39
int dc_option_count();
const dc_opt* dc_options();
// The decoder number of a code name ("code39", "I"), -1 when unknown.
int dc_code_number(const char* code);
// The option number of an option name, -1 when unknown.
int dc_option_number(const char* name);

// Connects the tables to the configuration loader's sctl_load().
void dc_install();
