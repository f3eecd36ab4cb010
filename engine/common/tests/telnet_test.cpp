// The telnet client against a scripted fake host: negotiation, records,
// carry-over of split commands, sub-negotiations, the send path and the
// record glue. Each script is a table of steps: one segment from the host,
// the receive result, the record and the bytes the client answered.
#include <gtest/gtest.h>

#include <random>

#include "telnet_support.h"

namespace {

constexpr int IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240, EOR = 239;

struct step {
  bytes segment;
  int result;
  bytes record;
  bytes answer;
  int answer_calls = -1;  // send calls this step made (-1: not checked)
};

struct script {
  const char* name;
  std::vector<step> steps;
};

std::vector<script> scripts() {
  return {
      {"terminal type then EOR and BINARY pairs, answers in order in one call",
       {{B({IAC, DO, 24}), 0, {}, B({IAC, WILL, 24}), 1},
        {B({IAC, SB, 24, 1, IAC, SE}), 0, {}, B({IAC, SB, 24, 0}) + B("IBM-3278-2") + B({IAC, SE}), 1},
        {B({IAC, DO, 25, IAC, WILL, 25, IAC, DO, 0, IAC, WILL, 0}), 0, {},
         B({IAC, WILL, 25, IAC, DO, 25, IAC, WILL, 0, IAC, DO, 0}), 1},
        {B({0xF5, 0xC3, IAC, EOR}), 2, B({0xF5, 0xC3}), {}, 0}}},
      {"IAC split at the end of a segment",
       {{B({IAC, WILL, 25}), 0, {}, B({IAC, DO, 25})},
        {B("AB") + B({IAC}), 0, {}, {}},
        {B({EOR}), 2, B("AB"), {}},
        {B("C") + B({IAC}), 0, {}, {}},
        {B({IAC, EOR}), 0, {}, {}},
        {B({IAC, EOR}), 3, B("C") + B({0xFF, 0xEF}), {}}}},
      {"negotiation command split after IAC and after the verb",
       {{B({IAC}), 0, {}, {}, 0},
        {B({WILL}), 0, {}, {}, 0},
        {B({31}), 0, {}, B({IAC, DONT, 31})}}},
      {"sub-negotiation split over three segments",
       {{B({IAC, DO, 24}), 0, {}, B({IAC, WILL, 24})},
        {B({IAC, SB}), 0, {}, {}, 0},
        {B({24, 1, IAC}), 0, {}, {}, 0},
        {B({SE}), 0, {}, B({IAC, SB, 24, 0}) + B("IBM-3278-2") + B({IAC, SE}), 1}}},
      {"IAC IAC in data is one 0xFF",
       {{B({IAC, WILL, 25}), 0, {}, B({IAC, DO, 25})},
        {B({1, IAC, IAC, 2, IAC, IAC, IAC, IAC, IAC, EOR}), 5, B({1, 0xFF, 2, 0xFF, 0xFF}), {}}}},
      {"options outside the table are refused",
       {{B({IAC, DO, 31}), 0, {}, B({IAC, WONT, 31})},
        {B({IAC, WILL, 31}), 0, {}, B({IAC, DONT, 31})},
        {B({IAC, DO, 5, IAC, WILL, 5, IAC, DO, 239}), 0, {}, B({IAC, WONT, 5, IAC, DONT, 5, IAC, WONT, 239}), 1}}},
      {"a repeated request for an option already on gets no answer",
       {{B({IAC, DO, 0}), 0, {}, B({IAC, WILL, 0})},
        {B({IAC, DO, 0}), 0, {}, {}, 0},
        {B({IAC, WILL, 25, IAC, WILL, 25}), 0, {}, B({IAC, DO, 25})},
        {B({IAC, WILL, 3}), 0, {}, B({IAC, DO, 3})},
        {B({IAC, DO, 3}), 0, {}, B({IAC, WILL, 3})}}},
      {"switching off: DONT and WONT are answered once",
       {{B({IAC, DO, 1, IAC, WILL, 1}), 0, {}, B({IAC, WILL, 1, IAC, DO, 1})},
        {B({IAC, DONT, 1, IAC, WONT, 1}), 0, {}, B({IAC, WONT, 1, IAC, DONT, 1})},
        {B({IAC, DONT, 1, IAC, WONT, 1}), 0, {}, {}, 0},
        {B({IAC, DONT, 77}), 0, {}, B({IAC, WONT, 77})}}},
      {"without the host's EOR every piece is a record",
       {{B("hello"), 5, B("hello"), {}},
        {B("wor") + B({IAC, IAC}), 4, B("wor") + B({0xFF}), {}},
        {B({IAC, DO, 31}), 0, {}, B({IAC, WONT, 31})}}},
      {"other commands are dropped, unknown sub-negotiations skipped",
       {{B({IAC, WILL, 25}), 0, {}, B({IAC, DO, 25})},
        {B("a") + B({IAC, 241, IAC, 249}) + B("b") + B({IAC, SB, 31, 0, 80, IAC, IAC, 0, 24, IAC, SE}) + B("c") +
             B({IAC, EOR}),
         3, B("abc"), {}, 0}}},
      {"a record over several segments is returned once, after its EOR",
       {{B({IAC, WILL, 25}), 0, {}, B({IAC, DO, 25})},
        {B("first "), 0, {}, {}},
        {B("second "), 0, {}, {}},
        {B("end") + B({IAC, EOR}), 16, B("first second end"), {}}}},
      {"an empty record",
       {{B({IAC, WILL, 25}), 0, {}, B({IAC, DO, 25})}, {B({IAC, EOR}), 0, {}, {}}, {B("x") + B({IAC, EOR}), 1, B("x"), {}}}},
  };
}

class TelnetScript : public TelnetTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(TelnetScript, Runs) {
  const script s = scripts()[GetParam()];
  SCOPED_TRACE(s.name);
  open();
  for (size_t i = 0; i < s.steps.size(); ++i) {
    const step& st = s.steps[i];
    SCOPED_TRACE("step " + std::to_string(i) + " segment " + hex(st.segment));
    bytes rec, sent;
    size_t calls_before = link.sends.size();
    EXPECT_EQ(feed(st.segment, &rec, &sent), st.result);
    EXPECT_EQ(hex(rec), hex(st.record));
    EXPECT_EQ(hex(sent), hex(st.answer));
    if (st.answer_calls >= 0) {
      EXPECT_EQ(static_cast<int>(link.sends.size() - calls_before), st.answer_calls);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Scripts, TelnetScript, ::testing::Range<size_t>(0, scripts().size()));

TEST_F(TelnetTest, TwoRecordsInOneSegmentSecondReturnedWithoutReading) {
  open();
  host_eor_on();
  link.segments.push_back(B("A") + B({IAC, EOR}) + B("BC") + B({IAC, EOR}) + B("D"));
  uint8_t buf[64];
  ASSERT_EQ(ctn_recv(buf, sizeof buf), 1);
  EXPECT_EQ(buf[0], 'A');
  EXPECT_EQ(ctn_eor_ready(), 1);
  int calls = link.recv_calls;
  ASSERT_EQ(ctn_recv(buf, sizeof buf), 2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 2), "BC");
  EXPECT_EQ(link.recv_calls, calls);  // taken from what was already received
  // "D" is the start of a third record: not complete, so not ready.
  EXPECT_EQ(ctn_eor_ready(), 0);
  EXPECT_EQ(ctn_recv(buf, sizeof buf), 0);
  EXPECT_EQ(link.recv_calls, calls);
  EXPECT_EQ(feed(B("E") + B({IAC, EOR})), 2);
}

TEST_F(TelnetTest, NotOpenAndOpenTwice) {
  uint8_t buf[8];
  EXPECT_EQ(ctn_recv(buf, sizeof buf), CTN_ERR_NOT_OPEN);
  EXPECT_EQ(ctn_send(buf, 1, 0), CTN_ERR_NOT_OPEN);
  EXPECT_EQ(ctn_binary(1), CTN_ERR_NOT_OPEN);
  EXPECT_EQ(ctn_echo(1), CTN_ERR_NOT_OPEN);
  EXPECT_EQ(ctn_close(), CTN_ERR_NOT_OPEN);
  open();
  EXPECT_EQ(ctn_init(fake_send, fake_recv, "X"), CTN_ERR_NOT_OPEN);
  EXPECT_EQ(ctn_close(), 0);
  EXPECT_EQ(ctn_init(nullptr, fake_recv, "X"), CTN_ERR_NOT_OPEN);
}

TEST_F(TelnetTest, ClosedConnectionIsMinusOneAndCarryOverSurvivesAnEmptyRead) {
  open();
  host_eor_on();
  uint8_t buf[16];
  EXPECT_EQ(feed(B("ab") + B({IAC})), 0);
  EXPECT_EQ(ctn_recv(buf, sizeof buf), 0);  // nothing waiting
  EXPECT_EQ(feed(B({EOR})), 2);
  link.closed = true;
  EXPECT_EQ(ctn_recv(buf, sizeof buf), CTN_ERR_CLOSED);
}

TEST_F(TelnetTest, RecordLongerThanTheCallersBuffer) {
  open();
  link.segments.push_back(B("0123456789"));
  uint8_t buf[5];
  EXPECT_EQ(ctn_recv(buf, sizeof buf), CTN_ERR_SIZE);
  EXPECT_EQ(feed(B("ok")), 2);  // the client goes on
}

TEST_F(TelnetTest, OverlongRecordIsRefusedNotOverrun) {
  open();
  host_eor_on();
  bytes chunk(1000, 'x');
  int r = 0;
  for (int i = 0; i < 9 && r == 0; ++i) r = feed(chunk);
  EXPECT_EQ(r, CTN_ERR_OVERFLOW);
  EXPECT_EQ(feed(B({IAC, EOR})), CTN_ERR_OVERFLOW);  // the session is over
  // A record of exactly the buffer's size still fits.
  tn_close();
  link.segments.clear();
  open();
  host_eor_on();
  for (int i = 0; i < 8; ++i) ASSERT_EQ(feed(bytes(1024, 'y')), 0);
  EXPECT_EQ(feed(B({IAC, EOR})), CTN_RECORD_MAX);
}

TEST_F(TelnetTest, SubNegotiationBeyondTheCarryOverEndsTheSession) {
  open();
  bytes big = B({IAC, SB, 24}) + bytes(900, 'a');
  EXPECT_EQ(feed(big), 0);
  EXPECT_EQ(feed(bytes(900, 'b')), CTN_ERR_OVERFLOW);
}

TEST_F(TelnetTest, LongSubNegotiationSplitAcrossReadsIsCarriedWhole) {
  // Far longer than one command: carried over twice, answered once whole.
  open();
  bytes sent;
  feed(B({IAC, DO, 24}));
  EXPECT_EQ(feed(B({IAC, SB, 24, 1}) + bytes(500, 'z'), nullptr, &sent), 0);
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(feed(bytes(400, 'z') + B({IAC}), nullptr, &sent), 0);
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(feed(B({SE}) + B("x"), nullptr, &sent), 1);
  EXPECT_EQ(sent, B({IAC, SB, 24, 0}) + B("IBM-3278-2") + B({IAC, SE}));
  EXPECT_TRUE(ctn_ttype_sent());
}

// --- sending ---------------------------------------------------------------

TEST_F(TelnetTest, SendDoublesIacEvenWithoutBinaryAndAddsEorWhenOurEorIsOn) {
  open();
  const uint8_t data[] = {'a', 0xFF, 'b'};
  ASSERT_EQ(ctn_send(data, 3, 0), 3);
  EXPECT_EQ(link.sent(), B({'a', IAC, IAC, 'b'}));
  link.sends.clear();
  feed(B({IAC, DO, 25, IAC, DO, 0}));
  link.sends.clear();
  ASSERT_EQ(ctn_send(data, 3, 0), 3);
  EXPECT_EQ(link.sent(), B({'a', IAC, IAC, 'b', IAC, EOR}));
}

TEST_F(TelnetTest, LongRecordGoesOutWholeThroughShortSends) {
  open();
  feed(B({IAC, DO, 25}));
  link.sends.clear();
  link.send_limit = 7;
  link.zero_every = 3;
  bytes data;
  for (int i = 0; i < 3000; ++i) data.push_back(static_cast<uint8_t>(i * 37));
  ASSERT_EQ(ctn_send(data.data(), static_cast<int>(data.size()), 0), 3000);
  bytes expect;
  for (uint8_t b : data) {
    if (b == 0xFF) expect.push_back(0xFF);
    expect.push_back(b);
  }
  expect = expect + B({IAC, EOR});
  EXPECT_EQ(link.sent(), expect);
}

TEST_F(TelnetTest, BrokenOrStalledSendIsReportedNotSuccess) {
  open();
  link.broken = true;
  const uint8_t data[] = {'x', 'y'};
  EXPECT_EQ(ctn_send(data, 2, 0), CTN_ERR_ANSWER);
  link.broken = false;
  link.stalled = true;
  uint32_t t0 = svc.ticks_ms();
  EXPECT_EQ(ctn_send(data, 2, 0), CTN_ERR_ANSWER);
  EXPECT_GE(svc.ticks_ms() - t0, CTN_SEND_DEADLINE_MS);
  // An answer that cannot go out is -3 from the receive side.
  EXPECT_EQ(feed(B({IAC, DO, 31})), CTN_ERR_ANSWER);
}

TEST_F(TelnetTest, ModesRightAfterOpenSendNothingAndRequestsGoOutWithTheNextSend) {
  open();
  ASSERT_EQ(tn_modes(), 0);
  const uint8_t d[] = {'q'};
  ASSERT_EQ(ctn_send(d, 1, 0), 1);
  EXPECT_EQ(link.sent(), B("q"));
  // BINARY stays agreed when the host turns it on after the modes call.
  link.sends.clear();
  bytes sent;
  feed(B({IAC, DO, 0, IAC, WILL, 0}), nullptr, &sent);
  EXPECT_EQ(sent, B({IAC, WILL, 0, IAC, DO, 0}));
  link.sends.clear();
  ASSERT_EQ(ctn_send(d, 1, 0), 1);
  EXPECT_EQ(link.sent(), B("q"));

  // Our own request: BINARY off both ways, answered by the host.
  link.sends.clear();
  ASSERT_EQ(ctn_binary(0), 0);
  ASSERT_EQ(ctn_send(d, 1, 0), 1);
  EXPECT_EQ(link.sent(), B({IAC, WONT, 0, IAC, DONT, 0}) + B("q"));
  ctn_option_state st;
  ASSERT_TRUE(ctn_option(0, 1, &st));
  EXPECT_EQ(st.nego, 2);
  EXPECT_EQ(feed(B({IAC, DONT, 0, IAC, WONT, 0}), nullptr, &sent), 0);
  EXPECT_TRUE(sent.empty());
  ASSERT_TRUE(ctn_option(0, 1, &st));
  EXPECT_EQ(st.state, 0);
  EXPECT_EQ(st.nego, 1);

  // ECHO on: the host's ECHO is asked for; ours is already off.
  link.sends.clear();
  ASSERT_EQ(ctn_echo(1), 0);
  feed(B("z"), nullptr, &sent);
  EXPECT_EQ(sent, B({IAC, DO, 1}));
  EXPECT_EQ(feed(B({IAC, WILL, 1}), nullptr, &sent), 0);
  EXPECT_TRUE(sent.empty());
}

// --- TN3270E ----------------------------------------------------------------

struct tn3270e_case {
  const char* name;
  bytes request;
  bytes answer;
};

TEST_F(TelnetTest, Tn3270eSubNegotiations) {
  svc.write_program_file("tnenv.cf", "default:*DEVTYPE=IBM-3278-2-E;*CONNECT=LU01;!\r\n");
  open();
  bytes sent;
  // Before TN3270E is agreed its sub-negotiations are skipped.
  feed(B({IAC, SB, 40, 8, 2, IAC, SE}), nullptr, &sent);
  EXPECT_TRUE(sent.empty());
  feed(B({IAC, DO, 40}), nullptr, &sent);
  EXPECT_EQ(sent, B({IAC, WILL, 40}));
  EXPECT_TRUE(ctn_tn3270e_agreed());
  for (int code : {0, 25}) {
    for (int side : {0, 1}) {
      ctn_option_state st;
      ASSERT_TRUE(ctn_option(code, side, &st));
      EXPECT_EQ(st.state, 1) << code << "/" << side;
    }
  }
  const std::vector<tn3270e_case> cases = {
      {"SEND DEVICE-TYPE", B({IAC, SB, 40, 8, 2, IAC, SE}),
       B({IAC, SB, 40, 2, 7}) + B("IBM-3278-2-E") + B({1}) + B("LU01") + B({IAC, SE})},
      {"DEVICE-TYPE IS", B({IAC, SB, 40, 2, 4}) + B("IBM-3278-2-E") + B({1}) + B("LU01") + B({IAC, SE}),
       B({IAC, SB, 40, 3, 7, IAC, SE})},
      {"DEVICE-TYPE REJECT", B({IAC, SB, 40, 2, 6, 5, 1, IAC, SE}), B({IAC, SB, 40, 3, 7, IAC, SE})},
      {"FUNCTIONS REQUEST", B({IAC, SB, 40, 3, 7, 0, 2, IAC, SE}), B({IAC, SB, 40, 3, 4, IAC, SE})},
      {"FUNCTIONS IS", B({IAC, SB, 40, 3, 4, IAC, SE}), B({IAC, SB, 40, 3, 4, IAC, SE})},
      {"FUNCTIONS other", B({IAC, SB, 40, 3, 9, IAC, SE}), {}},
      {"REJECT", B({IAC, SB, 40, 6, 1, 2, IAC, SE}), {}},
      {"IS", B({IAC, SB, 40, 4, IAC, SE}), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(feed(c.request, nullptr, &sent), 0);
    EXPECT_EQ(hex(sent), hex(c.answer));
  }
  // Records carry IAC EOR and doubled 0xFF from now on.
  link.sends.clear();
  const uint8_t d[] = {0, 0, 0, 0, 0, 0x7D, 0xFF};
  ASSERT_EQ(ctn_send(d, 7, 0), 7);
  EXPECT_EQ(link.sent(), B({0, 0, 0, 0, 0, 0x7D, IAC, IAC, IAC, EOR}));
}

TEST_F(TelnetTest, Tn3270eDeviceTypeDefaultsToTheTerminalType) {
  open("IBM-3278-2-E");
  bytes sent;
  feed(B({IAC, DO, 40}));
  feed(B({IAC, SB, 40, 8, 2, IAC, SE}), nullptr, &sent);
  EXPECT_EQ(sent, B({IAC, SB, 40, 2, 7}) + B("IBM-3278-2-E") + B({IAC, SE}));
  // The host falls back to plain TN3270.
  feed(B({IAC, DONT, 40}), nullptr, &sent);
  EXPECT_EQ(sent, B({IAC, WONT, 40}));
  EXPECT_FALSE(ctn_tn3270e_agreed());
}

TEST_F(TelnetTest, OptEnableDisablesAnOption) {
  EXPECT_EQ(ctn_opt_enable(40, 0), 1);
  EXPECT_EQ(ctn_opt_enable(31, 0), 0);
  open();
  bytes sent;
  feed(B({IAC, DO, 40}), nullptr, &sent);
  EXPECT_EQ(sent, B({IAC, WONT, 40}));
  EXPECT_FALSE(ctn_tn3270e_agreed());
  EXPECT_EQ(ctn_opt_enable(40, 1), 1);
  feed(B({IAC, DO, 40}), nullptr, &sent);
  EXPECT_EQ(sent, B({IAC, WILL, 40}));
}

// --- NEW-ENVIRON -------------------------------------------------------------

TEST_F(TelnetTest, NewEnvironRefusedWithoutVariables) {
  open();
  bytes sent;
  feed(B({IAC, DO, 39}), nullptr, &sent);
  EXPECT_EQ(sent, B({IAC, WONT, 39}));
  feed(B({IAC, SB, 39, 1, IAC, SE}), nullptr, &sent);
  EXPECT_TRUE(sent.empty());
}

TEST_F(TelnetTest, NewEnvironAnswersFromTheFilesWithEscaping) {
  svc.write_program_file("tnenvcom.cf", "USER=WH4;\r\nEMPTY=-;\r\nODD=a\x01" "b\xff;\r\n");
  svc.write_program_file("tnenv.cf", "010.025:DEVNAME=PRN01;!\n");
  ctn_set_env_key("010.025");
  open();
  bytes sent;
  feed(B({IAC, DO, 39}), nullptr, &sent);
  EXPECT_EQ(sent, B({IAC, WILL, 39}));
  // USER is one of RFC 1572's well-known variables: VAR (0); the others
  // are USERVARs (3).
  const bytes vars = B({0}) + B("USER") + B({1}) + B("WH4") + B({3}) + B("EMPTY") + B({1}) + B({3}) + B("ODD") +
                     B({1}) + B({'a', 2, 1, 'b', IAC, IAC}) + B({3}) + B("DEVNAME") + B({1}) + B("PRN01");
  // A plain SEND, split over three segments.
  EXPECT_EQ(feed(B({IAC, SB})), 0);
  EXPECT_EQ(feed(B({39, 1, 0}) + B("USER")), 0);
  EXPECT_EQ(feed(B({IAC, SE}), nullptr, &sent), 0);
  EXPECT_EQ(hex(sent), hex(B({IAC, SB, 39, 0}) + vars + B({IAC, SE})));
  // The IBM sign-on seed request.
  feed(B({IAC, SB, 39, 1, 3}) + B("IBMRSEED") + B({0x11, 0x22, 2, 3, 0x44, 0x55, 0x66, 0x77, 0x88, 0, 3, IAC, SE}),
       nullptr, &sent);
  EXPECT_EQ(hex(sent), hex(B({IAC, SB, 39, 0, 3}) + B("IBMRSEED") + vars + B({IAC, SE})));
  // Not a SEND: no answer.
  feed(B({IAC, SB, 39, 2, IAC, SE}), nullptr, &sent);
  EXPECT_TRUE(sent.empty());
}

// --- the record glue -----------------------------------------------------------

TEST_F(TelnetTest, GlueOpenTakesKeyOverrideAndEnvironmentTerminalType) {
  svc.write_program_file("tnenv.cf", "10.25:V=1;*TERMTYPE=IBM-3179-2;!\n");
  tn_set_host_io(fake_send, fake_recv);
  ASSERT_EQ(tn_open("IBM-5291-1"), 0);
  EXPECT_EQ(tn_last_error(), 0);
  EXPECT_STREQ(ctn_env_key(), "010.025");
  EXPECT_STREQ(ctn_ttype(), "IBM-3179-2");  // the terminal's own line wins
  tn_close();
  svc.ip[3] = 26;
  tn_set_ttype_override("IBM-3477-FC");
  ASSERT_EQ(tn_open("IBM-5291-1"), 0);
  EXPECT_STREQ(ctn_ttype(), "IBM-3477-FC");
  tn_close();
  tn_set_ttype_override("");
  ASSERT_EQ(tn_open("IBM-5291-1"), 0);
  EXPECT_STREQ(ctn_ttype(), "IBM-5291-1");
  EXPECT_EQ(tn_open("IBM-5291-1"), -2);  // already open
  EXPECT_EQ(tn_last_error(), CTN_ERR_NOT_OPEN);
  tn_close();
  tn_set_host_io(nullptr, nullptr);
  EXPECT_EQ(tn_open("IBM-5291-1"), -2);
}

TEST_F(TelnetTest, GluePollHoldsOneRecordUntilRead) {
  tn_set_host_io(fake_send, fake_recv);
  ASSERT_EQ(tn_open("IBM-5291-1"), 0);
  EXPECT_EQ(tn_poll(), -1);
  link.segments.push_back(B({IAC, WILL, 25}));
  EXPECT_EQ(tn_poll(), -1);
  link.segments.push_back(B("one") + B({IAC, EOR}) + B("two") + B({IAC, EOR}));
  EXPECT_EQ(tn_poll(), 0);
  EXPECT_EQ(tn_poll(), 0);  // still held
  EXPECT_EQ(tn_held_len(), 3);
  uint8_t buf[16];
  EXPECT_EQ(tn_read(buf, 2), CTN_ERR_SIZE);
  EXPECT_EQ(tn_poll(), 0);
  ASSERT_EQ(tn_read(buf, sizeof buf), 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 3), "two");
  EXPECT_EQ(tn_read(buf, sizeof buf), -1);
  const uint8_t d[] = {'k'};
  EXPECT_EQ(tn_write(d, 1), 1);
  link.closed = true;
  EXPECT_EQ(tn_poll(), -2);
  EXPECT_EQ(tn_held_len(), 0);
  EXPECT_EQ(tn_read(buf, sizeof buf), 0);
}

// Empty records are held only when asked for, and a closed connection is
// never mistaken for one.
TEST_F(TelnetTest, GlueHoldsEmptyRecordsWhenAskedAndTellsACloseApart) {
  tn_set_host_io(fake_send, fake_recv);
  for (bool empties : {false, true}) {
    SCOPED_TRACE(empties ? "empty records held" : "empty records skipped");
    link = fake_link{};
    tn_set_empty_records(empties);
    ASSERT_EQ(tn_open("IBM-3278-2"), 0);
    link.segments.push_back(B({IAC, WILL, 25}));
    EXPECT_EQ(tn_poll(), -1);  // negotiation only: no record
    link.segments.push_back(B({IAC, EOR}));
    uint8_t buf[16];
    if (empties) {
      EXPECT_EQ(tn_poll(), 0);
      EXPECT_EQ(tn_held_len(), 0);
      EXPECT_EQ(tn_read(buf, sizeof buf), 0);
    } else {
      EXPECT_EQ(tn_poll(), -1);
    }
    EXPECT_FALSE(tn_peer_closed());
    link.segments.push_back(B("ab") + B({IAC, EOR}));
    EXPECT_EQ(tn_poll(), 0);
    EXPECT_EQ(tn_read(buf, sizeof buf), 2);
    link.closed = true;
    EXPECT_EQ(tn_poll(), -2);
    EXPECT_TRUE(tn_peer_closed());
    EXPECT_EQ(tn_held_len(), 0);
    tn_close();
    EXPECT_FALSE(tn_peer_closed());
  }
  tn_set_empty_records(false);
}

// --- arbitrary input -------------------------------------------------------------

TEST_F(TelnetTest, ArbitraryInputNeverBreaksTheParser) {
  svc.write_program_file("tnenvcom.cf", "USER=WH4;\nX=-;\n");
  std::mt19937 rng(1234);
  const uint8_t interesting[] = {IAC, IAC, IAC, SB, SE, EOR, WILL, WONT, DO, DONT, 0, 1, 2, 3, 8, 24, 25, 39, 40, 241};
  for (int session = 0; session < 40; ++session) {
    link = fake_link{};
    link.send_limit = 1 + static_cast<int>(rng() % 600);
    ASSERT_EQ(ctn_init(fake_send, fake_recv, "IBM-3278-2"), 0);
    if (rng() % 2) feed(B({IAC, DO, 40}));
    if (rng() % 2) feed(B({IAC, DO, 39}));
    for (int i = 0; i < 200; ++i) {
      bytes seg(1 + rng() % 1500);
      for (auto& b : seg) b = (rng() % 3) ? interesting[rng() % sizeof interesting] : static_cast<uint8_t>(rng());
      link.segments.push_back(seg);
      uint8_t buf[CTN_RECORD_MAX];
      int size = (rng() % 4) ? CTN_RECORD_MAX : static_cast<int>(rng() % 64);
      int r = ctn_recv((rng() % 5) ? buf : nullptr, size);
      ASSERT_TRUE(r >= CTN_ERR_OVERFLOW && r <= CTN_RECORD_MAX) << r;
      if (r == CTN_ERR_OVERFLOW) break;
      while (ctn_eor_ready()) {
        r = ctn_recv(buf, CTN_RECORD_MAX);
        ASSERT_TRUE(r >= CTN_ERR_OVERFLOW && r <= CTN_RECORD_MAX) << r;
        if (r < 0) break;
      }
      if (rng() % 10 == 0) {
        bytes d(rng() % 2000);
        for (auto& b : d) b = static_cast<uint8_t>(rng());
        ASSERT_EQ(ctn_send(d.data(), static_cast<int>(d.size()), 0), static_cast<int>(d.size()));
      }
    }
    ctn_close();
  }
}

}  // namespace
