// imgpeer: the printer terminal's image client, as far as a test or a person
// needs it: it opens one end of a serial line (a tty), wakes the image
// server, sends requests and checks every answer's framing, checksum and
// content. Written from the link's description alone (device_link.h).
//
//   imgpeer TTY STEP...      runs the steps in order (each argument one step,
//                            e.g. "R 315 sector.bin"), ends at the first failure
//   imgpeer TTY -            reads the steps from standard input, one a line,
//                            and goes on after a failure
//
// Each step prints one line: the answer, or "error: WHY".
//   wake                     0xDA; expects the chunked frame "%"
//   A RATE                   new line rate                       -> "a"
//   B                        parameter block                     -> "b HEX"
//   C                        status byte                         -> "c N"
//   D | U | W | X            done, unlock, W, exit               -> "d" "u" "e 12" "x"
//   R N [FILE]               sector N (into FILE)                -> "r N" or "e CODE"
//   F SUB SIZE [NAME|INDEX]  open a file; SUB is one character, "space" for
//                            " "; a number after M is the index  -> "f SUB SIZE NAME" or "e CODE"
//   P N [FILE]               block N (appended to FILE)          -> "p N COUNT" or "e CODE"
//   readdisk FILE            B, then every sector by R into FILE -> "readdisk SECTORS"
//   readfile SUB SIZE FILE [NAME|INDEX]
//                            F, then every block by P into FILE  -> "readfile BYTES"
//   frame LEN LETTER         a request of LEN payload bytes (letter, zeros,
//                            checksum)                           -> "acks N" then its answer or "none"
//   badsum LETTER            a request with a wrong checksum     -> "none" when nothing answers
//   raw HEX                  bytes as they are                   -> "sent"
//   quiet MS                 expects no byte for MS              -> "quiet"
//   sleep MS                 waits (for a person watching)       -> "slept"
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "device_link.h"
#include "platform/files.h"
#include "platform/received_file.h"
#include "tool_cli.h"

namespace {

constexpr const char* kUsage = "usage: imgpeer TTY STEP... | imgpeer TTY -\n";

using imgpeer::Answer;
using imgpeer::DeviceLink;

constexpr int kAnswerMs = 5000;
constexpr int kUnlockMs = 120000;  // a person types the password meanwhile

// The step's line for a file it could not write.
std::string unwritten(const std::string& file, const std::error_code& why) {
  return "error: cannot write " + file + ": " + why.message();
}

std::string hex(const std::vector<uint8_t>& v, size_t from = 0) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = from; i < v.size(); ++i) {
    s += digits[v[i] >> 4];
    s += digits[v[i] & 15];
  }
  return s;
}

bool parse_number(const std::string& s, uint32_t& out) {
  unsigned v = 0;
  if (!toolcli::parse_number(s, 0, 0xFFFFFFFF, v, true)) return false;
  out = v;
  return true;
}

class Peer {
 public:
  explicit Peer(DeviceLink& link) : link_(link) {}

  // Runs one step; returns its line (starting "error: " on a failure).
  std::string step(const std::vector<std::string>& w);

 private:
  std::optional<Answer> ask(const std::vector<uint8_t>& request, int ms = kAnswerMs) {
    if (!link_.send_request(request)) return std::nullopt;
    return link_.read_answer(ms, request[0] == 'P');
  }
  std::string error() { return "error: " + link_.error(); }
  // "e CODE" for an error answer, else empty.
  static std::string error_answer(const Answer& a) {
    if (a.payload.size() == 3 && a.payload[0] == 'e') return "e " + std::to_string(imgpeer::get16(a.payload, 1));
    return {};
  }
  std::string simple(char letter, char answer, int ms = kAnswerMs);
  std::string open_file(const std::vector<std::string>& w, size_t at, uint32_t* size);
  std::string read_sector(uint32_t n, std::vector<uint8_t>* data);
  std::string read_block(uint32_t n, std::vector<uint8_t>* data);

  DeviceLink& link_;
};

std::string Peer::simple(char letter, char answer, int ms) {
  auto a = ask({uint8_t(letter)}, ms);
  if (!a) return error();
  if (std::string e = error_answer(*a); !e.empty()) return e;
  if (a->plain || a->payload != std::vector<uint8_t>{uint8_t(answer)})
    return "error: answer " + hex(a->payload) + " to " + std::string(1, letter);
  return std::string(1, answer);
}

std::string Peer::read_sector(uint32_t n, std::vector<uint8_t>* data) {
  std::vector<uint8_t> req{'R'};
  imgpeer::put32(req, n);
  auto a = ask(req);
  if (!a) return error();
  if (std::string e = error_answer(*a); !e.empty()) return e;
  if (a->plain || a->payload.size() != 513 || a->payload[0] != 'r') return "error: bad sector answer " + hex(a->payload);
  if (data) data->assign(a->payload.begin() + 1, a->payload.end());
  return "r " + std::to_string(n);
}

