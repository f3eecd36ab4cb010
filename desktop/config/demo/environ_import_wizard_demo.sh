#!/usr/bin/env bash
# The New-Environ settings, File > Import, the configuration wizard and the
# Emulation dialog end to end: corvala runs offscreen on a configuration
# home of its own, driven with devctl as a person would use it.
#
#   1. New-Environ: DEVNAME common "PRN00", for terminal 0.1 (000.001)
#      "PRN01"; 5.9 becomes 005.009, 300.1 is refused; OK writes both files;
#      the system's telnet client (engtool tn --env-dir) signs on to
#      inetutils telnetd, whose program prints $DEVNAME: PRN01, and PRN00
#      once the terminal's rows are deleted (tnenv.cf is then gone).
#   2. Import of term.cfg into a 5250 and a VT document, then Save:
#      engtool cfg dump reads the imported keys back, engtool sdc the code
#      39 lines of imp00001.sdc; the report; the next import makes
#      imp00002.sdc.
#   3. The wizard under a session bus of its own in a network namespace of
#      its own (root): sancor started by the wizard; Finish writes the
#      profile, velmar.srv, the view's emulation and the server's switches
#      (gdbus GetSettings and the registry); a second run chooses an HHP
#      terminal whose catalogue section loads by FOLDER and ticks the
#      download box: the program file lands in the download folder once
#      the sheet has closed; without sancor registered, its message;
#      without the catalogue the profile stays.
#   4. Emulation dialog: a 3270-only maker, HHP (no hp700), no catalogue.
#
#   desktop/config/demo/environ_import_wizard_demo.sh BUILD OUT
#
# Leaves in OUT: tnenvcom.cf, tnenv.cf (first OK), term.cfg, imported.cf,
# import_error.txt, imp00001.sdc, velmar.srv, shots/*.png. Exit 0 when every
# check holds.
set -euo pipefail
# Everything this demo starts ends with it (scripts/demo-cleanup.sh).
. "$(dirname "$0")/../../../scripts/demo-cleanup.sh"
demo_begin environ "$@"
src=$(cd "$(dirname "$0")/../../.." && pwd)
build=$(cd "${1:?usage: environ_import_wizard_demo.sh BUILD OUT}" && pwd)
mkdir -p "${2:?usage: environ_import_wizard_demo.sh BUILD OUT}/shots"
out=$(cd "$2" && pwd)
corvala="$build/desktop/corvala"
devctl="$build/tools/devctl/devctl"
devreg="$build/tools/devreg/devreg"
engtool="$build/tools/engtool/engtool"
sancor="$build/desktop/sancor"
for f in "$corvala" "$devctl" "$devreg" "$engtool" "$sancor"; do
  [ -x "$f" ] || { echo "demo: $f is missing; build first (scripts/build.sh)" >&2; exit 1; }
done

machine=$(mktemp -d "${TMPDIR:-/tmp}/corvala-h-demo-XXXXXX")
demo_remove "$machine"
app=""
ns=""
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null && wait "$app" 2>/dev/null || true
  if [ -n "$ns" ]; then
    ip netns pids "$ns" 2>/dev/null | xargs -r kill 2>/dev/null || true
    zel_wait_until test -z "$(ip netns pids "$ns" 2>/dev/null)" || true
    ip netns pids "$ns" 2>/dev/null | xargs -r kill -KILL 2>/dev/null || true
    ip netns del "$ns" 2>/dev/null || true
  fi
  rm -rf "$machine"
}
demo_trap cleanup
site="$machine/site"
mkdir -p "$site/terminal/Symbol/3840-46" "$site/terminal/HHP/Dolphin_72" "$site/terminal/IBMOnly/T1"
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
export ZELCE_ANSWERS="$machine/answers.txt"
: > "$ZELCE_ANSWERS"
catalogue() {
  printf '%s\r\n' "[Symbol;3840-46;Spectrum-24;SELVO]" "[Symbol;3840-46;Spectrum-24;3270]" \
    "[Symbol;3840-46;Spectrum-24;5250]" "[HHP;Dolphin_72;Spectrum-24;SELVO]" "[HHP;Dolphin_72;Spectrum-24;5250]" \
    "[IBMOnly;T1;R1;3270]" > "$site/terminal/rffiles.txt"
}
catalogue

