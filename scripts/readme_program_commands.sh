#!/usr/bin/env bash
# The README's commands that start programs of the build, run as the README
# writes them, from a folder of their own, with the README's build folder
# made BUILD and its /tmp folders made the script's own:
#
#   serline      `build/tools/serline/serline --baud 115200` prints its two
#                pseudo-terminals (A= and B=), which exist
#   host3270     `build/tools/host3270/host3270 --demo` says "listening on
#                PORT" and a connection to that port gets the host's telnet
#                negotiation
#   serial       the example in kilnor's row that maps COM1: in the desktop's
#                .machine/serial works in a home where no desktop program
#                has run yet
#   tidemir      the example that runs sancor and `ctlhost tidemir` under one
#                session bus in a network namespace of its own: the control
#                shows the server's groups, no box says "Retrieval of sancor
#                ProgID failed", and once the control's window is closed the
#                command ends with exit code 0 (a normal close) and sancor
#                ends with its bus (needs root for
#                the namespace; without it this one is left out, saying so),
#                for a user whose home holds no desktop yet (HOME is a
#                folder of the script's own)
#
# The commands come as NAME=COMMAND words (NAME serline, host3270, serial or
# tidemir), as scripts/readme_demo_commands_check.py picks them out of the
# README; one not given is a fault (the README no longer gives it). Windows
# are offscreen.
#
# Usage: scripts/readme_program_commands.sh BUILD_DIR NAME=COMMAND...
# Exit code 0 when every command was given and did what it says, 1 otherwise.
set -uo pipefail
# Everything this script starts ends with it (scripts/demo-cleanup.sh).
. "$(dirname "$0")/demo-cleanup.sh"
demo_begin readme-commands "$@"
build=$(cd "${1:?usage: readme_program_commands.sh BUILD_DIR NAME=COMMAND...}" && pwd)
shift
declare -A given=()
for word in "$@"; do given[${word%%=*}]=${word#*=}; done
work=$(mktemp -d "${TMPDIR:-/tmp}/zel-readme-commands-XXXXXX")
demo_remove "$work"
demo_trap true
export QT_QPA_PLATFORM=offscreen
faults=0
fault() { echo "README command: $*"; faults=$((faults + 1)); }

# A command with the README's paths made this run's: its /tmp folders, then
# its build folder (in that order, so that a build folder that itself lies
# under /tmp is not taken for one of the README's).
as_here() {
  sed -e "s#/tmp/\([A-Za-z0-9_]*\)#$work/\1#g" <<< "$1" |
    sed -e "s#\(^\|[[:space:]='\"(;&|]\)build/#\1$build/#g"
}

# Starts COMMAND (a shell command line) in a folder of its own with its output
# in that folder's file "out"; its pid in $started.
start_command() {  # name command
  mkdir -p "$work/$1"
  (cd "$work/$1" && exec sh -c "$2") > "$work/$1/out" 2>&1 &
  started=$!
}
stop_command() {  # pid
  kill "$1" 2>/dev/null
  zel_wait_gone "$1" || kill -9 "$1" 2>/dev/null
  wait "$1" 2>/dev/null
}

# ---- serline
cmd=${given[serline]:-}
if [ -n "$cmd" ]; then
  start_command serline "exec $(as_here "$cmd")"
  if zel_wait_until grep -q '^B=' "$work/serline/out"; then
    a=$(sed -n 's/^A=//p' "$work/serline/out") b=$(sed -n 's/^B=//p' "$work/serline/out")
    if [ -c "$a" ] && [ -c "$b" ]; then echo "ok: $cmd: A=$a B=$b"
    else fault "$cmd: printed A=$a B=$b, which are not both terminals"; fi
  else
    fault "$cmd: printed no A= and B= line: $(head -c 300 "$work/serline/out")"
  fi
  stop_command "$started"
else
  fault "README.md gives no command that starts build/tools/serline/serline"
fi

# ---- host3270
cmd=${given[host3270]:-}
if [ -n "$cmd" ]; then
  start_command host3270 "exec $(as_here "$cmd")"
  if zel_wait_until grep -q '^listening on [0-9]' "$work/host3270/out"; then
    port=$(sed -n 's/^listening on \([0-9]*\).*/\1/p' "$work/host3270/out" | head -1)
    # The host's first bytes: a telnet command (IAC, 0xff).
    first=$(timeout "$(zel_patience_seconds)" bash -c 'exec 3<>/dev/tcp/127.0.0.1/$1; head -c 3 <&3' _ "$port" |
            od -An -tx1 | tr -d ' \n')
    case "$first" in
      ff*) echo "ok: $cmd: listening on $port, answered with telnet negotiation ($first)" ;;
      *) fault "$cmd: port $port answered \"$first\", no telnet negotiation" ;;
    esac
  else
    fault "$cmd: said no \"listening on PORT\": $(head -c 300 "$work/host3270/out")"
  fi
  stop_command "$started"
