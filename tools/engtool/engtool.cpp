// engtool: developer and support tool for the host session engine.
//
//   engtool tip frames [--mode N] HEX
//       lists the frames of a message to the terminal, one line each:
//       command letter, sub-letter ("-" for none), name and fields.
//   engtool tip reply [--mode N] [--ext] HEX
//       decodes a terminal reply with tip_decode (binary form unless
//       --mode 0; --ext takes the extended get return).
//   engtool log rotate [--limit N] [--lines N] [--step MS] [--dir DIR]
//       writes N lines through the debug log on a simulated clock that
//       advances STEP ms a line, and shows how the log file rotates.
//
// `engtool --help` (also after a sub-command) prints the usage on standard
// output. A file argument that cannot be read is named with the reason. The
// files it writes go through the platform's replacement (host_files.h), and
// SIGXFSZ is set aside: a write past the file-size limit fails with its
// cause named and leaves the old file whole.
// Exit codes: 0 done, 1 the input was refused or malformed (or a file could
// not be read), 2 usage; `cfg dump` counts errors instead (see cfg_cmd.cpp).
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dblog.h"
#include "quoted.h"
#include "eng_services.h"
#include "host_files.h"
#include "platform/files.h"
#include "tip.h"
#include "tool_cli.h"

namespace {

// Turns the command words into one run of one command: names found in kSubCommands go to their own
// handler with the words that follow, while tip and log are carried out by functions here. For
// tip, the hexadecimal words become bytes, which are then printed either as escape commands, as
// binary frames through describe, or as one decoded reply. For log, demo_services stands between
// the debug log and the computer, so that time moves only when the loop or a sleep moves it. That
// object has to be installed before the log is opened and taken out again before it goes out of
// scope. The text below is shared by usage errors and by the help output.
constexpr const char* kUsage =
    "usage: engtool tip frames [--mode N] HEX\n"
    "       engtool tip reply [--mode N] [--ext] HEX\n"
    "       engtool log rotate [--limit N] [--lines N] [--step MS] [--dir DIR]\n"
    "       engtool cfg dump FILE.cf [--emul 5250|3270|vt]\n"
    "       engtool setup --cf FILE.cf --version V [--cfk FILE.cfk]\n"
    "       engtool tn --host H --port P --ttype T [--env-dir DIR] [--send TEXT]\n"
    "       engtool tnenv DIR KEY\n"
    "       engtool vt --emul 100|220|92 [--rows R --cols C] < STREAM\n"
    "       engtool 5250 replay FILE.rec\n"
    "       engtool 3270 replay FILE [--lxe] [--type TEXT --key NAME] [--trace N [--log F]]\n"
    "       engtool 3270 scn IN.scn OUT.scn\n"
    "       engtool 3270 session --host H --port P [--tn3270e] [--type TEXT --key NAME]\n"
    "                            [--script F.cmd --input TEXT...] [--time S] [--trace N [--log F]]\n"
    "       engtool stp OLD NEW [--fw LEVEL] [--size ROWSxCOLS] ...\n"
    "       engtool tsf FILE.tsf [--detail N]\n"
    "       engtool script FILE.cmd --fake-emul | sdc FILE.sdc | scanedit RULES.sce DATA\n"
    "       engtool scanmap MAP.sdm DATA | prt ...\n"
    "       engtool scn FILE.scn\n"
    "       engtool --help\n"
    "File arguments are paths of this computer.\n";

int usage(const std::string& what) { return toolcli::usage_error("engtool", what, kUsage); }

// Blanks and colons are dropped first, so "1B 44", "1B:44" and "1B44" all give the bytes 27 and
// 68. On a bad digit the bytes converted so far stay in out, so a caller must not use out after
// false.
bool parse_hex(const std::string& in, std::vector<uint8_t>& out) {
  std::string h;
  for (char c : in)
    if (!std::isspace(static_cast<unsigned char>(c)) && c != ':') h += c;
  if (h.size() % 2 != 0) return false;
  for (size_t i = 0; i < h.size(); i += 2) {
    // Both characters are tested before std::stoi sees them, because stoi throws on text without
    // digits and would take a pair such as "+5" as a number.
    if (!std::isxdigit(static_cast<unsigned char>(h[i])) || !std::isxdigit(static_cast<unsigned char>(h[i + 1])))
      return false;
    out.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
  }
  return true;
}

std::string quoted(const uint8_t* p, size_t n) { return quoted_bytes(p, n); }

std::string bytes_list(const uint8_t* p, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += (i ? " " : "") + std::to_string(p[i]);
  return s;
}

// Each case checks the parameter count before it reads a parameter, and returns a finished line
// when the shape fits. A known letter with a count that does not fit breaks out of the switch and
// gets the generic line at the end, so a malformed frame is still listed.
std::string describe(const tip_frame_view& f) {
  const uint8_t* p = f.params;
  const size_t n = static_cast<size_t>(f.len);
  const char L = static_cast<char>(f.letter);
  auto head = [&](const char* sub, const char* name) { return std::string(1, L) + " " + sub + " " + name; };
  // The sub-letter is the first parameter byte. Cases that use it print the remaining parameters
  // from p + 1, so that byte is not shown twice.
  auto sub_of = [&]() { return n ? std::string(1, static_cast<char>(p[0])) : std::string("-"); };
  char b[160];
  switch (L) {
    case 'A':
      if (n >= 1 && p[0] == 'A') return head("A", "reset");
      if (n >= 1 && p[0] == 'B') return head("B", "echo") + " payload=" + quoted(p + 1, n - 1);
      break;
    case 'B':
      if (n >= 1) {
        std::string s = head("-", "bell") + " count=" + std::to_string(p[0]);
        if (n >= 2) s += " mode=" + std::to_string(p[1]);
        if (n >= 3) s += " pause=" + std::to_string(p[2]);
        return s;
      }
      break;
    case 'C':
      if (n == 0) return head("-", "clear");
      if (n == 1) return head("-", "clear") + " attr=" + std::to_string(p[0]);
      if (n == 4 || n == 5) {
        std::snprintf(b, sizeof b, " top=%d left=%d bottom=%d right=%d", p[0], p[1], p[2], p[3]);
        std::string s = head("-", "clear-area") + b;
        if (n == 5) s += " attr=" + std::to_string(p[4]);
        return s;
      }
      break;
    case 'D':
      if (n == 0) return head("-", "print-end");
      return head("-", "print-data") + " bytes=" + std::to_string(n) + " data=" + quoted(p, n);
    case 'E':
      if (n == 0) return head("-", "barcodes-clear");
      // This test has to come before the general one: 7 parameters also satisfy (7 - 5) % 2 == 0
      // and would be listed as a five-byte record with one pair.
      if (n == 7 && p[0] == 41) return head("-", "barcodes-short") + " values=" + bytes_list(p + 1, 6);
      // Five record bytes come first and the rest counts in twos, so 9 parameters give pairs=2. An
      // even count is not accepted here.
      if (n >= 5 && (n - 5) % 2 == 0)
        return head("-", "barcodes") + " record=" + bytes_list(p, 5) + " pairs=" + std::to_string((n - 5) / 2);
      break;
    case 'F':
      // The end of the set-up has the same letter as the set-up frames, so it is picked out first;
      // otherwise it would be listed as set-up E with the parameter A.
      if (n == 2 && p[0] == 'E' && p[1] == 'A') return head("E", "setup-end");
      if (n >= 1) return head(sub_of().c_str(), "setup") + " params=" + quoted(p + 1, n - 1);
      break;
    case 'G':
      if (n >= 4) {
        // Bits 0 and 1 work in reverse: when set, they turn echo and auto-enter off. For 84 (0x54)
        // the line shows form 1, mode 1, prompt on, auto-enter on and echo on.
        int flags = p[3];
        std::snprintf(b, sizeof b, " row=%d col=%d len=%d flags=%d (form %d, mode %d, prompt %s, auto-enter %s, echo %s)",
                      p[0], p[1], p[2], flags & 0x7F, (flags >> 2) & 3, (flags >> 4) & 3, flags & 64 ? "on" : "off",
                      flags & 2 ? "off" : "on", flags & 1 ? "off" : "on");
        // Bit 7 selects the longer layout, in which byte 4 is the ext value and the text starts at
        // byte 5; without it the text starts at byte 4. It describes the layout only, which is why
        // the printed flags are masked with 0x7F.
        if (flags & 0x80 && n >= 5)
          return head("-", "get-field-ext") + b + " ext=" + std::to_string(p[4]) + " text=" + quoted(p + 5, n - 5);
        if (n > 4) return head("-", "get-field-text") + b + " text=" + quoted(p + 4, n - 4);
        return head("-", "get-field") + b;
      }
      break;
    case 'H': {
      std::string s = head("-", "key-table") + " entries=" + std::to_string(n / 3);
      // Entries are three bytes long. The bound i + 2 < n leaves out one or two trailing bytes,
      // which agrees with the n / 3 printed as the count.
      for (size_t i = 0; i + 2 < n; i += 3) {
        // The low half of the second byte extends the key number to 12 bits and the high half is
        // the type: bytes 0x2C 0x31 give key 0x12C, which is 300, and type 3.
        std::snprintf(b, sizeof b, " [key=%d type=%d value=%d]", p[i] | ((p[i + 1] & 0x0F) << 8), p[i + 1] >> 4,
                      p[i + 2]);
        s += b;
      }
      return s;
    }
    case 'L':
      return head("-", "end");
    case 'M':
      if (n >= 1) return head("-", "message") + " number=" + std::to_string(p[0]) + " text=" + quoted(p + 1, n - 1);
      break;
    case 'N':
      // The test of n keeps n - 1 from wrapping round to a huge size_t when the frame has no
      // parameters.
      return head(sub_of().c_str(), "lengths") + " values=" + (n ? bytes_list(p + 1, n - 1) : "");
    case 'P':
      if (n >= 2) {
        static const char* attrs[] = {"normal", "reverse", "third", "fourth"};
        // One byte carries both values: the low six bits are the row and the top two index attrs,
        // whose four entries cover all results of the shift. 0x45 gives row 5 and "reverse".
        std::snprintf(b, sizeof b, " row=%d attr=%s col=%d", p[0] & 0x3F, attrs[p[0] >> 6], p[1]);
        std::string s = head("-", "put-text") + b + " text=" + quoted(p + 2, n - 2);
        // The byte 0xFF marks run coding, so the expanded text is added only when one is present.
        // The coded text is printed in either case, and a failed expansion is noted on the line
        // without stopping the listing.
        if (std::memchr(p + 2, 0xFF, n - 2)) {
          uint8_t plain[300 * 255];
          int k = tip_rle_decode(p + 2, n - 2, plain, sizeof plain);
          s += k >= 0 ? " expanded=" + quoted(plain, static_cast<size_t>(k)) : " (bad run coding)";
        }
        return s;
      }
      break;
    case 'Q':
      return head("-", "query");
    case 'R':
      return head("-", "record") + " bytes=" + std::to_string(n);
    case 'S':
      if (n >= 1) return head(sub_of().c_str(), p[0] == 'R' ? "restore-screen" : p[0] == 'S' ? "save-screen" : "screen");
      break;
    case 'T':
      return head("-", "clock") + " text=" + quoted(p, n);
    case 'J':
      return head("-", "ignored") + " bytes=" + std::to_string(n);
    case 'X': case 'Y': case 'Z':
      if (n >= 1) {
        std::string s = head(sub_of().c_str(), "setup");
        // The bytes after the sub-letter are shown as text only if each is printable (32 to 126).
        // A single other byte switches the whole list to decimal numbers, and a frame with just
        // the sub-letter shows neither.
        bool text = n > 1;
        for (size_t i = 1; i < n; ++i)
          if (p[i] < 32 || p[i] >= 127) text = false;
        if (text) return s + " text=" + quoted(p + 1, n - 1);
        if (n > 1) return s + " bytes=" + bytes_list(p + 1, n - 1);
        return s;
      }
      break;
    default:
      break;
  }
  // Reached by unknown letters and by known ones whose parameters did not fit. The range test
  // prints '?' for bytes from 0x80 up whether char is signed or not, since a negative value fails
  // the first half and a large one the second.
  return std::string(1, L >= 32 && L < 127 ? L : '?') + " ? unknown len=" + std::to_string(n) + " bytes=" +
         bytes_list(p, n);
}

// Escape-form messages: ESC, letters, fixed decimal fields, text.
int escape_frames(const std::vector<uint8_t>& m) {
  size_t i = 0;
  // Reads exactly w decimal digits at an absolute offset. It returns -1 if the message ends too
  // soon or a byte is not a digit, so callers test for a negative value and 0 remains a valid
  // field.
  auto num = [&](size_t at, size_t w) -> int {
    if (at + w > m.size()) return -1;
    int v = 0;
    for (size_t k = 0; k < w; ++k) {
      if (!std::isdigit(m[at + k])) return -1;
      v = v * 10 + (m[at + k] - '0');
    }
    return v;
  };
  while (i < m.size()) {
    if (m[i] != TIP_ESC || i + 1 >= m.size()) {
      std::fprintf(stderr, "engtool: no escape command at offset %zu\n", i);
      return 1;
    }
    char c = static_cast<char>(m[i + 1]);
    // The default step covers ESC and the letter, which is enough for commands without fields such
    // as Q and L. Branches that read more must move next themselves, or their fields would be
    // taken for the next command.
    size_t next = i + 2;
    if (c == 'D') {
      int r = num(i + 2, 2), col = num(i + 4, 2), len = num(i + 6, 3);
      // The text length comes from the message itself, so it is checked against the bytes that
      // remain before the text is touched. ESC D 05 10 003 ABC, written without blanks, has seven
      // digits after the letter, text at i + 9 and the next command at i + 12.
      if (r < 0 || col < 0 || len < 0 || i + 9 + static_cast<size_t>(len) > m.size()) {
        std::fprintf(stderr, "engtool: truncated ESC D at offset %zu\n", i);
        return 1;
      }
      std::printf("ESC D put-text row=%d col=%d len=%d text=%s\n", r, col, len, quoted(&m[i + 9], len).c_str());
      next = i + 9 + len;
    } else if (c == 'I' || c == 'N') {
      int r = num(i + 2, 2), col = num(i + 4, 2), len = num(i + 6, 3);
      if (r < 0 || col < 0 || len < 0) {
        std::fprintf(stderr, "engtool: truncated ESC %c at offset %zu\n", c, i);
        return 1;
      }
      std::printf("ESC %c get-field%s row=%d col=%d len=%d\n", c, c == 'N' ? "-noecho" : "", r, col, len);
      next = i + 9;
    } else if (c == 'C') {
      std::printf("ESC C clear\n");
      // Up to two bytes after the letter are passed over unread. The limit keeps the offset from
      // going beyond the end when the message stops earlier.
      next = std::min(m.size(), i + 4);
    } else if (c == 'B') {
      int count = num(i + 2, 2);
      if (count < 0) {
        std::fprintf(stderr, "engtool: truncated ESC B at offset %zu\n", i);
        return 1;
      }
      std::printf("ESC B bell count=%d\n", count);
      next = i + 4;
    } else if (c == 'Q') {
      std::printf("ESC Q query\n");
    } else if (c == 'L') {
      std::printf("ESC L end\n");
    } else if (c == 'K' && i + 3 < m.size() && m[i + 2] == 'E') {
      // Two forms share this prefix. Three digits are a key code, so KE013 is code 13 and takes
      // six bytes with the ESC; anything else is a single initial byte, so KEA takes four.
      int code = num(i + 3, 3);
      if (code >= 0) {
        std::printf("ESC KE key code=%d\n", code);
        next = i + 6;
      } else {
        std::printf("ESC KE key initial=%s\n", quoted(&m[i + 3], 1).c_str());
        next = i + 4;
      }
    } else {
      std::printf("ESC %s unknown\n", quoted(&m[i + 1], 1).c_str());
      // The length of an unknown command cannot be told, so everything up to the next ESC is
      // skipped and the listing picks up there. An unknown command therefore does not make the
      // result a failure.
      size_t j = i + 2;
      while (j < m.size() && m[j] != TIP_ESC) ++j;
      next = j;
    }
    i = next;
  }
  return 0;
}

int tip_frames(int mode, const std::vector<uint8_t>& m) {
  // A leading ESC selects the escape form whatever the mode says, so such a message needs no
  // --mode 0.
  if (mode == 0 || (!m.empty() && m[0] == TIP_ESC)) return escape_frames(m);
  size_t off = 0;
  tip_frame_view f;
  int rc;
  while ((rc = tip_next_frame(m.data(), m.size(), &off, &f)) == 1) std::printf("%s\n", describe(f).c_str());
  // The loop ends on 0 at the end of the message and on a negative value for a cut frame. Frames
  // listed before the cut one have already been printed by then.
  if (rc < 0) {
    std::fprintf(stderr, "engtool: frame at offset %zu runs past the end of the message\n", off);
    return 1;
  }
  return 0;
}

// The decoder's result has three outcomes here: negative is a refusal, 1 is the answer to a query
// with the terminal's description, and otherwise r.cmd tells whether a reply was found. The query
// fields are measured with strlen, so they have to end in a zero byte.
int tip_reply_cmd(int mode, bool ext, const std::vector<uint8_t>& m) {
  tip_reply r;
  int rc = tip_decode_mode(m.data(), m.size(), mode, ext, &r);
  if (rc < 0) {
    std::fprintf(stderr, "engtool: reply refused (fields missing or size beyond the message)\n");
    return 1;
  }
  if (rc == 1) {
    auto q = [](const char* t) { return quoted(reinterpret_cast<const uint8_t*>(t), std::strlen(t)); };
    std::printf("query model=%s keyboard=%s version=%s rows=%d cols=%d\n", q(r.model).c_str(),
                q(r.keyboard).c_str(), q(r.version).c_str(), r.rows, r.cols);
    return 0;
  }
  if (r.cmd == 0) {
    std::printf("nothing decoded\n");
    return 0;
  }
  // The same key number may have another name in another mode, hence the table is chosen by mode.
  // An empty name leaves out the parentheses and only the number is printed.
  const char* name = tip_key_name_in(tip_table_for_mode(mode), r.key);
  std::string s = "reply ";
  s += r.cmd;
  s += ' ';
  s += r.cat ? r.cat : '-';
  if (r.cmd == 'G') s += " key=" + std::to_string(r.key) + (*name ? std::string(" (") + name + ")" : "");
  if (r.ext)
    s += " row=" + std::to_string(r.row) + " col=" + std::to_string(r.col) + " flen=" + std::to_string(r.flen);
  // If the decoder gave no data pointer, the start of the message takes its place, so that a null
  // pointer is not passed on to quoted.
  s += " size=" + std::to_string(r.size) + " data=" + quoted(r.data ? r.data : m.data(), static_cast<size_t>(r.size));
  std::printf("%s\n", s.c_str());
  return 0;
}

// Services for the log demonstration: a simulated clock and files below a folder.
class demo_services : public eng_services {
 public:
  explicit demo_services(std::filesystem::path dir) : dir_(std::move(dir)) {}
  uint32_t now = 0;
  // Maps a device path to one below dir_. Backslashes become slashes and leading ones are removed,
  // because joining an absolute path with the / operator would discard dir_: "\logs\rf.log"
  // becomes dir_/logs/rf.log.
  std::filesystem::path file(const char* device_path) const {
    std::string p = device_path;
    for (char& c : p)
      if (c == '\\') c = '/';
    while (!p.empty() && p.front() == '/') p.erase(p.begin());
    return dir_ / p;
  }
  uint32_t ticks_ms() override { return now; }
  // Derived from the same counter as ticks_ms, so both clocks move together: with now at 2500 this
  // is the base plus 2 seconds and 500 ms.
  eng_time wall_time() override { return {1700000000 + now / 1000, static_cast<int>(now % 1000)}; }
  eng_local_tm local_time(int64_t seconds) override {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    // UTC is used so that the result does not depend on the time zone of the computer. struct tm
    // counts years from 1900 and months from 0, hence the two additions.
    gmtime_r(&t, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
  }
  // Nothing waits here; the simulated clock jumps ahead, so a pause in the log code costs no real
  // time.
  void sleep_ms(uint32_t ms) override { now += ms; }
  std::string program_folder() override { return "\\"; }
  std::FILE* open_file(const char* device_path, const char* mode) override {
    auto p = file(device_path);
    std::error_code ec;
    // An error here is not reported separately: if the folder could not be made, opening the file
    // below it fails too.
    std::filesystem::create_directories(p.parent_path(), ec);
    return host_open(p.c_str(), mode);
  }
  int stat_file(const char* device_path, int64_t* size) override {
    std::error_code ec;
    auto n = std::filesystem::file_size(file(device_path), ec);
    if (ec) return -1;
    *size = static_cast<int64_t>(n);
    return 0;
  }
  int remove_file(const char* device_path) override {
    std::error_code ec;
    // std::filesystem::remove returns false for a file that does not exist, so that case gives -1
    // as well as a real error.
    return std::filesystem::remove(file(device_path), ec) ? 0 : -1;
  }
  bool terminal_id(eng_terminal_id*) override { return false; }
  bool own_ipv4(uint8_t*) override { return false; }
  bool own_mac(uint8_t*) override { return false; }
  int console_font_size() override { return 0; }
  int send_log_to_peer(int, const char*, size_t) override { return -1; }

 private:
  std::filesystem::path dir_;
};

// A last line without a newline still counts, and a file that cannot be opened gives 0.
size_t count_lines(const std::filesystem::path& p) {
  std::ifstream f(p);
  size_t n = 0;
  for (std::string l; std::getline(f, l);) ++n;
  return n;
}

int log_rotate(int argc, char** argv) {
  int limit = 3, lines = 12;
  long long step = 1000;
  std::string dir;
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    if (a != "--limit" && a != "--lines" && a != "--step" && a != "--dir") return usage("log rotate: " + toolcli::bad_word(a));
    if (i + 1 >= argc) return usage("log rotate: " + a + " needs a value");
    const char* v = argv[++i];
    // Stays true for --dir, whose value is not a number and skips the range check below.
    bool number = true;
    if (a == "--limit") number = toolcli::parse_number(v, 1, INT_MAX, limit);
    else if (a == "--lines") number = toolcli::parse_number(v, 0, INT_MAX, lines);
    else if (a == "--step") number = toolcli::parse_number(v, 0, LONG_MAX, step);
    else dir = v;
    // These limits are only for the message and must be kept equal to the ones passed to
    // parse_number above.
    const long long lo = a == "--limit" ? 1 : 0, hi = a == "--step" ? LONG_MAX : INT_MAX;
    if (!number) return usage("log rotate: " + toolcli::bad_number(a, v, lo, hi));
  }
  // Remembers who made the folder: one created here is deleted at the end, while one named with
  // --dir is left with its log for the user to look at.
  bool own_dir = dir.empty();
  if (own_dir) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "engtool-log-XXXXXX").string();
    // mkdtemp writes the final name over the XXXXXX in place, so it needs a writable copy that
    // ends in a zero byte.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) {
      std::perror("engtool: mkdtemp");
      return 1;
    }
    dir = buf.data();
  }
  demo_services svc(dir);
  eng_set_services(&svc);
  db_set_limit(limit);
  const char* log = "rf.log";
  if (db_init(log, 0) < 0) {
    std::fprintf(stderr, "engtool: cannot open the log in %s\n", dir.c_str());
    return 1;
  }
  std::printf("log %s, limit %d lines, %lld ms between lines\n", svc.file(log).c_str(), limit, step);
  // Holds whether the file was there after the previous line. The rotation message is printed on
  // the change from present to absent, not again for each line while the file stays away.
  bool had = true;
  for (int i = 1; i <= lines; ++i) {
    db_log("demo line %d", i);
    bool has = std::filesystem::exists(svc.file(log));
    if (had && !has) std::printf("rotation at line %d: past the limit, file deleted; lines of the next 5 s are dropped\n", i);
    std::printf("t=%6u ms line %3d: file %s", svc.now, i, has ? "has " : "absent");
    if (has) std::printf("%zu lines", count_lines(svc.file(log)));
    std::printf("\n");
    had = has;
    svc.now += static_cast<uint32_t>(step);
  }
  db_close();
  // svc is a local object, so the engine must let go of it before this function returns. The log
  // is closed first, while the services are still in place.
  eng_set_services(nullptr);
  if (own_dir) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  return 0;
}

}  // namespace

