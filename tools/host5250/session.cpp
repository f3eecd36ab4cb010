// One TN5250 connection of host5250: option negotiation and record I/O.
//
// The negotiation follows RFC 1205 section 2 step by step: the host asks
// for one option, waits for the answer, then asks for the next, so that a
// terminal which answers only what it is asked still gets through. Requests
// the terminal makes on its own are answered by the usual telnet rules
// (RFC 854/855): options a 5250 session uses are agreed to, others refused,
// and a request for a state already in force is not answered again, so no
// negotiation loop can start.
//
// With a trace file the bytes of every read and write are written as a
// text2pcap hexdump with I (terminal to host) and O (host to terminal)
// marks, one packet per system call, so that a capture of the session can be
// rebuilt with `text2pcap -D -T PORT,23`.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "host5250.h"

namespace host5250 {

namespace {
using Clock = std::chrono::steady_clock;

const char* option_name(uint8_t o) {
  switch (o) {
    case tn::OPT_BINARY: return "BINARY";
    case tn::OPT_TTYPE: return "TERMINAL-TYPE";
    case tn::OPT_EOR: return "END-OF-RECORD";
    case tn::OPT_NEW_ENVIRON: return "NEW-ENVIRON";
    case 40: return "TN3270E";
    default: return "option";
  }
}

// Appends a NEW-ENVIRON name or value, escaping the bytes that have a
// meaning inside the subnegotiation (RFC 1572: VAR, VALUE, ESC, USERVAR).
void env_put(Bytes& out, const Bytes& s) {
  for (uint8_t b : s) {
    if (b <= tn::ENV_USERVAR) out.push_back(tn::ENV_ESC);
    out.push_back(b);
  }
}
}  // namespace

Session::Session(int fd, SessionOptions opt) : fd_(fd), opt_(opt) {}

Session::~Session() { close(); }

void Session::close() {
  if (fd_ < 0) return;
  // End our direction first and read what the terminal still sends until it
  // closes too (at most a second): closing with unread bytes would reset the
  // connection and could destroy records the terminal has not read yet.
  ::shutdown(fd_, SHUT_WR);
  auto deadline = Clock::now() + std::chrono::milliseconds(1000);
  uint8_t buf[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd pfd{fd_, POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(left)) <= 0) break;
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) break;
    trace('I', buf, static_cast<size_t>(n));
  }
  ::close(fd_);
  fd_ = -1;
}

void Session::trace(char dir, const uint8_t* p, size_t n) {
  if (!opt_.trace || n == 0) return;
  std::fprintf(opt_.trace, "%c\n", dir);
  for (size_t i = 0; i < n; i += 16) {
    std::fprintf(opt_.trace, "%06zx", i);
    for (size_t j = i; j < n && j < i + 16; ++j) std::fprintf(opt_.trace, " %02x", p[j]);
    std::fputc('\n', opt_.trace);
  }
  std::fflush(opt_.trace);
}

