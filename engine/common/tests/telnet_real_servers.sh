#!/usr/bin/env bash
# The telnet client against independently written servers on loopback:
#   1. hercules (its 3270 console port, no IPL): the logo record arrives after
#      the option exchange hercules checks byte for byte; a capture of the
#      session, dissected by tshark, holds no malformed telnet frame;
#   2. inetutils telnetd running a fixed program that prints $TERM and
#      $DEVNAME: with tnenvcom.cf the variable arrives through NEW-ENVIRON,
#      with a tnenv.cf line for this terminal (000.001 on loopback) its
#      terminal type and variable win, without files NEW-ENVIRON is refused.
# Usage: telnet_real_servers.sh ENGTOOL. Every server is started here, on a
# free port of 127.0.0.1, in a private folder, and stopped at the end.
# Exit 0 pass, 1 fail, 77 skipped (a server program is not installed).
set -u
ENGTOOL=$(readlink -f "${1:?engtool path}")
TELNETD=/usr/sbin/telnetd

for p in hercules socat dumpcap tshark ss; do
  command -v "$p" >/dev/null 2>&1 || { echo "SKIP: $p is not installed (scripts/deps.sh)"; exit 77; }
done
[ -x "$TELNETD" ] || { echo "SKIP: $TELNETD is not installed (scripts/deps.sh)"; exit 77; }

WORK=$(mktemp -d -t telnet-real.XXXXXX) || exit 1
. "$(dirname "$(readlink -f "$0")")/peer_test_lib.sh"
trap stop_started EXIT

cd "$WORK" || exit 1
# A session ends with the host's close or its records; its bounds are the
# test's patience.
PAT=$(zel_patience_seconds)

# --- 1. hercules -------------------------------------------------------------
start_hercules 0010 /dev/null -d
[ -n "$HP" ] || { echo "FAIL - hercules did not open its console port"; exit 1; }

# dumpcap reports "Capturing on" a little before packets are really taken:
# the capture must hold the whole session from its SYN, else it is run again.
CAPTURE=0
for attempt in 1 2 3; do
  start_capture hercules.pcapng "$HP"
  timeout $((PAT + 10)) "$ENGTOOL" tn --host 127.0.0.1 --port "$HP" --ttype IBM-3278-2 --time "$PAT" --records 1 \
    > hercules_tn.out 2>&1
  stop_capture
  if [ -s hercules.pcapng ] && [ -n "$(tshark -r hercules.pcapng \
       -Y "tcp.flags.syn==1 && tcp.flags.ack==0 && tcp.dstport==$HP" 2>/dev/null)" ]; then
    CAPTURE=1
    break
  fi
  echo "note: the capture missed the start of the session (attempt $attempt)"
done

check "hercules: the logo record arrives" hercules_tn.out "^record 1: [0-9]+ bytes"
check "hercules: the logo names hercules" hercules_tn.out "ebcdic: .*Hercules Version"
check "hercules: the logo shows its banner" hercules_tn.out "ebcdic: .*HHH +HHH +EEEE RRR"
check "hercules: terminal type, EOR and BINARY agreed" hercules_tn.out \
  "options: TERMINAL-TYPE on \(sent yes\), NEW-ENVIRON refused, TN3270E off, EOR on/on, BINARY on/on"

if [ "$CAPTURE" = 1 ]; then
  DISSECT=(tshark -r hercules.pcapng -d "tcp.port==$HP,telnet")
  "${DISSECT[@]}" -Y "_ws.malformed || _ws.expert.severity >= error" 2>/dev/null > malformed.txt
  "${DISSECT[@]}" -Y telnet -V 2>/dev/null > telnet_frames.txt
  "${DISSECT[@]}" 2>/dev/null > frames.txt
  if [ -s malformed.txt ]; then
    echo "FAIL - tshark finds malformed or erroneous frames"; sed 's/^/     | /' malformed.txt; FAILS=$((FAILS + 1))
  else
    echo "ok   - tshark: no malformed frame in the hercules session"
  fi
  check "tshark: our terminal type is dissected" telnet_frames.txt "Value: IBM-3278-2"
  check "tshark: the host's record is dissected as TN3270" frames.txt "TN3270"
