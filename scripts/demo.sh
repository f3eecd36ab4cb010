#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job: a simulated
# hand-held in a machine folder of its own, installed from its flash folder
# by the installer and booted (installer, loader, emulator), working a demo
# host. What runs grows with the system; this script says plainly what it
# runs and what is not there yet (tools/demo/run-demo.sh has the steps).
# Usage: scripts/demo.sh [thick|thin|3270]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh normal
exec tools/demo/run-demo.sh build "$@"
