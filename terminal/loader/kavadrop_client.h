// The terminal's side of the over-the-air load: finding the management
// server, the session in which the server asks and the terminal answers,
// the files it receives, and the flash folder's file lists.
//
//   KavadropContext  everything the load takes from its surroundings:
//                    folders, the radio's MAC, the identity file, the own
//                    address, the clock, the Velmar values, where its texts
//                    and boxes go, and the ports. The loader DovaClient
//                    fills it from its machine; a test or a benchmark can
//                    run any number of loads in one process with their own.
//   KavadropClient   one load: the file table and the session's time stamp,
//                    whether a file arrived, the server that was found.
//     KavadropDiscover    the IpConfigRequest broadcast and its reply
//     KavadropSessionRun  the session on TCP: one answer per request
//     FileCheckAnswer, KavadropDownload, InstallDownloadedFile,
//     RunDosCommand       what the requests do with files
//     ReadFileLists, RewriteFileLists  CECfgFiles.txt and CEProgFiles.txt
//
// The protocol's bytes come from the kavadrop codec. Bytes from the network
// are read whole: a frame by its length byte, a transfer packet by its kind
// and by what the announced size leaves, whatever pieces TCP cuts them in.
// Bytes that are no request are dropped without shifting the request that
// follows them, and a transfer packet the terminal refuses is taken again
// from the copy the server sends after the refusal.
// Names from the network are file names in the flash folder (or the
// program folder for commands and makethin.txt); a name that would reach
// outside those folders (a "..", a drive or device, a UNC or host path)
// touches nothing.
//
// Nothing that was not kept is reported kept: a received file that cannot
// be written or installed (a full flash, the file-size limit) is refused
// with a transfer ERROR in place of its ACK, and a copy asked for that was
// not made is answered 1; each is shown, logged with its cause (the
// context's log) and fails the load (failed()).
//
// Texts go to the status sink with the level the load gives them (the
// loader shows levels up to its trace level); every text is the system's
// own, CR and LF as the status window takes them.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "kavadrop.h"
#include "platform/com.h"

namespace loader {

struct KavadropContext {
  std::string program_folder;  // device path with its closing backslash
  std::string flash_folder;    // device path without one
  std::string startup_folder;  // where kindler.exe is also put
  std::string identity_file;   // corvala.txt: the answer to SettingsRequest
  std::function<plat::HRESULT(uint8_t mac[6])> read_mac;
  // The own address in network order; `connected_local` is the local
  // address of the session's socket (0 when there is none).
  std::function<uint32_t(uint32_t connected_local)> own_address;
  // Sets the device's clock to a time in milliseconds since 1970.
  std::function<bool(int64_t epoch_ms)> set_clock;
  // Creates or opens the Velmar key and sets a text value ("" the default
  // value); false when the key cannot be opened.
  std::function<bool(const char* name, const std::string& value)> set_velmar;
  std::function<void(int level, const std::string& text)> status;
  // The device's log (kept after the status window has gone): one line for
  // each file of the load that could not be kept, naming it and the cause.
  std::function<void(const std::string& line)> log;
  std::function<void(const std::string& text, const std::string& caption)> box;
  // The discovery socket is tied to this interface when it is named
  // (without a route the broadcast address reaches no interface), and the
  // request waits for it to pass traffic.
  std::string radio_interface;
  // Whether an interface passes traffic (tests may stand in for it).
  std::function<bool(const std::string&)> link_up;
  uint32_t discovery_to = 0xFFFFFFFFu;  // network order: 255.255.255.255
  uint16_t discovery_port = kavadrop::kDiscoveryPort;
  uint16_t session_port = kavadrop::kSessionPort;
};

struct FileEntry {
  std::string name;
  std::string stamp;
  bool program = false;  // from (and back to) CEProgFiles.txt
};

class KavadropClient {
 public:
  static constexpr size_t kTableSize = 50;
  static constexpr size_t kNameMax = 39;
  static constexpr size_t kStampMax = 19;
  static constexpr int kSessionWaits = 16;   // one-second waits for a request
  static constexpr int kBlockWaits = 30;     // one-second waits for a transfer packet
  static constexpr int kDiscoveryWaits = 5;  // one-second waits for a reply

  explicit KavadropClient(KavadropContext ctx);
  ~KavadropClient();

  // Clears the table and the session stamp and reads the two lists.
  void ReadFileLists();
  // Writes the table back into the lists (see the .cpp); false when a list
  // could not be written (logged with its cause).
  bool RewriteFileLists();

  // Broadcasts IpConfigRequest and waits for this terminal's reply; true
  // when a server answered (its address is then server()).
  bool KavadropDiscover();
  // The server from now on, and stored as the load server's address (the
  // next load's without discovery); false when the store did not take it.
  bool SaveServerAddress(uint32_t address);
  void SaveNetSettings(const kavadrop::IpSettings& s);

  // 0 when the server ended the session or closed the connection, 10 on a
  // failure.
  int KavadropSessionRun(uint32_t server);

  kavadrop::FileCheck FileCheckAnswer(const std::string& name);
  // Puts a received file (the download, at `received`, named `shown_as` in
  // the log) in place (see the .cpp); false when it cannot, with the cause
  // in `why` and in the log.
  bool InstallDownloadedFile(const std::filesystem::path& received, const std::string& shown_as,
                             const std::string& name, std::error_code* why = nullptr);
  // 0 done (or nothing to do), 1 failed.
  int RunDosCommand(std::string_view command);
  // Copies a file at the server's request; false when the copy was not made
  // (logged with its cause). A name outside the terminal's folders copies
  // nothing and is no failure of the copy.
  bool CopyRequested(const std::string& from, const std::string& to);

  // The device path a name from the network stands for, taken in `folder`
  // when it is a bare name; nullopt when it would reach outside the flash
  // and program folders.
  std::optional<std::string> NetworkName(std::string_view name, const std::string& folder) const;

  uint32_t server() const { return server_; }
  bool found() const { return found_; }
  bool downloaded() const { return downloaded_; }
  // Whether a file of this load (or a list) could not be written, copied
  // or installed: the load did not bring what the server sent.
  bool failed() const { return failed_; }
  const std::vector<FileEntry>& table() const { return table_; }
  const std::string& session_stamp() const { return stamp_; }
  const KavadropContext& context() const { return ctx_; }

  struct Connection;

 private:
  class Download;
  void print(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void read_list(const std::string& file, bool program, bool& ended);
  int KavadropDownload(Connection& c, const std::string& name, uint32_t size);
  void answer(Connection& c, const kavadrop::Frame& f, bool& end);
  bool listable(const std::string& name);
  // A file the load could not keep: `shown` for the status window, `line`
  // for the device's log; the load is failed.
  void not_kept(const std::string& shown, const std::string& line);
  void MakeRunnable(const std::filesystem::path& received, const std::string& shown_as);

  KavadropContext ctx_;
  std::vector<FileEntry> table_;
  std::string stamp_;
  bool downloaded_ = false;
  bool failed_ = false;
  uint32_t server_ = 0;
  bool found_ = false;
};

// The text of a socket error number, as the load shows it.
std::string SocketErrorText(int wsa_error);

// A dotted address as the load converts it, in network order; nullopt when
// it does not convert, 255.255.255.255 included (the conversion cannot
// tell it from a failure).
std::optional<uint32_t> ConvertAddress(const std::string& text);

}  // namespace loader
