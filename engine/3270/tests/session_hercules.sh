#!/usr/bin/env bash
# The 3270 session's desktop build against hercules, an independently
# written TN3270 server: its 3270 console (CNSLPORT on a free port of
# 127.0.0.1, device 0020 3270, no IPL, standard input held open) sends its
# logo screen. `engtool 3270 session` negotiates plain TN3270, the LU state
# goes 1 -> 3 -> 5 at the logo's Erase/Write (full duplex, no empty
# records), the rows show "Hercules Version", and typing X with Enter sends
# 7D 40 40 E7. A capture of the session, dissected by tshark's TN3270
# dissector, shows the Enter AID with the cursor address 0x4040 and no
# malformed frame.
# Usage: session_hercules.sh ENGTOOL. Exit 0 pass, 1 fail, 77 skipped.
set -u
ENGTOOL=$(readlink -f "${1:?engtool path}")

for p in hercules dumpcap tshark ss; do
  command -v "$p" >/dev/null 2>&1 || { echo "SKIP: $p is not installed (scripts/deps.sh)"; exit 77; }
done

WORK=$(mktemp -d -t e3270-hercules.XXXXXX) || exit 1
. "$(dirname "$(readlink -f "$0")")/../../common/tests/peer_test_lib.sh"
cleanup() {
  exec 3>&-
  stop_started
}
trap cleanup EXIT

cd "$WORK" || exit 1
# hercules reads its console commands from standard input: a FIFO held open
# here keeps it running without commands.
mkfifo herc.in || exit 1
exec 3<>herc.in
start_hercules 0020 herc.in
[ -n "$HP" ] || { echo "FAIL - hercules did not open its console port"; exit 1; }

# One tshark run gives every field the checks need: the SYN that shows the
# capture holds the whole session, malformed frames and errors, and the
# TN3270 AID with its cursor address.
dissect() {
  tshark -r session.pcapng -d "tcp.port==$HP,telnet" -T fields -E separator=/t -e frame.number \
    -e tcp.flags.syn -e tcp.flags.ack -e tcp.dstport -e _ws.malformed -e _ws.expert.severity \
    -e tn3270.aid -e tn3270.cursor_address 2>/dev/null > fields.txt
}
CAPTURE=0
for attempt in 1 2 3; do
  start_capture session.pcapng "$HP"
  # (the session ends half a second after its Enter; the bounds are the
  # test's patience)
  timeout $(($(zel_patience_seconds) + 10)) "$ENGTOOL" 3270 session --host 127.0.0.1 --port "$HP" --type X --key enter \
    --time "$(zel_patience_seconds)" \
    > session.out 2>&1
  RC=$?
  stop_capture
  if [ -s session.pcapng ] && dissect &&
     awk -F'\t' -v p="$HP" '$2 == "1" && $3 == "0" && $4 == p { found = 1 } END { exit !found }' fields.txt; then
    CAPTURE=1
    break
  fi
  echo "note: the capture missed the start of the session (attempt $attempt)"
done

[ "$RC" = 0 ] || { echo "FAIL - engtool 3270 session ended with $RC"; FAILS=$((FAILS + 1)); }
grep '^LU state' session.out | tr '\n' ' ' > states.txt
echo >> states.txt
check "LU state 1 -> 3 -> 5" states.txt "^LU state 1 LU state 3 LU state 5 $"
check "the logo's rows" session.out "^ 1 \| Hercules Version"
check "the logo's banner" session.out "HHH +HHH +EEEE RRR"
check "no start-up events on plain TN3270" session.out "^host event 1 data$"
if grep -Eq "^host event (6|7|14) " session.out; then
  echo "FAIL - start-up events without empty records"; FAILS=$((FAILS + 1))
else
  echo "ok   - full duplex: no BIND, SDT or bid"
fi
check "X and Enter" session.out "^inbound: 7D 40 40 E7$"

if [ "$CAPTURE" = 1 ]; then
  # Severity error and above: 0x800000.
  awk -F'\t' '{ n = split($6, sev, ","); for (i = 1; i <= n; i++) if (sev[i] + 0 >= 8388608) bad = 1 }
               $5 != "" || bad { print; bad = 0 }' fields.txt > malformed.txt
  awk -F'\t' '$7 != "" { print $7, $8 }' fields.txt > aid.txt
  if [ -s malformed.txt ]; then
    echo "FAIL - tshark finds malformed or erroneous frames"; sed 's/^/     | /' malformed.txt; FAILS=$((FAILS + 1))
  else
    echo "ok   - tshark: no malformed frame in the session"
  fi
  check "tshark: the Enter AID with cursor address 0x4040" aid.txt "^0x7d 0x4040$"
else
  echo "FAIL - no capture of the session (dumpcap on lo)"
  sed 's/^/     | /' dumpcap.log
  FAILS=$((FAILS + 1))
fi

[ "$FAILS" = 0 ] && echo "all passed"
[ "$FAILS" = 0 ]
