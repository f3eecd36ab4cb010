// Debug log of the host session engine: time-stamped lines with a line limit
// and rotation, raw text, hex dumps, the exception-record logger and log
// mirroring to the remote-log peer.
//
// All state lives in one struct guarded by one mutex; each public function
// takes the lock once and works through the *_locked helpers below, so that
// db_log's rotation (which closes, deletes and reopens the file) and the
// "db_init err" record are atomic with respect to other threads.
//
// Writes that fail: a debug log whose write fails (a full disk, the
// file-size limit) is named with the cause in the fallback log, as a log
// that cannot be opened is ("db_write err %d on %s"), once until a write
// goes through again, so that a full disk does not add a record per line.
// A record of db_file_log that cannot be written is named in the debug log
// ("db_file_log err %d on %s"); the fallback log's own records have no
// further place to go.
//
// Time: the line deltas and the 5-second gap after a rotation are measured on
// the services' millisecond tick counter with modular arithmetic (so the
// counter's wrap does not disturb them) and shown with the 10 ms resolution
// of the engine's centisecond time base. Time stamps come from the wall clock
// in local time.
#include "dblog.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "eng_services.h"

namespace {

constexpr size_t DB_PATH_MAX = 80;     // remembered log path (bytes, NUL incl.)
constexpr size_t DB_TEXT_MAX = 4096;   // one formatted log text
constexpr size_t DB_LINE_MAX = DB_TEXT_MAX + 64;
constexpr int DB_HEX_COLS = 16;
constexpr int DB_HEX_TEXT_COL = 50;

struct db_state {
  std::mutex mu;
  std::FILE* file = nullptr;     // the debug log; null when closed
  std::string path;              // last db_init path (at most 79 bytes)
  int limit = DB_DEFAULT_LIMIT;  // line limit
  int lines = 0;                 // lines since the last rotation
  bool rotating = false;         // a rotation is pending
  uint32_t rotate_tick = 0;      // tick (ms) of the rotation
  bool have_prev = false;        // a line was logged before
  uint32_t prev_tick = 0;        // tick (ms) of the previous line
  bool ms_available = false;     // db_init found the time-of-day clock
  bool echo = false;
  bool hex = false;
  bool hex_ebcdic = false;
  bool mirror = false;
  bool write_failed = false;     // the last write to the log file failed (recorded once)
  db_ebcdic_fn ebcdic = nullptr;
};

db_state& st() {
  static db_state s;
  return s;
}

struct stamp {
  int month, day, hour, minute, second, millis;
};

stamp now_stamp(bool with_ms) {
  eng_services& svc = eng_svc();
  eng_time t = svc.wall_time();
  eng_local_tm lt = svc.local_time(t.seconds);
  return {lt.month, lt.day, lt.hour, lt.minute, lt.second, with_ms ? t.millis : 0};
}

void console_out(const char* text, size_t len) {
  std::fwrite(text, 1, len, stdout);
  std::fflush(stdout);
}

void file_log_locked(db_state& s, const char* path, const char* text);

// A write to the log file that failed with `err`: recorded in the
// fallback log unless the failure before it was recorded already.
void write_failed_locked(db_state& s, int err) {
  if (s.write_failed) return;
  s.write_failed = true;
  char rec[DB_PATH_MAX + 80];
  std::snprintf(rec, sizeof rec, "db_write err %d on %s: %s", err, s.path.c_str(), std::strerror(err));
  file_log_locked(s, DB_FALLBACK_LOG, rec);
}

// The bytes into the log file, flushed; the bytes written, or -1 with the
// failure recorded. The stream's error is cleared so that a later write
// (once there is room again) is tried afresh.
int file_write_locked(db_state& s, const char* bytes, size_t len) {
  errno = 0;
  const size_t n = std::fwrite(bytes, 1, len, s.file);
  const bool ok = n == len && std::fflush(s.file) == 0;
  if (ok) {
    s.write_failed = false;
    return static_cast<int>(n);
  }
  const int err = errno ? errno : EIO;
  std::clearerr(s.file);
  write_failed_locked(s, err);
  return -1;
}

int write_locked(db_state& s, const char* bytes, size_t len) {
  if (s.mirror) return eng_svc().send_log_to_peer(0, bytes, len);
  if (!s.file) return -1;
  return file_write_locked(s, bytes, len);
}

void close_locked(db_state& s) {
  if (s.file) std::fclose(s.file);
  s.file = nullptr;
}

void reset_locked(db_state& s) {
  close_locked(s);
  if (!s.path.empty()) eng_svc().remove_file(s.path.c_str());
}

void write_line_locked(db_state& s, const char* text, uint32_t now);

// A db_file_log record that could not be written (`err`), as a line of the
// debug log; the fallback log's own records are not reported again.
void file_log_failed_locked(db_state& s, const char* path, int err) {
  if (std::strcmp(path, DB_FALLBACK_LOG) == 0 || (!s.file && !s.mirror && !s.echo)) return;
  char line[DB_PATH_MAX + 200];
  std::snprintf(line, sizeof line, "db_file_log err %d on %.*s: %s", err, int(DB_PATH_MAX + 80), path,
                std::strerror(err));
  write_line_locked(s, line, eng_svc().ticks_ms());
}

void file_log_locked(db_state& s, const char* path, const char* text) {
  if (!path || !*path) return;
  eng_services& svc = eng_svc();
  int64_t size = 0;
  if (svc.stat_file(path, &size) == 0 && size > DB_FILE_LOG_CAP) svc.remove_file(path);
  std::FILE* f = svc.open_file(path, "a");
  if (!f) return;
  stamp t = now_stamp(s.ms_available);
  errno = 0;
  const bool written = std::fprintf(f, "%02d/%02d %02d:%02d:%02d.%03d %s\n", t.month, t.day, t.hour, t.minute,
                                    t.second, t.millis, text ? text : "") >= 0;
  int err = errno;
  const bool closed = std::fclose(f) == 0;
  if (written && closed) return;
  if (written) err = errno;
  file_log_failed_locked(s, path, err ? err : EIO);
}

int init_locked(db_state& s, const char* path, int echo) {
  close_locked(s);
  s.write_failed = false;
  eng_services& svc = eng_svc();
  if (svc.wall_time().seconds != 0) s.ms_available = true;
  s.path.assign(path ? path : "");
  int result = -1;
  if (s.path.size() >= DB_PATH_MAX) {
    // A path that does not fit the 80-byte field is refused, not cut: a cut
    // name would open -- and on rotation delete -- some other file. The
    // record names the path as given; nothing is remembered for a reopen.
    char rec[DB_PATH_MAX + 40];
    std::snprintf(rec, sizeof rec, "db_init err %d on %s", ENAMETOOLONG, s.path.c_str());
    s.path.clear();
    file_log_locked(s, DB_FALLBACK_LOG, rec);
    s.echo = echo != 0;
    return result;
  }
  if (!s.path.empty()) {
    int64_t size = 0;
    if (svc.stat_file(s.path.c_str(), &size) == 0 && size > 50LL * s.limit) svc.remove_file(s.path.c_str());
    errno = 0;
    s.file = svc.open_file(s.path.c_str(), "a");
  } else {
    errno = ENOENT;
  }
  if (s.file) {
    result = fileno(s.file);
    if (result < 0) result = 0;
  } else {
    int err = errno;
    char rec[DB_PATH_MAX + 40];
    std::snprintf(rec, sizeof rec, "db_init err %d on %s", err, s.path.c_str());
    file_log_locked(s, DB_FALLBACK_LOG, rec);
  }
  s.echo = echo != 0;
  return result;
}

// Counts one line against the limit and rotates the log when it is due:
// true when the line then goes anywhere (file, mirror or console). A line
// that goes nowhere is counted the same but never formatted.
bool line_due_locked(db_state& s, uint32_t now) {
  if (++s.lines > s.limit) {
    s.lines = 0;
    reset_locked(s);
    s.rotating = true;
    s.rotate_tick = now;
  }
  if (s.rotating) {
    if (now - s.rotate_tick < DB_ROTATE_GAP_MS) {
      s.lines = 0;
      return false;
    }
    s.rotating = false;
    // Only a log that was opened by name is reopened; a mirror-only log has
    // no file to recreate.
    if (!s.path.empty()) {
      std::string path = s.path;
      init_locked(s, path.c_str(), s.echo);
    }
  }
  return s.file || s.mirror || s.echo;
}

// Writes one line of formatted text, with its time stamp and delta.
void write_line_locked(db_state& s, const char* text, uint32_t now) {
  long delta = 0;
  if (s.have_prev) delta = static_cast<long>((now - s.prev_tick) / 10) * 10;
  s.prev_tick = now;
  s.have_prev = true;
  if (s.file || s.mirror) {
    stamp t = now_stamp(s.ms_available);
    char line[DB_LINE_MAX];
    int n = std::snprintf(line, sizeof line, "%02d/%02d %02d:%02d:%02d.%03d %5ldms %s \n", t.month, t.day,
                          t.hour, t.minute, t.second, t.millis, delta, text);
    if (n > 0) write_locked(s, line, std::min(static_cast<size_t>(n), sizeof line - 1));
  }
  if (s.echo) {
    std::string out(text);
    out += '\n';
    console_out(out.data(), out.size());
  }
}

}  // namespace

