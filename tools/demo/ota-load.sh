#!/usr/bin/env bash
# The over-the-air load between two network namespaces joined by a veth
# pair: otapeer (the scripted management server) in one, a machine booted by
# devsim in the other, its radio the veth end (norrup gives its MAC). The
# broadcasts stay on the veth. tshark on the server's end records the
# discovery datagrams.
#
#   1. full-load.ota: discovery with new settings, the session's requests,
#      files of 0, 512, 1024 and 70000 bytes cut across TCP pieces; the lists
#      rewritten, the installer puts the files into the program folder, the
#      loader starts the emulator.
#   2. failures.ota: no discovery answer, so the address dialog comes up and
#      is answered with devctl set/press; a name leaving the terminal's
#      folders, ERROR 1, the server closing in the middle of a file: nothing
#      installed, no tmpfile, the emulator after the 3 s pause.
#   3. silence.ota: the address dialog answered with 0.0.0.0 stores
#      ShowDialog "0"; the emulator ends with 55 and the next load does not
#      ask.
#
# Usage (as root): tools/demo/ota-load.sh [BUILD_DIR] [OUT_DIR]
# Writes OUT_DIR/ota-discovery.txt (tshark's view of the datagrams) and
# OUT_DIR/ota-server-address.png (the address dialog as devctl took it).
set -euo pipefail
# Everything this demo starts ends with it (scripts/demo-cleanup.sh).
. "$(dirname "$0")/../../scripts/demo-cleanup.sh"
demo_begin ota "$@"
src=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-build}" && pwd)
out=$(mkdir -p "${2:-$build/demo-out/ota-load}" && cd "${2:-$build/demo-out/ota-load}" && pwd)
dev="$build/device"
devsim="$build/tools/devsim/devsim"
devctl="$build/tools/devctl/devctl"
devreg="$build/tools/devreg/devreg"
otapeer="$build/tools/otapeer/otapeer"
fakeemu="$build/tools/devsim/fakeemu/fakeemu"
[ -x "$fakeemu" ] || fakeemu="$build/tools/devsim/fakeemu"
export QT_QPA_PLATFORM=offscreen
export ZELCE_TIME_SCALE=1

if [ "$(id -u)" != 0 ]; then
  echo "ota-load: needs root to make network namespaces" >&2
  exit 77
fi

sns=zelota-demo-s-$$
tns=zelota-demo-t-$$
work=$(mktemp -d "${TMPDIR:-/tmp}/zelce-ota-XXXXXX")
demo_remove "$work"
cleanup() {
  kill $(jobs -p) 2>/dev/null || true
  wait 2>/dev/null || true
  ip netns del "$sns" 2>/dev/null || true
  ip netns del "$tns" 2>/dev/null || true
  rm -rf "$work"
}
demo_trap cleanup
demo_netns_add "$sns"
demo_netns_add "$tns"
ip -n "$sns" link add ota0 type veth peer name ota1 netns "$tns"
ip -n "$sns" addr add 10.214.1.1/24 dev ota0
ip -n "$tns" addr add 10.214.1.2/24 dev ota1
for ns in "$sns" "$tns"; do ip -n "$ns" link set lo up; done
ip -n "$sns" link set ota0 up
ip -n "$tns" link set ota1 up
mac=$(ip -n "$tns" -o link show ota1 | sed -n 's/.*link\/ether \([0-9a-f:]*\).*/\1/p' | tr -d :)
echo "ota-load: server 10.214.1.1 in $sns, terminal 10.214.1.2 (MAC $mac) in $tns"

