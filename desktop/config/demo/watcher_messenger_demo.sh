#!/usr/bin/env bash
# The Screen Watcher, the Terminal Messenger and the ping tool echomar
# against running simulated terminals, across network namespaces this
# script makes (names carry its pid) and removes:
#
#   desk   10.88.0.1 (veth to terms), 10.89.0.1 (veth to odd): corvala and
#          echomar, offscreen; tshark records desk's traffic
#   terms  10.88.0.11 ZELCE5250.exe signed on to host5250 (its demo host on
#          the namespace's loopback), 10.88.0.12 ZELCEVT.exe at its main
#          menu; 10.88.0.13 is nobody's
#   odd    10.89.0.2: its kernel ignores echo requests; a raw-socket
#          responder answers each with a wrong type and a wrong identifier,
#          and only three of four with the right reply
#
# Usage (as root): desktop/config/demo/watcher_messenger_demo.sh BUILD OUT
# OUT keeps watcher.txt and terminal.txt (the watcher's rows and the
# terminal's, as text lines), login.txt, echomar.log, capture.pcap and
# shots/ (the address dialog, the watcher, the messenger and echomar). Exit 0 when every check
# held.
set -euo pipefail
# Everything this demo starts ends with it (scripts/demo-cleanup.sh).
. "$(dirname "$0")/../../../scripts/demo-cleanup.sh"
demo_begin wm "$@"
src=$(cd "$(dirname "$0")/../../.." && pwd)
build=$(cd "${1:-build}" && pwd)
out=$(mkdir -p "${2:-$build/demo-out/watcher_messenger_demo}" && cd "${2:-$build/demo-out/watcher_messenger_demo}" && pwd)
dev="$build/device"
devctl="$build/tools/devctl/devctl"
host5250="$build/tools/host5250/host5250"
stubdev="$build/terminal/core/zel_stubdev.so"
corvala="$build/desktop/corvala"
export QT_QPA_PLATFORM=offscreen ZELCE_SOUND=none
unset ZELCE_TIME_SCALE

if [ "$(id -u)" != 0 ]; then
  echo "watcher-messenger: needs root to make network namespaces" >&2
  exit 77
fi
for f in "$dev/ZELCE5250.exe" "$dev/ZELCEVT.exe" "$devctl" "$host5250" "$stubdev" "$corvala" \
         "$build/desktop/echomar"; do
  [ -e "$f" ] || { echo "watcher-messenger: $f is not built" >&2; exit 2; }
done

desk=zelwm-desk-$$
terms=zelwm-terms-$$
odd=zelwm-odd-$$
work=$(mktemp -d "${TMPDIR:-/tmp}/zelce-wm-XXXXXX")
demo_remove "$work"
failed=0
cleanup() {
  kill $(jobs -p) 2>/dev/null || true
  wait 2>/dev/null || true
  for ns in "$desk" "$terms" "$odd"; do ip netns del "$ns" 2>/dev/null || true; done
  rm -rf "$work"
}
demo_trap cleanup
check() {  # description, command...
  local what=$1; shift
  if "$@"; then echo "  ok: $what"; else echo "  FAILED: $what"; failed=1; fi
}

for ns in "$desk" "$terms" "$odd"; do demo_netns_add "$ns"; ip -n "$ns" link set lo up; done
ip -n "$desk" link add wd0 type veth peer name wt0 netns "$terms"
ip -n "$desk" link add wd1 type veth peer name wo0 netns "$odd"
ip -n "$desk" addr add 10.88.0.1/24 dev wd0
ip -n "$desk" addr add 10.89.0.1/24 dev wd1
ip -n "$terms" addr add 10.88.0.11/24 dev wt0
ip -n "$terms" addr add 10.88.0.12/24 dev wt0
ip -n "$odd" addr add 10.89.0.2/24 dev wo0
ip -n "$desk" link set wd0 up
ip -n "$desk" link set wd1 up
ip -n "$terms" link set wt0 up
ip -n "$odd" link set wo0 up
ip netns exec "$odd" sysctl -qw net.ipv4.icmp_echo_ignore_all=1
echo "watcher-messenger: desk $desk, terms $terms, odd $odd"