std::string Peer::read_block(uint32_t n, std::vector<uint8_t>* data) {
  std::vector<uint8_t> req{'P'};
  imgpeer::put32(req, n);
  auto a = ask(req);
  if (!a) return error();
  if (std::string e = error_answer(*a); !e.empty()) return e;
  const auto& p = a->payload;
  if (!a->plain) return "error: a block answer in the chunked form";
  if (p.size() < 7 || p[0] != 'p') return "error: bad block answer " + hex(p);
  if (imgpeer::get32(p, 1) != n) return "error: block " + std::to_string(imgpeer::get32(p, 1)) + " for " + std::to_string(n);
  const uint32_t count = imgpeer::get16(p, 5);
  if (p.size() != 7 + count) return "error: count " + std::to_string(count) + " with " + std::to_string(p.size() - 7) + " bytes";
  if (data) data->assign(p.begin() + 7, p.end());
  return "p " + std::to_string(n) + " " + std::to_string(count);
}

std::string Peer::open_file(const std::vector<std::string>& w, size_t at, uint32_t* size) {
  if (w.size() < at + 2) return "error: F SUB SIZE [NAME|INDEX]";
  const char sub = w[at] == "space" ? ' ' : w[at].size() == 1 ? w[at][0] : 0;
  uint32_t block = 0;
  if (!sub || !parse_number(w[at + 1], block) || block > 0xFFFF) return "error: bad sub-letter or block size";
  std::vector<uint8_t> req{'F', uint8_t(sub)};
  imgpeer::put16(req, block);
  if (w.size() > at + 2) {
    uint32_t index = 0;
    if (sub == 'M' && parse_number(w[at + 2], index) && index < 256) {
      req.push_back(uint8_t(index));
    } else {
      req.insert(req.end(), w[at + 2].begin(), w[at + 2].end());
      req.push_back(0);
    }
  } else {
    req.push_back(0);
  }
  auto a = ask(req);
  if (!a) return error();
  if (std::string e = error_answer(*a); !e.empty()) return e;
  const auto& p = a->payload;
  if (a->plain || p.size() < 7 || p[0] != 'f' || p.back() != 0) return "error: bad open answer " + hex(p);
  if (p[1] != uint8_t(sub)) return "error: sub-letter " + hex({p[1]}) + " answered";
  const std::string name(p.begin() + 6, p.end() - 1);
  if (name.find('\0') != std::string::npos || name.size() > 12) return "error: bad short name";
  *size = imgpeer::get32(p, 2);
  return "f " + w[at] + " " + std::to_string(*size) + " " + name;
}

