#!/usr/bin/env bash
# The main job: a simulated hand-held terminal, installed and booted like a
# device, working a host.
#
# Makes a machine folder (under the system's temporary folder) and puts a
# load set into its flash folder ("\Program Files\Brevann\ZELCE\Install"):
# the installer, the loader, the 5250 emulator, the device servers, the
# message catalogue and the terminal's identity, configuration and host
# list. Then, as on a device:
#   - the desktop's delivery: `devsim run ...\Install\kindler.exe /install`
#     installs the load set, registers the servers and puts the installer
#     into the start-up folder;
#   - `devsim boot` runs the start-up folder: the installer starts the loader
#     DovaClient, which starts ZELCE5250.exe.
# A demo host runs on loopback. With a display the terminal's window opens
# for a person to use (Ctrl-C ends the demo); without one it runs offscreen
# and this script shows what the terminal's screen shows, driving it with
# devctl, and then what the loader does with the emulator's exit codes: a
# control datagram with exit code 10 (the emulator is started again), 55
# (the load step, then started again), and the installer's restart signal
# (exit 101: the loader stops), each shown in the machine's process log.
#
#   thick (default): the emulator runs the 5250 session itself against
#                    host5250's demo application (sign-on screen and menu).
#   thin:            the emulator attaches to tiphost's demo TIP server.
#   3270:            ZELCE3270.exe runs the 3270 session itself against
#                    host3270's demo application (sign-on screen and menu).
#   3270-hercules:   ZELCE3270.exe against hercules' 3270 console (plain
#                    TN3270, device 0020 on a free loopback port): its logo.
#
# With DEMO_SHOTS set to a folder, a PNG of the terminal's windows is kept
# there at each screen shown (devctl shot), for a person to look at.
#
# Usage: tools/demo/run-demo.sh [BUILD_DIR] [thick|thin|3270|3270-hercules]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
mode=${2:-thick}
dev="$build/device"
devctl="$build/tools/devctl/devctl"
devsim="$build/tools/devsim/devsim"
tiphost="$build/tools/tiphost/tiphost"
host5250="$build/tools/host5250/host5250"
host3270="$build/tools/host3270/host3270"
emulator=ZELCE5250.exe
case "$mode" in 3270*) emulator=ZELCE3270.exe ;; esac

for f in $emulator ZELConsole.dll fennick.dll regsvrce.exe kindler.exe DovaClient.exe; do
  [ -e "$dev/$f" ] || { echo "demo: $dev/$f is missing; build first (scripts/build.sh)" >&2; exit 1; }
done

machine=$(mktemp -d "${TMPDIR:-/tmp}/zelce-demo-XXXXXX")
export ZELCE_ROOT=$machine
prog="$machine/Program Files/Brevann/ZELCE"
flash="$prog/Install"
mkdir -p "$flash" "$machine/Windows/Startup" "$machine/.machine"
pids=()
boot_pid=""
cleanup() {
  [ -n "$boot_pid" ] && kill -TERM "$boot_pid" 2>/dev/null && wait "$boot_pid" 2>/dev/null || true
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  [ "$mode" = 3270-hercules ] && { exec 3>&- 2>/dev/null; stop_started >/dev/null 2>&1; }
  wait 2>/dev/null || true
  rm -rf "$machine"
}
trap cleanup EXIT

echo "demo: machine folder $machine"
# The load set, without cordale.exe: no over-the-air load is wanted.
for f in kindler.exe DovaClient.exe $emulator regsvrce.exe fennick.dll ZELConsole.dll pexlib.dll brisken.dll \
         norrup.dll; do
  [ -e "$dev/$f" ] && cp "$dev/$f" "$flash/"
