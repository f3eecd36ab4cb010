#!/usr/bin/env bash
# The 5250 capture program at work, offscreen, against host5250 playing the
# committed scenario tools/host5250/scenarios/signon-menu-print.scn, driven
# from outside as a person would drive it: the profile set with devreg, the
# menus, the keys and the Special Keys dialog with devctl, the Save As
# chooser answered from ZELCE_ANSWERS.
# rondel connects and shows the sign-on screen; a Snapshot takes it
# ("Screen 0 snapped."); "QSECOFR", Tab, "DEMO5250", Enter are typed on the
# screen (host5250 checks the Read MDT reply byte for byte); View > Special
# Keys... opens the dialog, its PRINT sends the Print AID (host5250 checks
# it) and the keyboard focus is the screen's again (typing goes there); a
# Snapshot of the menu; Save As writes OUT/rondel.scn and OUT/rondel.sfm
# ("Brevann RF5"); Disconnect closes the session, which host5250 expects,
# and it exits 0.
#
# Usage: desktop/capture/demo/capture-5250.sh BUILD_DIR OUT_DIR
#        (or capture.sh BUILD_DIR 5250 OUT_DIR)
# Writes OUT_DIR/rondel.scn, rondel.sfm, rondel.png, special-keys.png,
# capture.txt (engtool scn's listing) and host5250.txt (its output).
# Exit code 0 when every step went as expected.
set -u
# Everything this demo starts ends with it (scripts/demo-cleanup.sh).
. "$(dirname "$0")/../../../scripts/demo-cleanup.sh"
demo_begin capture5250 "$@"
build=$(cd "${1:-build}" && pwd)
out=$(mkdir -p "${2:-.}" && cd "${2:-.}" && pwd)
rondel="$build/desktop/rondel"
devctl="$build/tools/devctl/devctl"
devreg="$build/tools/devreg/devreg"
engtool="$build/tools/engtool/engtool"
host5250="$build/tools/host5250/host5250"
src=$(cd "$(dirname "$0")/../../.." && pwd)
scenario="$src/tools/host5250/scenarios/signon-menu-print.scn"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/zelce-capture5250-XXXXXX") || exit 1
demo_remove "$WORK"
RONDEL=""
HOST=""
cleanup() {
  [ -n "$RONDEL" ] && kill "$RONDEL" 2>/dev/null
  [ -n "$HOST" ] && kill "$HOST" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$WORK"
}
demo_trap cleanup
export QT_QPA_PLATFORM=offscreen
export ZELCE_ROOT=$WORK/desktop
export ZELCE_ANSWERS=$WORK/answers.txt
mkdir -p "$ZELCE_ROOT/.machine" "$WORK/home/diag"
: > "$ZELCE_ANSWERS"
rm -f "$out/rondel.scn" "$out/rondel.sfm" "$out/rondel.png" "$out/special-keys.png" "$out/capture.txt"
FAILS=0

. "$src/desktop/capture/demo/capture-lib.sh"

echo "== host5250 plays $(basename "$scenario") on a free port of 127.0.0.1"
start_host5250 "$scenario" host $(($(zel_patience_seconds) * 1000)) || exit 1
echo "   port $port"

echo "== rondel in $WORK/home (its configuration home), offscreen; Session > Connect"
rondel_connect "$WORK/home" "$port" || exit 1
wait_for "the sign-on screen" 200 screen_has "Sign On" || { "$devctl" get "$title" CEmulView; exit 1; }
check 'pane 59142 shows "Connected"' sh -c "'$devctl' controls '$title' | grep -q '^id59142	.*	Connected\$'"

echo "== Session > Snapshot (the sign-on screen)"
"$devctl" menu "$title" "Session>Snapshot" || FAILS=$((FAILS + 1))
wait_for 'the box "Screen 0 snapped."' 100 boxed "Screen 0 snapped." || FAILS=$((FAILS + 1))

echo '== typed on the screen: "QSECOFR", Tab, a password, Enter'
wait_for "the screen's keyboard focus" 100 "$devctl" set "$title" CEmulView "" || FAILS=$((FAILS + 1))
"$devctl" set "$title" CEmulView $'QSECOFR\tDEMO5250\r' || FAILS=$((FAILS + 1))
wait_for "the menu" 200 screen_has "Main Menu" || { "$devctl" get "$title" CEmulView; exit 1; }

