// The loader session engine (see loader_session.h): the exchange of one
// request, the serving of one file, the steps of RunLoaderSession and the
// decisions they take.
#include "loader_session.h"

#include <arpa/inet.h>
#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "catalogue.h"
#include "config_home.h"
#include "identity_text.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/named.h"
#include "platform/registry.h"

namespace sancor {

namespace fs = std::filesystem;
namespace reg = plat::reg;
using kavadrop::Bytes;
using kavadrop::ByteView;

// ---------------------------------------------------------------- decisions

CGroup* ChooseGroup(const std::list<std::unique_ptr<CGroup>>& groups, const CTerminal& t) {
  // Without groups a new terminal belongs to none, and RunLoaderSession then sends it no files.
  if (groups.empty()) return nullptr;
  // A single group is taken as it is: its criteria are not looked at, so they cannot turn a
  // terminal away.
  if (groups.size() == 1) return groups.front().get();
  CGroup* best = nullptr;
  CGroup* lastDefault = nullptr;
  int bestScore = 0;
  for (const auto& gp : groups) {
    CGroup* g = gp.get();
    if (g->IsDefault) lastDefault = g;
    int score = 0;
    bool pass = true;
    // Only criteria switched on count. A match adds one point, and one mismatch rules the group
    // out however many others match. A group with no criterion on passes with 0 points and so can
    // be reached only through the fallbacks below.
    auto criterion = [&](bool on, bool matches) {
      if (!on) return;
      if (matches) ++score;
      else pass = false;
    };
    criterion(g->mfgOn, g->autoMfg == t.manufacturer);
    criterion(g->typeOn, g->autoType == t.type);
    criterion(g->radioOn, g->autoRadio == t.radio);
    criterion(g->emulatorOn, g->autoEmulator == t.emulator);
    criterion(g->segmentOn, (t.address & t.mask) == (g->segmentAddress & g->segmentMask));
    if (!pass) continue;
    // The most matches win. On a tie the earlier group stays unless the later one is marked
    // default: scores of 2, 2 (default) and 1 choose the second.
    if (score > bestScore || (score == bestScore && score > 0 && g->IsDefault)) {
      bestScore = score;
      best = g;
    }
  }
  if (bestScore > 0) return best;
  // Nothing scored, so the last group marked default is used, even when its own criteria ruled it
  // out above; with no default, the first group in the list.
  if (lastDefault) return lastDefault;
  return groups.front().get();
}

namespace {

// The lines of a configuration document as CheckEmulation and
// SendConfigFiles read them: up to 199 characters, empty lines and
// comments skipped, "key=value;" scanned. The line end is dropped by the
// reader (the original dropped each line's last character, its newline).
struct DocLine {
  std::string key, value;
};
// False means only that the document could not be opened. An opened document without a usable line
// gives true and leaves `out` as it was, so callers must treat the two cases apart.
bool ReadDocument(const std::string& home_name, std::vector<DocLine>& out) {
  auto path = HomePath(home_name);
  if (!path) return false;
  FILE* f = plat::open_file(*path, "r");
  if (!f) return false;
  std::string line;
  while (plat::read_line(f, line)) {
    if (line.size() > 199) line.resize(199);
    if (line.empty() || line[0] == '#') continue;
    // "%[^=]=%[^;];": a key and a value of one character or more; the
    // closing ';' is not needed for both to be taken.
    size_t eq = line.find('=');
    // Skips lines with no '=', with an empty key or with nothing after the '='. Blanks are not
    // trimmed and remain part of the key or value.
    if (eq == 0 || eq == std::string::npos || eq + 1 >= line.size()) continue;
    // For "emul=5250;" the '=' is at 4 and the ';' at 9, giving the key "emul" and the value
    // "5250". "emul=;" has its ';' directly behind the '=' and is skipped. Text behind the first
    // ';' is dropped.
    size_t semi = line.find(';', eq + 1);
    if (semi == eq + 1) continue;
    if (semi == std::string::npos) semi = line.size();
    out.push_back({line.substr(0, eq), line.substr(eq + 1, semi - eq - 1)});
  }
  std::fclose(f);
  return true;
}

// Keeps the closing backslash so that a file name can be appended directly: "sub\bench.cf" gives
// "sub\", and a name without a backslash gives an empty folder. Forward slashes do not count as
// separators.
std::string FolderOf(const std::string& path) {
  size_t cut = path.find_last_of('\\');
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

bool HomeExists(const std::string& name) { return HomeFileExists(name); }

}  // namespace

// The first "emul" line decides. An empty result has two causes, told apart by `opened`: false
// when the document could not be opened, true when it holds no such line. CheckEmulation logs them
// differently.
std::optional<std::string> ReadEmulation(const std::string& home_name, bool* opened) {
  std::vector<DocLine> lines;
  bool ok = ReadDocument(home_name, lines);
  if (opened) *opened = ok;
  if (!ok) return std::nullopt;
  for (const DocLine& l : lines) {
    if (l.key != "emul") continue;
    if (l.value == "vt100" || l.value == "vt220" || l.value == "hp700") return std::string("SELVO");
    return l.value;
  }
  return std::nullopt;
}

std::optional<time_t> TerminalStampTime(const std::string& stamp) {
  auto s = kavadrop::ParseStamp(stamp);
  if (!s) return std::nullopt;
  struct tm tm {};
  // A stamp of all zeros cannot go through the normal path, where month 0 would become -1. It is
  // given a moment on 1 January 1970 instead, so that desktop files of ordinary dates count as
  // newer and are sent.
  if (s->hour == 0 && s->minute == 0 && s->second == 0 && s->month == 0 && s->day == 0 && s->year == 0) {
    tm.tm_year = 70;
    tm.tm_mon = 0;
    tm.tm_mday = 1;
    tm.tm_hour = 1;
    tm.tm_min = 1;
    tm.tm_sec = 1;
  } else {
    // tm_year counts from 1900 and the stamp's year is taken as two digits split at 70: 99 stays
    // 99 (1999), 70 is 1970, while 25 becomes 125 (2025) and 0 becomes 100 (2000).
    tm.tm_year = (s->year != 0 && s->year > 69) ? s->year : s->year + 100;
    tm.tm_mon = s->month - 1;
    tm.tm_mday = s->day;
    tm.tm_hour = s->hour;
    tm.tm_min = s->minute;
    tm.tm_sec = s->second;
  }
  // The stamp is local time without a daylight saving mark; -1 lets mktime work out which applies
  // on that date. A fixed 0 would shift summer dates by an hour and upset the comparison with the
  // desktop's file.
  tm.tm_isdst = -1;
  return mktime(&tm);
}

// A stamp that cannot be parsed counts as not current. SendFileIfChanged applies the same date
// rule itself, but ends the session on such a stamp.
bool TerminalIsCurrent(const std::string& stamp, time_t desktop) {
  auto t = TerminalStampTime(stamp);
  return t && *t >= desktop;
}

std::string IdentityFileText(const std::array<std::string, 4>& lines,
                             const std::function<void(const std::string&)>& skipped) {
  return IdentityText(lines, kOperationsKey, skipped);
}

// ---------------------------------------------------------------- session

CLoaderSession::CLoaderSession(int fd, SessionContext ctx) : fd_(fd), ctx_(std::move(ctx)) {}
CLoaderSession::~CLoaderSession() = default;

// The flag is set first so that a wait loop coming round sees it. Shutting the socket down also
// wakes a poll already under way, whose recv then finds the end of the stream. The descriptor is
// not closed here.
void CLoaderSession::Shutdown() {
  shut_ = true;
  ::shutdown(fd_, SHUT_RDWR);
}

// One send must take the whole buffer: a short count ends the session just like an error and is
// logged as 0, since errno means nothing then. `error_format` must hold exactly one %d.
// MSG_NOSIGNAL turns a vanished peer into an error return where a SIGPIPE could end the process.
void CLoaderSession::SendRaw(const Bytes& bytes, const char* error_format, bool dump) {
  if (dump && ctx_.dump) ctx_.dump(bytes.data(), bytes.size());
  ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  if (n != ssize_t(bytes.size())) {
    ServerLog(error_format, n < 0 ? errno : 0);
    throw SessionAbort(SessionEnd::error, "send");
  }
}

// False stands for both a stop and an expired wait; a caller that needs the difference must test
// the stop again, as ReadPacket does. With wait_ms 2500 the polls last 1000, 1000 and 500 ms. An
// interrupted poll is charged its full slice, so signals can shorten the wait but not prolong it.
bool CLoaderSession::WaitReadable() {
  // One-second waits, so that a stop is seen.
  int waited = 0;
  while (waited < ctx_.wait_ms) {
    if (shut_ || (ctx_.stopping && ctx_.stopping())) return false;
    pollfd p{fd_, POLLIN, 0};
    int slice = std::min(1000, ctx_.wait_ms - waited);
    int rc = ::poll(&p, 1, slice);
    if (rc > 0) return true;
    if (rc < 0 && errno != EINTR) {
      ServerLog("select error=%d", errno);
      throw SessionAbort(SessionEnd::error, "select");
    }
    waited += slice;
  }
  return false;
}

// Buffered bytes are tried before waiting, because one recv may bring part of a frame or more than
// one. Each received piece starts a new wait, so wait_ms limits the silence between pieces and not
// the whole frame. An empty result means that the wait ended without a frame.
std::optional<kavadrop::Frame> CLoaderSession::ReadFrame() {
  for (;;) {
    if (auto f = reader_.NextFrame()) {
      if (!f->ok()) {
        ServerLog("Received incorrect client response");
        throw SessionAbort(SessionEnd::error, "frame");
      }
      return f->value;
    }
    if (!WaitReadable()) return std::nullopt;
    // Errors and a closed connection are thrown inside Receive; false is left for bytes that the
    // reader would not take, which here ends the session.
    if (!Receive("recv error=%d", "recv - socket closed", true)) {
      ServerLog("Received incorrect client response");
      throw SessionAbort(SessionEnd::error, "overflow");
    }
  }
}

// Does one recv and passes the bytes to the reader, returning the reader's verdict. The two texts
// let framed and TFTP reads log differently; only `error_format` is used as a format.
bool CLoaderSession::Receive(const char* error_format, const char* closed_line, bool dump) {
  uint8_t buf[1024];
  ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  if (n < 0) {
    ServerLog(error_format, errno);
    throw SessionAbort(SessionEnd::error, "recv");
  }
  if (n == 0) {
    ServerLog("%s", closed_line);
    throw SessionAbort(SessionEnd::error, "closed");
  }
  if (dump && ctx_.dump) ctx_.dump(buf, size_t(n));
  return reader_.Feed(ByteView(buf, size_t(n)));
}

// A terminal answers a request it could not carry out (a file it could not
// delete, a command that failed) with a first byte other than 0.
static bool RefusedBy(const kavadrop::Frame& answer) { return !answer.data.empty() && answer.data[0] != 0; }

// One request and its answer, in lockstep: the answer must carry the request's own code. It blocks
// for up to the wait time and throws on every failure, so a returned frame needs only its data
// checked. Callers make it outside the groups' lock, or one slow terminal would hold up the other
// sessions.
kavadrop::Frame CLoaderSession::Exchange(uint8_t code, const Bytes& data) {
  auto frame = kavadrop::EncodeFrame(code, data);
  if (!frame.ok()) throw SessionAbort(SessionEnd::unknown, "encode");
  SendRaw(frame.value, "send error=%d");
  auto answer = ReadFrame();
  if (!answer) {
    ServerLog("select timeout");
    throw SessionAbort(SessionEnd::error, "timeout");
  }
  // Tested before the general code check, which would otherwise report the terminal's own wish to
  // stop as a wrong answer. When the server itself asked for the end, the same code is the
  // expected reply.
  if (answer->code == kavadrop::kEndSessionRequest && code != kavadrop::kEndSessionRequest) {
    ServerLog("Received client abort request");
    throw SessionAbort(SessionEnd::client_request, "abort");
  }
  if (answer->code != code) {
    ServerLog("Received incorrect client response");
    throw SessionAbort(SessionEnd::error, "code");
  }
  return *answer;
}

// Gives a packet, an empty result with `timed_out` set, or a packet with opcode 0 for bytes that
// make no valid packet or overflow the reader. The last lets ServeFile count a bad answer as a
// failed try and send the block again without ending the session.
std::optional<kavadrop::TftpPacket> CLoaderSession::ReadPacket(size_t data_count, bool& timed_out) {
  timed_out = false;
  for (;;) {
    if (auto p = reader_.NextTftp(data_count)) {
      if (!p->ok()) return kavadrop::TftpPacket{};  // opcode 0: not what was asked
      return p->value;
    }
    if (!WaitReadable()) {
      // WaitReadable returns false for a stop as well. Without this second test a stopped session
      // would look like a slow terminal, and ServeFile would go on repeating its block.
      if (shut_ || (ctx_.stopping && ctx_.stopping())) throw SessionAbort(SessionEnd::error, "stop");
      timed_out = true;
      return std::nullopt;
    }
    if (!Receive("tftp recv error=%d", "tftp recv - socket closed", false)) {
      reader_.Discard();
      return kavadrop::TftpPacket{};
    }
  }
}

// Serves one announced file by TFTP packets over the session's socket. A null `data` means the
// source could not be read, and `open_error` chooses the refusal. Returning does not prove
// delivery: refusals by either side return too, and only `served_` records a complete transfer.
// The steps that throw end the whole session.
void CLoaderSession::ServeFile(const std::string& target, const std::string& source,
                               const std::vector<uint8_t>* data, int open_error) {
  bool timed_out = false;
  auto rrq = ReadPacket(0, timed_out);
  if (!rrq) {
    ServerLog("Error %d waiting for tftp header", ETIMEDOUT);
    throw SessionAbort(SessionEnd::error, "tftp header");
  }
  // The request is one packet: bytes behind its name's NUL (a mode text)
  // belong to it and are ignored. The terminal sends nothing more before
  // the server answers.
  reader_.Discard();
  // TFTP error 4 is an illegal operation. The terminal is refused the write, but the session
  // continues with the next entry.
  if (rrq->opcode == kavadrop::kWrq) {
    auto e = kavadrop::EncodeErrorPacket(4, "TFTP write not allowed");
    SendRaw(e.value, "tftp send error=%d");
    return;
  }
  if (rrq->opcode == kavadrop::kErrorPacket) {
    ServerLog("tftp error from terminal: %u %s", unsigned(rrq->error_code), rrq->text.c_str());
    return;
  }
  if (rrq->opcode != kavadrop::kRrq) return;
  // The name must be the one just announced. Another name means that the two sides disagree about
  // which file is being moved, so the session ends here.
  if (rrq->text != target) {
    ServerLog("tftp error: file requested is incorrect %s", rrq->text.c_str());
    throw SessionAbort(SessionEnd::error, "tftp name");
  }
  if (!data) {
    char msg[300];
    if (open_error == ENOENT) std::snprintf(msg, sizeof msg, "%s not found", source.c_str());
    else std::snprintf(msg, sizeof msg, "unable to access %s", source.c_str());
    // TFTP code 1 means file not found and 0 leaves the reason to the text. A long source name is
    // cut by snprintf to fit the buffer.
    auto e = kavadrop::EncodeErrorPacket(open_error == ENOENT ? 1 : 0, msg);
    if (e.ok()) SendRaw(e.value, "tftp send error=%d");
    return;
  }
  size_t offset = 0;
  uint16_t block = 1;
  for (;;) {
    // A block shorter than kBlockSize marks the end of the file. With 512-byte blocks, 1100 bytes
    // go as 512, 512 and 76, while 1024 bytes go as 512, 512 and an empty block; an empty file is
    // one empty block.
    size_t count = std::min(kavadrop::kBlockSize, data->size() - offset);
    auto packet = kavadrop::EncodeData(block, ByteView(data->data() + offset, count));
    int sends = 0;
    for (;;) {
      // Ten sends in all, the first included. A timeout, a malformed packet and an ACK for another
      // block each use up one of them and cause the same packet to be sent again.
      if (sends == 10) {
        ServerLog("TFTP file transfer: Maximum (10) errors... terminating.");
        throw SessionAbort(SessionEnd::error, "tftp errors");
      }
      ++sends;
      SendRaw(packet.value, "tftp send error=%d", false);
      auto ack = ReadPacket(0, timed_out);
      if (ack && ack->opcode == kavadrop::kAck && ack->block == block) break;
      if (ack && ack->opcode == kavadrop::kErrorPacket) {
        // The terminal will not keep this file: the transfer ends here and
        // the session goes on.
        ServerLog("tftp error from terminal: %u %s", unsigned(ack->error_code), ack->text.c_str());
        // Clears what is left of the packet exchange, since the next bytes from the terminal are
        // read as a frame again.
        reader_.Discard();
        return;
      }
    }
    offset += count;
    if (count < kavadrop::kBlockSize) break;
    // Numbers start at 1 and have 16 bits, so block 65535 is followed by block 0; the ACK
    // comparison wraps the same way.
    ++block;
  }
  // Reached only after the last, short block was acknowledged.
  served_.push_back(target);
}

// Copied under the groups' lock, as other threads may change the terminal. The order is fixed:
// CheckEmulation takes index 3 as the emulation and SendProgramFiles matches 0 to 3 against the
// catalogue header.
std::array<std::string, 4> CLoaderSession::Identity() {
  return ctx_.groups->Read([&](auto&) {
    return std::array<std::string, 4>{terminal_->manufacturer, terminal_->type, terminal_->radio,
                                      terminal_->emulator};
  });
}

// Call it with kCorvalaTxtMutex held, as SendFileIfChanged does: the file has one path for all
// sessions. It reads the identity afresh, so a changed emulation must be stored in the terminal
// beforehand.
bool CLoaderSession::WriteCorvalaTxt() {
  std::string text = IdentityFileText(Identity(), [](const std::string& name) {
    ServerLog("Skipping the operations value [%s]: too long for the identity file", name.c_str());
  });
  auto path = HomePath(kCorvalaTxt);
  std::error_code ec;
  // Written for every terminal and read back at once: a working file, not
  // flushed to the disk.
  if (!path || !plat::replace_working_file(*path, text, ec)) {
    ServerLog("Error %d creating corvala.txt", path ? ec.value() : ENOENT);
    return false;
  }
  return true;
}

// Finds the desktop's date, asks the terminal for its own, and announces and serves the file
// unless the terminal's is at least as new. `force`, or a reload asked for the terminal, skips the
// question. `write_error_ends` matters only for the identity file: it decides whether failing to
// write it ends the session or merely skips the file.
void CLoaderSession::SendFileIfChanged(const TransferEntry& e, uint32_t fileKind, bool force, bool write_error_ends) {
  const bool corvala = plat::name_equal(e.source, kCorvalaTxt);
  time_t desktop = 0;
  // The identity file is rewritten for each terminal, so its date on disk says nothing about a
  // change. The stored LastUpdate stands in for it.
  if (corvala) {
    const time_t now_less_2 = time_t(plat::clock::wall_ms() / 1000) - 2;
    const char* settings = "Software\\Brevann\\Dova Client Manager\\Settings";
    if (!reg::key_exists(plat::HKEY_CURRENT_USER, settings)) {
      desktop = now_less_2;
    } else if (auto last = reg::get_dword(plat::HKEY_CURRENT_USER, kOperationsKey, "LastUpdate")) {
      desktop = time_t(*last);
    } else {
      // No date is stored yet, so one just before now is used and kept. Later sessions then
      // compare with a fixed moment; one taken afresh each time would keep overtaking the
      // terminals' copies.
      desktop = now_less_2;
      ServerLog("Setting last update value");
      if (!reg::set_dword(plat::HKEY_CURRENT_USER, kOperationsKey, "LastUpdate", uint32_t(desktop)))
        ServerLog("Error [%d] setting last update value", int(plat::GetLastError()));
    }
  } else {
    auto path = HomePath(e.source);
    std::error_code ec;
    auto when = path ? fs::last_write_time(*path, ec) : fs::file_time_type{};
    if (!path || ec) {
      ServerLog("Error getting file stats: %s", e.source.c_str());
      throw SessionAbort(SessionEnd::error, "stat");
    }
    // The file clock need not share the epoch of time_t, hence the conversion. Fractions are
    // dropped because the terminal's stamp has whole seconds: a file of 10:00:05.7 counts as
    // 10:00:05 and matches a copy stamped 10:00:05.
    desktop = time_t(std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::file_clock::to_sys(when).time_since_epoch())
                         .count());
  }

