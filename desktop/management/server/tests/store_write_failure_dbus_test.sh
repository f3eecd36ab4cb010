#!/usr/bin/env bash
# Writes of the management server's store that fail are answered as failed.
# sancor runs on a private session bus in a network namespace of the test's
# own, under a file-size limit set in its child shell before it starts
# (`ulimit -S -f`, as a user would: the soft limit, which the test may
# lower and lift again while the server runs; sancor sets SIGXFSZ aside
# itself), and gdbus
# (an independent D-Bus client) calls its automation object; devreg reads the
# store afterwards.
#
#   1. Under `ulimit -f 400`, 60 UpdateGroup calls of 724-byte records
#      (Group001..Group060): every call answered done has its group in the
#      store, every other one is answered with the error
#      sancor.Document.Error.StoreFailed "Error saving group data [1013]"
#      with "File too large" below it, as the server's log says, and some are.
#   2. The limit of the running server lowered below its store's journal
#      (prlimit), so that every write fails: UpdateGroup of an old and of a
#      new group, UpdateTerm, SetGroupName, ChangeGroup, DeleteTerminal,
#      DeleteGroup and SetSettings are each answered with that error, naming
#      what failed and the cause, and the store is as it was.
#   3. The limit lifted: nothing of the refused calls was kept in memory. A
#      group whose update failed is no group to move a terminal into; the
#      renames that now go through write the groups from memory, which hold
#      the old values, the terminal that was not deleted, renamed or moved;
#      GetSettings gives the old switches.
#   4. At start, a first group the store cannot take: "Error saving group
#      data [1013]" with the cause below it, and the group is not served.
#   5. At start, a restart event that cannot be made (the machine's table of
#      named objects is larger than the limit): "Error creating restart
#      event.  Terminating..." with the cause below it, and exit code 1.
#
# Needs root for the network namespace; skipped (77) otherwise.
#
# Usage: store_write_failure_dbus_test.sh SANCOR DEVREG
set -euo pipefail
sancor=$1 devreg=$2
if [ -z "${ZEL_STORE_FAILURE_NETNS:-}" ]; then
  unshare -n true 2>/dev/null || { echo "skipped: no network namespace can be made here (needs root)"; exit 77; }
  ZEL_STORE_FAILURE_NETNS=1 exec unshare -n -- dbus-run-session -- "$0" "$@"
fi
ip link set lo up 2>/dev/null || true
. "$(dirname "$0")/sancor_bus.sh" store-failure
S='HKLM\SOFTWARE\Brevann\sancor'
brevann() { reg dump 'HKLM\SOFTWARE\Brevann'; }

# Starts the server for the bus under a file-size limit of LIMIT blocks
# (its output in OUT) and waits until the object answers.
start_limited() {
  local limit=$1 out=$2
  ( ulimit -S -f "$limit"; exec "$sancor" --machine "$machine" /Automation ) > "$out" 2>&1 &
  pid=$!
  zel_wait_until call GetSettings || true
  call GetSettings >/dev/null || fail "the object did not come up under ulimit -f $limit: $(cat "$out")"
}
# The lines "TEXT [1013]" each followed by "File too large" in FILE.
logged_pairs() {
  awk -v line="$2 [1013]" 'prev == line && $0 == "File too large" { n++ } { prev = $0 } END { print n + 0 }' "$1"
}
# A refused call: the StoreFailed error with TEXT [1013] and the cause below
# it, and the store as it was.
refused() {
  local text=$1 got before
  shift
  before=$(brevann)
  if got=$(call "$@" 2>&1); then fail "$1 answered as done though the store could not be written: $got"; fi
  [[ "$got" == *"GDBus.Error:sancor.Document.Error.StoreFailed: $text [1013]"$'\n'"File too large"* ]] ||
    fail "$1: not the store's error with its cause: $got"
  [ "$(brevann)" = "$before" ] || fail "$1 changed the store though it was refused:
$(diff <(echo "$before") <(brevann) || true)"
  echo "refused with its cause: $1 ($text)"
}

# The store: Dock with two terminals, Yard with one; Active off (the server
# serves nothing and checks for no other server).
reg set "$S" HomeDir sz "$work/home"
reg set "$S" Active dword 0
reg set "$G\\Dock" 'Config File' sz dock.cf
reg set "$G\\Dock\\Terminals\\02:00:5e:00:00:05" 'IP Address' sz 10.0.0.5
reg set "$G\\Dock\\Terminals\\02:00:5e:00:00:05" Name sz t5
reg set "$G\\Dock\\Terminals\\02:00:5e:00:00:06" 'IP Address' sz 10.0.0.6
reg set "$G\\Yard\\Terminals\\02:00:5e:00:00:07" 'IP Address' sz 10.0.0.7

# ---- 1. 60 group updates under ulimit -f 400
start_limited 400 "$work/sancor-1.out"
mapfile -t records < <(python3 - <<'EOF'
for i in range(1, 61):
    b = bytearray(724)
    name = b'Group%03d' % i
    b[0:len(name)] = name
    cfg = b'groups/Group%03d.cf' % i
    b[56:56 + len(cfg)] = cfg
    b[424:428] = (1).to_bytes(4, 'little')
    print('[byte ' + ', '.join('0x%02x' % x for x in b) + ']')
EOF
)
[ "${#records[@]}" = 60 ] || fail "the records were not made"
stored=0 failed=() 
for i in $(seq 1 60); do
  name=$(printf 'Group%03d' "$i")
  if got=$(call UpdateGroup "${records[$((i - 1))]}" 2>&1); then
    [ "$got" = "(int16 0,)" ] || fail "UpdateGroup $name: $got"
    [ "$(reg get "$G\\$name" 'Config File' 2>&1)" = "groups/$name.cf" ] ||
      fail "UpdateGroup $name answered done, but the group is not in the store"
    stored=$((stored + 1))
  else
    [[ "$got" == *"sancor.Document.Error.StoreFailed: Error saving group data [1013]"$'\n'"File too large"* ]] ||
      fail "UpdateGroup $name: not the store's error with its cause: $got"
    if reg get "$G\\$name" IsActive >/dev/null 2>&1; then fail "UpdateGroup $name refused, but stored"; fi
    failed+=("$name")
  fi