done
src=$(cd "$(dirname "$0")/../.." && pwd)
cp "$src/terminal/core/data/u_msgs.txt" "$flash/"
build_name=5250
case "$mode" in 3270*) build_name=3270 ;; esac
printf 'Brevann\r\nDemo Terminal\r\nLoopback\r\n%s\r\nStartup=1;\r\n' "$build_name" > "$flash/corvala.txt"
# The terminal's own address: a loopback address of this run, so that its
# control socket (UDP port 1802) stays on this computer.
terminal="127.$((RANDOM % 250 + 1)).$((RANDOM % 250)).26"
echo "$terminal" > "$machine/.machine/ipaddr"

# The demo host on loopback: host5250's sign-on and menu application for
# thick mode, tiphost's TIP application server for thin mode.
if [ "$mode" = thick ]; then
  hostprog=$host5250
  hostargs=(--demo --port 0)
  printf 'emul=5250;\r\nstrip=both;\r\n' > "$flash/tnvt.cf"
elif [ "$mode" = 3270 ]; then
  hostprog=$host3270
  hostargs=(--demo --port 0 --bind 127.0.0.1)
  printf 'emul=3270;\r\ntn3270e=yes;\r\nstrip=both;\r\n' > "$flash/tnvt.cf"
else
  hostprog=$tiphost
  hostargs=(--demo --port 0)
fi
port=""
if [ "$mode" = 3270-hercules ]; then
  command -v hercules >/dev/null 2>&1 || { echo "demo: hercules is not installed (scripts/deps.sh)" >&2; exit 77; }
  printf 'emul=3270;\r\ntn3270e=no;\r\n' > "$flash/tnvt.cf"
  # hercules reads console commands from standard input: a FIFO held open
  # keeps it running without commands.
  . "$src/engine/common/tests/peer_test_lib.sh"
  WORK="$machine/hercules"
  mkdir -p "$WORK"
  (cd "$WORK" && mkfifo herc.in)
  exec 3<>"$WORK/herc.in"
  cd "$WORK"
  start_hercules 0020 herc.in
  cd - >/dev/null
  port=$HP
  hostprog=hercules
elif [ -x "$hostprog" ]; then
  coproc HOST { exec "$hostprog" "${hostargs[@]}"; }
  pids+=("$HOST_PID")
  read -r -t 10 line <&"${HOST[0]}" || true
  port=${line##* }
fi
if [ -n "$port" ]; then
  printf '127.0.0.1,%s,Demo host;\r\n' "$port" > "$flash/velmar.srv"
  echo "demo: $mode mode; demo host $(basename "$hostprog") listening on 127.0.0.1:$port"
else
  printf '127.0.0.1,1800,Demo host;\r\n' > "$flash/velmar.srv"
  echo "demo: no demo host built; the terminal will report that the host cannot be reached"
fi

# The process log, one line per start or end: time, what, program, and its
# command line or exit code; each call shows the lines added since the last.
shown_lines=0
show_processes() {
  echo "---- process log: $1"
  awk -F'\t' -v from="$shown_lines" 'NR > from {
      printf "  | %s  %-5s %-46s %s\n", substr($1, 12), $2, $5, ($2 == "exit" ? "exit code " $6 : $6) }' \
    "$machine/.machine/processes.log"
  shown_lines=$(wc -l < "$machine/.machine/processes.log")
}

echo "demo: the desktop delivers the load set and starts the installer with /install"
{ "$devsim" run '\Program Files\Brevann\ZELCE\Install\kindler.exe' /install 2>/dev/null || true; } |
  sed 's/^/  devsim: /'
show_processes "after the installation"
echo "demo: start-up folder: $(ls "$machine/Windows/Startup")"

