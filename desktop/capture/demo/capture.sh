#!/usr/bin/env bash
# The 3270 capture program at work, offscreen, against hercules' 3270
# console (device 0020 on a free port of 127.0.0.1, no IPL), driven from
# outside as a person would drive it: the profile set with devreg, the
# menus with devctl, the Save As chooser answered from ZELCE_ANSWERS.
# tessike connects, shows the logo with "Connected" in its status bar, takes
# a Snapshot ("Screen 0 snapped."), saves OUT/hercules.scn with its
# companion OUT/hercules.sfm ("Brevann RF3") and disconnects; then s3270
# reads the same device of hercules started again with the same
# configuration (hercules keeps a console device taken once a client has
# had it), and its Ascii() must equal the 24 rows of the capture, whose row
# 1 holds "Hercules Version".
#
# Usage: desktop/capture/demo/capture.sh BUILD_DIR 3270 OUT_DIR
# (5250: the 5250 capture program's demonstration, capture-5250.sh;
# vt: the VT and HP program's demonstration, capture-vt.sh)
# Writes OUT_DIR/hercules.scn, hercules.sfm, tessike.png,
# session-settings.png, s3270.txt and capture.txt (engtool scn's listing).
# Exit code 0 when every step went as expected, 77 when hercules or s3270
# is missing (scripts/deps.sh installs them).
set -u
build=$(cd "${1:-build}" && pwd)
emulation=${2:-3270}
out=$(mkdir -p "${3:-.}" && cd "${3:-.}" && pwd)
case "$emulation" in
  5250) exec "$(dirname "$0")/capture-5250.sh" "$build" "$out" ;;
  vt) exec "$(dirname "$0")/capture-vt.sh" "$build" "$out" ;;
esac
# Everything this demo starts ends with it (scripts/demo-cleanup.sh).
. "$(dirname "$0")/../../../scripts/demo-cleanup.sh"
demo_begin capture "$@"
[ "$emulation" = 3270 ] || { echo "capture.sh: only the 3270 program (tessike) is built; got $emulation" >&2; exit 2; }
for p in hercules s3270 ss; do
  command -v "$p" >/dev/null 2>&1 || { echo "SKIP: $p is not installed (scripts/deps.sh)"; exit 77; }
done
tessike="$build/desktop/tessike"
devctl="$build/tools/devctl/devctl"
devreg="$build/tools/devreg/devreg"
engtool="$build/tools/engtool/engtool"
src=$(cd "$(dirname "$0")/../../.." && pwd)

WORK=$(mktemp -d "${TMPDIR:-/tmp}/zelce-capture-XXXXXX") || exit 1
demo_remove "$WORK"
. "$src/engine/common/tests/peer_test_lib.sh"
TESSIKE=""
cleanup() {
  [ -n "$TESSIKE" ] && kill "$TESSIKE" 2>/dev/null
  exec 3>&-
  stop_started
}
demo_trap cleanup
export QT_QPA_PLATFORM=offscreen
export ZELCE_ROOT=$WORK/desktop
export ZELCE_ANSWERS=$WORK/answers.txt
mkdir -p "$ZELCE_ROOT/.machine" "$WORK/home/diag"
: > "$ZELCE_ANSWERS"
rm -f "$out/hercules.scn" "$out/hercules.sfm" "$out/tessike.png" "$out/session-settings.png"

cd "$WORK" || exit 1
mkfifo herc.in || exit 1
exec 3<>herc.in
echo "== hercules: 3270 console 0020 on 127.0.0.1"
start_hercules 0020 herc.in
[ -n "$HP" ] || { echo "FAIL - hercules did not open its console port"; exit 1; }
echo "   port $HP"

settings='HKCU\Software\Brevann\tessike\Settings'
"$devreg" set "$settings" "Host Address" sz 127.0.0.1 >/dev/null
"$devreg" set "$settings" "Host Port" sz "$HP" >/dev/null

title="*DovaClient 3270 Emulator"
. "$src/desktop/capture/demo/capture-lib.sh"

echo "== tessike in $WORK/home (its configuration home), offscreen"
(cd "$WORK/home" && exec "$tessike") > tessike.out 2>&1 &
TESSIKE=$!
wait_for "tessike's window" 300 "$devctl" controls "$title" || exit 1

echo "== Session > Connect"
"$devctl" menu "$title" "Session>Connect" || { echo "FAIL - Connect"; exit 1; }
wait_for "the logo" 200 screen_has "Hercules Version" || { "$devctl" get "$title" CEmulView; exit 1; }
check_step() { if "$@"; then echo "ok   - $desc"; else echo "FAIL - $desc"; FAILS=$((FAILS + 1)); fi; }
desc='pane 59142 shows "Connected"'; check_step pane_is id59142 Connected

