#!/usr/bin/env bash
# The 3270 build's LXE data stream and its test host, end to end on a
# simulated hand-held (ZELCE3270.exe offscreen, driven with devctl).
#
#   lxe:       host3270 (plain TN3270) writes an LDS record: 30 characters
#              of text and a four-cell field, a numeric field, a non-display
#              field. The 16 x 20 terminal (opt_lxe=1) shows the 20-column
#              layout; typing, Tab and Enter send the LDS reply, which
#              host3270 checks byte for byte (its exit status is the
#              verdict).
#   norand:    host3270 (plain TN3270) writes a Norand transmit command:
#              "#F" in columns 2 and 3 of the first row, "A" in column 15,
#              "=0D=0A#" on the second. The terminal (norand=1, the label
#              printer configured with ptype) prints the bytes 0D 0A, which
#              udi-sim files in the machine's print folder, and then sends
#              PF1 with the data "0", which host3270 checks.
#   testhost:  ZELCE3270.exe first captures a session with host3270's demo
#              application into the device file \session.scn (ZELCE_SCN):
#              sign-on, menu, order entry. A script (term test T.cf,S.scn;
#              term enable; host on; session) then replays that file
#              through the test host: the first screen, each Enter the
#              next, Clear (Alt+7 on the 3270 keypad) the first again; each
#              time the terminal's screen is a window of the file's screen,
#              cell for cell. The host the core connects to is a host3270
#              scenario that only negotiates and must receive no record.
#              Finally `engtool 3270 scn` replays the capture file and
#              captures it again: the same file.
#
# With DEMO_SHOTS set to a folder, a PNG of the terminal's windows is kept
# there at each screen shown.
#
# Usage: tools/demo/demo-3270-replay.sh BUILD_DIR lxe|norand|testhost
set -euo pipefail
# Everything this demo starts ends with it (scripts/demo-cleanup.sh).
. "$(dirname "$0")/../../scripts/demo-cleanup.sh"
demo_begin replay3270 "$@"
build=$(cd "${1:-build}" && pwd)
mode=${2:-lxe}
devctl="$build/tools/devctl/devctl"
devsim="$build/tools/devsim/devsim"
host3270="$build/tools/host3270/host3270"
engtool="$build/tools/engtool/engtool"
for f in "$devsim" "$devctl" "$host3270" "$engtool" "$build/device/ZELCE3270.exe"; do
  [ -x "$f" ] || { echo "demo: $f is missing; build first" >&2; exit 1; }
done
case $mode in lxe | norand | testhost) ;; *) echo "usage: $0 BUILD_DIR lxe|norand|testhost" >&2; exit 2 ;; esac

