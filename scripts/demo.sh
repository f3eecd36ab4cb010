#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job: a simulated
# hand-held in a machine folder of its own, installed from its flash folder
# by the installer and booted (installer, loader, emulator), working a demo
# host. What runs grows with the system; this script says plainly what it
# runs and what is not there yet (tools/demo/run-demo.sh has the steps).
#
# Usage: scripts/demo.sh [thick|thin|vt|3270|3270-hercules]
#   thick (default) a 5250 session against the demo 5250 host; thin: a thin
#   client of the demo TIP host; vt: a VT session against telnetd running a
#   shell; 3270: a TN3270E session against the demo 3270 host;
#   3270-hercules: hercules' 3270 console.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh normal
exec tools/demo/run-demo.sh build "${1:-thick}"