// engtool tn ... (tn_cmd.cpp): the telnet client against a host.
int tn_main(int argc, char** argv);
// engtool tnenv (tn_cmd.cpp).
int tnenv_main(int argc, char** argv);
// engtool vt ... (vt_cmd.cpp): feed a byte stream to the VT/HP emulation.
int vt_main(int argc, char** argv);
// engtool 5250 replay ... (e5250_cmd.cpp): a recorded host stream through the 5250 workstation.
int e5250_main(int argc, char** argv);
// engtool 3270 replay ... (e3270_cmd.cpp): host records through the 3270 data
// stream (--lxe: LDS records first); engtool 3270 scn IN OUT: a capture
// replayed as the test host does and captured again; engtool 3270 session ... (e3270_session.cpp): the desktop build of
// the 3270 session against a host.
int e3270_main(int argc, char** argv);

// engtool cfg dump ... and engtool setup ... (cfg_cmd.cpp).
int cfg_main(int argc, char** argv);
int setup_main(int argc, char** argv);
int stp_main(int argc, char** argv);
int tsf_main(int argc, char** argv);
// engtool script/sdc/scanedit/scanmap/prt ... (script_cmd.cpp).
int script_main(int argc, char** argv);
int sdc_main(int argc, char** argv);
int scanedit_main(int argc, char** argv);
int scanmap_main(int argc, char** argv);
int prt_main(int argc, char** argv);
// engtool scn (scn_cmd.cpp).
int scn_main(int argc, char** argv);
// The frame lister, for the other sub-commands.
int tip_frames_main(int mode, const std::vector<uint8_t>& m) { return tip_frames(mode, m); }

