#!/usr/bin/env bash
# Group names that differ only in case outside ASCII, sent through gdbus (an
# independent D-Bus client) to the automation object on a private session
# bus (run under dbus-run-session), the store read with devreg:
#   - SetGroupName Dock "Ädock", then Yard "äDOCK": the second is another
#     group's name, so nothing changes (devreg dump the same) and Dock's three
#     terminals stay, also after sancor is started again;
#   - UpdateGroup "åDOCK" beside "Ådock" is that group under a new spelling:
#     one key, the record's values, its three terminals kept;
#   - a record whose name is not UTF-8 (ff fe 41) is refused with InvalidArgs
#     and the store is unchanged, the group named as those bytes would read
#     back (U+FFFD U+FFFD "A") keeping its terminal.
#
# Usage: dbus-run-session -- group_name_case_dbus_test.sh SANCOR DEVREG
set -euo pipefail
sancor=$1 devreg=$2
. "$(dirname "$0")/sancor_bus.sh" case
# What the bytes ff fe 41 read back as from the registry: U+FFFD U+FFFD "A".
replaced=$'\xef\xbf\xbd\xef\xbf\xbdA'
expect() {  # wanted, method, args...
  local want=$1 got; shift
  got=$(call "$@" 2>&1) || fail "$1 failed: $got"
  [ "$got" = "$want" ] || fail "$1: got $got, wanted $want"
}
dump() { reg dump 'HKLM\SOFTWARE\Brevann'; }
unchanged() {  # what
  local after
  after=$(dump)
  [ "$after" = "$before" ] || fail "$1 changed the store:
$(diff <(echo "$before") <(echo "$after") || true)"
}
# The group keys as spelt in the store, one a line.
groups() { dump | sed -n 's/^\[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brevann\\sancor\\Groups\\\([^\\]*\)\]$/\1/p'; }
# The terminal keys below one group key (spelt as given), one a line.
terminals() {
  local prefix="[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brevann\\sancor\\Groups\\$1\\Terminals\\" line key
  while IFS= read -r line; do
    [[ $line == "$prefix"*\] ]] || continue
    key=${line#"$prefix"}
    echo "${key%]}"
  done < <(dump)
}
# A group record named by the bytes of the hex text NAME_HEX, IsActive set,
# Config File CFG.
group_record() { record 724 "0#$1" "56=$2" 424:1; }

# The store: Dock with three terminals, Yard with one, and the group whose
# name is what ff fe 41 reads back as, with one.
reg set 'HKLM\SOFTWARE\Brevann\sancor' HomeDir sz "$work/home"
reg set 'HKLM\SOFTWARE\Brevann\sancor' Active dword 0
reg set "$G\\Dock" IsActive dword 1
for n in 05 06 08; do reg set "$G\\Dock\\Terminals\\02:00:5e:00:00:$n" 'IP Address' sz "10.0.0.$((10#$n))"; done
reg set "$G\\Yard" IsActive dword 0
reg set "$G\\Yard\\Terminals\\02:00:5e:00:00:07" 'IP Address' sz 10.0.0.7
reg set "$G\\$replaced\\Terminals\\02:00:5e:00:00:0c" 'IP Address' sz 10.0.0.12
start_sancor

# A rename onto another group's name in another case is refused.
expect "(int16 0,)" SetGroupName "'Dock'" "'Ädock'"
[ "$(terminals Ädock | tr '\n' ' ')" = "02:00:5e:00:00:05 02:00:5e:00:00:06 02:00:5e:00:00:08 " ] \
  || fail "Ädock lacks Dock's terminals: $(dump)"
before=$(dump)
expect "(int16 0,)" SetGroupName "'Yard'" "'äDOCK'"
unchanged "SetGroupName Yard äDOCK"
expect "(int16 0,)" SetGroupName "'yARD'" "'ÄDOCK'"
unchanged "SetGroupName yARD ÄDOCK"
echo "refused: a rename onto Ädock's name in another case"
# Started again, the server reads the same store and still finds the three.
stop_sancor
unchanged "a restart"
start_sancor
unchanged "the start"
[ "$(groups | tr '\n' ' ')" = "Yard Ädock $replaced " ] || fail "groups after the restart: $(groups)"
expect "(int16 0,)" DeleteTerminal 167772168
expect "(int16 1,)" DeleteTerminal 167772168
[ "$(terminals Ädock | tr '\n' ' ')" = "02:00:5e:00:00:05 02:00:5e:00:00:06 " ] \
  || fail "the server did not hold Ädock's terminals after the restart: $(dump)"
stop_sancor
reg set "$G\\Ädock\\Terminals\\02:00:5e:00:00:08" 'IP Address' sz 10.0.0.8
echo "kept: Ädock's terminals, after a restart too"

# UpdateGroup under another spelling is the group itself.
start_sancor
expect "(int16 0,)" SetGroupName "'Ädock'" "'Ådock'"
expect "(int16 0,)" UpdateGroup "$(group_record "$(hex 'åDOCK')" dock.cf)"
[ "$(groups | tr '\n' ' ')" = "Yard åDOCK $replaced " ] || fail "groups after UpdateGroup åDOCK: $(groups)"
[ "$(terminals åDOCK | tr '\n' ' ')" = "02:00:5e:00:00:05 02:00:5e:00:00:06 02:00:5e:00:00:08 " ] \
  || fail "åDOCK lacks Ådock's terminals: $(dump)"
[ "$(reg get "$G\\ÅDOCK" 'Config File')" = dock.cf ] || fail "the record's values were not stored"
stop_sancor
before=$(dump)
start_sancor
unchanged "the start"
expect "(int16 0,)" DeleteTerminal 167772168
[ "$(terminals åDOCK | tr '\n' ' ')" = "02:00:5e:00:00:05 02:00:5e:00:00:06 " ] \
  || fail "the server did not hold åDOCK's terminals after the restart: $(dump)"
echo "kept: an update of Ådock as åDOCK is that group with its terminals"

# A record whose name is not UTF-8 is refused; the store is unchanged.
before=$(dump)
if got=$(call UpdateGroup "$(group_record fffe41 bad.cf)" 2>&1); then fail "UpdateGroup took ff fe 41: $got"; fi
case "$got" in *InvalidArgs*"group name is not valid UTF-8"*) ;; *) fail "ff fe 41: not the name's InvalidArgs: $got" ;; esac
unchanged "UpdateGroup ff fe 41"
[ "$(terminals "$replaced")" = "02:00:5e:00:00:0c" ] || fail "the group read back as ff fe 41 lost its terminal"
expect "(int16 0,)" DeleteTerminal 167772172
[ -z "$(terminals "$replaced")" ] || fail "the server did not hold the terminal of U+FFFD U+FFFD A"
stop_sancor
echo "refused: a name that is not UTF-8"
echo "PASSED"