else
  echo "FAIL - no capture of the hercules session (dumpcap on lo)"
  sed 's/^/     | /' dumpcap.log
  FAILS=$((FAILS + 1))
fi

# --- 2. inetutils telnetd ------------------------------------------------------
cat > show.sh <<'EOF'
#!/bin/sh
echo "TERM=[$TERM]"
echo "DEVNAME=[$DEVNAME]"
echo "OTHER=[$OTHER]"
sleep 0.3
EOF
chmod +x show.sh
mkdir -p env env2
printf 'DEVNAME=PRN01;\r\n' > env/tnenvcom.cf
printf 'DEVNAME=PRN01;\r\n' > env2/tnenvcom.cf
# This terminal's own line (loopback: 000.001) before the default line.
printf '0.1:*TERMTYPE=VT100;DEVNAME=LOC7;!\r\ndefault:OTHER=1.5;!\r\n' > env2/tnenv.cf

TP=""
for attempt in 1 2 3; do
  P=$(free_port) || { echo "no free port"; exit 1; }
  socat "TCP-LISTEN:$P,bind=127.0.0.1,reuseaddr,fork" \
    "EXEC:$TELNETD -h -E $WORK/show.sh --accept-env=DEVNAME --accept-env=OTHER" > "socat$attempt.log" 2>&1 &
  SPID=$!
  PIDS+=($SPID)
  if wait_listening "$P" "$SPID"; then TP=$P; break; fi
  kill "$SPID" 2>/dev/null
  echo "note: socat did not listen on port $P (attempt $attempt)"
  sed 's/^/     | /' "socat$attempt.log" | tail -5
done
[ -n "$TP" ] || { echo "FAIL - socat did not listen"; exit 1; }

timeout $((PAT + 10)) "$ENGTOOL" tn --host 127.0.0.1 --port "$TP" --ttype VT220 --env-dir "$WORK/env" --time "$PAT" \
  > telnetd_env.out 2>&1
check "telnetd: the program sees the terminal type" telnetd_env.out "TERM=\[vt220\]"
check "telnetd: the variable of tnenvcom.cf arrives" telnetd_env.out "DEVNAME=\[PRN01\]"
check "telnetd: NEW-ENVIRON agreed" telnetd_env.out "NEW-ENVIRON agreed"
check "telnetd: the session ends when the program ends" telnetd_env.out "connection closed by host"

timeout $((PAT + 10)) "$ENGTOOL" tn --host 127.0.0.1 --port "$TP" --ttype VT220 --env-dir "$WORK/env2" --time "$PAT" \
  > telnetd_env2.out 2>&1
check "telnetd: this terminal's line sets the terminal type" telnetd_env2.out "TERM=\[vt100\]"
check "telnetd: this terminal's variable comes after the common one" telnetd_env2.out "DEVNAME=\[LOC7\]"
check "telnetd: the default line's variable (a value with a dot) arrives" telnetd_env2.out "OTHER=\[1\.5\]"

timeout $((PAT + 10)) "$ENGTOOL" tn --host 127.0.0.1 --port "$TP" --ttype VT220 --time "$PAT" > telnetd_noenv.out 2>&1
check "telnetd: without files no variable arrives" telnetd_noenv.out "DEVNAME=\[\]"
check "telnetd: without files NEW-ENVIRON is refused" telnetd_noenv.out "NEW-ENVIRON refused"
check "telnetd: the terminal type still arrives" telnetd_noenv.out "TERM=\[vt220\]"

[ "$FAILS" -eq 0 ] && { echo "all real-server checks passed"; exit 0; }
echo "$FAILS real-server checks failed"
exit 1
