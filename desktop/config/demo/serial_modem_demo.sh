#!/usr/bin/env bash
# The serial protocol loads end to end: corvala runs offscreen on a copy of
# the shipped configuration home, driven with devctl as a person would use
# it, with this machine's COM1 mapped to one end of a serline; lrzsz runs on
# the other end as the terminal's receiver or sender.
#
#   desktop/config/demo/serial_modem_demo.sh BUILD OUT [sends|receives|failures]
#
# (one part alone with the third argument; each part starts its own corvala
# and lines, so the parts can run side by side)
#
# For each simulated serial terminal (Brevann SimX, SimY, SimYB, SimZ):
#   - Send Configuration Files to Terminal, to rx, rb, rb and rz (the
#     per-file kinds meet one receiver run per file): every file arrives byte
#     for byte (XMODEM: padded with Ctrl-Z to its last block);
#   - Receive File from Terminal, from sx, sb and sz (the per-file kinds send
#     response.bat first; the batch kind receives the whole run).
# Then the failures, each leaving the earlier desktop file as it was and no
# partial file:
#   - a terminal that answers with the cancel sequence: -914;
#   - sz killed with SIGKILL mid-file: -909;
#   - Cancel pressed in the dialog during a receive: the load ends cancelled
#     (the run's -901 is checked by the dialog test) and sz reports it;
#   - serline flipping bits at a high rate: -908.
#
# Leaves in OUT: boxes.log (every box corvala showed), peers/ (what lrzsz
# said), far/ (what the terminal side holds) and shots/*.png (the File
# Transfer dialog while each kind runs and after a failure). Exit code 0
# when every check held.
set -euo pipefail
# Everything this demo starts ends with it (scripts/demo-cleanup.sh).
. "$(dirname "$0")/../../../scripts/demo-cleanup.sh"
demo_begin serial "$@"
build=$(cd "${1:?usage: serial_modem_demo.sh BUILD OUT}" && pwd)
mkdir -p "${2:?usage: serial_modem_demo.sh BUILD OUT}"
out=$(cd "$2" && pwd)
part=${3:-all}
case "$part" in all|sends|receives|failures) ;; *) echo "demo: unknown part $part" >&2; exit 2 ;; esac
runs() { [ "$part" = all ] || [ "$part" = "$1" ]; }
rm -rf "$out/shots" "$out/peers" "$out/far"
mkdir -p "$out/shots" "$out/peers" "$out/far"
corvala="$build/desktop/corvala"
devctl="$build/tools/devctl/devctl"
devreg="$build/tools/devreg/devreg"
serline="$build/tools/serline/serline"
for f in "$corvala" "$devctl" "$devreg" "$serline"; do
  [ -x "$f" ] || { echo "demo: $f is missing; build first (scripts/build.sh)" >&2; exit 1; }
done
for p in sx sb sz rx rb rz python3; do
  command -v "$p" >/dev/null || { echo "demo: $p is missing (scripts/deps.sh installs lrzsz)" >&2; exit 77; }
done

machine=$(mktemp -d "${TMPDIR:-/tmp}/corvala-serial-demo-XXXXXX")
demo_remove "$machine"
app="" line="" peer="" peer_log=""
stop() {  # pid
  [ -n "$1" ] && kill "$1" 2>/dev/null && wait "$1" 2>/dev/null || true
}
stop_peer() {
  [ -n "$peer" ] && kill -- -"$peer" 2>/dev/null && wait "$peer" 2>/dev/null || true
  peer=""
}
cleanup() {
  stop_peer; stop "$app"; stop "$line"
  cp "$machine/.machine/boxes.log" "$out/boxes.log" 2>/dev/null || true
  rm -rf "$machine"
}
demo_trap cleanup
site="$machine/site"
far="$out/far"
cp -r "$build/desktop/home" "$site"
for m in SimX SimY SimYB SimZ; do mkdir -p "$site/terminal/Brevann/$m"; done
export QT_QPA_PLATFORM=offscreen ZELCE_SOUND=none
unset ZELCE_TIME_SCALE
export ZELCE_ANSWERS="$machine/answers.txt"
: > "$ZELCE_ANSWERS"
export CORVALA_HOME="$site"
boxes="$machine/.machine/boxes.log"
failed=0
check() {  # description, command...
  local what=$1; shift
  if "$@"; then echo "  ok: $what"; else echo "  FAILED: $what"; failed=1; fi
}
dc() { "$devctl" --machine "$machine" "$@"; }
frame="*Dova Client Manager"
nboxes() {
  local n
  n=$(grep -c -- "$1" "$boxes" 2>/dev/null) || true
  echo "${n:-0}"
}