else
  fault "README.md gives no command that starts build/tools/host3270/host3270"
fi

# ---- the serial port map of kilnor's row, for a user whose home holds no
# desktop yet
cmd=${given[serial]:-}
if [ -n "$cmd" ]; then
  mkdir -p "$work/serial-home"
  if (cd "$work" && HOME=$work/serial-home sh -c "$cmd") > "$work/serial-out" 2>&1 &&
     grep -q '^COM1:=' "$work/serial-home/.local/share/zelce/desktop/.machine/serial"; then
    echo "ok: $cmd: the port is mapped in a home without a desktop"
  else
    fault "$cmd: did not map the port in a home without a desktop: $(head -c 300 "$work/serial-out")"
  fi
else
  fault "README.md gives no command that maps a serial port in .machine/serial"
fi

# ---- sancor and ctlhost tidemir under one bus
example=${given[tidemir]:-}
if [ -z "$example" ]; then
  fault "no one example that runs ctlhost tidemir under a session bus"
elif ! unshare -n true 2>/dev/null; then
  echo "left out: the ctlhost tidemir example makes a network namespace (needs root)"
else
  # A user's first start: the desktop machine is made in HOME.
  mkdir -p "$work/home"
  desk=$work/home/.local/share/zelce/desktop
  HOME=$work/home start_command tidemir "$(as_here "$example")"
  runner=$started
  dc() { "$build/tools/devctl/devctl" --machine "$desk" "$@"; }
  tree_shown() { dc get tidemir id5000 | grep -q "Terminal/Group Manager"; }
  progid_box() { grep -qs "Retrieval of sancor ProgID failed" "$desk/.machine/boxes.log"; }
  settled() { zel_gone "$runner" || tree_shown || progid_box; }
  zel_wait_until settled
  if progid_box; then
    fault "the ctlhost tidemir example: \"Retrieval of sancor ProgID failed\""
  elif ! tree_shown; then
    fault "the ctlhost tidemir example showed no tree: $(tail -c 600 "$work/tidemir/out")"
  else
    echo "ok: the ctlhost tidemir example shows the server's tree:"
    dc get tidemir id5000 | sed 's/^/  | /'
    dc send "#32770" tidemir 16 0 0 > /dev/null
    if ! zel_wait_gone "$runner"; then
      fault "the ctlhost tidemir example did not end once its window was closed"
    elif ! zel_wait_until grep -q "^The session bus is gone; sancor ends" "$work/tidemir/out"; then
      fault "sancor did not end with the example's bus: $(tail -c 600 "$work/tidemir/out")"
    else
      wait "$runner"
      rc=$?
      if [ "$rc" != 0 ]; then
        fault "the ctlhost tidemir example ended with exit code $rc once its window was closed, not 0"
      else
        echo "ok: the window closed, the example ended (exit code 0), and sancor with its bus"
      fi
    fi
  fi
  stop_command "$runner"
fi

[ "$faults" = 0 ]
