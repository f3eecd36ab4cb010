#!/usr/bin/env bash
# The management control in the configuration manager, driven from outside
# with devctl against a real sancor, in network namespaces of its own:
#
#   srv   sancor with its own session bus (10.214.3.1/24 on a bridge),
#         corvala on the same bus, both on one desktop machine
#   t1    a booted simulated terminal (10.214.3.11) whose loader loads from
#         sancor, so that a load session adds it to the store
#   peer  otapeer (10.214.3.2), which answers the server check
#
#   0. Tools > Kavadropper... opened and closed: the store is unchanged;
#   1. the tree shows the server's groups and, after Refresh, the terminal
#      the load session added;
#   2. New Group twice makes "New Group1" and "New Group2"; renaming one to
#      "dock" is refused, then "Yard" is taken; Make Default moves
#      " [Default]";
#   3. the group view's Active, a criterion and the schedule reach the
#      server (devreg dump of the store, sancor.log);
#   4. the server view in advanced mode: Active checked while otapeer
#      answers the server check -> Active cleared and the warning with its
#      address; checked again with no other server: sancorSettingsChange
#      restarts the listeners (sancor.log);
#   5. Delete of every group but the last, which is refused.
# PNGs of the dialog with the group, terminal and server views go to OUT.
#
# Usage (as root): tools/demo/tidemir-demo.sh [BUILD_DIR] [OUT_DIR]
set -euo pipefail
# Everything this demo starts ends with it (scripts/demo-cleanup.sh).
. "$(dirname "$0")/../../scripts/demo-cleanup.sh"
demo_begin tidemir "$@"
build=$(cd "${1:-build}" && pwd)
out=$(mkdir -p "${2:-$build/demo-out/tidemir-demo}" && cd "${2:-$build/demo-out/tidemir-demo}" && pwd)
dev="$build/device"
home_src="$build/desktop/home"
sancor="$build/desktop/sancor"
corvala="$build/desktop/corvala"
devsim="$build/tools/devsim/devsim"
devctl="$build/tools/devctl/devctl"
devreg="$build/tools/devreg/devreg"
otapeer="$build/tools/otapeer/otapeer"
export QT_QPA_PLATFORM=offscreen
export ZELCE_TIME_SCALE=1

if [ "$(id -u)" != 0 ]; then
  echo "tidemir-demo: needs root to make network namespaces" >&2
  exit 77
fi
for f in "$sancor" "$corvala" "$devsim" "$devctl" "$devreg" "$otapeer" "$dev/DovaClient.exe"; do
  [ -e "$f" ] || { echo "tidemir-demo: $f is not built" >&2; exit 77; }
done

tag=$$
srv=zeltid-s-$tag t1=zeltid-a-$tag peer=zeltid-p-$tag
work=$(mktemp -d "${TMPDIR:-/tmp}/zelce-tidemir-XXXXXX")
demo=tidemir-demo keep=${TIDEMIR_DEMO_KEEP:-}
pids=() namespaces=()
[ -n "$keep" ] || demo_remove "$work"
. "$(dirname "$0")/netns-common.sh"
demo_trap netns_cleanup
desk="$work/desk"
home="$desk/home"
fail() {
  echo "tidemir-demo: FAILED: $*"
  [ -f "$home/sancor.log" ] && tail -30 "$home/sancor.log" | sed 's/^/  log | /'
  [ -f "$desk/.machine/boxes.log" ] && tail -10 "$desk/.machine/boxes.log" | sed 's/^/  box | /'
  exit 1
}
# ---- the network: a bridge in srv, a veth to each other namespace
netns_bridge "$srv" 10.214.3.1/24 "$t1:t1eth:10.214.3.11/24" "$peer:peth:10.214.3.2/24"
mac1=$(mac_of "$t1" t1eth)