# ---------------------------------------------------------------- terminals
# A simulated terminal: the console and terminal servers and the stand-in
# scanner and radio registered as the installer does, its identity, its
# login id and its own address.
make_terminal() {  # name address group login
  local m="$work/$1" prog="$work/$1/Program Files/Brevann/ZELCE"
  mkdir -p "$prog" "$m/.machine"
  cp "$dev/fennick.dll" "$dev/ZELConsole.dll" "$prog/"
  cp "$stubdev" "$prog/stubdev.dll"
  for lib in fennick.dll ZELConsole.dll stubdev.dll; do
    ZELCE_ROOT=$m "$dev/regsvrce.exe" " /s \\Program Files\\Brevann\\ZELCE\\$lib"
  done
  cp "$src/terminal/core/data/u_msgs.txt" "$prog/"
  printf 'Brevann\r\nTestModel\r\nTestRadio\r\n%s\r\nStartup=1;\r\n' "$3" > "$prog/corvala.txt"
  printf '%s\r\n' "$4" > "$prog/login.txt"
  echo "$2" > "$m/.machine/ipaddr"
}
screen_of() { "$devctl" --machine "$work/$1" screen; }
shows() { screen_of "$1" | grep -q "$2"; }

make_terminal t5250 10.88.0.11 5250 W0011
make_terminal tvt 10.88.0.12 SELVO V0012
printf 'emul=5250;\r\nstrip=both;\r\n' > "$work/t5250/Program Files/Brevann/ZELCE/tnvt.cf"
ip netns exec "$terms" "$host5250" --demo --bind 127.0.0.1 --port 0 > "$work/host5250.out" 2> "$work/host5250.log" &
zel_wait_until grep -q 'listening on' "$work/host5250.out"
port=$(sed -n 's/listening on \([0-9]*\).*/\1/p' "$work/host5250.out")
printf '127.0.0.1,%s,host5250;\r\n' "$port" > "$work/t5250/Program Files/Brevann/ZELCE/velmar.srv"
printf '127.0.0.1,1800,none;\r\n' > "$work/tvt/Program Files/Brevann/ZELCE/velmar.srv"
ip netns exec "$terms" env ZELCE_ROOT="$work/t5250" "$dev/ZELCE5250.exe" > "$work/t5250.log" 2>&1 &
ip netns exec "$terms" env ZELCE_ROOT="$work/tvt" "$dev/ZELCEVT.exe" > "$work/tvt.log" 2>&1 &
zel_wait_until shows t5250 "Press a key" || { echo "the 5250 terminal did not start"; screen_of t5250; exit 1; }
zel_wait_until shows tvt "M = Menu" || { echo "the VT terminal did not start"; screen_of tvt; exit 1; }
echo "watcher-messenger: ZELCE5250.exe at 10.88.0.11 and ZELCEVT.exe at 10.88.0.12 are up"

# ---------------------------------------------------------------- desktop
deskm="$work/desk"
home="$work/home"
mkdir -p "$deskm" "$out/shots"
cp -r "$build/desktop/home" "$home"
export ZELCE_ROOT=$deskm ZELCE_ANSWERS=$deskm/answers.txt
: > "$ZELCE_ANSWERS"
ip netns exec "$desk" tshark -q -i any -w "$work/capture.pcap" > "$work/tshark.log" 2>&1 &
tsharkpid=$!
zel_wait_until grep -q 'Capturing on' "$work/tshark.log" || echo "watcher-messenger: tshark did not say it captures"
(cd "$home" && exec ip netns exec "$desk" env ZELCE_ROOT="$deskm" "$corvala" /nologo) > "$work/corvala.log" 2>&1 &
frame="*Dova Client Manager"
d() { "$devctl" --machine "$deskm" "$@"; }
zel_wait_until d controls "$frame" || { echo "corvala did not start"; cat "$work/corvala.log"; exit 1; }

