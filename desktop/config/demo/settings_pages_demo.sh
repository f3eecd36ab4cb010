#!/usr/bin/env bash
# The configuration manager's settings pages end to end: corvala runs
# offscreen on a configuration home of its own, driven with devctl as a
# person would use it. On a Symbol 3840-46 DOS terminal it sets controls on
# the Standard page and then on the Advanced pages for vt220, 5250 and 3270,
# saves each configuration, and photographs every page and both Advanced
# dialogs; then it shows the general Standard page of a Symbol 7500.
#
#   desktop/config/demo/settings_pages_demo.sh BUILD OUT
#
# Leaves in OUT: vt.cf, 5250.cf, 3270.cf, what the hand-held's own loader
# reads from each (*.dump, engtool cfg dump) and shots/*.png. Exit code 0
# when every file holds the lines the steps set.
set -euo pipefail
# Everything this demo starts ends with it (scripts/demo-cleanup.sh).
. "$(dirname "$0")/../../../scripts/demo-cleanup.sh"
demo_begin pages "$@"
build=$(cd "${1:?usage: settings_pages_demo.sh BUILD OUT}" && pwd)
mkdir -p "${2:?usage: settings_pages_demo.sh BUILD OUT}/shots"
out=$(cd "$2" && pwd)
corvala="$build/desktop/corvala"
devctl="$build/tools/devctl/devctl"
devreg="$build/tools/devreg/devreg"
engtool="$build/tools/engtool/engtool"
for f in "$corvala" "$devctl" "$devreg" "$engtool"; do
  [ -x "$f" ] || { echo "demo: $f is missing; build first (scripts/build.sh)" >&2; exit 1; }
done

machine=$(mktemp -d "${TMPDIR:-/tmp}/corvala-pages-demo-XXXXXX")
demo_remove "$machine"
app=""
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null && wait "$app" 2>/dev/null || true
  rm -rf "$machine"
}
demo_trap cleanup
site="$machine/site"
mkdir -p "$site/terminal/Symbol/3840-46" "$site/terminal/Symbol/7500"
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

# The configuration home: the two terminals (the 3840-46's IBM printers are
# numbered), three message languages and an object file of each kind.
printf '%s\r\n' "[Symbol;3840-46;Spectrum-24;SELVO]" \
  "[Symbol;3840-46;Spectrum-24;3270]" "PRINTERS=ps1004,3,ps2000,7" \
  "[Symbol;3840-46;Spectrum-24;5250]" "PRINTERS=ps1004,3,ps2000,7" \
  "[Symbol;7500;Spectrum-24;5250]" "TERMSIZES=VARIABLE" > "$site/terminal/rffiles.txt"
printf '%s\r\n' "lang=english;" "lang=german;" "lang=french;" > "$site/terminal/u_msgs.txt"
for f in symvt1.cmd symvt2.cmd login.cmd screens.tsf dmap.dcm keys.cfk macro.kbm smap.sdm sedit.sce dec.sdc init.ini; do
  printf 'x\r\n' > "$site/$f"
done
export ZELCE_ANSWERS="$machine/answers.txt"
: > "$ZELCE_ANSWERS"

dc() { "$devctl" --machine "$machine" "$@"; }
settings='HKCU\Software\Brevann\Dova Client Manager\Settings'
profile() {  # maker model emulation
  "$devreg" --machine "$machine" set "$settings" Manufacturer sz "$1"
  "$devreg" --machine "$machine" set "$settings" Terminal sz "$2"
  "$devreg" --machine "$machine" set "$settings" Radio sz Spectrum-24
  "$devreg" --machine "$machine" set "$settings" Emulation dword "$3"
  "$devreg" --machine "$machine" set "$settings" Advanced dword 0
  "$devreg" --machine "$machine" set "$settings" LoadLastConfig dword 0
}
frame="*Dova Client Manager"
wait_for() {
  zel_wait_until dc controls "$1" && return 0
  echo "demo: \"$1\" never showed" >&2
  exit 1
}
start() {
  (cd "$site" && exec "$corvala" --machine "$machine" /nologo) &
  app=$!
  wait_for "$frame"
}
page() { dc set "$frame" id12320 "$1" >/dev/null; }
shot_page() { page "$1"; dc shot "$frame" "$out/shots/$2.png" >/dev/null; }
save_and_exit() {
  rm -f "$out/$1"
  printf 'FILE\tSave As\t%s\n' "$out/$1" > "$ZELCE_ANSWERS"
  dc menu "$frame" "File>Save As..."
  # The file appears whole (written beside and renamed).
  zel_wait_until test -s "$out/$1" || { echo "demo: $1 was never saved" >&2; exit 1; }
  dc menu "$frame" "File>Exit" || true
  wait "$app" || true
  app=""
  "$engtool" cfg dump "$out/$1" --emul "$2" | grep -v '(default)\|(unset)' > "$out/$1.dump" || true
}
advanced_pages() {  # prefix
  dc menu "$frame" "View>Advanced"
  for p in Keyboard Display Scanner "Log Levels" Timers Alarm Printer Misc; do
    shot_page "$p" "$1-$(echo "$p" | tr 'A-Z ' 'a-z-')"
  done
}

