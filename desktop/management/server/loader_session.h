// The management server's loader session: one terminal connected to port
// 1804, led through the whole over-the-air exchange by the server.
//
//   SessionContext     what a session takes from the server: the group
//                      list, the switches, the stop flag, the log's hex
//                      dumps (of the session's frames; the file transfer's
//                      blocks are not dumped), the time limit of one wait.
//   CLoaderSession     one session on one connected socket:
//                      RunLoaderSession (identify, group, clock, files,
//                      end), the exchange of one request and its answer,
//                      the serving of one file, and the steps that decide
//                      what to send (CheckEmulation, SendConfigFiles,
//                      SendProgramFiles, SendFileIfChanged, SendCorvalaTxt,
//                      ReportMissingFile).
//   ChooseGroup, ReadEmulation, TerminalStampTime, TerminalIsCurrent,
//   WriteIdentityFile  the decisions as plain functions, tested by tables.
//
// A session holds its terminal by shared ownership: when the management
// control deletes the terminal or its group meanwhile, the session goes on
// with its own copy of the object and does not save it again. The
// terminal's fields are changed under the group list's exclusive lock.
//
// Desktop files are names of the configuration home (HomePath): the
// server makes its working folder the home. Bytes from the terminal are
// read whole by their length byte (frames) or by the announced size
// (transfer packets) through the codec's StreamReader.
#pragma once
#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "group_store.h"
#include "kavadrop.h"

namespace sancor {

inline constexpr const char* kCorvalaTxt = "corvala.txt";
inline constexpr const char* kMakeThinTxt = "makethin.txt";
inline constexpr const char* kVelmarSrv = "velmar.srv";
inline constexpr const char* kCorvalaTxtMutex = "CorvalaTxtMutex";
inline constexpr const char* kOperationsKey = "Software\\Brevann\\Dova Client Manager\\Settings\\Operations";
inline constexpr const char kMakeThinText[] = "switch to thin mode";

struct SessionContext {
  CGroupList* groups = nullptr;
  std::function<ServerSettings()> settings;
  // True once the server is told to stop (sessions end at their next wait).
  std::function<bool()> stopping;
  // A frame or packet for the log's hex dump.
  std::function<void(const uint8_t*, size_t)> dump;
  int wait_ms = 30000;  // one wait for an answer or a packet
};

// A transfer entry: a file (source on the desktop, target on the terminal)
// or a command line.
struct TransferEntry {
  enum Kind { file = 1, command = 2 } kind = file;
  std::string target;
  std::string source;  // a home name, or the command text
};

// How a session ended.
enum class SessionEnd { normal, error, client_request, unknown };

// The group a new terminal goes into (see the .cpp); nullptr when there is
// no group at all. The caller holds the group list's lock.
CGroup* ChooseGroup(const std::list<std::unique_ptr<CGroup>>& groups, const CTerminal& t);

// The emulation of a configuration document: the value of its first `emul`
// key, "SELVO" for the VT family; nullopt without one. `opened` is false
// when the file cannot be read.
std::optional<std::string> ReadEmulation(const std::string& home_name, bool* opened = nullptr);

// The time a terminal reports in a FileCheck answer, as seconds since 1970
// (local time); "000000000000" is 1 January 1970, 01:01:01 local time.
std::optional<time_t> TerminalStampTime(const std::string& stamp);
// True when the terminal's stamp is not earlier than the desktop time.
bool TerminalIsCurrent(const std::string& stamp, time_t desktop);

// The identity file's text for this server's profile: IdentityText with the
// Operations key of the configuration manager's profile.
std::string IdentityFileText(const std::array<std::string, 4>& lines,
                             const std::function<void(const std::string&)>& skipped = {});

struct SessionAbort : std::runtime_error {
  SessionEnd kind;
  SessionAbort(SessionEnd k, const char* what) : std::runtime_error(what), kind(k) {}
};

class CLoaderSession {
 public:
  CLoaderSession(int fd, SessionContext ctx);
  ~CLoaderSession();
  CLoaderSession(const CLoaderSession&) = delete;
  CLoaderSession& operator=(const CLoaderSession&) = delete;

  // The whole session; logs its ending line. The socket stays open (the
  // caller closes it).
  SessionEnd RunLoaderSession();
  // Closes the connection from another thread (the listener's stop).
  void Shutdown();

  int fd() const { return fd_; }
  bool corvalaSent() const { return corvalaSent_; }
  bool emulationChanged() const { return emulationChanged_; }
  // The files served in this session, by target name (tests, benchmark).
  const std::vector<std::string>& served() const { return served_; }
  std::shared_ptr<CTerminal> terminal() const { return terminal_; }

 private:
  kavadrop::Frame Exchange(uint8_t code, const kavadrop::Bytes& data = {});
  void SendRaw(const kavadrop::Bytes& bytes, const char* error_format, bool dump = true);
  std::optional<kavadrop::Frame> ReadFrame();
  std::optional<kavadrop::TftpPacket> ReadPacket(size_t data_count, bool& timed_out);
  bool WaitReadable();
  // One read into the stream reader (a socket error or a close ends the
  // session with its log line); false when the reader would overflow.
  bool Receive(const char* error_format, const char* closed_line, bool dump);

  void CheckEmulation(const std::string& configFile);
  void SendConfigFiles(const std::string& configFile);
  void SendProgramFiles();
  void SendCorvalaTxt();
  // `write_error_ends`: a failure to write the identity file ends the
  // session (CheckEmulation) instead of sending nothing.
  void SendFileIfChanged(const TransferEntry& e, uint32_t fileKind, bool force = false,
                         bool write_error_ends = false);
  void ServeFile(const std::string& target, const std::string& source, const std::vector<uint8_t>* data,
                 int open_error);
  void ReportMissingFile(const std::vector<TransferEntry>& list);
  bool WriteCorvalaTxt();
  std::array<std::string, 4> Identity();

  int fd_;
  SessionContext ctx_;
  kavadrop::StreamReader reader_;
  std::shared_ptr<CTerminal> terminal_;
  bool corvalaSent_ = false;
  bool emulationChanged_ = false;
  bool forceReload_ = false;  // the terminal's flag as the session started
  std::vector<std::string> served_;
  std::atomic<bool> shut_{false};
};

}  // namespace sancor
