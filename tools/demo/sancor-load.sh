#!/usr/bin/env bash
# The management server sancor loading two booted simulated terminals over
# the air, across network namespaces on one bridge:
#
#   srv   sancor (its own session bus, gdbus beside it), the bridge br0
#         10.214.2.1/24, the address pool 10.214.2.50-51
#   t1    a terminal in the server's segment (10.214.2.11/24)
#   t2    a terminal outside it (10.9.0.2/16), given a pool address
#   srv2  a second sancor on the bridge (10.214.2.2), which finds the first
#
# The desktop home is the shipped one (build/desktop/home) with a group
# "Dock" whose document asks for 5250, names a screen format and a dialog
# script, and a server list. Each terminal's flash folder holds the loader,
# the installer, cordale.exe, regsvrce.exe, norrup.dll and a corvala.txt
# saying SELVO; `kindler /install` installs it and `devsim boot` starts it.
#
#   1. both terminals discover sancor by broadcast (t2 gets a pool address,
#      stored as IPADDR), corvala.txt with line 4 "5250" goes first, then
#      the files; the installer puts byte-exact copies in the program
#      folder and ZELCE5250.exe shows its main menu; the store shows both
#      terminals under Dock;
#   2. KavadropGroupNow Dock: both emulators end with 55, load again
#      (nothing newer) and start again;
#   3. a newer document and UpdateTerm with forceReload for t1 send tnvt.cf
#      again; forceThin for t2 puts makethin.txt in its program folder and
#      its terminal comes up thin;
#   4. gdbus as an independent client; a wrong record size is refused;
#   5. a second sancor finds the first: IsAnotherRunning gives (1, address).
#
# Usage (as root): tools/demo/sancor-load.sh [BUILD_DIR] [OUT_DIR]
# OUT_DIR gets sancor-window.png (the main window, as devctl took it).
set -euo pipefail
# Everything this demo starts ends with it (scripts/demo-cleanup.sh).
. "$(dirname "$0")/../../scripts/demo-cleanup.sh"
demo_begin sancor "$@"
build=$(cd "${1:-build}" && pwd)
out=$(mkdir -p "${2:-$build/demo-out/sancor-load}" && cd "${2:-$build/demo-out/sancor-load}" && pwd)
dev="$build/device"
home_src="$build/desktop/home"
sancor="$build/desktop/sancor"
devsim="$build/tools/devsim/devsim"
devctl="$build/tools/devctl/devctl"
devreg="$build/tools/devreg/devreg"
export QT_QPA_PLATFORM=offscreen
export ZELCE_TIME_SCALE=1

if [ "$(id -u)" != 0 ]; then
  echo "sancor-load: needs root to make network namespaces" >&2
  exit 77
fi
for f in "$sancor" "$devsim" "$devctl" "$devreg" "$dev/ZELCE5250.exe" "$home_src/terminal/Brevann/SimCE/Sim/ZELCE5250.exe"; do
  [ -e "$f" ] || { echo "sancor-load: $f is not built" >&2; exit 77; }
done

tag=$$
srv=zelsan-s-$tag srv2=zelsan-r-$tag t1=zelsan-a-$tag t2=zelsan-b-$tag
work=$(mktemp -d "${TMPDIR:-/tmp}/zelce-sancor-XXXXXX")
demo=sancor-load keep=${SANCOR_DEMO_KEEP:-}
pids=() namespaces=()
[ -n "$keep" ] || demo_remove "$work"
. "$(dirname "$0")/netns-common.sh"
demo_trap netns_cleanup
fail() {
  echo "sancor-load: FAILED: $*"
  [ -f "$work/desk/home/sancor.log" ] && tail -40 "$work/desk/home/sancor.log" | sed 's/^/  log | /'
  exit 1
}
# ---- the network: a bridge in srv, a veth to each other namespace
netns_bridge "$srv" 10.214.2.1/24 "$t1:t1eth:10.214.2.11/24" "$t2:t2eth:10.9.0.2/16" "$srv2:s2eth:10.214.2.2/24"
ip -n "$srv" route add 10.9.0.0/16 dev br0
ip -n "$t2" route add 10.214.2.0/24 dev t2eth
mac1=$(mac_of "$t1" t1eth) mac2=$(mac_of "$t2" t2eth)
echo "sancor-load: srv 10.214.2.1 (br0); t1 10.214.2.11 ($mac1); t2 10.9.0.2 ($mac2), outside the segment"