bool Session::write_all(const uint8_t* p, size_t n, std::string& error) {
  if (fd_ < 0) {
    error = "connection already closed";
    return false;
  }
  trace('O', p, n);
  while (n > 0) {
    ssize_t w = ::send(fd_, p, n, MSG_NOSIGNAL);
    if (w < 0) {
      if (errno == EINTR) continue;
      error = std::string("write to the terminal failed: ") + std::strerror(errno);
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool Session::send_option(uint8_t verb, uint8_t opt, std::string& error) {
  Bytes b{tn::IAC, verb, opt};
  return send_bytes(b, error);
}

bool Session::option_usable(bool his_side, uint8_t o) const {
  if (his_side)
    return o == tn::OPT_TTYPE || o == tn::OPT_EOR || o == tn::OPT_BINARY || (o == tn::OPT_NEW_ENVIRON && want_env_);
  return o == tn::OPT_EOR || o == tn::OPT_BINARY;
}

void Session::handle_option(const WireEvent& e) {
  uint8_t o = e.option;
  bool usable_him = option_usable(true, o);
  bool usable_us = option_usable(false, o);
  std::string err;
  bool ok = true;
  switch (e.verb) {
    case tn::WILL:
      if (asked_him_[o]) {
        asked_him_[o] = false;
        him_[o] = true;
      } else if (!him_[o]) {
        if (usable_him) {
          him_[o] = true;
          ok = send_option(tn::DO, o, err);
        } else {
          ok = send_option(tn::DONT, o, err);
        }
      }
      break;
    case tn::WONT:
      if (asked_him_[o]) {
        asked_him_[o] = false;
        him_[o] = false;
      } else if (him_[o]) {
        him_[o] = false;
        ok = send_option(tn::DONT, o, err);
      }
      break;
    case tn::DO:
      if (asked_us_[o]) {
        asked_us_[o] = false;
        us_[o] = true;
      } else if (!us_[o]) {
        if (usable_us) {
          us_[o] = true;
          ok = send_option(tn::WILL, o, err);
        } else {
          ok = send_option(tn::WONT, o, err);
        }
      }
      break;
    case tn::DONT:
      if (asked_us_[o]) {
        asked_us_[o] = false;
        us_[o] = false;
      } else if (us_[o]) {
        us_[o] = false;
        ok = send_option(tn::WONT, o, err);
      }
      break;
  }
  if (!ok && write_error_.empty()) write_error_ = err;
  if (opt_.log) {
    const char* v = e.verb == tn::WILL ? "WILL" : e.verb == tn::WONT ? "WONT" : e.verb == tn::DO ? "DO" : "DONT";
    std::fprintf(opt_.log, "%s: terminal says %s %s (%u)\n", name_, v, option_name(o), o);
  }
}

Session::Wait Session::pump(int timeout_ms, std::string& error) {
  if (fd_ < 0) {
    error = "connection closed";
    return Wait::Closed;
  }
  pollfd pfd{fd_, POLLIN, 0};
  int r = ::poll(&pfd, 1, timeout_ms < 0 ? 0 : timeout_ms);
  if (r < 0) {
    if (errno == EINTR) return Wait::Timeout;
    error = std::string("poll failed: ") + std::strerror(errno);
    return Wait::Error;
  }
  if (r == 0) return Wait::Timeout;
  uint8_t buf[16384];
  ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  if (n < 0) {
    if (errno == EINTR || errno == EAGAIN) return Wait::Timeout;
    if (errno == ECONNRESET) return Wait::Closed;
    error = std::string("read from the terminal failed: ") + std::strerror(errno);
    return Wait::Error;
  }
  if (n == 0) return Wait::Closed;
  trace('I', buf, static_cast<size_t>(n));
  decoder_.feed(buf, static_cast<size_t>(n), events_);
  return Wait::Record;  // "something arrived"
}

bool Session::wait_until(const std::function<bool()>& done, const char* what, std::string& error) {
  auto deadline = Clock::now() + std::chrono::milliseconds(opt_.timeout_ms);
  for (;;) {
    while (next_event_ < events_.size()) {
      WireEvent& e = events_[next_event_++];
      switch (e.kind) {
        case WireEvent::Option: handle_option(e); break;
        case WireEvent::Subneg: subs_.push_back(std::move(e.data)); break;
        case WireEvent::Command: break;
        case WireEvent::Record:
          error = std::string("a record arrived while waiting for ") + what + ": " + hex(e.data, 32);
          return false;
        case WireEvent::Error: error = e.message; return false;
      }
      if (!write_error_.empty()) {
        error = write_error_;
        return false;
      }
    }
    if (done()) return true;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      error = std::string("timed out waiting for ") + what;
      return false;
    }
    std::string perr;
    Wait w = pump(static_cast<int>(left), perr);
    if (w == Wait::Closed) {
      error = std::string("the terminal closed the connection while the host waited for ") + what;
      return false;
    }
    if (w == Wait::Error) {
      error = perr;
      return false;
    }
  }
}

bool Session::ask_him(uint8_t o, std::string& error) {
  if (him_[o]) return true;
  asked_him_[o] = true;
  if (!send_option(tn::DO, o, error)) return false;
  std::string what = std::string("WILL/WONT ") + option_name(o);
  if (!wait_until([&] { return !asked_him_[o]; }, what.c_str(), error)) return false;
  if (!him_[o]) {
    error = std::string("the terminal refused DO ") + option_name(o);
    return false;
  }
  return true;
}

bool Session::ask_us(uint8_t o, std::string& error) {
  if (us_[o]) return true;
  asked_us_[o] = true;
  if (!send_option(tn::WILL, o, error)) return false;
  std::string what = std::string("DO/DONT ") + option_name(o);
  if (!wait_until([&] { return !asked_us_[o]; }, what.c_str(), error)) return false;
  if (!us_[o]) {
    error = std::string("the terminal refused WILL ") + option_name(o);
    return false;
  }
  return true;
}

bool Session::negotiate(bool new_environ, const Bytes& ibmrseed,
                        const std::function<bool(std::string_view)>& accept_type, Negotiation& out,
                        std::string& error) {
  want_env_ = new_environ;
  // Waits for a subnegotiation of option `o`; returns it without the option byte.
  auto wait_sub = [&](uint8_t o, Bytes& body) -> bool {
    std::string what = std::string("SB ") + option_name(o) + " IS";
    size_t seen = 0;
    bool found = false;
    auto done = [&] {
      for (; seen < subs_.size(); ++seen) {
        if (!subs_[seen].empty() && subs_[seen][0] == o && subs_[seen].size() >= 2 &&
            subs_[seen][1] == tn::IS) {
          body.assign(subs_[seen].begin() + 2, subs_[seen].end());
          found = true;
          ++seen;
          return true;
        }
      }
      return false;
    };
    return wait_until(done, what.c_str(), error) && found;
  };

  if (!ask_him(tn::OPT_TTYPE, error)) return false;

  if (new_environ) {
    // RFC 2877/4777: the device name and the other settings come first.
    asked_him_[tn::OPT_NEW_ENVIRON] = true;
    if (!him_[tn::OPT_NEW_ENVIRON]) {
      if (!send_option(tn::DO, tn::OPT_NEW_ENVIRON, error)) return false;
      if (!wait_until([&] { return !asked_him_[tn::OPT_NEW_ENVIRON]; }, "WILL/WONT NEW-ENVIRON", error))
        return false;
    }
    asked_him_[tn::OPT_NEW_ENVIRON] = false;
    if (him_[tn::OPT_NEW_ENVIRON]) {
      Bytes sb{tn::IAC, tn::SB, tn::OPT_NEW_ENVIRON, tn::SEND};
      if (!ibmrseed.empty()) {
        sb.push_back(tn::ENV_USERVAR);
        env_put(sb, Bytes{'I', 'B', 'M', 'R', 'S', 'E', 'E', 'D'});
        env_put(sb, ibmrseed);
      }
      sb.push_back(tn::ENV_VAR);
      sb.push_back(tn::ENV_USERVAR);
      Bytes framed;
      for (size_t i = 0; i < sb.size(); ++i) {
        framed.push_back(sb[i]);
        if (i >= 3 && sb[i] == tn::IAC) framed.push_back(tn::IAC);
      }
      framed.push_back(tn::IAC);
      framed.push_back(tn::SE);
      if (!send_bytes(framed, error)) return false;
      Bytes body;
      if (!wait_sub(tn::OPT_NEW_ENVIRON, body)) return false;
      // VAR|USERVAR name [VALUE value] ..., ESC quoting the next byte.
      std::string name, value;
      bool in_value = false, have = false, esc = false;
      uint8_t kind = tn::ENV_VAR;
      auto flush = [&] {
        if (have) out.env[std::string(kind == tn::ENV_VAR ? "VAR " : "USERVAR ") + name] = value;
        name.clear();
        value.clear();
        in_value = false;
        have = false;
      };
      for (uint8_t b : body) {
        if (esc) {
          (in_value ? value : name) += static_cast<char>(b);
          esc = false;
        } else if (b == tn::ENV_ESC) {
          esc = true;
        } else if (b == tn::ENV_VAR || b == tn::ENV_USERVAR) {
          flush();
          have = true;
          kind = b;
        } else if (b == tn::ENV_VALUE) {
          in_value = true;
        } else if (have) {
          (in_value ? value : name) += static_cast<char>(b);
        }
      }
      flush();
    }
  }

  Bytes ask{tn::IAC, tn::SB, tn::OPT_TTYPE, tn::SEND, tn::IAC, tn::SE};
  if (!send_bytes(ask, error)) return false;
  Bytes type;
  if (!wait_sub(tn::OPT_TTYPE, type)) return false;
  out.terminal_type.assign(type.begin(), type.end());
  if (!accept_type(out.terminal_type)) {
    error = "terminal type '" + out.terminal_type + "' is not accepted";
    return false;
  }
  if (opt_.log) std::fprintf(opt_.log, "%s: terminal type %s\n", name_, out.terminal_type.c_str());

  if (!ask_him(tn::OPT_EOR, error) || !ask_us(tn::OPT_EOR, error) || !ask_him(tn::OPT_BINARY, error) ||
      !ask_us(tn::OPT_BINARY, error))
    return false;
  return true;
}

bool Session::send_records(const std::vector<Bytes>& records, size_t piece, std::string& error) {
  Bytes all;
  for (const Bytes& r : records) {
    Bytes f = frame_record(r);
    all.insert(all.end(), f.begin(), f.end());
  }
  if (piece == 0 || piece >= all.size()) return send_bytes(all, error);
  for (size_t i = 0; i < all.size(); i += piece) {
    size_t n = std::min(piece, all.size() - i);
    if (!write_all(all.data() + i, n, error)) return false;
    // A pause lets each piece reach the terminal as a read of its own.
    if (i + n < all.size()) std::this_thread::sleep_for(std::chrono::milliseconds(15));
  }
  return true;
}

Session::Wait Session::next_record(Bytes& record, int timeout_ms, std::string& error) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    while (next_event_ < events_.size()) {
      WireEvent& e = events_[next_event_++];
      switch (e.kind) {
        case WireEvent::Option: handle_option(e); break;
        case WireEvent::Subneg: late_subneg(e.data); break;
        case WireEvent::Command: break;
        case WireEvent::Error: error = e.message; return Wait::Error;
        case WireEvent::Record:
          ++records_in_;
          record = std::move(e.data);
          return Wait::Record;
      }
      if (!write_error_.empty()) {
        error = write_error_;
        return Wait::Error;
      }
    }
    // Keep the event list from growing over a long session.
    events_.clear();
    next_event_ = 0;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return Wait::Timeout;
    Wait w = pump(static_cast<int>(left), error);
    if (w == Wait::Closed || w == Wait::Error) return w;
  }
}

}  // namespace host5250
