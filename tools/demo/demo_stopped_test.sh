#!/usr/bin/env bash
# A demonstration stopped part-way leaves nothing behind. The Screen Watcher
# demonstration (three network namespaces, simulated terminals, host5250,
# tshark, corvala) is started from the top of the source tree as the README
# writes it, and once its terminals are up it is stopped:
#
#   TERM   SIGTERM to the script, as a person or a supervisor would
#   KILL   SIGKILL to the script alone, as CTest does when a test's time runs
#          out (no trap of the script runs)
#   INT    SIGINT to its whole process group, as Ctrl-C does
#
# After the script and the watchdog it left (the one that cleans up after a
# killed demo) have ended, no namespace of it may be listed by `ip netns
# list` or mounted under /run/netns, and no process that it started may run.
# Its processes are found by a variable of this test's own in their
# environment, which everything the demo starts inherits.
#
# Usage (as root): tools/demo/demo_stopped_test.sh BUILD OUT [TERM|KILL|INT]...
set -u
cd "$(dirname "$0")/../.." || exit 1
build=${1:?usage: demo_stopped_test.sh BUILD OUT [TERM|KILL|INT]...}
out=${2:?usage: demo_stopped_test.sh BUILD OUT [TERM|KILL|INT]...}
shift 2
[ $# -gt 0 ] || set -- TERM KILL INT
if [ "$(id -u)" != 0 ]; then
  echo "SKIP: the demonstration needs root for its namespaces"
  exit 77
fi
mkdir -p "$out"
failed=0
mark_name=ZEL_STOPPED_TEST_$$
export "$mark_name=1"

# The pids that carry this test's mark, other than this shell and the grep
# that looks (it carries the mark itself).
marked() {
  local line p helper
  local -a lines
  mapfile -t lines < <(exec grep -lsxzF -- "$mark_name=1" /proc/[0-9]*/environ)
  helper=$!
  for line in "${lines[@]}"; do
    p=${line#/proc/}
    p=${p%/environ}
    [ "$p" = $$ ] || [ "$p" = "$helper" ] || [ "$p" = "$BASHPID" ] || echo "$p"
  done
}
check() {  # description, command...
  local what=$1; shift
  if "$@"; then echo "ok   - $what"; else echo "FAIL - $what"; failed=1; fi
}
namespaces_of() { ip netns list 2>/dev/null | grep -o "^zelwm-[a-z]*-$1\b"; }
mounts_of() { grep -o "/run/netns/zelwm-[a-z]*-$1 " /proc/self/mounts; }

for how in "$@"; do
  log="$out/demo-$how.log"
  echo "== stopped with $how once its terminals are up"
  if [ "$how" = INT ]; then
    # A process group of its own, as an interactive shell gives a job, and
    # SIGINT not ignored (a job this script starts in the background would
    # ignore it, and a shell cannot undo that).
    python3 -c 'import os, signal, sys
signal.signal(signal.SIGINT, signal.SIG_DFL)
os.setsid()
os.execvp(sys.argv[1], sys.argv[1:])' desktop/config/demo/watcher_messenger_demo.sh "$build" "$out/demo-$how" \
      > "$log" 2>&1 &
  else
    desktop/config/demo/watcher_messenger_demo.sh "$build" "$out/demo-$how" > "$log" 2>&1 &
  fi
  pid=$!
  until grep -q "are up" "$log"; do
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "FAIL - the demonstration ended before its terminals were up:"
      sed 's/^/     | /' "$log" | tail -20
      exit 1
    fi
    sleep 0.2
  done
  watchdog=$(pgrep -f -- "demo-cleanup.sh --watch $pid " | head -1)
  check "part-way: its three namespaces exist" test "$(namespaces_of "$pid" | wc -l)" = 3
  check "part-way: it runs processes" test -n "$(marked)"
  check "part-way: its watchdog runs" test -n "$watchdog"
  case $how in
    TERM) kill -TERM "$pid" ;;
    KILL) kill -KILL "$pid" ;;
    INT) kill -INT -- "-$pid" ;;
  esac
  wait "$pid" 2>/dev/null
  # The watchdog ends once it has cleaned up after the script.
  if [ -n "$watchdog" ]; then
    while kill -0 "$watchdog" 2>/dev/null; do sleep 0.2; done
  fi
  left=$(marked)
  check "no namespace of it is listed" test -z "$(namespaces_of "$pid")"
  check "no namespace of it is mounted" test -z "$(mounts_of "$pid")"
  check "no process of it runs" test -z "$left"
  for p in $left; do echo "     | left: $p $(tr '\0' ' ' < "/proc/$p/cmdline" 2>/dev/null)"; done
  # Whatever a broken clean-up left goes now, so that the test itself leaves
  # nothing either.
  [ -z "$left" ] || kill -KILL $left 2>/dev/null
  for ns in $(namespaces_of "$pid"); do ip netns pids "$ns" | xargs -r kill -KILL; ip netns del "$ns"; done
done
[ $failed = 0 ] && echo "PASS" || echo "FAILED"
exit $failed
