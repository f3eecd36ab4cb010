// The desktop's remote access to a Windows CE device in its cradle, on Linux.
//
// The cradle is the profile value Cradle of the section Settings\ActiveSync:
// the machine folder of a simulated device. Load() is the original's loading
// of the remote API library (no Cradle value: it fails); the 14 calls the
// delivery uses keep their names and the results it relies on:
//   - CeRapiInitEx starts a connection attempt; WaitForConnection is the
//     wait on the attempt's event: the device is connected when its folder
//     holds ".machine/", otherwise the wait times out after the time given
//     (device time, so a scaled clock runs it faster);
//   - device paths ("\Program Files\Brevann\ZELCE\tnvt.cf") are mapped into
//     the device folder by the platform (names found without regard to case,
//     nothing leaves the folder); a path over 127 characters is refused;
//   - CeCreateDirectory under a folder that is missing fails with the
//     error 3 (path not found), as on the device;
//   - CeCreateFile writes a received file of the platform
//     (plat::ReceivedFile: a new file of the platform's writer beside the
//     target, never through a link) that CeCloseHandle puts in the target's
//     place (AbandonFile drops it: the earlier file stays); a write that
//     finds the disk full (ENOSPC, EDQUOT) leaves the error 112;
//   - CeCreateProcess starts a device program through the platform's
//     process starter with the device folder as its machine (ZELCE_ROOT; its
//     start and end are lines of the device's ".machine/processes.log", as
//     are the starts of the programs it starts), in the program's folder, and
//     does not wait for it: the platform's keeper is the parent of the
//     program and of the programs under it, and logs the end of each; its
//     standard output and error (and those of the programs it starts) go to
//     the device's console log "<device>/.machine/console.log", its input is
//     empty.
// One connection is used by one thread.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/received_file.h"

// Results and errors of the calls.
inline constexpr uint32_t kCeInvalidAttributes = 0xFFFFFFFFu;
inline constexpr uint32_t kCeAttributeDirectory = 0x10;
inline constexpr uint32_t kCeAttributeNormal = 0x80;
inline constexpr uint32_t kCeWaitObject0 = 0;
inline constexpr uint32_t kCeWaitTimeout = 258;
inline constexpr uint32_t kCeErrorDiskFull = 112;
inline constexpr int kCeInvalidHandle = -1;
// The file in the device's ".machine" folder that takes the diagnostic
// output of the programs a delivery starts there.
inline constexpr const char* kDeviceConsoleLog = "console.log";
// The longest device path or command the delivery passes.
inline constexpr size_t kCeMaxPath = 127;

// The device's text for one of its error codes, with the code:
// "There is not enough space on the disk. (device error 112)".
std::string CeErrorText(uint32_t code);

class CRapiConnection {
 public:
  ~CRapiConnection();

  // The cradle setting; empty when there is none.
  static std::string CradleSetting();
  // Takes the cradle (the setting when `cradle` is empty). False when none.
  bool Load(std::string cradle = {});
  const std::filesystem::path& DeviceFolder() const { return root_; }

  long CeRapiInitEx();
  // Waits at most `ms` for the attempt begun by CeRapiInitEx; `result` is the
  // attempt's result when it was signalled.
  uint32_t WaitForConnection(uint32_t ms, long& result);
  uint32_t CeGetFileAttributes(const std::string& path);
  bool CeCreateDirectory(const std::string& path);
  int CeFindFirstFile(const std::string& spec, std::string& name);
  bool CeFindNextFile(int find, std::string& name);
  bool CeFindClose(int find);
  bool CeDeleteFile(const std::string& path);
  bool CeCopyFile(const std::string& from, const std::string& to, bool fail_if_exists);
  // Opens a new file for writing; `mode` the permission bits it gets.
  int CeCreateFile(const std::string& path, std::filesystem::perms mode = std::filesystem::perms::owner_read |
                                                                           std::filesystem::perms::owner_write |
                                                                           std::filesystem::perms::group_read |
                                                                           std::filesystem::perms::others_read);
  bool CeWriteFile(int file, const void* data, size_t size);
  // Ends a written file: it replaces the target.
  bool CeCloseHandle(int file);
  // Ends a written file without replacing the target.
  void AbandonFile(int file);
  bool CeCreateProcess(const std::string& program, const std::string& cmdline);
  long CeRapiUninit();
  uint32_t CeGetLastError() const { return last_error_; }

  // Maps a device path into the device folder; nullopt (last error set)
  // when it is too long or would leave the folder.
  std::optional<std::filesystem::path> Map(const std::string& path);

 private:
  std::filesystem::path root_;
  bool connected_ = false;
  uint32_t last_error_ = 0;
  int next_handle_ = 1;
  std::map<int, plat::ReceivedFile> files_;
  std::map<int, std::vector<std::string>> finds_;
};
