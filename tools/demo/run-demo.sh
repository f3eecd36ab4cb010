#!/usr/bin/env bash
# The main job: a simulated hand-held terminal, installed and booted like a
# device, working a host.
#
# A demo host runs on loopback. `devsim create` makes the machine folder
# (under the system's temporary folder) the way a device is delivered: the
# load set in its flash folder ("\Program Files\Brevann\ZELCE\Install": the
# installer, the loader, the emulator, the device servers, the message
# catalogue, the terminal's identity, configuration and host list), then the
# installer with /install, which installs the load set, registers the
# servers and puts itself into the start-up folder. `devsim boot` then runs
# the start-up folder as a device does: the installer starts the loader
# DovaClient, which starts the emulator.
#
# With a display the terminal's window opens for a person to use (Ctrl-C
# ends the demo). Without one it runs offscreen and this script drives the
# terminal with devctl; each step waits until the terminal's screen shows
# what the step is about and only then prints its caption and the screen (a
# step whose screen never comes ends the demo with exit code 1 and shows what
# the screen holds instead). Then it shows what the loader does with the
# emulator's exit codes: a control datagram with exit code 10 (the emulator
# is started again), 55 (the load step, then started again), and the
# installer's restart signal (exit 101: the loader stops), each in the
# machine's process log.
#
#   thick (default): ZELCE5250.exe runs the 5250 session itself against
#                    host5250's demo application (sign-on screen and menu).
#   thin:            ZELCE5250.exe is a thin client of tiphost's demo TIP
#                    server (a host list of three applications, then a
#                    screen that shows back what was typed).
#   vt:              ZELCEVT.exe against inetutils telnetd (started by socat
#                    on a loopback port) running a shell in a folder of
#                    three files; the demo lists them with ls.
#   3270:            ZELCE3270.exe runs a TN3270E session itself against
#                    host3270's demo application (sign-on screen, menu,
#                    order entry), with ZELCE_SCN naming a capture file on
#                    the device: the screens it holds are listed and read
#                    back by engtool into the same file.
#   3270-formatted:  as 3270, with the screen-format file order3270.tsf:
#                    the order screen shows as two formatted pages (item,
#                    then the quantity after Tab); a bar code scanned with
#                    udi-sim fills the quantity and its key sends both.
#   3270-hercules:   ZELCE3270.exe against hercules' 3270 console (plain
#                    TN3270, device 0020 on a free loopback port): its logo.
#
# With DEMO_SHOTS set to a folder, a PNG of the terminal's windows is kept
# there at each screen shown (devctl shot), for a person to look at.
#
# Usage: tools/demo/run-demo.sh [BUILD_DIR] [thick|thin|vt|3270|3270-formatted|3270-hercules]
set -euo pipefail
# Everything this demo starts ends with it (scripts/demo-cleanup.sh).
. "$(dirname "$0")/../../scripts/demo-cleanup.sh"
demo_begin demo "$@"
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
mode=${2:-thick}
devctl="$build/tools/devctl/devctl"
devsim="$build/tools/devsim/devsim"
case $mode in
  thick) emulator=ZELCE5250.exe; create=(--emulation 5250 --thick) ;;
  thin) emulator=ZELCE5250.exe; create=(--emulation 5250) ;;
  vt) emulator=ZELCEVT.exe; create=(--emulation vt --thick) ;;
  3270 | 3270-formatted | 3270-hercules) emulator=ZELCE3270.exe; create=(--emulation 3270 --thick) ;;
  *) echo "usage: tools/demo/run-demo.sh [BUILD_DIR] [thick|thin|vt|3270|3270-formatted|3270-hercules]" >&2; exit 2 ;;
esac

for f in "$devsim" "$devctl" "$build/device/$emulator"; do
  [ -x "$f" ] || { echo "demo: $f is missing; build first (scripts/build.sh)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/zelce-demo-XXXXXX")
demo_remove "$work"
machine=$work/machine
export ZELCE_ROOT=$machine
pids=()
boot_pid=""
cleanup() {
  [ -n "$boot_pid" ] && kill -TERM "$boot_pid" 2>/dev/null && wait "$boot_pid" 2>/dev/null || true
  for p in "${pids[@]}"; do kill -TERM -- "-$p" 2>/dev/null || kill "$p" 2>/dev/null || true; done
  [ "$mode" = 3270-hercules ] && { exec 3>&- 2>/dev/null; stop_started >/dev/null 2>&1; }
  wait 2>/dev/null || true
  rm -rf "$work"
}
demo_trap cleanup

