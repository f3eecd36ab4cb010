// The 3270 build's script verbs and the start of its scripts and
// presentation spaces.
//
// The script interpreter (dialog.h) runs `.cmd` scripts one line per poll;
// this module gives it the 3270 dialect: no result parameter "*", fixed
// 100-byte value slots, every verb argument escape-decoded, "test" as the
// last terminal sub-verb, and the 3270 verbs (`host on|off|send|scan|update`,
// `term enable|wait|test`, `session`, `settle`) with the session's terminal sender
// and reader, its host state names and the built-ins "H" (the last `host
// update` timed out), "S" (the last terminal input was a scan) and "L"
// (empty). The session hooks run the same verbs: `term enable`, `host on`
// and `session` at attachment without a script, and every terminal input
// as a `host send` whose data went through dlg_escape.
//
// Secret data ("~^" and its protected form, the form the 5250 build and
// the script editor use) is made plain only to be typed and is kept out of
// the hex dumps of the log.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "dialog.h"

// The longest argument the build makes: a long scan (1500 bytes) with every
// byte escaped (4 characters), plus its key.
constexpr int DLG_ARG_MAX = 4 * 1500 + 64;

// The dialect installed by dialog_init.
dialog_dialect verbs3270_dialect();

// Session start of the script and the presentation spaces: the script
// context, the host presentation space (24 x 80, reset), the terminal-side
// copy of the host screen, the screen format when one is configured.
void dialog_init(const char* script, const char* cfg_path);
// Sizes the terminal screens and takes the host's poll descriptor (the
// allocation once per program).
void sna_ps_init();

// The 3270 splitter: fields of up to DLG_ARG_MAX - 1 characters (a field
// that receives no characters keeps what `fields` held), each counted field
// escape-decoded. The count as split_args gives it.
int dlg_split_args(const char* text, int n, std::vector<std::string>& fields);
// Escapes text for the splitter: "," ";" "\" and "^" as backslash and three
// octal digits, so that terminal input comes out of the splitter unchanged.
// Writes at most cap - 1 characters and a NUL; returns the length written.
size_t dlg_escape(const char* text, char* out, size_t cap);

// The verbs (arguments as the script gives them).
int v3270_host_on(const char* arg);
int v3270_host_off(const char* arg);
int v3270_host_send(const char* arg);
// The same without its auto-EOF step (for a caller that has already pressed
// "eof" on the field itself).
int v3270_host_send_no_eof(const char* arg);
int v3270_host_scan(const char* arg);
int v3270_host_update(const char* arg);
// skip_logon: the terminal's logon was taken already (automatic start).
int v3270_term_enable(int skip_logon);
int v3270_term_wait();
int v3270_session();
int v3270_settle(const char* arg);
// `term test config,screens;`: selects the test host (test_host3270.h).
int v3270_term_test(const char* arg);

// Installs the terminal link's hooks of this build (rf_link.h): its traces,
// the keep-alive rule and the terminal's control letters.
void s3270_install_rf_hooks();