# ---- the desktop: the shipped home, group Dock, switches, the pool
desk="$work/desk"
home="$desk/home"
mkdir -p "$desk/.machine"
cp -r "$home_src" "$home"
printf '# Dock terminals\r\nemul=5250;\r\ntsf=dock;\r\ndialog=login;\r\nhost=10.214.2.1;\r\n' > "$home/dock.cf"
printf 'dock screen format\r\n' > "$home/dock.tsf"
printf 'wait 1\r\n' > "$home/login.cmd"
printf '10.214.2.1,1,Dock host;\r\n' > "$home/velmar.srv"
touch -d '-1 hour' "$home/dock.cf" "$home/dock.tsf" "$home/login.cmd" "$home/velmar.srv"
dreg() { "$devreg" --machine "$desk" "$@"; }
S='HKLM\SOFTWARE\Brevann\sancor'
dreg set "$S" HomeDir sz "$home"
for sw in Active:1 ConfigFiles:1 ProgramFiles:1 DriverFiles:0 BiosFiles:0 ConfigureIP:1; do
  dreg set "$S" "${sw%%:*}" dword "${sw##*:}"
done
dreg set "$S\\Groups\\Dock" IsActive dword 1
dreg set "$S\\Groups\\Dock" IsDefault dword 1
dreg set "$S\\Groups\\Dock" 'Config File' sz dock.cf
dreg set 'HKLM\SOFTWARE\Brevann\Addresses\10.214.2.1' 10.214.2.50 sz 00:00:00:00:00:00
dreg set 'HKLM\SOFTWARE\Brevann\Addresses\10.214.2.1' 10.214.2.51 sz 00:00:00:00:00:00
O='HKCU\Software\Brevann\Dova Client Manager\Settings\Operations'
dreg set "$O" Startup dword 1
dreg set "$O" RunKavadropper dword 1
dreg set "$O" LastUpdate dword $(($(date +%s) - 3600))

# sancor with its own session bus in srv; gdbus runs beside it on that bus.
start_sancor() {  # namespace machine busfile logfile
  ip netns exec "$1" dbus-run-session -- bash -c 'echo "$DBUS_SESSION_BUS_ADDRESS" > "$1"; exec "$2" --machine "$3"' \
    _ "$3" "$sancor" "$2" > "$4" 2>&1 &
  pids+=($!)
}
start_sancor "$srv" "$desk" "$work/bus" "$work/sancor.out"
bus_call() {  # namespace busfile method args...
  local ns=$1 bus=$2 m=$3; shift 3
  ip netns exec "$ns" env DBUS_SESSION_BUS_ADDRESS="$(cat "$bus")" \
    gdbus call --session -d sancor.Document -o /sancor/Document -m "sancor.Document.$m" "$@"
}
call() { bus_call "$srv" "$work/bus" "$@"; }
zel_wait_until call GetSettings || fail "sancor did not come up on its bus"
zel_wait_until grep -q "Starting broadcast listener" "$home/sancor.log" || fail "no broadcast listener"
echo "sancor-load: sancor serves: $(call GetIPParams)"

