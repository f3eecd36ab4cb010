// The ActiveSync delivery: the transfer kind that puts a load set into the
// flash folder of a Windows CE terminal in its cradle and starts the
// terminal's installer there (rapi_connection.h says what the cradle is on
// Linux).
//
// Sending: the maker and program folders are made when missing; the flash
// folder is the first of m_targetFolders (comma separated) that exists or
// can be made, by default "\Program Files\Brevann\ZELCE\Install"; its path
// goes into flashpath.txt in it and in the program folder; then the list in
// order: command entries "copy A B", "del SPEC" (wildcards; a bare name
// means the program folder and the flash folder), "md PATH", others
// skipped; file entries copied in 1024-byte blocks (kindler.exe also into
// the start-up folder); at the end "\Windows\Startup\kindler.exe /install"
// is started. A command or path over 127 characters is refused with a
// status line, never cut.
//
// Receiving: each entry's target names a device file (a bare name lies in
// the program folder) that is copied into the configuration home under the
// entry's source; nothing goes to the device.
#pragma once
#include <string>

#include "file_transfer_dlg.h"
#include "rapi_connection.h"
#include "transfer_file.h"

class CRapiTransferDlg : public CFileTransferDlg {
  Q_OBJECT

 public:
  CRapiTransferDlg(int sending, int port, int baudRate, int responseBaudRate, const CTransferList* fileList,
                   QWidget* parent = nullptr);

  const CTransferList* m_fileList;
  // Candidate flash folders before the transfer; the folder used after it.
  std::string m_targetFolders;
  // The cradle to use instead of the setting (tests); empty: the setting.
  std::string m_cradle;
  // Files the transfer moved (sent or fetched).
  int FilesMoved() const { return moved_; }

  // Forwards to SetStatus (the kind's own status operation).
  void ShowStatus(const std::string& text) { SetStatus(text); }

 protected:
  void Transfer() override;

 private:
  bool Connect(CRapiConnection& rapi);
  void Send(CRapiConnection& rapi);
  void Receive(CRapiConnection& rapi);
  void RunCommand(CRapiConnection& rapi, const std::string& command, const std::string& flash);
  bool SendFile(CRapiConnection& rapi, const CTransferFile& entry, const std::string& flash);
  // A failed step: its status, and the cause for the failure box (the step
  // and `why`: the path and the device's or the system's reason).
  void Failed(const std::string& step, const std::string& why);
  // A failed device write of `device`: its code, the status and cause and,
  // for a full disk, the box.
  bool WriteFailed(CRapiConnection& rapi, const std::string& device);
  void Pause(uint32_t ms);
  int moved_ = 0;
};

// The device's folders the delivery uses.
inline constexpr const char* kDeviceMakerFolder = "\\Program Files\\Brevann";
inline constexpr const char* kDeviceProgramFolder = "\\Program Files\\Brevann\\ZELCE";
inline constexpr const char* kDeviceFlashFolder = "\\Program Files\\Brevann\\ZELCE\\Install";
