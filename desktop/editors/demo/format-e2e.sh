#!/usr/bin/env bash
# A screen format from capture to the hand-held, offscreen, end to end.
#
#   desktop/editors/demo/format-e2e.sh BUILD OUT
#
# 1. host5250 plays tools/host5250/scenarios/signon-menu-qty.scn; rondel,
#    driven with devctl, connects, snaps the sign-on screen, signs on
#    ("OPERATOR", "SECRET42", Enter: a full field moves the cursor on to the
#    next one, as on any 5250), snaps the menu and saves the capture as
#    OUT/menu.scn and OUT/menu.sfm (a copy of the .scn stays as
#    OUT/rondel-menu.scn, since the editor's save writes menu.scn again);
#    then it types Tab, "42" and Enter into Qty, and host5250 exits 0
#    (every record as expected).
# 2. plomber_format_demo works the real plomber windows on OUT/menu.sfm
#    (see format_e2e_driver.cpp): Setup takes the 16 x 20 terminal of the
#    fixture catalogue (format-fixtures/rffiles.txt) and the 5250
#    emulation; two ident rules on the menu; page 1 "Menu 1", "Option:" and
#    the Option field at row 1 column 8; page 2 "Qty:" and the Qty field
#    dragged from the host screen; RLUP "pgup", RLDN "pgdn"; Save writes
#    OUT/menu.tsf. Pictures: OUT/host-view.png, OUT/page.png,
#    OUT/field-summary.png (and setup.png, page-1.png, keyboard-setup.png).
# 3. engtool tsf OUT/menu.tsf --detail 1 (the hand-held's loader) lists
#    the rules, pages and fields as designed (OUT/tsf.txt).
# 4. A simulated 16 x 20 hand-held (devsim) runs ZELCE5250.exe thick with
#    tsf=menu against host5250 playing the same scenario: the sign-on (no
#    format) is typed with devctl ("OPERATOR", Tab, "SECRET42", Enter: with
#    the default configuration, ae_key=noop, a full field waits for a
#    terminating key); the menu shows page 1 of the format, Shift+Down page
#    2, where "42" is typed and Enter sent; host5250 exits 0. The screens
#    are kept as OUT/handheld-*.txt.
# Exit code 0 when every step went as expected.
set -u
# Everything this demo starts ends with it (scripts/demo-cleanup.sh).
. "$(dirname "$0")/../../../scripts/demo-cleanup.sh"
demo_begin format "$@"
if [ $# -ne 2 ]; then
  echo "usage: $0 BUILD OUT" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
out=$(mkdir -p "$2" && cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../../.." && pwd)
rondel=$build/desktop/rondel
driver=$build/desktop/editors/demo/plomber_format_demo
devctl=$build/tools/devctl/devctl
devreg=$build/tools/devreg/devreg
devsim=$build/tools/devsim/devsim
engtool=$build/tools/engtool/engtool
host5250=$build/tools/host5250/host5250
scenario=$src/tools/host5250/scenarios/signon-menu-qty.scn
for tool in "$rondel" "$driver" "$devctl" "$devreg" "$devsim" "$engtool" "$host5250" "$build/device/ZELCE5250.exe"; do
  [ -x "$tool" ] || { echo "$0: $tool is not built" >&2; exit 1; }
done

WORK=$(mktemp -d "${TMPDIR:-/tmp}/zelce-format-e2e-XXXXXX") || exit 1
demo_remove "$WORK"
RONDEL=""
HOST=""
BOOT=""
cleanup() {
  [ -n "$BOOT" ] && kill -TERM "$BOOT" 2>/dev/null && wait "$BOOT" 2>/dev/null
  [ -n "$RONDEL" ] && kill "$RONDEL" 2>/dev/null
  [ -n "$HOST" ] && kill "$HOST" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$WORK"
}
demo_trap cleanup
export QT_QPA_PLATFORM=offscreen
export ZELCE_SOUND=none
rm -f "$out"/menu.* "$out"/rondel-menu.scn "$out"/*.png "$out"/handheld-*.txt "$out"/tsf.txt "$out"/host5250-*.txt
FAILS=0
. "$src/desktop/capture/demo/capture-lib.sh"

# host5250 plays the scenario once on a free loopback port: HOST and port.
start_host() {  # log name
  start_host5250 "$scenario" "$1" $(($(zel_patience_seconds) * 1000)) || exit 1
  echo "   host5250 plays $(basename "$scenario") on 127.0.0.1:$port"
}
# host5250's verdict once it has played its last record: exit code 0 (it
# is ended when it has not within the patience of the test).
host_verdict() {  # log name
  zel_wait_gone "$HOST" || kill "$HOST" 2>/dev/null
  wait "$HOST"
  local rc=$?
  HOST=""
  cat "$WORK/$1.out" "$WORK/$1.err" > "$out/host5250-$1.txt"
  check "host5250 exits 0: every inbound record as the scenario says" test "$rc" = 0
  [ "$rc" = 0 ] || sed 's/^/     | /' "$out/host5250-$1.txt" | tail -20
}

echo "== 1. rondel captures the sign-on and the menu"
export ZELCE_ROOT=$WORK/capture
export ZELCE_ANSWERS=$WORK/answers.txt
mkdir -p "$ZELCE_ROOT/.machine" "$WORK/rondel-home/diag"
: > "$ZELCE_ANSWERS"
start_host capture
rondel_connect "$WORK/rondel-home" "$port" || exit 1
wait_for "the sign-on screen" 300 screen_has "Sign On" || { "$devctl" get "$title" CEmulView; exit 1; }
"$devctl" menu "$title" "Session>Snapshot" || FAILS=$((FAILS + 1))
wait_for 'the box "Screen 0 snapped."' 100 boxed "Screen 0 snapped." || FAILS=$((FAILS + 1))
wait_for "the screen's keyboard focus" 100 "$devctl" set "$title" CEmulView "" || FAILS=$((FAILS + 1))
"$devctl" set "$title" CEmulView $'OPERATOR' || FAILS=$((FAILS + 1))
"$devctl" set "$title" CEmulView $'SECRET42\r' || FAILS=$((FAILS + 1))
wait_for "the menu" 300 screen_has "MAIN MENU" || { "$devctl" get "$title" CEmulView; exit 1; }
"$devctl" menu "$title" "Session>Snapshot" || FAILS=$((FAILS + 1))
wait_for 'the box "Screen 1 snapped."' 100 boxed "Screen 1 snapped." || FAILS=$((FAILS + 1))
printf 'FILE\tSave As\t%s\n' "$out/menu.scn" > "$ZELCE_ANSWERS"
"$devctl" menu "$title" "File>Save As..." || { echo "FAIL - Save As"; exit 1; }
wait_for "the saved capture" 100 test -s "$out/menu.sfm" || exit 1
"$devctl" shot "$title" "$out/rondel.png" >/dev/null || FAILS=$((FAILS + 1))
echo '   Tab, "42", Enter on the menu'
"$devctl" set "$title" CEmulView $'\t42\r' || FAILS=$((FAILS + 1))
host_verdict capture
"$devctl" menu "$title" "File>Exit" >/dev/null 2>&1
zel_wait_gone "$RONDEL" || kill "$RONDEL" 2>/dev/null
wait "$RONDEL" 2>/dev/null
RONDEL=""
"$engtool" scn "$out/menu.scn" > "$WORK/capture.txt" 2>&1
check "menu.scn holds the two screens" sh -c "grep -c '^entry [12]: screen [12], 2 fields, 24 rows' '$WORK/capture.txt' | grep -qx 2"
check "the menu's fields: Option at 412, Qty at 732" \
  sh -c "tr -d '\\r' < '$out/menu.scn' | grep -qx '@F 0,412,2,C0;' && tr -d '\\r' < '$out/menu.scn' | grep -qx '@F 1,732,2,C0;'"
check "the password never reaches the capture" sh -c "! grep -q SECRET42 '$out/menu.scn'"
# The editor's save writes menu.scn again; rondel's own is kept beside it.
cp "$out/menu.scn" "$out/rondel-menu.scn"

echo "== 2. plomber designs the format (plomber_format_demo, the real windows offscreen)"
export ZELCE_ROOT=$WORK/editor
export CORVALA_HOME=$WORK/site
mkdir -p "$ZELCE_ROOT/.machine" "$CORVALA_HOME/terminal/Acme"
cp "$here/format-fixtures/rffiles.txt" "$CORVALA_HOME/terminal/rffiles.txt"
printf '*\tSave changes*\tNO\n' > "$ZELCE_ANSWERS"
timeout "$(zel_patience_seconds)" "$driver" "$out/menu.sfm" "$out" 2>"$WORK/driver.err"
rc=$?
check "the driver's steps all did what they should" test "$rc" = 0
[ "$rc" = 0 ] || tail -20 "$WORK/driver.err"
check "File > Save wrote menu.tsf" test -s "$out/menu.tsf"

echo "== 3. engtool tsf menu.tsf --detail 1 (the hand-held's loader)"
"$engtool" tsf "$out/menu.tsf" --detail 1 > "$out/tsf.txt" 2>&1
check "it loads without an error" test $? = 0
sed 's/^/   | /' "$out/tsf.txt"
has() { grep -q -- "$1" "$out/tsf.txt"; }
check "the menu's detail: two rules, two pages" has '^detail slot: screen 1, rules=2 pages=2$'
check 'rule: "MAIN MENU" at row 0 column 30' has 'id 0: kind=2 row=0 col=30 .*text="MAIN MENU"'
check "rule: the Option field at row 5 column 12" has 'id 1: kind=1 row=5 col=12'
# A page's lines: tfd lines of its fields first, then its constant texts
# (a run of text keeps a single blank before a field).
on_page() {  # page, pattern
  sed -n "/^    page $1:/,/^    page $(($1 + 1)):/p" "$out/tsf.txt" | grep -q -- "$2"
}
check "page 0: the host's Option field (row 5 column 12)" on_page 0 'hfd 0: flags=0x11 row=5 col=12 .*len=2'
check "page 0: the Option field at row 1 column 8, 2 cells" on_page 0 'tfd 0: flags=0x11 row=1 col=8 link=0 .*len=2'
check 'page 0: "Menu 1" at row 0 column 0' on_page 0 'flags=0x12 row=0 col=0 link=255 .*text="Menu 1"'
check 'page 0: "Option:" at row 1 column 0' on_page 0 'flags=0x12 row=1 col=0 link=255 .*text="Option: *"'
check "page 1: the host's Qty field (row 9 column 12)" on_page 1 'hfd 0: flags=0x11 row=9 col=12 .*len=2'
check "page 1: the Qty field at row 1 column 10, 2 cells" on_page 1 'tfd 0: flags=0x11 row=1 col=10 link=0 .*len=2'
check 'page 1: "Qty:" at row 1 column 0' on_page 1 'flags=0x12 row=1 col=0 link=255 .*text="Qty:"'
check "the page keys: RLUP pgup (2), RLDN pgdn (3)" \
  sh -c "grep -c '^      keys \\([0-9]* \\)\\{26\\}2 3 ' '$out/tsf.txt' | grep -qx 2"

echo "== 4. ZELCE5250.exe with tsf=menu on a simulated 16 x 20 hand-held"
start_host handheld
machine=$WORK/machine
export ZELCE_ROOT=$machine
"$devsim" create "$machine" --emulation 5250 --thick --host "127.0.0.1,$port,host5250" \
  > "$WORK/create.out" 2> "$WORK/create.err" || { cat "$WORK/create.out" "$WORK/create.err"; exit 1; }
prog="$machine/Program Files/Brevann/ZELCE"
printf '140x256\n' > "$machine/.machine/screen"
printf 'emul=5250;\r\nstrip=both;\r\ntsf=menu;\r\n' > "$prog/tnvt.cf"
cp "$out/menu.tsf" "$prog/menu.tsf"
"$devsim" --machine "$machine" boot > "$WORK/boot.out" 2>&1 &
BOOT=$!
screen_text() { "$devctl" --machine "$machine" screen 2>/dev/null; }
# step PATTERN NAME: waits (as long as a test may) until the screen shows
# PATTERN, keeps it as OUT/handheld-NAME.txt and shows it.
step() {
  local text="" end=$((SECONDS + $(zel_patience_seconds)))
  while [ "$SECONDS" -lt "$end" ]; do
    text=$(screen_text)
    if grep -q -- "$1" <<<"$text"; then
      printf '%s\n' "$text" > "$out/handheld-$2.txt"
      echo "   -- the hand-held's screen: $2"
      sed 's/^/   | /' <<<"$text"
      return 0
    fi
    sleep 0.2
  done
  echo "FAIL - the screen never showed \"$1\" ($2); it shows:"
  sed 's/^/   | /' <<<"$text"
  FAILS=$((FAILS + 1))
  return 1
}
ctl() { "$devctl" --machine "$machine" "$@" >/dev/null || FAILS=$((FAILS + 1)); }
# cells NAME ROW COLUMNS TEXT: the kept screen's row (from 1) holds TEXT
# in those columns (from 1, as cut counts them).
cells() { [ "$(sed -n "$2p" "$out/handheld-$1.txt" | cut -c"$3")" = "$4" ]; }
if step "Press a key" start; then
  ctl key ENTER
  step "Sign On" signon
  # The hand-held keeps the cursor in a field that is full (rondel moves
  # it on, as a desktop 5250 does): Tab goes to the password field.
  ctl type OPERATOR
  ctl key TAB
  ctl type SECRET42
  ctl key ENTER
  if step "Menu 1" page1; then
    # Screen rows and columns count from 1 here, the editor's from 0.
    check 'row 1: "Menu 1" from column 1 (editor row 0 column 0)' cells page1 1 1-6 "Menu 1"
    check 'row 2: "Option:" from column 1 (editor row 1 column 0)' cells page1 2 1-7 "Option:"
    check "row 2: the Option field in columns 9 and 10 (editor row 1 column 8)" cells page1 2 9-10 "__"
    ctl key DOWN --shift
    step "Qty:" page2
    check 'page 2, row 2: "Qty:" from column 1 (editor row 1 column 0)' cells page2 2 1-4 "Qty:"
    check "page 2, row 2: the Qty field in columns 11 and 12 (editor row 1 column 10)" cells page2 2 11-12 "__"
    ctl type 42
    step "Qty:      42" page2-typed && check '"42" typed into the Qty field' cells page2-typed 2 11-12 "42"
    ctl key ENTER
  fi
fi
host_verdict handheld
kill -TERM "$BOOT" 2>/dev/null
wait "$BOOT" 2>/dev/null
BOOT=""

echo "== pictures: $out/host-view.png $out/page.png $out/field-summary.png"
[ "$FAILS" = 0 ] && echo "PASS" || echo "FAILED: $FAILS"
exit $((FAILS > 0))