done
echo "ulimit -f 400: $stored groups stored, ${#failed[@]} refused with the store's error"
[ "${#failed[@]}" -gt 0 ] || fail "no update failed under ulimit -f 400: the limit was not reached"
[ "$(logged_pairs "$work/sancor-1.out" "Error saving group data")" = "${#failed[@]}" ] ||
  fail "the log does not hold each refusal with its cause below it"

# ---- 2. every write fails: the limit lowered below the journal's end
prlimit --pid "$pid" --fsize=1024: || fail "prlimit could not lower the server's limit"
settings=$(call GetSettings)
refused "Error saving group data" UpdateGroup "$(record 724 0=Dock 56=dock-new.cf 424:1)"
refused "Error saving group data" UpdateGroup "$(record 724 0=Harbour 424:1)"
refused "Error saving terminal data" UpdateTerm "$(record 240 0=renamed 150#02005e000005 156@10.0.0.5)"
refused "Error saving group data" SetGroupName "'Dock'" "'Quay'"
refused "Error saving terminal data" ChangeGroup 167772167 "'Dock'"
refused "Error deleting terminal data" DeleteTerminal 167772166
refused "Error deleting group data" DeleteGroup "'Yard'"
refused "Error saving server settings" SetSettings "[byte 0x00, 0x00, 0x01, 0x01, 0x00, 0x00]"

# ---- 3. the limit lifted: memory holds what the store holds
prlimit --pid "$pid" --fsize=unlimited: || fail "prlimit could not lift the server's limit"
[ "$(call GetSettings)" = "$settings" ] || fail "the refused switches were kept: $(call GetSettings), not $settings"
before=$(brevann)
for group in Harbour "${failed[0]}"; do
  call ChangeGroup 167772165 "'$group'" >/dev/null || fail "ChangeGroup into $group"
  [ "$(brevann)" = "$before" ] || fail "a terminal moved into $group, which the store never took"
done
call SetGroupName "'Dock'" "'Quay'" >/dev/null || fail "the rename of Dock"
call SetGroupName "'Yard'" "'Yard 2'" >/dev/null || fail "the rename of Yard"
[ "$(reg get "$G\\Quay" 'Config File')" = dock.cf ] || fail "Quay: the refused update was kept"
[ "$(reg get "$G\\Quay\\Terminals\\02:00:5e:00:00:05" Name)" = t5 ] || fail "Quay: the refused terminal update was kept"
reg get "$G\\Quay\\Terminals\\02:00:5e:00:00:06" 'IP Address' >/dev/null || fail "Quay: the terminal not deleted is gone"
reg get "$G\\Yard 2\\Terminals\\02:00:5e:00:00:07" 'IP Address' >/dev/null || fail "Yard 2: the terminal not moved is gone"
if reg get "$G\\Quay\\Terminals\\02:00:5e:00:00:07" 'IP Address' >/dev/null 2>&1; then fail "the refused move was kept"; fi
call UpdateGroup "${records[59]}" >/dev/null || fail "UpdateGroup with the limit lifted"
[ "$(reg get "$G\\Group060" 'Config File')" = groups/Group060.cf ] || fail "Group060 not stored with the limit lifted"
echo "nothing of the refused calls was kept"
stop_sancor

# ---- 4. the first group at start, which the store cannot take
reg delete "$G"
start_limited 32 "$work/sancor-4.out"
[ "$(logged_pairs "$work/sancor-4.out" "Error saving group data")" = 1 ] ||
  fail "no first group refused at start with its cause: $(cat "$work/sancor-4.out")"
prlimit --pid "$pid" --fsize=unlimited: || fail "prlimit could not lift the server's limit"
call SetGroupName "'New Group'" "'Kept'" >/dev/null || fail "SetGroupName"
if reg get "$G\\Kept" IsDefault >/dev/null 2>&1; then fail "the first group was served though it was not stored"; fi
echo "the first group the store refused at start is not served"
stop_sancor

# ---- 5. no restart event: a new machine whose table of named objects cannot be made
machine=$work/m2
mkdir -p "$machine/.machine"
reg set "$S" HomeDir sz "$work/home"
reg set "$S" Active dword 0
( ulimit -S -f 64; exec "$sancor" --machine "$machine" /Automation ) > "$work/sancor-5.out" 2>&1 &
pid=$!
zel_wait_gone "$pid" || fail "sancor did not end without its restart event"
rc=0
wait "$pid" || rc=$?
pid=
[ "$rc" = 1 ] || fail "sancor ended with $rc, not 1, without its restart event: $(cat "$work/sancor-5.out")"
grep -A1 -x "Error creating restart event.  Terminating..." "$work/sancor-5.out" | tail -1 | grep -qx "File too large" ||
  fail "no cause below the restart event's failure: $(cat "$work/sancor-5.out")"
if grep -q "Sanitizer" "$work"/sancor-*.out; then fail "a sanitizer report: $(cat "$work"/sancor-*.out)"; fi
echo "PASSED"
