// The set-up trace lines of a VT session as the session log (rf.log) holds
// them after a real run: ZELCEVT.exe in thick mode on a simulated 16 x 20
// hand-held against inetutils telnetd (started per connection by socat on
// loopback), with a screen-format file configured and the general trace
// level 8. The host program shows a prompt and ends at the operator's
// Enter; the log must then show the formatter opened and initialised, and
// the terminal set-up's three marks in their order between its first and
// last line. Skipped when telnetd, socat or the device servers are not
// there.
#include <zeltest/patience.h>
#include "telnetd_fixture.h"

#include <sstream>
#include <string>
#include <vector>

namespace {

using zeltest::ThickVtE2E;

// A one-screen format: the host screen that shows ORDER on row 1.
const char* const kForm =
    "VE=300;\r\nAD=0,1,0,0,16,20;\r\n"
    "SD=1,1,0;\r\n"
    "id=2,0,0,0,0,0,5,ORDER;\r\n"
    "pg=1,2,1,0;\r\npky=0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,;\r\n"
    "hfd=1,2,6,0,0,10,~;\r\n"
    "tfd=2,0,0,255,0,5,Item:;\r\n"
    "tfd=17,1,0,0,0,10,~;\r\n";

const char* const kPrompt =
    "#!/bin/sh\n"
    "LANG=C; export LANG\n"
    "printf 'READY\\r\\n'\n"
    "read x\n";

TEST_F(ThickVtE2E, SessionLogHoldsTheFormatterAndSetUpLines) {
  zeltest::write_text(prog_dir() / "form.tsf", kForm);
  serve(kPrompt);
  start_app("emul=vt220;\r\naphold=100;\r\ndbg=8;\r\ntsf=form;\r\n");
  connect();
  wait_screen("READY");
  line("");
  auto code = app_->wait();
  ASSERT_TRUE(code.has_value()) << "the program did not end after the host's end";

  std::vector<std::string> log;
  {
    std::istringstream in(zeltest::read_text(prog_dir() / "rf.log"));
    for (std::string l; std::getline(in, l);) log.push_back(l);
  }
  // The first line holding each text, in the order the session writes them.
  const char* const order[] = {"TSF file '", "TSF initialized", "Init port=",     "sess_init: 3077",
                               "sess_init: 3109", "sess_init: 3120", "Init complete"};
  size_t at = 0;
  for (const char* text : order) {
    SCOPED_TRACE(text);
    size_t i = at;
    while (i < log.size() && log[i].find(text) == std::string::npos) ++i;
    ASSERT_LT(i, log.size()) << "no \"" << text << "\" line after line " << at << " of rf.log";
    at = i + 1;
  }
}

}  // namespace