# ---- the desktop: the shipped home, the groups "New Group" (default) and "Dock"
mkdir -p "$desk/.machine"
cp -r "$home_src" "$home"
printf '# Dock terminals\r\nemul=5250;\r\n' > "$home/dock.cf"
touch -d '-1 hour' "$home/dock.cf"
: > "$desk/answers.txt"
dreg() { "$devreg" --machine "$desk" "$@"; }
S='HKLM\SOFTWARE\Brevann\sancor'
dreg set "$S" HomeDir sz "$home"
for sw in Active:1 ConfigFiles:1 ProgramFiles:0 DriverFiles:0 BiosFiles:0 ConfigureIP:0; do
  dreg set "$S" "${sw%%:*}" dword "${sw##*:}"
done
dreg set "$S\\Groups\\New Group" IsActive dword 1
dreg set "$S\\Groups\\New Group" IsDefault dword 1
dreg set "$S\\Groups\\New Group" 'Config File' sz dock.cf
dreg set "$S\\Groups\\Dock" IsActive dword 0
O='HKCU\Software\Brevann\Dova Client Manager\Settings\Operations'
dreg set "$O" Startup dword 1
dreg set "$O" RunKavadropper dword 1
dreg set "$O" LastUpdate dword $(($(date +%s) - 3600))

# sancor (registering itself as the automation server) and corvala on one bus in srv.
ip netns exec "$srv" dbus-run-session -- bash -c 'echo "$DBUS_SESSION_BUS_ADDRESS" > "$1"; exec "$2" --machine "$3"' \
  _ "$work/bus" "$sancor" "$desk" > "$work/sancor.out" 2>&1 &
pids+=($!)
zel_wait_until grep -q "Starting tcp/ip listener" "$home/sancor.log" || fail "sancor did not start its listeners"
dctl() { ZELCE_ROOT=$desk "$devctl" --machine "$desk" "$@"; }
D="Terminal Auto-Configuration - Kavadropper"
F="*Dova Client Manager"
start_corvala() {
  (cd "$home" && ip netns exec "$srv" env DBUS_SESSION_BUS_ADDRESS="$(cat "$work/bus")" ZELCE_ROOT="$desk" \
    ZELCE_ANSWERS="$desk/answers.txt" "$corvala" --machine "$desk" /nologo > "$work/corvala.out" 2>&1) &
  pids+=($!)
  zel_wait_until dctl get "$F" id0 || fail "corvala did not show its frame"
}
open_dialog() {
  zel_wait_until dctl menu "$F" "Tools>Kavadropper..." || fail "no Tools>Kavadropper"
  zel_wait_until sh -c "ZELCE_ROOT=$desk '$devctl' --machine '$desk' get '$D' id5000 | grep -q 'Terminal/Group Manager'" ||
    fail "the dialog shows no tree"
}
close_dialog() {
  dctl send "#32770" "$D" 16 0 0 > /dev/null
  zel_wait_until sh -c "! ZELCE_ROOT=$desk '$devctl' --machine '$desk' get '$D' id5000" || fail "the dialog did not close"
}
tree() { dctl get "$D" id5000; }
store() { dreg dump "$S\\Groups"; }
boxes() { cat "$desk/.machine/boxes.log" 2>/dev/null || true; }
start_corvala

# ---- 0. opened and closed: the store as it was
before=$(store)
open_dialog
close_dialog
[ "$(store)" = "$before" ] || fail "opening and closing the dialog changed the store"
echo "tidemir-demo 0: Tools > Kavadropper... opened and closed: the store is unchanged"

# ---- the terminal: installed, booted, loaded by sancor
new_terminal t1 "$t1" t1eth

# ---- 1. the tree, and after Refresh the terminal the load session added
open_dialog
echo "tidemir-demo 1: the tree:"
tree | sed 's/^/  | /'
zel_wait_until dreg get "$S\\Groups\\New Group\\Terminals\\$mac1" Manufacturer || fail "the load session added no terminal"
dctl set "$D" id5000 "Terminal/Group Manager" > /dev/null
dctl menu "$D" "id5000>Refresh" > /dev/null
zel_wait_until sh -c "ZELCE_ROOT=$desk '$devctl' --machine '$desk' get '$D' id5000 | grep -q '10.214.3.11'" ||
  fail "Refresh did not show the terminal"
