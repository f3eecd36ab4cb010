#!/usr/bin/env bash
# The script editor's round trip through the engine's script interpreter.
#
# Usage: desktop/editors/demo/script-roundtrip.sh [BUILD_DIR] [OUT_DIR]
#
# 1. quillet_roundtrip drives the real quillet window (offscreen): it builds
#    a script of all 31 command kinds through the command list, the prompts
#    and Add, Insert, Up, Down and Delete, saves OUT_DIR/all.cmd, checks it
#    against the committed file written by hand from the file format
#    (desktop/editors/quillet/demo/all.cmd), opens it again, checks every
#    line and argument, saves again (the same bytes) and writes
#    OUT_DIR/quillet.png with the Host Copy command selected.
# 2. engtool runs OUT_DIR/all.cmd against a fake emulation with the 5250
#    dialect (to the end, no unknown command, no bad arguments) and with the
#    VT dialect (its only failure is `term beep`, which the VT interpreter
#    does not have); each trace (OUT_DIR/engtool-5250.txt, engtool-vt.txt)
#    must equal the committed one, which lists every verb that reaches the
#    emulation and the terminal and the final parameter table.
# 3. End to end: quillet_signon_e2e_test makes a sign-on script in the real
#    window (the password typed as "~^SECRET42"), names it with `dialog=` in
#    tnvt.cf and runs ZELCE5250.exe in thick mode on a simulated hand-held
#    against tools/host5250 playing signon.scn, which exits 0 only when it
#    receives "OPERATOR" and "SECRET42"; the saved script must not hold
#    "SECRET42". Once with the built-in key, once with a site key.
#    QUILLET_SKIP_E2E=1 leaves this step out (ctest runs that test itself).
set -euo pipefail
# Everything this demo starts ends with it (scripts/demo-cleanup.sh).
. "$(dirname "$0")/../../../scripts/demo-cleanup.sh"
demo_begin quillet "$@"
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
out=$(mkdir -p "${2:-$build/demo-out/script-roundtrip}" && cd "${2:-$build/demo-out/script-roundtrip}" && pwd)
demo="$here/../quillet/demo"
engtool="$build/tools/engtool/engtool"
export QT_QPA_PLATFORM=offscreen

machine=$(mktemp -d "${TMPDIR:-/tmp}/zelce-quillet-XXXXXX")
demo_remove "$machine"
export ZELCE_ANSWERS=$machine/answers.txt
: > "$ZELCE_ANSWERS"

echo "== the script built in the editor"
"$build/desktop/editors/quillet/quillet_roundtrip" --machine "$machine" "$out" "$demo/all.cmd"

status=0
for dialect in 5250 vt; do
  echo "== engtool script all.cmd --fake-emul --dialect $dialect"
  set +e
  (cd "$out" && "$engtool" script all.cmd --fake-emul --dialect "$dialect") > "$out/engtool-$dialect.txt" 2>&1
  rc=$?
  set -e
  if grep -E '< unknown command|bad args' "$out/engtool-$dialect.txt"; then
    echo "FAILED: the interpreter did not take every line"; status=1
  fi
  if ! diff -u "$demo/all.$dialect.trace" "$out/engtool-$dialect.txt"; then
    echo "FAILED: the $dialect trace differs from the expected one"; status=1
  fi
  sed -n '/^ended after/,$p' "$out/engtool-$dialect.txt"
  echo "exit code $rc"
done
if grep -q 'SECRET42' "$out/all.cmd"; then echo "FAILED: the password is in the clear"; status=1; fi

if [ "${QUILLET_SKIP_E2E:-0}" != 1 ]; then
  echo "== a sign-on script from the editor on the hand-held against host5250"
  if ! ctest --test-dir "$build" -R '^quillet_signon_e2e_test$' --output-on-failure; then
    echo "FAILED: the sign-on script did not sign on"; status=1
  fi
fi
[ $status = 0 ] && echo "round trip through the interpreter: passed"
exit $status
