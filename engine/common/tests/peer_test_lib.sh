# Shell helpers for the tests that run independently written peers
# (servers, dissectors) on loopback. Sourced by those tests; the caller sets
# WORK (its private folder) and adds the PIDs of what it starts to PIDS.
#   stop_started    a polite signal to each started process, up to 3 s to
#                   go, then SIGKILL (hercules does not always end on
#                   SIGTERM); then the work folder goes
#   check D F RE    "ok" or "FAIL" (with the file) by an extended regex
#   listening P     something listens on TCP port P
#   free_port       a port nothing listens on (another test can still take it)
#   wait_listening P [PID]  until port P is listened on, as long as the test
#                        may wait (testsupport/sh/patience.sh), or until PID ends
#   start_capture F P    dumpcap on lo into F for TCP port P, once it says
#                        it captures (DUMPCAP is its PID); stop_capture
#   start_hercules D IN [OPT...]  hercules with a 3270 console device D on a
#                        free port of 127.0.0.1 (HP), standard input from IN
. "$(dirname "${BASH_SOURCE[0]}")/../../../testsupport/sh/patience.sh"
PIDS=()
FAILS=0

stop_started() {
  local pid alive
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null; done
  for _ in $(seq 1 30); do
    alive=0
    for pid in "${PIDS[@]}"; do kill -0 "$pid" 2>/dev/null && alive=1; done
    [ "$alive" = 0 ] && break
    sleep 0.1
  done
  for pid in "${PIDS[@]}"; do
    if kill -0 "$pid" 2>/dev/null; then
      echo "note: process $pid did not end on SIGTERM; killed"
      kill -KILL "$pid" 2>/dev/null
    fi
  done
  wait 2>/dev/null
  [ -n "${WORK:-}" ] && rm -rf "$WORK"
}

check() {  # check DESCRIPTION FILE PATTERN  (extended regular expression)
  if grep -Eq -- "$3" "$2"; then
    echo "ok   - $1"
  else
    echo "FAIL - $1 (no /$3/ in $2)"
    sed 's/^/     | /' "$2" | head -40
    FAILS=$((FAILS + 1))
  fi
}

listening() { [ -n "$(ss -Hltn "sport = :$1" 2>/dev/null)" ]; }

free_port() {
  local p
  for _ in $(seq 1 200); do
    p=$((20000 + RANDOM % 40000))
    listening "$p" || { echo "$p"; return 0; }
  done
  return 1
}

wait_listening() {  # port [, the PID of the program that should listen]
  local end=$((SECONDS + $(zel_patience_seconds)))
  until listening "$1"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    if [ -n "${2:-}" ] && ! kill -0 "$2" 2>/dev/null; then return 1; fi
    sleep 0.1
  done
}

# dumpcap reports "Capturing on" a little before packets are really taken;
# the half second after it lets the capture catch the session's SYN (the
# callers check that it did and run again when not).
start_capture() {  # file, port
  rm -f "$1" dumpcap.log  # an earlier capture's "Capturing on" is not this one's
  dumpcap -q -i lo -f "tcp port $2" -w "$1" > dumpcap.log 2>&1 &
  DUMPCAP=$!
  PIDS+=($DUMPCAP)
  local end=$((SECONDS + $(zel_patience_seconds)))
  until grep -q "Capturing on" dumpcap.log; do
    kill -0 "$DUMPCAP" 2>/dev/null || break
    [ "$SECONDS" -lt "$end" ] || break
    sleep 0.1
  done
  sleep 0.5
}

stop_capture() {
  sleep 0.3
  kill -INT "$DUMPCAP" 2>/dev/null
  wait "$DUMPCAP" 2>/dev/null
}

# hercules with one 3270 device (address $1) listening on a free port of
# 127.0.0.1, its standard input read from $2, further hercules options after
# them. A port found free can be taken by someone else before hercules binds
# it: up to three ports are tried. Sets HP to the port, or fails.
start_hercules() {  # device, standard input, options
  local dev=$1 input=$2 p attempt pid
  shift 2
  HP=""
  for attempt in 1 2 3; do
    p=$(free_port) || return 1
    cat > hercules.cnf <<EOF
CPUSERIAL 002623
CPUMODEL  3090
MAINSIZE  16
CNSLPORT  127.0.0.1:$p
NUMCPU    1
ARCHMODE  S/370
$dev      3270
EOF
    hercules "$@" -f hercules.cnf < "$input" > "hercules$attempt.log" 2>&1 &
    pid=$!
    PIDS+=($pid)
    if wait_listening "$p" "$pid"; then HP=$p; return 0; fi
    kill "$pid" 2>/dev/null
    echo "note: hercules did not open port $p (attempt $attempt)"
    sed 's/^/     | /' "hercules$attempt.log" | tail -5
  done
  return 1
}
