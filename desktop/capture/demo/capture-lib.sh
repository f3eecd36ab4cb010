# Helpers the capture demonstrations share (sourced): waiting for a
# condition, counting checks, and reading the program's window through
# devctl. They read $devctl, $title and $ZELCE_ROOT at call time and count
# failed checks in $FAILS.

wait_for() {  # description, tenths of a second, command...
  local what=$1 n=$2
  shift 2
  for _ in $(seq 1 "$n"); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "FAIL - $what"
  return 1
}
check() {  # description, command...
  local d=$1
  shift
  if "$@"; then echo "ok   - $d"; else echo "FAIL - $d"; FAILS=$((FAILS + 1)); fi
}
pane_is() { "$devctl" controls "$title" | grep -q "^$1	.*	$2\$"; }
screen_has() { "$devctl" get "$title" CEmulView | grep -q "$1"; }
boxed() { grep -q "$1" "$ZELCE_ROOT/.machine/boxes.log" 2>/dev/null; }
