// A read-only stdio stream over text in memory (see text_stream.h), made
// with fopencookie: the C library buffers it and takes pushed-back
// characters as it does for a file; the read and seek functions below only
// hand out the bytes and move the place.
#include "text_stream.h"

#include <algorithm>
#include <cstring>
#include <new>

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
