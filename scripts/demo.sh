#!/usr/bin/env bash
# Installs what is missing, builds what the demonstration runs, and runs the
# main job: a simulated hand-held in a machine folder of its own, installed
# from its flash folder by the installer and booted (installer, loader,
# emulator), working a demo host. What runs grows with the system; this
# script says plainly what it runs and what is not there yet
# (tools/demo/run-demo.sh has the steps).
#
# Usage: scripts/demo.sh [thick|thin|vt|3270|3270-formatted|3270-hercules]
#   thick (default) a 5250 session against the demo 5250 host; thin: a thin
#   client of the demo TIP host; vt: a VT session against telnetd running a
#   shell; 3270: a TN3270E session against the demo 3270 host;
#   3270-formatted: the same with a screen-format file and a scanned bar
#   code; 3270-hercules: hercules' 3270 console.
#
# The build is the normal variant's folder build/ (scripts/build.sh normal,
# which the tests reuse), but only the mode's CMake target demo-MODE: the
# device programs staged in build/device, devsim and devctl, and the mode's
# host and tools; no test program. `scripts/build.sh` builds the rest. The
# folder is configured once, by the first run (the build runs CMake again
# itself when a CMakeLists.txt or a folder's list of files has changed), so
# a run with nothing to build goes straight to the demonstration.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-thick}
case $mode in
  thick | thin | vt) target=demo-$mode ;;
  3270 | 3270-formatted | 3270-hercules) target=demo-3270 ;;
  *) echo "usage: scripts/demo.sh [thick|thin|vt|3270|3270-formatted|3270-hercules]" >&2; exit 2 ;;
esac
declare -A hosts=([thick]="host5250" [thin]="tiphost" [vt]="" [demo-3270]="host3270, engtool, udi-sim")
declare -A emulators=([thick]=ZELCE5250.exe [thin]=ZELCE5250.exe [vt]=ZELCEVT.exe [demo-3270]=ZELCE3270.exe)
key=$mode; [ "$target" = demo-3270 ] && key=demo-3270

scripts/deps.sh
if [ -f build/build.ninja ]; then
  echo "demo: counting what target $target still needs in the build folder build/"
else
  echo "demo: configuring the build folder build/ (cmake, once) and counting what target $target still needs"
fi
steps=$(scripts/build.sh normal --steps "$target")
if [ "$steps" -gt 0 ]; then
  echo "demo: building target $target, $steps steps: the device programs (kindler.exe, DovaClient.exe," \
    "${emulators[$key]}, the device servers, regsvrce.exe, regmerge.exe) staged in build/device," \
    "devsim, devctl${hosts[$key]:+, ${hosts[$key]}}; no test program"
  # What the build took is said once it is known (it depends on the cores
  # and on what the compiler cache holds), not guessed beforehand.
  started=$SECONDS
  scripts/build.sh normal "$target"
  echo "demo: the build took $(((SECONDS - started) / 60)) min $(((SECONDS - started) % 60)) s"
else
  echo "demo: target $target is built already; nothing to build"
fi
exec tools/demo/run-demo.sh build "$mode"
