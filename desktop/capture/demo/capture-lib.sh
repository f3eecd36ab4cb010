# Helpers the capture demonstrations share (sourced): waiting for a
# condition, counting checks, and reading the program's window through
# devctl, starting host5250 and a connected rondel. They read $devctl,
# $title, $ZELCE_ROOT, $WORK, $host5250, $rondel and $devreg at call time and
# count failed checks in $FAILS.

wait_for() {  # description, tenths of a second (at least; the wait lasts as long as a test may), command...
  local what=$1 n=$2
  shift 2
  local limit=$(zel_patience_seconds)
  [ "$limit" -ge $((n / 10)) ] || limit=$((n / 10))
  local end=$((SECONDS + limit))
  until "$@" >/dev/null 2>&1; do
    if [ "$SECONDS" -ge "$end" ]; then
      echo "FAIL - $what"
      return 1
    fi
    sleep 0.1
  done
}
check() {  # description, command...
  local d=$1
  shift
  if "$@"; then echo "ok   - $d"; else echo "FAIL - $d"; FAILS=$((FAILS + 1)); fi
}
pane_is() { "$devctl" controls "$title" | grep -q "^$1	.*	$2\$"; }
screen_has() { "$devctl" get "$title" CEmulView | grep -q "$1"; }
boxed() { grep -q "$1" "$ZELCE_ROOT/.machine/boxes.log" 2>/dev/null; }

# host5250 playing SCENARIO once on a free loopback port, each wait at most
# MS milliseconds, its output in $WORK/NAME.out and .err: HOST and port.
start_host5250() {  # scenario, name, ms
  "$host5250" --port 0 --once --timeout "$3" --accept-timeout "$3" "$1" > "$WORK/$2.out" 2> "$WORK/$2.err" &
  HOST=$!
  wait_for "host5250's port" 100 grep -q "^listening on" "$WORK/$2.out" || return 1
  port=$(sed -n 's/^listening on \([0-9]*\).*/\1/p' "$WORK/$2.out" | head -1)
}
# rondel (offscreen, configuration home HOME) set to the host at
# 127.0.0.1:PORT, its window there, Session > Connect chosen: RONDEL and
# title. Uses $devreg.
rondel_connect() {  # home, port
  local settings='HKCU\Software\Brevann\rondel\Settings'
  "$devreg" set "$settings" "Host Address" sz 127.0.0.1 >/dev/null
  "$devreg" set "$settings" "Host Port" sz "$2" >/dev/null
  title="*DovaClient 5250 Emulator"
  (cd "$1" && exec "$rondel") > "$WORK/rondel.out" 2>&1 &
  RONDEL=$!
  wait_for "rondel's window" 300 "$devctl" controls "$title" || return 1
  "$devctl" menu "$title" "Session>Connect" || { echo "FAIL - Connect"; return 1; }
}
