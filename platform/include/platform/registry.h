// The registry of a machine.
//
// Each machine keeps one registry in an SQLite database,
// "<machine>/.machine/registry.db", opened in WAL mode with a busy timeout so
// that every process of the machine reads and writes it safely at once.
// Reads never wait for writers (only SQLite's own recovery can hold them up;
// a read that times out reports ERROR_BUSY); writers take turns in the order
// they came. A full disk is ERROR_DISK_FULL, and what was written before
// stays readable. It has
// three roots (HKEY_CLASSES_ROOT, HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER); keys
// hold subkeys and typed values (REG_SZ, REG_DWORD, REG_BINARY; REG_NONE,
// REG_EXPAND_SZ and REG_MULTI_SZ are kept as given too). Each key has a
// default value: the value whose name is empty.
//
// Names: key and value names compare without regard to case and keep the
// case they were created with. Subkeys enumerate in name order (case
// ignored); values enumerate in the order they were created; writing an
// existing value again keeps its place.
//
// Two ways in:
//
//   1. The Win32-shaped calls below (RegOpenKeyEx, RegQueryValueEx, ...) with
//      the original's handles, sizes and result codes. Names are char16_t
//      (the device's wide text) or, in the calls ending in A, UTF-8. REG_SZ data
//      is UTF-16 with a terminating zero: a 50-character string takes 102
//      bytes, so reading it into a 100-byte buffer fails with ERROR_MORE_DATA
//      and *lpcbData set to 102, as the original's callers expect. The A calls
//      hand REG_SZ data over as UTF-8 with a terminating zero (sizes
//      counted in those bytes), as the original's "A" calls did.
//
//   2. The C++ helpers in plat::reg (get_string, set_dword, values(), Batch,
//      ...), which take a root and a key path in UTF-8 ("Software\\Brevann").
//      A Batch applies several changes as one transaction: another process
//      sees all of them or none.
//
// Key paths are separated by backslashes; "HKEY_LOCAL_MACHINE\\Software\\X"
// (or "HKLM\\Software\\X") spells a root and a path in one string for tools
// and .reg files (reg::split_root).
//
// RegDeleteKey removes a key with everything below it (the hand-held's rule).
// A handle to a key that was deleted reports ERROR_KEY_DELETED.
//
// import_reg() applies a REGEDIT4 .reg text (what regmerge.exe does on the
// device) in one transaction and reports the lines it could not use.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/export.h"
#include "platform/wintypes.h"