// Sub-commands that live in their own files, by their first word.
struct SubCommand {
  const char* name;
  // Gets only the words after the name, so argv[0] is the first argument and not a program name,
  // and argc may be 0. For "5250 replay F", argv[0] is "replay".
  int (*run)(int argc, char** argv);
};
// Searched before tip and log are looked at, so an entry with one of those names would hide the
// built-in command. A new command needs its declaration above, a row here and a line in kUsage.
const SubCommand kSubCommands[] = {
    {"cfg", cfg_main},         {"setup", setup_main},   {"tn", tn_main},
    {"vt", vt_main},           {"5250", e5250_main},    {"3270", e3270_main},
    {"stp", stp_main},
    {"tsf", tsf_main},         {"script", script_main}, {"sdc", sdc_main},
    {"scanedit", scanedit_main}, {"scanmap", scanmap_main}, {"prt", prt_main},
    {"scn", scn_main},         {"tnenv", tnenv_main},
};

namespace {

int engtool_main(int argc, char** argv) {
  if (argc < 2) return usage("no command");
  // Help is tested before the dispatch, so a handler does not see --help as its first word;
  // further along the line it is passed on like any other argument.
  if (toolcli::is_help(argv[1]) || (argc >= 3 && toolcli::is_help(argv[2]))) return toolcli::show_help(kUsage);
  for (const SubCommand& c : kSubCommands)
    if (std::strcmp(argv[1], c.name) == 0) return c.run(argc - 2, argv + 2);
  std::string area = argv[1], cmd = argc >= 3 ? argv[2] : "";
  if (area == "tip" && (cmd == "frames" || cmd == "reply")) {
    int mode = 5;
    bool ext = false;
    // Words that are not options are joined, so the message may be given as one quoted argument or
    // as separate bytes. A byte may even be split between two words, since pairs are formed only
    // after joining.
    std::string hex;
    for (int i = 3; i < argc; ++i) {
      std::string a = argv[i];
      if (a == "--mode" && i + 1 >= argc) return usage("tip " + cmd + ": --mode needs a value");
      if (a == "--mode") {
        const char* v = argv[++i];
        if (!toolcli::parse_number(v, 0, 255, mode)) return usage("tip " + cmd + ": " + toolcli::bad_number(a, v, 0, 255));
      } else if (a == "--ext") ext = true;
      else if (a.size() > 1 && a[0] == '-') return usage("tip " + cmd + ": " + toolcli::bad_word(a));
      else hex += a;
    }
    std::vector<uint8_t> m;
    if (hex.empty() || !parse_hex(hex, m)) return usage("tip " + cmd + ": give the message as hexadecimal bytes");
    return cmd == "frames" ? tip_frames(mode, m) : tip_reply_cmd(mode, ext, m);
  }
  if (area == "log" && cmd == "rotate") return log_rotate(argc - 3, argv + 3);
  if (area == "tip" || area == "log") return usage(area + ": " + (cmd.empty() ? "no command" : "unknown command " + cmd));
  return usage(area[0] == '-' ? toolcli::bad_word(area) : "unknown command " + area);
}

}  // namespace

int main(int argc, char** argv) {
  // A write past the file-size limit fails and is reported; the old file stays.
  plat::ignore_file_size_signal();
  // The dispatch runs inside the guarded call because library calls below it can throw, for
  // instance std::filesystem::temp_directory_path when there is no usable temporary folder.
  return toolcli::run_guarded("engtool", 1, [&] { return engtool_main(argc, argv); });
}
