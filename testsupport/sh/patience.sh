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