# The demo host on loopback, its port read from its first line.
port=""
case $mode in
  thick | thin | 3270 | 3270-formatted)
    hostprog=$build/tools/host5250/host5250
    [ "$mode" = thin ] && hostprog=$build/tools/tiphost/tiphost
    case $mode in 3270*) hostprog=$build/tools/host3270/host3270 ;; esac
    if [ -x "$hostprog" ]; then
      hostargs=(--demo --port 0)
      case $mode in 3270*) hostargs+=(--bind 127.0.0.1) ;; esac
      coproc HOST { exec setsid "$hostprog" "${hostargs[@]}"; }
      pids+=("$HOST_PID")
      read -r -t "$(zel_patience_seconds)" line <&"${HOST[0]}" || true
      port=${line##* }
      hostname=$(basename "$hostprog")
    fi
    ;;
  vt)
    socat=$(command -v socat || true)
    if [ -x /usr/sbin/telnetd ] && [ -n "$socat" ]; then
      mkdir -p "$work/host"
      for f in inventory.txt receiving.txt shipping.txt; do echo "$f" > "$work/host/$f"; done
      cat > "$work/shell.sh" <<EOF
#!/bin/sh
cd '$work/host' || exit 1
PS1='vt\$ ' LANG=C exec /bin/bash --norc --noprofile -i
EOF
      chmod 755 "$work/shell.sh"
      port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
      setsid "$socat" "TCP-LISTEN:$port,bind=127.0.0.1,reuseaddr,fork" \
        "EXEC:/usr/sbin/telnetd -h -E $work/shell.sh" </dev/null >/dev/null 2>&1 &
      pids+=("$!")
      tcp_open() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
      zel_wait_until tcp_open "$port" || true
      hostname="inetutils telnetd (a shell in $work/host)"
    else
      echo "demo: the vt demo needs inetutils telnetd and socat (scripts/deps.sh installs them)" >&2
    fi
    ;;
  3270-hercules)
    command -v hercules >/dev/null 2>&1 || { echo "demo: hercules is not installed (scripts/deps.sh)" >&2; exit 77; }
    # hercules reads console commands from standard input: a FIFO held open
    # keeps it running without commands.
    . "$(cd "$(dirname "$0")/../.." && pwd)/engine/common/tests/peer_test_lib.sh"
    WORK="$work/hercules"
    mkdir -p "$WORK"
    (cd "$WORK" && mkfifo herc.in)
    exec 3<>"$WORK/herc.in"
    cd "$WORK"
    start_hercules 0020 herc.in >&2 || true
    cd - >/dev/null
    port=$HP
    hostname=hercules
    ;;
esac
if [ -n "$port" ]; then
  hosts=(--host "127.0.0.1,$port,Demo host")
  echo "demo: $mode mode; demo host $hostname listening on 127.0.0.1:$port"
else
  hosts=(--host "127.0.0.1,1800,Demo host")
  echo "demo: no demo host; the terminal will report that the host cannot be reached"
fi

echo "demo: devsim create $machine ${create[*]} ${hosts[*]}"
# What the installer prints on standard error (Qt's notes) stays in a file;
# it is shown when the machine could not be made.
if ! "$devsim" create "$machine" "${create[@]}" "${hosts[@]}" > "$work/create.out" 2> "$work/create.err"; then
  sed 's/^/  /' "$work/create.out" "$work/create.err"
  echo "demo: devsim create failed" >&2
  exit 1
fi
sed 's/^/  /' "$work/create.out"
# The 3270 session's telnet mode: TN3270E with host3270, plain TN3270 with
# hercules' console.
case $mode in
  3270) printf 'emul=3270;\r\ntn3270e=yes;\r\n' > "$machine/Program Files/Brevann/ZELCE/tnvt.cf" ;;
  3270-formatted)
    printf 'emul=3270;\r\ntn3270e=yes;\r\ntsf=order;\r\n' > "$machine/Program Files/Brevann/ZELCE/tnvt.cf"
    cp "$(dirname "$0")/order3270.tsf" "$machine/Program Files/Brevann/ZELCE/order.tsf"
    ;;
  3270-hercules) printf 'emul=3270;\r\ntn3270e=no;\r\n' > "$machine/Program Files/Brevann/ZELCE/tnvt.cf" ;;
