# How long a test script may wait for an event it expects (sourced).
#
# As in the test programs (testsupport/include/zeltest/patience.h): a wait
# ends with its event, and its only bound is most of the test's own time
# limit, which CTest passes in ZEL_TEST_TIMEOUT (seconds), so that a wait
# that never ends still fails with a message before CTest ends the script.

zel_patience_seconds() {
  local limit=${ZEL_TEST_TIMEOUT:-120}
  local margin=$((limit / 4))
  [ "$margin" -ge 5 ] || margin=5
  local wait=$((limit - margin))
  [ "$wait" -ge 1 ] || wait=1
  echo "$wait"
}

# zel_wait_until COMMAND...: runs COMMAND (output dropped) every tenth of a
# second until it succeeds (0) or the patience is spent (1).
zel_wait_until() {
  local end=$((SECONDS + $(zel_patience_seconds)))
  until "$@" >/dev/null 2>&1; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.1
  done
}

# zel_gone PID: the process has ended (a zombie not yet collected counts as
# ended: it does nothing more).
zel_gone() {
  kill -0 "$1" 2>/dev/null || return 0
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  stat=${stat##*) }
  [ "${stat%% *}" = Z ]
}

# zel_wait_gone PID...: waits until every PID has ended (0) or the patience
# is spent (1). For the wait after a program was asked to end.
zel_wait_gone() {
  local p
  for p in "$@"; do zel_wait_until zel_gone "$p" || return 1; done
}
