#!/usr/bin/env bash
# The README's cradle example, run as the README writes it: its commands are
# read from README.md (the indented block that makes /tmp/hh1) and run by a
# shell from the top of the tree, with a home folder of this run's own
# (HOME), the device and the home copy in this run's work folder instead of
# /tmp/hh1 and /tmp/site, and BUILD for the build folder. corvala, which the
# block starts, is then driven with devctl through the steps the README
# gives after the block, as a person does them: every box and the Save As
# dialog are shown (ZELCE_BOXES=show) and answered through their windows.
#
#   desktop/config/demo/cradle_example_demo.sh BUILD OUT
#
# Checks that the device ends with the 5250 emulator's console window open,
# that the README's restart signal ends the emulator and the loader, and that
# every start in the device's process log has its exit line. Leaves in OUT:
# example.log (what the block printed, corvala's output included),
# processes.log and boxes.log of the device, and shots/*.png (the Options
# dialog, the Emulation dialog, Save As, the device's console). Exit code 0
# when every check held.
set -euo pipefail
# Everything this demo starts ends with it (scripts/demo-cleanup.sh).
. "$(dirname "$0")/../../../scripts/demo-cleanup.sh"
demo_begin cradle "$@"
src=$(cd "$(dirname "$0")/../../.." && pwd)
build=$(cd "${1:?usage: cradle_example_demo.sh BUILD OUT}" && pwd)
mkdir -p "${2:?usage: cradle_example_demo.sh BUILD OUT}/shots"
out=$(cd "$2" && pwd)
devctl="$build/tools/devctl/devctl"
for f in "$build/desktop/corvala" "$devctl" "$build/tools/devreg/devreg" "$build/tools/devsim/devsim"; do
  [ -x "$f" ] || { echo "demo: $f is missing; build first (scripts/build.sh)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/corvala-cradle-demo-XXXXXX")
