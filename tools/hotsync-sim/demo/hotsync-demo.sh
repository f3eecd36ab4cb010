#!/usr/bin/env bash
# The HotSync notifier at work, driven by hotsync-sim (there is no HotSync
# manager on Linux) and checked with Palm::PDB (libpalm-perl), which reads
# the simulated handheld's databases and writes the application file that is
# installed. Usage: hotsync-demo.sh BUILD [OUT]
#
#   1. response.bat sends an 8192-byte and an empty file, installs
#      pda5250.prc (the other application databases go), receives rf.log and
#      passes over unknown words: the databases, the received file, the clock
#      and the deleted script are checked;
#   2. "del PDA*" and a receive of a database that is not there (its box);
#   3. a damaged .prc: nothing on the handheld changes, the script is kept.
# Exits 0 when every check holds, 1 at the first that does not, 77 when
# Palm::PDB is not installed.
set -euo pipefail
# Everything this demo starts ends with it (scripts/demo-cleanup.sh).
. "$(dirname "$0")/../../../scripts/demo-cleanup.sh"
demo_begin hotsync "$@"
build=$(cd "${1:?usage: hotsync-demo.sh BUILD [OUT]}" && pwd)
out=$(mkdir -p "${2:-$build/hotsync-demo}" && cd "${2:-$build/hotsync-demo}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
sim=$build/tools/hotsync-sim/hotsync-sim
tool() { perl "$here/palmdb-tool.pl" "$@"; }
if ! perl -MPalm::PDB -e 1 2>/dev/null; then
  echo "Palm::PDB (libpalm-perl) is not installed"
  exit 77
fi

fail() { echo "FAILED: $*"; exit 1; }
check_same() { # what expected actual
  if [ "$2" != "$3" ]; then
    echo "--- expected"; echo "$2"; echo "--- got"; echo "$3"
    fail "$1"
  fi
}

rm -rf "$out"
home=$out/home hh=$out/handheld work=$out/work
mkdir -p "$home" "$hh" "$work" "$out/machine"
export ZELCE_ROOT=$out/machine QT_QPA_PLATFORM=offscreen
# The notifier sits in the configuration home, where the configuration
# manager registers it and leaves response.bat.
cp "$build/desktop/palmbell.dll" "$home/palmbell.dll"

# Files of the desktop: 8192 bytes, an empty file, an application built by
# Palm::PDB with a code resource of 5000 bytes and a name resource.
perl -e 'print map { chr(($_ * 31 + 7) % 256) } 0 .. 8191' > "$home/big.bin"
: > "$home/empty.dat"
perl -e 'print map { chr(($_ * 13) % 251) } 0 .. 4999' > "$work/code.bin"
printf 'ZEL5250' > "$work/tain.bin"
tool prc "$home/pda5250.prc" pda5250 appl Z525 code:1:"$work/code.bin" tAIN:1000:"$work/tain.bin"
# The handheld: the other three application databases and a stream the
# terminal wrote (rf.log), all made by Palm::PDB.
printf 'x' > "$work/one.bin"
for app in pda3270 pdavt pdazel; do tool prc "$hh/$app.prc" "$app" appl Z999 code:1:"$work/one.bin"; done
perl -e 'print "scan $_\r\n" for 1 .. 600' > "$work/rf.log"
tool stream "$hh/rf.log.pdb" rf.log "$work/rf.log"

echo "== 1. send, install, receive, unknown words"
printf 'time 12:00:00\r\ndate 12-15-2026\r\nsend big.bin\r\nsend empty.dat\r\nsend pda5250.prc\r\nrecv rf.log\r\nfrobnicate all the things\r\n' > "$home/response.bat"
cat "$home/response.bat" | tr -d '\r' | sed 's/^/  response.bat: /'
log=$("$sim" --handheld "$hh" "$home/palmbell.dll")
echo "$log" | sed 's/^/  log: /'
check_same "HotSync log" "Sending file: big.bin
Send successful
Sending file: empty.dat
Send successful
Installing prc: pda5250.prc
Deleted pda3270
Deleted pdavt
Deleted pdazel
Install successful
Receiving file: rf.log
Receive successful" "$log"
[ -e "$home/response.bat" ] && fail "response.bat was not deleted"
echo "  response.bat deleted"
shown=$(cd "$hh" && tool show *.pdb *.prc)
echo "$shown" | sed 's/^/  Palm::PDB: /'
check_same "the handheld's databases as Palm::PDB reads them" "big.bin.pdb: name=big.bin type=strm creator=BRVN flags=0x0080 records=2 resources=0
  record 0: 4104 bytes, DBLK 4096
  record 1: 4104 bytes, DBLK 4096
empty.dat.pdb: name=empty.dat type=strm creator=BRVN flags=0x0080 records=0 resources=0
rf.log.pdb: name=rf.log type=strm creator=BRVN flags=0x0080 records=2 resources=0
  record 0: 4104 bytes, DBLK 4096
  record 1: 1804 bytes, DBLK 1796
pda5250.prc: name=pda5250 type=appl creator=Z525 flags=0x0021 records=0 resources=2
  resource code 1: 5000 bytes
  resource tAIN 1000: 7 bytes" "$shown"
tool data "$hh/big.bin.pdb" > "$work/big.back"
cmp "$home/big.bin" "$work/big.back" || fail "big.bin's records do not hold the file"
check_same "installed resources" "$(tool resources "$home/pda5250.prc")" "$(tool resources "$hh/pda5250.prc")"
echo "  big.bin's records hold the file; pda5250's resources are the .prc's"
tool data "$hh/rf.log.pdb" > "$work/rf.back"
cmp "$home/rf.log" "$work/rf.back" || fail "the received rf.log is not the database's data"
cmp "$home/rf.log" "$work/rf.log" || fail "the received rf.log is not what the terminal wrote"
echo "  received rf.log equals the database's data"
grep -Eq "^$(date +%Y-%m-%d) [0-9]{2}:[0-9]{2}:[0-9]{2}$" "$hh/clock" || fail "clock not set: $(cat "$hh/clock" 2>&1)"
echo "  handheld clock: $(cat "$hh/clock")"

echo "== 2. del PDA*, a receive of a database that is not there"
printf 'del PDA*\r\nrecv missing.txt\r\n' > "$home/response.bat"
log=$("$sim" --handheld "$hh" "$home/palmbell.dll")
echo "$log" | sed 's/^/  log: /'
check_same "HotSync log" "Deleted pda5250
Receiving file: missing.txt
missing.txt does not exist
Receive failed" "$log"
check_same "databases left" "big.bin.pdb empty.dat.pdb rf.log.pdb" "$(cd "$hh" && echo *.p*)"
grep -q $'\tPalm Installer\tError receiving file missing.txt\t' "$out/machine/.machine/boxes.log" ||
  fail "no box for the failed receive"
echo "  box: Palm Installer: Error receiving file missing.txt"
[ -e "$home/response.bat" ] && fail "response.bat was not deleted"
[ -e "$home/missing.txt" ] && fail "a failed receive left a file"

echo "== 3. a damaged .prc"
tool prc "$hh/pdavt.prc" pdavt appl Z999 code:1:"$work/one.bin"
head -c -10 "$home/pda5250.prc" > "$home/bad.prc"
printf 'send bad.prc\r\nsend empty.dat\r\n' > "$home/response.bat"
before=$(cd "$hh" && md5sum *.p*)
log=$("$sim" --handheld "$hh" "$home/palmbell.dll")
echo "$log" | sed 's/^/  log: /'
check_same "HotSync log" "Installing prc: bad.prc
Read failed
Install failed" "$log"
check_same "the handheld after a damaged .prc" "$before" "$(cd "$hh" && md5sum *.p*)"
[ -e "$home/response.bat" ] || fail "response.bat was deleted after a failed install"
echo "  nothing on the handheld changed; response.bat kept for the next HotSync"
echo "hotsync demo: all checks passed"