echo "tidemir-demo 1: after Refresh, the terminal the load session added ($mac1):"
tree | sed 's/^/  | /'

# ---- 2. New Group twice, a refused rename, Make Default
edit() {  # the label editor's text
  zel_wait_until dctl get "$D" id5000edit || fail "no label editor"
  dctl set "$D" id5000edit "$1" > /dev/null
}
for _ in 1 2; do
  dctl set "$D" id5000 "Terminal/Group Manager" > /dev/null
  dctl menu "$D" "id5000>New Group" > /dev/null
  zel_wait_until dctl get "$D" id5000edit || fail "New Group opened no editor"
  name=$(dctl get "$D" id5000edit)
  edit "$name"
  zel_wait_until sh -c "ZELCE_ROOT=$desk '$devctl' --machine '$desk' get '$D' id5000edit; [ \$? != 0 ]" || true
  echo "tidemir-demo 2: New Group made \"$name\""
done
for g in "New Group1" "New Group2"; do dreg get "$S\\Groups\\$g" IsActive > /dev/null || fail "$g is not in the store"; done
dctl set "$D" id5000 "New Group2" > /dev/null
dctl menu "$D" "id5000>Rename" > /dev/null
edit dock
zel_wait_until grep -q "Duplicate Group name not allowed" "$desk/.machine/boxes.log" || fail "a taken name was not refused"
echo "tidemir-demo 2: renaming New Group2 to \"dock\": $(boxes | grep -o 'Duplicate Group name not allowed' | head -1), the edit opens again"
edit Yard
zel_wait_until dreg get "$S\\Groups\\Yard" IsActive || fail "Yard is not in the store"
dreg get "$S\\Groups\\New Group2" IsActive > /dev/null 2>&1 && fail "New Group2 is still in the store"
dctl set "$D" id5000 Dock > /dev/null
dctl menu "$D" "id5000>Make Default" > /dev/null
zel_wait_until sh -c "ZELCE_ROOT=$desk '$devctl' --machine '$desk' get '$D' id5000 | grep -q 'Dock \[Default\]'" ||
  fail "Make Default did not move [Default]"
[ "$(dreg get "$S\\Groups\\New Group" IsDefault)" = 0 ] || fail "New Group is still the default"
echo "tidemir-demo 2: renamed to Yard; Make Default on Dock:"
tree | sed 's/^/  | /'

# ---- 3. the group view: Active, a criterion, the schedule
dctl set "$D" id5000 "Dock [Default]" > /dev/null
dctl set "$D" id205 1 > /dev/null
dctl set "$D" id215 1 > /dev/null
dctl set "$D" id211 Brevann > /dev/null
dctl press "$D" id243 > /dev/null
zel_wait_until dctl get "Auto-configuration Scheduling" id256 || fail "no schedule dialog"
A="Auto-configuration Scheduling"
dctl set "$A" id256 1 > /dev/null
dctl set "$A" id257 7 > /dev/null
dctl set "$A" id258 05 > /dev/null
dctl set "$A" id254 pm > /dev/null
dctl press "$A" id1 > /dev/null
zel_wait_until sh -c "'$devreg' --machine '$desk' get '$S\\Groups\\Dock' 'Schedule Hour' | grep -qx 7" ||
  { store | sed 's/^/  | /'; fail "the schedule did not reach the store"; }
echo "tidemir-demo 3: the store's Dock after Active, Manufacturer = Brevann and the schedule 7:05 pm:"
dreg dump "$S\\Groups\\Dock" | sed -n '1,30p' | grep -v '^$' | sed 's/^/  | /'
dctl shot "$D" "$out/tidemir-group-view.png" > /dev/null
dctl set "$D" id5000 "10.214.3.11" > /dev/null
dctl shot "$D" "$out/tidemir-terminal-view.png" > /dev/null

