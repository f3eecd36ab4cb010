#!/usr/bin/env bash
# The loader's windows, taken with devctl from outside: the status window
# "Kavadrop" while the loader waits for an IP address, and the load
# configuration dialog "Kavadrop Config" of cordale.exe, which devctl then
# answers with OK (WM_COMMAND 1) so that it stores its settings; then a first
# start of cordale.exe (nothing stored) driven control by control with
# devctl set/press: the first box "300", loading unchecked, OK.
#
# Usage: tools/demo/loader-windows.sh [BUILD_DIR] [OUT_DIR]
# Writes OUT_DIR/kavadrop-ip-wait.png, kavadrop-config.png and
# kavadrop-config-first.png.
set -euo pipefail
# Everything this demo starts ends with it (scripts/demo-cleanup.sh).
. "$(dirname "$0")/../../scripts/demo-cleanup.sh"
demo_begin loaderwin "$@"
build=$(cd "${1:-build}" && pwd)
out=$(mkdir -p "${2:-$build/demo-out/loader-windows}" && cd "${2:-$build/demo-out/loader-windows}" && pwd)
dev="$build/device"
devctl="$build/tools/devctl/devctl"
devreg="$build/tools/devreg/devreg"
export QT_QPA_PLATFORM=offscreen

machine=$(mktemp -d "${TMPDIR:-/tmp}/zelce-loader-XXXXXX")
demo_remove "$machine"
export ZELCE_ROOT=$machine
prog="$machine/Program Files/Brevann/ZELCE"
mkdir -p "$prog" "$machine/.machine"
cp "$dev/DovaClient.exe" "$dev/cordale.exe" "$prog/"
printf 'Brevann\r\nDemo Terminal\r\nLoopback\r\n5250\r\nStartup=1;\r\n' > "$prog/corvala.txt"
echo 0.0.0.0 > "$machine/.machine/ipaddr"  # no address yet: the loader waits
printf 'Configuration Error\t*\tNO\n' > "$machine/answers.txt"
export ZELCE_ANSWERS=$machine/answers.txt

shows_window() { "$devctl" --machine "$machine" windows 2>/dev/null | grep -q "$1"; }
wait_window() {
  zel_wait_until shows_window "$1" && return 0
  echo "loader-windows: no window \"$1\"" >&2
  return 1
}

echo "loader-windows: DovaClient /kindler with cordale.exe present and no IP address"
"$dev/DovaClient.exe" /kindler 2>/dev/null &
loader=$!
wait_window Kavadrop
sleep 1
"$devctl" --machine "$machine" shot Dialog Kavadrop "$out/kavadrop-ip-wait.png"
echo "loader-windows: $out/kavadrop-ip-wait.png"
kill "$loader" 2>/dev/null || true

echo "loader-windows: cordale.exe with a stored server"
"$devreg" --machine "$machine" set 'HKEY_LOCAL_MACHINE\Software\Brevann\ZELCE\Velmar' '' sz 10.0.0.5 >/dev/null
"$dev/cordale.exe" 2>/dev/null &
cordale=$!
wait_window "Kavadrop Config"
"$devctl" --machine "$machine" shot Dialog 'Kavadrop Config' "$out/kavadrop-config.png"
echo "loader-windows: $out/kavadrop-config.png"
"$devctl" --machine "$machine" send Dialog 'Kavadrop Config' WM_COMMAND 1 0 >/dev/null
wait "$cordale" || true
echo "loader-windows: after OK the Velmar key holds:"
"$devreg" --machine "$machine" dump 'HKEY_LOCAL_MACHINE\Software\Brevann\ZELCE\Velmar' | sed 's/^/  | /'

echo "loader-windows: cordale.exe on a first start, driven by devctl"
"$devreg" --machine "$machine" delete 'HKEY_LOCAL_MACHINE\Software\Brevann\ZELCE\Velmar' >/dev/null
"$dev/cordale.exe" 2>/dev/null &
cordale=$!
wait_window "Kavadrop Config"
"$devctl" --machine "$machine" set 'Kavadrop Config' id1000 300 >/dev/null
"$devctl" --machine "$machine" set 'Kavadrop Config' id1001 0 >/dev/null
echo "loader-windows: first box reads $("$devctl" --machine "$machine" get 'Kavadrop Config' id1000)"
"$devctl" --machine "$machine" shot Dialog 'Kavadrop Config' "$out/kavadrop-config-first.png"
echo "loader-windows: $out/kavadrop-config-first.png"
"$devctl" --machine "$machine" press 'Kavadrop Config' IDOK >/dev/null
wait "$cordale" || true
echo "loader-windows: after OK the Velmar key holds:"
"$devreg" --machine "$machine" dump 'HKEY_LOCAL_MACHINE\Software\Brevann\ZELCE\Velmar' | sed 's/^/  | /'