echo
echo "1. Screen Watcher on 10.88.0.11"
d menu "$frame" "Tools>Screen Watcher..."
zel_wait_until d controls "Screen Watcher"
d set "Screen Watcher" id1243 10.88.0.11
d shot "Screen Watcher" "$out/shots/watcher-address.png" || true
d press "Screen Watcher" id1
zel_wait_until d get 10.88.0.11 id1020 || true
check "Status: Connected." zel_wait_until sh -c "'$devctl' --machine '$deskm' get 10.88.0.11 id1020 | grep -q 'Status: Connected.'"
rows=$(d get 10.88.0.11 id1281); cols=$(d get 10.88.0.11 id1282)
trows=$(screen_of t5250 | wc -l); tcols=$(screen_of t5250 | head -1 | awk '{ print length($0) }')
echo "  the watcher shows $rows x $cols; the terminal's screen is $trows x $tcols"
check "the terminal's size" test "$rows" = "$trows"
# The terminal answers the start with its size only: what it draws from
# now on reaches the watcher, so the session starts after the watch.
"$devctl" --machine "$work/t5250" key ENTER
zel_wait_until shows t5250 "Sign On" || { echo "no sign-on screen"; screen_of t5250; exit 1; }
"$devctl" --machine "$work/t5250" type QSECOFR
"$devctl" --machine "$work/t5250" key TAB
"$devctl" --machine "$work/t5250" type SECRET42
"$devctl" --machine "$work/t5250" key ENTER
# (the demo host's menu after the sign-on: "Selection" and its field)
main_menu() { shows t5250 "Selection"; }
zel_wait_until main_menu || true
same_screen() {
  screen_of t5250 | sed 's/ *$//' > "$out/terminal.txt"
  d get 10.88.0.11 id1000 | sed 's/ *$//' | head -n "$(wc -l < "$out/terminal.txt")" > "$out/watcher.txt"
  cmp -s "$out/watcher.txt" "$out/terminal.txt"
}
check "after the sign-on the watcher's screen equals the terminal's" zel_wait_until same_screen
sed 's/^/  | /' "$out/watcher.txt"
d shot 10.88.0.11 "$out/shots/watcher.png" || true
# More than 30 views: menu choices redraw the screen.
for k in 1 2 3; do "$devctl" --machine "$work/t5250" key F12 >/dev/null 2>&1 || true; done
# Crafted datagrams from the terminal's address (another port).
craft() {  # hex bytes
  ip netns exec "$terms" python3 -c "
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(('10.88.0.11', 0))
s.sendto(bytes.fromhex(sys.argv[1]), ('10.88.0.1', int(sys.argv[2])))" "$1" "$2"
}
wport=$(ip netns exec "$desk" ss -uanp | awk '/corvala/ && /10.88.0.1:/ { split($4, a, ":"); print a[2]; exit }')
[ -n "$wport" ] || wport=$(ip netns exec "$desk" ss -uanp | awk '/corvala/ { n = split($4, a, ":"); if (a[n] != 1805) { print a[n]; exit } }')
echo "  the watcher's socket: port $wport"
craft 02030428c8 "$wport"
check "a 40 x 200 size view is clamped to 24 x 132" zel_wait_until sh -c "[ \"\$('$devctl' --machine '$deskm' get 10.88.0.11 id1281)\" = 24 ] && [ \"\$('$devctl' --machine '$deskm' get 10.88.0.11 id1282)\" = 132 ]"
craft 020103 "$wport"
check "view 3 closes the watcher" zel_wait_until sh -c "! '$devctl' --machine '$deskm' controls 10.88.0.11"