# The files the scenarios serve, beside them.
peer="$work/peer"
mkdir -p "$peer"
cp "$src"/tools/otapeer/scenarios/*.ota "$peer/"
: > "$peer/empty.cf"
head -c 512 /dev/urandom > "$peer/b512.cf"
head -c 1024 /dev/urandom > "$peer/b1024.cf"
head -c 70000 /dev/urandom > "$peer/big.dat"

# A fresh machine: the installer, the loader, cordale.exe (loads wanted),
# fakeemu as the emulator, norrup as the radio on ota1.
new_machine() {
  machine="$work/machine-$1"
  prog="$machine/Program Files/Brevann/ZELCE"
  flash="$prog/Install"
  mkdir -p "$flash" "$machine/Windows/Startup" "$machine/.machine"
  cp "$dev/kindler.exe" "$machine/Windows/Startup/"
  cp "$dev/DovaClient.exe" "$dev/cordale.exe" "$dev/norrup.dll" "$prog/"
  cp "$fakeemu" "$prog/ZELCE5250.exe"
  printf 'Brevann\r\nDemo\r\nLoopback\r\n5250\r\nStartup=1;\r\n' > "$prog/corvala.txt"
  printf 'LANG english\r\n' > "$prog/u_msgs.txt"
  echo ota1 > "$machine/.machine/radio-interface"
  : > "$machine/answers.txt"
  export ZELCE_ROOT=$machine ZELCE_ANSWERS=$machine/answers.txt
  "$dev/regsvrce.exe" " /s \\Program Files\\Brevann\\ZELCE\\norrup.dll"
}

# otapeer waits for each step of the terminal as long as the test may
# (a scenario's own "timeout" lines aside).
peer_ms=$(($(zel_patience_seconds) * 1000))
# otapeer N: waits until otapeer (output in peer-N.log) has bound its sockets.
peer_ready() {
  zel_wait_until grep -q '^ready' "$work/peer-$1.log" && return 0
  echo "ota-load $1: otapeer did not start:"; sed 's/^/  | /' "$work/peer-$1.log"; exit 1
}
emulator_starts() { grep -c $'\tstart\t.*ZELCE5250.exe' "$machine/.machine/processes.log" 2>/dev/null || true; }
started_emulator() { [ "$(emulator_starts)" -ge "${1:-1}" ]; }
boot() {
  ip netns exec "$tns" "$devsim" --machine "$machine" boot --for 120 > "$work/boot-$1.log" 2>&1 &
  bootpid=$!
}
stop_boot() { kill "$bootpid" 2>/dev/null || true; wait "$bootpid" 2>/dev/null || true; }
show_log() { awk -v from=0 -f "$src/tools/demo/process-log.awk" "$machine/.machine/processes.log"; }

echo
echo "ota-load 1: a full load"
new_machine 1
printf 'tnvt.cf,090807060524\r\n' > "$flash/CECfgFiles.txt"
printf 'hello' > "$flash/tnvt.cf"
ip netns exec "$sns" tshark -l -i ota0 -f 'udp port 2137' -T fields -E separator=/t -e ip.src -e ip.dst \
  -e udp.dstport -e udp.length -e udp.payload > "$work/discovery.txt" 2> "$work/tshark.log" &
tsharkpid=$!
zel_wait_until grep -q 'Capturing on' "$work/tshark.log" || echo "ota-load 1: tshark did not start capturing"
ip netns exec "$sns" "$otapeer" --timeout "$peer_ms" --bind 10.214.1.1 --udp-bind 0.0.0.0 --device ota0 --mac "$mac" --verbose \
  "$peer/full-load.ota" > "$work/peer-1.log" 2>&1 &
peerpid=$!
peer_ready 1
boot 1
if wait "$peerpid"; then echo "ota-load 1: otapeer: every step held"; else
  echo "ota-load 1: otapeer FAILED:"; sed 's/^/  | /' "$work/peer-1.log"; exit 1; fi
zel_wait_until started_emulator 1 || { echo "ota-load 1: the emulator did not start"; show_log; exit 1; }
# (tshark writes a line a packet: the request and both replies)
seen_three() { [ "$(grep -c . "$work/discovery.txt")" -ge 3 ]; }
zel_wait_until seen_three || true
kill "$tsharkpid"; wait "$tsharkpid" 2>/dev/null || true
awk -F'\t' '{ printf "%s -> %s:%s  UDP payload %d bytes  %s\n", $1, $2, $3, $4 - 8, $5 }' "$work/discovery.txt" \
  > "$out/ota-discovery.txt"
echo "ota-load 1: tshark on ota0 (the request and both replies):"
sed 's/^/  | /' "$out/ota-discovery.txt"
echo "ota-load 1: the Velmar key:"
"$devreg" --machine "$machine" dump 'HKEY_LOCAL_MACHINE\Software\Brevann\ZELCE\Velmar' | sed 's/^/  | /'
echo "ota-load 1: CECfgFiles.txt:"
sed 's/^/  | /' "$flash/CECfgFiles.txt" | cat -A | sed 's/\$$//'
for f in empty.cf b512.cf b1024.cf big.dat; do
  if cmp -s "$peer/$f" "$prog/$f"; then echo "ota-load 1: $f installed byte for byte ($(stat -c %s "$prog/$f") bytes)"
  else echo "ota-load 1: $f NOT installed as served"; exit 1; fi
done
[ -e "$flash/tmpfile" ] && { echo "ota-load 1: tmpfile left behind"; exit 1; }
echo "ota-load 1: processes:"
show_log
stop_boot

echo
echo "ota-load 2: failures"
new_machine 2
echo keep > "$machine/outside.txt"
ip netns exec "$sns" "$otapeer" --timeout "$peer_ms" --bind 10.214.1.1 --udp-bind 0.0.0.0 --device ota0 --mac "$mac" --verbose \
  "$peer/failures.ota" > "$work/peer-2.log" 2>&1 &
peerpid=$!
peer_ready 2
boot 2
title="Enter Server IP Address"
zel_wait_until "$devctl" --machine "$machine" controls "$title" || { echo "ota-load 2: no address dialog"; exit 1; }
echo "ota-load 2: no discovery answer: the dialog \"$title\" asks; typing 10.214.1.1, OK"
"$devctl" --machine "$machine" shot Dialog "$title" "$out/ota-server-address.png" || true
for pair in id103:10 id106:214 id105:1 id107:1; do
  "$devctl" --machine "$machine" set "$title" "${pair%%:*}" "${pair##*:}"
done
"$devctl" --machine "$machine" press "$title" IDOK
if wait "$peerpid"; then echo "ota-load 2: otapeer: every step held"; else
  echo "ota-load 2: otapeer FAILED:"; sed 's/^/  | /' "$work/peer-2.log"; exit 1; fi
zel_wait_until started_emulator 1 || { echo "ota-load 2: the emulator did not start"; show_log; exit 1; }
for f in evil.cf gone.cf cut.cf tmpfile; do
  if [ -e "$flash/$f" ] || [ -e "$prog/$f" ]; then echo "ota-load 2: $f exists"; exit 1; fi
done
[ -e "$prog/../evil.cf" ] && { echo "ota-load 2: evil.cf written outside"; exit 1; }
echo "ota-load 2: nothing of evil.cf, gone.cf, cut.cf or tmpfile; outside.txt: $(cat "$machine/outside.txt")"
echo "ota-load 2: processes (no installer after the failed load):"
show_log
stop_boot

echo
echo "ota-load 3: 0.0.0.0 in the dialog"
new_machine 3
echo "55 wait" > "$machine/.machine/fakeemu"  # the first emulator run asks for a load
ip netns exec "$sns" "$otapeer" --timeout "$peer_ms" --udp-bind 0.0.0.0 --device ota0 --mac "$mac" "$peer/silence.ota" \
  > "$work/peer-3.log" 2>&1 &
peerpid=$!
peer_ready 3
boot 3
zel_wait_until "$devctl" --machine "$machine" controls "$title" || { echo "ota-load 3: no address dialog"; exit 1; }
for box in id103 id106 id105 id107; do "$devctl" --machine "$machine" set "$title" "$box" 0; done
"$devctl" --machine "$machine" press "$title" IDOK
zel_wait_until started_emulator 2 || { echo "ota-load 3: no second emulator run"; show_log; exit 1; }
wait "$peerpid" || { echo "ota-load 3: otapeer FAILED:"; sed 's/^/  | /' "$work/peer-3.log"; exit 1; }
echo "ota-load 3: ShowDialog = $("$devreg" --machine "$machine" get 'HKEY_LOCAL_MACHINE\Software\Brevann\ZELCE\Velmar' ShowDialog 2>&1)"
if "$devctl" --machine "$machine" controls "$title" >/dev/null 2>&1; then echo "ota-load 3: asked again"; exit 1; fi
echo "ota-load 3: the load after exit code 55 searched, did not ask, and started the emulator again:"
show_log
stop_boot
echo
echo "ota-load: done"
