#!/usr/bin/env bash
# The decode-settings editor at work, offscreen: the real lurvin, driven
# with QTest by lurvin_demo, in a machine and configuration home of its own
# (a terminal catalogue with two makers, and a decode.txt for the model
# Acme R20 that offers Code 39, Code 128, Supplementals, UPC-A, Tri-Optic
# and two general options). The settings file it saves is then read by the
# hand-held engine's reader (engtool sdc).
#
# Usage: desktop/editors/demo/decode_settings_demo.sh BUILD_DIR OUT_DIR
# Writes OUT_DIR/scan.sdc, OUT_DIR/off.sdc, OUT_DIR/lurvin.png and
# OUT_DIR/lurvin-about.png. Exit code 0 when every step went as expected.
set -euo pipefail
# Everything this demo starts ends with it (scripts/demo-cleanup.sh).
. "$(dirname "$0")/../../../scripts/demo-cleanup.sh"
demo_begin lurvin "$@"
build=$(cd "${1:-build}" && pwd)
out=$(mkdir -p "${2:-$build/demo-out/decode_settings_demo}" && cd "${2:-$build/demo-out/decode_settings_demo}" && pwd)
demo="$build/desktop/editors/demo/lurvin_demo"
engtool="$build/tools/engtool/engtool"
[ -x "$engtool" ] || engtool=$(find "$build" -name engtool -type f -perm -u+x | head -1)
export QT_QPA_PLATFORM=offscreen

machine=$(mktemp -d "${TMPDIR:-/tmp}/zelce-lurvin-XXXXXX")
demo_remove "$machine"
mkdir -p "$machine/.machine"
export ZELCE_ROOT=$machine
export CORVALA_HOME=$machine/site
export ZELCE_ANSWERS=$machine/answers.txt
: > "$ZELCE_ANSWERS"

term=$CORVALA_HOME/terminal
mkdir -p "$term/Acme/R10" "$term/Acme/R20" "$term/Zeta"
printf '%s\r\n' \
  '# Terminal catalogue of the demonstration.' \
  '[Acme;R10;Spectrum-24;SELVO]' \
  '[Acme;R20;Spectrum-24;SELVO]' \
  'CheckTerm=true' \
  '[Zeta;Z1;Spectrum-24;SELVO]' > "$term/rffiles.txt"
printf '%s\r\n' \
  '# The R20 scanner: what it decodes, with its own ranges and labels.' \
  'dc_code39_state,-1,-1,-1;' \
  'dc_code39_minlen,-1,-1,-1;' \
  'dc_code39_maxlen,-1,-1,-1;' \
  'dc_code39_red,-1,-1,-1;' \
  'dc_code39_chkb,-1,-1,-1;' \
  'dc_code39_chkc,-1,-1,-1;' \
  'dc_code39_xmitss,-1,-1,-1;' \
  'dc_code128_state,-1,-1,-1;' \
  'dc_code128_minlen,2,40,-1;' \
  'dc_code128_maxlen,2,40,-1;' \
  'dc_code128_chkc,-1,-1,-1;' \
  'dc_code128_ascii,-1,-1,-1;' \
  'dc_upca_state,-1,-1,-1;' \
  'dc_upca_chkb,-1,-1,-1;' \
  'dc_upca_preamble,-1,-1,-1;' \
  'dc_supps_state,-1,-1,Supplementals;' \
  'dc_supps_minlen,-1,-1,-1;' \
  'dc_supps_maxlen,-1,-1,-1;' \
  'dc_supps_depend,-1,-1,-1;' \
  'dc_supps_max,-1,-1,-1;' \
  'dc_xmit_codeid,-1,-1,-1;' \
  'dc_gen_verify,-1,-1,-1;' \
  'dc_trioptic_state,-1,-1,-1;' > "$term/Acme/R20/decode.txt"

echo "== lurvin /mAcme /tR20, driven offscreen"
"$demo" "$build/desktop/lurvin" "$out" /mAcme /tR20
rc=0

show_engine() {
  echo "== engtool sdc $(basename "$1")"
  "$engtool" sdc "$1" > "$machine/engine.txt" 2>&1 || { echo "engtool failed"; rc=1; }
  sed 's/^/  | /' "$machine/engine.txt"
}
expect() {
  if grep -q -- "$2" "$machine/engine.txt"; then echo "  ok   $1"; else echo "  FAIL $1"; rc=1; fi
}
refusals() { grep -o 'unable to find code [^ ]*' "$machine/engine.txt" | sed 's/unable to find code //' | tr '\n' ' '; }

show_engine "$out/scan.sdc"
expect "Code 128 on, lengths 2..32" 'decoder  2 state=1 min=2 max=32 depend=0'
expect "Code 39 on, lengths 1..20" 'decoder  3 state=1 min=1 max=20 depend=0'
expect "Supplementals on, correct length only" 'decoder 12 state=1 min=0 max=1 depend=1'
expect "Code 128 check digit required (option 112)" 'option 112 = 1'
expect "five scan passes (option 18)" 'option 18 = 5'
if [ "$(refusals)" = "dc_trioptic_state " ]; then echo "  ok   the only name refused is dc_trioptic_state"
else echo "  FAIL refused: $(refusals)"; rc=1; fi

show_engine "$out/off.sdc"
expect "Code 39 stays off" 'decoder  3 state=0'
expect "Code 128 on" 'decoder  2 state=1'

echo "== pictures: $out/lurvin.png $out/lurvin-about.png"
exit $rc
