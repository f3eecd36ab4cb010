#!/usr/bin/env bash
# The screen-format editor's project files, end to end without windows.
#
#   desktop/editors/demo/sfm-files.sh BUILD OUT
#
# Every committed project in sfm-fixtures/ (a one-line project file from a
# capture program, an archive project file with maker and model, a format of
# version 300 and one of version 400 with its dialog section, an old format
# without a VE line, a capture opened directly as .scn) is opened and saved
# with `sfmtool resave` as OUT/edge-NAME.sfm with its .scn and .tsf;
# `sfmtool dump` prints the model of each saved project into
# OUT/edge-NAME.dump, and the hand-held's loader (`engtool tsf`) loads every
# OUT/*.tsf, first load and a detail load of every screen
# (OUT/edge-NAME.load). Exit code 0 when every step worked.
set -euo pipefail
# Everything this demo starts ends with it (scripts/demo-cleanup.sh).
. "$(dirname "$0")/../../../scripts/demo-cleanup.sh"
demo_begin sfm "$@"
if [ $# -ne 2 ]; then
  echo "usage: $0 BUILD OUT" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
out=$(mkdir -p "$2" && cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
sfmtool=$build/desktop/sfmtool
engtool=$build/tools/engtool/engtool
for tool in "$sfmtool" "$engtool"; do
  [ -x "$tool" ] || { echo "$0: $tool is not built" >&2; exit 1; }
done
mkdir -p "$out"
rm -f "$out"/edge-*

fail=0
for input in "$here"/sfm-fixtures/*.sfm "$here"/sfm-fixtures/capture.scn; do
  name=$(basename "${input%.*}")
  project=$out/edge-$name.sfm
  if ! "$sfmtool" resave "$input" "$project"; then
    echo "FAILED: sfmtool resave $input" >&2
    fail=1
    continue
  fi
  "$sfmtool" dump "$project" >"$out/edge-$name.dump"
  echo "$(basename "$input") -> $(basename "$project"): $(head -1 "$out/edge-$name.dump")"
done

for tsf in "$out"/*.tsf; do
  log=${tsf%.tsf}.load
  if ! "$engtool" tsf "$tsf" >"$log"; then
    echo "FAILED: engtool tsf $tsf" >&2
    cat "$log" >&2
    fail=1
    continue
  fi
  screens=$(sed -n 's/.*, \([0-9]*\) screens$/\1/p' "$log" | head -1)
  for ((s = 0; s < screens; s++)); do
    if ! "$engtool" tsf "$tsf" --detail "$s" >>"$log"; then
      echo "FAILED: engtool tsf $tsf --detail $s" >&2
      fail=1
    fi
  done
  echo "$(basename "$tsf"): loaded by the hand-held, $screens screens"
done
exit $fail