# A second watch: a first byte other than 2 ends its receiver.
d menu "$frame" "Tools>Screen Watcher..."
zel_wait_until d controls "Screen Watcher"
d press "Screen Watcher" id1
zel_wait_until sh -c "'$devctl' --machine '$deskm' get 10.88.0.11 id1020 | grep -q 'Status: Connected.'" || true
wport=$(ip netns exec "$desk" ss -uanp | awk '/corvala/ { n = split($4, a, ":"); if (a[n] != 1805) { print a[n]; exit } }')
craft 070100 "$wport"
check "\"Invalid UDP request from terminal: %d\"" zel_wait_until grep -q "Invalid UDP request from terminal: " "$deskm/.machine/boxes.log"
d send '#32770' 10.88.0.11 WM_CLOSE 0 0 >/dev/null 2>&1 || true
check "the close box ends the watch" zel_wait_until sh -c "! '$devctl' --machine '$deskm' controls 10.88.0.11"
"$devctl" --machine "$work/t5250" key ENTER >/dev/null 2>&1 || true

echo
echo "2. Terminal Messenger"
m="Terminal Messenger"
d menu "$frame" "Tools>Terminal Messenger..."
zel_wait_until d controls "$m"
d press "$m" id209
d set "$m" id204 10.88.0.11
d set "$m" id205 10.88.0.12
d press "$m" id1079
d press "$m" id212
d set "$m" id213 HELLO
d press "$m" id1258
check "HELLO on the 5250 terminal" zel_wait_until shows t5250 HELLO
check "HELLO on the VT terminal" zel_wait_until shows tvt HELLO
"$devctl" --machine "$work/t5250" type x
"$devctl" --machine "$work/tvt" type x
d set "$m" id205 10.88.0.13
d press "$m" id1079
check "three items" test "$(d items "$m" id216 | grep -c '10.88.0.1[123]')" = 3
d press "$m" id212
d shot "$m" "$out/shots/messenger.png" || true
d press "$m" id1283
check "echomar shows up" zel_wait_until d controls echomar
check "echomar.log lists .11 and .12" zel_wait_until sh -c "[ \$(grep -c . '$home/echomar.log' 2>/dev/null || echo 0) -ge 2 ]"
# Each target has its four pings, one after the other: the run is over
# with the fourth time-out of 10.88.0.13, whom nobody answers.
four_timeouts() { [ "$(d get echomar id1002 | grep -c 'Request Timed Out')" -ge 4 ]; }
zel_wait_until four_timeouts || true
d shot echomar "$out/shots/echomar.png" || true
d get echomar id1002 > "$work/echomar-status.txt" || true
sed 's/^/  | /' "$work/echomar-status.txt"
check "four replies from .11" test "$(grep -c 'Reply\[[1-4]\] from: 10.88.0.11:' "$work/echomar-status.txt")" = 4
check "four replies from .12" test "$(grep -c 'Reply\[[1-4]\] from: 10.88.0.12:' "$work/echomar-status.txt")" = 4
check "none from .13" test "$(grep -c 'from: 10.88.0.13' "$work/echomar-status.txt")" = 0
check "the terminals' login ids" zel_wait_until sh -c "grep -q ',10.88.0.11,W0011$' '$home/login.txt' && grep -q ',10.88.0.12,V0012$' '$home/login.txt'"
"$devctl" --machine "$work/t5250" type x >/dev/null 2>&1 || true
"$devctl" --machine "$work/tvt" type x >/dev/null 2>&1 || true
d send '#32770' echomar WM_CLOSE 0 0 >/dev/null 2>&1 || true
zel_wait_until test -e "$home/done.txt" || true

