// EBCDIC conversion shared by the 5250 and 3270 emulations.
//
// Two process-wide 256-byte tables translate between the host's EBCDIC and
// the terminal's 8-bit Latin code:
//   e2a[EBCDIC] -> ASCII,  a2e[ASCII] -> EBCDIC.
// They start from the built-in contents (code page 037 with the terminal's
// patched entries, generated into ebc_tables.cpp), may then be patched by a
// national variant (ebc_national, from the configured language) and finally
// by the override files e2ahex.tb / a2ehex.tb ("%x %x" lines, one entry each,
// the two directions independent).
//
// Double-byte (Chinese) host text is turned into the terminal's form by
// range tables {offset, low, high}: a host code inside low..high becomes
// code + offset (EUC for code page 936, Big5 for 950). Codes outside every
// range stay as they are.
#pragma once
#include <cstdint>

struct dbcs_range {
  uint16_t off;
  uint16_t lo;
  uint16_t hi;
};

// Generated tables (ebc_tables.cpp); each range table ends with off 0xFFFF.
extern const uint8_t ebc_builtin_e2a[256];
extern const uint8_t ebc_builtin_a2e[256];
extern const dbcs_range dbcs_euc_ranges[];
extern const dbcs_range dbcs_big5_ranges[];
extern const int dbcs_euc_ranges_count;
extern const int dbcs_big5_ranges_count;

// Current tables.
uint8_t ebc_e2a(uint8_t c);
uint8_t ebc_a2e(uint8_t c);
// The current EBCDIC-to-ASCII table (256 bytes; set_e2a and ebc_reset
// change it in place).
const uint8_t* ebc_e2a_table();
void set_e2a(int ebc, int asc);
void set_a2e(int asc, int ebc);
// In-place conversion; a length of 0 or less does nothing.
void a2e_buf(uint8_t* buf, int len);
void e2a_buf(uint8_t* buf, int len);
// Applies a national variant by language name ("german", "uk", ...); names
// that are not listed change nothing. Returns 1.
int ebc_national(const char* lang);
// Reads the override files from the program folder. e2a_load: 0 when read,
// -1 when missing; a2e_load: 0 in both cases.
int e2a_load();
int a2e_load();
// Same, from an explicit device path (the 3270 build passes bare names).
int e2a_load_path(const char* device_path);
int a2e_load_path(const char* device_path);
// General trace level used for the per-entry override log lines.
void ebc_set_trace(int level);
// Back to the built-in tables (program start; tests).
void ebc_reset();

// Double-byte conversion of one two-byte character in place (first byte is
// the high byte of the code).
void dbcs_host2euc(uint8_t* ch);
void dbcs_host2big5(uint8_t* ch);
// The conversion of one code through a range table (0xFFFF-terminated).
uint16_t dbcs_convert(const dbcs_range* table, uint16_t code);
