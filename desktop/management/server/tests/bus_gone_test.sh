#!/usr/bin/env bash
# sancor started for the bus (/Automation) ends when its session bus ends:
# nothing can reach it any more. A bus daemon of the test's own is started,
# sancor serves on it, the daemon is killed, and sancor must end by itself
# with a zero exit code and say why in its log.
#
# Usage: bus_gone_test.sh SANCOR DEVREG
set -euo pipefail
. "$(dirname "$0")/../../../../testsupport/sh/patience.sh"
sancor=$1 devreg=$2
export QT_QPA_PLATFORM=offscreen
work=$(mktemp -d "${TMPDIR:-/tmp}/zel-sancor-busgone-XXXXXX")
machine=$work/m
mkdir -p "$machine/.machine" "$work/home"
pid= bus=
cleanup() {
  [ -n "$bus" ] && kill "$bus" 2>/dev/null || true
  if [ -n "$pid" ]; then kill -9 "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAILED: $*" >&2; [ -f "$work/sancor.out" ] && sed 's/^/  | /' "$work/sancor.out" >&2; exit 1; }

"$devreg" --machine "$machine" set 'HKLM\SOFTWARE\Brevann\sancor' HomeDir sz "$work/home"
"$devreg" --machine "$machine" set 'HKLM\SOFTWARE\Brevann\sancor' Active dword 0

started=$(dbus-daemon --session --fork --print-address=1 --print-pid=1)
export DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$started")
bus=$(sed -n 2p <<<"$started")
[ -n "$bus" ] || fail "no bus daemon"

"$sancor" --machine "$machine" /Automation > "$work/sancor.out" 2>&1 &
pid=$!
up() { gdbus call --session -d sancor.Document -o /sancor/Document -m sancor.Document.GetSettings >/dev/null 2>&1; }
zel_wait_until up || fail "the object did not come up"

kill "$bus"
bus=
zel_wait_gone "$pid" || fail "sancor still runs after its bus ended"
rc=0
wait "$pid" || rc=$?
pid=
[ "$rc" = 0 ] || fail "sancor ended with $rc"
grep -q "The session bus is gone; the automation server ends" "$work/sancor.out" || fail "no log line"
echo "sancor ended with its bus"