namespace plat {

// Key handles. The three roots are predefined handles that need no opening
// and are never closed; every other handle comes from RegOpenKeyEx /
// RegCreateKeyEx and is closed with RegCloseKey. Handles belong to the
// process that opened them.
struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;

inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(uintptr_t{0x80000000u});
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(uintptr_t{0x80000001u});
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(uintptr_t{0x80000002u});

// Value types (the original's numbers).
inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_MULTI_SZ = 7;

// Dispositions reported by RegCreateKeyEx.
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Access rights and options are accepted and ignored (every handle may read
// and write), as on the hand-held.
inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;
inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;

// Limits: names longer than these are refused with ERROR_INVALID_PARAMETER.
inline constexpr DWORD REG_MAX_KEY_NAME = 255;     // characters per key name
inline constexpr DWORD REG_MAX_VALUE_NAME = 16383; // characters per value name

// ---- Win32-shaped calls (wide names) ---------------------------------------

// Opens `lpSubKey` (a path below hKey; null or empty opens hKey itself again).
// ERROR_FILE_NOT_FOUND when a key on the path does not exist.
PLAT_API LONG RegOpenKeyEx(HKEY hKey, const char16_t* lpSubKey, DWORD ulOptions, REGSAM samDesired,
                           PHKEY phkResult);
// Opens or creates `lpSubKey` and every missing key on its path (in one
// transaction). *lpdwDisposition (when given) tells which happened.
// lpClass and lpSecurityAttributes are ignored.
PLAT_API LONG RegCreateKeyEx(HKEY hKey, const char16_t* lpSubKey, DWORD Reserved, char16_t* lpClass,
                             DWORD dwOptions, REGSAM samDesired, void* lpSecurityAttributes,
                             PHKEY phkResult, DWORD* lpdwDisposition);
PLAT_API LONG RegCloseKey(HKEY hKey);

// Reads a value (null or empty name: the default value).
//   lpType: receives the type (may be null).
//   lpData null, lpcbData given: *lpcbData = size needed; ERROR_SUCCESS.
//   lpData given: lpcbData must be given; when *lpcbData is smaller than the
//     value, *lpcbData = size needed and ERROR_MORE_DATA (lpData untouched);
//     else the data is copied and *lpcbData = its size.
// ERROR_FILE_NOT_FOUND when the value does not exist.
PLAT_API LONG RegQueryValueEx(HKEY hKey, const char16_t* lpValueName, DWORD* lpReserved, DWORD* lpType,
                              BYTE* lpData, DWORD* lpcbData);
// Writes a value of `dwType` with the `cbData` bytes at lpData (REG_SZ: UTF-16
// including its terminating zero; REG_DWORD: exactly 4 bytes).
PLAT_API LONG RegSetValueEx(HKEY hKey, const char16_t* lpValueName, DWORD Reserved, DWORD dwType,
                            const BYTE* lpData, DWORD cbData);
PLAT_API LONG RegDeleteValue(HKEY hKey, const char16_t* lpValueName);
// Deletes `lpSubKey` below hKey with all its subkeys and values. A root
// itself cannot be deleted.
PLAT_API LONG RegDeleteKey(HKEY hKey, const char16_t* lpSubKey);

// Enumerates subkeys by index (name order, case ignored). lpName receives the
// name; *lpcchName is the buffer size in characters including the
// terminator on entry, the name's length without it on return
// (ERROR_MORE_DATA when it does not fit). ERROR_NO_MORE_ITEMS past the end.
// lpClass, lpcchClass and lpftLastWriteTime are ignored (may be null).
PLAT_API LONG RegEnumKeyEx(HKEY hKey, DWORD dwIndex, char16_t* lpName, DWORD* lpcchName,
                           DWORD* lpReserved, char16_t* lpClass, DWORD* lpcchClass,
                           void* lpftLastWriteTime);
// Enumerates values by index (creation order). Name as for RegEnumKeyEx;
// type and data as for RegQueryValueEx (lpData may be null to ask the size).
PLAT_API LONG RegEnumValue(HKEY hKey, DWORD dwIndex, char16_t* lpValueName, DWORD* lpcchValueName,
                           DWORD* lpReserved, DWORD* lpType, BYTE* lpData, DWORD* lpcbData);
// Counts and longest lengths of a key's subkeys and values (any pointer may be
// null). Lengths are in characters without the terminator; data in bytes.
PLAT_API LONG RegQueryInfoKey(HKEY hKey, DWORD* lpcSubKeys, DWORD* lpcbMaxSubKeyLen, DWORD* lpcValues,
                              DWORD* lpcbMaxValueNameLen, DWORD* lpcbMaxValueLen);
// Every change is durable when its call returns; this does nothing.
PLAT_API LONG RegFlushKey(HKEY hKey);

// ---- Win32-shaped calls (narrow names, UTF-8) --------------------------------
// Same as above, with an A on the name as in the original; REG_SZ / REG_EXPAND_SZ data crosses as UTF-8 with a
// terminating zero (stored as UTF-16), other data unchanged.
PLAT_API LONG RegOpenKeyExA(HKEY hKey, const char* lpSubKey, DWORD ulOptions, REGSAM samDesired,
                           PHKEY phkResult);
PLAT_API LONG RegCreateKeyExA(HKEY hKey, const char* lpSubKey, DWORD Reserved, char* lpClass,
                             DWORD dwOptions, REGSAM samDesired, void* lpSecurityAttributes,
                             PHKEY phkResult, DWORD* lpdwDisposition);
PLAT_API LONG RegQueryValueExA(HKEY hKey, const char* lpValueName, DWORD* lpReserved, DWORD* lpType,
                              BYTE* lpData, DWORD* lpcbData);
PLAT_API LONG RegSetValueExA(HKEY hKey, const char* lpValueName, DWORD Reserved, DWORD dwType,
                            const BYTE* lpData, DWORD cbData);
PLAT_API LONG RegDeleteValueA(HKEY hKey, const char* lpValueName);
PLAT_API LONG RegDeleteKeyA(HKEY hKey, const char* lpSubKey);
PLAT_API LONG RegEnumKeyExA(HKEY hKey, DWORD dwIndex, char* lpName, DWORD* lpcchName, DWORD* lpReserved,
                           char* lpClass, DWORD* lpcchClass, void* lpftLastWriteTime);
PLAT_API LONG RegEnumValueA(HKEY hKey, DWORD dwIndex, char* lpValueName, DWORD* lpcchValueName,
                           DWORD* lpReserved, DWORD* lpType, BYTE* lpData, DWORD* lpcbData);

// ---- C++ helpers --------------------------------------------------------------
namespace reg {

// One value as stored: its name (case as created), type and raw bytes.
struct PLAT_API Value {
  std::string name;  // UTF-8; empty for the default value
  DWORD type = REG_NONE;
  std::vector<uint8_t> data;

  // The data as text for REG_SZ / REG_EXPAND_SZ (UTF-16 up to the first zero,
  // as UTF-8); nullopt for other types.
  std::optional<std::string> as_string() const;
  // The data as a number for REG_DWORD (4 bytes); nullopt otherwise.
  std::optional<uint32_t> as_dword() const;
};

// Splits "HKEY_LOCAL_MACHINE\\Software\\X" (also HKLM, HKCU, HKCR; any case)
// into its root and the path below it. False when the first name is no root.
PLAT_API bool split_root(std::string_view full, HKEY& root, std::string& path);
// The root's full name ("HKEY_LOCAL_MACHINE"), empty for another handle.
PLAT_API std::string root_name(HKEY root);

// What the system said when the last call of this thread into the store
// failed on a file of the store: the file-size limit (file_too_large), a
// full disk (no_space_on_device), a file it may not write, ... For the
// message beside the call's error number, which names only the kind of
// failure. Empty when the last call did not fail, or failed for a reason of
// the store's own (busy, damaged, no such key).
PLAT_API std::error_code last_cause();
// What a store error number means, for messages: the kind of failure, the
// number and the system's cause when there is one ("store error (error
// 1013: File too large)", "disk full (error 112: No space left on
// device)", "store busy (error 170)"). `cause` is last_cause() of the
// failed call, read right after it.
PLAT_API std::string error_text(LONG error, const std::error_code& cause);
// The cause alone, for the line a failure message ends with: the system's
// text for `cause` when there is one ("File too large"), else the kind of
// store failure with its number ("store busy (error 170)").
PLAT_API std::string cause_text(LONG error, const std::error_code& cause);

// True when the store takes the two names (UTF-8) for one key or value name:
// its own case rule, the comparison every lookup makes. Case is folded in
// ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic; other characters
// compare as they are ("ß" is not "SS"). Malformed UTF-8 is compared as the
// store would keep it, each bad byte as U+FFFD.
PLAT_API bool same_name(std::string_view a, std::string_view b);
// The name in the store's folded form: two names are the same name exactly
// when their folded forms are equal (for sets and lookups of many names).
PLAT_API std::string folded_name(std::string_view name);

// What a read found: the data, or why there is none. It converts and
// compares as std::optional<T> does. status() is ERROR_SUCCESS with data;
// without, ERROR_FILE_NOT_FOUND when the key or value is not there,
// ERROR_DATATYPE_MISMATCH when the value has another type, or the store's
// error (ERROR_BUSY, ERROR_CANTREAD, ERROR_BADDB, ...), which failed()
// tells apart: a store that could not answer says nothing about the value,
// and callers must not take it for a missing one.
template <typename T>
class Found : public std::optional<T> {
 public:
  Found(T v) : std::optional<T>(std::move(v)) {}
  static Found none(LONG status) {
    Found f;
    f.status_ = status;
    return f;
  }
  LONG status() const { return status_; }
  bool failed() const {
    return status_ != ERROR_SUCCESS && status_ != ERROR_FILE_NOT_FOUND && status_ != ERROR_DATATYPE_MISMATCH;
  }

 private:
  Found() = default;
  LONG status_ = ERROR_SUCCESS;
};

// A list a read found, with the same status(): ERROR_FILE_NOT_FOUND (and no
// entries) when the key is not there; failed() when the store could not answer.
template <typename T>
class Listing : public std::vector<T> {
 public:
  LONG status() const { return status_; }
  bool failed() const { return status_ != ERROR_SUCCESS && status_ != ERROR_FILE_NOT_FOUND; }
  void set_status(LONG s) { status_ = s; }

 private:
  LONG status_ = ERROR_SUCCESS;
};

// The helpers that answer true or false leave the reason in the thread's last
// error (GetLastError): ERROR_SUCCESS, ERROR_FILE_NOT_FOUND for a key or value
// that is not there, or the store's error (ERROR_BUSY, ERROR_DISK_FULL, ...).
PLAT_API bool key_exists(HKEY root, std::string_view path);
// Creates the key and every missing key on its path.
PLAT_API bool create_key(HKEY root, std::string_view path);
PLAT_API bool delete_key(HKEY root, std::string_view path);  // with everything below it

// Reads.
PLAT_API Found<std::string> get_string(HKEY root, std::string_view path, std::string_view name);
PLAT_API Found<uint32_t> get_dword(HKEY root, std::string_view path, std::string_view name);
PLAT_API Found<std::vector<uint8_t>> get_binary(HKEY root, std::string_view path, std::string_view name);
PLAT_API Found<Value> get_value(HKEY root, std::string_view path, std::string_view name);

// Writes create the key when it is missing. False when the store refused.
PLAT_API bool set_string(HKEY root, std::string_view path, std::string_view name, std::string_view text);
PLAT_API bool set_dword(HKEY root, std::string_view path, std::string_view name, uint32_t v);
PLAT_API bool set_binary(HKEY root, std::string_view path, std::string_view name,
                         const std::vector<uint8_t>& data);
PLAT_API bool set_value(HKEY root, std::string_view path, const Value& v);
PLAT_API bool delete_value(HKEY root, std::string_view path, std::string_view name);

// Subkey names (name order, case ignored) and values (creation order) of a
// key, each read as one consistent snapshot. Empty when the key is missing.
PLAT_API Listing<std::string> subkeys(HKEY root, std::string_view path);
PLAT_API Listing<Value> values(HKEY root, std::string_view path);

// Several changes applied as one transaction by commit(): all or nothing,
// and no other process sees a part of them.
class PLAT_API Batch {
 public:
  Batch& create_key(HKEY root, std::string_view path);
  Batch& delete_key(HKEY root, std::string_view path);
  Batch& set(HKEY root, std::string_view path, const Value& v);
  Batch& set_string(HKEY root, std::string_view path, std::string_view name, std::string_view text);
  Batch& set_dword(HKEY root, std::string_view path, std::string_view name, uint32_t v);
  Batch& set_binary(HKEY root, std::string_view path, std::string_view name, std::vector<uint8_t> data);
  Batch& delete_value(HKEY root, std::string_view path, std::string_view name);
  // Another batch's changes after these (one transaction for several
  // writers' changes: one flush of the store for all of them).
  Batch& append(const Batch& other);
  // Applies every change; ERROR_SUCCESS, or the first failure (nothing applied).
  LONG commit();
  bool empty() const { return ops_.empty(); }

  struct Op {
    enum Kind { op_create_key, op_delete_key, op_set_value, op_delete_value } kind;
    HKEY root;
    std::string path;
    Value value;  // name only, for delete_value
  };

 private:
  std::vector<Op> ops_;
};

// REGEDIT4 import.
struct ImportProblem {
  int line = 0;         // 1-based line number of the first line of the entry
  std::string message;  // what was wrong
};
struct ImportResult {
  LONG status = ERROR_SUCCESS;        // of the transaction; ERROR_SUCCESS when applied
  int applied = 0;                    // entries applied
  std::vector<ImportProblem> problems;  // lines skipped
};
// Applies a .reg text: "REGEDIT4" first; [KEY] sections (created when
// missing), [-KEY] deletions, "name"="text", "name"=dword:XXXXXXXX,
// "name"=hex:xx,xx,... (continued with a trailing backslash), hex(N):...,
// @ for the default value, "name"=- to delete a value; ";" comment lines.
// Lines it cannot use are reported and skipped; the rest is applied in one
// transaction.
PLAT_API ImportResult import_reg(std::string_view text);
// Reads a .reg file (ASCII/UTF-8, or UTF-16 with a byte-order mark) and imports it.
PLAT_API ImportResult import_reg_file(const std::string& host_path);

}  // namespace reg
}  // namespace plat