echo "== Session > Snapshot"
"$devctl" menu "$title" "Session>Snapshot" || { echo "FAIL - Snapshot"; exit 1; }
wait_for 'the box "Screen 0 snapped."' 100 boxed "Screen 0 snapped." || FAILS=$((FAILS + 1))

echo "== File > Save As... $out/hercules.scn"
printf 'FILE\tSave As\t%s\n' "$out/hercules.scn" > "$ZELCE_ANSWERS"
"$devctl" menu "$title" "File>Save As..." || { echo "FAIL - Save As"; exit 1; }
wait_for "the saved capture" 100 test -s "$out/hercules.sfm" || exit 1
"$devctl" shot "$title" "$out/tessike.png" >/dev/null || { echo "FAIL - picture"; FAILS=$((FAILS + 1)); }

echo "== Session > Session Settings... (picture, then Cancel)"
"$devctl" menu "$title" "Session>Session Settings..." || FAILS=$((FAILS + 1))
wait_for "the Session Settings dialog" 100 "$devctl" controls "Session Settings" || FAILS=$((FAILS + 1))
"$devctl" shot "Session Settings" "$out/session-settings.png" >/dev/null || FAILS=$((FAILS + 1))
"$devctl" press "Session Settings" id2 >/dev/null || FAILS=$((FAILS + 1))
wait_for "the dialog closing" 100 sh -c "! '$devctl' controls 'Session Settings'" || FAILS=$((FAILS + 1))

echo "== Session > Disconnect, File > Exit"
"$devctl" menu "$title" "Session>Disconnect" || FAILS=$((FAILS + 1))
wait_for 'pane 59142 "Disconnected"' 100 pane_is id59142 Disconnected || FAILS=$((FAILS + 1))
"$devctl" menu "$title" "File>Exit" >/dev/null
zel_wait_gone "$TESSIKE" || { echo "FAIL - tessike did not end"; FAILS=$((FAILS + 1)); }
TESSIKE=""

echo "== s3270 reads the same device of a fresh hercules"
# hercules keeps a console device taken until the guest's next I/O to it,
# which never comes without an IPL: it turns a second client away. The same
# configuration started again shows the same logo on the same device.
for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null; done
for pid in "${PIDS[@]}"; do
  for _ in $(seq 1 30); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null
done
wait 2>/dev/null
PIDS=()
start_hercules 0020 herc.in
[ -n "$HP" ] || { echo "FAIL - hercules did not start again"; exit 1; }
s3270_rows() {
  printf 'Connect(127.0.0.1:%s)\nWait(10,Output)\nAscii()\nDisconnect()\nQuit()\n' "$HP" |
    timeout 30 s3270 -model 3278-2 2>&1 | sed -n 's/^data: //p' > s3270.txt
  # Until hercules has let the device go it turns a client away.
  [ "$(wc -l < s3270.txt)" -ge 24 ] && grep -q "Hercules Version" s3270.txt
}
wait_for "s3270's screen of the device" 5 s3270_rows || true
head -24 s3270.txt > "$out/s3270.txt"
"$engtool" scn "$out/hercules.scn" > "$out/capture.txt" 2>&1
sed -n 's/^ *[0-9]* |\(.*\)|$/\1/p' "$out/capture.txt" > capture.rows

check "the .scn holds one screen of 24 rows" grep -q "^entry 1: screen 1, [0-9]* fields*, 24 rows" "$out/capture.txt"
check 'hercules.sfm reads "Brevann RF3"' test "$(cat "$out/hercules.sfm")" = "Brevann RF3"
check "CR LF line ends" sh -c "head -c 7 '$out/hercules.scn' | od -c | grep -q '@   S       1   ;  \\\\r  \\\\n'"
check 'row 1 holds "Hercules Version"' sh -c "head -1 capture.rows | grep -q 'Hercules Version'"
if cmp -s capture.rows "$out/s3270.txt"; then
  echo "ok   - the 24 rows equal s3270's Ascii() of the same device"
else
  echo "FAIL - the rows differ from s3270's Ascii()"
  diff capture.rows "$out/s3270.txt" | head -20 | sed 's/^/     | /'
  FAILS=$((FAILS + 1))
fi
check "tessike's log has the session" grep -q "BEGIN 3270" "$WORK/home/diag/tessike.log"
check "diag/TN32sess.log: started and closed" sh -c "grep -q ': started' '$WORK/home/diag/TN32sess.log' && grep -q ': closed' '$WORK/home/diag/TN32sess.log'"
echo "== pictures: $out/tessike.png $out/session-settings.png"
[ "$FAILS" = 0 ] && echo "PASS" || echo "FAILED: $FAILS"
exit $((FAILS > 0))