int db_init(const char* path, int echo) {
  db_state& s = st();
  std::lock_guard lock(s.mu);
  return init_locked(s, path, echo);
}

void db_close() {
  db_state& s = st();
  std::lock_guard lock(s.mu);
  close_locked(s);
}

void db_reset() {
  db_state& s = st();
  std::lock_guard lock(s.mu);
  reset_locked(s);
}

void db_set_limit(int lines) {
  db_state& s = st();
  std::lock_guard lock(s.mu);
  s.limit = lines;
}

int db_get_limit() {
  db_state& s = st();
  std::lock_guard lock(s.mu);
  return s.limit;
}

void db_log(const char* fmt, ...) {
  db_state& s = st();
  std::lock_guard lock(s.mu);
  const uint32_t now = eng_svc().ticks_ms();
  if (!line_due_locked(s, now)) return;
  char text[DB_TEXT_MAX] = "";
  if (fmt) {
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    if (n < 0) text[0] = '\0';
  }
  write_line_locked(s, text, now);
}

void db_puts(const char* text) {
  if (!text) return;
  db_state& s = st();
  std::lock_guard lock(s.mu);
  if (s.file || s.mirror) write_locked(s, text, std::strlen(text));
}

void db_hex(const void* buf, int len) {
  db_state& s = st();
  std::lock_guard lock(s.mu);
  if (!s.hex || (!s.file && !s.echo && !s.mirror) || len < 1 || !buf) return;
  const uint8_t* p = static_cast<const uint8_t*>(buf);
  for (int off = 0; off < len; off += DB_HEX_COLS) {
    int n = std::min(DB_HEX_COLS, len - off);
    uint8_t shown[DB_HEX_COLS];
    std::memcpy(shown, p + off, static_cast<size_t>(n));
    if (s.hex_ebcdic && s.ebcdic) s.ebcdic(shown, n);
    char line[DB_HEX_TEXT_COL + DB_HEX_COLS + 2];
    int pos = 0;
    for (int i = 0; i < n; ++i) {
      static const char digits[] = "0123456789ABCDEF";
      line[pos++] = digits[p[off + i] >> 4];
      line[pos++] = digits[p[off + i] & 15];
      line[pos++] = ' ';
    }
    while (pos < DB_HEX_TEXT_COL) line[pos++] = ' ';
    for (int i = 0; i < n; ++i) {
      uint8_t c = shown[i];
      line[pos++] = (c >= 33 && c <= 127) ? static_cast<char>(c) : '.';
    }
    line[pos++] = '\n';
    if (s.file || s.mirror) write_locked(s, line, static_cast<size_t>(pos));
    if (s.echo) console_out(line, static_cast<size_t>(pos));
  }
}

