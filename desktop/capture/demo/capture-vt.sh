#!/usr/bin/env bash
# The VT and HP capture program at work, offscreen, against inetutils
# telnetd (started per connection by socat on a free port of 127.0.0.1)
# running the tests' host program vantle/tests/data/vt_form_host.sh, driven
# from outside as a person would drive it: the profile set with devreg, the
# menus with devctl, the keys typed as keyboard messages to the window
# (devctl send), the Save As chooser answered from ZELCE_ANSWERS.
#   1. A configuration file with emulation vt220, answerback "A\101B",
#      field mask 16 (reverse video), every field, debug level 6: the host
#      program sees $TERM "vt220" and the answerback "AAB"; Snapshot
#      ("Screen 0 snapped."); a typed line reaches the program, whose end
#      closes the link; Save As writes OUT/vantle.scn ("Brevann RF2" in
#      OUT/vantle.sfm) whose 24 rows equal libvterm's grid of the bytes
#      vantle received (its receive dump in diag/vantle.log replayed through
#      vtref_grid) and whose field lines name the form's two fields with
#      "40" (the dump as it stood at the Snapshot).
#   2. The answerback "A$xB" gives "AB" and the log line
#      "UNKNOWN ANSWERBACK SEQ: $x".
#   3. No configuration file, the profile's emulation 92: $TERM is
#      "hp-700/92"; File > Exit while connected closes the session (telnetd
#      and socat end).
#
# Usage: desktop/capture/demo/capture-vt.sh BUILD_DIR OUT_DIR
# Writes OUT_DIR/vantle.scn, vantle.sfm, vantle.png (the window with the
# form), vantle-session-settings.png, vtref-grid.txt (libvterm's rows) and
# capture.txt (engtool scn's listing). Exit code 0 when every check went as
# expected, 77 when telnetd or socat is missing (scripts/deps.sh installs
# them).
set -u
# Everything this demo starts ends with it (scripts/demo-cleanup.sh).
. "$(dirname "$0")/../../../scripts/demo-cleanup.sh"
demo_begin capturevt "$@"
build=$(cd "${1:-build}" && pwd)
out=$(mkdir -p "${2:-.}" && cd "${2:-.}" && pwd)
telnetd=/usr/sbin/telnetd
[ -x "$telnetd" ] || { echo "SKIP: telnetd is not installed (scripts/deps.sh)"; exit 77; }
for p in socat ss; do
  command -v "$p" >/dev/null 2>&1 || { echo "SKIP: $p is not installed (scripts/deps.sh)"; exit 77; }
done
vantle="$build/desktop/vantle"
devctl="$build/tools/devctl/devctl"
devreg="$build/tools/devreg/devreg"
engtool="$build/tools/engtool/engtool"
grid="$build/tools/vtref/vtref_grid"
src=$(cd "$(dirname "$0")/../../.." && pwd)
host_program="$src/desktop/capture/vantle/tests/data/vt_form_host.sh"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/zelce-capture-vt-XXXXXX") || exit 1
demo_remove "$WORK"
. "$src/engine/common/tests/peer_test_lib.sh"
VANTLE=""
cleanup() {
  [ -n "$VANTLE" ] && kill "$VANTLE" 2>/dev/null
  stop_started
}
demo_trap cleanup
export QT_QPA_PLATFORM=offscreen
export ZELCE_ROOT=$WORK/desktop
export ZELCE_ANSWERS=$WORK/answers.txt
mkdir -p "$ZELCE_ROOT/.machine" "$WORK/home/diag"
: > "$ZELCE_ANSWERS"
rm -f "$out/vantle.scn" "$out/vantle.sfm" "$out/vantle.png" "$out/vantle-session-settings.png" \
  "$out/vtref-grid.txt" "$out/capture.txt"
cd "$WORK" || exit 1

settings='HKCU\Software\Brevann\vantle\Settings'
title="*DovaClient VT Emulator"
. "$src/desktop/capture/demo/capture-lib.sh"
same() { [ "$(cat "$1" 2>/dev/null)" = "$2" ]; }

