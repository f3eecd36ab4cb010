// The small set of Win32-shaped types and result codes that the platform's
// registry and named-object services speak (registry.h, named.h), so that
// code written against the original's calls reads the same here.
//
// Everything lives in namespace plat; ported code says `using namespace plat;`
// or qualifies the names. Sizes are the original's: DWORD and LONG are 32 bits
// on every build (never `long`, which is 64 bits on Linux).
//
// GetLastError()/SetLastError() keep one error number per thread, as the
// original did; the services that return a handle or a BOOL leave their
// reason there.
#pragma once
#include <cstdint>

#include "platform/export.h"

namespace plat {

using DWORD = uint32_t;
using LONG = int32_t;
using BYTE = uint8_t;
using BOOL = int32_t;
using REGSAM = uint32_t;

// A rectangle in screen pixels: left and top inside, right and bottom just
// outside.
struct RECT {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

// Kernel-object handles (named events, mutexes, semaphores; see named.h).
// Null means "no handle".
struct HANDLE__;
using HANDLE = HANDLE__*;

// Result and error numbers (the original's values).
inline constexpr LONG ERROR_SUCCESS = 0;
inline constexpr LONG ERROR_FILE_NOT_FOUND = 2;
inline constexpr LONG ERROR_PATH_NOT_FOUND = 3;
inline constexpr LONG ERROR_ACCESS_DENIED = 5;
inline constexpr LONG ERROR_INVALID_HANDLE = 6;
inline constexpr LONG ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr LONG ERROR_SHARING_VIOLATION = 32;
inline constexpr LONG ERROR_INVALID_PARAMETER = 87;
inline constexpr LONG ERROR_DISK_FULL = 112;
inline constexpr LONG ERROR_BUSY = 170;
inline constexpr LONG ERROR_ALREADY_EXISTS = 183;
inline constexpr LONG ERROR_FILENAME_EXCED_RANGE = 206;
inline constexpr LONG ERROR_MORE_DATA = 234;
inline constexpr LONG ERROR_NO_MORE_ITEMS = 259;
inline constexpr LONG ERROR_NOT_OWNER = 288;
inline constexpr LONG ERROR_TOO_MANY_POSTS = 298;
inline constexpr LONG ERROR_BADDB = 1009;
inline constexpr LONG ERROR_BADKEY = 1010;
inline constexpr LONG ERROR_CANTOPEN = 1011;
inline constexpr LONG ERROR_CANTREAD = 1012;
inline constexpr LONG ERROR_CANTWRITE = 1013;
inline constexpr LONG ERROR_KEY_DELETED = 1018;
inline constexpr LONG ERROR_NO_SYSTEM_RESOURCES = 1450;
inline constexpr LONG ERROR_TIMEOUT = 1460;
inline constexpr LONG ERROR_DATATYPE_MISMATCH = 1629;

// The calling thread's last error number.
PLAT_API DWORD GetLastError();
PLAT_API void SetLastError(DWORD err);

}  // namespace plat
