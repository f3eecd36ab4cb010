#!/usr/bin/env bash
# A desktop program started on an X display by a login that set no
# XDG_RUNTIME_DIR (su, a console, cron) starts quietly: it takes a private
# runtime folder of its own, zelce-runtime-UID in TMPDIR, made 0700, where Qt
# would say "QStandardPaths: XDG_RUNTIME_DIR not set" on every start. A
# folder of that name that another user may enter is not taken.
#
# The X server (Xvfb, no TCP) and the program run in a network namespace of
# this test's own; the server picks a free display number itself.
#
# Usage: runtime_folder_test.sh DESKTOP_DIR DEVCTL
set -euo pipefail
desk=$1 devctl=$2
work=$(mktemp -d)
xpid=""
cleanup() {
  [ -z "$xpid" ] || kill "$xpid" 2>/dev/null || true
  [ -z "$xpid" ] || wait "$xpid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

if [ "${1:-}" != "--in-namespace" ] && [ -z "${ZEL_RUNTIME_TEST_NS:-}" ]; then
  ZEL_RUNTIME_TEST_NS=1 exec unshare -n -- "$0" "$@"
fi

mkfifo "$work/display"
Xvfb -displayfd 9 -nolisten tcp -screen 0 640x480x24 9>"$work/display" 2>"$work/xvfb.err" &
xpid=$!
# Blocks until the server has written its display number: it listens then.
read -r display < "$work/display"

mkdir -p "$work/desktop" "$work/tmp"
# The box is shown on the display, as to a person, and answered through its
# window once it is up.
run() {
  # The sanitizer build's settings (its leak suppressions) are the build's,
  # not the login's: they go through.
  env -i PATH="$PATH" HOME="$work" TMPDIR="$work/tmp" DISPLAY=":$display" \
    ${LSAN_OPTIONS:+LSAN_OPTIONS="$LSAN_OPTIONS"} ${ASAN_OPTIONS:+ASAN_OPTIONS="$ASAN_OPTIONS"} \
    "$desk/showmsg" --machine "$work/desktop" "Runtime folder check" 2>"$work/err" &
  local pid=$!
  "$devctl" --machine "$work/desktop" wait window '#32770' ShowMsg --timeout "${ZEL_TEST_TIMEOUT:-60}" >/dev/null
  "$devctl" --machine "$work/desktop" send '#32770' ShowMsg WM_COMMAND 1 0 >/dev/null
  wait "$pid"
}
fail() { echo "FAIL: $*"; echo "---- standard error:"; cat "$work/err"; exit 1; }

run || fail "showmsg ended with $?"
grep -q 'XDG_RUNTIME_DIR' "$work/err" && fail "the program spoke of XDG_RUNTIME_DIR"
folder="$work/tmp/zelce-runtime-$(id -u)"
[ -d "$folder" ] || fail "no runtime folder $folder"
[ "$(stat -c %a "$folder")" = 700 ] || fail "the runtime folder is $(stat -c %a "$folder"), not 700"
grep -q 'Runtime folder check.*user' "$work/desktop/.machine/boxes.log" || fail "the box was not shown and answered"

# A folder of that name that others may enter is left alone: Qt's own
# fallback speaks, nothing of the program's takes it.
chmod 0777 "$folder"
run || fail "showmsg ended with $? beside an open folder"
[ "$(stat -c %a "$folder")" = 777 ] || fail "the open folder was changed"
grep -q 'XDG_RUNTIME_DIR' "$work/err" || fail "an open folder was taken as the runtime folder"
echo "runtime folder: ok"
