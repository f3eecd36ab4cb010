// A bad packet in the file transfer ends that transfer, never the session:
// one table of rows for both sides of the over-the-air load.
//
//   server rows  the management server's loader session against a terminal
//                scripted here byte for byte (written from the protocol,
//                not with the codec): a read or write request with a mode
//                text behind its name, an ERROR packet in place of the
//                read request or of an ACK.
//   client rows  the terminal's load client against otapeer, the scripted
//                management server: a DATA packet longer than 516 bytes,
//                more data than announced, names the terminal refuses (a
//                "..", a full path outside its folders, a device, a UNC
//                path, a name longer than the file table's 39 characters)
//                and, beside them, a name of exactly 39 characters that is
//                kept.
// In every row the session goes on after the transfer: the next request is
// answered and the session ends as the server asks.
#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "server_fixture.h"
#include "zeltest/tool_run.h"

namespace servertest {
namespace {

using Bytes = std::vector<uint8_t>;
using sancor::SessionEnd;

Bytes text_bytes(const std::string& s, bool nul = true) {
  Bytes b(s.begin(), s.end());
  if (nul) b.push_back(0);
  return b;
}
Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The terminal's side of a session, byte for byte: a frame is 03, L, a
// code and L - 1 data bytes; transfer packets are a big-endian opcode and
// block number (or error code) and their data or text.
class RawTerminal {
 public:
  explicit RawTerminal(int fd) : fd_(fd) {}
  ~RawTerminal() { ::close(fd_); }

  // `n` bytes, waiting for each piece as long as the test may; nullopt when the
  // connection closed or nothing came.
  std::optional<Bytes> read(size_t n) {
    while (in_.size() < n) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, zeltest::patience_ms()) <= 0) return std::nullopt;
      uint8_t buf[2048];
      ssize_t r = ::recv(fd_, buf, sizeof buf, 0);
      if (r <= 0) return std::nullopt;
      in_.insert(in_.end(), buf, buf + r);
    }
    Bytes out(in_.begin(), in_.begin() + long(n));
    in_.erase(in_.begin(), in_.begin() + long(n));
    return out;
  }
  // A whole request frame: its code and data.
  std::optional<std::pair<uint8_t, Bytes>> frame() {
    auto head = read(3);
    if (!head || (*head)[0] != 3 || (*head)[1] == 0) return std::nullopt;
    auto data = read(size_t((*head)[1]) - 1);
    if (!data) return std::nullopt;
    return std::make_pair((*head)[2], *data);
  }
  void send(const Bytes& b) { ::send(fd_, b.data(), b.size(), MSG_NOSIGNAL); }
  void answer(uint8_t code, const Bytes& data) {
    Bytes f{3, uint8_t(1 + data.size()), code};
    f.insert(f.end(), data.begin(), data.end());
    send(f);
  }

 private:
  int fd_;
  Bytes in_;
};

// Block number `n` of a DATA or ACK packet header.
Bytes header(uint16_t opcode, uint16_t n) { return {uint8_t(opcode >> 8), uint8_t(opcode), uint8_t(n >> 8), uint8_t(n)}; }

class OtaBadPacketTest : public ServerTest {};