# 10.89.0.2 alone: three answers of four, never logged.
ip netns exec "$odd" python3 "$src/desktop/config/demo/odd_responder.py" 10.89.0.2 "$(zel_patience_seconds)" > "$work/odd.log" 2>&1 &
zel_wait_until grep -q ready "$work/odd.log"
d press "$m" id209
d set "$m" id204 10.89.0.2
d set "$m" id205 ""
d press "$m" id1079
d press "$m" id212
d press "$m" id1283
check "echomar pings 10.89.0.2" zel_wait_until sh -c "'$devctl' --machine '$deskm' get echomar id1002 | grep -q 'Pinging 10.89.0.2'"
# The run is over with the fourth result after "Pinging 10.89.0.2" (the
# log line would be written right after it).
odd_done() {
  [ "$(d get echomar id1002 | sed -n '/Pinging 10.89.0.2/,$p' | grep -c 'Reply\[\|Request Timed Out')" -ge 4 ]
}
zel_wait_until odd_done || true
d get echomar id1002 | sed 's/^/  | /' | tail -6
check "10.89.0.2 is never logged" sh -c "! grep -q 10.89.0.2 '$home/echomar.log'"
check "echomar.log: .11 and .12 once each" test "$(sort "$home/echomar.log" | uniq | tr '\n' ' ')" = "10.88.0.11 10.88.0.12 "
d send '#32770' echomar WM_CLOSE 0 0 >/dev/null 2>&1 || true
d press "$m" id2 || true
sleep 1
kill "$tsharkpid" 2>/dev/null || true
wait "$tsharkpid" 2>/dev/null || true

echo
echo "3. The capture"
cp "$work/capture.pcap" "$out/capture.pcap"
cp "$home/login.txt" "$out/login.txt"
cp "$home/echomar.log" "$out/echomar.log"
payloads=$(tshark -r "$out/capture.pcap" -Y 'udp.dstport == 1802 && ip.src == 10.88.0.1' -T fields -e ip.dst -e udp.payload 2>/dev/null)
echo "$payloads" | sort | uniq -c | sed 's/^/  | /'
check "watch start [2][1][1]" grep -q "020101" <<< "$payloads"
check "keep-alive [2][1][2] after 30 views" grep -q "020102" <<< "$payloads"
check "stop [2][1][0]" grep -q "020100" <<< "$payloads"
check "[1][5]HELLO twice" test "$(grep -c '010548454c4c4f' <<< "$payloads")" = 2
check "[5][5]LOGIN to .11 and .12" test "$(grep '05054c4f47494e' <<< "$payloads" | cut -f1 | sort -u | tr '\n' ' ')" = "10.88.0.11 10.88.0.12 "
# Echo requests sent (an unreachable message quotes one: those are left out).
tshark -r "$out/capture.pcap" -Y 'icmp.type == 8 && !(icmp.type == 3) && (ip.src == 10.88.0.1 || ip.src == 10.89.0.1)' \
  -T fields -e ip.dst -e ip.len -e ip.hdr_len -e icmp.checksum.status > "$work/echoes.txt" 2>/dev/null
echo "  echo requests on the wire: $(grep -c . "$work/echoes.txt"), per target: $(cut -f1 "$work/echoes.txt" | sort | uniq -c | tr -s ' \n' ' ')"
check "every echo request is a 45-byte ICMP message" awk -F'\t' '$2 - $3 != 45 { bad = 1 } END { exit bad + (NR == 0) }' "$work/echoes.txt"
check "every checksum good" awk -F'\t' '$4 != 1 { bad = 1 } END { exit bad + (NR == 0) }' "$work/echoes.txt"
unreach=$(tshark -r "$out/capture.pcap" -Y 'icmp.type == 3 && ip.dst == 10.88.0.1' 2>/dev/null | grep -c . || true)
echo "  host-unreachable messages for 10.88.0.13 (no answers): $unreach"
echo
echo "login.txt:"; sed 's/^/  | /' "$out/login.txt"
echo "echomar.log:"; sed 's/^/  | /' "$out/echomar.log"
if [ "$failed" = 0 ]; then echo "watcher-messenger: every check held"; else echo "watcher-messenger: FAILED"; fi
exit "$failed"
