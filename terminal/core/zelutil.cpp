// Core utilities (see zelutil.h). Time comes from the machine clock, files
// from the machine folder.
#include "zelutil.h"

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/msgbox.h"

namespace {

struct UtilState {
  LocalTm local_tm{};
  char int_text[16]{};
  std::string com_error_program = "pczel";
};
UtilState g_util;

// Splits a device path at its last separator.
void split_last(std::string_view p, std::string_view& dir, std::string_view& name) {
  size_t k = p.find_last_of("\\/");
  if (k == std::string_view::npos) {
    dir = "\\";
    name = p;
  } else {
    dir = k == 0 ? std::string_view("\\") : p.substr(0, k);
    name = p.substr(k + 1);
  }
}

int32_t to_s32(int64_t v) { return static_cast<int32_t>(v); }

}  // namespace

uint32_t GetTicks() { return plat::clock::ticks(); }

int32_t GetTimeB(TimeB* tb) {
  int64_t ms = plat::clock::wall_ms();
  tb->time = to_s32(ms / 1000);
  tb->millitm = static_cast<uint16_t>(ms % 1000);
  tb->timezone = 0;
  tb->dstflag = 0;
  return tb->time;
}

int32_t GetTimeSeconds(int32_t* out) {
  int32_t s = to_s32(plat::clock::wall_ms() / 1000);
  if (out) *out = s;
  return s;
}

void GetTimeOfDay(TimeOfDay* tv) {
  int64_t ms = plat::clock::wall_ms();
  tv->tv_sec = to_s32(ms / 1000);
  tv->tv_usec = static_cast<int32_t>(ms % 1000) * 1000;
}

LocalTm* GetLocalTm(int32_t seconds) {
  time_t t = seconds;
  struct tm tmv {};
  localtime_r(&t, &tmv);
  g_util.local_tm = {tmv.tm_sec, tmv.tm_min, tmv.tm_hour, tmv.tm_mday, tmv.tm_mon, tmv.tm_year};
  return &g_util.local_tm;
}

void SleepSeconds(unsigned seconds) { plat::clock::sleep_ms(seconds * 1000u); }

int FileAccess(const char* path, int /*mode*/) {
  if (!path) return -1;
  std::string_view dir, name;
  split_last(path, dir, name);
  if (name.empty()) return -1;
  std::error_code ec;
  auto d = plat::map_path(dir, ec);
  if (!d) return -1;
  return plat::find_files(*d, name).empty() ? -1 : 0;
}

int StatFile(const char* path, FileStatus* out) {
  if (!path) return -1;
  std::error_code ec;
  auto p = plat::map_path(path, ec);
  if (!p) return -1;
  struct statx sx;
  if (statx(AT_FDCWD, p->c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return -1;
  out->st_size = static_cast<uint32_t>(sx.stx_size);
  out->st_atime_s = to_s32(sx.stx_atime.tv_sec);
  out->st_mtime_s = to_s32(sx.stx_mtime.tv_sec);
  // The creation time where the file system keeps it, else the last change.
  out->st_ctime_s = to_s32((sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : sx.stx_ctime.tv_sec);
  return 0;
}

bool RemoveFile(const char* path) {
  if (!path) return false;
  std::error_code ec;
  auto p = plat::map_path(path, ec);
  if (!p) return false;
  struct stat st;
  if (::lstat(p->c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  return ::unlink(p->c_str()) == 0;
}

FILE* OpenAppendFile(const char* path) {
  if (!path) return nullptr;
  return plat::open_device_file(path, "a+");
}

void CloseFile(FILE* f) {
  if (f) std::fclose(f);
}

size_t WriteBlock(FILE* f, const void* buf, size_t size) { return std::fwrite(buf, size, 1, f); }

void RewindFile(FILE* f) { std::rewind(f); }

void* AllocZeroed(size_t count, size_t size) {
  // Each element is rounded up to a multiple of 4 bytes; a product that does
  // not fit is refused rather than wrapped into a short block.
  if (size > SIZE_MAX - 3) return nullptr;
  size_t elem = (size + 3) & ~size_t(3);
  if (elem != 0 && count > SIZE_MAX / elem) return nullptr;
  size_t total = count * elem;
  return std::calloc(total ? total : 1, 1);
}

const char* IntToText(int value) {
  std::snprintf(g_util.int_text, sizeof g_util.int_text, "%d", value);
  return g_util.int_text;
}

void WideToNarrow(char* narrow, const char16_t* wide) {
  size_t i = 0;
  do narrow[i] = static_cast<char>(wide[i] & 0xFF); while (wide[i++] != 0);
}

void NarrowToWide(char16_t* wide, const char* narrow) {
  size_t i = 0;
  do wide[i] = static_cast<char16_t>(static_cast<unsigned char>(narrow[i])); while (narrow[i++] != 0);
}

bool SplitKeyLine(const std::string& line, std::string& key, std::string& value) {
  size_t eq = line.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  key = line.substr(0, eq);
  size_t semi = line.find(';', eq + 1);
  value = line.substr(eq + 1, semi == std::string::npos ? std::string::npos : semi - eq - 1);
  return !value.empty();
}

void SetComErrorProgram(const char* name) { g_util.com_error_program = name ? name : ""; }

void ComErrorBox(plat::HRESULT hr) {
  plat::message_box(plat::com_error_text(hr), "COM Error (" + g_util.com_error_program + ")",
                    plat::MB_OK | plat::MB_ICONERROR);
}