TEST_F(OtaBadPacketTest, SessionGoesOnPastABadPacket) {
  // The server's session: one group, no document, program files off, so
  // that velmar.srv (1024 bytes, older than the terminal says it has
  // nothing) is the one file it sends.
  AddGroup("Only");
  settings_.ProgramFiles = false;
  std::string list(1024, 'v');
  for (size_t i = 0; i < list.size(); ++i) list[i] = char('a' + i % 26);
  Home("velmar.srv", list);
  Age("velmar.srv", 3600);

  // The client's files, served by otapeer from its folder.
  const fs::path peerFolder = root_ / "peer";
  fs::create_directories(peerFolder);
  std::string f1500(1500, 0), f600(600, 0);
  for (size_t i = 0; i < f1500.size(); ++i) f1500[i] = char(i * 7);
  for (size_t i = 0; i < f600.size(); ++i) f600[i] = char(i * 13);
  zeltest::write_text(peerFolder / "f1500", f1500);
  zeltest::write_text(peerFolder / "f600", f600);
  const std::string name39 = std::string(36, 'n') + ".cf", name40 = std::string(37, 'n') + ".cf";

  enum Side { server, client };
  enum How { rrq_mode, wrq_mode, error_for_rrq, error_for_ack };
  struct Row {
    const char* what;
    Side side;
    // server rows
    How how = rrq_mode;
    std::vector<size_t> blocks;  // DATA sizes the terminal saw, in order
    const char* line = nullptr;  // in the server's log
    bool served = false;         // velmar.srv counted as served
    // client rows: otapeer's serve step and whether the file is kept
    std::string serve;
    std::string kept;  // the name that lands in the flash folder; empty: none
    std::string kept_content;
  };
  const Row rows[] = {
      {"server: read request with a mode text behind its name", server, rrq_mode, {512, 512, 0}, nullptr, true, "",
       "", ""},
      {"server: write request with a mode text", server, wrq_mode, {}, nullptr, false, "", "", ""},
      {"server: ERROR in place of the read request", server, error_for_rrq, {},
       "tftp error from terminal: 2 Access violation.", false, "", "", ""},
      {"server: ERROR in place of the first ACK", server, error_for_ack, {512},
       "tftp error from terminal: 3 Disk full or allocation exceeded.", false, "", "", ""},
      {"client: DATA packet longer than 516 bytes", client, {}, {}, nullptr, false, "big.cf f1500 oversize=1 code=4",
       "", ""},
      {"client: DATA packet longer than 516 bytes in the middle", client, {}, {}, nullptr, false,
       "mid.cf f1500 oversize=2 code=4", "", ""},
      {"client: more data than announced", client, {}, {}, nullptr, false, "more.cf f600 size=550 refuse=2 code=3", "",
       ""},
      {"client: a name with ..", client, {}, {}, nullptr, false, "\"..\\\\up.cf\" f600 refused=2", "", ""},
      {"client: a full path outside the terminal's folders", client, {}, {}, nullptr, false,
       "\"\\\\Windows\\\\win.cf\" f600 refused=2", "", ""},
      {"client: a device", client, {}, {}, nullptr, false, "COM1: f600 refused=2", "", ""},
      {"client: a UNC path", client, {}, {}, nullptr, false, "\"\\\\\\\\host\\\\share\\\\x.cf\" f600 refused=2", "",
       ""},
      {"client: a name of 40 characters", client, {}, {}, nullptr, false, name40 + " f600 refused=2", "", ""},
      {"client: a name of 39 characters is kept", client, {}, {}, nullptr, false, name39 + " f600", name39, f600},
  };

  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.side == server) {
      Listener l(loop_addr(4));
      SessionEnd end = SessionEnd::unknown;
      std::vector<std::string> served;
      std::thread th([&] {
        int fd = l.accept();
        sancor::CLoaderSession s(fd, Context());
        end = s.RunLoaderSession();
        served = s.served();
        ::close(fd);
      });
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(l.port);
      a.sin_addr.s_addr = inet(l.address);
      ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
      RawTerminal t(fd);
      std::vector<size_t> blocks;
      std::vector<uint8_t> codes;  // the requests, in order
      std::string fault;           // what did not come as the protocol says
      while (fault.empty()) {
        auto f = t.frame();
        if (!f) {
          fault = "no whole frame where a request was due";
          break;
        }
        const auto& [code, data] = *f;
        codes.push_back(code);
        if (code == 3) {
          t.answer(code, {2, 0, 0x5e, 7, 7, 7});
        } else if (code == 4) {
          t.answer(code, join({text_bytes("M"), text_bytes("T"), text_bytes("R"), text_bytes("5250")}));
        } else if (code == 8) {
          // velmar.srv is missing, every other file newer than any desktop.
          const bool velmar = std::string(data.begin(), data.end()) == std::string("velmar.srv") + '\0';
          t.answer(code, join({text_bytes(velmar ? "000000000000" : "235959123168"), text_bytes(velmar ? "0" : "1")}));
        } else if (code == 20) {
          t.answer(code, {10, 1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
        } else if (code == 18 || code == 19) {
          t.answer(code, {1});
        } else if (code == 10) {
          t.answer(code, {0});
          break;
        } else if (code == 9) {
          // kind 1, size 1024, "velmar.srv", NUL
          if (data != join({{1, 0, 0, 0, 0, 4, 0, 0}, text_bytes("velmar.srv")})) {
            fault = "an unexpected FileUpdateRequest";
            break;
          }
          if (row.how == rrq_mode || row.how == wrq_mode) {
            t.send(join({{0, uint8_t(row.how == rrq_mode ? 1 : 2)}, text_bytes("velmar.srv"), text_bytes("octet")}));
          } else if (row.how == error_for_rrq) {
            t.send(join({{0, 5, 0, 2}, text_bytes("Access violation.")}));
            continue;
          } else {
            t.send(join({{0, 1}, text_bytes("velmar.srv")}));
          }
          if (row.how == wrq_mode) {
            const Bytes want = join({{0, 5, 0, 4}, text_bytes("TFTP write not allowed")});
            auto got = t.read(want.size());
            if (!got || *got != want) fault = "not ERROR 4 for the write request";
            continue;
          }
          size_t left = 1024;
          for (uint16_t blk = 1;; ++blk) {
            auto h = t.read(4);
            if (!h || *h != header(3, blk)) {
              fault = "not DATA block " + std::to_string(blk);
              break;
            }
            const size_t n = std::min<size_t>(512, left);
            auto d = t.read(n);
            if (!d || *d != Bytes(list.begin() + long(1024 - left), list.begin() + long(1024 - left + n))) {
              fault = "block " + std::to_string(blk) + " differs";
              break;
            }
            blocks.push_back(n);
            left -= n;
            if (row.how == error_for_ack) {
              t.send(join({{0, 5, 0, 3}, text_bytes("Disk full or allocation exceeded.")}));
              break;
            }
            t.send(header(4, blk));
            if (n < 512) break;
          }
        } else {
          t.answer(code, {0});
        }
      }
      th.join();
      EXPECT_EQ(fault, "") << Log();
      EXPECT_EQ(end, SessionEnd::normal) << Log();
      EXPECT_EQ(blocks, row.blocks) << "each block once";
      ASSERT_FALSE(codes.empty());
      EXPECT_EQ(codes.back(), 10) << "the session went on to its end";
      EXPECT_EQ(std::count(served.begin(), served.end(), "velmar.srv"), row.served ? 1 : 0);
      if (row.line) {
        EXPECT_NE(Log().find(row.line), std::string::npos) << Log();
      }
      EXPECT_EQ(Log().find("Received incorrect client response"), std::string::npos) << Log();
    } else {
      // The terminal's load client against otapeer: the transfer, then a
      // VersionRequest that must be answered, then the end of the session.
      Terminal term(root_, 9, "Brevann\r\nDemo\r\nLoopback\r\n5250\r\n");
      const std::string address = loop_addr(5);
      const int port = zeltest::free_port();
      zeltest::write_text(peerFolder / "scenario.ota",
                          "accept\nserve " + row.serve + "\nrequest 18\nexpect 03 02 12 01\nend\n");
      zeltest::ToolRun peer(std::getenv("OTAPEER") ? std::getenv("OTAPEER") : "otapeer",
                            {"--bind", address, "--tcp-port", std::to_string(port), "--mac", "02005E000009",
                             "--timeout", zeltest::patience_text(), (peerFolder / "scenario.ota").string()},
                            true);
      std::string out;
      while (auto line = peer.line()) {
        out += *line + "\n";
        if (*line == "ready") break;
      }
      ASSERT_NE(out.find("ready"), std::string::npos) << out;
      std::string texts;
      loader::KavadropContext c = term.context(uint16_t(port));
      c.status = [&](int level, const std::string& t) {
        if (level <= 1) texts += t;
      };
      loader::KavadropClient cl(c);
      cl.ReadFileLists();
      EXPECT_EQ(cl.KavadropSessionRun(inet(address)), 0) << texts;
      while (auto line = peer.line()) out += *line + "\n";
      EXPECT_EQ(peer.wait().value_or(-1), 0) << out << texts;

      // Nothing of a refused file anywhere; a kept one whole and listed.
      std::vector<std::string> names;
      std::error_code ec;
      for (const auto& e : fs::recursive_directory_iterator(root_ / "T9", ec))
        if (e.is_regular_file()) names.push_back(e.path().filename().string());
      std::vector<std::string> want = {"corvala.txt"};
      if (!row.kept.empty()) want.push_back(row.kept);
      std::sort(names.begin(), names.end());
      std::sort(want.begin(), want.end());
      EXPECT_EQ(names, want) << texts;
      EXPECT_EQ(cl.downloaded(), !row.kept.empty());
      if (!row.kept.empty()) {
        EXPECT_EQ(zeltest::read_text(term.flash / row.kept), row.kept_content);
        ASSERT_EQ(cl.table().size(), 1u);
        EXPECT_EQ(cl.table()[0].name, row.kept);
      } else {
        EXPECT_TRUE(cl.table().empty());
      }
      fs::remove_all(root_ / "T9", ec);
    }
  }
}

}  // namespace
}  // namespace servertest
