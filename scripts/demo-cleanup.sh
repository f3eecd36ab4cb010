# The one clean-up every demonstration script shares (sourced). A demo ends,
# whether it succeeds, fails, is stopped by SIGTERM or Ctrl-C, or is killed
# outright (a test runner's time-out sends SIGKILL), with nothing of it left:
# no process, no network namespace (and so no /run/netns mount), no session
# bus, no work folder it registered.
#
#   demo_begin NAME "$@"   call first, before anything else the script does: marks the demo's environment so that
#                          everything it starts (however deep, in whatever
#                          namespace, session or process group) carries the
#                          mark, and starts a watchdog outside the demo's
#                          process group that cleans up once the demo's shell
#                          is gone, however it went
#   demo_trap FUNC         on exit, run the demo's own FUNC first (it may
#                          still collect logs), then demo_reap
#   demo_netns_add NS...   `ip netns add`, each namespace noted for removal
#                          before it exists
#   demo_remove PATH...    a folder removed at the end
#   demo_reap              ends every marked process (SIGTERM, then SIGKILL
#                          for what is left after a few seconds), whatever
#                          still runs in the noted namespaces, removes the
#                          namespaces and the noted folders
#
# Marked processes are found by the variable ZELDEMO_<id>=1 in their
# environment: demo_begin starts the script again with it, so every subshell
# and child inherits it, and nested demos carry the marks of all their
# callers. The notes live in a state folder that the watchdog reads.
#
# Run as `bash demo-cleanup.sh --watch PID ID STATE` it is the watchdog.
#
# It also gives every demo the tests' patience (testsupport/sh/patience.sh):
# zel_patience_seconds, zel_wait_until COMMAND...

_demo_id="" _demo_state="" _demo_watch_pid="" _demo_user_cleanup=""
_demo_lib="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/$(basename "${BASH_SOURCE[0]}")"
. "$(dirname "$_demo_lib")/../testsupport/sh/patience.sh"

demo_begin() {  # name "$@" (the script's own arguments)
  local name=$1
  shift
  # The script starts again (same pid) with the mark in its own environment,
  # so that its subshells carry it as well as the programs it runs.
  if [ "${ZEL_DEMO_SELF:-}" != "$$" ]; then
    local id="${name//[^A-Za-z0-9]/_}_$$_${RANDOM}${RANDOM}"
    exec env "ZELDEMO_$id=1" ZEL_DEMO_SELF=$$ ZEL_DEMO_ID="$id" bash "$0" "$@"
  fi
  _demo_id=$ZEL_DEMO_ID
  _demo_state=$(mktemp -d "${TMPDIR:-/tmp}/zel-demo-state-XXXXXX") || return 1
  : > "$_demo_state/netns"
  : > "$_demo_state/paths"
  # The watchdog carries no mark (demo_reap must not end it) and is in a
  # session of its own, so that a signal to the demo's process group (Ctrl-C,
  # `timeout`) leaves it to do its work. It is started from a subshell that
  # ends at once, so it is no job of the demo: a `wait` or `kill $(jobs -p)`
  # in the demo never meets it.
  (
    setsid env -u "ZELDEMO_$_demo_id" bash "$_demo_lib" --watch "$$" "$_demo_id" "$_demo_state" \
      </dev/null >/dev/null 2>&1 &
    echo $! > "$_demo_state/watchdog"
  )
  _demo_watch_pid=$(cat "$_demo_state/watchdog")
  trap _demo_exit EXIT
  # Ctrl-C ends the demo even when the command it runs at that moment
  # handles SIGINT itself and exits normally (bash would carry on then).
  trap 'exit 130' INT
}

demo_trap() { _demo_user_cleanup=$1; }

_demo_exit() {
  local rc=$?
  set +e
  trap - EXIT
  # A signal during the demo's own clean-up must not cut the reaping short.
  trap : TERM INT HUP
  if [ -n "$_demo_user_cleanup" ]; then "$_demo_user_cleanup" || true; fi
  demo_reap
  exit "$rc"
}

demo_netns_add() {
  local ns
  for ns in "$@"; do
    echo "$ns" >> "$_demo_state/netns"
    ip netns add "$ns" || return 1
  done
}

demo_remove() {
  local p
  for p in "$@"; do printf '%s\n' "$p" >> "$_demo_state/paths"; done
}

# The pids of the processes marked ZELDEMO_<id> into the array _demo_found,
# leaving out the given pids and the grep that looks (it is marked itself).
_demo_marked() {  # id [pid to leave]...
  local mark="ZELDEMO_$1=1" line p s skip helper
  local -a lines
  shift
  _demo_found=()
  mapfile -t lines < <(exec grep -lsxzF -- "$mark" /proc/[0-9]*/environ)
  helper=$!
  for line in "${lines[@]}"; do
    p=${line#/proc/}
    p=${p%/environ}
    skip=""
    for s in "$helper" "$@"; do [ "$p" = "$s" ] && skip=1; done
    [ -n "$skip" ] || _demo_found+=("$p")
  done
}

# Ends everything marked with ID and in the namespaces and folders noted in
# STATE. Used by the demo itself and by its watchdog.
_demo_reap_all() {  # id state [pid to leave]...
  local id=$1 state=$2 round ns p left
  shift 2
  # SIGTERM first, up to about five seconds to go, then SIGKILL; a process
  # may start another while it ends (a loader restarting its emulator), so
  # the list is read again each round.
  for round in $(seq 1 60); do
    _demo_marked "$id" "$@"
    [ ${#_demo_found[@]} = 0 ] && break
    if [ "$round" = 1 ]; then
      kill -TERM "${_demo_found[@]}" 2>/dev/null
    elif [ "$round" -ge 50 ]; then
      kill -KILL "${_demo_found[@]}" 2>/dev/null
    fi
    sleep 0.1
  done
  if [ -s "$state/netns" ]; then
    while IFS= read -r ns; do
      [ -n "$ns" ] || continue
      for round in $(seq 1 50); do
        left=$(ip netns pids "$ns" 2>/dev/null)
        [ -z "$left" ] && break
        # shellcheck disable=SC2086
        kill -KILL $left 2>/dev/null
        sleep 0.1
      done
      ip netns del "$ns" 2>/dev/null
    done < "$state/netns"
    : > "$state/netns"
  fi
  if [ -s "$state/paths" ]; then
    while IFS= read -r p; do [ -n "$p" ] && rm -rf -- "$p"; done < "$state/paths"
    : > "$state/paths"
  fi
  return 0
}

demo_reap() {
  [ -n "$_demo_id" ] || return 0
  local e=$-
  set +e
  _demo_reap_all "$_demo_id" "$_demo_state" "$$" "$BASHPID" "$_demo_watch_pid"
  case $e in *e*) set -e ;; esac
  return 0
}

if [ "${1:-}" = --watch ]; then
  # The watchdog: waits for the demo's shell to go, then cleans up after it
  # (nothing is left to do when the demo ended normally and reaped itself).
  trap '' TERM INT HUP
  demo_pid=$2
  while kill -0 "$demo_pid" 2>/dev/null; do sleep 0.5; done
  _demo_reap_all "$3" "$4" "$$"
  rm -rf -- "$4"
  exit 0
fi