fails=0
check() {  # description, condition command...
  local what=$1; shift
  if "$@"; then echo "ok   - $what"; else echo "FAIL - $what"; fails=$((fails + 1)); fi
}
dc() { "$devctl" --machine "$machine" "$@"; }
dreg() { "$devreg" --machine "$machine" "$@"; }
settings='HKCU\Software\Brevann\Dova Client Manager\Settings'
profile() {  # maker model radio emulation
  dreg set "$settings" Manufacturer sz "$1"
  dreg set "$settings" Terminal sz "$2"
  dreg set "$settings" Radio sz "$3"
  dreg set "$settings" Emulation dword "$4"
  dreg set "$settings" LoadLastConfig dword 0
}
frame="*Dova Client Manager"
wait_for() {
  zel_wait_until dc controls "$1" && return 0
  echo "demo: \"$1\" never showed" >&2
  exit 1
}
not_shown() { ! dc controls "$1"; }
wait_gone() { zel_wait_until not_shown "$1"; }
start() {  # [command prefix...]
  (cd "$site" && exec "$@" "$corvala" --machine "$machine" /nologo) &
  app=$!
  wait_for "$frame"
}
quit() {
  dc menu "$frame" "File>Exit" || true
  wait "$app" || true
  app=""
}
boxes() { cat "$machine/.machine/boxes.log" 2>/dev/null || true; }
contains() { grep -q -- "$2" <<< "$1"; }
boxed() { contains "$(boxes)" "$1"; }

# ---- 1. New-Environ ---------------------------------------------------------
echo "demo: New-Environ settings"
profile Symbol 3840-46 Spectrum-24 5250
start
E="New-Environ settings"
dc menu "$frame" "Settings>New-Environ Settings..."
wait_for "$E"
dc set "$E" m_variable DEVNAME; dc set "$E" m_value PRN00; dc press "$E" m_set
dc set "$E" m_terminal 1
dc set "$E" m_address 0.1; dc set "$E" m_value PRN01; dc press "$E" m_set
check "0.1 is shown as 000.001" test "$(dc get "$E" m_address)" = "000.001"
dc set "$E" m_address 5.9; dc set "$E" m_variable SITE; dc set "$E" m_value WH4; dc press "$E" m_set
check "5.9 is shown as 005.009" test "$(dc get "$E" m_address)" = "005.009"
dc set "$E" m_address 300.1; dc press "$E" m_set
zel_wait_until boxed "Invalid terminal address" || true
check "300.1 is refused" contains "$(boxes)" "Invalid terminal address"
dc set "$E" m_showAll 1
dc shot "$E" "$out/shots/new-environ.png"
dc press "$E" id1
wait_gone "$E"
cp "$site/tnenvcom.cf" "$site/tnenv.cf" "$out/"
check "tnenvcom.cf holds the common variable" test "$(cat "$out/tnenvcom.cf")" = $'DEVNAME=PRN00;\r'
check "tnenv.cf holds the terminals in order" test "$(cat "$out/tnenv.cf")" = $'000.001:DEVNAME=PRN01;!\r\n005.009:SITE=WH4;!\r'
session() { bash "$src/desktop/config/files/tests/environ_telnetd.sh" "$engtool" "$site"; }
if s=$(session); then
  echo "demo: the telnet host sees: $(echo $s)"
  check "telnetd: this terminal's DEVNAME arrives" contains "$s" "DEVNAME=\[PRN01\]"
  dc menu "$frame" "Settings>New-Environ Settings..."
  wait_for "$E"
  dc set "$E" m_showAll 1
  for key in 000.001 005.009; do dc set "$E" m_list "$key"; dc menu "$E" "m_list>Delete"; done
  dc press "$E" id1
  wait_gone "$E"
  check "with only common variables tnenv.cf is gone" test ! -e "$site/tnenv.cf"
  s=$(session)
  echo "demo: the telnet host sees: $(echo $s)"
  check "telnetd: the common DEVNAME arrives" contains "$s" "DEVNAME=\[PRN00\]"
else
  echo "demo: telnet session skipped: $s"
fi

# ---- 2. Import --------------------------------------------------------------
echo "demo: File > Import"
{
  printf '%s\r\n' "# written from the import table" "   KeyClicks   = Yes" "sleeptimeout=5" \
    "fixedscreentopedge=1" "nosuchsetting=1" "symbology_code39=enable" "code39_minlength=4" "code39_maxlength=20" \
    "scanterminator=Tab" "addscanterminator=yes" "scanterminator=Enter" "loginname=\"J Smith\"" \
    "disabledataids=no" "resetrequired=onallmessages" "alsonotthere=2"
} > "$site/term.cfg"
cp "$site/term.cfg" "$out/term.cfg"
lines=$(wc -l < "$site/term.cfg")
import_and_save() {  # document name, emulation for the dump
  printf '*\tImport complete.*\tNO\n' > "$ZELCE_ANSWERS"
  dc menu "$frame" "File>Import..."
  wait_for "Import Settings"
  dc shot "Import Settings" "$out/shots/import-settings.png"
  dc press "Import Settings" id1
  wait_gone "Import Settings"
  zel_wait_until boxed "Import complete" || true
  printf 'FILE\tSave As\t%s\n' "$machine/$1" > "$ZELCE_ANSWERS"
  dc menu "$frame" "File>Save As..."
  # (the file appears whole: written beside and renamed)
  zel_wait_until test -s "$machine/$1" || true
  "$engtool" cfg dump "$machine/$1" --emul "$2" > "$machine/$1.dump" 2>&1 || true
}
import_and_save imported.cf 5250
cp "$machine/imported.cf" "$out/imported.cf"
cp "$site/import_error.txt" "$out/import_error.txt"
cp "$site/imp00001.sdc" "$out/imp00001.sdc"
# The hand-held's own loader reads each imported key from the saved file.
from_file() { grep -qE "^$2 +=.*\(file\)" "$machine/$1.dump"; }
for key in keyclick power locky no_dataids reset scank sctl; do
  check "engtool cfg dump reads $key of the saved 5250 document" from_file imported.cf "$key"