demo_remove "$work"
cleanup() {
  cp "$work/hh1/.machine/processes.log" "$work/hh1/.machine/boxes.log" "$out/" 2>/dev/null || true
  rm -rf "$work"
}
demo_trap cleanup
rm -f "$out/processes.log" "$out/boxes.log" "$out/example.log" "$out"/shots/*.png

# The README's block: the one that makes /tmp/hh1 the cradle.
. "$src/testsupport/sh/readme_example.sh"
block=$(readme_example "$src/README.md" "devsim create /tmp/hh1" "Cradle sz /tmp/hh1") || exit 1
for want in 'B=$PWD/build' 'devsim create /tmp/hh1 --emulation 5250' 'devreg --machine ~/.local/share/zelce/desktop' \
  'Cradle sz /tmp/hh1' 'cp -r $B/desktop/home /tmp/site && cd /tmp/site && $B/desktop/corvala'; do
  grep -qF -- "$want" <<< "$block" || { echo "demo: the README's cradle example no longer says: $want" >&2; exit 1; }
done
run=${block//\/tmp\/hh1/$work/hh1}
run=${run//\/tmp\/site/$work/site}
run=${run//'B=$PWD/build'/B=$build}
echo "demo: the README's commands, as run here:"
sed 's/^/  | /' <<< "$run"

hh1=$work/hh1
site=$work/site
home=$work/home
desk=$home/.local/share/zelce/desktop
mkdir -p "$home"
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
export ZELCE_BOXES=show
unset ZELCE_ROOT ZELCE_ANSWERS XDG_DATA_HOME
(cd "$src" && HOME=$home exec bash -euc "$run") > "$out/example.log" 2>&1 &
example=$!

status=0
check() {  # description, command...
  local what=$1; shift
  if "$@"; then echo "demo: ok: $what"; else echo "demo: FAILED: $what" >&2; status=1; fi
}
fail() {
  echo "demo: $*" >&2
  echo "demo: the example printed:" >&2
  sed 's/^/  | /' "$out/example.log" >&2 || true
  exit 1
}
dc() { "$devctl" --machine "$desk" "$@"; }
device() { "$devctl" --machine "$hh1" "$@"; }
frame="*Dova Client Manager"
box="Dova Client Manager"
shows() { dc controls "$1" > /dev/null 2>&1; }
gone() { ! shows "$1"; }
wait_for() { zel_wait_until shows "$1" || fail "\"$1\" never showed"; }
wait_gone() { zel_wait_until gone "$1" || fail "\"$1\" never closed"; }
# A request, repeated while its window is not ready for it yet.
act() { zel_wait_until dc "$@" || fail "devctl $* was never taken"; }
box_says() { dc controls "$box" 2>/dev/null | grep -qF -- "$1"; }
box_gone() { ! box_says "$1"; }
# A box of corvala that says TEXT, answered with OK.
ok_box() {
  zel_wait_until box_says "$1" || fail "no box said \"$1\""
  dc shot "#32770" "$box" "$out/shots/box-$2.png" > /dev/null
  act press "$box" OK
  zel_wait_until box_gone "$1" || fail "the box \"$1\" stayed"
}

wait_for "$frame"
echo "demo: Settings > Options...: Brevann / SimCE / Sim, OK"
act menu "$frame" "Settings>Options..."
loader="DovaClient Terminal Loader"
wait_for "$loader"
act set "$loader" id1000 Brevann
act set "$loader" id1001 SimCE
act set "$loader" id1048 Sim
dc shot "$loader" "$out/shots/options.png" > /dev/null
act press "$loader" id1007
wait_gone "$loader"

echo "demo: Settings > Emulation...: 5250, OK"
act menu "$frame" "Settings>Emulation..."
wait_for Emulation
act set Emulation m_list 5250
dc shot Emulation "$out/shots/emulation.png" > /dev/null
act press Emulation id1
wait_gone Emulation
# (the status bar follows when the frame next updates its panes)
pane_shows_5250() { [ "$(dc get "$frame" id59142)" = 5250 ]; }
check "the status bar shows 5250" zel_wait_until pane_shows_5250

echo "demo: Terminal > Send Configuration Files to Terminal; OK; Save As hh1.cf"
act menu "$frame" "Terminal>Send Configuration Files to Terminal"
ok_box "Must save file to disk before transferring to terminal." must-save
wait_for "Save As"
act set "Save As" fileNameEdit hh1.cf
dc shot "Save As" "$out/shots/save-as.png" > /dev/null
act press "Save As" Save
echo "demo: OK to the ActiveSync question and to Transfer Complete."
ok_box "Please verify that ActiveSync is running." activesync
ok_box "Transfer Complete." complete
check "the document was saved as hh1.cf in the home copy, a 5250 configuration" grep -q '^emul=5250;' "$site/hh1.cf"

# A command of the README's text (an inline one may run over a line end).
readme_command() {  # extended regular expression
  tr '\n' ' ' < "$src/README.md" | grep -oE -- "$1" | head -1
}
echo "demo: the device: the emulator's console window, photographed as the README says"
device wait window ZELConsole "DovaClient Console" --timeout "$(zel_patience_seconds)" > /dev/null ||
  fail "the device's console window never opened"
shot=$(readme_command '\$B/tools/devctl/devctl --machine /tmp/hh1 +shot ZELConsole "DovaClient Console" console\.png') ||
  true
[ -n "$shot" ] || fail "the README no longer gives the console's picture command"
(cd "$out/shots" && B=$build bash -euc "${shot//\/tmp\/hh1/$hh1}")
check "the picture of the device's console window" test -s "$out/shots/console.png"
no_box_missing() { ! grep -q "executable not found" "$hh1/.machine/boxes.log" 2>/dev/null; }
check "no device box said an emulator was missing" no_box_missing

# The README's way to end the device's programs, as it writes it.
stop=$(readme_command 'build/tools/devctl/devctl --machine /tmp/hh1 event set +DovaClientRestart') || true
[ -n "$stop" ] || fail "the README no longer gives the restart signal's command"
echo "demo: $stop"
stop=${stop//\/tmp\/hh1/$hh1}
(cd "$src" && bash -euc "$build/${stop#build/}") > /dev/null
# Every program of the device has ended (the keeper of its programs too).
device_programs() { grep -lsxzF "ZELCE_ROOT=$hh1" /proc/[0-9]*/environ 2>/dev/null || true; }
none_left() { [ -z "$(device_programs)" ]; }
zel_wait_until none_left || fail "the device's programs did not end"
log="$hh1/.machine/processes.log"
unended=$(awk -F'\t' '$2 == "start" { open[$3] = $5 } $2 == "exit" { delete open[$3] }
  END { for (p in open) print open[p] " " p }' "$log")
check "every start has its exit line" test -z "$unended"
[ -z "$unended" ] || echo "demo: no exit line: $unended" >&2
# (the program's device path through the environment: awk -v would take its
# backslashes as escapes)
started() { P=$1 awk -F'\t' '$2 == "start" && $5 == ENVIRON["P"] { n++ } END { exit n ? 0 : 1 }' "$log"; }
exit_code() { P=$1 awk -F'\t' '$2 == "exit" && $5 == ENVIRON["P"] { c = $6 } END { print c }' "$log"; }
for p in '\Windows\Startup\kindler.exe' '\Program Files\Brevann\ZELCE\DovaClient.exe' \
  '\Program Files\Brevann\ZELCE\ZELCE5250.exe'; do
  check "$p started" started "$p"
done
check "the emulator ended with exit code 101" test "$(exit_code '\Program Files\Brevann\ZELCE\ZELCE5250.exe')" = 101
check "the loader ended with exit code 0" test "$(exit_code '\Program Files\Brevann\ZELCE\DovaClient.exe')" = 0

echo "demo: File > Exit"
act menu "$frame" "File>Exit"
zel_wait_gone "$example" || fail "corvala did not end"
set +e
wait "$example"
code=$?
set -e
check "the README's commands ended with exit code 0" test "$code" = 0

echo "demo: shots: $(ls "$out/shots" | tr '\n' ' ')"
[ $status = 0 ] && echo "demo: every check held" || echo "demo: some checks failed" >&2
exit $status
