// Serial ports: the machine's port map, the exclusive open, reads and writes
// with deadlines and interrupts, and CTS from a modem file, on pseudo-terminals.
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "machine_fixture.h"
#include "open_pty.h"
#include "platform/clock.h"
#include "platform/serial.h"

namespace {

using Pty = zeltest::OpenPty;

// Tests share one pattern: map a name to a fresh pseudo-terminal, open the port by that name, and
// play the far end of the line through the pty's master. The map has to be written before the open
// or lookup that depends on it.
class SerialPortTest : public zeltest::MachineTest {
 protected:
  // Replaces the whole map, so no entry of an earlier call in the same test survives.
  void map(const std::string& text) { zeltest::write_text(plat::machine_state_dir() / "serial", text); }
};

TEST_F(SerialPortTest, NamesAreLookedUpInTheMachineMapWithOrWithoutColon) {
  // The first entry has the colon in its name and the second has not, and the lookups below cross
  // both forms and both cases. The comment, the blank line and the line without "=" must not spoil
  // the entries around them.
  map("# ports\nCOM1:=/dev/pts/77\ncom2=/dev/pts/78 modem=/tmp/m2\n\nbad line\n");
  struct Case {
    const char* name;
    const char* tty;
    const char* modem;
  } cases[] = {{"COM1:", "/dev/pts/77", ""}, {"com1", "/dev/pts/77", ""}, {"COM2:", "/dev/pts/78", "/tmp/m2"}};
  for (const auto& c : cases) {
    auto m = plat::serial_lookup(c.name);
    ASSERT_TRUE(m) << c.name;
    EXPECT_EQ(m->tty, c.tty);
    EXPECT_EQ(m->modem_file, c.modem);
  }
  EXPECT_FALSE(plat::serial_lookup("COM3"));
  EXPECT_FALSE(plat::serial_lookup(""));
}

TEST_F(SerialPortTest, APathIsNeverOpenedAsAPortName) {
  Pty pty;
  ASSERT_FALSE(pty.path.empty());
  // The pty is mapped, so the path given to open below names a real, usable terminal and only the
  // lookup by name can refuse it.
  map("COM1:=" + pty.path + "\n");
  plat::SerialPort::OpenResult r{};
  EXPECT_FALSE(plat::SerialPort::open(pty.path, &r));
  EXPECT_EQ(r, plat::SerialPort::OpenResult::NotMapped);
  EXPECT_TRUE(plat::SerialPort::open("COM1", &r));
}

TEST_F(SerialPortTest, ASecondOpenerFindsThePortBusyUntilTheFirstCloses) {
  Pty pty;
  map("COM1:=" + pty.path + "\n");
  auto first = plat::SerialPort::open("COM1:");
  ASSERT_TRUE(first);
  plat::SerialPort::OpenResult r{};
  EXPECT_FALSE(plat::SerialPort::open("COM1:", &r));
  EXPECT_EQ(r, plat::SerialPort::OpenResult::Busy);
  // Destroying the port gives up its hold on the tty; while `first` lives, the open that follows
  // would answer Busy again.
  first.reset();
  EXPECT_TRUE(plat::SerialPort::open("COM1:", &r));
}

TEST_F(SerialPortTest, BytesPassBothWaysAndAReadEndsAtItsDeadline) {
  Pty pty;
  map("COM1:=" + pty.path + "\n");
  auto port = plat::SerialPort::open("COM1");
  ASSERT_TRUE(port);
  ASSERT_TRUE(port->configure({115200, 8, 'N', 1, false}));
  EXPECT_EQ(port->write("hello", 5, 1000), 5);
  char buf[16] = {};
  ASSERT_EQ(::read(pty.master, buf, sizeof buf), 5);
  EXPECT_EQ(std::string(buf, 5), "hello");
  // Bytes a terminal may treat specially: NUL, 0xff (doubled when parity marking is on) and
  // XON/XOFF (swallowed under software flow control). All four must arrive unchanged. The length
  // is given because the string starts with NUL.
  ASSERT_EQ(::write(pty.master, "\x00\xff\x11\x13", 4), 4);
  EXPECT_EQ(port->read(buf, sizeof buf, 1000), 4);
  EXPECT_EQ(buf[1], '\xff');
  EXPECT_EQ(port->queued(), 0u);
  // Nothing more arrives: the read ends when its deadline passes.
  const uint32_t start = plat::clock::ticks();
  EXPECT_EQ(port->read(buf, sizeof buf, 200), 0);
  // Only a lower bound is checked, since a loaded machine may return late.
  EXPECT_GE(plat::clock::tick_elapsed(start, plat::clock::ticks()), 200u);
}

TEST_F(SerialPortTest, AnInterruptEndsAWaitFromAnotherThread) {
  Pty pty;
  map("COM1:=" + pty.path + "\n");
  auto port = plat::SerialPort::open("COM1");
  ASSERT_TRUE(port);
  // The thread may run before the read begins or during it, so an interrupt has to stay pending
  // until a read meets it. The 60-second deadline keeps a timeout from passing for an interrupt.
  std::thread t([&] { port->interrupt(); });
  char b;
  EXPECT_EQ(port->read(&b, 1, 60000), plat::SerialPort::kInterrupted);
  t.join();
  // Cleared after the join, so that no late interrupt can follow; the next read then reports a
  // plain timeout, 0.
  port->clear_interrupt();
  EXPECT_EQ(port->read(&b, 1, 0), 0);
}

TEST_F(SerialPortTest, AWriteThatTheLineDoesNotTakeEndsAtItsDeadline) {
  Pty pty;
  map("COM1:=" + pty.path + "\n");
  auto port = plat::SerialPort::open("COM1");
  ASSERT_TRUE(port);
  std::string big(1 << 20, 'x');  // far more than the pty buffers; nobody reads
  long n = port->write(big.data(), big.size(), 300);
  // A timed-out write answers the count taken so far, from 0 to below 1048576, not an error.
  EXPECT_GE(n, 0);
  EXPECT_LT(n, long(big.size()));
}

TEST_F(SerialPortTest, CtsOfAPtyComesFromTheModemFileOrCountsAsOn) {
  Pty pty;
  const auto modem = root_ / "modem";
  // Both names lead to the same tty, and only COM1 has a modem file. The inner scope closes COM1
  // first, because the open is exclusive.
  map("COM1:=" + pty.path + " modem=" + modem.string() + "\nCOM2:=" + pty.path + "\n");
  {
    auto port = plat::SerialPort::open("COM1");
    ASSERT_TRUE(port);
    EXPECT_FALSE(port->modem_lines());
    zeltest::write_text(modem, "CTS=0\n");
    EXPECT_FALSE(port->cts());
    // Rewritten while the port is open: cts() has to follow the file's present contents, not those
    // found at open.
    zeltest::write_text(modem, "CTS=1\n");
    EXPECT_TRUE(port->cts());
  }
  auto port = plat::SerialPort::open("COM2");
  ASSERT_TRUE(port);
  EXPECT_TRUE(port->cts());
  EXPECT_NE(zeltest::read_text(plat::machine_state_dir() / "serial.log").find("CTS counts as on"), std::string::npos);
}

TEST_F(SerialPortTest, LineSettingsOutsideTheTtysRangeAreRefused) {
  Pty pty;
  map("COM1:=" + pty.path + "\n");
  auto port = plat::SerialPort::open("COM1");
  ASSERT_TRUE(port);
  // Each refused setting has one value out of range: the speed, then the data bits, then the
  // parity.
  EXPECT_FALSE(port->configure({12345, 8, 'N', 1, false}));
  EXPECT_FALSE(port->configure({9600, 9, 'N', 1, false}));
  EXPECT_FALSE(port->configure({9600, 8, 'X', 1, false}));
  EXPECT_TRUE(port->configure({921600, 7, 'E', 2, true}));
}

TEST_F(SerialPortTest, PresentPortsAreTheMappedComPortsWhoseTtyExists) {
  Pty pty;
  // No map at all: the search cannot run.
  EXPECT_FALSE(plat::serial_present_ports());
  // Only COM7 and COM3 qualify: COM2 has no tty, LPT1, COM0 and COMX are no COM port numbers, and
  // com3 repeats COM3. The answer is sorted and holds each number once, {3, 7}.
  map("COM7:=" + pty.path + "\nCOM3=" + pty.path + "\nCOM2:=/dev/pts/no-such-tty\nLPT1:=" + pty.path +
      "\nCOM0:=" + pty.path + "\nCOMX:=" + pty.path + "\ncom3:=" + pty.path + "\n");
  auto ports = plat::serial_present_ports();
  ASSERT_TRUE(ports);
  EXPECT_EQ(*ports, (std::vector<int>{3, 7}));
  // A map without ports gives an empty list, unlike a missing map, which gives no list.
  map("# nothing mapped\n");
  ports = plat::serial_present_ports();
  ASSERT_TRUE(ports);
  EXPECT_TRUE(ports->empty());
}

// A port's number from its name as a map line gives it: COM1 to COM65535,
// case and colon as written; anything else names no COM port.
TEST_F(SerialPortTest, AComPortsNumberIsReadFromItsNameAlone) {
  const struct {
    const char* name;
    int number;
  } cases[] = {{"COM1", 1},     {"com12:", 12},   {"Com65535", 65535}, {"COM65536", 0}, {"COM99999999999999", 0},
               {"COM0", 0},     {"COM", 0},       {"COM:", 0},         {"COM1a", 0},    {"COM-1", 0},
               {"LPT1", 0},     {"", 0},          {"COM 1", 0},        {"COM1::", 0}};
  // 0 stands for "no COM port". 65535 is the highest number accepted; 65536 and the 14-digit
  // number must give 0 rather than wrap round to a valid port.
  for (const auto& c : cases) EXPECT_EQ(plat::serial_com_number(c.name), c.number) << '"' << c.name << '"';
}

TEST_F(SerialPortTest, AQueuedReadNeverWaitsAndAPurgedWriteDropsWhatWasUnread) {
  Pty pty;
  map("COM1:=" + pty.path + "\n");
  auto port = plat::SerialPort::open("COM1");
  ASSERT_TRUE(port);
  ASSERT_TRUE(port->configure({115200, 8, 'N', 1, false}));
  // A pty has no modem lines: raising them fails, and the port still works.
  EXPECT_FALSE(port->raise_dtr_rts());
  char buf[16] = {};
  const uint32_t start = plat::clock::ticks();
  EXPECT_EQ(port->read_queued(buf, sizeof buf), 0);
  EXPECT_LT(plat::clock::tick_elapsed(start, plat::clock::ticks()), 100u);
  ASSERT_EQ(::write(pty.master, "abcdef", 6), 6);
  // Bytes written to the master can take a moment to reach the port, so the test waits before it
  // counts them.
  ASSERT_EQ(port->wait_readable(1000), 1);
  EXPECT_EQ(port->queued(), 6u);
  EXPECT_EQ(port->read_queued(buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "abcd");
  // Two bytes are still unread; the purged write drops them.
  EXPECT_EQ(port->write_purged("xy", 2, 1000), 2);
  EXPECT_EQ(port->queued(), 0u);
  EXPECT_EQ(port->read_queued(buf, sizeof buf), 0);
  // The purge drops unread input only: the bytes of the write itself still reach the master.
  ASSERT_EQ(::read(pty.master, buf, sizeof buf), 2);
  EXPECT_EQ(std::string(buf, 2), "xy");
  EXPECT_EQ(port->wait_readable(50), 0);
}

}  // namespace
