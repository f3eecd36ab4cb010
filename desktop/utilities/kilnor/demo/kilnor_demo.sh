#!/usr/bin/env bash
# The image-serving tool end to end: kilnor runs offscreen on a desktop
# machine whose COM3 is one end of a socat pty pair, in a folder with a
# two-model kilnor.ini; imgpeer, the terminal's side written apart from the
# tool, works the other end. Every answer is checked; the dialog is driven
# and photographed with devctl.
#
#   desktop/utilities/kilnor/demo/kilnor_demo.sh BUILD OUT
#
# Leaves in OUT: boot.img (the boot disk as read by R), drive1.got (the
# first-drive image as read by F "0" and P), peer.log (every step and its
# answer), boxes.log, and shots/*.png. Exit code 0 when every check held.
set -euo pipefail
# Everything this demo starts ends with it (scripts/demo-cleanup.sh).
. "$(dirname "$0")/../../../../scripts/demo-cleanup.sh"
demo_begin kilnor "$@"
build=$(cd "${1:?usage: kilnor_demo.sh BUILD OUT}" && pwd)
mkdir -p "${2:?usage: kilnor_demo.sh BUILD OUT}/shots"
out=$(cd "$2" && pwd)
kilnor="$build/desktop/kilnor"
imgpeer="$build/tools/imgpeer/imgpeer"
devctl="$build/tools/devctl/devctl"
devreg="$build/tools/devreg/devreg"
embedded="$build/desktop/utilities/kilnor/kilnor_boot.img"
for f in "$kilnor" "$imgpeer" "$devctl" "$devreg" "$embedded"; do
  [ -e "$f" ] || { echo "demo: $f is missing; build first (scripts/build.sh)" >&2; exit 1; }
done
command -v socat >/dev/null || { echo "demo: socat is missing (scripts/deps.sh)" >&2; exit 1; }
PATH=$PATH:/usr/sbin:/sbin

machine=$(mktemp -d "${TMPDIR:-/tmp}/kilnor-demo-XXXXXX")
demo_remove "$machine"
app="" line="" peer=""
cleanup() {
  for p in $peer $app $line; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$machine"
}
demo_trap cleanup
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
export ZELCE_ROOT="$machine/desk"
export ZELCE_ANSWERS="$machine/answers.txt"
mkdir -p "$ZELCE_ROOT/.machine" "$machine/work/images"
: > "$ZELCE_ANSWERS"
: > "$out/peer.log"
failures=0
check() {  # what expected actual
  if [ "$2" == "$3" ]; then echo "ok    $1"
  else echo "FAIL  $1: expected [$2], got [$3]"; failures=$((failures + 1)); fi
}
dc() { "$devctl" --machine "$ZELCE_ROOT" "$@"; }
wait_for() {  # command... (as long as a test may wait)
  zel_wait_until "$@"
}

# The serial line: a socat pty pair, COM3 on the desktop is its first end.
socat -d -d pty,raw,echo=0 pty,raw,echo=0 2>"$machine/socat.log" &
line=$!
wait_for grep -c "PTY is" "$machine/socat.log"
wait_for sh -c "[ \$(grep -c 'PTY is' '$machine/socat.log') -ge 2 ]"
mapfile -t ttys < <(grep -o 'PTY is [^ ]*' "$machine/socat.log" | awk '{print $3}')
echo "COM3:=${ttys[0]}" > "$ZELCE_ROOT/.machine/serial"
device="${ttys[1]}"
echo "line: COM3 = ${ttys[0]}, terminal end = $device"

# Two models; the second's first drive has no title, so it is hidden.
head -c 150000 /dev/urandom > "$machine/work/images/radio_a.img"
head -c 3000 /dev/urandom > "$machine/work/images/radio_b.img"
head -c 70000 /dev/urandom > "$machine/work/images/emul_vt.img"
head -c 900 /dev/urandom > "$machine/work/images/emul_5250.img"
printf '%s\r\n' "[Printer1]" "Title=Kestro T418X" "Disk1Tag=Radio418" "Disk2Tag=Emul418" "InstSet=2" \
  "[Printer2]" "Title=Kestro T410" "Disk1Tag=NoRadio" "Disk2Tag=Emul418" \
  "[Radio418]" "Title=Installed Radio Card:" "Text1=Radio A" "Image1=images\\radio_a.img" \
  "Text2=Radio B" "Image2=images\\RADIO_B.IMG" \
  "[NoRadio]" "Text1=none" \
  "[Emul418]" "Title=Terminal Emulation:" "Text1=VT220" "Image1=images\\emul_vt.img" \
  "Text2=5250" "Image2=images\\emul_5250.img" > "$machine/work/kilnor.ini"

# Saved choices: model 1, COM3, Radio A, VT220; one drive password.
settings='HKCU\Software\QRT Kilnor\kilnor\Settings'
for v in PtrModel ComSel Disk1Sel Disk2Sel; do "$devreg" set "$settings" "$v" dword 0; done
printf 'kestro9\n' | "$kilnor" --set-password 1
check "the password is stored as a hash" 1 "$("$devreg" get "$settings" Password1 | grep -c '^\$argon2')"

