// Keyboard remap files (`.cfk`) and the "H" key tables built from them.
//
// A remap file is text: lines of at most 100 characters, "#" lines are
// comments (the desktop key-map editor's first line names the keyboard),
// every other line is  key top "=" value "," type ";".
//   key top: "0x" and the hexadecimal key index (0 to 0xFFF), or a name of
//            the key-top table for the keyboard's family (the table of this
//            system has no names, so only hexadecimal key tops find keys);
//   value:   "0x" and a hexadecimal byte, or a name of the remap value table
//            ("enter", "pf1", "A", "elamp", ...); "<none>", which older
//            desktop editors wrote for a key that sends nothing, is null;
//   type:    local, xmit, lamp, light, dark, noop, edleft, edrite, edbksp,
//            edeeof, edefld, lhelp, xlat, scan, exten.
// Each good line becomes one 3-byte entry of a TIP "H" frame: the key index's
// low byte; its bits 8 to 11 plus 16 x the type code; the value byte. The
// type xmit with a hexadecimal value is sent as type 13. Frames hold at most
// 42 entries (128 bytes). Bad lines are logged and skipped.
//
// The file for a terminal is the first that exists of  prefix + model +
// keyboard + ".cfk", prefix + "cfk", and the prefix itself.
#pragma once
#include <cstddef>
#include <cstdint>

#include "tip.h"

// Longest line read from a remap file.
constexpr int CFK_LINE_MAX = 100;
// Family of a model that the family table does not list.
constexpr int TIP_KBD_FAMILY_OTHER = 99;

// Keyboard family of a terminal model and keyboard code ("3900", "54"):
// 0 to 6, -1 for a listed model with an unsupported keyboard, 99 for a model
// outside the table.
int tip_kbd_family(const char* model, const char* keyboard);
// Key index of a key top for a family: "0x" + hex digits (at most 0xFFF), or
// a name of the key-top table; -1 when neither.
int top_top2idx(int family, const char* top);
// Code of a remap value: "0x" + hex digits (at most 0xFF) or a name of the
// remap value table; -1 when neither.
int tip_remap_value(const char* name);
// Code of an entry type name (xmit gives 1), -1 when it is not one.
int tip_remap_type(const char* name);
// One entry from its three texts: 0 and *out filled, -1 when the key top,
// value or type is not valid.
int tip_remap_entry(int family, const char* top, const char* value, const char* type,
                    tip_key_map_entry* out);
// How the reader takes one line of a remap file: `line` is what one read
// gives (at most CFK_LINE_MAX characters, without its end; a longer text is
// taken as its first CFK_LINE_MAX). status 1: an entry, with the key top,
// value and type as written; 0: a line the reader passes over (empty or
// "#"); -1: a line it refuses, with the reason it logs.
struct tip_remap_read {
  int status = 0;
  tip_key_map_entry entry{};
  char top[CFK_LINE_MAX + 1] = {};
  char value[CFK_LINE_MAX + 1] = {};
  char type[CFK_LINE_MAX + 1] = {};
  char reason[2 * CFK_LINE_MAX + 64] = {};
};
void tip_remap_line(int family, const char* line, tip_remap_read* out);
// Reads the remap file for the model and keyboard found from `name` (prefix
// or file name) and writes its "H" frames into buf. Returns the number of
// bytes written (0 when the file has no good line), or -1 when the keyboard
// is not supported or no file exists. Entries that do not fit into cap are
// left out (and logged).
int tip_setkey(const char* model, const char* keyboard, uint8_t* buf, size_t cap, const char* name);

// Called with each line tip_setkey refuses and the reason it logs (the
// set-up tool lists them); null for none. Not thread-safe: set it before a
// set-up runs.
using tip_refused_fn = void (*)(const char* line, const char* reason);
void tip_set_refused_listener(tip_refused_fn fn);

// The remap value table (name, code), in the order the key-map editor
// offers the names.
struct tip_remap_name {
  const char* name;
  int code;
};
const tip_remap_name* tip_remap_names(size_t* count);