# ---- the terminals
new_terminal t1 "$t1" t1eth
new_terminal t2 "$t2" t2eth
screen() { ZELCE_ROOT=$work/$1 "$devctl" --machine "$work/$1" screen 2>/dev/null; }
at_menu() { screen "$1" | grep -q "Press a key"; }
starts() { grep -c $'\tstart\t.*ZELCE5250.exe' "$work/$1/.machine/processes.log" 2>/dev/null || true; }
exits55() { grep $'\texit\t.*ZELCE5250.exe' "$work/$1/.machine/processes.log" 2>/dev/null | grep -c $'\t55\t\|\t55$' || true; }
more_starts() { [ "$(starts "$1")" -gt "$2" ]; }
ended55() { [ "$(exits55 "$1")" -ge "$2" ]; }
for t in t1 t2; do
  zel_wait_until at_menu $t || { screen $t; sed 's/^/  | /' "$work/$t-boot.log" | tail -20; fail "$t: no main menu"; }
done
echo "sancor-load 1: both emulators show their main menu:"
screen t1 | sed -n '1,6p' | sed 's/^/  t1 | /'
echo "sancor-load 1: t2's Velmar key (its pool address):"
ZELCE_ROOT=$work/t2 "$devreg" --machine "$work/t2" dump 'HKLM\Software\Brevann\ZELCE\Velmar' | grep -E 'IPADDR|IPMASK|@' | sed 's/^/  | /'
grep -q "New IP = 10.214.2.5" "$home/sancor.log" || fail "no pool address given to t2"
for t in t1 t2; do
  prog="$work/$t/Program Files/Brevann/ZELCE"
  [ "$(sed -n 4p "$prog/corvala.txt" | tr -d '\r')" = 5250 ] || fail "$t: corvala.txt line 4 is not 5250"
  cmp -s "$home/dock.cf" "$prog/tnvt.cf" || fail "$t: tnvt.cf differs from dock.cf"
  for f in dock.tsf login.cmd velmar.srv; do cmp -s "$home/$f" "$prog/$f" || fail "$t: $f differs"; done
  for f in ZELCE5250.exe ZELConsole.dll fennick.dll norrup.dll; do
    cmp -s "$home/terminal/Brevann/SimCE/Sim/$f" "$prog/$f" || fail "$t: $f differs"
  done
done
echo "sancor-load 1: tnvt.cf, dock.tsf, login.cmd, velmar.srv and the device programs are byte-exact on both"
first=$(grep -n "Emulation changed from SELVO to 5250" "$home/sancor.log" | head -1 | cut -d: -f1)
[ -n "$first" ] || fail "the emulation change was not logged"
echo "sancor-load 1: the store:"
dreg dump "$S\\Groups" | grep -E '^\[|"IP Address"|"Emulator"' | sed 's/^/  | /'
dreg get "$S\\Groups\\Dock\\Terminals\\$mac1" Emulator >/dev/null || fail "t1 not under Dock"
dreg get "$S\\Groups\\Dock\\Terminals\\$mac2" Emulator >/dev/null || fail "t2 not under Dock"

# ---- 2. the wake-up
before1=$(starts t1) before2=$(starts t2)
call KavadropGroupNow Dock > /dev/null
for t in t1 t2; do
  zel_wait_until ended55 $t 1 || fail "$t: the emulator did not end with 55"
done
zel_wait_until more_starts t1 "$before1" || fail "t1 did not start again"
zel_wait_until more_starts t2 "$before2" || fail "t2 did not start again"
echo "sancor-load 2: KavadropGroupNow Dock: both emulators ended with 55, loaded again and started again"

