// In-process link: FIFO order toward the terminal, the single overwriting
// slot toward the engine, the link's own answer to "Q" 0, and the waits with
// their wrapping deadlines on the fake clock.
#include <zeltest/patience.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <chrono>
#include <thread>

#include "fake_services.h"
#include "port.h"

namespace {

struct PortTest : ::testing::Test {
  fake_services svc;
  void SetUp() override {
    port_reset();
    port_set_term(11);
  }
  void TearDown() override { port_reset(); }
};

port_msg msg_of(const std::string& s) {
  port_msg m;
  m.term = 11;
  m.port = 11;
  m.len = static_cast<int16_t>(s.size());
  std::memcpy(m.data, s.data(), s.size());
  return m;
}

std::string text(const port_msg& m) { return std::string(reinterpret_cast<const char*>(m.data), m.len); }

TEST_F(PortTest, TerminalNumber) {
  EXPECT_EQ(port_set_term(11), 11);
  EXPECT_EQ(port_get_term(), 11);
}

TEST_F(PortTest, QueueIsFifo) {
  for (const char* s : {"one", "two", "three"}) {
    port_msg m = msg_of(s);
    EXPECT_EQ(put_port(&m), 1);
  }
  EXPECT_EQ(port_count(), 3);
  char buf[PORT_DATA_MAX];
  int len = 0;
  for (const char* s : {"one", "two", "three"}) {
    ASSERT_EQ(port_dequeue(buf, sizeof buf, &len), 1);
    EXPECT_EQ(std::string(buf, len), s);
  }
  EXPECT_EQ(port_count(), 0);
  EXPECT_EQ(port_dequeue(buf, sizeof buf, &len), 0);
  EXPECT_EQ(len, 0);
  port_msg m = msg_of("four");
  EXPECT_EQ(put_port(&m), 1);
  EXPECT_EQ(port_count(), 1);
  ASSERT_EQ(port_dequeue(buf, sizeof buf, &len), 1);
  EXPECT_EQ(std::string(buf, len), "four");
}

TEST_F(PortTest, DequeueIntoSmallBufferKeepsMessage) {
  port_msg m = msg_of("0123456789");
  put_port(&m);
  char small[4];
  int len = -5;
  EXPECT_EQ(port_dequeue(small, sizeof small, &len), -1);
  EXPECT_EQ(port_count(), 1);
}

TEST_F(PortTest, BadLengthsRefused) {
  port_msg m = msg_of("x");
  m.len = -1;
  EXPECT_EQ(put_port(&m), -1);
  m.len = PORT_DATA_MAX + 1;
  EXPECT_EQ(put_port(&m), -1);
  EXPECT_EQ(port_count(), 0);
  std::string big(PORT_DATA_MAX + 1, 'x');
  EXPECT_EQ(port_store(big.data(), static_cast<int>(big.size())), -1);
  port_msg r;
  EXPECT_EQ(get_port(&r), -1);
}

TEST_F(PortTest, QueryAnsweredByTheLink) {
  const uint8_t ident[13] = {'W', 'N', 'C', 'E', '9', '9', '7', '.', '8', '.', '2', 16, 20};
  port_set_ident(ident);
  port_msg q = msg_of(std::string("Q\0", 2));
  EXPECT_EQ(put_port(&q), 1);
  EXPECT_EQ(port_count(), 0);
  port_msg r;
  ASSERT_EQ(get_port(&r), 1);
  ASSERT_EQ(r.len, 14);
  EXPECT_EQ(text(r), std::string("QWNCE997.8.2\x10\x14", 14));
  EXPECT_EQ(r.term, 11);
  EXPECT_EQ(r.port, 11);
  // Any other Q message is queued like the rest.
  for (const std::string& s : {std::string("Q1"), std::string("Q"), std::string("Q\0\0", 3)}) {
    port_msg m = msg_of(s);
    put_port(&m);
  }
  EXPECT_EQ(port_count(), 3);
}

TEST_F(PortTest, QueryFromServicesIdentity) {
  std::memcpy(svc.id.type, "PSCU", 4);
  std::memcpy(svc.id.keyboard, "99", 2);
  std::memcpy(svc.id.version, "7.8.2", 5);
  svc.id.rows = 0x110;  // low 8 bits travel
  svc.id.cols = 20;
  port_msg q = msg_of(std::string("Q\0", 2));
  put_port(&q);
  port_msg r;
  ASSERT_EQ(get_port(&r), 1);
  EXPECT_EQ(text(r), std::string("QPSCU997.8.2\x10\x14", 14));
}

TEST_F(PortTest, SlotOverwritesAndEmpties) {
  port_msg r;
  EXPECT_EQ(get_port(&r), -1);
  port_store("first", 5);
  port_store("second", 6);
  ASSERT_EQ(get_port(&r), 1);
  EXPECT_EQ(text(r), "second");
  EXPECT_EQ(get_port(&r), -1);
}

TEST_F(PortTest, WaitWithoutRecordLeavesMessage) {
  port_store("GK", 2);
  EXPECT_EQ(get_port_wait(nullptr, 100), 1);
  port_msg r;
  ASSERT_EQ(get_port_wait(&r, 0), 1);
  EXPECT_EQ(text(r), "GK");
}

TEST_F(PortTest, WaitTimeouts) {
  port_msg r;
  // -1 and 0 test once: no time passes.
  uint32_t t0 = svc.ticks_ms();
  EXPECT_EQ(get_port_wait(&r, -1), 0);
  EXPECT_EQ(get_port_wait(&r, 0), 0);
  EXPECT_EQ(svc.ticks_ms(), t0);
  // A real time-out sleeps (advancing the fake clock) instead of spinning.
  EXPECT_EQ(get_port_wait(&r, 500), 0);
  EXPECT_GE(svc.ticks_ms() - t0, 500u);
  EXPECT_GT(svc.sleeps, 0);
  EXPECT_LE(svc.sleeps, 260);
  // Across the counter's wrap the wait lasts its full time.
  svc.set_ticks(0xFFFFFF00u);
  t0 = svc.ticks_ms();
  EXPECT_EQ(get_port_wait(&r, 1000), 0);
  EXPECT_GE(static_cast<uint32_t>(svc.ticks_ms() - t0), 1000u);
  EXPECT_LT(static_cast<uint32_t>(svc.ticks_ms() - t0), 1100u);
}

TEST_F(PortTest, WaitSeesMessageFromAnotherThread) {
  // Real time: the fallback-free fake advances only by sleeps; a second
  // thread stores while the first waits.
  std::thread t([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    port_store("late", 4);
  });
  port_msg r;
  int rc = 0;
  auto until = std::chrono::steady_clock::now() + zeltest::patience();
  while (rc == 0 && std::chrono::steady_clock::now() < until) rc = get_port_wait(&r, 10);
  t.join();
  ASSERT_EQ(rc, 1);
  EXPECT_EQ(text(r), "late");
}

}  // namespace
