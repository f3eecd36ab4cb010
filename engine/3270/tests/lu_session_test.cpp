// The LU session over TN3270 and TN3270E against host3270 on loopback,
// stepped record by record as the engine's host polls step it: the LU
// states, transmit modes, send states and host events of the start-up
// sequence; the send rules (SA_BID, write pending, nothing between BIND and
// SDT, full duplex on plain TN3270); Read commands answered after their
// record; the TN3270E header of every write (data type 0, or 7 after the
// host's SSCP-LU data); records too short for a header; the host's close.
// host3270 checks every inbound record against its scenario: its exit
// status 0 is the verdict on what the engine sent.
#include <gtest/gtest.h>

#include "e3270_test_support.h"

namespace {

constexpr const char* kBind = "31 01 03 03 B1 B0 30 80 00 01 85 85 00 00 00 00 00 00 00 00 00 00 00 00 00";
constexpr const char* kScreen = "ew C3 sba 1,1 \"BOUND\" sba 2,1 sf 40 sba 2,10 sf 60 sba 2,2 ic";

struct LuSession : ::testing::TestWithParam<bool> {
  real_time_services svc;
  host3270_peer host;
  bool tne = false;
  void SetUp() override {
    tne = GetParam();
    s3270_reset();
    gcom_set_debug(9, 3);
    ds_set_tn3270e(tne ? 1 : 0);
    if (tne) {
      ctn_opt_enable(TNO_TN3270E, 1);
      ctn_opt_enable(TNO_TN3270E, 1);
    }
    ps_alloc(&s3270().ps);
  }
  void TearDown() override {
    gcom_close();
    tn_set_host_io(nullptr, nullptr);
  }
  void open(const std::string& scenario) {
    ASSERT_TRUE(host.start(scenario, tne));
    ASSERT_EQ(gcom_open(0, 0), 1);
    EXPECT_EQ(gcom_state(), LU_INACTIVE);
  }
  int key(const char* data, const char* name) { return host_snd(&s3270().ps, data, name); }
};

std::string mode_name(const ::testing::TestParamInfo<bool>& i) { return i.param ? "TN3270E" : "TN3270"; }

// The start-up sequence of length-0 records: nothing, BIND, SDT, bid. Sends
// are dropped between BIND and SDT, refused as SA_BID after the bid until
// the next host record, and refused while a write is pending.
TEST_P(LuSession, StartUpSequenceAndTheSendRules) {
  log_reader log(svc);
  std::string startup = tne ? std::string("tn3270e\nempty\nbind-image ") + kBind + "\nunbind 01\nbind-image " + kBind + "\n"
                            : std::string("empty\nempty\nempty\nempty\n");
  const std::string expect = std::string("\nexpect ") + (tne ? "hdr 00 00 00 00 00 " : "") + "7D @2,2\n";
  ASSERT_NO_FATAL_FAILURE(open(write_scenario(svc, "startup", startup + kScreen + expect)));
  struct {
    int lu, xmode, send, event;
    const char* what;
  } const want[] = {
      {LU_SSCP, XM_FDX, SA_CONTENTION, HEV_NONE, "first record: linked, nothing raised"},
      {LU_BOUND, XM_NONE, SA_CONTENTION, HEV_BIND, "second: BIND"},
      {LU_PLU, XM_HDX, SA_CONTENTION, HEV_SDT, "third: SDT"},
      {LU_PLU, XM_HDX, SA_BID, HEV_BID, "fourth: bid"},
  };
  for (size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(want[i].what);
    lu_step st = step_host();
    EXPECT_EQ(st.poll, 1);
    EXPECT_EQ(st.info.lu_state, want[i].lu);
    EXPECT_EQ(st.info.xmode, want[i].xmode);
    EXPECT_EQ(st.info.send_state, want[i].send);
    EXPECT_EQ(st.event, want[i].event);
    EXPECT_EQ(st.info.startup, static_cast<int>(i) + 1);
    if (i == 1) {
      EXPECT_EQ(key("", "pf1"), 0) << "dropped between BIND and SDT, not refused";
    }
  }
  EXPECT_EQ(key("", "enter"), -1) << "refused as SA_BID";
  lu_step st = step_host();  // the screen: change direction, data delivered
  EXPECT_EQ(st.event, HEV_DATA);
  EXPECT_EQ(st.changed, 1);
  EXPECT_EQ(st.info.send_state, SA_SEND);
  EXPECT_EQ(screen_row(0).substr(0, 5), "BOUND");
  EXPECT_EQ(key("", "enter"), 0);
  EXPECT_EQ(gcom_get_info().send_state, SA_RCV);
  EXPECT_EQ(key("", "enter"), -1) << "refused while the write is pending";
  EXPECT_EQ(host.finish(), 0) << "host3270 saw other inbound data than 7D @2,2";
  std::string l = log.text();
  EXPECT_NE(l.find("gcom_snd: Sna_state = SA_BID or SA_RCV (busy)"), std::string::npos);
  EXPECT_NE(l.find("gcom_snd: write pending (busy)"), std::string::npos);
}

// Plain TN3270 without empty records stays full duplex: the first 3270
// command makes the LU state PLU, every send goes out while no write is
// pending, and Read Buffer is answered after its record (host3270 checks
// the reply cell by cell against its own screen model).
TEST_P(LuSession, FullDuplexTypingAndReadBuffer) {
  ASSERT_NO_FATAL_FAILURE(open(committed_scenario("signon")));
  lu_step st = step_host();
  EXPECT_EQ(st.info.lu_state, LU_PLU);
  EXPECT_EQ(st.info.xmode, XM_FDX);
  EXPECT_EQ(st.event, HEV_DATA);
  step_host();  // Read Buffer, answered
  // The idle poll the session makes after a send reports the write complete.
  EXPECT_EQ(gcom_service(1), 0);
  EXPECT_EQ(gcom_event(), HEV_WRITE_DONE);
  // The eighth character fills the field: the cursor goes on to the next
  // input field by itself.
  EXPECT_EQ(key("OPERATOR", "noop"), 0);
  bool sent = true;
  EXPECT_EQ(host_snd(&s3270().ps, "", "-", &sent), 0) << "the local key noop";
  EXPECT_FALSE(sent);
  EXPECT_EQ(key("SECRET", "enter"), 0);
  step_host();  // Read Buffer again: the write completed, the reply goes out
  EXPECT_EQ(gcom_get_info().xmode, XM_FDX);
  EXPECT_EQ(host.finish(), 0);
}

// PA1 sends its AID alone; the Read Modified after it is a short read (the
// data stream answers AID and cursor); Read Modified All still sends the
// cursor and the modified field.
TEST_P(LuSession, PaKeyThenReadModifiedAndReadModifiedAll) {
  ASSERT_NO_FATAL_FAILURE(open(write_scenario(
      svc, "pa1rm",
      "ew C3 sba 1,1 sf 60 \"PA1\" sba 2,1 sf 41 \"mod\" sba 2,10 sf 60 sba 2,2 ic\n"
      "expect 6C\nrm\nexpect 6C @2,2\nrma\nexpect 6C @2,2 sba @2,2 \"mod\"\n")));
  step_host();
  EXPECT_EQ(key("", "pa1"), 0);
  lu_step rm = step_host();
  EXPECT_EQ(rm.event, HEV_DATA);
  step_host();
  EXPECT_EQ(host.finish(), 0);
}

// A closed connection ends the session: no empty record, no LU2 DOWN.
TEST_P(LuSession, HostCloseTakesTheSessionDown) {
  log_reader log(svc);
  ASSERT_NO_FATAL_FAILURE(
      open(write_scenario(svc, "close", std::string(tne ? "tn3270e\n" : "") + kScreen + "\nclose\n")));
  lu_step st = step_host();
  EXPECT_EQ(st.info.lu_state, LU_PLU);
  st = step_host();
  EXPECT_EQ(st.poll, -1);
  EXPECT_EQ(st.event, HEV_NONE);
  EXPECT_EQ(st.changed, 0);
  EXPECT_EQ(st.info.lu_state, LU_INACTIVE);
  EXPECT_EQ(st.info.down, 1);
  EXPECT_EQ(st.info.startup, 0) << "the close was taken for an empty record";
  EXPECT_TRUE(gcom_down());
  EXPECT_TRUE(log.has("ERROR: SNA FID closed"));
  EXPECT_FALSE(log.has("LU2 DOWN"));
  EXPECT_EQ(key("", "enter"), -1) << "no sends after the close";
  // A settle after the close waits its passes out instead of servicing
  // the closed session again and again.
  io_settle(20, 2);
  int passes = 1;
  while (s3270().settling && passes < 10) {
    io_settle(-1, 0);
    ++passes;
  }
  EXPECT_EQ(passes, 3);
  host.finish();
}

INSTANTIATE_TEST_SUITE_P(Modes, LuSession, ::testing::Values(false, true), mode_name);

struct LuSessionE : LuSession {};

// Under TN3270E: the host's SSCP-LU data is answered with data type 7, its
// 3270 data with data type 0 (host3270 checks both headers whole); a record
// shorter than the header is dropped with a log line and shows nothing.
TEST_P(LuSessionE, HeaderTypesAndShortRecords) {
  log_reader log(svc);
  ASSERT_NO_FATAL_FAILURE(open(write_scenario(
      svc, "headers",
      std::string("tn3270e\nsscp-lu \"WELCOME\"\n") + "raw 00 00 00 00\n" +
          "terminal \"LOGON\" enter\nexpect hdr 07 00 00 00 00 \"LOGON\"\nbind-image " + kBind + "\n" + kScreen +
          "\nrb\nexpect hdr 00 00 00 00 00 *\n")));
  lu_step st = step_host();
  EXPECT_EQ(st.info.lu_state, LU_SSCP);
  EXPECT_EQ(screen_row(0).substr(0, 7), "WELCOME");
  EXPECT_EQ(st.info.out_dt, TNE_DT_SSCP);
  st = step_host();  // the four bytes
  EXPECT_EQ(st.event, HEV_NONE);
  EXPECT_EQ(st.info.startup, 0);
  EXPECT_EQ(screen_row(0).substr(0, 8), "WELCOME ");
  EXPECT_TRUE(log.has("TN3270E: record of 4 bytes, shorter than its header, dropped"));
  EXPECT_EQ(key("LOGON", "enter"), 0);
  st = step_host();  // BIND-IMAGE: a length-0 record, the first one: nothing raised
  EXPECT_EQ(st.info.startup, 1);
  EXPECT_EQ(st.info.out_dt, TNE_DT_3270);
  st = step_host();
  EXPECT_EQ(st.info.lu_state, LU_PLU);
  step_host();  // Read Buffer
  EXPECT_EQ(host.finish(), 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, LuSessionE, ::testing::Values(true), mode_name);

// A record longer than the read buffer is cut to it, with a log line, and
// the data stream stays within the screen.
TEST(LuSessionLimits, LongRecordIsCutToTheReadBuffer) {
  real_time_services svc;
  s3270_reset();
  log_reader log(svc);
  ps_alloc(&s3270().ps);
  std::string big = "send F5 C3";
  for (int i = 0; i < 5000; ++i) big += i % 2 ? " C2" : " C1";
  host3270_peer host;
  ASSERT_TRUE(host.start(write_scenario(svc, "big", big + "\n"), false));
  ASSERT_EQ(gcom_open(0, 0), 1);
  lu_step st = step_host();
  EXPECT_EQ(st.changed, 1);
  EXPECT_TRUE(log.has("ERROR: host record of 5002 bytes cut to the read buffer's 4022"));
  EXPECT_EQ(screen_row(0).substr(0, 4), "ABAB");
  gcom_close();
  host.finish();
  tn_set_host_io(nullptr, nullptr);
}

}  // namespace
