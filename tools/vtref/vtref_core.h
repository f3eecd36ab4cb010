// Reference comparison of the VT parser against libvterm.
//
// `dual_term` holds our emulation (process-wide, see engine/vt/em.h) and a
// libvterm terminal of the same size side by side. Every host byte goes to
// both: to ours through em_ods() in pieces of random size (so that a sequence
// split at any point is exercised), to libvterm in one write. Our replies are
// collected for the caller (the vttest driver writes them back to the
// program); libvterm's own replies are discarded.
//
// compare() puts the two character grids and cursors side by side at a
// checkpoint and returns the differences as items "row N" and "cursor".
// Line-drawing characters are compared through the mapping of the DEC
// special-graphics set that both sides give for the same input, so that our
// code-page bytes and libvterm's Unicode box characters match.
//
// `whitelist` reads the file of intended differences: each line is
//   SOURCE CHECKPOINT ITEM reason...
// with shell-style patterns for the first three fields ("vttest m2-* row 1
// ...", "vi * cursor ..."); a line without a reason is an error. A difference
// that no line covers fails the comparison.
#pragma once
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "em.h"

struct VTerm;

struct vtref_diff {
  std::string item;  // "row N" or "cursor"
  std::string ours, theirs;
};

class dual_term {
 public:
  dual_term(int mode, int rows, int cols, unsigned seed);
  ~dual_term();
  dual_term(const dual_term&) = delete;
  dual_term& operator=(const dual_term&) = delete;
  // Feeds bytes to both; returns our replies produced by these bytes.
  std::string feed(const std::string& bytes);
  std::vector<vtref_diff> compare();
  std::string our_row(int r) const;
  std::string their_row(int r) const;
  void our_cursor(int* r, int* c) const;
  void their_cursor(int* r, int* c) const;
  em_screen& screen() { return scr_; }

 private:
  em_screen scr_;
  VTerm* vt_ = nullptr;
  int rows_, cols_;
  std::mt19937 rng_;
  uint32_t map_[256 * 256] = {};  // Unicode (BMP) -> our byte
};

struct whitelist_entry {
  std::string source, checkpoint, item, reason;
  int line = 0;
  int used = 0;
};

class whitelist {
 public:
  // Reads the file; false with *err set on a malformed line.
  bool load(const std::string& path, std::string* err);
  // True when some entry covers the difference.
  bool covers(const std::string& source, const std::string& checkpoint, const std::string& item);
  const std::vector<whitelist_entry>& entries() const { return entries_; }

 private:
  std::vector<whitelist_entry> entries_;
};

// libvterm's own grid (rows of `cols` characters, code points above 255 as
// "?", empty cells as blanks) after the bytes, with no emulation of ours:
// the independent reading of a host stream that another program received.
std::vector<std::string> vtref_vterm_rows(const std::string& bytes, int rows, int cols);

// The bytes of the engine debug log's hex dumps that follow each line whose
// text ends with "<marker> N bytes" (N bytes, in lines of 16 "%02X "
// groups): the received stream of a program that logged it. A dump cut
// short (a missing or malformed line) ends the reading; *complete tells.
std::string vtref_log_bytes(const std::string& log_text, const std::string& marker, bool* complete = nullptr);

// Shows a row for a report: bytes outside 20..7E as \xHH.
std::string vtref_show(const std::string& s);
