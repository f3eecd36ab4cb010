// The FTP connection on libcurl (see ftp_connection.h): one easy handle, a
// request per operation (curl_easy_reset between them keeps the live
// connection), the server's replies read from the header callback, files
// moved through stdio streams, listings through curl's wildcard matching
// with every match skipped (only its name and type are kept).
#include "ftp_connection.h"

#include <curl/curl.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "platform/files.h"

namespace fs = std::filesystem;

namespace {

// Carries out each FTP operation as one blocking curl request: the operation fills a Request, and
// Perform turns it into options and callbacks and runs it. The outcome stays in error_ and reply_,
// which ErrorText joins into one message and the next Perform overwrites, so it must be read
// before another operation. The current folder is kept here in cwd_: Resolve makes names absolute
// with it before they go into a URL or a command. Connect comes first, since it takes cwd_ from
// the folder the server reports at login.
constexpr size_t kReplyLimit = 400;

CURL* handle(void* p) { return static_cast<CURL*>(p); }

std::string local_reason(const std::string& path, int error) {
  return path + ": " + std::error_code(error, std::generic_category()).message();
}

bool has_line_break(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

// Escapes byte by byte, so "a b" becomes "a%20b". A "/" is escaped too, which is why the caller
// splits the path first. With `pattern`, "*", "[" and "]" stay literal for curl's matching. The
// unsigned type keeps bytes above 127 valid for isalnum and as indexes into `hex`.
std::string escape_name(const std::string& name, bool pattern) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : name) {
    bool keep = std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' ||
                (pattern && (c == '*' || c == '[' || c == ']'));
    if (keep) {
      out += char(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

// Lives on the stack of the operation that fills it, while curl's callbacks hold a pointer to it.
// The pointers in it are borrowed: the caller closes `upload` and owns `download` and `found`.
// Which of them are set decides what Perform does; an uploadSize of -1 means the size is unknown.
struct CFtpConnection::Request {
  std::string url;
  std::vector<std::string> quote, prequote;
  bool nobody = false;
  FILE* upload = nullptr;
  curl_off_t uploadSize = -1;
  plat::ReceivedFile* download = nullptr;
  std::vector<FtpEntry>* found = nullptr;
  int localError = 0;  // errno of a failed read or write of the local file
  CFtpConnection* self = nullptr;
  std::string partial;  // a reply line not yet ended
};

// Splits at "/" and drops empty names, so "/pub//a b" gives "%2Fpub/a%20b" and "/" alone gives
// "%2F".
std::string FtpUrlPath(const std::string& absolute, bool pattern) {
  std::vector<std::string> names;
  size_t at = 0;
  while (at <= absolute.size()) {
    size_t end = absolute.find('/', at);
    if (end == std::string::npos) end = absolute.size();
    if (end > at) names.push_back(absolute.substr(at, end - at));
    at = end + 1;
  }
  // "%2F" in front makes the path absolute (curl's first CWD is "/...").
  // curl takes a wildcard pattern from after the URL's last literal "/":
  // a pattern in the root folder therefore gets one of its own ("%2F/*"),
  // without which the whole "%2F*" would be the pattern and the login
  // folder the one listed.
  std::string out = "%2F";
  if (pattern && names.size() == 1) out += '/';
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += '/';
    // Only the last name can be a pattern; a "*" or "[" in a folder name before it is escaped and
    // so taken literally.
    out += escape_name(names[i], pattern && i + 1 == names.size());
  }
  return out;
}

// Adds port 21 where none is given: "host" becomes "host:21", "::1" becomes "[::1]:21", and
// "host:2121" or "[::1]:2121" stay as they are. Without brackets, digits after a colon count as a
// port only if it is the sole colon, so the last group of an IPv6 address is not mistaken for one.
std::string FtpHostPort(const std::string& server) {
  size_t colon = server.rfind(':');
  size_t bracket = server.rfind(']');
  bool has_port = colon != std::string::npos && colon + 1 < server.size() &&
                  server.find_first_not_of("0123456789", colon + 1) == std::string::npos &&
                  (bracket != std::string::npos ? colon > bracket : server.find(':') == colon);
  if (has_port) return server;
  if (server.find(':') != std::string::npos && server.front() != '[') return "[" + server + "]:21";
  return server + ":21";
}

// Tests length and characters, not the form of the address. The name goes unescaped into the URL,
// where a "/", "@", "?" or "#" would shift the border between host, user and path.
bool FtpServerAddressValid(const std::string& server) {
  if (server.empty() || server.size() > 255) return false;
  for (unsigned char c : server)
    if (!(std::isalnum(c) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']' || c == '_')) return false;
  return true;
}

CFtpConnection::CFtpConnection(std::string server, std::string user, std::string password, FtpLimits limits)
    : server_(std::move(server)), user_(std::move(user)), password_(std::move(password)), limits_(limits) {
  static std::once_flag once;
  // curl's global setup has to run before the first handle is made; call_once keeps two threads
  // that create connections together from both doing it.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  curl_ = curl_easy_init();
}

CFtpConnection::~CFtpConnection() {
  if (curl_) curl_easy_cleanup(handle(curl_));
  // The password is not kept past the connection.
  std::fill(password_.begin(), password_.end(), '\0');
}

// Gives curl's own text and, in parentheses, the last server reply or the local reason put in its
// place. `limit` counts bytes of the whole message.
std::string CFtpConnection::ErrorText(size_t limit) const {
  std::string text = curl_easy_strerror(static_cast<CURLcode>(error_));
  if (!reply_.empty()) text += " (" + reply_ + ")";
  if (text.size() > limit) text.resize(limit);
  return text;
}

// With cwd_ "/pub", "a" becomes "/pub/a"; with cwd_ "/" it becomes "/a", without a doubled slash.
// An absolute name stays as it is and an empty one means the current folder.
std::string CFtpConnection::Resolve(const std::string& name) const {
  if (!name.empty() && name[0] == '/') return name;
  if (name.empty()) return cwd_;
  return cwd_.size() && cwd_.back() == '/' ? cwd_ + name : cwd_ + "/" + name;
}

// curl takes an FTP URL that ends in "/" as a folder to list, and one without it as a file.
std::string CFtpConnection::Url(const std::string& absolute, bool folder) const {
  std::string url = "ftp://" + server_ + "/" + FtpUrlPath(absolute, false);
  if (folder) url += '/';
  return url;
}

// Clears reply_ first, so that a failure before any server answer is not reported with the reply
// of an earlier operation. Returns true only for CURLE_OK; the code stays in error_ either way.
bool CFtpConnection::Perform(Request& r) {
  reply_.clear();
  if (!curl_) {
    error_ = CURLE_FAILED_INIT;
    return false;
  }
  if (!FtpServerAddressValid(server_)) {
    error_ = CURLE_URL_MALFORMAT;
    return false;
  }
  CURL* c = handle(curl_);
  // Clears the options of the previous request, so that its upload, no-body or wildcard mode and
  // its pointers to a Request that is gone do not carry over.
  curl_easy_reset(c);
  r.self = this;
  curl_easy_setopt(c, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "ftp");
  curl_easy_setopt(c, CURLOPT_USERNAME, user_.c_str());
  curl_easy_setopt(c, CURLOPT_PASSWORD, password_.c_str());
  // Selects active mode with curl's default local address: the server opens the data connection
  // back to this machine, and the accept timeout below limits the wait for it.
  curl_easy_setopt(c, CURLOPT_FTPPORT, "-");
  // Keeps curl from using signals for its timeouts, which is needed when requests run on threads
  // other than the main one.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, limits_.connect);
  curl_easy_setopt(c, CURLOPT_ACCEPTTIMEOUT_MS, limits_.accept * 1000);
  // Together with the next option this ends a stalled transfer: one that stays below 1 byte per
  // second for lowSpeedTime seconds. A slow but moving transfer has no total time limit.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, limits_.lowSpeedTime);
  // Server replies arrive as header lines; the last complete one is kept.
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &r);
  curl_easy_setopt(
      c, CURLOPT_HEADERFUNCTION, +[](char* data, size_t size, size_t n, void* p) -> size_t {
        auto* req = static_cast<Request*>(p);
        for (size_t i = 0; i < size * n; ++i) {
          char ch = data[i];
          if (ch == '\n') {
            // Only lines that start with a digit count, so the free text inside a multi-line reply
            // is passed over: "230-Welcome", " some text", "230 Logged in" leaves "230 Logged in".
            if (req->partial.size() >= 3 && std::isdigit(static_cast<unsigned char>(req->partial[0])))
              req->self->reply_ = req->partial;
            req->partial.clear();
          } else if (ch != '\r' && req->partial.size() < kReplyLimit) {
            // A reply ends up in message text, so control characters become "?" and anything past
            // kReplyLimit is dropped. `partial` lives in the request because a line may be spread
            // over several calls.
            req->partial += (static_cast<unsigned char>(ch) < 32 ? '?' : ch);
          }
        }
        return size * n;
      });
  // curl calls the progress function only when this is switched off; without it m_progress would
  // not be asked and could not stop a transfer.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &r);
  curl_easy_setopt(
      c, CURLOPT_XFERINFOFUNCTION,
      +[](void* p, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) -> int {
        auto* req = static_cast<Request*>(p);
        auto& progress = req->self->m_progress;
        if (!progress) return 0;
        bool go = req->upload ? progress(uint64_t(ulnow), uint64_t(ultotal)) : progress(uint64_t(dlnow), uint64_t(dltotal));
        // A value other than 0 makes curl abort the request, so a progress function that returns
        // false cancels it and Perform fails.
        return go ? 0 : 1;
      });
  curl_slist* quote = nullptr;
  curl_slist* prequote = nullptr;
  for (const std::string& q : r.quote) quote = curl_slist_append(quote, q.c_str());
  for (const std::string& q : r.prequote) prequote = curl_slist_append(prequote, q.c_str());
  if (quote) curl_easy_setopt(c, CURLOPT_QUOTE, quote);
  if (prequote) curl_easy_setopt(c, CURLOPT_PREQUOTE, prequote);
  if (r.nobody) curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  if (r.upload) {
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_READDATA, &r);
    curl_easy_setopt(
        c, CURLOPT_READFUNCTION, +[](char* buf, size_t size, size_t n, void* p) -> size_t {
          auto* req = static_cast<Request*>(p);
          size_t got = std::fread(buf, size, n, req->upload);
          // A short read is either the end of the file or an error, and only ferror tells them
          // apart. On an error errno is saved at once, and the abort keeps a cut-off file from
          // passing as a complete upload.
          if (got < n && std::ferror(req->upload)) {
            req->localError = errno;
            return CURL_READFUNC_ABORT;
          }
          return got * size;
        });
    if (r.uploadSize >= 0) curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, r.uploadSize);
  }
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &r);
  curl_easy_setopt(
      c, CURLOPT_WRITEFUNCTION, +[](char* buf, size_t size, size_t n, void* p) -> size_t {
        auto* req = static_cast<Request*>(p);
        // Set even when nothing is downloaded: curl's default writer would take WRITEDATA, here a
        // Request, for a FILE*. Data nobody asked for is reported as taken and dropped.
        if (!req->download) return size * n;
        std::error_code ec;
        if (req->download->write(buf, size * n, ec)) return size * n;
        req->localError = ec.value();
        // Taking fewer bytes than offered makes curl stop with a write error; localError then
        // tells the caller that the local file was the cause, not the server.
        return 0;
      });
  if (r.found) {
    curl_easy_setopt(c, CURLOPT_WILDCARDMATCH, 1L);
    curl_easy_setopt(c, CURLOPT_CHUNK_DATA, &r);
    curl_easy_setopt(
        c, CURLOPT_CHUNK_BGN_FUNCTION, +[](const void* info, void* p, int) -> long {
          auto* fi = static_cast<const curl_fileinfo*>(info);
          auto* req = static_cast<Request*>(p);
          // Only entries curl reports as directories are marked as folders; a symbolic link to a
          // folder is therefore not.
          if (fi && fi->filename) req->found->push_back({fi->filename, fi->filetype == CURLFILETYPE_DIRECTORY});
          return CURL_CHUNK_BGN_FUNC_SKIP;
        });
  }
  CURLcode rc = curl_easy_perform(c);
  // The options point into this request; none may outlive it.
  curl_easy_setopt(c, CURLOPT_QUOTE, nullptr);
  curl_easy_setopt(c, CURLOPT_PREQUOTE, nullptr);
  // curl does not copy these lists, so they have to live until the transfer is over.
  curl_slist_free_all(quote);
  curl_slist_free_all(prequote);
  error_ = rc;
  return rc == CURLE_OK;
}

