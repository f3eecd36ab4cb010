// engtool tn: connects the engine's telnet client to a host, the way the
// desktop programs do (their own socket), and shows what arrives.
//
//   engtool tn --host H --port P --ttype T [--env-dir DIR] [--send TEXT]
//              [--time SECONDS] [--records N] [--debug N] [--log FILE]
//
// It negotiates the options the client knows, answers TERMINAL-TYPE,
// NEW-ENVIRON (from DIR/tnenvcom.cf and DIR/tnenv.cf; without --env-dir there
// are no environment files, so NEW-ENVIRON is refused) and TN3270E, and prints
// every record as hex, as text, and (for IBM terminal types) as EBCDIC text.
// TEXT (C escapes \r \n \t \\ \xHH) is sent as one record after the first
// record from the host. It ends when the host closes the connection or after
// the time limit (default 5 seconds) or after N records, then prints the
// options agreed.
// Exit codes: 0 the session ran, 1 the connection failed, 2 usage.
#include <iconv.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "dblog.h"
#include "eng_services.h"
#include "host_files.h"
#include "quoted.h"
#include "telnet.h"
#include "tnenv.h"
#include "tool_cli.h"

namespace {

// The engine's default services, with the program folder (where the
// environment files live) replaced by a folder of the computer, or by none.
class tn_services final : public eng_services {
 public:
  tn_services(eng_services& base, std::string env_dir) : base_(base), dir_(std::move(env_dir)) {}
  uint32_t ticks_ms() override { return base_.ticks_ms(); }
  eng_time wall_time() override { return base_.wall_time(); }
  eng_local_tm local_time(int64_t s) override { return base_.local_time(s); }
  void sleep_ms(uint32_t ms) override { base_.sleep_ms(ms); }
  void set_log_path(const std::string& p) { log_ = p; }
  std::string program_folder() override { return dir_.empty() ? std::string("\x01none/") : dir_ + "/"; }
  std::FILE* open_file(const char* path, const char* mode) override {
    std::string p = path ? path : "";
    if (p.rfind("\x01none/", 0) == 0) return nullptr;  // no environment files
    // The environment folder and the log file (--log) are paths of this
    // computer, taken as they are.
    if (own_path(p)) return host_open(p.c_str(), mode);
    return base_.open_file(path, mode);
  }
  int stat_file(const char* p, int64_t* size) override {
    if (!own_path(p)) return base_.stat_file(p, size);
    struct stat st;
    if (::stat(p, &st) != 0) return -1;
    if (size) *size = st.st_size;
    return 0;
  }
  int remove_file(const char* p) override { return own_path(p) ? (std::remove(p) == 0 ? 0 : -1) : base_.remove_file(p); }
  bool terminal_id(eng_terminal_id* out) override { return base_.terminal_id(out); }
  bool own_ipv4(uint8_t out[4]) override { return base_.own_ipv4(out); }
  bool own_mac(uint8_t out[6]) override { return base_.own_mac(out); }
  int console_font_size() override { return base_.console_font_size(); }
  int send_log_to_peer(int t, const char* d, size_t n) override { return base_.send_log_to_peer(t, d, n); }

