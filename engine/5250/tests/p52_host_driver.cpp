// Record-level 5250 terminal against tools/host5250, over loopback.
//
// Each test starts `host5250 --port 0 --once SCENARIO`, reads the port it
// printed, and plays the terminal side with the product's own pieces: the
// desktop telnet client (tn_open with its own socket, terminal type
// negotiation, NEW-ENVIRON from tnenv.cf, IAC EOR framing), the 5250 record
// processing (p52_rcv_record) and the answers it leaves behind
// (p52_get_status and the p52_get_* getters), written back with tn_write.
// The emulation's immediate answers (save screen, cancel invite) go out
// through the host writer installed with p52_set_host_writer.
//
// The operator is a small script per scenario, kept here (the host's
// scenario files only say in words what the operator does). A group of
// steps runs once the host has sent something and then gone quiet, i.e.
// when it waits for the terminal. The steps go through the workstation's keyboard: typed characters through
// p52_put_ch into the field (from its start), keys through p52_key.
//
// The test passes when host5250 exits 0 (every expectation held). Every run
// is bounded: host5250 gets --timeout/--accept-timeout, the driver a
// deadline, and a host that does not exit in time is killed.
#include <zeltest/patience.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ebcdic.h"
#include "fake_services.h"
#include "p52.h"
#include "p52_internal.h"
#include "p52_kbd.h"
#include "telnet.h"
#include "host_proc.h"

extern char** environ;