done
check "keyclick is on in the file" grep -q "^keyclick=on;" "$out/imported.cf"
check "power is 300 in the file" grep -q "^power=300;" "$out/imported.cf"
check "resetrequired onallmessages is reset 2" grep -q "^reset=2;" "$out/imported.cf"
check "the report ends with the count" test "$(tail -1 "$out/import_error.txt")" = \
  "Import complete.  $lines lines, 2 errors."$'\r'
check "engtool sdc reads the code 39 lines" sh -c "'$engtool' sdc '$out/imp00001.sdc' | grep -q 'state=1 min=4 max=20'"
quit
profile Symbol 3840-46 Spectrum-24 100
start
import_and_save imported-vt.cf vt
check "the next import makes imp00002.sdc" test -e "$site/imp00002.sdc"
for key in keyclick power AutoName sctl; do
  check "engtool cfg dump reads $key of the saved VT document" from_file imported-vt.cf "$key"
done
quit
: > "$ZELCE_ANSWERS"

# ---- 3. Wizard ---------------------------------------------------------------
W="DovaClient Wizard"
if [ "$(id -u)" = 0 ] && command -v dbus-run-session >/dev/null && command -v gdbus >/dev/null; then
  echo "demo: the configuration wizard with sancor on a session bus in a namespace of its own"
  ns="corvala-wiz-$$"
  demo_netns_add "$ns"
  ip -n "$ns" link set lo up
  S='HKLM\SOFTWARE\Brevann\sancor'
  dreg set "$S" HomeDir sz "$site"
  for v in Active ConfigFiles ProgramFiles DriverFiles BiosFiles ConfigureIP; do dreg set "$S" "$v" dword 0; done
  dreg set 'HKCR\sancor.Document\CLSID' '' sz '{BFF5A004-FF35-11D3-A8DE-004095104CAD}'
  dreg set 'HKCR\CLSID\{BFF5A004-FF35-11D3-A8DE-004095104CAD}\LocalServer32' '' sz "$sancor"
  printf '10.1.1.1,23,alpha;\r\n' > "$site/velmar.srv"
  profile Symbol 3840-46 Spectrum-24 100
  bus="$machine/bus"
  start ip netns exec "$ns" dbus-run-session -- bash -c 'echo "$DBUS_SESSION_BUS_ADDRESS" > "$0"; exec "$@"' "$bus"
  dc menu "$frame" "File>Wizard..."
  wait_for "$W"
  dc shot "$W" "$out/shots/wizard-1-welcome.png"
  dc press "$W" id12324
  dc set "$W" id1001 3840-46
  dc set "$W" id1079 COM3
  dc shot "$W" "$out/shots/wizard-2-terminal.png"
  dc press "$W" id12324
  dc set "$W" id1070 5250
  dc shot "$W" "$out/shots/wizard-3-hosts.png"
  dc press "$W" id12324
  zel_wait_until dc get "$W" id1005 || true
  dc set "$W" id1005 1
  dc shot "$W" "$out/shots/wizard-4-loading.png"
  dc press "$W" id12325
  wait_gone "$W"
  cp "$site/velmar.srv" "$out/velmar.srv"
  check "Finish writes the port" test "$(dreg get "$settings" Port)" = 2
  check "Finish writes the terminal" test "$(dreg get "$settings" Terminal)" = 3840-46
  check "velmar.srv line for line" test "$(cat "$out/velmar.srv")" = $'10.1.1.1,23,alpha;\r'
  # The status bar follows the document when the frame is next idle, a
  # moment after the wizard has gone.
  emulation_pane_is() { test "$(dc get "$frame" id59142)" = "$1"; }
  check "the view's emulation is 5250" zel_wait_until emulation_pane_is 5250
  got=$(ip netns exec "$ns" env DBUS_SESSION_BUS_ADDRESS="$(cat "$bus")" gdbus call --session -d sancor.Document \
    -o /sancor/Document -m sancor.Document.GetSettings 2>&1 || true)
  echo "demo: GetSettings: $got"
  check "the registry: Active on, ConfigFiles and ProgramFiles too" \
    test "$(dreg get "$S" Active)$(dreg get "$S" ConfigFiles)$(dreg get "$S" ProgramFiles)$(dreg get "$S" DriverFiles)" = 1110
  # The download box: the HHP section loads its program file by copying it
  # to the download folder, which happens once the sheet has closed.
  printf '%s\r\n' "[HHP;Dolphin_72;Spectrum-24;5250]" "PROTOCOL=FOLDER" "DnCmd=x %s" "prog.bin" \
    >> "$site/terminal/rffiles.txt"
  mkdir -p "$site/terminal/HHP/Dolphin_72/Spectrum-24/5250"
  printf 'program image\r\n' > "$site/terminal/HHP/Dolphin_72/Spectrum-24/5250/prog.bin"
  rm -rf "$site/terminal/HHP/download"
  printf 'Dova Client Manager\tWould you also like*\tNO\n' > "$ZELCE_ANSWERS"
  dc menu "$frame" "File>Wizard..."
  wait_for "$W"
  dc press "$W" id12324
  dc set "$W" id1000 HHP
  dc set "$W" id1001 Dolphin_72
  dc press "$W" id12324
  dc set "$W" id1070 5250
  dc press "$W" id12324
  zel_wait_until dc get "$W" id1006 || true
  dc set "$W" id1006 1
  dc shot "$W" "$out/shots/wizard-5-download.png"
  check "nothing in the download folder while the sheet is open" test ! -e "$site/terminal/HHP/download"
  dc press "$W" id12325
  wait_gone "$W"
  # The loader's box comes once every file is in the download folder.
  zel_wait_until boxed "The required terminal files are in" || true
  check "after the sheet closes the program file lands in the download folder" \
    cmp -s "$site/terminal/HHP/Dolphin_72/Spectrum-24/5250/prog.bin" "$site/terminal/HHP/download/prog.bin"
  check "with the terminal's identity file" test -s "$site/terminal/HHP/download/corvala.txt"
  check "the loader says where the files are" boxed "The required terminal files are in"
  check "the wizard wrote the HHP terminal" test "$(dreg get "$settings" Manufacturer)/$(dreg get "$settings" Terminal)" = HHP/Dolphin_72
  : > "$ZELCE_ANSWERS"
  catalogue
  quit
  ip netns pids "$ns" 2>/dev/null | xargs -r kill 2>/dev/null || true
