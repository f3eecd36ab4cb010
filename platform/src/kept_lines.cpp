// A file held as its own lines (see kept_lines.h).
#include "platform/kept_lines.h"

namespace plat {

KeptLines::KeptLines(std::string_view bytes, std::string_view end_for_new_lines, LoneCr lone_cr) {
  const std::string_view stops = lone_cr == LoneCr::line_end ? "\r\n" : "\n";
  size_t at = 0;
  while (at < bytes.size()) {
    size_t stop = bytes.find_first_of(stops, at);
    Line line;
    if (stop == std::string_view::npos) {
      line.text.assign(bytes.substr(at));
      at = bytes.size();
    } else {
      // The end: "\r\n", "\n", or a lone "\r" where that ends a line.
      size_t text_end = stop, next = stop + 1;
      if (bytes[stop] == '\r' && next < bytes.size() && bytes[next] == '\n')
        ++next;
      else if (bytes[stop] == '\n' && text_end > at && bytes[text_end - 1] == '\r')
        --text_end;
      line.text.assign(bytes.substr(at, text_end - at));
      line.end.assign(bytes.substr(text_end, next - text_end));
      at = next;
    }
    lines_.push_back(std::move(line));
  }
  new_end_.assign(end_for_new_lines);
  for (const Line& l : lines_)
    if (!l.end.empty()) {
      new_end_ = l.end;
      break;
    }
}

std::optional<std::string_view> KeptLines::now(size_t i) const {
  const Line& l = lines_.at(i);
  if (l.erased) return std::nullopt;
  return l.replaced ? std::string_view(*l.replaced) : std::string_view(l.text);
}

void KeptLines::replace(size_t i, std::string text) {
  Line& l = lines_.at(i);
  l.replaced = std::move(text);
  l.erased = false;
  changed_ = true;
}

void KeptLines::erase(size_t i) {
  lines_.at(i).erased = true;
  changed_ = true;
}

void KeptLines::insert_after(size_t after, std::string text) {
  if (after == npos)
    before_first_.push_back(std::move(text));
  else
    lines_.at(after).after.push_back(std::move(text));
  changed_ = true;
}

void KeptLines::append(std::string text) {
  if (lines_.empty())
    tail_.push_back(std::move(text));
  else
    lines_.back().after.push_back(std::move(text));
  changed_ = true;
}

namespace {

// The end written after `text`: a text that ends in "\r" is ended with
// "\r\n", so that its CR stays its own and is not read as part of the end.
const std::string& end_after(const std::string& text, const std::string& end) {
  static const std::string crlf = "\r\n";
  return end == "\n" && !text.empty() && text.back() == '\r' ? crlf : end;
}

}  // namespace

std::string KeptLines::bytes() const {
  std::string out;
  // The line written last when it stops without its end (a last line
  // without one), which a line written after it must end first.
  const std::string* open = nullptr;
  // Whether what was written last is a lone CR that ends a line: an LF
  // written next (an empty line's end) would join it into one CR LF end, so
  // that end is written CR LF then, and the empty line stays a line.
  bool lone_cr = false;
  auto write = [&](const std::string& text, const std::string& end) {
    if (lone_cr && text.empty() && !end.empty() && end.front() == '\n') out += '\n';
    out += text;
    out += end;
    lone_cr = end == "\r";
  };
  auto close = [&] {
    if (open) {
      const std::string& end = open_line_end_ ? *open_line_end_ : end_after(*open, new_end_);
      out += end;
      lone_cr = end == "\r";
    }
    open = nullptr;
  };
  auto add = [&](const std::string& text) {
    close();
    write(text, end_after(text, new_end_));
  };
  for (const std::string& t : before_first_) add(t);
  for (const Line& l : lines_) {
    if (!l.erased) {
      close();
      const std::string& text = l.replaced ? *l.replaced : l.text;
      write(text, end_after(text, l.end));
      if (l.end.empty()) open = &text;
    }
    for (const std::string& t : l.after) add(t);
  }
  for (const std::string& t : tail_) add(t);
  return out;
}

}  // namespace plat