// A request without a body logs in and moves no data.
bool CFtpConnection::Connect() {
  Request r;
  r.url = "ftp://" + server_ + "/";
  r.nobody = true;
  if (!Perform(r)) return false;
  char* entry = nullptr;
  // The path string belongs to the curl handle, so it is copied here. If the server names no
  // absolute path, cwd_ keeps the value it had.
  if (curl_easy_getinfo(handle(curl_), CURLINFO_FTP_ENTRY_PATH, &entry) == CURLE_OK && entry && entry[0] == '/')
    cwd_ = entry;
  login_ = cwd_;
  return true;
}

// Sends one raw command over the control connection, with no transfer. A line break in the path is
// refused because it would end the command there and the rest would reach the server as another
// one.
bool CFtpConnection::Command(const char* verb, const std::string& path) {
  if (has_line_break(path)) {
    error_ = CURLE_URL_MALFORMAT;
    return false;
  }
  Request r;
  r.url = "ftp://" + server_ + "/";
  r.nobody = true;
  r.quote = {std::string(verb) + " " + path};
  return Perform(r);
}

bool CFtpConnection::SetCurrentDirectory(const std::string& dir) {
  std::string path = Resolve(dir);
  if (!Command("CWD", path)) return false;
  // Changed only after the server has accepted the folder, so a failed change leaves relative
  // names resolving against the previous one.
  cwd_ = path;
  return true;
}