echo "== View > Special Keys..., PRINT"
"$devctl" menu "$title" "View>Special Keys..." || FAILS=$((FAILS + 1))
wait_for "the Special Keys dialog" 100 "$devctl" controls "Special Keys" || FAILS=$((FAILS + 1))
"$devctl" shot "Special Keys" "$out/special-keys.png" >/dev/null || { echo "FAIL - dialog picture"; FAILS=$((FAILS + 1)); }
"$devctl" press "Special Keys" id1000 || FAILS=$((FAILS + 1))
wait_for "the host's answer to PRINT" 200 screen_has "Screen printed" || FAILS=$((FAILS + 1))
# Typing goes only to the control that holds the keyboard focus.
check "the focus is the screen's again" "$devctl" set "$title" CEmulView ""

echo "== Session > Snapshot (the menu), File > Save As... $out/rondel.scn"
"$devctl" menu "$title" "Session>Snapshot" || FAILS=$((FAILS + 1))
wait_for 'the box "Screen 1 snapped."' 100 boxed "Screen 1 snapped." || FAILS=$((FAILS + 1))
printf 'FILE\tSave As\t%s\n' "$out/rondel.scn" > "$ZELCE_ANSWERS"
"$devctl" menu "$title" "File>Save As..." || { echo "FAIL - Save As"; exit 1; }
wait_for "the saved capture" 100 test -s "$out/rondel.sfm" || exit 1
"$devctl" shot "$title" "$out/rondel.png" >/dev/null || { echo "FAIL - picture"; FAILS=$((FAILS + 1)); }

echo "== Session > Disconnect, File > Exit"
"$devctl" menu "$title" "Session>Disconnect" || FAILS=$((FAILS + 1))
# host5250 ends with the close (or its own time-out, as long as a test may
# wait).
wait "$HOST"
host_rc=$?
HOST=""
cat "$WORK/host.out" "$WORK/host.err" > "$out/host5250.txt"
check "host5250 exits 0: every inbound record as the scenario says, then the close" test "$host_rc" = 0
[ "$host_rc" = 0 ] || sed 's/^/     | /' "$out/host5250.txt" | tail -20
"$devctl" menu "$title" "File>Exit" >/dev/null
zel_wait_gone "$RONDEL" || { echo "FAIL - rondel did not end"; FAILS=$((FAILS + 1)); }
RONDEL=""

"$engtool" scn "$out/rondel.scn" > "$out/capture.txt" 2>&1
check "the .scn holds two screens of 24 rows" sh -c "grep -c '^entry [12]: screen [12], [0-9]* fields*, 24 rows' '$out/capture.txt' | grep -qx 2"
check "the sign-on's fields: user C0 at 452, password CC at 532" \
  sh -c "tr -d '\\r' < '$out/rondel.scn' | sed -n '1,3p' | tr '\\n' '|' | grep -q '^@S 1;|@F 0,452,10,C0;|@F 1,532,10,CC;|'"
check "the menu's selection field: C0 at 1607" sh -c "tr -d '\\r' < '$out/rondel.scn' | grep -qx '@F 0,1607,2,C0;'"
check "every row of 80 characters" sh -c "tr -d '\\r' < '$out/rondel.scn' | grep -v '^@' | awk 'length != 80 { bad = 1 } END { exit bad }'"
check "row 1 of the sign-on holds \"Sign On\"" sh -c "tr -d '\\r' < '$out/rondel.scn' | sed -n 4p | grep -q 'Sign On'"
check "the password never reaches the capture" sh -c "! grep -q DEMO5250 '$out/rondel.scn'"
check 'rondel.sfm reads "Brevann RF5"' test "$(cat "$out/rondel.sfm")" = "Brevann RF5"
check "CR LF line ends" sh -c "head -c 7 '$out/rondel.scn' | od -c | grep -q '@   S       1   ;  \\\\r  \\\\n'"
check 'the log begins "BEGIN 5252 Emulation"' grep -q "BEGIN 5252 Emulation" "$WORK/home/diag/rondel.log"
echo "== pictures: $out/rondel.png $out/special-keys.png"
[ "$FAILS" = 0 ] && echo "PASS" || echo "FAILED: $FAILS"
exit $((FAILS > 0))
