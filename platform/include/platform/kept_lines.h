// A text file that a person or another program wrote, held as its own lines,
// so that an editor changes the lines of what its user changed and gives
// every other byte back as it was read.
//
// The bytes are cut after each "\n"; a line's end is "\r\n", "\n", or
// nothing for a last line that has none. A "\r" anywhere else belongs to the
// line's text, as the hand-held's readers take it; for files whose readers
// also end a line at a lone "\r" (LoneCr::line_end: the makers' DOS tools'
// settings files), such a "\r" is a line's end as well. Nothing else is
// interpreted: NUL bytes, blanks, comments, duplicates and text in any
// encoding come back unchanged.
//
// Edits name the lines by their index as read, which no edit shifts: a line
// can be replaced (its end stays) or erased, and new lines go after a given
// line (or before the first) in the order they were added there. New lines
// end with the file's own line end (the first one it has, else the end the
// editor gives for a file without one); a last line without an end gets one
// when a line is added after it (set_open_line_end says which). A line
// whose text ends in "\r" is ended with "\r\n" (an "\n" would join its CR
// to the end). bytes() is the file
// with the edits made; with none it is the file as read, byte for byte.
//
// Every line format that the editors write (configuration keys, scripts,
// decode settings, key maps, screen-format parameters, server lists,
// environment files, the load images' settings files) keeps its lines here;
// each editor finds the lines of a value with its own reader's rules.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/export.h"

namespace plat {

class PLAT_API KeptLines {
 public:
  static constexpr size_t npos = static_cast<size_t>(-1);
  // What a "\r" that no "\n" follows is: part of the line's text, or the
  // line's end.
  enum class LoneCr { text, line_end };

  KeptLines() : new_end_("\r\n") {}
  explicit KeptLines(std::string_view bytes, std::string_view end_for_new_lines = "\r\n",
                     LoneCr lone_cr = LoneCr::text);

  // The lines as read; an empty file has none.
  size_t size() const { return lines_.size(); }
  bool empty() const { return lines_.empty(); }
  // A line's text as read, without its end.
  const std::string& text(size_t i) const { return lines_.at(i).text; }
  // A line's end as read: "\r\n", "\n" or "" (a last line without one); or
  // "\r" with LoneCr::line_end.
  const std::string& end(size_t i) const { return lines_.at(i).end; }
  // The line's text as it now stands (replaced or as read); nullopt once
  // erased.
  std::optional<std::string_view> now(size_t i) const;
  // The line end that added lines get.
  const std::string& new_end() const { return new_end_; }
  // The end a last line without one gets when a line is added after it.
  // By default that is the end added lines get (a text ending in "\r" gets
  // "\r\n"), as a reader in text mode reads the line the same either way.
  // A file whose reader drops only an "\n" and keeps a CR before it (it
  // reads the file in binary mode) gives such a line "\n" alone, so that
  // the line reads as it did without its end.
  void set_open_line_end(std::string end) { open_line_end_ = std::move(end); }

  // Edits by the index of a line as read.
  void replace(size_t i, std::string text);
  void erase(size_t i);
  // Adds a line after line `after` (and after the lines added there
  // earlier); npos adds it before the first line.
  void insert_after(size_t after, std::string text);
  // Adds a line at the end of the file.
  void append(std::string text);
  // Whether any edit was made.
  bool changed() const { return changed_; }

  // The file with its edits.
  std::string bytes() const;

 private:
  struct Line {
    std::string text;
    std::string end;
    std::optional<std::string> replaced;
    bool erased = false;
    std::vector<std::string> after;
  };
  std::vector<std::string> before_first_;
  std::vector<Line> lines_;
  std::vector<std::string> tail_;  // added to an empty file
  std::string new_end_;
  std::optional<std::string> open_line_end_;
  bool changed_ = false;
};

}  // namespace plat