bool CFtpConnection::CreateDirectory(const std::string& dir) { return Command("MKD", Resolve(dir)); }

bool CFtpConnection::Remove(const std::string& remote) { return Command("DELE", Resolve(remote)); }

// Opens the local file first, so an unreadable one fails without contacting the server. The reason
// then goes into reply_, where ErrorText finds it as it would a server reply.
bool CFtpConnection::PutFile(const std::string& local, const std::string& remote, int type) {
  FILE* f = std::fopen(local.c_str(), "rb");
  if (!f) {
    reply_ = local_reason(local, errno);
    error_ = CURLE_READ_ERROR;
    return false;
  }
  std::error_code ec;
  auto size = fs::file_size(local, ec);
  Request r;
  r.url = Url(Resolve(remote), false);
  r.upload = f;
  // When the size cannot be read the upload still runs, only without a size announced to curl.
  r.uploadSize = ec ? -1 : curl_off_t(size);
  // curl announces TYPE I itself and remembers it; the type is set again
  // just before every transfer, so the bytes go unchanged either way.
  r.prequote = {type == FTP_TRANSFER_TYPE_ASCII ? "TYPE A" : "TYPE I"};
  bool ok = Perform(r);
  std::fclose(f);
  // Replaces the reply only if reading the local file failed; otherwise the server's own words
  // stay.
  if (!ok && r.localError) reply_ = local_reason(local, r.localError);
  return ok;
}