std::string Peer::step(const std::vector<std::string>& w) {
  if (w.empty()) return "error: empty step";
  const std::string& s = w[0];
  uint32_t n = 0;
  if (s == "wake") return link_.wake() ? "wake" : error();
  if (s == "B") {
    auto a = ask({'B'});
    if (!a) return error();
    if (a->plain || a->payload.size() != 26 || a->payload[0] != 'b') return "error: bad parameter block " + hex(a->payload);
    return "b " + hex(a->payload, 1);
  }
  if (s == "C") {
    auto a = ask({'C'});
    if (!a) return error();
    if (a->plain || a->payload.size() != 2 || a->payload[0] != 'c') return "error: bad status " + hex(a->payload);
    return "c " + std::to_string(a->payload[1]);
  }
  if (s == "D") return simple('D', 'd');
  if (s == "U") return simple('U', 'u', kUnlockMs);
  if (s == "W") return simple('W', 'w');
  if (s == "X") return simple('X', 'x');
  if (s == "A" && w.size() == 2 && parse_number(w[1], n)) {
    std::vector<uint8_t> req{'A', 0};
    imgpeer::put32(req, n);
    auto a = ask(req);
    if (!a) return error();
    return a->payload == std::vector<uint8_t>{'a'} ? "a" : "error: bad rate answer " + hex(a->payload);
  }
  if (s == "R" && w.size() >= 2 && parse_number(w[1], n)) {
    std::vector<uint8_t> data;
    std::string line = read_sector(n, &data);
    std::error_code ec;
    if (w.size() > 2 && line[0] == 'r' && !plat::replace_file(w[2], std::span<const uint8_t>(data), ec))
      return unwritten(w[2], ec);
    return line;
  }
  if (s == "P" && w.size() >= 2 && parse_number(w[1], n)) {
    std::vector<uint8_t> data;
    std::string line = read_block(n, &data);
    std::error_code ec;
    if (w.size() > 2 && line[0] == 'p' &&
        !plat::append_file(w[2], std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), ec))
      return unwritten(w[2], ec);
    return line;
  }
  if (s == "F") {
    uint32_t size = 0;
    return open_file(w, 1, &size);
  }
  if (s == "readdisk" && w.size() == 2) {
    auto a = ask({'B'});
    if (!a) return error();
    if (a->payload.size() != 26) return "error: bad parameter block";
    // The total sector count sits at boot-sector offset 19, block offset 8.
    const uint32_t sectors = imgpeer::get16(a->payload, 1 + 8);
    // The image takes the file's name only when every sector arrived.
    plat::ReceivedFile out;
    std::error_code ec;
    if (!out.open(w[1], ec)) return unwritten(w[1], ec);
    for (uint32_t i = 0; i < sectors; ++i) {
      std::vector<uint8_t> data;
      std::string line = read_sector(i, &data);
      if (line[0] != 'r') return line;
      if (!out.write(data.data(), data.size(), ec)) return unwritten(w[1], ec);
    }
    if (!out.commit(ec)) return unwritten(w[1], ec);
    return "readdisk " + std::to_string(sectors);
  }
  if (s == "readfile" && w.size() >= 4) {
    uint32_t size = 0, block = 0;
    std::vector<std::string> f = {"F", w[1], w[2]};
    if (w.size() > 4) f.push_back(w[4]);
    std::string line = open_file(f, 1, &size);
    if (line[0] != 'f') return line;
    parse_number(w[2], block);
    // The file takes its name only when every block arrived.
    plat::ReceivedFile out;
    std::error_code ec;
    if (!out.open(w[3], ec)) return unwritten(w[3], ec);
    uint64_t got = 0;
    for (uint32_t i = 0; block > 0 && got < size; ++i) {
      std::vector<uint8_t> data;
      line = read_block(i, &data);
      if (line[0] != 'p') return line;
      if (!out.write(data.data(), data.size(), ec)) return unwritten(w[3], ec);
      got += data.size();
    }
    if (!out.commit(ec)) return unwritten(w[3], ec);
    return "readfile " + std::to_string(got);
  }
  if (s == "frame" && w.size() == 3 && parse_number(w[1], n) && n >= 2 && n < 70000 && w[2].size() == 1) {
    std::vector<uint8_t> req(n - 1, 0);
    req[0] = uint8_t(w[2][0]);
    int acks = 0;
    const bool sent = link_.send_request(req, false, &acks);
    std::string line = "acks " + std::to_string(acks);
    if (!sent) return line + " none";
    auto a = link_.read_answer(1000);
    return line + (a ? " " + hex(a->payload) : " none");
  }
  if (s == "badsum" && w.size() == 2 && w[1].size() == 1) {
    if (!link_.send_request({uint8_t(w[1][0])}, true)) return error();
    return link_.quiet(1000) ? "none" : "error: a frame with a wrong checksum was answered";
  }
  if (s == "raw" && w.size() == 2 && w[1].size() % 2 == 0) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < w[1].size(); i += 2) bytes.push_back(uint8_t(std::strtoul(w[1].substr(i, 2).c_str(), nullptr, 16)));
    return link_.write_raw(bytes) ? "sent" : error();
  }
  if (s == "quiet" && w.size() == 2 && parse_number(w[1], n)) return link_.quiet(int(n)) ? "quiet" : "error: a byte came";
  if (s == "sleep" && w.size() == 2 && parse_number(w[1], n)) {
    ::usleep(useconds_t(n) * 1000);
    return "slept";
  }
  return "error: unknown step \"" + s + "\"";
}

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> w;
  for (std::string x; in >> x;) w.push_back(x);
  return w;
}

}  // namespace

int main(int argc, char** argv) {
  // A file past the file-size limit is a step that failed.
  plat::ignore_file_size_signal();
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (toolcli::is_help(a)) return toolcli::show_help(kUsage);
    // imgpeer has no options: a word that begins with "--" is none of its
    // words (a step is a letter or a word, "-" standard input).
    if (a.rfind("--", 0) == 0) return toolcli::usage_error("imgpeer", toolcli::bad_word(a), kUsage);
  }
  if (argc < 3) return toolcli::usage_error("imgpeer", argc < 2 ? "no TTY named" : "no STEP given", kUsage);
  DeviceLink link(argv[1]);
  if (!link.ok()) {
    std::fprintf(stderr, "imgpeer: %s\n", link.error().c_str());
    return 2;
  }
  Peer peer(link);
  if (std::string(argv[2]) == "-") {
    std::string line;
    int failures = 0;
    while (std::getline(std::cin, line)) {
      auto w = words(line);
      if (w.empty() || w[0][0] == '#') continue;
      const std::string out = peer.step(w);
      failures += out.rfind("error: ", 0) == 0;
      std::printf("%s\n", out.c_str());
      std::fflush(stdout);
    }
    return failures ? 1 : 0;
  }
  // Arguments: each one step, its words separated by spaces.
  std::vector<std::vector<std::string>> steps;
  for (int i = 2; i < argc; ++i) steps.push_back(words(argv[i]));
  for (const auto& w : steps) {
    const std::string out = peer.step(w);
    std::printf("%s\n", out.c_str());
    std::fflush(stdout);
    if (out.rfind("error: ", 0) == 0) return 1;
  }
  return 0;
}