  if (!force && !forceReload_) {
    auto answer = Exchange(kavadrop::kFileCheckRequest, kavadrop::EncodeText(e.target).value);
    auto check = kavadrop::DecodeFileCheckAnswer(answer.data);
    if (!check.ok()) {
      ServerLog("Received incorrect client response");
      throw SessionAbort(SessionEnd::error, "file check");
    }
    auto term = TerminalStampTime(check.value.stamp);
    if (!term) {
      ServerLog("Received incorrect client response");
      throw SessionAbort(SessionEnd::error, "stamp");
    }
    struct tm a {}, b {};
    localtime_r(&*term, &a);
    localtime_r(&desktop, &b);
    ServerLog("terminal date = %d/%d/%d %d:%02d:%02d,  pc date = %d/%d/%d %d:%02d:%02d", a.tm_mon + 1, a.tm_mday,
              a.tm_year + 1900, a.tm_hour, a.tm_min, a.tm_sec, b.tm_mon + 1, b.tm_mday, b.tm_year + 1900, b.tm_hour,
              b.tm_min, b.tm_sec);
    // Equal dates count as current; a copy one second older is replaced.
    if (*term >= desktop) return;
  }

  // The file is read first: the size announced is the size of what is
  // served. The identity file is written and read back under its lock.
  std::vector<uint8_t> data;
  int open_error = 0;
  bool have = false;
  // Gives the mutex back on every way out, exceptions included. release() empties the holder, so
  // the explicit calls below and the destructor cannot release it twice.
  struct Held {
    std::optional<plat::NamedMutex> m;
    void release() {
      if (m) m->release_mutex();
      m.reset();
    }
    ~Held() { release(); }
  } lock;
  // Without the lock another session could write its own terminal's identity between this write
  // and the read below, and this terminal would receive the wrong one.
  if (corvala) {
    lock.m.emplace(plat::NamedMutex::create(kCorvalaTxtMutex));
    lock.m->wait();
    if (!WriteCorvalaTxt()) {
      lock.release();
      if (write_error_ends) throw SessionAbort(SessionEnd::error, "corvala");
      return;
    }
  }
  if (auto path = HomePath(e.source)) {
    std::string bytes;
    std::error_code ec;
    // The error is reduced to three values; ServeFile words only ENOENT differently from the rest.
    have = plat::read_file(*path, bytes, ec);
    if (have) data.assign(bytes.begin(), bytes.end());
    else open_error = ec.value() == ENOENT ? ENOENT : ec.value() == EIO ? EIO : EACCES;
  } else {
    open_error = ENOENT;
  }
  lock.release();
  // An unreadable source is still announced, with size 0. The terminal's request is then answered
  // with a TFTP error, so the session can go on.
  kavadrop::FileUpdate u{fileKind, uint32_t(data.size()), e.target};
  auto body = kavadrop::EncodeFileUpdate(u);
  if (!body.ok()) {
    ServerLog("Error: file name too long - %s", e.target.c_str());
    throw SessionAbort(SessionEnd::error, "name");
  }
  auto frame = kavadrop::EncodeFrame(kavadrop::kFileUpdateRequest, body.value);
  // Sent without Exchange because the terminal's reply is not a frame: it is the TFTP read request
  // that ServeFile waits for.
  SendRaw(frame.value, "send error=%d");
  ServeFile(e.target, e.source, have ? &data : nullptr, open_error);
}

// The identity file is rewritten per terminal in the shared working
// folder: SendFileIfChanged writes it and reads it back into the session
// under CorvalaTxtMutex, and serves that copy. The lock is not held across
// the network: with it, every session waited for every other terminal's
// file check and transfer in turn.
void CLoaderSession::SendCorvalaTxt() {
  if (corvalaSent_) return;
  SendFileIfChanged({TransferEntry::file, kCorvalaTxt, kCorvalaTxt}, kavadrop::kConfigFile);
  // Set even when the terminal's copy was current or the file could not be written, so this is
  // tried once in a session.
  corvalaSent_ = true;
}

// A group's configuration document decides the emulation and must name one. Without a document,
// only a terminal reporting "*" is given a value. For example, a terminal reporting 5250 under a
// document with "emul=vt220;" is changed to SELVO; one already reporting SELVO is left alone.
void CLoaderSession::CheckEmulation(const std::string& configFile) {
  std::string emulation;
  const std::string reported = Identity()[3];
  if (!configFile.empty()) {
    bool opened = false;
    auto e = ReadEmulation(configFile, &opened);
    if (!opened) {
      ServerLog("Error opening config file %s", configFile.c_str());
      throw SessionAbort(SessionEnd::error, "config");
    }
    if (!e) {
      ServerLog("Error reading emulation from config file");
      throw SessionAbort(SessionEnd::error, "emul");
    }
    emulation = *e;
  } else if (reported == "*") {
    emulation = "SELVO";
  } else {
    return;
  }
  if (emulation == reported) return;
  ServerLog("Emulation changed from %s to %s", reported.c_str(), emulation.c_str());
  // The new value has to be in the terminal before the send below, since the identity file's text
  // is built from it.
  ctx_.groups->Change([&](auto&) {
    terminal_->emulator = emulation.substr(0, kTermEmulatorMax);
    return 0;
  });
  // Written (under the lock, see SendCorvalaTxt) and sent as if
  // forceReload were set.
  SendFileIfChanged({TransferEntry::file, kCorvalaTxt, kCorvalaTxt}, kavadrop::kConfigFile, true, true);
  // Keeps the later SendCorvalaTxt from offering the same file again. The next flag makes
  // SendProgramFiles send run.bat whatever its date.
  corvalaSent_ = true;
  emulationChanged_ = true;
}

// Callers run this over the complete list before sending its first file, so a missing source
// leaves none of that list half delivered. Only the first missing file is reported, and commands
// are passed over.
void CLoaderSession::ReportMissingFile(const std::vector<TransferEntry>& list) {
  for (const TransferEntry& e : list) {
    if (e.kind != TransferEntry::file || HomeExists(e.source)) continue;
    // The message number goes low byte first: 900 is 0x0384, sent as 0x84, 0x03.
    Exchange(kavadrop::kDisplayMsgRequest, Bytes{900 & 0xFF, 900 >> 8});
    ServerLog("Error: Missing download file - %s", e.source.c_str());
    // The terminal is told of the end here, because the throw skips the closing exchange of
    // RunLoaderSession.
    Exchange(kavadrop::kEndSessionRequest);
    throw SessionAbort(SessionEnd::error, "missing");
  }
}

void CLoaderSession::SendConfigFiles(const std::string& configFile) {
  // Each key names a companion file without its extension: "tsf=bench;" asks for bench.tsf from
  // the document's own folder. Keys not in this table add nothing.
  static const std::pair<const char*, const char*> kKeys[] = {
      {"scanmap", ".sdm"}, {"ravelin", ".sce"}, {"sctl", ".sdc"},    {"dialog", ".cmd"}, {"pinit", ".ini"},
      {"dspmap", ".dcm"},  {"kmacro", ".kbm"},  {"tamblin", ".cfk"}, {"tsf", ".tsf"},
  };
  std::vector<TransferEntry> list;
  // Whatever the document is called on the desktop, the terminal stores it as tnvt.cf.
  list.push_back({TransferEntry::file, "tnvt.cf", configFile});
  const std::string folder = FolderOf(configFile);
  std::vector<DocLine> lines;
  if (!ReadDocument(configFile, lines)) {
    ServerLog("Error opening config file %s", configFile.c_str());
    throw SessionAbort(SessionEnd::error, "config");
  }
  for (const DocLine& l : lines) {
    for (const auto& [key, ext] : kKeys) {
      if (l.key != key) continue;
      list.push_back({TransferEntry::file, l.value + ext, folder + l.value + ext});
      // The .fsc file is optional and joins the list only if it exists. The .tsf itself is listed
      // unchecked, so its absence ends the session in ReportMissingFile.
      if (l.key == "tsf" && HomeExists(folder + l.value + ".fsc"))
        list.push_back({TransferEntry::file, l.value + ".fsc", folder + l.value + ".fsc"});
    }
  }
  // These four are optional. One absent from the desktop is deleted on the terminal, so that an
  // old copy does not stay in use; a refused deletion is only logged.
  for (const char* extra : {"tnenv.cf", "tnenvcom.cf", "a2ehex.tb", "e2ahex.tb"}) {
    if (HomeExists(extra)) list.push_back({TransferEntry::file, extra, extra});
    else if (RefusedBy(Exchange(kavadrop::kDeleteRequest, kavadrop::EncodeText(extra).value)))
      ServerLog("Terminal could not delete %s", extra);
  }
  ReportMissingFile(list);
  for (const TransferEntry& e : list) SendFileIfChanged(e, kavadrop::kConfigFile);
}

// Builds one list from every catalogue section that fits the terminal, in catalogue order, then
// checks it and carries it out. That order matters: commands run between the files around them,
// and the marks read in one section hold for the later ones.
void CLoaderSession::SendProgramFiles() {
  CTerminalCatalogue catalogue;
  if (!catalogue.Read()) {
    ServerLog("Error opening rffiles.txt: %s", std::strerror(ENOENT));
    throw SessionAbort(SessionEnd::error, "rffiles");
  }
  const auto id = Identity();
  std::string substitute;
  bool ce = false, windows = false;
  bool found[4] = {false, false, false, false};
  std::vector<TransferEntry> list;
  for (const CatalogueSection& s : catalogue.Sections()) {
    const CatalogueHeader& h = s.header;
    if (h.count < 4) continue;
    auto matches = [](const std::string& field, const std::string& value) {
      return field == "*" || plat::name_equal(field, value);
    };
    // A TERMSUB value from an earlier matching section opens further sections: after "TERMSUB=T2"
    // a terminal of type T also takes those headed T2. The terminal's own type still matches.
    bool type = matches(h.model(), id[1]) || (!substitute.empty() && plat::name_equal(h.model(), substitute));
    if (!(matches(h.maker(), id[0]) && type && matches(h.radio(), id[2]) && matches(h.emulation(), id[3])))
      continue;
    // Only a field spelled out in a matching header counts as found. A terminal served through "*"
    // alone still draws the warning below, which does not stop the load.
    for (int i = 0; i < 4; ++i)
      if (h.fields[size_t(i)] != "*") found[i] = true;
    const std::string folder = CatalogueSectionFolder(h);
    for (const std::string& line : s.lines) {
      std::string v;
      if (CatalogueKey(line, "COMMAND=", &v)) {
        // For these three makers a command is left out unless a CE or WINDOWS mark was read before
        // it, so the mark must stand above the COMMAND line. These names are compared exactly,
        // unlike the header fields.
        bool dos = !ce && !windows && (id[0] == "Casio" || id[0] == "Stellum" || id[0] == "IntelInst");
        if (!dos) list.push_back({TransferEntry::command, v, v});
      } else if (CatalogueKey(line, "TERMSUB=", &v)) {
        substitute = v;
      } else if (CatalogueKey(line, "CE=", &v)) {
        ce = CatalogueMark(v);
      } else if (CatalogueKey(line, "WINDOWS=", &v)) {
        windows = CatalogueMark(v);
      } else if (line.find('=') != std::string::npos) {
        // Other key lines are not file names and are passed over.
        continue;
      } else {
        for (const CatalogueFile& f : ExpandCatalogueFile(folder, line))
          list.push_back({TransferEntry::file, f.target, f.source});
      }
    }
  }
  static const char* kWarnings[4] = {"Warning: Manufacturer [%s] not found in rffiles.txt",
                                     "Warning: Terminal [%s] not found in rffiles.txt",
                                     "Warning: Radio [%s] not found in rffiles.txt",
                                     "Warning: Emulation [%s] not found in rffiles.txt"};
  for (int i = 0; i < 4; ++i)
    if (!found[i]) ServerLog(kWarnings[i], id[size_t(i)].c_str());
  ReportMissingFile(list);
  for (const TransferEntry& e : list) {
    if (e.kind == TransferEntry::command) {
      auto body = kavadrop::EncodeText(e.source);
      if (!body.ok()) {
        ServerLog("Error: command too long - %s", e.source.c_str());
        throw SessionAbort(SessionEnd::error, "command");
      }
      if (RefusedBy(Exchange(kavadrop::kDosCommandRequest, body.value)))
        ServerLog("Terminal command failed - %s", e.source.c_str());
    } else {
      // After a change of emulation run.bat is sent even if the terminal's copy is newer. The test
      // is for the text anywhere in the target name.
      bool force = emulationChanged_ && e.target.find("run.bat") != std::string::npos;
      SendFileIfChanged(e, kavadrop::kProgramFile, force);
    }
  }
}

// Runs the whole session on the caller's thread. Any step may throw SessionAbort, which is turned
// here into the returned SessionEnd; the steps after it, saving the terminal included, are then
// skipped.
SessionEnd CLoaderSession::RunLoaderSession() {
  SessionEnd end = SessionEnd::normal;
  try {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    uint32_t peer_address = 0;
    // Not fatal: the address stays 0 and serves only the log and as a fallback for the terminal's
    // own report.
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&peer), &len) != 0) {
      ServerLog("getpeername error=%d", errno);
    } else {
      peer_address = peer.sin_addr.s_addr;
      ServerLog("Started session with %s", DottedText(peer_address).c_str());
    }

    auto macFrame = Exchange(kavadrop::kMacRequest);
    auto mac = kavadrop::DecodeMacAnswer(macFrame.data);
    if (!mac.ok()) {
      ServerLog("Received incorrect client response");
      throw SessionAbort(SessionEnd::error, "mac");
    }
    Mac m;
    std::copy(mac.value.begin(), mac.value.end(), m.begin());
    bool isNew = false;
    // The shared pointer keeps the terminal alive for this session even if it is removed from its
    // group meanwhile.
    terminal_ = ctx_.groups->Change([&](auto& groups) -> std::shared_ptr<CTerminal> {
      for (auto& g : groups)
        for (auto& t : g->terminals)
          if (t->mac == m) return t;
      return nullptr;
    });
    if (terminal_) {
      ServerLog("Terminal %s found", MacText(m).c_str());
    } else {
      // It joins no group yet, because ChooseGroup needs the address and identity asked for next.
      terminal_ = std::make_shared<CTerminal>();
      terminal_->mac = m;
      isNew = true;
      ServerLog("New terminal %s added", MacText(m).c_str());
    }

    // The answer's content is not used, nor is that of the mode request below; Exchange still
    // insists on the right code.
    Exchange(kavadrop::kVersionRequest);
    auto ipFrame = Exchange(kavadrop::kIpRequest);
    auto ip = kavadrop::DecodeIpAnswer(ipFrame.data);
    if (!ip.ok()) {
      ServerLog("Received incorrect client response");
      throw SessionAbort(SessionEnd::error, "ip");
    }
    Exchange(kavadrop::kModeRequest);
    auto setFrame = Exchange(kavadrop::kSettingsRequest);
    auto identity = kavadrop::DecodeSettingsAnswer(setFrame.data);
    if (!identity.ok()) {
      ServerLog("Received incorrect client response");
      throw SessionAbort(SessionEnd::error, "settings");
    }

    // The terminal's report, and a group for a new terminal.
    struct GroupView {
      // Copied out under the lock so that the network steps below neither hold it nor depend on a
      // group that may be changed or deleted meanwhile.
      bool any = false, active = false;
      std::string name, configFile, serverFile;
    };
    GroupView gv = ctx_.groups->Change([&](auto& groups) {
      CTerminal& t = *terminal_;
      // A terminal that reports address 0 is entered with the address its connection came from.
      // This must precede ChooseGroup, which compares segments.
      t.address = ip.value.address ? ip.value.address : peer_address;
      t.mask = ip.value.mask;
      t.gateway = ip.value.gateway;
      t.manufacturer = identity.value[0].substr(0, kTermTextMax);
      t.type = identity.value[1].substr(0, kTermTextMax);
      t.radio = identity.value[2].substr(0, kTermTextMax);
      t.emulator = identity.value[3].substr(0, kTermEmulatorMax);
      if (isNew) {
        // Only new terminals are placed. A known one keeps its group even when its report would
        // now fit another.
        if (CGroup* g = ChooseGroup(groups, t)) g->Adopt(terminal_);
      }
      forceReload_ = t.forceReload;
      GroupView v;
      if (t.group) {
        v.any = true;
        v.active = t.group->IsActive;
        v.name = t.group->name;
        v.configFile = t.group->configFile;
        v.serverFile = t.group->serverFile;
      }
      return v;
    });

    // An inactive group is no error: files, clock and flags are left alone, but the terminal is
    // still saved and the session ends normally.
    if (gv.any && !gv.active) {
      ServerLog("Warning: Group [%s] is not active.  Unable to update files", gv.name.c_str());
    } else if (gv.any) {
      // The clock.
      time_t now = time_t(plat::clock::wall_ms() / 1000);
      struct tm tm {};
      localtime_r(&now, &tm);
      char stamp[16];
      // Time first, then the date: 14:05:09 on 3 July 2025 gives "140509070325", 12 characters and
      // the NUL in the 16-byte buffer.
      std::strftime(stamp, sizeof stamp, "%H%M%S%m%d%y", &tm);
      Exchange(kavadrop::kTimeSetRequest, kavadrop::EncodeText(stamp).value);

      // Runs before the transfers and whatever the settings say, because the catalogue is matched
      // against the emulation it may change.
      CheckEmulation(gv.configFile);
      ServerSettings s = ctx_.settings ? ctx_.settings() : ServerSettings{};
      if (s.ConfigFiles || s.ProgramFiles) {
        if (s.ConfigFiles && !gv.configFile.empty()) SendConfigFiles(gv.configFile);
        if (s.ProgramFiles) SendProgramFiles();
        // The group's own server list, or the common one, reaches the terminal under the same
        // name. If the chosen file does not exist it is skipped without ending the session.
        std::string server = gv.serverFile.empty() ? std::string(kVelmarSrv) : gv.serverFile;
        if (HomeExists(server)) SendFileIfChanged({TransferEntry::file, kVelmarSrv, server}, kavadrop::kConfigFile);
        SendCorvalaTxt();
        bool thin = ctx_.groups->Read([&](auto&) { return terminal_->forceThin; });
        if (thin) {
          // The file is made once and reused by later sessions, so its date stays put and the
          // usual date check applies. Failing to create it is logged and does not end the session.
          bool made = HomeExists(kMakeThinTxt);
          if (!made) {
            auto path = HomePath(kMakeThinTxt);
            std::error_code ec;
            made = path && plat::replace_file(*path, std::string_view(kMakeThinText, 19), ec);
            if (!made) ServerLog("Error %d creating makethin.txt", path ? ec.value() : ENOENT);
          }
          if (made) {
            ServerLog("Forcing terminal to thin mode");
            SendFileIfChanged({TransferEntry::file, kMakeThinTxt, kMakeThinTxt}, kavadrop::kConfigFile);
          }
        }
      }
      // Cleared only after every transfer has returned. A session that aborts earlier leaves both
      // requests standing for the terminal's next connection.
      ctx_.groups->Change([&](auto&) {
        terminal_->forceReload = false;
        terminal_->forceThin = false;
        return 0;
      });
    }

    // Saved only while it is still in a group's list: a terminal deleted
    // during the session is not written back.
    ctx_.groups->SaveTerminal(*terminal_);
    // If this last exchange fails the session is reported as an error, though the terminal has
    // already been saved.
    Exchange(kavadrop::kEndSessionRequest);
  } catch (const SessionAbort& a) {
    end = a.kind;
  } catch (const std::exception&) {
    end = SessionEnd::unknown;
  }
  switch (end) {
    case SessionEnd::normal: break;
    case SessionEnd::error: ServerLog("Ending session due to error"); break;
    case SessionEnd::client_request: ServerLog("Ending session due to client request"); break;
    case SessionEnd::unknown: ServerLog("Ending session due to unknown error"); break;
  }
  return end;
}

}  // namespace sancor