work=$(mktemp -d "${TMPDIR:-/tmp}/zelce-3270-XXXXXX")
demo_remove "$work"
export QT_QPA_PLATFORM=offscreen
pids=()
boot_pid=""
cleanup() {
  stop_machine
  for p in "${pids[@]}"; do kill -TERM -- "-$p" 2>/dev/null || kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
demo_trap cleanup

# host3270 playing a scenario once on a free loopback port: HOST_PID,
# its verdict file, and `port`. Each expectation waits as long as the test
# may (a loaded machine boots slowly); a close ends the wait at once.
patience=$(zel_patience_seconds)
start_host() {
  local scenario=$1
  coproc HOST { setsid "$host3270" --port 0 --bind 127.0.0.1 --once --inbound --timeout $((patience * 1000)) \
                  --accept-timeout $((patience * 1000)) "$scenario" 2>"$work/host.err"; echo "host3270 exit $?" >"$work/host.verdict"; }
  pids+=("$HOST_PID")
  read -r -t "$patience" line <&"${HOST[0]}" || true
  port=${line##* }
}
# The first inbound record host3270 prints (`inbound`).
read_inbound() {
  inbound=""
  while read -r -t "$patience" line <&"${HOST[0]}"; do
    case $line in inbound*) inbound=$line; break ;; esac
  done
}
# host3270's verdict once it has ended: `verdict`.
host_verdict() {
  zel_wait_until test -s "$work/host.verdict" || true
  cat "$work/host.err" >&2 || true
  verdict=$(cat "$work/host.verdict" 2>/dev/null || echo 'host3270 gave no verdict')
}
start_demo_host() {
  coproc DEMO { exec setsid "$host3270" --demo --port 0 --bind 127.0.0.1; }
  pids+=("$DEMO_PID")
  read -r -t "$patience" line <&"${DEMO[0]}" || true
  port=${line##* }
}

# A machine for the 3270 build with the given host port, 16 x 20.
machine=""
make_machine() {
  machine=$work/machine$1
  export ZELCE_ROOT=$machine
  "$devsim" create "$machine" --emulation 3270 --thick --host "127.0.0.1,$port,Demo host" \
    >"$work/create.out" 2>"$work/create.err" || { cat "$work/create.out" "$work/create.err"; exit 1; }
  prog="$machine/Program Files/Brevann/ZELCE"
}
boot() {
  "$devsim" boot >"$work/boot.out" 2>/dev/null &
  boot_pid=$!
}
stop_machine() {
  if [ -n "$boot_pid" ]; then
    kill -TERM "$boot_pid" 2>/dev/null || true
    wait "$boot_pid" 2>/dev/null || true
  fi
  boot_pid=""
}
ctl() { "$devctl" --machine "$machine" "$@" >/dev/null 2>&1 || true; }
screen_text() {
  { "$devctl" --machine "$machine" screen 2>/dev/null || true; } |
    awk '{ sub(/ +$/, ""); row[NR] = $0 } /./ { last = NR } END { for (i = 1; i <= last; i++) print row[i] }'
}
# With DEMO_SHOTS set to a folder: a PNG of each of the terminal's windows.
shots() {
  [ -n "${DEMO_SHOTS:-}" ] || return 0
  shot_count=$((${shot_count:-0} + 1))
  "$devctl" --machine "$machine" windows 2>/dev/null |
    awk 'NR > 1 && match($0, /"[^"]+"$/) { print $4 "\t" substr($0, RSTART + 1, RLENGTH - 2) }' |
    while IFS=$'\t' read -r cls title; do
      "$devctl" --machine "$machine" shot "$cls" "$title" "$DEMO_SHOTS/3270-$mode-$shot_count-${cls//[^A-Za-z0-9]/_}.png" \
        >/dev/null 2>&1 || true
    done || true
}
# step PATTERN CAPTION: waits (as long as a test may) for the screen to show
# PATTERN.
step() {
  local text="" end=$((SECONDS + patience))
  while [ "$SECONDS" -lt "$end" ]; do
    text=$(screen_text)
    if grep -Eq -- "$1" <<<"$text"; then
      echo "---- terminal screen: $2"
      shots
      sed 's/^/  | /' <<<"$text"
      return 0
    fi
    sleep 0.2
  done
  echo "demo: expected the screen to show \"$1\" ($2); it shows:"
  sed 's/^/  | /' <<<"$text"
  exit 1
}

# window_check SCN N: the terminal's screen (every row, as devctl screen
# gives it) is a window of screen N of the capture file SCN, cell for cell:
# prints where the window lies, or fails the demo.
window_check() {
  "$devctl" --machine "$machine" screen >"$work/screen.txt" 2>/dev/null || true
  python3 - "$1" "$2" "$work/screen.txt" <<'PYCHECK' || exit 1
import sys
scn, want, shown = sys.argv[1], int(sys.argv[2]), open(sys.argv[3], encoding="latin-1").read().split("\n")
if shown and shown[-1] == "":
    shown.pop()
screens, rows = [], None
for line in open(scn, encoding="latin-1", newline="").read().split("\r\n"):
    if line.startswith("@S"):
        rows = []
        screens.append(rows)
    elif line.startswith("@F") or rows is None:
        continue
    else:
        rows.append(line)
page = screens[want - 1] if 0 < want <= len(screens) else []
width = max((len(r) for r in shown), default=0)
for r0 in range(len(page) - len(shown) + 1):
    for c0 in range(max(1, len(page[0]) - width + 1) if page else 0):
        if all(page[r0 + i][c0:c0 + width].ljust(width) == shown[i].ljust(width) for i in range(len(shown))):
            print(f"demo: the terminal's {len(shown)} x {width} screen is rows {r0 + 1}-{r0 + len(shown)},"
                  f" columns {c0 + 1}-{c0 + width} of captured screen {want}, cell for cell")
            sys.exit(0)
print(f"demo: the terminal's screen is no window of captured screen {want}")
sys.exit(1)
PYCHECK
}

case $mode in
  lxe)
    cat >"$work/lxe.h3s" <<'EOF'
# An LDS record inside plain TN3270 data, then the reply the LXE
# application expects: 7D 40 D2 11 40 C1, the record's first six bytes,
# every field's cells (40 for an empty cell).
send F5 C3 4C E2 00 "PLEASE ENTER THE ITEMS NUMBER " 6D 6D 6D 6D " QTY " 5A 5A 5A " PIN " 6A 6A
expect 7D 40 D2 11 40 C1 4C E2 00 "PLE" "AB12" "7  " 40 40
expect-close
EOF
    start_host "$work/lxe.h3s"
    echo "demo: host3270 plays an LDS record on 127.0.0.1:$port (plain TN3270)"
    make_machine 1
    printf 'emul=3270;\r\ntn3270e=no;\r\nopt_lxe=1;\r\nquad=4;\r\nlockx=1;\r\nlocky=0;\r\n' >"$prog/tnvt.cf"
    boot
    step "Press a key" "the start screen"
    ctl key ENTER
    step "PLEASE ENTER THE" "the LDS record in its 20-column layout (opt_lxe=1)"
    ctl type AB12
    ctl key TAB
    step "AB12" "after AB12 and Tab: the cursor moved to the numeric field, nothing sent"
    ctl type 7
    ctl key ENTER
    # host3270 prints each inbound record; the first one is the reply.
    read_inbound
    echo "demo: host3270 received: ${inbound:-nothing}"
    stop_machine
    host_verdict
    echo "demo: $verdict"
    [ "$verdict" = "host3270 exit 0" ] && echo "demo: host3270 received exactly the LDS reply"
    ;;
  norand)
    # A Norand transmit command: "#F" in columns 2 and 3 of the first row,
    # "A" (PF1) in column 15, the print data on the second row. After the
    # print the command's key comes back with the data "0" on an
    # unformatted screen: PF1, the cursor address (row 1, column 1), "0".
    cat >"$work/norand.h3s" <<'EOF'
