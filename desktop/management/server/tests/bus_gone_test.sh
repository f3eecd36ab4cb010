#!/usr/bin/env bash
# sancor ends with its session bus. The README's example of sancor under
# dbus-run-session is run as the README writes it (its build folder and its
# desktop folder made the test's own), in a network namespace of the test's
# own, since sancor binds UDP 2137 and TCP 1804: the gdbus call answers, and
# once the example's shell has ended, dbus-run-session ends the bus and
# sancor, left in the background, ends with it and says why in its output
# and its log. The test waits until nothing runs in the namespace any more.
# The same again with sancor started for its bus clients (/Automation).
# Needs unshare -n (root); skipped (77) otherwise.
#
# Usage: bus_gone_test.sh BUILD README
set -euo pipefail
. "$(dirname "$0")/../../../../testsupport/sh/patience.sh"
. "$(dirname "$0")/../../../../testsupport/sh/readme_example.sh"
build=$1 readme=$2
unshare -n true 2>/dev/null || { echo "skipped: no network namespace can be made here (needs root)"; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}/zel-sancor-busgone-XXXXXX")
netns= runner=
# The processes in the test's namespace (zombies have left it).
in_netns() {
  [ -n "$netns" ] || return 0
  ls -l /proc/[0-9]*/ns/net 2>/dev/null | awk -v ns="$netns" '$NF == ns { split($(NF - 2), p, "/"); print p[3] }'
}
netns_empty() { [ -z "$(in_netns)" ]; }
cleanup() {
  [ -n "$runner" ] && kill -9 "$runner" 2>/dev/null || true
  local p
  for p in $(in_netns); do kill -9 "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAILED: $*" >&2; [ -f "$work/out" ] && sed 's/^/  | /' "$work/out" >&2; exit 1; }

# The example: the indented block that starts sancor under dbus-run-session
# and calls it with gdbus.
example=$(readme_example "$readme" dbus-run-session build/desktop/sancor "gdbus call") || fail "no example in $readme"
# Its paths made the test's: the build folder and the desktop folder.
example=$(python3 - "$build" "$work/desk" "$example" <<'EOF'
import re, sys
build, desk, text = sys.argv[1:]
print(re.sub(r"(^|[\s='\"])build/", lambda m: m.group(1) + build + "/", text).replace("/tmp/desk", desk))
EOF
)
grep -q -- "--machine $work/desk" <<<"$example" || fail "the example names no desktop folder /tmp/desk: $example"

# Runs the example (with EXTRA after sancor's arguments) as a shell runs it,
# from a folder of its own (sancor's log lands in the folder it starts in),
# with no session bus of the test's; then waits until sancor has ended.
run_example() {
  local extra=$1 dir=$work/run${1//\//-}
  mkdir -p "$dir"
  sed "s#--machine $work/desk#--machine $work/desk $extra#" <<<"$example" > "$dir/example.sh"
  netns=
  (
    cd "$dir"
    unset DBUS_SESSION_BUS_ADDRESS QT_QPA_PLATFORM
    exec unshare -n -- /bin/sh -c 'ip link set lo up 2>/dev/null; readlink /proc/self/ns/net > netns; exec /bin/sh example.sh'
  ) > "$work/out" 2>&1 &
  runner=$!
  zel_wait_until test -s "$dir/netns" || fail "the namespace did not come up"
  netns=$(cat "$dir/netns")
  zel_wait_gone "$runner" || fail "the example did not end"
  local rc=0
  wait "$runner" || rc=$?
  runner=
  [ "$rc" = 0 ] || fail "the example ended with $rc"
  grep -q "^sancor started$" "$work/out" || fail "sancor did not start"
  grep -q "^(\[byte 0x" "$work/out" || fail "no answer from gdbus call"
  # The bus is gone with dbus-run-session; sancor must end by itself.
  zel_wait_until netns_empty || fail "still running after the bus ended: $(in_netns | xargs -r ps -o pid,ppid,args -p)"
  grep -q "^The session bus is gone; sancor ends$" "$work/out" || fail "no line saying why sancor ended"
  grep -q " The session bus is gone; sancor ends $" "$dir/sancor.log" || fail "not in sancor.log: $(cat "$dir/sancor.log")"
  if grep -q "Sanitizer" "$work/out"; then fail "a sanitizer report"; fi
  echo "sancor ${extra:-with its window} ended with its bus"
}
# As written (its window offscreen), and started for the bus alone.
run_example ""
run_example /Automation