# ---- 4. the server view: another server on the segment, then none
dctl set "$D" id5000 "Terminal/Group Manager" > /dev/null
[ "$(dctl get "$D" id238)" = "Advanced >>" ] && dctl press "$D" id238 > /dev/null
zel_wait_until sh -c "ZELCE_ROOT=$desk '$devctl' --machine '$desk' get '$D' id238 | grep -q '<<'" || fail "no advanced mode"
# Active cleared first (its change restarts the listeners); then the server
# is let come back to serving.
restarted() {  # after line $1 of the log the server's round ended, and then the line $2 came
  tail -n +"$(($1 + 1))" "$home/sancor.log" | grep -A1000 "Stopping scheduler" | grep -q "$2"
}
if [ "$(dctl get "$D" id205)" = 1 ]; then
  lines=$(wc -l < "$home/sancor.log")
  dctl set "$D" id205 0 > /dev/null
  zel_wait_until restarted "$lines" "Starting scheduler" || fail "sancor did not serve again"
fi
printf 'timeout %d\ncheck-answer\n' $(($(zel_patience_seconds) * 1000)) > "$work/check.scn"
ip netns exec "$peer" "$otapeer" --udp-bind 0.0.0.0 --own 10.214.3.2 --device peth "$work/check.scn" \
  > "$work/otapeer.out" 2>&1 &
opid=$!
pids+=($opid)
zel_wait_until grep -q ready "$work/otapeer.out" || fail "otapeer did not start"
# The check clears the box again, which devctl reports.
dctl set "$D" id205 1 > /dev/null || true
zel_wait_until grep -q "There is already another computer" "$desk/.machine/boxes.log" || fail "no warning about the other server"
wait "$opid" || fail "otapeer: $(cat "$work/otapeer.out")"
[ "$(dctl get "$D" id205)" = 0 ] || fail "Active stayed checked"
echo "tidemir-demo 4: Active checked while otapeer answers ServerCheck: Active cleared, and the box:"
boxes | grep -A0 "already another" | tail -1 | sed 's/^/  | /'
grep -q '10\.214\.3\.2' "$desk/.machine/boxes.log" || fail "the warning does not name 10.214.3.2"
lines=$(wc -l < "$home/sancor.log")
dctl set "$D" id205 1 > /dev/null
zel_wait_until restarted "$lines" "Starting tcp/ip listener" || fail "sancorSettingsChange did not restart the listeners"
[ "$(dctl get "$D" id205)" = 1 ] || fail "Active was cleared with no other server"
echo "tidemir-demo 4: checked again with no other server: sancor.log shows the listeners restarted:"
tail -n +"$((lines + 1))" "$home/sancor.log" | grep -E "Stopping scheduler|Check found|tcp/ip listener|broadcast listener" | head -5 | sed 's/^/  | /'
dctl shot "$D" "$out/tidemir-server-view.png" > /dev/null

# ---- 5. Delete: every group but the last
printf 'tidemir\tAre you sure*\tYES\n' > "$desk/answers.txt"
for g in "New Group" "New Group1" "Yard"; do
  dctl set "$D" id5000 "$g" > /dev/null
  dctl menu "$D" "id5000>Delete" > /dev/null
  zel_wait_until sh -c "! '$devreg' --machine '$desk' get '$S\\Groups\\$g' IsActive" || fail "$g was not deleted"
done
dctl set "$D" id5000 "Dock [Default]" > /dev/null
dctl menu "$D" "id5000>Delete" > /dev/null
zel_wait_until grep -q "Can not delete group" "$desk/.machine/boxes.log" || fail "the last group was not kept"
dreg get "$S\\Groups\\Dock" IsActive > /dev/null || fail "Dock is gone"
echo "tidemir-demo 5: deleting the last group: $(boxes | grep -o 'Can not delete group[^"]*defined.' | tail -1)"
tree | sed 's/^/  | /'
close_dialog
echo "tidemir-demo: the dialog's pictures: $out/tidemir-group-view.png, tidemir-terminal-view.png, tidemir-server-view.png"
echo "tidemir-demo: done"
