// Core utilities of the hand-held programs: the millisecond tick counter, the
// current time in the forms the log and the message display use, file helpers
// over narrow device paths, a zeroed allocation, and narrow/wide conversion;
// and what the emulator programs share with the loader and the installer:
// the program folder, the emulators' exit codes and restart event, the
// reader of "key=value;" lines, and the COM error box.
//
// Paths given to these helpers are device paths ("\Program Files\...") and
// are mapped into the machine folder; a path that would leave it behaves as a
// missing file. IntToText and GetLocalTm return static buffers that the next
// call overwrites.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/com.h"

// The device's program folder, with its closing backslash.
inline constexpr const char* kProgramFolder = "\\Program Files\\Brevann\\ZELCE\\";

// Exit codes of the emulator programs as the loader acts on them: run the
// over-the-air load, the program could not start, and ended because the
// installer set the restart event. Any other code is an ordinary end.
inline constexpr int kExitLoadRequest = 55;
inline constexpr int kExitStartFailure = 99;
inline constexpr int kExitRestartSignal = 101;
// The named manual-reset event that ends a running emulator (exit 101).
inline constexpr const char* kRestartEventName = "DovaClientRestart";

// Splits a "key=value;" line of the hand-held's text files (corvala.txt) as
// the pattern "%[^=]=%[^;];" does: the key up to the first "=", the value up
// to the next ";" or the line's end. False when the line has no "=", or the
// key or the value is empty.
bool SplitKeyLine(const std::string& line, std::string& key, std::string& value);

// Shows the system's text of a COM result in a message box captioned
// "COM Error (<program>)"; the emulators' program name is "pczel", the
// loader sets its own with SetComErrorProgram.
void ComErrorBox(plat::HRESULT hr);
void SetComErrorProgram(const char* name);

// Seconds since 1970 UTC with the millisecond part. Time-zone minutes and the
// daylight flag are always 0.
struct TimeB {
  int32_t time;
  uint16_t millitm;
  int16_t timezone;
  int16_t dstflag;
};

struct TimeOfDay {
  int32_t tv_sec;
  int32_t tv_usec;  // the local clock's milliseconds x 1000
};

// Local calendar time, each field a 32-bit integer in this order.
struct LocalTm {
  int32_t tm_sec;
  int32_t tm_min;
  int32_t tm_hour;
  int32_t tm_mday;
  int32_t tm_mon;   // 0-11
  int32_t tm_year;  // year - 1900
};

// Size and times (seconds since 1970 UTC) of a file.
struct FileStatus {
  uint32_t st_size;
  int32_t st_atime_s;
  int32_t st_mtime_s;
  int32_t st_ctime_s;  // creation time
};

uint32_t GetTicks();
int32_t GetTimeB(TimeB* tb);
int32_t GetTimeSeconds(int32_t* out);
void GetTimeOfDay(TimeOfDay* tv);
LocalTm* GetLocalTm(int32_t seconds);
void SleepSeconds(unsigned seconds);

int FileAccess(const char* path, int mode);
int StatFile(const char* path, FileStatus* st);
bool RemoveFile(const char* path);
FILE* OpenAppendFile(const char* path);
void CloseFile(FILE* f);
size_t WriteBlock(FILE* f, const void* buf, size_t size);
void RewindFile(FILE* f);

void* AllocZeroed(size_t count, size_t size);
const char* IntToText(int value);
void WideToNarrow(char* narrow, const char16_t* wide);
void NarrowToWide(char16_t* wide, const char* narrow);
