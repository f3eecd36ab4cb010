// The 3270 test host: it stands in for the LU session behind the host
// transport switch (hio_* of hs3270.h) and replays captured screens (.scn)
// so that the engine runs without a mainframe.
//
// The script verb `term test CONFIG,SCREENS;` selects it (names without a
// folder are taken from the program folder); `term enable` then reads the
// test configuration, `host on` opens the test host: the configuration is
// read again, the screen file is indexed (`scan_host`, at most 512 screens)
// and the first screen is shown. Enter shows the next screen, Clear the
// first. A screen goes to the data stream as a real outbound record
// (test_screen_record: Erase/Write, the rows as text, each field's
// attribute in front of its first character, a protected attribute where it
// ends, the cursor in the first field), read by the 3270 reader like any
// host record, so that a capture of a replayed screen gives the screen back.
//
// The host reports one change (event 1) after each screen it loads.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "scn_codec.h"

constexpr int TEST_HOST_SCREENS = 512;  // screens indexed at most
constexpr int TEST_HOST_LINE = 255;     // characters of a line read at a time

// The host operations (the switch calls them while the test host is selected).
int test_open(int lu, int pu);
void test_close();
int test_service(int events);
int test_pollinfo(int* fd, int* events);
int test_event();
void test_setevent(int ev);
int test_state();
int test_snd(int state, const uint8_t* data, int len);
// Indexes the screen file: the number of screens indexed.
int scan_host();
// A screen change waits for the engine's next host poll.
bool test_pending();

// Selects the test host (the verb `term test config,screens;`): names
// without a folder are taken from the program folder. 0, or -1 when a file
// cannot be read (the test host is then not selected).
int test_select(const std::string& config, const std::string& screens);
// The test configuration's path (empty when no test host is selected).
const std::string& test_config_path();

// The current screen (0-based) and the number of screens indexed.
int test_current();
int test_count();
// Back to the program-start state (closes the screen file).
void test_host_reset();

// The outbound record that shows a captured 3270 screen (24 x 80 rows).
std::vector<uint8_t> test_screen_record(const scn_screen& s);
