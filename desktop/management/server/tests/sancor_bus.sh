# What the automation object's gdbus tests share (sourced, after `sancor`
# and `devreg` are set; its one argument names the work folder's kind):
# a work folder holding a machine and the server's working folder, removed
# at exit together with a server the script left running; devreg on that
# machine; gdbus calls to the object; starting and ending the server; and
# records built byte by byte from their offsets.
#
# Usage: . sancor_bus.sh KIND
. "$(dirname "${BASH_SOURCE[0]}")/../../../../testsupport/sh/patience.sh"
export QT_QPA_PLATFORM=offscreen
work=$(mktemp -d "${TMPDIR:-/tmp}/zel-sancor-$1-XXXXXX")
machine=$work/m
mkdir -p "$machine/.machine" "$work/home"
pid=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAILED: $*" >&2; [ -f "$work/sancor.out" ] && sed 's/^/  | /' "$work/sancor.out" >&2; exit 1; }
reg() { "$devreg" --machine "$machine" "$@"; }
G='HKLM\SOFTWARE\Brevann\sancor\Groups'
call() { gdbus call --session -d sancor.Document -o /sancor/Document -m "sancor.Document.$1" "${@:2}"; }

# Starts the server for the bus (its output appended to sancor.out) and
# waits until the object answers.
start_sancor() {
  "$sancor" --machine "$machine" /Automation >> "$work/sancor.out" 2>&1 &
  pid=$!
  zel_wait_until call GetSettings || true
  call GetSettings >/dev/null || fail "the object did not come up"
}
# Ends it as closing its window does (SIGTERM); it must end with 0.
stop_sancor() {
  kill "$pid"
  local rc=0
  wait "$pid" || rc=$?
  pid=
  [ "$rc" = 0 ] || fail "sancor ended with $rc on SIGTERM"
}

# A byte array of a record: SIZE then OFFSET=TEXT (NUL-padded) or OFFSET:N (4 bytes, low first)
# or OFFSET@A.B.C.D (network order) or OFFSET#HEX (raw bytes).
record() {
  python3 - "$@" <<'EOF'
import sys
size = int(sys.argv[1]); b = bytearray(size)
for f in sys.argv[2:]:
    if '=' in f:
        o, t = f.split('=', 1); o = int(o); b[o:o + len(t)] = t.encode()
    elif '@' in f:
        o, a = f.split('@'); o = int(o); b[o:o + 4] = bytes(int(x) for x in a.split('.'))
    elif '#' in f:
        o, h = f.split('#'); o = int(o); raw = bytes.fromhex(h); b[o:o + len(raw)] = raw
    else:
        o, n = f.split(':'); o = int(o); b[o:o + 4] = int(n).to_bytes(4, 'little')
print('[byte ' + ', '.join('0x%02x' % x for x in b) + ']')
EOF
}
# The bytes of a text as hex digits.
hex() { printf '%s' "$1" | od -An -v -tx1 | tr -d ' \n'; }