# A fresh line (serline with the given options) and COM1 mapped to it.
new_line() {
  stop "$line"
  # The last line's words go first: the new serline's shell empties the file
  # only once it runs, and a wait that read the old "ready" would take an
  # empty A= for COM1.
  rm -f "$machine/line.txt"
  "$serline" "$@" < /dev/null > "$machine/line.txt" 2>&1 &
  line=$!
  zel_wait_until grep -q '^ready' "$machine/line.txt" || { echo "demo: serline did not start" >&2; exit 1; }
  a=$(sed -n 's/^A=//p' "$machine/line.txt")
  b=$(sed -n 's/^B=//p' "$machine/line.txt")
  mkdir -p "$machine/.machine"
  echo "COM1:=$a" > "$machine/.machine/serial"
}
# The terminal side: a shell loop on the line's far end, in far/. Its script
# may wait for corvala to open the line (wait_open) or to close it again
# (wait_closed): corvala opens the port once per file, and a receiver started
# while the previous run still holds the line would have its first request
# taken as a stray answer by the sender that is finishing.
peer_waits='
held() { ls -l /proc/$APP/fd 2>/dev/null | grep -q -- "-> $A\$"; }
wait_open() { until held; do sleep 0.05; done; }
wait_closed() { while held; do sleep 0.05; done; }
'
start_peer() {  # name, script
  stop_peer
  peer_log="$out/peers/$1.txt"
  # A session of its own (so that it is stopped as a group), the line opened
  # without becoming its controlling terminal, as a terminal program has it.
  (cd "$far" && APP=$app A=$a exec python3 -c '
import os, sys
os.setsid()
fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)
os.dup2(fd, 0); os.dup2(fd, 1)
os.execvp("sh", ["sh", "-c", sys.argv[2]])' "$b" "$peer_waits$2" 2> "$out/peers/$1.txt") &
  peer=$!
}
choose() {  # model
  local key='HKCU\Software\Brevann\Dova Client Manager\Settings'
  "$devreg" --machine "$machine" set "$key" Manufacturer sz Brevann
  "$devreg" --machine "$machine" set "$key" Terminal sz "$1"
  "$devreg" --machine "$machine" set "$key" Radio sz Sim
  "$devreg" --machine "$machine" set "$key" Emulation dword 5250
  "$devreg" --machine "$machine" set "$key" Port dword 0
  "$devreg" --machine "$machine" set "$key" LoadLastConfig dword 0
}
start_corvala() {
  stop "$app"
  # corvala_scale: a clock rate for corvala alone (devctl keeps real time).
  (cd "$site" && exec env ${corvala_scale:+ZELCE_TIME_SCALE=$corvala_scale} "$corvala" --machine "$machine" /nologo "$@") &
  app=$!
  zel_wait_until dc controls "$frame" || { echo "demo: corvala did not start" >&2; exit 1; }
}
# What a load that failed leaves for the reader of the output: corvala's
# failure box and what the terminal side said.
tell_failure() {
  grep -- 'Transfer Failed' "$boxes" 2>/dev/null | tail -1 | cut -f4-5 | sed 's/^/  box: /' >&2 || true
  [ -n "$peer_log" ] && tail -n 20 "$peer_log" | tr '\r' '\n' | grep -v '^ *$' | tail -n 12 | sed 's/^/  peer: /' >&2 || true
}
# Waits for the load to end: a "Transfer Complete." box (returns 0) or a
# failure box, after which the dialog's Close is pressed (returns 1).
wait_load() {  # complete-count-before, failed-count-before, shot name
  local shot=$3
  # (a short load may be over, its dialog closed, before it is looked at)
  shown_or_over() {
    dc controls "File Transfer" || [ "$(nboxes 'Transfer Complete')" -gt "$1" ] ||
      [ "$(nboxes 'Transfer Failed')" -gt "$2" ]
  }
  zel_wait_until shown_or_over "$1" "$2" && dc shot "File Transfer" "$out/shots/$shot.png" >/dev/null || true
  local end=$((SECONDS + $(zel_patience_seconds)))
  while [ "$SECONDS" -lt "$end" ]; do
    [ "$(nboxes 'Transfer Complete')" -gt "$1" ] && return 0
    if [ "$(nboxes 'Transfer Failed')" -gt "$2" ]; then
      [ "${expect_failure:-0}" = 1 ] || tell_failure
      zel_wait_until dc controls "File Transfer" && dc shot "File Transfer" "$out/shots/$shot-failed.png" >/dev/null || true
      dc press "File Transfer" id2 >/dev/null 2>&1 || true
      return 1
    fi
    sleep 0.1
  done
  echo "demo: the load did not end" >&2
  tell_failure
  return 2
}
send_config() {  # shot name; 0 when the load completed
  local c f
  c=$(nboxes 'Transfer Complete'); f=$(nboxes 'Transfer Failed')
  dc menu "$frame" "Terminal>Send Configuration Files to Terminal" >/dev/null &
  wait_load "$c" "$f" "$1"
}
receive_file() {  # name, shot name
  local c f
  c=$(nboxes 'Transfer Complete'); f=$(nboxes 'Transfer Failed')
  dc menu "$frame" "Terminal>Receive File from Terminal" >/dev/null &
  zel_wait_until dc controls "Upload File" || return 3
  dc set "Upload File" id1069 "$1" >/dev/null
  dc press "Upload File" id1 >/dev/null
  wait_load "$c" "$f" "$2"
}
# The files response.bat names, in the order they were sent after it.
sent_order() {
  tr -d '\r' < "$site/response.bat" | sed -n 's/.*c:\\corvala\\//p'
}
# corvala with a new document of the chosen terminal, saved in the home (a
# document carries its terminal: each kind gets its own).
new_document() {
  rm -f "$site/demo.cf"
  printf 'FILE\tSave As\t%s\n' "$site/demo.cf" > "$ZELCE_ANSWERS"
  start_corvala
  dc menu "$frame" "File>Save As..." >/dev/null
  zel_wait_until test -s "$site/demo.cf" || { echo "demo: the document was not saved" >&2; exit 1; }
  : > "$ZELCE_ANSWERS"
}
same() { cmp -s "$1" "$2"; }
# An XMODEM copy: the file, then Ctrl-Z up to the end of its last block.
same_padded() {  # sent, received
  python3 - "$1" "$2" <<'EOF'
import sys
a = open(sys.argv[1], 'rb').read(); b = open(sys.argv[2], 'rb').read()
ok = len(b) % 128 == 0 and b.startswith(a) and set(b[len(a):]) <= {0x1a} and len(b) - len(a) < 128
sys.exit(0 if ok else 1)
EOF
}