else
  echo "demo: the wizard with sancor needs root, dbus-run-session and gdbus: skipped"
fi

echo "demo: the wizard without sancor registered, then without the catalogue"
dreg delete 'HKCR\sancor.Document' >/dev/null 2>&1 || true
profile Symbol 3840-46 Spectrum-24 100
start
dc menu "$frame" "File>Wizard..."
wait_for "$W"
for _ in 1 2 3; do dc press "$W" id12324; done
zel_wait_until boxed "Retrieval of sancor ProgID failed" || true
check "without sancor: its message" contains "$(boxes)" "Retrieval of sancor ProgID failed"
dc press "$W" id12325
wait_gone "$W"
mv "$site/terminal/rffiles.txt" "$machine/rffiles.txt"
dreg set "$settings" Port dword 3
dc menu "$frame" "File>Wizard..."
wait_for "$W"
for _ in 1 2 3; do dc press "$W" id12324; done
dc press "$W" id12325
wait_gone "$W"
check "without the catalogue the profile stays" test "$(dreg get "$settings" Port)" = 3

# ---- 4. Emulation dialog -------------------------------------------------------
echo "demo: the Emulation dialog"
: > "$machine/.machine/boxes.log"
dc menu "$frame" "Settings>Emulation..."
zel_wait_until boxed "Error opening rffiles.txt" || true
check "no catalogue: the message, and the dialog closes" contains "$(boxes)" "Error opening rffiles.txt"
mv "$machine/rffiles.txt" "$site/terminal/rffiles.txt"
quit
for case in "IBMOnly T1 R1 3270 3270" "HHP Dolphin_72 Spectrum-24 100 vt100,vt220,5250"; do
  read -r maker model radio emul want <<< "$case"
  profile "$maker" "$model" "$radio" "$emul"
  start
  dc menu "$frame" "Settings>Emulation..."
  wait_for "Emulation"
  got=$(dc items "Emulation" m_list | cut -f2 | paste -sd, -)
  check "$maker offers $want" test "$got" = "$want"
  dc shot "Emulation" "$out/shots/emulation-$maker.png"
  dc press "Emulation" id1
  quit
done

echo "demo: $fails failed"
[ "$fails" = 0 ]
