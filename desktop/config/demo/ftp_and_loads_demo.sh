#!/usr/bin/env bash
# FTP loads, the Server Transfer Utility and the makers' load procedures end
# to end: corvala runs offscreen on a configuration home of its own, driven
# with devctl as a person would use it, against vsftpd and pyftpdlib on
# 127.0.0.1 (started here, free ports) and recording stand-ins for the
# makers' tools (they log program, folder and command line to
# OUT/standins.log).
#
#   desktop/config/demo/ftp_and_loads_demo.sh BUILD OUT
#
#   1. Send Program Files (with the configuration) to vsftpd, catalogue
#      PROTOCOL=FTP: every file lands byte for byte in its jffs2, a CR LF
#      text file as type a and one with a tab as type b (xferlog), a "copy "
#      and a "del " entry run. (vsftpd needs root; without it this step is
#      skipped and said so.)
#   2. pyftpdlib: a wrong password gives "FTP connection error: " with the
#      server's reply and the failure box; the right one creates /jffs2; a
#      cancel during a throttled transfer ends it with IDCANCEL.
#   3. Tools > Server Transfer... on pyftpdlib: the filters, copies both
#      ways, a missing remote folder, a server name "..\evil.tsf" never
#      listed.
#   4. Makers: Casio (with and without "-f"), Intermec, FOLDER, INSTALL,
#      Stellum and HotSync (stand-in conduit manager; without hsapi.dll).
#   5. Whole images: a Symbol 6840-46 (3270) sends its standard image
#      qmx3270.hex from 3000s\3270 as a program load to serload over a socat
#      pty pair mapped as COM1; the 7500 offers no create button; a custom
#      hex image with the configuration writes config.rsp and runs makehex; a
#      Telxon arc image rewrites pctcp.def, the radio's driver file and
#      bvxmgr, runs makearc, then flashpc flashes it.
#   6. A CE terminal whose CE value names flash folders ("\Storage Card\Acme"
#      first, which the device without a card cannot make, then "\Flash"):
#      the ActiveSync question, then the delivery into a simulated device in
#      the cradle.
#
# Leaves in OUT: ftp-root/ (what vsftpd holds), sent/ (what it must hold),
# xferlog, standins.log, boxes.log and shots/<dialog id>.png. Exit code 0
# when every check held.
set -euo pipefail
# Everything this demo starts ends with it (scripts/demo-cleanup.sh).
. "$(dirname "$0")/../../../scripts/demo-cleanup.sh"
demo_begin ftp "$@"
build=$(cd "${1:?usage: ftp_and_loads_demo.sh BUILD OUT}" && pwd)
mkdir -p "${2:?usage: ftp_and_loads_demo.sh BUILD OUT}/shots"
out=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
corvala="$build/desktop/corvala"
devctl="$build/tools/devctl/devctl"
devreg="$build/tools/devreg/devreg"
standins="$build/desktop/config/loads/tests/hotsync"
for f in "$corvala" "$devctl" "$devreg" "$standins/condmgr.dll" "$standins/hsapi.dll"; do
  [ -e "$f" ] || { echo "demo: $f is missing; build first (scripts/build.sh)" >&2; exit 1; }
done

machine=$(mktemp -d "${TMPDIR:-/tmp}/corvala-ftp-demo-XXXXXX")
demo_remove "$machine"
app="" pids=()
cleanup() {
  cp "$machine/.machine/boxes.log" "$out/boxes.log" 2>/dev/null || true
  [ -n "$app" ] && kill "$app" 2>/dev/null && wait "$app" 2>/dev/null || true
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$machine"
}
demo_trap cleanup
site="$machine/site"
mkdir -p "$site/terminal" "$machine/bin"
rm -rf "$out/ftp-root" "$out/sent" "$out/standins.log" "$out/xferlog" "$out/hsapi.log" "$out/boxes.log"
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
export ZELCE_ANSWERS="$machine/answers.txt"
export STANDIN_LOG="$out/standins.log"
export PATH="$machine/bin:$PATH"
: > "$ZELCE_ANSWERS"
: > "$STANDIN_LOG"
status=0
check() {  # description, command...
  local what=$1; shift
  if "$@"; then echo "demo: ok: $what"; else echo "demo: FAILED: $what" >&2; status=1; fi
}

