#!/usr/bin/env bash
# The key-map editor end to end: tamblin, driven with devctl on a desktop
# machine of its own (offscreen), makes a key map for "Windows CE Standard"
# in which shift F1 sends PF3 and the A key sends nothing, and saves it; then
# the hand-held's own set-up (engtool setup) reads the file and shows the
# key table it sends the terminal.
#
#   desktop/editors/demo/key_map_demo.sh BUILD OUT
#
# Leaves in OUT: keys.cfk, t.cf, setup.txt (engtool's listing) and the
# screenshots tamblin.png (main window), keyboard-dialog.png, about.png.
# Then, unless KEY_MAP_DEMO_E2E=0, the same on a simulated hand-held: the
# test tamblin_key_map_e2e_test has the editor remap shift F1 to PF3 into
# the device's program folder, starts ZELCE5250.exe in thick mode with
# "tamblin=keys.cfk;", presses shift F1 with devctl and needs host5250 to
# receive AID PF3.
# Exit code 0 when the listing holds the two remaps and no refused line (and
# the hand-held part passed).
set -euo pipefail
# Everything this demo starts ends with it (scripts/demo-cleanup.sh).
. "$(dirname "$0")/../../../scripts/demo-cleanup.sh"
demo_begin keymap "$@"
build=$(cd "${1:?usage: key_map_demo.sh BUILD OUT}" && pwd)
mkdir -p "${2:?usage: key_map_demo.sh BUILD OUT}"
out=$(cd "$2" && pwd)
tamblin="$build/desktop/tamblin"
devctl="$build/tools/devctl/devctl"
engtool="$build/tools/engtool/engtool"
for f in "$tamblin" "$devctl" "$engtool"; do
  [ -x "$f" ] || { echo "demo: $f is missing; build first (scripts/build.sh)" >&2; exit 1; }
done

machine=$(mktemp -d "${TMPDIR:-/tmp}/tamblin-demo-XXXXXX")
demo_remove "$machine"
app=""
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null && wait "$app" 2>/dev/null || true
  rm -rf "$machine"
}
demo_trap cleanup
mkdir -p "$machine/site"
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
export CORVALA_HOME="$machine/site"
# Save As answers with the file's name (no dialog waits for a person).
printf 'FILE\tSave As\t%s\n' "$out/keys.cfk" > "$machine/answers.txt"
export ZELCE_ANSWERS="$machine/answers.txt"
rm -f "$out/keys.cfk"

dc() { "$devctl" --machine "$machine" "$@"; }
# Waits (as long as a test may) until a window with that title is shown.
shown() { dc get "$1" id1 || dc controls "$1"; }
wait_for() {
  zel_wait_until shown "$1" && return 0
  echo "demo: \"$1\" never showed" >&2
  exit 1
}

"$tamblin" --machine "$machine" &
app=$!
dialog="DovaClient Terminal Type"
frame="tamblin - DovaClient Keyboard Mapper"
echo "demo: File New asks for the keyboard"
wait_for "$dialog"
dc set "$dialog" id1201 "Windows CE Standard"
dc shot "$dialog" "$out/keyboard-dialog.png"
dc press "$dialog" id1
wait_for "$frame"

# Key 1 is F1; its row 1 is the "SHIFT:" column. Key 57 is the A key.
echo "demo: F1 shifted sends pf3 (xmit); A sends nothing"
dc press "$frame" id1051
dc set "$frame" id1022 pf3
dc set "$frame" id1205 xmit
dc press "$frame" id1107
dc set "$frame" id1021 "<none>"
echo "demo: the A key's modes: $(dc items "$frame" id1204 | tr '\n' ' ')"
dc press "$frame" id1051
dc shot "$frame" "$out/tamblin.png"
dc menu "$frame" "Help>About tamblin..."
wait_for "About tamblin"
dc shot "About tamblin" "$out/about.png"
dc press "About tamblin" id1
echo "demo: File Save"
dc menu "$frame" "File>Save"
# The window takes the file's name once the save has written it.
wait_for "keys.cfk - DovaClient Keyboard Mapper"
dc menu "keys.cfk - DovaClient Keyboard Mapper" "File>Exit"
wait "$app" || true
app=""
echo "demo: keys.cfk:"
cat -A "$out/keys.cfk"

printf 'emul=5250;\r\n' > "$out/t.cf"
echo "demo: engtool setup --cf t.cf --version 7.8.2 --cfk keys.cfk --model WNCE --keyboard 99"
"$engtool" setup --cf "$out/t.cf" --version 7.8.2 --cfk "$out/keys.cfk" --model WNCE --keyboard 99 | tee "$out/setup.txt"
grep -q '^H - key-table entries=2 \[key=280 type=1 value=131\] \[key=97 type=5 value=0\]' "$out/setup.txt"
! grep -q '^refused line' "$out/setup.txt"
if [ "${KEY_MAP_DEMO_E2E:-1}" != 0 ]; then
  echo "demo: on the hand-held (ZELCE5250.exe thick, host5250 expecting AID PF3)"
  ctest --test-dir "$build" -R '^tamblin_key_map_e2e_test$' --output-on-failure
fi
echo "demo: done"