 private:
  bool own_path(const std::string& p) const {
    return (!dir_.empty() && p.rfind(dir_ + "/", 0) == 0) || (!log_.empty() && p == log_);
  }
  eng_services& base_;
  std::string dir_;
  std::string log_;
};

// Why `dir` cannot be the environment folder: stat's errno, or ENOTDIR
// when it is no folder; 0 when it is one.
int env_dir_error(const std::string& dir) {
  struct stat st {};
  return ::stat(dir.c_str(), &st) != 0 ? errno : S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

int tn_usage(const std::string& what) {
  return toolcli::usage_error("engtool tn", what,
                              "usage: engtool tn --host H --port P --ttype T [--env-dir DIR] [--send TEXT]\n"
                              "                  [--time SECONDS] [--records N] [--debug N] [--log FILE]");
}

std::string unescape(const char* s) {
  std::string out;
  for (; *s; ++s) {
    if (*s != '\\' || !s[1]) {
      out += *s;
      continue;
    }
    ++s;
    switch (*s) {
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'x': {
        int v = 0, k = 0;
        while (k < 2 && std::isxdigit(static_cast<unsigned char>(s[1]))) {
          char c = *++s;
          v = v * 16 + (std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10));
          ++k;
        }
        out += static_cast<char>(v);
        break;
      }
      default: out += *s; break;
    }
  }
  return out;
}

std::string printable(const uint8_t* p, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += (p[i] >= 32 && p[i] < 127) ? static_cast<char>(p[i]) : '.';
  return s;
}

// EBCDIC (code page 037) to Latin-1, for showing 3270 and 5250 records.
std::string ebcdic_text(const uint8_t* p, size_t n) {
  iconv_t cd = iconv_open("ISO-8859-1", "IBM037");
  if (cd == reinterpret_cast<iconv_t>(-1)) return "(no EBCDIC table)";
  std::vector<char> in(p, p + n), out(n + 1);
  char* ip = in.data();
  char* op = out.data();
  size_t il = n, ol = n;
  while (il > 0) {
    if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1)) {
      // An unmapped byte: show a dot and go on.
      if (ol == 0) break;
      *op++ = '.';
      --ol;
      ++ip;
      --il;
    }
  }
  iconv_close(cd);
  return printable(reinterpret_cast<const uint8_t*>(out.data()), static_cast<size_t>(op - out.data()));
}

void print_record(int index, const uint8_t* p, int n, bool ibm) {
  std::printf("record %d: %d bytes\n", index, n);
  for (int i = 0; i < n; i += 16) {
    std::printf("  %04X ", i);
    for (int j = i; j < i + 16 && j < n; ++j) std::printf(" %02X", p[j]);
    std::printf("\n");
  }
  std::printf("  text: %s\n", printable(p, static_cast<size_t>(n)).c_str());
  if (ibm) std::printf("  ebcdic: %s\n", ebcdic_text(p, static_cast<size_t>(n)).c_str());
  std::fflush(stdout);
}

const char* onoff(int code, int side) {
  ctn_option_state st;
  if (!ctn_option(code, side, &st)) return "refused";
  return st.state ? "on" : "off";
}

}  // namespace