ew C3 " #F           A" sba 2,1 "=0D=0A#"
expect F1 @1,1 "0"
expect-close
EOF
    start_host "$work/norand.h3s"
    echo "demo: host3270 plays a Norand transmit command on 127.0.0.1:$port (plain TN3270)"
    make_machine 3
    # norand=1: transmit commands are taken from the screen; ptype=rascal:
    # the label printer, which the terminal reaches through the printer
    # driver (udi-sim files each job in the machine's print folder). The
    # printer type goes to the terminal in its set-up block at term enable.
    printf 'emul=3270;\r\ntn3270e=no;\r\nnorand=1;\r\nptype=rascal;\r\n' >"$prog/tnvt.cf"
    setsid "$build/tools/udi-sim/udi-sim" --machine "$machine" run --battery 80 >"$work/udi.out" 2>&1 &
    pids+=("$!")
    udi_shown() { "$devctl" --machine "$machine" windows 2>/dev/null | grep -q '"udi"$'; }
    zel_wait_until udi_shown || true
    boot
    step "Press a key" "the start screen"
    ctl key ENTER
    # host3270 prints each inbound record; the first one is the key.
    read_inbound
    step "#F +A" "the transmit command's screen; its print data (row 2) taken off the screen"
    job="$machine/print/job-0001.bin"
    zel_wait_until test -s "$job" || true
    echo "demo: the printer (udi-sim's print folder) got:$(od -An -tx1 "$job" 2>/dev/null || echo ' nothing')"
    echo "demo: host3270 received: ${inbound:-nothing}"
    stop_machine
    host_verdict
    echo "demo: $verdict"
    if [ "$(od -An -tx1 "$job" 2>/dev/null | tr -d ' \n')" = 0d0a ] && [ ! -e "$machine/print/job-0002.bin" ] &&
      [ "$verdict" = "host3270 exit 0" ]; then
      echo "demo: printed 0D 0A once, then PF1 with the data \"0\" reached the host"
    fi
    ;;
  testhost)
    # 1. ZELCE3270.exe captures the screens of a session with host3270's
    #    demo application into the device file \session.scn (ZELCE_SCN):
    #    the sign-on screen, the main menu, the order entry screen.
    start_demo_host
    echo "demo: host3270's demo application on 127.0.0.1:$port (TN3270E)"
    make_machine 1
    printf 'emul=3270;\r\ntn3270e=yes;\r\n' >"$prog/tnvt.cf"
    export ZELCE_SCN='\session.scn'
    boot
    unset ZELCE_SCN
    step "Press a key" "the start screen"
    ctl key ENTER
    step "HOST3270 SIGN ON" "the host's sign-on screen, captured"
    ctl type DEMO
    ctl key TAB
    ctl type SECRET
    ctl key ENTER
    step "MAIN MENU" "after signing on: the menu, captured"
    ctl type 1
    ctl key ENTER
    step "ORDER ENTRY" "after choosing 1: the order entry screen, captured"
    stop_machine
    capture=$(find "$machine" -maxdepth 1 -iname session.scn | head -n 1)
    [ -n "$capture" ] || { echo "demo: no capture file on the device"; exit 1; }
    cp "$capture" "$work/captured.scn"
    echo "demo: ZELCE3270.exe captured $(grep -c '^@S' "$work/captured.scn") screens"
    kill -TERM -- "-$DEMO_PID" 2>/dev/null || true
    wait "$DEMO_PID" 2>/dev/null || true
    # 2. The test host replays them; the core's own host only negotiates.
    cat >"$work/quiet.h3s" <<'EOF'