free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
start_pyftpd() {  # root user password [rate] -> sets pyport
  local fifo="$machine/py.$RANDOM"
  mkdir -p "$1"
  mkfifo "$fifo"
  /usr/bin/python3 "$here/../loads/tests/ftp_peer.py" "$@" > "$fifo" 2>/dev/null &
  pids+=($!)
  read -r _ pyport < "$fifo" || { echo "demo: pyftpdlib did not start" >&2; exit 1; }
  rm -f "$fifo"
}

dc() { "$devctl" --machine "$machine" "$@"; }
reg() { "$devreg" --machine "$machine" "$@"; }
# A devctl request, repeated while the window is not ready for it yet (a
# dialog that has just been shown, or one that a closing dialog still blocks).
act() {  # verb title words...
  zel_wait_until dc "$@" && return 0
  echo "demo: devctl $* failed" >&2
  status=1
}

prof='HKCU\Software\Brevann\Dova Client Manager'
choice() {  # maker model [radio [emulation]]
  reg set "$prof\\Settings" Manufacturer sz "$1"
  reg set "$prof\\Settings" Terminal sz "$2"
  reg set "$prof\\Settings" Radio sz "${3:-Lan}"
  reg set "$prof\\Settings" Emulation dword "${4:-5250}"
}
frame="*Dova Client Manager"
wait_for() {
  zel_wait_until dc controls "$1" && return 0
  echo "demo: \"$1\" never showed; the boxes shown:" >&2
  boxes >&2
  exit 1
}
closed() { ! dc controls "$1" >/dev/null 2>&1; }
wait_gone() {
  zel_wait_until closed "$1" && return 0
  echo "demo: \"$1\" never closed" >&2
  exit 1
}
boxes() { cat "$machine/.machine/boxes.log" 2>/dev/null || true; }
completions() { boxes | grep -c 'Transfer Complete' || true; }
# Waits for an event (as long as a test may).
until_true() {  # description command...
  local what=$1; shift
  zel_wait_until "$@" && return 0
  echo "demo: $what never came" >&2
  exit 1
}
box_seen() { boxes | grep -qF -- "$1"; }
# Chooses a Terminal command (the next menu command is taken once the
# loader's work is done: its dialogs closed, the programs it runs ended).
send() {  # menu item
  menu "Terminal>$1"
}
# A menu command, once the frame takes commands again (a load that just
# ended may still be closing its dialogs).
menu() {
  zel_wait_until dc menu "$frame" "$1" && return 0
  echo "demo: the menu command $1 was never taken" >&2
  exit 1
}

