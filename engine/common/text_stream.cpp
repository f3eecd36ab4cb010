// A read-only stdio stream over text in memory (see text_stream.h), made
// with fopencookie: the C library buffers it and takes pushed-back
// characters as it does for a file; the read and seek functions below only
// hand out the bytes and move the place. The pieces of a text are read
// through it with the engine's line reader.
#include "text_stream.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "cfg_load.h"

namespace {

struct text_source {
  std::string_view text;
  size_t at = 0;
};

ssize_t text_read(void* cookie, char* buf, size_t size) {
  auto* s = static_cast<text_source*>(cookie);
  const size_t n = std::min(size, s->text.size() - s->at);
  std::memcpy(buf, s->text.data() + s->at, n);
  s->at += n;
  return static_cast<ssize_t>(n);
}

int text_seek(void* cookie, off64_t* offset, int whence) {
  auto* s = static_cast<text_source*>(cookie);
  const off64_t base = whence == SEEK_SET   ? 0
                       : whence == SEEK_CUR ? static_cast<off64_t>(s->at)
                                            : static_cast<off64_t>(s->text.size());
  const off64_t to = base + *offset;
  if (to < 0 || to > static_cast<off64_t>(s->text.size())) return -1;
  s->at = static_cast<size_t>(to);
  *offset = to;
  return 0;
}

int text_close(void* cookie) {
  delete static_cast<text_source*>(cookie);
  return 0;
}

}  // namespace

std::FILE* eng_text_stream(std::string_view text) {
  auto* source = new (std::nothrow) text_source{text};
  if (!source) return nullptr;
  cookie_io_functions_t io{text_read, nullptr, text_seek, text_close};
  std::FILE* f = fopencookie(source, "r", io);
  if (!f) delete source;
  return f;
}

std::vector<eng_text_piece> eng_text_pieces(std::string_view text, int max) {
  std::vector<eng_text_piece> out;
  std::FILE* f = eng_text_stream(text);
  if (!f) return out;
  std::vector<char> buf(size_t(max) + 1);
  // The line that the text up to `counted` ends in, and where it starts.
  size_t line = 0, line_start = 0, counted = 0;
  long at = 0;
  while (cfg_read_piece(f, buf.data(), max)) {
    const long next = std::ftell(f);
    if (next <= at) break;  // no progress: not a stream the reader can read
    for (; counted < size_t(at); ++counted)
      if (text[counted] == '\n') {
        ++line;
        line_start = counted + 1;
      }
    out.push_back({size_t(at), size_t(next), line, size_t(at) - line_start, buf.data()});
    at = next;
  }
  std::fclose(f);
  return out;
}