// The caller opens `into` beforehand and commits it afterwards; this method only writes to it, so
// after false it must not be committed.
bool CFtpConnection::GetFile(const std::string& remote, plat::ReceivedFile& into) {
  Request r;
  r.url = Url(Resolve(remote), false);
  r.download = &into;
  r.prequote = {"TYPE I"};
  const bool ok = Perform(r);
  if (!ok && r.localError) reply_ = local_reason(into.target().string(), r.localError);
  return ok;
}

bool CFtpConnection::GetFile(const std::string& remote, const std::string& local) {
  // A file of the name that is there keeps its owner, group, bits and ACL;
  // a download that failed leaves it as it was.
  plat::ReceivedFile file;
  std::error_code ec;
  // The order matters: commit is reached only after a complete download. Only open and commit are
  // given `ec`, so a failed transfer leaves it clear and keeps the error_ and reply_ that the
  // inner GetFile set.
  if (!file.open(local, ec) || !GetFile(remote, file) || !file.commit(ec)) {
    if (ec) {
      error_ = CURLE_WRITE_ERROR;
      reply_ = local + ": " + ec.message();
    }
    return false;
  }
  return true;
}

// Returns the matches of a pattern in the last name of the path, such as "*.txt" in the current
// folder. An empty list means nothing matched; nullopt means the listing failed, with the cause in
// ErrorText.
std::optional<std::vector<FtpEntry>> CFtpConnection::Find(const std::string& pattern) {
  std::string path = Resolve(pattern);
  if (has_line_break(path)) {
    error_ = CURLE_URL_MALFORMAT;
    return std::nullopt;
  }
  std::vector<FtpEntry> found;
  Request r;
  r.url = "ftp://" + server_ + "/" + FtpUrlPath(path, true);
  r.found = &found;
  if (Perform(r)) return found;
  // Nothing matched: an empty list, not a failure.
  if (error_ == CURLE_REMOTE_FILE_NOT_FOUND) {
    error_ = 0;
    return std::vector<FtpEntry>{};
  }
  return std::nullopt;
}
