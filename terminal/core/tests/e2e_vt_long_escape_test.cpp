// An escape sequence longer than the VT parser's escape buffer ends the VT
// emulator program: ZELCEVT.exe in thick mode on a simulated 16 x 20
// hand-held against inetutils telnetd (started per connection by socat on
// loopback), whose host program writes ESC [ followed by 200 parameter
// digits. The program shows "Escape Sequence" and "Too Long. Aboring" on its
// console, waits there for a key and, after one, ends with exit code 1; the
// session log holds the parser's trace line. A sequence of 120 digits is
// still a sequence: the session goes on. Skipped when telnetd, socat or the
// device servers are not there.
#include <zeltest/patience.h>
#include "telnetd_fixture.h"

#include <string>

namespace {

using zeltest::ThickVtE2E;
using zeltest::rows_of;

// Writes ESC [, `digits` digits 1 and the final m, then waits for a line.
std::string escape_program(int digits) {
  return "#!/bin/sh\n"
         "LANG=C; export LANG\n"
         "printf 'BEFORE\\r\\n'\n"
         "printf '\\033['\n"
         "head -c " + std::to_string(digits) + " /dev/zero | tr '\\000' '1'\n"
         "printf 'mAFTER\\r\\n'\n"
         "read x\n";
}

TEST_F(ThickVtE2E, OverLongEscapeSequenceShowsItsMessageAndEndsAfterAKey) {
  serve(escape_program(200));
  start_app("emul=vt220;\r\naphold=100;\r\ndbg=1;\r\n");
  connect();
  const std::string screen = wait_screen("Too Long. Aboring");
  const auto rows = rows_of(screen);
  ASSERT_GE(rows.size(), 2u) << screen;
  EXPECT_EQ(rows[0].substr(0, 15), "Escape Sequence") << screen;
  EXPECT_EQ(rows[1].substr(0, 17), "Too Long. Aboring") << screen;
  // It waits for the key: still running, the message still shown.
  EXPECT_FALSE(app_->wait(300).has_value()) << "the program ended without a key";
  EXPECT_NE(devctl({"screen"}).find("Too Long. Aboring"), std::string::npos);
  devctl({"key", "ENTER"});
  auto code = app_->wait();
  ASSERT_TRUE(code.has_value()) << "the program did not end after the key";
  EXPECT_EQ(*code, 1);
  EXPECT_NE(zeltest::read_text(prog_dir() / "rf.log").find("Escape Sequence Too Long, Aborting"), std::string::npos);
}

TEST_F(ThickVtE2E, EscapeSequenceWithinTheBufferIsNoAbort) {
  serve(escape_program(120));
  start_app("emul=vt220;\r\naphold=100;\r\ndbg=1;\r\n");
  connect();
  const std::string screen = wait_screen("AFTER");
  EXPECT_EQ(screen.find("Aboring"), std::string::npos) << screen;
  line("");
  auto code = app_->wait();
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
}

}  // namespace
