#!/usr/bin/env bash
# The demonstration's build alone: scripts/build.sh builds the target `demo`
# (what scripts/demo.sh builds, for every mode) into a fresh build folder of
# its own, configured as scripts/build.sh configures build/. The folder then
# holds the load set that `devsim create` takes from build/device, devsim,
# devctl and the hosts and tools tools/demo/run-demo.sh runs, and no other
# program: no test, benchmark or desktop program. The compiler cache keeps
# this to linking on a machine that has built the sources before. A second
# run, as demo.sh runs again, configures nothing (the folder is configured
# once), counts no step and builds nothing.
#
# Usage: scripts/demo_target_test.sh FOLDER   (made afresh, removed at the end)
set -uo pipefail
cd "$(dirname "$0")/.."
work=${1:?usage: demo_target_test.sh FOLDER}
rm -rf "$work"
trap 'rm -rf "$work" "$work.log" "$work.bin"' EXIT
fail=0
# The count of steps demo.sh announces is the count the build then runs,
# without configuring the folder a second time (as demo.sh builds).
steps=$(scripts/build.sh normal --dir "$work" --steps demo)
if ! scripts/build.sh normal --dir "$work" -j "${DEMO_BUILD_JOBS:-4}" demo > "$work.log" 2>&1; then
  cat "$work.log"
  echo "demo_target_test: the build of the target demo failed"
  exit 1
fi
# What the build shows: its progress, not every step.
grep -q '^build: [0-9]* of [0-9]* steps (100 %)$' "$work.log" || { echo "no progress lines in the build's output"; fail=1; }
last=$(grep -o '^build: [0-9]* of [0-9]* steps (100 %)$' "$work.log" | tail -n 1 | cut -d' ' -f4)
[ "$steps" = "$last" ] || { echo "announced $steps steps, the build ran ${last:-none}"; fail=1; }
rm -f "$work.log"

# Every program the demonstration runs, by its place in the folder.
expected=(
  device/kindler.exe device/DovaClient.exe device/ZELCE5250.exe device/ZELCEVT.exe device/ZELCE3270.exe
  device/regsvrce.exe device/regmerge.exe device/fennick.dll device/ZELConsole.dll device/pexlib.dll
  device/brisken.dll device/norrup.dll device/u_msgs.txt
  tools/devsim/devsim tools/devctl/devctl tools/host5250/host5250 tools/tiphost/tiphost
  tools/host3270/host3270 tools/engtool/engtool tools/udi-sim/udi-sim
)
for f in "${expected[@]}"; do
  [ -f "$work/$f" ] || { echo "missing: $f"; fail=1; }
done
# The programs built (ELF executables and libraries outside CMake's own
# folders): each one the demonstration runs, or the platform library and the
# device programs' own builds that are staged under device/.
declare -A allowed=()
for f in "${expected[@]}" platform/libplatform.so terminal/loader/kindler terminal/loader/dovaclient \
  terminal/core/zelce5250 terminal/core/zelcevt terminal/core/zelce3270 tools/regsvrce/regsvrce \
  tools/devreg/regmerge terminal/servers/fennick/fennick.so terminal/servers/zelconsole/zelconsole.so \
  terminal/servers/pexlib/pexlib.dll terminal/servers/brisken/brisken.so terminal/servers/norrup/norrup.so; do
  allowed[$f]=1
done
while IFS= read -r -d '' f; do
  rel=${f#"$work"/}
  [ "$(head -c 4 "$f" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
  [ -n "${allowed[$rel]:-}" ] || { echo "built, not part of the demonstration: $rel"; fail=1; }
done < <(find "$work" -path '*/CMakeFiles' -prune -o -type f \( -perm -u+x -o -name '*.so' -o -name '*.dll' \) -print0)
if find "$work" -name '*_test' -type f | grep -q .; then
  echo "test programs in the folder:"; find "$work" -name '*_test' -type f
  fail=1
fi
# demo.sh run again: the count and the build, with cmake watched (a stand-in
# first on PATH notes each configure, "-S", that build.sh asks for, and runs
# the real one).
mkdir -p "$work.bin"
real_cmake=$(command -v cmake)
printf '#!/bin/sh\ncase " $* " in *" -S "*) echo "$*" >> "%s" ;; esac\nexec "%s" "$@"\n' \
  "$work.bin/configures" "$real_cmake" > "$work.bin/cmake"
chmod +x "$work.bin/cmake"
again_steps=$(PATH="$work.bin:$PATH" scripts/build.sh normal --dir "$work" --steps demo)
again=$(PATH="$work.bin:$PATH" scripts/build.sh normal --dir "$work" demo 2>&1)
[ "$again_steps" = 0 ] || { echo "a second count announced $again_steps steps"; fail=1; }
grep -q '^ninja: no work to do' <<< "$again" || { echo "a second build did work: $again"; fail=1; }
[ ! -s "$work.bin/configures" ] || { echo "the second run configured again: $(cat "$work.bin/configures")"; fail=1; }

[ "$fail" = 0 ] && echo "demo_target_test: the folder holds the demonstration's ${#expected[@]} programs and files, no test program; a second run configures and builds nothing"
exit "$fail"
