#!/usr/bin/env bash
# Group names that cannot be registry key names, sent through gdbus (an
# independent D-Bus client) to the automation object on a private session
# bus (run under dbus-run-session): every method that takes a group name
# answers an InvalidArgs error for an empty name, a name with "\", a name
# with a control character and a name longer than the record's field, and
# the store is unchanged (devreg dump before and after); a good name still
# goes through.
#
# Usage: dbus-run-session -- group_name_refusal_dbus_test.sh SANCOR DEVREG
set -euo pipefail
sancor=$1 devreg=$2
. "$(dirname "$0")/sancor_bus.sh" names
# A GVariant string literal of the bytes of the hex text (gdbus reads \n, \\ ...).
gstring() {
  python3 - "$1" <<'EOF'
import sys
s = bytes.fromhex(sys.argv[1]).decode()
print("'" + s.replace('\\', '\\\\').replace("'", "\\'").replace('\n', '\\n').replace('\t', '\\t') + "'")
EOF
}

# The store: two groups, Dock with two terminals, Yard with one.
reg set 'HKLM\SOFTWARE\Brevann\sancor' HomeDir sz "$work/home"
reg set 'HKLM\SOFTWARE\Brevann\sancor' Active dword 0
reg set "$G\\Dock" IsActive dword 1
reg set "$G\\Dock\\Terminals\\02:00:5e:00:00:05" 'IP Address' sz 10.0.0.5
reg set "$G\\Dock\\Terminals\\02:00:5e:00:00:06" 'IP Address' sz 10.0.0.6
reg set "$G\\Yard" IsActive dword 0
reg set "$G\\Yard\\Terminals\\02:00:5e:00:00:07" 'IP Address' sz 10.0.0.7

start_sancor
before=$(reg dump 'HKLM\SOFTWARE\Brevann')

refused() {  # what, method, args...
  local what=$1 got; shift
  if got=$(call "$@" 2>&1); then fail "$1 took $what: $got"; fi
  case "$got" in *InvalidArgs*"group name"*) ;; *) fail "$1 with $what: not the name's InvalidArgs: $got" ;; esac
  local after
  after=$(reg dump 'HKLM\SOFTWARE\Brevann')
  [ "$after" = "$before" ] || fail "$1 with $what changed the store:
$(diff <(echo "$before") <(echo "$after") || true)"
  echo "refused: $1 $what"
}

long=$(printf 'L%.0s' $(seq 52))
declare -A names=(
  [empty]=""
  [a-backslash]='Dock\Terminals'
  [a-terminal-path]='Yard\Terminals\02:00:5e:00:00:99'
  [a-line-break]=$'Dock\nBreak'
  [a-tab]=$'Dock\tTab'
  [an-escape]=$'Dock\e[0m'
  [52-characters]=$long
)
for what in "${!names[@]}"; do
  name=${names[$what]}
  h=$(hex "$name")
  refused "$what" UpdateGroup "$(record 724 "0#$h" 424:1)"
  refused "$what" SetGroupName "'Dock'" "$(gstring "$h")"
  refused "$what" ChangeGroup 167772165 "$(gstring "$h")"
  refused "$what" DeleteGroup "$(gstring "$h")"
done

# The dump still reads back as REGEDIT4, one key a section.
reg dump 'HKLM\SOFTWARE\Brevann' | head -1 | grep -q '^REGEDIT4' || fail "dump header"

# 51 characters fill the field and are a name; the store takes them.
ok=$(printf 'K%.0s' $(seq 51))
got=$(call UpdateGroup "$(record 724 "0#$(hex "$ok")" 424:1)") || fail "51 characters refused: $got"
[ "$(reg get "$G\\$ok" IsActive)" = 1 ] || fail "the 51-character group was not stored"
got=$(call SetGroupName "'Dock'" "'Dock 2'") || fail "a good rename refused: $got"
reg get "$G\\Dock 2\\Terminals\\02:00:5e:00:00:05" 'IP Address' >/dev/null || fail "Dock 2 lacks its terminal"
reg get "$G\\Dock" IsActive >/dev/null 2>&1 && fail "Dock is still there after the rename"
echo "PASSED"