# ---------------------------------------------------------------- sends
runs sends && echo "demo: Send Configuration Files to Terminal, one run per kind"
runs sends && for kind in SimX SimY SimYB SimZ; do
  rm -rf "${far:?}"/*
  choose "$kind"
  new_line --baud 115200
  new_document
  case $kind in
    SimX)  start_peer send-$kind 'i=1; while [ $i -le 8 ]; do wait_open; rx -b x$i || exit 1; wait_closed; i=$((i+1)); done' ;;
    SimYB) start_peer send-$kind 'rb -b' ;;
    SimY)  start_peer send-$kind 'wait_open; while rb -b; do wait_closed; wait_open; done' ;;
    SimZ)  start_peer send-$kind 'wait_open; while rz -b; do wait_closed; wait_open; done' ;;
  esac
  check "$kind: the load completed" send_config "send-$kind"
  stop_peer
  mapfile -t names < <(sent_order)
  check "$kind: response.bat names the files sent" test "${#names[@]}" -ge 2
  if [ "$kind" = SimX ]; then
    check "$kind: response.bat arrived padded" same_padded "$site/response.bat" "$far/x1"
    i=2
    for n in "${names[@]}"; do
      check "$kind: $n arrived padded" same_padded "$site/$n" "$far/x$i"
      i=$((i + 1))
    done
  else
    for n in response.bat "${names[@]}"; do
      check "$kind: $n arrived byte for byte" same "$site/$n" "$far/$n"
    done
  fi
  stop "$app"; app=""
done

# ---------------------------------------------------------------- receives
runs receives && echo "demo: Receive File from Terminal, one run per kind"
runs receives && for kind in SimX SimY SimYB SimZ; do
  rm -rf "${far:?}"/*
  head -c 20000 /dev/urandom > "$far/rf.log"
  rm -f "$site/rf.log"
  choose "$kind"
  new_line --baud 115200
  new_document
  case $kind in
    SimX)  start_peer recv-$kind 'rx -b response.bat && wait_closed && wait_open && sx -b rf.log' ;;
    SimY)  start_peer recv-$kind 'rb -b && wait_closed && wait_open && sb -b rf.log' ;;
    SimYB) printf 'second file\r\n' > "$far/other.log"
           start_peer recv-$kind 'sb -b rf.log other.log' ;;
    SimZ)  start_peer recv-$kind 'rz -b && wait_closed && wait_open && sz -b rf.log' ;;
  esac
  check "$kind: the load completed" receive_file rf.log "receive-$kind"
  if [ "$kind" = SimX ]; then
    check "$kind: rf.log arrived padded" same_padded "$far/rf.log" "$site/rf.log"
  else
    check "$kind: rf.log arrived byte for byte" same "$far/rf.log" "$site/rf.log"
  fi
  case $kind in
    SimYB) check "$kind: the whole batch arrived" same "$far/other.log" "$site/other.log"
           check "$kind: nothing was sent first" test ! -e "$far/response.bat" ;;
    *)     check "$kind: response.bat was sent first" test -s "$far/response.bat" ;;
  esac
  stop_peer
  stop "$app"; app=""
done

# ---------------------------------------------------------------- failures
failures() {
echo "demo: failures leave the earlier file and no partial one"
expect_failure=1  # the boxes and the peers' words are what is checked here
earlier() { printf 'the earlier rf.log\r\n' > "$site/rf.log"; }
# A receive is written to a new file of the platform's writer beside its
# name (".rf.log.new-PID-N"), which takes the name only when it is whole.
kept() { [ "$(cat "$site/rf.log")" = "$(printf 'the earlier rf.log\r\n')" ] && ! ls "$site"/.*.new-* >/dev/null 2>&1; }
big() { head -c 600000 /dev/urandom > "$far/rf.log"; }
growing() {
  for f in "$site"/.rf.log.new-*; do
    [ -f "$f" ] && [ "$(stat -c %s "$f")" -gt 20000 ] && return 0
  done
  return 1
}
choose SimZ

# The terminal answers our first bytes with the cancel sequence.
rm -rf "${far:?}"/*; earlier
new_line --baud 115200
new_document
start_peer cancel-by-terminal "python3 -c \"import os,sys; os.read(0,1); os.write(1,b'\\x18'*8+b'\\x08'*8)\""
n914=$(nboxes 'Error code:-914, Connection cancelled by remote.')
receive_file rf.log cancelled-by-terminal || true
check "a terminal's cancel: -914" test "$(nboxes 'Error code:-914, Connection cancelled by remote.')" -gt "$n914"
check "a terminal's cancel: rf.log kept" kept
stop_peer; stop "$app"; app=""

# sz killed with SIGKILL once data flows. What follows is corvala waiting
# out its time-outs on a silent line: its clock runs ten times as fast here.
rm -rf "${far:?}"/*; earlier; big
new_line --baud 115200
corvala_scale=10 new_document
start_peer killed 'rz -b && wait_closed && wait_open && exec sz -b rf.log'
n909=$(nboxes 'Error code:-909, Timeout.')
receive_file rf.log killed > /dev/null &
recv=$!
zel_wait_until growing && kill -KILL "$peer" 2>/dev/null || true
wait "$recv" || true
check "a killed sz: -909" test "$(nboxes 'Error code:-909, Timeout.')" -gt "$n909"
check "a killed sz: rf.log kept" kept
peer=""; stop "$app"; app=""

# Cancel pressed while sz sends.
rm -rf "${far:?}"/*; earlier; big
new_line --baud 115200
new_document
start_peer cancel-in-dialog 'rz -b && wait_closed && wait_open && sz -b rf.log'
ncomplete=$(nboxes 'Transfer Complete'); nfailed=$(nboxes 'Transfer Failed')
dc menu "$frame" "Terminal>Receive File from Terminal" >/dev/null &
zel_wait_until dc controls "Upload File"
dc set "Upload File" id1069 rf.log >/dev/null
dc press "Upload File" id1 >/dev/null
zel_wait_until growing || true
dc shot "File Transfer" "$out/shots/cancel.png" >/dev/null || true
dc press "File Transfer" id2 >/dev/null || true
zel_wait_until sh -c "! $devctl --machine $machine controls 'File Transfer'" || true
status=0; zel_wait_gone "$peer" || status=1
check "Cancel: the dialog closed without completing or failing" \
  test "$(nboxes 'Transfer Complete')" -eq "$ncomplete" -a "$(nboxes 'Transfer Failed')" -eq "$nfailed"
check "Cancel: sz ended" test "$status" -eq 0
check "Cancel: sz reports the cancel" grep -q "Got ZCAN" "$out/peers/cancel-in-dialog.txt"
check "Cancel: rf.log kept" kept
peer=""; stop "$app"; app=""

# A line that flips about one bit in 20 bytes.
rm -rf "${far:?}"/*; earlier; big
new_line --baud 115200 --flip 20
new_document
start_peer noisy 'rz -b; wait_closed; wait_open; sz -b rf.log'
n908=$(nboxes 'Error code:-908, Max error count exceeded.')
receive_file rf.log noisy || true
check "a noisy line: -908" test "$(nboxes 'Error code:-908, Max error count exceeded.')" -gt "$n908"
check "a noisy line: rf.log kept" kept
stop_peer; stop "$app"; app=""
}
runs failures && failures

if [ "$failed" = 0 ]; then echo "demo: all checks held"; else echo "demo: some checks FAILED"; fi
exit "$failed"