namespace {

using clock_type = std::chrono::steady_clock;
using bytes = std::vector<uint8_t>;

// --- Operator steps ----------------------------------------------------------

enum class op { type, aid, attention, sysreq, help_in_error, reset, local_key };

struct step {
  op what;
  int field = 0;        // type: input field number (0 = first)
  std::string text;     // type: ASCII text
  uint8_t key = 0;      // aid: AID code; local_key: the 5250 key
};

step type(int field, std::string text) { return {op::type, field, std::move(text), 0}; }
step aid(uint8_t key) { return {op::aid, 0, {}, key}; }
step attention() { return {op::attention, 0, {}, 0}; }
step sysreq() { return {op::sysreq, 0, {}, 0}; }
step help_in_error() { return {op::help_in_error, 0, {}, 0}; }
step reset() { return {op::reset, 0, {}, 0}; }
// A local 5250 key the operator presses (one that sends nothing by itself).
step local_key(uint8_t key) { return {op::local_key, 0, {}, key}; }

struct scenario {
  const char* name;      // file name without .scn
  const char* ttype;     // terminal type the terminal announces
  // Groups of steps; each group runs when the host waits for the terminal.
  std::vector<std::vector<step>> groups;
};

const scenario kScenarios[] = {
    {"signon", "IBM-3179-2", {{type(0, "OPERATOR"), type(1, "SECRET42"), aid(0xF1)}}},
    {"sysreq", "IBM-3179-2", {{sysreq()}, {aid(0x3C)}, {aid(0xF1)}}},
    {"write-error-code", "IBM-3179-2", {{type(0, "ABC123"), aid(0xF1)}, {reset(), aid(0xF1)}}},
    // Help after a host message, then after an operator error (Dup in a
    // field that takes no dup: 0019).
    {"help", "IBM-3179-2", {{aid(0xF3)}, {help_in_error()}, {local_key(P52K_DUP), help_in_error()}, {aid(0xF1)}}},
    {"attention", "IBM-3179-2", {{attention()}}},
    {"query", "IBM-3179-2", {}},
    {"clear-unit-alternate", "IBM-3477-FC", {{type(0, "WIDESCREEN"), aid(0xF1)}, {aid(0xF1)}}},
    {"segments", "IBM-3179-2", {{type(0, "WXYZ"), aid(0xF1)}, {aid(0xF1)}, {aid(0x33)}, {aid(0xF1)}}},
    {"iac", "IBM-3179-2", {{type(0, std::string(239, 'A')), aid(0xF1)}}},
    {"new-environ", "IBM-3179-2", {{aid(0xF1)}}},
    // The hand-held session of the thick-mode program at record level:
    // fields filled only in part go out without their trailing nulls.
    {"thick-e2e", "IBM-3179-2",
     {{type(0, "QSECOFR"), type(1, "SECRET42"), aid(0xF1)}, {aid(0x33)}, {sysreq()}, {aid(0x3C)},
      {type(0, "1"), aid(0xF1)}}},
};

// --- The host process ----------------------------------------------------------


// --- Terminal side -------------------------------------------------------------

int write_host(const uint8_t* rec, int len) { return tn_write(rec, len); }

// Sends every answer the record layer has pending, lowest apistatus bit first.
void serve_answers() {
  for (int guard = 0; guard < 16; ++guard) {
    int st = p52_get_status();
    uint8_t buf[P52_HDR_LEN + P52_RSP_SIZE];
    if (st & P52_API_LULU) {
      const uint8_t* p = nullptr;
      int n = p52_get_lulu(&p);
      if (n > 0) tn_write(p, n);
    } else if (st & P52_API_SSLU) {
      int n = p52_get_sslu(buf, sizeof buf);
      if (n > 0) tn_write(buf, n);
    } else if (st & P52_API_SIGNAL) {
      int n = p52_get_signal(buf, sizeof buf);
      if (n > 0) tn_write(buf, n);
    } else if (st & P52_API_SENSE) {
      int n = p52_get_sense(buf, sizeof buf);
      if (n > 0) tn_write(buf, n);
    } else if (st & P52_API_PRINT) {
      const uint8_t* p = nullptr;
      p52_get_print(&p);
    } else if (st & (P52_API_SCREEN | P52_API_ECHO)) {
      static p52_cps cps;
      int cursor = 0;
      p52_get_psds(&cps, &cursor);
    } else {
      return;
    }
  }
}

// The format-table entry of the n-th input field, or null.
p52_ftb* input_field(int n) {
  int start = p52_infld_addr(n);
  p52_wcs& w = p52_state();
  for (int i = 0; i < w.cfmt; ++i)
    if (w.ftb[i].saddr == start && !(w.ftb[i].ffw & P52_FFW_BYPASS)) return &w.ftb[i];
  return nullptr;
}

// The operator's keys, through the keyboard state machine: typing goes
// through p52_put_ch from the field's start, keys through p52_key.
void perform(const step& s) {
  p52_wcs& w = p52_state();
  switch (s.what) {
    case op::type: {
      p52_ftb* f = input_field(s.field);
      ASSERT_NE(f, nullptr) << "no input field " << s.field;
      ASSERT_LE(static_cast<int>(s.text.size()), f->eaddr - f->saddr);
      w.cpos = f->saddr;
      p52_find_cfld();
      for (char c : s.text) ASSERT_EQ(p52_put_ch(static_cast<uint8_t>(c), 0), 0) << "refused: " << c;
      break;
    }
    case op::aid:
      if (p52_kbd_locked()) {
        // Type-ahead: a key pressed while the keyboard is still locked by
        // the previous answer. The keyboard refuses it (error 0003); the
        // scenario wants it sent as soon as the host invites, so it goes
        // out at record level.
        w.aid = s.key;
        w.apistatus |= P52_API_LULU;
        break;
      }
      ASSERT_EQ(p52_key(s.key), 0) << "key refused " << int(s.key);
      break;
    case op::attention: ASSERT_EQ(p52_key(P52K_ATTN), 0); break;
    case op::sysreq:
      // System Request, then Enter on the request line with nothing typed.
      ASSERT_EQ(p52_key(P52K_SYSREQ), 0);
      ASSERT_EQ(p52_key(P52K_ENTER), 0);
      break;
    case op::help_in_error:
      ASSERT_TRUE(w.dstate == 1) << "Help in the error state needs a message shown";
      ASSERT_EQ(p52_key(P52K_HELP), 0);
      break;
    case op::reset: ASSERT_EQ(p52_key(P52K_RESET), 0); break;
    case op::local_key: p52_key(s.key); break;  // an operator error is its answer
  }
}

std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

class HostScenario : public ::testing::TestWithParam<scenario> {};

TEST_P(HostScenario, Plays) {
  const scenario& sc = GetParam();
  fake_services svc;
  {
    auto p = svc.host(svc.program_folder() + "tnenv.cf");
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << "default:DEVNAME=HHT00001;USER=QUSER!\n";
  }
  std::string exe = env_or("HOST5250", "host5250");
  std::string scn = env_or("HOST5250_SCENARIOS", ".") + "/" + sc.name + ".scn";
  std::vector<std::string> args = {"--port", "0", "--once", "--timeout", zeltest::patience_text(), "--accept-timeout", zeltest::patience_text(),
                                   "--bind", "127.0.0.1"};
  // E5250_HOST_TRACE=DIR keeps host5250's byte trace of each scenario there.
  if (const char* dir = std::getenv("E5250_HOST_TRACE")) {
    args.push_back("--trace");
    args.push_back(std::string(dir) + "/" + sc.name + ".txt");
  }
  args.push_back(scn);
  host_proc host;
  ASSERT_TRUE(host.start(exe, args)) << exe;
  int port = host.port();
  ASSERT_GT(port, 0) << "host5250 printed no port";

  p52_term_init(sc.ttype, 0);
  p52_set_tnhdr(1);
  p52_set_jde5250(0);
  p52_set_host_writer(write_host);
  ASSERT_EQ(tn_open("127.0.0.1", std::to_string(port).c_str(), sc.ttype), 0);

  const auto deadline = clock_type::now() + zeltest::patience();
  const auto quiet = std::chrono::milliseconds(250);
  auto last_activity = clock_type::now();
  size_t next = 0;
  bool closed = false;
  bool fresh = false;  // a host record came since the last operator step
  uint8_t rec[CTN_RECORD_MAX];
  while (clock_type::now() < deadline && !closed) {
    int r = tn_poll();
    if (r == 0) {
      int n = tn_read(rec, sizeof rec);
      if (n > 0) {
        ASSERT_EQ(p52_rcv_record(rec, n), 0) << "record the emulation refused";
        serve_answers();
        fresh = true;
      } else if (n == 0 || n < -1) {
        closed = true;  // connection ended
      }
      last_activity = clock_type::now();
      continue;
    }
    if (r == -2) {
      closed = true;
      break;
    }
    if (fresh && next < sc.groups.size() && clock_type::now() - last_activity >= quiet) {
      fresh = false;
      for (const step& s : sc.groups[next]) {
        perform(s);
        if (::testing::Test::HasFatalFailure()) break;
        serve_answers();
      }
      ++next;
      last_activity = clock_type::now();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  tn_close();
  p52_set_host_writer(nullptr);
  EXPECT_EQ(next, sc.groups.size()) << "operator steps left undone";
  int status = host.wait_exit();
  EXPECT_EQ(status, 0) << "host5250 " << sc.name << " did not accept the terminal (see its diff above)";
}

std::string scenario_name(const ::testing::TestParamInfo<scenario>& info) {
  std::string n = info.param.name;
  for (char& c : n)
    if (c == '-') c = '_';
  return n;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, HostScenario, ::testing::ValuesIn(kScenarios), scenario_name);

}  // namespace
