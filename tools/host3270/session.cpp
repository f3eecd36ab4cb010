// The TN3270 and TN3270E negotiation of host3270 (RFC 1576, RFC 2355) on
// top of host5250's telnet session (option state, record I/O, the trace).
//
// Plain TN3270 follows RFC 1576: TERMINAL-TYPE (a 3278 or 3279 model 2
// type unless the scenario names one), then EOR and BINARY both ways, each
// request answered before the next. TN3270E follows RFC 2355 section 7:
// the host asks for the device type, confirms it with the device name it
// assigns (CONNECT), and settles the functions: the terminal's request is
// granted when it asks for no more than the host supports, else the host
// proposes the common set and the terminal must accept it. BINARY and EOR
// are then in force without negotiation.
#include <algorithm>

#include "host3270.h"

namespace host3270 {

namespace {
using host5250::tn::IAC;
using host5250::tn::SB;
using host5250::tn::SE;

std::string fn_list(const std::vector<uint8_t>& f) {
  static const char* const kNames[] = {"BIND-IMAGE", "DATA-STREAM-CTL", "RESPONSES", "SCS-CTL-CODES", "SYSREQ"};
  std::string s;
  for (uint8_t x : f) {
    if (!s.empty()) s += ' ';
    s += x < 5 ? kNames[x] : std::to_string(x);
  }
  return s.empty() ? "(none)" : s;
}
}  // namespace

bool Session::option_usable(bool his_side, uint8_t o) const {
  if (o == tne::OPT) return want_tn3270e_;
  return host5250::Session::option_usable(his_side, o);
}

void Session::late_subneg(const Bytes& body) {
  if (opt_.log) std::fprintf(opt_.log, "host3270: subnegotiation %s after the negotiation, ignored\n", hex(body, 32).c_str());
}

bool Session::send_sub(const Bytes& body, std::string& error) {
  Bytes b{IAC, SB, tne::OPT};
  for (uint8_t x : body) {
    b.push_back(x);
    if (x == IAC) b.push_back(IAC);
  }
  b.push_back(IAC);
  b.push_back(SE);
  return send_bytes(b, error);
}

bool Session::next_sub(Bytes& body, const char* what, std::string& error) {
  bool found = false;
  auto done = [&] {
    for (; subs_seen_ < subs_.size(); ++subs_seen_) {
      const Bytes& s = subs_[subs_seen_];
      if (s.size() >= 2 && s[0] == tne::OPT) {
        body.assign(s.begin() + 1, s.end());
        ++subs_seen_;
        found = true;
        return true;
      }
    }
    return false;
  };
  return wait_until(done, what, error) && found;
}

bool Session::negotiate3270(const Scenario& sc, Result& out, std::string& error) {
  auto accept = [&](const std::string& t) {
    if (sc.terminal_type.empty()) return is_3270_terminal_type(t);
    return std::equal(t.begin(), t.end(), sc.terminal_type.begin(), sc.terminal_type.end(),
                      [](char a, char b) { return std::toupper(static_cast<unsigned char>(a)) ==
                                                  std::toupper(static_cast<unsigned char>(b)); });
  };
  // RFC 1576, with the terminal type checked as RFC 1647 lists it.
  auto plain = [&] {
    Negotiation n;
    if (!negotiate(false, {}, [&](std::string_view t) { return accept(std::string(t)); }, n, error)) return false;
    out.terminal_type = n.terminal_type;
    return true;
  };
  if (!sc.tn3270e) return plain();

  want_tn3270e_ = true;
  if (!ask_him(tne::OPT, error)) {
    // Refused (answered WONT), not a broken connection.
    if (!sc.plain_fallback || asked_him_[tne::OPT] || him_[tne::OPT]) return false;
    want_tn3270e_ = false;
    error.clear();
    if (opt_.log) std::fprintf(opt_.log, "host3270: TN3270E refused, plain TN3270\n");
    return plain();
  }
  if (!send_sub({tne::SEND, tne::DEVICE_TYPE}, error)) return false;
  Bytes b;
  bool rejected = false;
  for (;;) {
    if (!next_sub(b, "TN3270E DEVICE-TYPE REQUEST", error)) return false;
    if (b.size() < 2 || b[0] != tne::DEVICE_TYPE || b[1] != tne::REQUEST) {
      error = "expected DEVICE-TYPE REQUEST, the terminal sent TN3270E " + hex(b, 16);
      return false;
    }
    // REQUEST <type> [CONNECT <name> | ASSOCIATE <name>]
    size_t i = 2;
    std::string type, name;
    while (i < b.size() && b[i] != tne::CONNECT && b[i] != tne::ASSOCIATE) type += static_cast<char>(b[i++]);
    if (i < b.size()) {
      ++i;
      while (i < b.size()) name += static_cast<char>(b[i++]);
    }
    out.terminal_type = type;
    if (!accept(type)) {
      error = "terminal type '" + type + "' is not accepted";
      return false;
    }
    if (opt_.log)
      std::fprintf(opt_.log, "host3270: DEVICE-TYPE REQUEST %s%s%s\n", type.c_str(), name.empty() ? "" : " name ",
                   name.c_str());
    if (sc.device_reject && !rejected) {
      rejected = true;
      if (!send_sub({tne::DEVICE_TYPE, tne::REJECT, tne::REASON, tne::R_INV_DEVICE_TYPE}, error)) return false;
      continue;
    }
    Bytes is;
    is.reserve(3 + type.size() + sc.device_name.size());
    is.push_back(tne::DEVICE_TYPE);
    is.push_back(tne::IS);
    for (char c : type) is.push_back(static_cast<uint8_t>(c));
    is.push_back(tne::CONNECT);
    for (char c : sc.device_name) is.push_back(static_cast<uint8_t>(c));
    if (!send_sub(is, error)) return false;
    out.device_name = sc.device_name;
    break;
  }
  if (!next_sub(b, "TN3270E FUNCTIONS REQUEST", error)) return false;
  if (b.size() < 2 || b[0] != tne::FUNCTIONS || b[1] != tne::REQUEST) {
    error = "expected FUNCTIONS REQUEST, the terminal sent TN3270E " + hex(b, 16);
    return false;
  }
  std::vector<uint8_t> asked(b.begin() + 2, b.end()), common;
  for (uint8_t f : asked)
    if (std::find(sc.functions.begin(), sc.functions.end(), f) != sc.functions.end()) common.push_back(f);
  if (opt_.log) std::fprintf(opt_.log, "host3270: FUNCTIONS REQUEST %s\n", fn_list(asked).c_str());
  Bytes reply;
  reply.reserve(2 + common.size());
  reply.push_back(tne::FUNCTIONS);
  reply.push_back(common == asked ? tne::IS : tne::REQUEST);
  for (uint8_t f : common) reply.push_back(f);
  if (!send_sub(reply, error)) return false;
  if (common != asked) {
    if (!next_sub(b, "TN3270E FUNCTIONS IS", error)) return false;
    std::vector<uint8_t> got(b.size() >= 2 ? b.begin() + 2 : b.end(), b.end());
    if (b.size() < 2 || b[0] != tne::FUNCTIONS || b[1] != tne::IS || got != common) {
      error = "the terminal did not accept FUNCTIONS " + fn_list(common) + ": TN3270E " + hex(b, 16);
      return false;
    }
  }
  out.functions = common;
  out.tn3270e = tn3270e_ = true;
  // BINARY and EOR are implied by TN3270E (RFC 2355 section 8).
  him_[host5250::tn::OPT_BINARY] = us_[host5250::tn::OPT_BINARY] = true;
  him_[host5250::tn::OPT_EOR] = us_[host5250::tn::OPT_EOR] = true;
  if (opt_.log) std::fprintf(opt_.log, "host3270: TN3270E in force, functions %s\n", fn_list(common).c_str());
  return true;
}

}  // namespace host3270