void db_hex_on(int flag) {
  db_state& s = st();
  std::lock_guard lock(s.mu);
  s.hex = flag != 0;
}

void db_hex_ebcdic(int flag) {
  db_state& s = st();
  std::lock_guard lock(s.mu);
  s.hex_ebcdic = flag != 0;
}

void db_set_ebcdic_hook(db_ebcdic_fn fn) {
  db_state& s = st();
  std::lock_guard lock(s.mu);
  s.ebcdic = fn;
}

void db_set_mirror(int flag) {
  db_state& s = st();
  std::lock_guard lock(s.mu);
  s.mirror = flag != 0;
}

int db_get_mirror() {
  db_state& s = st();
  std::lock_guard lock(s.mu);
  return s.mirror ? 1 : 0;
}

int db_write(int handle, const char* bytes, size_t len) {
  (void)handle;  // the module writes to its own open log; the handle is kept for callers' sake
  if (!bytes) return -1;
  db_state& s = st();
  std::lock_guard lock(s.mu);
  return write_locked(s, bytes, len);
}

void db_file_log(const char* path, const char* text) {
  db_state& s = st();
  std::lock_guard lock(s.mu);
  file_log_locked(s, path, text);
}

bool db_is_open() {
  db_state& s = st();
  std::lock_guard lock(s.mu);
  return s.file != nullptr;
}

std::string db_path() {
  db_state& s = st();
  std::lock_guard lock(s.mu);
  return s.path;
}

void db_shutdown() {
  db_state& s = st();
  std::lock_guard lock(s.mu);
  close_locked(s);
  s.path.clear();
  s.limit = DB_DEFAULT_LIMIT;
  s.lines = 0;
  s.rotating = false;
  s.rotate_tick = 0;
  s.have_prev = false;
  s.prev_tick = 0;
  s.ms_available = false;
  s.echo = s.hex = s.hex_ebcdic = s.mirror = false;
  s.write_failed = false;
  s.ebcdic = nullptr;
}