# Only the negotiation: any record from the terminal fails the scenario.
expect-close
EOF
    start_host "$work/quiet.h3s"
    make_machine 2
    cp "$work/captured.scn" "$prog/screens.scn"
    printf 'emul=3270;\r\n' >"$prog/test.cf"
    printf 'emul=3270;\r\ntn3270e=no;\r\ndialog=testhost;\r\n' >"$prog/tnvt.cf"
    printf 'onfail FAIL\r\nterm test test.cf,screens.scn;\r\nterm enable\r\nhost on\r\nsession\r\nlabel FAIL\r\n' \
      >"$prog/testhost.cmd"
    boot
    step "Press a key" "the start screen"
    ctl key ENTER
    step "HOST3270 SIGN ON" "the test host's first screen"
    window_check "$work/captured.scn" 1
    ctl key ENTER
    step "MAIN MENU" "after Enter: the second captured screen"
    window_check "$work/captured.scn" 2
    ctl key ENTER
    step "ORDER ENTRY" "after Enter: the third captured screen"
    window_check "$work/captured.scn" 3
    # Clear: on the 3270 keypad it is Alt+7 (the 3270 keyboard's key table).
    ctl key 7 --alt
    step "HOST3270 SIGN ON" "after Clear: the first screen again"
    window_check "$work/captured.scn" 1
    stop_machine
    host_verdict
    echo "demo: the core's own host: $verdict"
    [ "$verdict" = "host3270 exit 0" ] && echo "demo: the core's own host received no record"
    # 3. engtool 3270 scn: the capture replayed and captured again.
    "$engtool" 3270 scn "$work/captured.scn" "$work/again.scn"
    cmp "$work/captured.scn" "$work/again.scn" && echo "demo: engtool 3270 scn gave back the same file"
    ;;
esac
echo "demo: done"