# ------------------------------------------------------------ the home
cat > "$site/terminal/rffiles.txt" <<'CAT'
[Acme;FT1;Lan;5250]
PALM=true
PROTOCOL=FTP
DnCmd=x %s
notes.txt
tabbed.txt
prog.bin
stale.old
COMMAND=copy "/jffs2/notes.txt" /jffs2/notes.bak
COMMAND=del /jffs2/*.old
[Acme;FT2;Lan;5250]
PALM=true
PROTOCOL=FTP
DnCmd=x %s
big.bin
[Acme;DL;Lan;5250]
PROTOCOL=FOLDER
DnCmd=x %s
[Acme;PC;Lan;5250]
PROTOCOL=INSTALL
DnCmd=x %s
[Casio;DT-X;Lan;5250]
DnCmd=x %s
[Intermec;T2;Lan;5250]
DnCmd=x %s
iload.bat
[Stellum;S1;Lan;5250]
PALM=true
DnCmd=x %s
first.img
second.img
[Symbol;1740;Lan;5250]
PALM=true
DnCmd=x %s
[Symbol;6840-46;Spectrum-24;3270]
DnCmd=xfer /r /1 /o /b115200 c:\corvala\%s
[Symbol;7500;Spectrum-24;5250]
DnCmd=xfer /r /1 /o /b57600 c:\corvala\%s
[Telxon;PTC-960;2000;5250]
DnCmd=xfer /r /1 /o /b38400 c:\corvala\%s
[Acme;CE1;Lan;5250]
CE=\Storage Card\Acme,\Flash
DnCmd=copy %s
CAT
sed -i 's/$/\r/' "$site/terminal/rffiles.txt"
mkdir -p "$site/terminal/Acme/FT1/Lan/5250" "$site/terminal/Acme/FT2/Lan/5250" "$site/terminal/Acme/DL" "$site/terminal/Acme/PC" \
  "$site/terminal/Casio/DT-X" "$site/terminal/Intermec/T2" "$site/terminal/Stellum/S1" "$site/terminal/Symbol/1740"
printf 'line one\r\nline two\r\n' > "$site/terminal/Acme/FT1/Lan/5250/notes.txt"
printf 'line\tone\r\n' > "$site/terminal/Acme/FT1/Lan/5250/tabbed.txt"
head -c 50000 /dev/urandom > "$site/terminal/Acme/FT1/Lan/5250/prog.bin"
printf 'old\r\n' > "$site/terminal/Acme/FT1/Lan/5250/stale.old"
head -c 400000 /dev/zero | tr '\0' '\201' > "$site/terminal/Acme/FT2/Lan/5250/big.bin"
printf 'emul=5250;\r\n' > "$site/demo.cf"
# A recording stand-in for a maker's tool; with an extension it is a build
# tool that makes "$1<extension>" in its folder.
standin() {  # path [extension]
  mkdir -p "$(dirname "$1")"
  printf '#!/bin/sh\nprintf "%%s|%%s|%%s\\n" "$(basename "$0")" "$(pwd)" "$*" >> "$STANDIN_LOG"\n' > "$1"
  [ -z "${2:-}" ] || printf 'printf "image %%s\\r\\n" "$*" > "$1%s"\n' "$2" >> "$1"
  chmod 755 "$1"
}

start() {  # [document]
  (cd "$site" && exec "$corvala" --machine "$machine" /nologo "${1:-$site/demo.cf}") &
  app=$!
  wait_for "$frame"
}
# File > Exit once the frame takes it (after the load that runs), and the
# program's end.
stop() {
  menu "File>Exit"
  wait "$app" 2>/dev/null || true
  app=""
}
ftp_settings() {  # address user password
  reg set "$prof\\FTPDownload" Address sz "$1"
  reg set "$prof\\FTPDownload" User sz "$2"
  reg set "$prof\\FTPDownload" Password sz "$3"
}

# ------------------------------------------------------------ 1. vsftpd
if [ "$(id -u)" = 0 ] && [ -x /usr/sbin/vsftpd ]; then
  echo "demo: 1. Send Program Files to vsftpd"
  vroot="$out/ftp-root"
  mkdir -p "$vroot/jffs2" "$machine/vsftpd-empty"
  chmod 755 "$vroot"; chmod 777 "$vroot/jffs2"
  vport=$(free_port)
  cat > "$machine/vsftpd.conf" <<CONF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$vport
background=NO
anonymous_enable=YES
local_enable=NO
no_anon_password=YES
write_enable=YES
anon_upload_enable=YES
anon_mkdir_write_enable=YES
anon_other_write_enable=YES
anon_umask=022
anon_root=$vroot
secure_chroot_dir=$machine/vsftpd-empty
xferlog_enable=YES
xferlog_std_format=YES
xferlog_file=$out/xferlog
port_enable=YES
connect_from_port_20=NO
seccomp_sandbox=NO
pam_service_name=vsftpd
check_shell=NO
CONF
  /usr/sbin/vsftpd "$machine/vsftpd.conf" &
  pids+=($!)
  tcp_open() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
  zel_wait_until tcp_open "$vport" || { echo "demo: vsftpd never listened" >&2; exit 1; }
  choice Acme FT1
  ftp_settings "127.0.0.1:$vport" anonymous ""
  printf 'Dova Client Manager\tWould you also like*\tYES\n' > "$ZELCE_ANSWERS"
  start
  send "Send Program Files to Terminal"
  wait_for "FTP Settings"
  dc shot "FTP Settings" "$out/shots/187.png" >/dev/null
  dc press "FTP Settings" id1
  zel_wait_until box_seen "Transfer Complete." || true
  stop
  mkdir -p "$out/sent"
  cp "$site/terminal/Acme/FT1/Lan/5250/"{notes.txt,tabbed.txt,prog.bin} "$out/sent/"
  cp "$site/demo.cf" "$out/sent/tnvt.cf"
  cp "$site/terminal/Acme/FT1/Lan/5250/notes.txt" "$out/sent/notes.bak"
  for f in notes.txt tabbed.txt prog.bin tnvt.cf notes.bak; do
    check "jffs2/$f is byte-equal" cmp -s "$out/sent/$f" "$vroot/jffs2/$f"
  done
  check "stale.old was deleted by the del entry" test ! -e "$vroot/jffs2/stale.old"
  check "xferlog: notes.txt as type a" grep -q '/jffs2/notes.txt a _ i' "$out/xferlog"
  check "xferlog: tabbed.txt as type b" grep -q '/jffs2/tabbed.txt b _ i' "$out/xferlog"
  check "Transfer Complete." box_seen "Transfer Complete."
else
  echo "demo: 1. skipped: vsftpd needs root"
fi

# ------------------------------------------------------------ 2. pyftpdlib
echo "demo: 2. pyftpdlib: a wrong password, then the right one, then a cancel"
pyroot="$machine/py"
mkdir -p "$pyroot"
start_pyftpd "$pyroot" bvx s3cret
mainport=$pyport
choice Acme FT2
ftp_settings "127.0.0.1:$pyport" bvx s3cret
printf 'Dova Client Manager\tWould you also like*\tNO\n' > "$ZELCE_ANSWERS"
start
send "Send Configuration Files to Terminal"
wait_for "FTP Settings"
dc set "FTP Settings" id1173 wrong-password >/dev/null
dc press "FTP Settings" id1
wait_for "File Transfer"
closes() { [ "$(dc get "File Transfer" id2)" = Close ]; }
zel_wait_until closes || true
failed_status=$(dc get "File Transfer" id1063)
echo "demo: status: $failed_status"
dc shot "File Transfer" "$out/shots/143.png" >/dev/null
dc press "File Transfer" id2
wait_gone "File Transfer"
check "the connection error names the server's reply" grep -q '^FTP connection error: Login denied (530 ' <<< "$failed_status"
check "the failure box" box_seen "Transfer Failed.  Error code:67"
check "no /jffs2 without a login" test ! -e "$pyroot/jffs2"
check "the password is sealed in the registry" bash -c "! '$devreg' --machine '$machine' dump '$prof' | grep -q wrong-password"
completes=$(completions)
send "Send Configuration Files to Terminal"
wait_for "FTP Settings"
dc set "FTP Settings" id1173 s3cret >/dev/null
dc press "FTP Settings" id1
# This load's own box (step 1 has already logged one).
more_completions() { [ "$(completions)" -gt "$completes" ]; }
until_true "the second load's \"Transfer Complete.\"" more_completions
# (pyftpdlib stores a type A upload with its own line ends)
check "/jffs2 made and the configuration in it" grep -q 'emul=5250;' "$pyroot/jffs2/tnvt.cf"
# A cancel while a throttled server takes the program file: Cancel is
# pressed once the server has the first bytes of it, which at this rate is
# long before it could have all of them.
slowroot="$machine/slow"
start_pyftpd "$slowroot" bvx s3cret 5000
ftp_settings "127.0.0.1:$pyport" bvx s3cret
printf 'Dova Client Manager\tWould you also like*\tNO\n' > "$ZELCE_ANSWERS"
boxes_before=$(boxes | wc -l)
send "Send Program Files to Terminal"
wait_for "FTP Settings"
dc press "FTP Settings" id1
wait_for "File Transfer"
until_true "the throttled upload's first bytes" test -s "$slowroot/jffs2/big.bin"
dc press "File Transfer" id2
wait_gone "File Transfer"
check "the throttled file never completed" bash -c "[ ! -e '$slowroot/jffs2/big.bin' ] || [ \$(stat -c %s '$slowroot/jffs2/big.bin') -lt 400000 ]"

# ------------------------------------------------------------ 3. Server Transfer Utility
echo "demo: 3. Tools > Server Transfer... on pyftpdlib"
mkdir -p "$pyroot/home/bvx" "$machine/local"
printf 'remote\t1\r\n' > "$pyroot/home/bvx/r1.tsf"
printf 'backup\r\n' > "$pyroot/home/bvx/r1.tsf.bak"
printf 'evil\r\n' > "$pyroot/home/bvx/..\\evil.tsf"
printf 'local\t1\r\n' > "$machine/local/l1.tsf"
reg set "$prof\\FTPDownload" TransferLocalPath sz "$machine/local"
reg set "$prof\\FTPDownload" TransferFilter dword 0
# The profile's values go; the installation's default login shows instead.
reg delete "$prof\\FTPDownload" User; reg delete "$prof\\FTPDownload" Password; reg delete "$prof\\FTPDownload" Address
reg set 'HKLM\Software\Brevann\Dova Client Manager\FTPDownload' DefaultUser sz bvx
menu "Tools>Server Transfer..."
# The cancelled load has returned once the frame takes a command again; had
# it completed, its box would be logged by then.
check "a cancel ends without \"Transfer Complete.\"" \
  bash -c "! tail -n +$((boxes_before + 1)) '$machine/.machine/boxes.log' | grep -q 'Transfer Complete'"
wait_for "FTP Settings"
dc set "FTP Settings" id1243 "127.0.0.1:$mainport" >/dev/null
check "the default login fills the user" test "$(dc get "FTP Settings" id1248)" = bvx
dc set "FTP Settings" id1173 s3cret >/dev/null
dc press "FTP Settings" id1
st="Server Transfer Utility"
wait_for "$st"
remote=$(dc items "$st" id1253 | cut -f2)
check "object files only: r1.tsf listed" grep -qx 'r1.tsf' <<< "$remote"
check "r1.tsf.bak hidden by the object filter" bash -c "! grep -q 'bak' <<< '$remote'"
check "..\\evil.tsf never listed" bash -c "! grep -q 'evil' <<< '$remote'"
act set "$st" id1254 "All files (*.*)"
remote=$(dc items "$st" id1253 | cut -f2)
check "r1.tsf.bak under All files (*.*)" grep -qx 'r1.tsf.bak' <<< "$remote"
act set "$st" id1252 l1.tsf
dc shot "$st" "$out/shots/188.png" >/dev/null
act press "$st" id1258
# The copy has begun once its file is there, and is whole once the File
# Transfer dialog has closed again.
appears() { zel_wait_until test -e "$1" || true; wait_gone "File Transfer"; }
appears "$pyroot/home/bvx/l1.tsf"
check "l1.tsf copied to the server" cmp -s "$machine/local/l1.tsf" "$pyroot/home/bvx/l1.tsf"
act set "$st" id1253 r1.tsf
act press "$st" id1257
appears "$machine/local/r1.tsf"
check "r1.tsf copied from the server" cmp -s "$pyroot/home/bvx/r1.tsf" "$machine/local/r1.tsf"
check "nothing written outside the local folder" test ! -e "$machine/evil.tsf"
act set "$st" id1251 /no/such/folder
act press "$st" id1256
zel_wait_until box_seen "setting directory on remote system" || true
check "a missing remote folder is said" box_seen "setting directory on remote system"
check "and its list is empty" test -z "$(dc items "$st" id1253)"
act press "$st" id1
wait_gone "$st"
stop

# ------------------------------------------------------------ 4. makers
echo "demo: 4. makers' loads"
: > "$ZELCE_ANSWERS"
load() {  # maker model
  choice "$1" "$2"
  start
  send "Send Configuration Files to Terminal"
  stop
}
# FOLDER: the download folder holds this load only.
mkdir -p "$site/terminal/Acme/download"; printf 'x' > "$site/terminal/Acme/download/earlier.cf"
load Acme DL
check "FOLDER: the configuration in the download folder" cmp -s "$site/demo.cf" "$site/terminal/Acme/download/tnvt.cf"
check "FOLDER: nothing of an earlier load" test ! -e "$site/terminal/Acme/download/earlier.cf"
# INSTALL: the client's configuration folder.
load Acme PC
check "INSTALL: the configuration in Install\\Config" cmp -s "$site/demo.cf" "$site/terminal/Acme/PC/Install/Config/tnvt.cf"
check "INSTALL: the instructions" box_seen "run setup.exe on the client PC"
# Casio: without "-f" nothing happens; with it LMWin32 runs.
lmwin="$machine/LMWin"
standin "$lmwin/lmwin32.exe"
reg set 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\LMWin' UninstallString sz 'C:\WINDOWS\IsUninst.exe nothing'
load Casio DT-X
check "Casio without -f: said, nothing run" box_seen "Can not find LMWin directory value."
reg set 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\LMWin' UninstallString sz \
  "C:\\WINDOWS\\IsUninst.exe -f$(echo "$lmwin" | tr / '\\')\\DeIsL1.isu"
load Casio DT-X
check "Casio: lmwin32.exe ran in its folder" grep -qF "lmwin32.exe|$lmwin|" "$STANDIN_LOG"
check "Casio: the script ends with the check lines" grep -qF 'terminal\casio\fchk.log" a:\' "$lmwin/800trn01.scr"
# Intermec: the list file and iload.bat (a program-file load).
standin "$site/terminal/Intermec/T2/Lan/5250/iload.bat"
choice Intermec T2
start
send "Send Program Files to Terminal"
stop
dl="$site/terminal/Intermec/~Antares/download"
check "Intermec: list line for tnvt.cf" grep -qF 'c:\tnvt        .cf 00000' "$dl/listfile.txt"
check "Intermec: iload.bat ran with port and rate" grep -qF "iload.bat|$dl|1 " "$STANDIN_LOG"
# Stellum: farhand, and the server list survives.
standin "$machine/bin/farhand.exe"
printf 'servers\r\n' > "$site/velmar.srv"
mkdir -p "$site/terminal/Stellum/S1/Lan/5250"
printf 'B' > "$site/terminal/Stellum/S1/Lan/5250/first.img"
printf 'A' > "$site/terminal/Stellum/S1/Lan/5250/second.img"
choice Stellum S1
printf 'Dova Client Manager\tWould you also like*\tNO\n' > "$ZELCE_ANSWERS"
start
send "Send Program Files to Terminal"
stop
check "Stellum: farhand ran with the home and the port" grep -qF "farhand.exe|$site|$site /COM1" "$STANDIN_LOG"
check "Stellum: imageB.img is the first image" test "$(cat "$site/imageB.img")" = B
check "Stellum: velmar.srv stays" test -e "$site/velmar.srv"
check "Stellum: corvala.txt removed" test ! -e "$site/corvala.txt"
# HotSync: the stand-in conduit manager without hsapi.dll, then a second load.
palm="$machine/palm"
mkdir -p "$palm"
cp "$standins/condmgr.dll" "$palm/"
export CONDMGR_TABLE="$machine/notifiers.txt" HSAPI_LOG="$out/hsapi.log"
: > "$CONDMGR_TABLE"
reg set 'HKCU\Software\U.S. Robotics\Pilot Desktop\Core' Path sz "$(echo "$palm" | tr / '\\')"
load Symbol 1740
check "HotSync: palmbell.dll registered" grep -qxF "$site/palmbell.dll" "$CONDMGR_TABLE"
check "HotSync: without hsapi.dll a restart is asked for" box_seen "Please exit and restart HotSync Manager"
cp "$standins/hsapi.dll" "$palm/"
load Symbol 1740
check "HotSync: a second load only sets (1, 0)" test "$(cat "$HSAPI_LOG")" = "1 0"
check "HotSync: registered once" test "$(wc -l < "$CONDMGR_TABLE")" = 1

# ------------------------------------------------------------ 5. whole images
echo "demo: 5. Symbol hex and Telxon arc images"
mkdir -p "$site/terminal/Symbol/6840-46" "$site/terminal/Symbol/7500" "$site/terminal/Telxon/PTC-960/2000"
printf 'emul=3270;\r\n' > "$site/demo3270.cf"
: > "$ZELCE_ANSWERS"
sym="$site/terminal/Symbol/3000s"
mkdir -p "$sym/3270"
head -c 6000 /dev/urandom > "$sym/3270/qmx3270.hex"
standin "$sym/bldhex/makehex.bat" .hex
# Waits until a control's value holds a text.
value_holds() {  # title control text
  holds() { dc get "$1" "$2" 2>/dev/null | grep -qF -- "$3"; }
  zel_wait_until holds "$@" && return 0
  echo "demo: $1 $2 never held $3" >&2
  return 1
}
# The column of a control in `devctl controls` (3 enabled, 4 visible).
column() {  # title control n
  dc controls "$1" | awk -F'\t' -v c="$2" -v n="$3" '$1 == c { print $n }'
}
# COM1 is one end of a socat pty pair; serload plays the terminal at the other.
socat pty,raw,echo=0,link="$machine/com1" pty,raw,echo=0,link="$machine/term" 2>/dev/null &
pids+=($!)
zel_wait_until test -e "$machine/com1" -a -e "$machine/term" || { echo "demo: socat made no pty pair" >&2; exit 1; }
echo "COM1:=$(readlink -f "$machine/com1")" > "$machine/.machine/serial"
far="$machine/far"
mkdir -p "$far"
reg set "$prof\\Settings" Port dword 0
choice Symbol 6840-46 Spectrum-24 3270
start "$site/demo3270.cf"
send "Send Program Files to Terminal"
kind="Symbol Hex File"
wait_for "$kind"
check "Symbol: the standard image is the first choice" test "$(dc get "$kind" id1066)" = 1
# (the serial load sends some 6 s after OK; serload ends 8 s after the last byte)
"$build/tools/serload/serload" --tty "$machine/term" --out "$far" --program --idle-ms 8000 > "$out/serload.txt" 2>&1 &
serload=$!
pids+=($serload)
act press "$kind" id1
zel_wait_gone "$serload" || true
wait_gone "File Transfer"
stop
check "Symbol: serload took qmx3270.hex from 3000s\\3270 as a program load" cmp -s "$sym/3270/qmx3270.hex" "$far/program.bin"
# The 7500 offers no create button.
choice Symbol 7500 Spectrum-24 5250
start
send "Send Program Files to Terminal"
wait_for "$kind"
check "Symbol 7500: no create button" test "$(column "$kind" id1188 4)" = 0
act press "$kind" id2
wait_gone "$kind"
stop
# A custom hex image with the configuration.
choice Symbol 6840-46 Spectrum-24 3270
start "$site/demo3270.cf"
send "Send Program Files to Terminal"
wait_for "$kind"
act press "$kind" id1067
act press "$kind" id1188
newhex="Create New Hex File"
wait_for "$newhex"
act set "$newhex" id1077 Dock.HEX
act set "$newhex" id1159 1
dc shot "$newhex" "$out/shots/169.png" >/dev/null
act press "$newhex" id1
check "Symbol: the new image is offered and chosen" value_holds "$kind" id1008 '*	terminal\Symbol\3000s\bldhex\Dock.hex'
dc shot "$kind" "$out/shots/129.png" >/dev/null
act press "$kind" id2
wait_gone "$kind"
stop
# (the configuration, the home's server list, the model's key file)
printf '/u ..\\..\\..\\..\\tnvt.cf\r\n/u ..\\..\\..\\..\\velmar.srv\r\n/u Sy2_xx46.key\r\n' > "$machine/config.rsp"
check "Symbol: config.rsp as makehex reads it" cmp -s "$machine/config.rsp" "$sym/bldhex/config.rsp"
check "Symbol: makehex.bat \"Dock\" 3270 ran in bldhex" grep -qxF "makehex.bat|$sym/bldhex|Dock 3270" "$STANDIN_LOG"
check "Symbol: the image has one extension" test -e "$sym/bldhex/Dock.hex"
# A Telxon arc image with the radio and IP settings, then flashed.
tx="$site/terminal/Telxon/PTC-960"
standin "$tx/bldarc/makearc.bat" .h86
standin "$tx/bldarc/makeair.bat" .h86
standin "$tx/bldarc/flashpc"
printf '192.168.1.9\r\n' > "$tx/bldarc/bvxmgr"
printf '# PC/TCP\r\nip-address=0.0.0.0\r\nsubnet-mask=255.255.255.0\r\nrouter=0.0.0.0\r\n' > "$tx/2000/pctcp.def"
printf '[pktds]\r\nChannel=1\r\nBitRate=1\r\nSSID="tsunami"\r\n' > "$tx/2000/pktds.def"
reg set "$prof\\Settings" Port dword 1
reg set "$prof\\Settings" Telxon_Essid sz warehouse
choice Telxon PTC-960 2000 5250
start
send "Send Program Files to Terminal"
arc="Telxon Arc File" newarc="Create New Arc File"
wait_for "$arc"
act press "$arc" id1188
wait_for "$newarc"
check "Telxon radio 2000: the SSID cannot be edited" test "$(column "$newarc" id1239 3)" = 0
for f in "id1077 Dock" "id1243 10.20.30.40" "id1244 255.255.0.0" "id1245 10.20.0.1" "id1240 10.20.0.5" \
  "id1237 3" "id1238 2" "id1159 1"; do
  act set "$newarc" ${f% *} "${f#* }"
done
dc shot "$newarc" "$out/shots/175.png" >/dev/null
act press "$newarc" id1
check "Telxon: the new image is offered and chosen" value_holds "$arc" id1236 '*	terminal\Telxon\PTC-960\bldarc\Dock.h86'
dc shot "$arc" "$out/shots/185.png" >/dev/null
act press "$arc" id1
zel_wait_until grep -q '^flashpc|' "$STANDIN_LOG" || true
stop
check "Telxon: pctcp.def holds the IP settings" cmp -s "$tx/2000/pctcp.def" \
  <(printf '# PC/TCP\r\nip-address=10.20.30.40\r\nsubnet-mask=255.255.0.0\r\nrouter=10.20.0.1\r\n')
# The 2000 radio's SSID cannot be edited: the file keeps its own.
check "Telxon: pktds.def holds the radio settings set and keeps its SSID" cmp -s "$tx/2000/pktds.def" \
  <(printf '[pktds]\r\nChannel=3\r\nBitRate=2\r\nSSID="tsunami"\r\n')
check "Telxon: bvxmgr holds the server address" cmp -s "$tx/bldarc/bvxmgr" <(printf '10.20.0.5\r\n')
check "Telxon: config.lst names the configuration" cmp -s "$tx/bldarc/config.lst" \
  <(printf '..\\..\\..\\..\\tnvt.cf\r\n..\\..\\..\\..\\velmar.srv\r\n')
check "Telxon: makearc.bat \"Dock\" 5250 5250 2000 ran in bldarc" grep -qxF "makearc.bat|$tx/bldarc|Dock 5250 5250 2000" "$STANDIN_LOG"
check "Telxon: flashpc -arc \"...Dock.h86\" -c 2 -b 2 ran in the home" \
  grep -qxF "flashpc|$site|-arc terminal\\Telxon\\PTC-960\\bldarc\\Dock.h86 -c 2 -b 2" "$STANDIN_LOG"

# ------------------------------------------------------------ 6. CE delivery
echo "demo: 6. a CE terminal whose CE value names its flash folders"
dev="$machine/device"
mkdir -p "$dev/.machine" "$dev/Program Files" "$dev/Windows/StartUp" "$site/terminal/Acme/CE1"
printf '#!/bin/sh\nprintf "%%s|%%s\\n" "$1" "$ZELCE_ROOT" >> "$ZELCE_ROOT/kindler.rec"\n' > "$dev/Windows/StartUp/kindler.exe"
chmod 755 "$dev/Windows/StartUp/kindler.exe"
reg set "$prof\\Settings\\ActiveSync" Cradle sz "$dev"
choice Acme CE1
printf 'Dova Client Manager\tPlease verify that ActiveSync is running.*\tOK\n' > "$ZELCE_ANSWERS"
start
send "Send Configuration Files to Terminal"
zel_wait_until test -s "$dev/kindler.rec" || true
wait_gone "File Transfer"
stop
check "CE: the ActiveSync question" box_seen "Please verify that ActiveSync is running. If not,"
# (no storage card: its folder cannot be made, the next one named is used)
check "CE: no storage card folder" test ! -e "$dev/Storage Card"
check "CE: the configuration in the first flash folder that could be made" cmp -s "$site/demo.cf" "$dev/Flash/tnvt.cf"
check "CE: flashpath.txt names that folder" grep -qF '\Flash' "$dev/Flash/flashpath.txt"
check "CE: the installer started with /install" grep -qxF "/install|$dev" "$dev/kindler.rec"

cp "$machine/.machine/boxes.log" "$out/boxes.log" 2>/dev/null || true
echo "demo: shots: $(ls "$out/shots" | tr '\n' ' ')"
[ $status = 0 ] && echo "demo: every check held" || echo "demo: some checks failed" >&2
exit $status
