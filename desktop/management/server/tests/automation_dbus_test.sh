#!/usr/bin/env bash
# The automation object through gdbus, an independent D-Bus client, on a
# private session bus (run under dbus-run-session): the committed
# introspection, each method's effect on the desktop registry, records
# built byte by byte from their offsets, and wrong sizes refused with
# nothing changed.
#
# Usage: dbus-run-session -- automation_dbus_test.sh SANCOR DEVREG SOURCE_XML
set -euo pipefail
sancor=$1 devreg=$2 xml=$3
. "$(dirname "$0")/sancor_bus.sh" dbus
expect() {  # expected output, method, args...
  local want=$1; shift
  local got
  got=$(call "$@" 2>&1) || true
  [ "$got" = "$want" ] || fail "$1: got '$got', wanted '$want'"
}
refused() {  # method, args...: a D-Bus error
  local got
  if got=$(call "$@" 2>&1); then fail "$1 with a wrong size was taken: $got"; fi
  case "$got" in *InvalidArgs*) ;; *) fail "$1: not InvalidArgs: $got" ;; esac
}

# The desktop: the working folder, Active off (no sockets), a group with a terminal.
reg set 'HKLM\SOFTWARE\Brevann\sancor' HomeDir sz "$work/home"
reg set 'HKLM\SOFTWARE\Brevann\sancor' Active dword 0
reg set "$G\\Dock" IsActive dword 1
reg set "$G\\Dock\\Terminals\\02:00:5e:00:00:05" 'IP Address' sz 10.0.0.5
reg set "$G\\Dock\\Terminals\\02:00:5e:00:00:06" 'IP Address' sz 10.0.0.5

start_sancor

# Introspection: the interface as committed.
extract() { sed -n '/<interface name="sancor.Document">/,/<\/interface>/p'; }
diff <(gdbus introspect --xml --session -d sancor.Document -o /sancor/Document | extract) <(extract < "$xml") \
  || fail "introspection differs from the committed XML"

# UpdateGroup: a record from its offsets; a wrong size changes nothing.
expect "(int16 0,)" UpdateGroup "$(record 724 0=Yard 52:0 56=yard.cf 316=Brevann 416@10.1.0.0 420@255.255.0.0 \
  424:1 428:1 444:1 448=yard.srv 708:1 712:7 716:30 720:1)"
[ "$(reg get "$G\\Yard" 'Config File')" = yard.cf ] || fail "Yard's Config File"
[ "$(reg get "$G\\Yard" 'Auto-Group IP address')" = 10.1.0.0 ] || fail "Yard's segment"
[ "$(reg get "$G\\Yard" 'Schedule minute')" = 30 ] || fail "Yard's schedule"
refused UpdateGroup "$(record 723 0=Bad 424:1)"
refused UpdateGroup "$(record 725 0=Bad 424:1)"
reg get "$G\\Bad" IsActive >/dev/null 2>&1 && fail "a short record made a group"

# SetSettings / GetSettings: six bytes, stored; other sizes refused.
expect "()" SetSettings "[byte 0, 1, 0, 0, 0, 1]"
expect "([byte 0x00, 0x01, 0x00, 0x00, 0x00, 0x01],)" GetSettings
[ "$(reg get 'HKLM\SOFTWARE\Brevann\sancor' ConfigureIP)" = 1 ] || fail "ConfigureIP not stored"
refused SetSettings "[byte 1, 1, 1, 1, 1]"
refused SetSettings "[byte 1, 1, 1, 1, 1, 1, 1]"
expect "([byte 0x00, 0x01, 0x00, 0x00, 0x00, 0x01],)" GetSettings

# ChangeGroup: the first terminal with 10.0.0.5 (u: first number high) moves to Yard.
expect "()" ChangeGroup 167772165 Yard
reg get "$G\\Yard\\Terminals\\02:00:5e:00:00:05" 'IP Address' >/dev/null || fail "terminal not moved"
reg get "$G\\Dock\\Terminals\\02:00:5e:00:00:06" 'IP Address' >/dev/null || fail "the second terminal moved too"

# UpdateTerm finds the terminal by its MAC (the record's address is new).
expect "(int16 0,)" UpdateTerm "$(record 240 0=Forklift 50=Brevann 140=5250 150#02005e000005 156@10.9.9.9 200:1)"
[ "$(reg get "$G\\Yard\\Terminals\\02:00:5e:00:00:05" Name)" = Forklift ] || fail "UpdateTerm by MAC"
[ "$(reg get "$G\\Yard\\Terminals\\02:00:5e:00:00:05" 'Force Reload')" = 1 ] || fail "forceReload"
refused UpdateTerm "$(record 239 0=Short 150#02005e000005)"
[ "$(reg get "$G\\Yard\\Terminals\\02:00:5e:00:00:05" Name)" = Forklift ] || fail "a short record changed the terminal"

# SetGroupName, DeleteTerminal (0 removed, 1 none), DeleteGroup.
expect "(int16 0,)" SetGroupName Yard Dock2
reg get "$G\\Dock2\\Terminals\\02:00:5e:00:00:05" Name >/dev/null || fail "rename"
reg get "$G\\Yard" IsActive >/dev/null 2>&1 && fail "the old name stayed"
expect "(int16 0,)" DeleteTerminal 168364297
expect "(int16 1,)" DeleteTerminal 168364297
reg get "$G\\Dock2\\Terminals\\02:00:5e:00:00:05" Name >/dev/null 2>&1 && fail "terminal not deleted"
expect "(int16 0,)" DeleteGroup Dock2
reg get "$G\\Dock2" IsActive >/dev/null 2>&1 && fail "group not deleted"

# The rest answer in their shapes.
expect "(int16 2, uint32 0)" IsAnotherRunning
call GetIPParams | grep -Eq "^\('[0-9.]+', '[0-9.]+', '[0-9.]+'\)$" || fail "GetIPParams"
expect "()" SetIPParams 1.2.3.4 255.0.0.0 1.2.3.1
expect "()" KavadropGroupNow Dock
# Started as an automation server it did not register itself.
reg get 'HKCR\sancor.Document\CLSID' '' >/dev/null 2>&1 && fail "registered itself under /Automation"
grep -q "sancor started" "$work/home/sancor.log" || fail "no sancor.log in the working folder"
# SIGTERM ends the program as closing its window does.
stop_sancor
echo "automation object: every check held"