echo "demo: vt220 on a Symbol 3840-46: automatic logon and underline as reverse, then the Display page"
profile Symbol 3840-46 220
start
dc set "$frame" autologinname 1
dc set "$frame" AutoName joe
dc set "$frame" atr_msk 1
dc shot "$frame" "$out/shots/standard-vt.png"
advanced_pages vt
page Display
dc set "$frame" quad lock
dc set "$frame" locky 3
dc set "$frame" tsfmseq tab
dc press "$frame" advanced_display
wait_for "Advanced SELVO Display"
dc shot "Advanced SELVO Display" "$out/shots/advanced-selvo-display.png"
dc press "Advanced SELVO Display" id1
save_and_exit vt.cf vt

echo "demo: 5250: swap keys, automatic reset and a numbered printer, then the alternate bell"
profile Symbol 3840-46 5250
start
dc set "$frame" swap_keys 1
dc set "$frame" reset_1 1
dc set "$frame" ptype ps1004
dc shot "$frame" "$out/shots/standard-ibm.png"
advanced_pages 5250
page Alarm
dc set "$frame" xbell 1
save_and_exit 5250.cf 5250

echo "demo: 3270: the attribute key and TN3270E, printer conversion"
profile Symbol 3840-46 3270
start
echo "demo: emulation pane: $(dc get "$frame" id59142)"
advanced_pages 3270
page Keyboard
dc press "$frame" advanced_keyboard
wait_for "Advanced 3270 Keyboard"
dc set "Advanced 3270 Keyboard" key_atr pf1
dc set "Advanced 3270 Keyboard" lfmulti 0
dc shot "Advanced 3270 Keyboard" "$out/shots/advanced-3270-keyboard.png"
dc press "Advanced 3270 Keyboard" id1
page Misc
dc set "$frame" tn3270e 1
page Printer
dc set "$frame" pdsconv cr
save_and_exit 3270.cf 3270

echo "demo: the general Standard page of a Symbol 7500 (variable font sizes)"
# Its default font size marks the new document modified: the question to
# save it at the exit is answered No, so no earlier file is written over.
printf 'Dova Client Manager\tSave changes to*\tNO\n' > "$ZELCE_ANSWERS"
profile Symbol 7500 5250
start
# The status bar names the chosen terminal from the frame's first showing.
panes="$(dc get "$frame" id59142) $(dc get "$frame" id59143) $(dc get "$frame" id59144)"
echo "demo: status bar: $panes"
dc shot "$frame" "$out/shots/standard-general.png"
[ "$panes" = "5250 Symbol 7500" ] || { echo "demo: the status bar does not name the Symbol 7500 5250" >&2; exit 1; }
dc menu "$frame" "File>Exit" || true
wait "$app" || true
app=""

status=0
need() {  # file line
  if grep -qxF "$2;" <(tr -d '\r' < "$out/$1"); then echo "demo: $1 holds $2"; else echo "demo: $1 lacks $2" >&2; status=1; fi
}
for l in quad=lock locky=3 atr_msk=20 autologinname=1 AutoNamePrompt=login: dialog=symvt1 'tsfmseq=\011'; do need vt.cf "$l"; done
for l in xbell=on swap_keys=yes reset=1 ptype=3; do need 5250.cf "$l"; done
for l in key_atr=pf1 lfmulti=no tn3270e=on pdsconv=cr; do need 3270.cf "$l"; done
echo "demo: shots: $(ls "$out/shots" | tr '\n' ' ')"
exit $status
