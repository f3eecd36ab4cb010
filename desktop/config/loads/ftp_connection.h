// One FTP control connection on libcurl, with the few operations the
// configuration manager's transfers need: log in, make a folder current,
// create a folder, put and get a file, remove a file, and list the names
// that match a wildcard pattern.
//
// One curl easy handle is one connection: every operation is a request on
// the same handle, which keeps the control connection open between them.
// Data connections are active (PORT/EPRT from the control connection's
// address). The folder the connection works in is kept here (curl itself
// has none), starting at the login folder that the server reports; every
// remote name is made absolute against it before it goes into a URL or a
// command.
//
// The user and password go to curl as options, never into the URL, and no
// trace of the conversation is written anywhere. A failed operation keeps
// curl's code (LastError) and the server's last reply line (LastReply); a
// local file that cannot be opened, read or written leaves its path and the
// system's reason there instead.
// Remote names holding CR or LF are refused (they would become commands).
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/received_file.h"

// FTP transfer types.
enum : int { FTP_TRANSFER_TYPE_ASCII = 1, FTP_TRANSFER_TYPE_BINARY = 2 };

// The time limits of a connection (seconds).
struct FtpLimits {
  long connect = 30;       // the connection and the login
  long accept = 30;        // the server's data connection in active mode
  long lowSpeedTime = 60;  // a transfer slower than 1 byte/s this long ends
};

// One entry of a listing.
struct FtpEntry {
  std::string name;
  bool folder = false;
};

class CFtpConnection {
 public:
  CFtpConnection(std::string server, std::string user, std::string password, FtpLimits limits = {});
  ~CFtpConnection();
  CFtpConnection(const CFtpConnection&) = delete;
  CFtpConnection& operator=(const CFtpConnection&) = delete;

  // Connects and logs in; the login folder becomes current.
  bool Connect();
  bool SetCurrentDirectory(const std::string& dir);
  bool CreateDirectory(const std::string& dir);
  // Puts a local file under `remote`; an ASCII put announces TYPE A and
  // sends the bytes unchanged.
  bool PutFile(const std::string& local, const std::string& remote, int type);
  // Gets `remote` (binary) into `local`: the download is a received file
  // of the platform (plat::ReceivedFile) that takes the place of a file of
  // that name only when it arrived whole and was written whole.
  bool GetFile(const std::string& remote, const std::string& local);
  // Gets `remote` (binary) into `into`, a received file the caller opened
  // and commits or discards itself (a copy that only passes through here).
  bool GetFile(const std::string& remote, plat::ReceivedFile& into);
  bool Remove(const std::string& remote);
  // The entries matching `pattern` ("folder/pattern" or a bare pattern in
  // the current folder; "*" and "[...]" match); an empty list when nothing
  // matches; nullopt when the folder cannot be listed.
  std::optional<std::vector<FtpEntry>> Find(const std::string& pattern);

  // curl's code of the last failure (0 after success), its text, and the
  // server's last reply line.
  int LastError() const { return error_; }
  std::string LastReply() const { return reply_; }
  // "curl's text (server's reply)", at most `limit` characters.
  std::string ErrorText(size_t limit = 500) const;
  const std::string& CurrentDirectory() const { return cwd_; }
  // The folder the login left the connection in.
  const std::string& LoginDirectory() const { return login_; }
  // The absolute remote path of a name relative to the current folder.
  std::string Resolve(const std::string& name) const;

  // Called while data moves; false cancels the operation.
  std::function<bool(uint64_t done, uint64_t total)> m_progress;

 private:
  struct Request;
  bool Perform(Request& r);
  // One command on the control connection (CWD, MKD, DELE) with a path.
  bool Command(const char* verb, const std::string& path);
  std::string Url(const std::string& absolute, bool folder) const;

  void* curl_ = nullptr;
  std::string server_, user_, password_;
  FtpLimits limits_;
  std::string cwd_ = "/", login_ = "/";
  int error_ = 0;
  std::string reply_;
};

// A remote path in URL form: each name percent-encoded, "/" kept; the last
// name kept as it is when it is a wildcard pattern ("*", "[", "]" stay), with
// a "/" of its own in front when it lies in the root folder.
std::string FtpUrlPath(const std::string& absolute, bool pattern);
// True when the server address is a host name or address with an optional
// ":port" and nothing that could change what the URL names.
bool FtpServerAddressValid(const std::string& server);
// The server address with its port, as messages name it: "host:port", the
// FTP port 21 when the address gives none.
std::string FtpHostPort(const std::string& server);
