#!/usr/bin/env bash
# engtool 3270 session with a script against host3270, plain and TN3270E:
# the script's terminal answers `term input` with --input, the script types
# it and a password with an escaped ";" into the sign-on fields, host3270
# checks the record, and the script's `session` shows the menu; the
# session's own connection is logged in diag/TN32sess.log.
# Usage: engtool_session_host3270.sh ENGTOOL HOST3270 DATA_DIR. Exit 0 pass.
set -u
ENGTOOL=$1 HOST3270=$2 DATA=$3
. "$(dirname "$(readlink -f "$0")")/../../../testsupport/sh/patience.sh"
# Every wait (the host's for a record, the session's for the host) lasts as
# long as the test may.
PAT=$(zel_patience_seconds)
WORK=$(mktemp -d -t e3270-engtool.XXXXXX) || exit 1
HPID=""
trap '[ -n "$HPID" ] && kill "$HPID" 2>/dev/null; wait 2>/dev/null; rm -rf "$WORK"' EXIT
FAILS=0
for mode in plain tn3270e; do
  args=(--port 0 --once --timeout $((PAT * 1000)) --accept-timeout $((PAT * 1000)))
  eargs=()
  [ "$mode" = tn3270e ] && { args+=(--tn3270e); eargs+=(--tn3270e); }
  # The last run's "listening on" must not be read for this one: the
  # background start may not have emptied the file yet.
  rm -f "$WORK/host.out"
  "$HOST3270" "${args[@]}" "$DATA/signon.h3s" > "$WORK/host.out" 2> "$WORK/host.err" &
  HPID=$!
  zel_wait_until grep -q '^listening on ' "$WORK/host.out"
  PORT=$(sed -n 's/^listening on //p' "$WORK/host.out")
  rm -rf "$WORK/diag"
  mkdir -p "$WORK/diag"
  (cd "$WORK" && timeout $((PAT + 10)) "$ENGTOOL" 3270 session --host 127.0.0.1 --port "$PORT" "${eargs[@]}" \
     --script "$DATA/logon.cmd" --input OPER --time "$PAT") > "$WORK/session.out" 2>&1
  wait "$HPID"
  HRC=$?
  HPID=""
  ok=1
  [ -n "$PORT" ] || { echo "FAIL - $mode: host3270 did not say its port"; ok=0; }
  [ "$HRC" = 0 ] || { echo "FAIL - $mode: host3270 exit $HRC"; cat "$WORK/host.err"; ok=0; }
  grep -q '^term input: OPER$' "$WORK/session.out" || { echo "FAIL - $mode: no term input"; ok=0; }
  grep -q '^inbound: 7D C3 7E 11 C2 6B D6 D7 C5 D9 11 C3 7B D7 5E E6$' "$WORK/session.out" ||
    { echo "FAIL - $mode: inbound record"; ok=0; }
  grep -q '^ 1 |  MAIN MENU' "$WORK/session.out" || { echo "FAIL - $mode: no menu after session"; ok=0; }
  grep -q '127.0.0.1: started' "$WORK/diag/TN32sess.log" && grep -q '127.0.0.1: closed' "$WORK/diag/TN32sess.log" ||
    { echo "FAIL - $mode: diag/TN32sess.log"; cat "$WORK/diag/TN32sess.log"; ok=0; }
  if [ "$ok" = 1 ]; then echo "ok   - $mode"; else sed 's/^/     | /' "$WORK/session.out" | head -60; FAILS=$((FAILS + 1)); fi
done
[ "$FAILS" = 0 ]