int tn_main(int argc, char** argv) {
  const char* host = nullptr;
  const char* port = nullptr;
  const char* ttype = nullptr;
  std::string env_dir, send_text, log_path;
  bool have_send = false;
  double seconds = 5;
  int debug = 0;
  int max_records = 0;
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    static const char* const kOptions[] = {"--host", "--port", "--ttype", "--env-dir", "--send",
                                           "--time", "--records", "--debug", "--log"};
    if (std::find_if(std::begin(kOptions), std::end(kOptions), [&](const char* o) { return a == o; }) ==
        std::end(kOptions))
      return tn_usage(toolcli::bad_word(a));
    if (i + 1 >= argc) return tn_usage(a + " needs a value");
    const char* v = argv[++i];
    if (a == "--host") host = v;
    else if (a == "--port") {
      int number = 0;
      if (!toolcli::parse_number(v, 1, 65535, number)) return tn_usage(toolcli::bad_number(a, v, 1, 65535));
      port = v;
    } else if (a == "--ttype") ttype = v;
    else if (a == "--env-dir") env_dir = v;
    else if (a == "--send") send_text = unescape(v), have_send = true;
    else if (a == "--time") {
      if (!toolcli::parse_decimal(v, 0.001, 86400, seconds)) return tn_usage(toolcli::bad_decimal(a, v, 0.001, 86400));
    } else if (a == "--records") {
      if (!toolcli::parse_number(v, 0, INT_MAX, max_records)) return tn_usage(toolcli::bad_number(a, v, 0, INT_MAX));
    } else if (a == "--debug") {
      if (!toolcli::parse_number(v, 0, INT_MAX, debug)) return tn_usage(toolcli::bad_number(a, v, 0, INT_MAX));
    } else log_path = v;
  }
  if (!host || !port || !ttype) return tn_usage("--host, --port and --ttype are needed");
  while (env_dir.size() > 1 && env_dir.back() == '/') env_dir.pop_back();
  if (!env_dir.empty()) {
    if (const int err = env_dir_error(env_dir)) {
      toolcli::file_error("engtool tn", env_dir, std::strerror(err));
      return 2;
    }
  }

  tn_services svc(eng_svc(), env_dir);
  eng_services* prev = eng_set_services(&svc);
  if (!log_path.empty()) {
    svc.set_log_path(log_path);
    if (db_init(log_path.c_str(), 0) < 0) {
      std::fprintf(stderr, "engtool tn: cannot open the log %s (at most 79 characters)\n", log_path.c_str());
      eng_set_services(prev);
      return 2;
    }
    db_hex_on();
  }
  ctn_set_debug(debug);

  int rc = 0;
  if (tn_open(host, port, ttype) != 0) {
    std::printf("tn: connection to %s port %s failed\n", host, port);
    rc = 1;
  } else {
    std::printf("tn: connected to %s port %s as %s (environment key %s)\n", host, port, ctn_ttype(), ctn_env_key());
    std::fflush(stdout);
    bool ibm = std::strncmp(ttype, "IBM-", 4) == 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    int records = 0;
    bool closed = false;
    std::vector<uint8_t> buf(CTN_RECORD_MAX);
    while (std::chrono::steady_clock::now() < end) {
      int r = tn_poll();
      if (r == -1) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      int n = tn_read(buf.data(), static_cast<int>(buf.size()));
      if (r == -2) {
        closed = true;
        break;
      }
      if (n < 0) continue;
      print_record(++records, buf.data(), n, ibm);
      if (have_send && records == 1) {
        int s = tn_write(reinterpret_cast<const uint8_t*>(send_text.data()), static_cast<int>(send_text.size()));
        std::printf("sent %d bytes\n", s);
      }
      if (max_records > 0 && records >= max_records) break;
    }
    std::printf("tn: %s after %d records\n",
                closed ? "connection closed by host"
                       : (max_records > 0 && records >= max_records ? "record limit" : "time limit"),
                records);
    std::printf("options: TERMINAL-TYPE %s (sent %s), NEW-ENVIRON %s, TN3270E %s, EOR %s/%s, BINARY %s/%s\n",
                onoff(TNO_TTYPE, 1), ctn_ttype_sent() ? "yes" : "no",
                ctn_new_environ_agreed() ? "agreed" : (ctn_option(TNO_NEW_ENVIRON, 1, nullptr) ? "off" : "refused"),
                ctn_tn3270e_agreed() ? "agreed" : "off", onoff(TNO_EOR, 1), onoff(TNO_EOR, 0), onoff(TNO_BINARY, 1),
                onoff(TNO_BINARY, 0));
    tn_close();
  }
  if (!log_path.empty()) db_close();
  eng_set_services(prev);
  return rc;
}

// engtool tnenv DIR KEY: what the terminal whose environment key is KEY
// (the last two numbers of its address, "%03d.%03d") sends a host that asks
// for NEW-ENVIRON, read from DIR/tnenvcom.cf and DIR/tnenv.cf by the
// engine's own readers: each variable in the order sent, then the settings
// the terminal file gave, then the count.
//
//   var "NAME" "VALUE"       one a variable, in order
//   ttype|devtype|devname "VALUE"   a setting, when given
//   N variables
int tnenv_main(int argc, char** argv) {
  if (argc != 2)
    return toolcli::usage_error("engtool tnenv", "give DIR and KEY", "usage: engtool tnenv DIR KEY\n");
  const std::string dir = argv[0];
  if (const int err = env_dir_error(dir)) {
    toolcli::file_error("engtool tnenv", dir, std::strerror(err));
    return 1;
  }
  // The terminal's own load, with the folder as its program folder.
  tn_services svc(eng_svc(), dir);
  eng_services* prev = eng_set_services(&svc);
  tnenv_set set;
  tnenv_load(&set, argv[1], 0);
  eng_set_services(prev);
  auto q = [](const char* s) { return quoted_bytes(reinterpret_cast<const uint8_t*>(s), std::strlen(s)); };
  for (int i = 0; i < set.count; ++i) std::printf("var %s %s\n", q(set.vars[i].name).c_str(), q(set.vars[i].value).c_str());
  if (set.ttype[0]) std::printf("ttype %s\n", q(set.ttype).c_str());
  if (set.devtype[0]) std::printf("devtype %s\n", q(set.devtype).c_str());
  if (set.devname[0]) std::printf("devname %s\n", q(set.devname).c_str());
  std::printf("%d variables\n", set.count);
  return 0;
}
