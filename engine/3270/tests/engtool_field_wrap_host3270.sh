#!/usr/bin/env bash
# A field that runs past the last cell, typed into by the session's script
# (engtool 3270 session) against host3270, plain and TN3270E: text typed at
# cell 0 and text typed across the last cell reach the host with the field,
# Read Modified and Erase All Unprotected take the cells from 0 on; host3270
# checks every record and the Read Buffer against its own model.
# Usage: engtool_field_wrap_host3270.sh ENGTOOL HOST3270 SCENARIOS DATA. Exit 0 pass.
set -u
ENGTOOL=$1 HOST3270=$2 SCEN=$3 DATA=$4
. "$(dirname "$(readlink -f "$0")")/../../../testsupport/sh/patience.sh"
# Every wait (the host's for a record, the session's for the host) lasts as
# long as the test may.
PAT=$(zel_patience_seconds)
WORK=$(mktemp -d -t e3270-wrap.XXXXXX) || exit 1
HPID=""
trap '[ -n "$HPID" ] && kill "$HPID" 2>/dev/null; wait 2>/dev/null; rm -rf "$WORK"' EXIT
FAILS=0
run() {  # NAME SCENARIO TEXT MODE
  local name=$1 scenario=$2 text=$3 mode=$4
  local args=(--port 0 --once --timeout $((PAT * 1000)) --accept-timeout $((PAT * 1000))) eargs=()
  [ "$mode" = tn3270e ] && { args+=(--tn3270e); eargs+=(--tn3270e); }
  # The last run's "listening on" must not be read for this one: the
  # background start may not have emptied the file yet.
  rm -f "$WORK/host.out"
  "$HOST3270" "${args[@]}" "$scenario" > "$WORK/host.out" 2> "$WORK/host.err" &
  HPID=$!
  local port=""
  zel_wait_until grep -q '^listening on ' "$WORK/host.out"
  port=$(sed -n 's/^listening on //p' "$WORK/host.out")
  rm -rf "$WORK/diag" && mkdir -p "$WORK/diag"
  (cd "$WORK" && timeout $((PAT + 10)) "$ENGTOOL" 3270 session --host 127.0.0.1 --port "$port" "${eargs[@]}" \
     --script "$DATA/field_wrap.cmd" --input "$text" --time "$PAT") > "$WORK/session.out" 2>&1
  wait "$HPID"
  local hrc=$?
  HPID=""
  if [ -n "$port" ] && [ "$hrc" = 0 ] && grep -q "^term input: $text\$" "$WORK/session.out"; then
    echo "ok   - $name $mode"
  else
    echo "FAIL - $name $mode: host3270 exit $hrc"
    cat "$WORK/host.err"
    grep -v '^ *[0-9]* |' "$WORK/session.out" | cut -c1-200 | sed 's/^/     | /' | head -30
    FAILS=$((FAILS + 1))
  fi
}
for mode in plain tn3270e; do
  run typed-at-cell-0 "$SCEN/field-wrap.h3s" AB "$mode"
  run typed-across-the-last-cell "$DATA/field_wrap_last_cell.h3s" WXYZ "$mode"
done
[ "$FAILS" = 0 ]