# telnetd under socat for one connection, the host program writing into
# the folder $1; sets PORT and PEER.
start_peer() {
  local dir=$1
  mkdir -p "$dir"
  for _ in 1 2 3; do
    PORT=$(free_port) || return 1
    socat "TCP-LISTEN:$PORT,bind=127.0.0.1,reuseaddr" \
      "SYSTEM:$telnetd -h -E \"'$host_program $dir $(zel_patience_seconds)'\"" 2> "$dir/socat.err" &
    PEER=$!
    PIDS+=("$PEER")
    wait_listening "$PORT" "$PEER" && return 0
    kill "$PEER" 2>/dev/null
  done
  return 1
}

# vantle in $WORK/home (its configuration home) with the profile for the
# peer; $1 the emulation, $2 the configuration file (may be empty).
start_vantle() {
  "$devreg" set "$settings" "Host Address" sz 127.0.0.1 >/dev/null
  "$devreg" set "$settings" "Host Port" sz "$PORT" >/dev/null
  "$devreg" set "$settings" "Emulation" dword "$1" >/dev/null
  "$devreg" set "$settings" "Config File" sz "$2" >/dev/null
  (cd "$WORK/home" && exec "$vantle") >> vantle.out 2>&1 &
  VANTLE=$!
  wait_for "vantle's window" 300 "$devctl" controls "$title"
}
exit_vantle() {
  "$devctl" menu "$title" "File>Exit" >/dev/null
  wait_for "vantle ending" 100 zel_gone "$VANTLE" || { kill "$VANTLE" 2>/dev/null; FAILS=$((FAILS + 1)); }
  wait "$VANTLE" 2>/dev/null
  VANTLE=""
}
type_text() {  # the characters as WM_CHAR messages to the frame's window
  local text=$1 i
  for ((i = 0; i < ${#text}; i++)); do
    "$devctl" send CMainFrame '*' WM_CHAR "$(printf '%d' "'${text:i:1}")" 0 >/dev/null || return 1
  done
}

echo "== 1. vt220 with a configuration file: answerback A\\101B, reverse-video fields"
cat > "$WORK/home/form.cf" <<'CF'
emul=vt220;
ansbak=A\101B;
fld_msk=16;
single_fld=off;
dbg=6;
CF
start_peer "$WORK/s1" || { echo "FAIL - socat did not listen"; exit 1; }
start_vantle 100 "$WORK/home/form.cf" || exit 1
"$devctl" menu "$title" "Session>Connect" || { echo "FAIL - Connect"; exit 1; }
wait_for "the form" 200 screen_has "Line: " || { "$devctl" get "$title" CEmulView; exit 1; }
check 'pane 59142 shows "Connected"' pane_is id59142 Connected
wait_for "the answerback" 100 test -f "$WORK/s1/answerback.txt"
check 'the program'"'"'s $TERM is "vt220"' same "$WORK/s1/term.txt" vt220
check 'the answerback A\101B arrives as "AAB"' same "$WORK/s1/answerback.txt" AAB
"$devctl" menu "$title" "Session>Snapshot" || FAILS=$((FAILS + 1))
wait_for 'the box "Screen 0 snapped."' 100 boxed "Screen 0 snapped." || FAILS=$((FAILS + 1))
# The receive dump so far: the host program sends nothing more until a
# line is typed.
cp "$WORK/home/diag/vantle.log" vantle-snapshot.log
"$devctl" shot "$title" "$out/vantle.png" >/dev/null || { echo "FAIL - picture"; FAILS=$((FAILS + 1)); }
type_text "hello from vantle" || FAILS=$((FAILS + 1))
"$devctl" send CMainFrame '*' WM_CHAR 13 0 >/dev/null || FAILS=$((FAILS + 1))
wait_for "the typed line" 100 test -f "$WORK/s1/line.txt"
check 'the typed line reaches the program' same "$WORK/s1/line.txt" "hello from vantle"
check 'the program ending closes the link' wait_for 'pane 59142 "Disconnected"' 100 pane_is id59142 Disconnected
echo "== File > Save As... $out/vantle.scn"
printf 'FILE\tSave As\t%s\n' "$out/vantle.scn" > "$ZELCE_ANSWERS"
"$devctl" menu "$title" "File>Save As..." || { echo "FAIL - Save As"; exit 1; }
wait_for "the saved capture" 100 test -s "$out/vantle.sfm" || exit 1
echo "== Session > Session Settings... (picture, then Cancel)"
"$devctl" menu "$title" "Session>Session Settings..." || FAILS=$((FAILS + 1))
wait_for "the Session Settings dialog" 100 "$devctl" controls "Session Settings" || FAILS=$((FAILS + 1))
"$devctl" shot "Session Settings" "$out/vantle-session-settings.png" >/dev/null || FAILS=$((FAILS + 1))
"$devctl" press "Session Settings" id2 >/dev/null || FAILS=$((FAILS + 1))
wait_for "the dialog closing" 100 sh -c "! '$devctl' controls 'Session Settings'" || FAILS=$((FAILS + 1))
exit_vantle
cp "$WORK/home/diag/vantle.log" vantle-1.log

"$engtool" scn "$out/vantle.scn" > "$out/capture.txt" 2>&1
sed -n 's/^ *[0-9]* |\(.*\)|$/\1/p' "$out/capture.txt" | sed 's/ *$//' > capture.rows
"$grid" --rows 24 --cols 80 --log vantle-snapshot.log --marker "RCV APP" > "$out/vtref-grid.txt"
check "the receive dump reads back whole" test $? = 0
sed 's/ *$//' "$out/vtref-grid.txt" > grid.rows
check "the .scn holds one screen of 24 rows" grep -q "^entry 1: screen 1, 2 fields, 24 rows" "$out/capture.txt"
check 'vantle.sfm reads "Brevann RF2"' same "$out/vantle.sfm" "Brevann RF2"
check 'the fields: User (170, 10) and Password (250, 8), attribute 40' \
  sh -c "tr -d '\\r' < '$out/vantle.scn' | grep -qx '@F 0,170,10,40;' && tr -d '\\r' < '$out/vantle.scn' | grep -qx '@F 1,250,8,40;'"
check 'row 1 reads "TERM=vt220"' sh -c "head -1 capture.rows | grep -qx 'TERM=vt220'"
if [ "$(wc -l < capture.rows)" = 24 ] && cmp -s capture.rows grid.rows; then
  echo "ok   - the 24 rows equal libvterm's grid of the received bytes"
else
  echo "FAIL - the rows differ from libvterm's grid"
  diff capture.rows grid.rows | head -20 | sed 's/^/     | /'
  FAILS=$((FAILS + 1))
fi
check 'the log has "BEGIN VT100" and the reply "HST RSP SND (1)"' \
  sh -c "grep -q 'BEGIN VT100 ' vantle-1.log && grep -q 'HST RSP SND (1) ' vantle-1.log"

echo "== 2. the answerback A\$xB"
printf 'emul=vt100;\nansbak=A$xB;\n' > "$WORK/home/dollar.cf"
start_peer "$WORK/s2" || { echo "FAIL - socat did not listen"; exit 1; }
start_vantle 100 "$WORK/home/dollar.cf" || exit 1
"$devctl" menu "$title" "Session>Connect" || FAILS=$((FAILS + 1))
wait_for "the answerback" 200 test -f "$WORK/s2/answerback.txt"
check 'the program'"'"'s $TERM is "vt100"' same "$WORK/s2/term.txt" vt100
check 'the answerback A$xB arrives as "AB"' same "$WORK/s2/answerback.txt" AB
check 'the log line "UNKNOWN ANSWERBACK SEQ: $x"' grep -q 'UNKNOWN ANSWERBACK SEQ: \$x' "$WORK/home/diag/vantle.log"
exit_vantle

echo "== 3. HP 700/92 from the profile, File > Exit while connected"
start_peer "$WORK/s3" || { echo "FAIL - socat did not listen"; exit 1; }
start_vantle 92 "" || exit 1
"$devctl" menu "$title" "Session>Connect" || FAILS=$((FAILS + 1))
wait_for "the prompt" 200 screen_has "Line: " || FAILS=$((FAILS + 1))
check 'the program'"'"'s $TERM is "hp-700/92"' same "$WORK/s3/term.txt" hp-700/92
check 'pane 59142 shows "Connected"' pane_is id59142 Connected
exit_vantle
check "closing vantle while connected closed the session (telnetd and socat ended)" wait_for "socat ending" 100 zel_gone "$PEER"

echo "== pictures: $out/vantle.png $out/vantle-session-settings.png"
[ "$FAILS" = 0 ] && echo "PASS" || echo "FAILED: $FAILS"
exit $((FAILS > 0))