# ---- 3. a newer document with a forced reload for t1, thin mode for t2
record() {  # a TerminalRecord from the store's values: MAC text, forceReload, forceThin
  local key="$S\\Groups\\Dock\\Terminals\\$1"
  python3 - "$1" "$2" "$3" "$(dreg get "$key" Manufacturer)" "$(dreg get "$key" Type)" "$(dreg get "$key" Radio)" \
    "$(dreg get "$key" Emulator)" "$(dreg get "$key" 'IP Address')" "$(dreg get "$key" 'Net Mask')" <<'EOF'
import sys
mac, reload, thin, mfg, typ, radio, emul, addr, mask = sys.argv[1:]
b = bytearray(240)
def text(at, t): b[at:at + len(t)] = t.encode()
text(0, 'dock terminal'); text(50, mfg); text(80, typ); text(110, radio); text(140, emul)
b[150:156] = bytes(int(x, 16) for x in mac.split(':'))
b[156:160] = bytes(int(x) for x in addr.split('.'))
b[160:164] = bytes(int(x) for x in mask.split('.'))
b[200:204] = int(reload).to_bytes(4, 'little')
b[236:240] = int(thin).to_bytes(4, 'little')
print('[byte ' + ', '.join('0x%02x' % x for x in b) + ']')
EOF
}
printf '# Dock terminals, second edition\r\nemul=5250;\r\ntsf=dock;\r\ndialog=login;\r\nhost=10.214.2.1;\r\n' > "$home/dock.cf"
call UpdateTerm "$(record "$mac1" 1 0)" > /dev/null
call UpdateTerm "$(record "$mac2" 0 1)" > /dev/null
before1=$(starts t1) before2=$(starts t2)
call KavadropGroupNow Dock > /dev/null
zel_wait_until more_starts t1 "$before1" || fail "t1 did not start again"
zel_wait_until more_starts t2 "$before2" || fail "t2 did not start again"
cmp -s "$home/dock.cf" "$work/t1/Program Files/Brevann/ZELCE/tnvt.cf" || fail "t1: the new tnvt.cf did not arrive"
echo "sancor-load 3: t1 got the newer document as tnvt.cf"
prog2="$work/t2/Program Files/Brevann/ZELCE"
zel_wait_until test -e "$prog2/tnvt.hld" || fail "t2: not in thin mode (no tnvt.hld)"
echo "sancor-load 3: t2 got makethin.txt and came up thin: $(ls "$prog2" | grep -E '^tnvt' | tr '\n' ' ')"
[ "$(dreg get "$S\\Groups\\Dock\\Terminals\\$mac1" 'Force Reload')" = 0 ] || fail "forceReload not cleared"

# ---- 4. gdbus as an independent client
call SetSettings "[byte 1, 1, 1, 0, 0, 1]" > /dev/null
if call SetSettings "[byte 1, 1, 1]" > "$work/refused.txt" 2>&1; then fail "a 3-byte switch array was taken"; fi
echo "sancor-load 4: a 3-byte SetSettings: $(grep -o 'InvalidArgs.*' "$work/refused.txt" | head -1)"
call DeleteGroup Nowhere > /dev/null

# ---- 5. a second server on the bridge
desk2="$work/desk2"
mkdir -p "$desk2/.machine" "$desk2/home"
"$devreg" --machine "$desk2" set "$S" HomeDir sz "$desk2/home"
"$devreg" --machine "$desk2" set 'HKLM\SOFTWARE\Brevann\sancor' Active dword 0
start_sancor "$srv2" "$desk2" "$work/bus2" "$work/sancor2.out"
call2() { bus_call "$srv2" "$work/bus2" "$@"; }
zel_wait_until call2 GetSettings || fail "the second sancor did not come up"
zel_wait_until grep -q "sancor IP address not configured\|Starting scheduler" "$desk2/home/sancor.log" || true
call2 SetSettings "[byte 1, 1, 1, 0, 0, 0]" > /dev/null
other=$(call2 IsAnotherRunning)
echo "sancor-load 5: the second sancor's IsAnotherRunning: $other"
[ "$other" = "(int16 1, uint32 181797377)" ] || fail "the second server did not find the first"

# ---- the main window
ZELCE_ROOT=$desk "$devctl" --machine "$desk" shot sancor "$out/sancor-window.png" >/dev/null 2>&1 &&
  echo "sancor-load: the main window: $out/sancor-window.png"
echo "sancor-load: done"