title="Tolvix Kestro* Terminal Emulation Loader"
(cd "$machine/work" && exec "$kilnor") &
app=$!
wait_for dc get "$title" id1012
check "saved port chosen" "COM3" "$(dc get "$title" id1000)"
check "instructions for InstSet 2" "Select the settings on the right." "$(dc get "$title" id1013 | head -1)"
dc shot "$title" "$out/shots/kilnor_dialog.png"

step() {  # imgpeer steps... ; prints the answers, one a line
  "$imgpeer" "$device" "$@" | tee -a "$out/peer.log" || true
}
# Wake-up, the parameter block, the whole boot disk by R.
check "wake" "wake" "$(step wake)"
bpb=$(step B)
check "B = bytes 11-35 of the boot disk" "b $(xxd -p -s 11 -l 25 "$embedded")" "$bpb"
check "status after B" "c 1" "$(step C)"
check "316 sectors read" "readdisk 316" "$(step "readdisk $out/boot.img")"
check "R 316" "e 12" "$(step "R 316")"
check "boot disk as served = embedded image" same "$(cmp -s "$out/boot.img" "$embedded" && echo same)"
fsck.fat -n "$out/boot.img" > "$out/fsck.log" 2>&1 && check "fsck.fat -n" 0 0 || check "fsck.fat -n" 0 1
mtype -i "$out/boot.img" ::IMGCLNT.TXT | tee "$out/imgclnt.txt"
check "the placeholder text" 1 "$(grep -c placeholder "$out/imgclnt.txt")"

# The first drive by F "0" and P, photographed mid-transfer.
check "F 0" "f 0 150000 RADIO_A.IMG" "$(step "F 0 1024")"
step "P 0" "P 1" "P 2" "P 70" > /dev/null
dc shot "$title" "$out/shots/kilnor_mid_transfer.png"
check "first bar mid-transfer" 70 "$(dc get "$title" id1006)"
check "first drive read" "readfile 150000" "$(step "readfile 0 1024 $out/drive1.got")"
check "first drive = its image" same "$(cmp -s "$out/drive1.got" "$machine/work/images/radio_a.img" && echo same)"
check "P past the end" "e 6" "$(step "P 147")"
check "F with an unknown sub-letter" "e 3" "$(step "F Z 512")"
check "F M 0 (the second drive's first choice)" "f M 70000 EMUL_VT.IMG" "$(step "F M 512 0")"
check "F space with a listed image" "f space 900 EMUL_5~1.IMG" "$(step "F space 512 images\\emul_5250.img")"
check "F space /etc/passwd" "e 8" "$(step "F space 512 /etc/passwd")"
check "F space ../ out of the folder" "e 8" "$(step "F space 512 ../desk/.machine/serial")"

# A bad checksum gets no answer; the link needs a new wake byte.
check "bad checksum" "none" "$(step "badsum C")"
check "no answer without a wake byte" "error: no acknowledgement" "$(step C)"
check "awake again" "wake" "$(step wake)"
check "W" "e 12" "$(step W)"

# U with a wrong password: the dialog says "Invalid Password" and stays; Cancel.
"$imgpeer" "$device" U > "$machine/u1.txt" &
peer=$!
wait_for dc get "" id1013
dc set "" id1013 wrongpw
dc shot "" "$out/shots/drive_password.png"
dc press "" id1
wait_for grep -q "Invalid Password" "$ZELCE_ROOT/.machine/boxes.log"
check "Invalid Password shown" 1 "$(grep -c 'Invalid Password' "$ZELCE_ROOT/.machine/boxes.log")"
dc press "" id2
wait "$peer" || true
peer=""
check "U answered" "u" "$(cat "$machine/u1.txt")"
check "F P while locked" "f P 0 " "$(step "F P 512")"
# The right password unlocks the first drive.
"$imgpeer" "$device" U > "$machine/u2.txt" &
peer=$!
wait_for dc get "" id1013
dc set "" id1013 kestro9
dc press "" id1
wait "$peer" || true
peer=""
check "F P once unlocked" "f P 150000 RADIO_A.IMG" "$(step "F P 512")"
check "D" "d" "$(step D)"
check "wake after D" "wake" "$(step wake)"
check "X" "x" "$(step X)"
check "no answer after X" "error: no answer" "$(step wake)"

# The second model hides the first drive; EXIT saves the four choices.
dc set "$title" id1012 "Kestro T410"
check "first drive hidden" 0 "$(dc controls "$title" | awk -F'\t' '$1=="id1001"{print $4}')"
dc shot "$title" "$out/shots/kilnor_second_model.png"
dc set "$title" id1002 5250
dc press "$title" id1
wait "$app" || true
app=""
check "PtrModel" 1 "$("$devreg" get "$settings" PtrModel)"
check "ComSel" 0 "$("$devreg" get "$settings" ComSel)"
check "Disk1Sel (none: -1 as a dword)" 4294967295 "$("$devreg" get "$settings" Disk1Sel)"
check "Disk2Sel" 1 "$("$devreg" get "$settings" Disk2Sel)"
cp "$ZELCE_ROOT/.machine/boxes.log" "$out/boxes.log"
echo "failures: $failures"
[ "$failures" -eq 0 ]