if [ -n "${DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "demo: booting the device; its windows open on the display. Ctrl-C ends the demo"
  "$devsim" boot || true
  exit 0
fi

export QT_QPA_PLATFORM=offscreen
"$devsim" boot > "$machine/boot.out" 2>/dev/null &
boot_pid=$!
ctl() { "$devctl" --machine "$machine" "$@" >/dev/null 2>&1 || true; }
# The number of starts of the emulator so far.
emulator_starts() { grep -c $'\tstart\t.*'"$emulator" "$machine/.machine/processes.log" 2>/dev/null || true; }
# Waits (at most 20 s) until the emulator has been started `$1` times and shows something.
wait_emulator() {
  for _ in $(seq 1 100); do
    [ "$(emulator_starts)" -ge "$1" ] && "$devctl" --machine "$machine" screen 2>/dev/null | grep -q '[^ ]' && return 0
    sleep 0.2
  done
  return 1
}
# Shows the terminal's screen; ends the demo when the boot has ended.
show() {
  if ! kill -0 "$boot_pid" 2>/dev/null; then
    echo "demo: the device's programs have all ended"
    show_processes "at the end"
    exit 0
  fi
  echo "---- terminal screen: $1"
  if [ -n "${DEMO_SHOTS:-}" ]; then
    shots=$((${shots:-0} + 1))
    "$devctl" --machine "$machine" windows 2>/dev/null |
      awk 'NR > 1 && match($0, /"[^"]+"$/) { print $4 "\t" substr($0, RSTART + 1, RLENGTH - 2) }' |
      while IFS=$'\t' read -r cls title; do
        "$devctl" --machine "$machine" shot "$cls" "$title" "$DEMO_SHOTS/$mode-$shots-${cls//[^A-Za-z0-9]/_}.png" \
          >/dev/null 2>&1 || true
      done || true
  fi
  # The rows down to the last one that shows anything.
  "$devctl" --machine "$machine" screen 2>/dev/null |
    awk '{ sub(/ +$/, ""); row[NR] = $0 } /./ { last = NR } END { for (i = 1; i <= last; i++) print "  | " row[i] }'
}
# A TermControl datagram to the terminal's control socket: [3][1][code],
# the exit code the emulator ends with at its next idle poll.
exit_code_datagram() { printf "\\x03\\x01\\x$(printf '%02x' "$1")" > "/dev/udp/$terminal/1802"; }

wait_emulator 1 || true
sed 's/^/  devsim: /' "$machine/boot.out"
show_processes "the boot"
show "main menu"
ctl key ENTER
sleep 3
show "after a key press (connecting to the host)"
if [ "$mode" = 3270-hercules ]; then
  ctl type X
  ctl key ENTER
  sleep 2
  show "after typing X and Enter on hercules' console"
elif [ "$mode" = thick ] || [ "$mode" = 3270 ]; then
  ctl type DEMO
  ctl key TAB
  ctl type SECRET
  ctl key ENTER
  sleep 2
  show "after signing on as DEMO (the password is not shown)"
  ctl type 1
  ctl key ENTER
  sleep 2
  show "after choosing 1 on the menu"
else
  ctl type 2
  sleep 2
  show "after choosing application 2"
  ctl type DEMO
  ctl key ENTER
  sleep 2
  show "after typing DEMO and Enter"
  ctl type QUIT
  ctl key ENTER
  sleep 2
  show "after QUIT"
fi

echo "demo: a control datagram asks the emulator to end with exit code 10"
exit_code_datagram 10
wait_emulator 2 || true
show "after exit code 10 (Startup=1: the loader started the emulator again)"
echo "demo: a control datagram asks the emulator to end with exit code 55"
exit_code_datagram 55
wait_emulator 3 || true
show "after exit code 55 (the loader's load step, off without cordale.exe, then the emulator again)"
echo "demo: the installer's restart signal: devctl event set DovaClientRestart"
ctl event set DovaClientRestart
for _ in $(seq 1 50); do kill -0 "$boot_pid" 2>/dev/null || break; sleep 0.2; done
sed 's/^/  devsim: /' "$machine/boot.out" | tail -n +2
show_processes "the emulator's runs and the loader's end"
echo "demo: done (offscreen run; set DISPLAY to use the terminal in a window)"