esac

# The process log, one line per start or end: time, what, program, and its
# command line or exit code; each call shows the lines added since the last.
shown_lines=0
show_processes() {
  echo "---- process log: $1"
  awk -v from="$shown_lines" -f "$here/process-log.awk" "$machine/.machine/processes.log"
  shown_lines=$(wc -l < "$machine/.machine/processes.log")
}
show_processes "the installation"
echo "demo: start-up folder: $(ls "$machine/Windows/Startup")"

# A display the environment names but that cannot be reached is taken as
# none: the demonstration then runs offscreen, as without DISPLAY.
if [ -n "${DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  if why=$("$devctl" --machine "$machine" display); then
    echo "demo: booting the device; its windows open on the display. Ctrl-C ends the demo"
    "$devsim" boot || true
    exit 0
  fi
  echo "demo: ${why#no display: }; the demo runs offscreen"
fi

export QT_QPA_PLATFORM=offscreen
# The 3270 session captures every host screen into the device file \session.scn.
[ "$mode" = 3270 ] && export ZELCE_SCN='\session.scn'
"$devsim" boot > "$work/boot.out" 2>/dev/null &
boot_pid=$!
ctl() { "$devctl" --machine "$machine" "$@" >/dev/null 2>&1 || true; }
# The number of starts of the emulator so far.
emulator_starts() { grep -c $'\tstart\t.*'"$emulator" "$machine/.machine/processes.log" 2>/dev/null || true; }
# The terminal's screen, down to the last row that shows anything; nothing
# while no console window is there (an emulator that is starting again).
screen_text() {
  { "$devctl" --machine "$machine" screen 2>/dev/null || true; } |
    awk '{ sub(/ +$/, ""); row[NR] = $0 } /./ { last = NR } END { for (i = 1; i <= last; i++) print row[i] }'
}
# step PATTERN CAPTION [ABSENT]: waits (as long as a test may) until the
# screen shows the extended regular expression PATTERN (and not ABSENT), then
# prints the caption and the screen. A screen that never shows it ends the
# demo.
step() {
  local text="" end=$((SECONDS + $(zel_patience_seconds)))
  while [ "$SECONDS" -lt "$end" ]; do
    if ! kill -0 "$boot_pid" 2>/dev/null; then
      echo "demo: the device's programs have all ended"
      show_processes "at the end"
      exit 1
    fi
    text=$(screen_text)
    if grep -Eq -- "$1" <<<"$text" && { [ -z "${3:-}" ] || ! grep -Eq -- "$3" <<<"$text"; }; then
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
# With DEMO_SHOTS set: a PNG of each of the terminal's windows.
shots() {
  [ -n "${DEMO_SHOTS:-}" ] || return 0
  shot_count=$((${shot_count:-0} + 1))
  "$devctl" --machine "$machine" windows 2>/dev/null |
    awk 'NR > 1 && match($0, /"[^"]+"$/) { print $4 "\t" substr($0, RSTART + 1, RLENGTH - 2) }' |
    while IFS=$'\t' read -r cls title; do
      "$devctl" --machine "$machine" shot "$cls" "$title" "$DEMO_SHOTS/$mode-$shot_count-${cls//[^A-Za-z0-9]/_}.png" \
        >/dev/null 2>&1 || true
    done || true
}
# Waits until the emulator has been started `$1` times.
started_times() { [ "$(emulator_starts)" -ge "$1" ]; }
wait_emulator() { zel_wait_until started_times "$1"; }
# A TermControl datagram to the terminal's control socket: [3][1][code],
# the exit code the emulator ends with at its next idle poll.
terminal=$(cat "$machine/.machine/ipaddr")
exit_code_datagram() { printf "\\x03\\x01\\x$(printf '%02x' "$1")" > "/dev/udp/$terminal/1802"; }

wait_emulator 1 || true
sed 's/^/  devsim: /' "$work/boot.out"
show_processes "the boot"
step "Press a key" "the start screen"
ctl key ENTER
case $mode in
  thick)
    # The window shows part of the 80-column host screen around the cursor:
    # the input fields of the sign-on screen, not their labels.
    step "Sign On" "the host's sign-on screen (the window shows the part around the cursor)"
    ctl key LEFT --shift
    step "User" "after Shift+Left: the window moved left and shows the sign-on labels"
    ctl key RIGHT --shift
    step "Sign On" "after Shift+Right: the window is back at the input fields" "User"
    ctl type DEMO
    step "DEMO" "after typing DEMO into the user field"
    ctl key TAB
    ctl type SECRET
    ctl key ENTER
    step "Show a message" "after Tab, a password and Enter: the host's menu (the password was never shown)" "SECRET"
    ctl type 1
    ctl key ENTER
    step "Hello from host5250" "after choosing 1 on the menu"
    ;;
  thin)
    step "INVENTORY" "the TIP host's list of applications"
    ctl key DOWN
    ctl key ENTER
    step "TIP host demo: RECEIVING" "after Down and Enter: application RECEIVING chosen"
    ctl type DEMO
    ctl key ENTER
    step 'You typed "DEMO"' "after typing DEMO and Enter: the host shows back what it got"
    ;;
  vt)
    step 'vt\$' "the host's shell prompt"
    ctl type "ls"
    ctl key ENTER
    step "receiving.txt" "after typing ls and Enter: the files of the host's folder"
    ;;
  3270 | 3270-formatted)
    step "HOST3270 SIGN ON" "the host's sign-on screen"
    ctl type DEMO
    ctl key TAB
    ctl type SECRET
    ctl key ENTER
    step "MAIN MENU" "after signing on as DEMO (the password is not shown)" "SECRET"
    ctl type 1
    ctl key ENTER
    if [ "$mode" = 3270 ]; then
      step "ORDER ENTRY" "after choosing 1 on the menu"
      capture=$(find "$machine" -maxdepth 1 -iname session.scn | head -n 1)
      echo "---- the session's screens captured on the device (ZELCE_SCN), as engtool scn lists them"
      if [ -n "$capture" ] && "$build/tools/engtool/engtool" scn "$capture" > "$work/scn.txt"; then
        grep -E 'HOST3270 SIGN ON|MAIN MENU|ORDER ENTRY|^(screen|entry)' "$work/scn.txt" | sed 's/^/  | /'
        if "$build/tools/engtool/engtool" 3270 scn "$capture" "$work/again.scn" >/dev/null &&
           cmp -s "$capture" "$work/again.scn"; then
          echo "demo: the capture read back and written again is the same file"
        else
          echo "demo: the capture did not read back unchanged"
        fi
      else
        echo "demo: no capture file on the device"
      fi
    else
      step "Order item:" "after choosing 1 on the menu: the order screen's first formatted page"
      ctl type 123456
      ctl key TAB
      step "Quantity:" "after typing 123456 and Tab: the second page, on the quantity"
      # The quantity comes from the scanner: udi-sim's bar code reaches the
      # emulator through brisken, fills the field and the scan key sends.
      "$build/tools/udi-sim/udi-sim" --machine "$machine" scan --sym 3 7 >/dev/null
      step "Added 7 x item 123456" "after scanning 7 (udi-sim scan) on the quantity page: the scan filled the field and its key sent both fields in one record; the host's answer on the first page"
    fi
    ;;
  3270-hercules)
    step "Hercules" "hercules' 3270 console: its logo"
    ;;
esac

echo "demo: a control datagram asks the emulator to end with exit code 10"
exit_code_datagram 10
wait_emulator 2 || true
step "Press a key" "after exit code 10 (Startup=1: the loader started the emulator again)"
echo "demo: a control datagram asks the emulator to end with exit code 55"
exit_code_datagram 55
wait_emulator 3 || true
step "Press a key" "after exit code 55 (the loader's load step, off without cordale.exe, then the emulator again)"
echo "demo: the installer's restart signal: devctl event set DovaClientRestart"
ctl event set DovaClientRestart
zel_wait_gone "$boot_pid" || true
sed 's/^/  devsim: /' "$work/boot.out" | tail -n +2
show_processes "the emulator's runs and the loader's end"
echo "demo: done (offscreen run; set DISPLAY to use the terminal in a window)"
