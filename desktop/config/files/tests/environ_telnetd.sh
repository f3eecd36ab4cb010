#!/usr/bin/env bash
# What a terminal's telnet session gets from the NEW-ENVIRON files of a
# folder: inetutils telnetd (behind socat, on a free port of 127.0.0.1)
# runs a program that prints $DEVNAME and $SITE; the system's telnet client
# (engtool tn --env-dir DIR, the terminal at 127.0.0.1, key 000.001) signs
# on with the folder's tnenvcom.cf and tnenv.cf.
#
#   environ_telnetd.sh ENGTOOL DIR
#
# Prints the program's lines ("DEVNAME=[...]", "SITE=[...]"). Exit 0 when the
# session ran, 77 when socat or telnetd is not installed, 1 otherwise.
set -u
ENGTOOL=$(readlink -f "${1:?engtool path}")
DIR=$(readlink -f "${2:?folder of the environment files}")
TELNETD=/usr/sbin/telnetd
command -v socat >/dev/null 2>&1 || { echo "SKIP: socat is not installed"; exit 77; }
command -v ss >/dev/null 2>&1 || { echo "SKIP: ss is not installed"; exit 77; }
[ -x "$TELNETD" ] || { echo "SKIP: $TELNETD is not installed"; exit 77; }

WORK=$(mktemp -d -t environ-telnetd.XXXXXX) || exit 1
. "$(dirname "$(readlink -f "$0")")/../../../../engine/common/tests/peer_test_lib.sh"
trap stop_started EXIT
cat > "$WORK/show.sh" <<'SHOW'
#!/bin/sh
echo "DEVNAME=[$DEVNAME]"
echo "SITE=[$SITE]"
sleep 0.3
SHOW
chmod +x "$WORK/show.sh"

TP=""
for attempt in 1 2 3; do
  P=$(free_port) || { echo "no free port"; exit 1; }
  socat "TCP-LISTEN:$P,bind=127.0.0.1,reuseaddr,fork" \
    "EXEC:$TELNETD -h -E $WORK/show.sh --accept-env=DEVNAME --accept-env=SITE" > "$WORK/socat.log" 2>&1 &
  SPID=$!
  PIDS+=($SPID)
  if wait_listening "$P" "$SPID"; then TP=$P; break; fi
  kill "$SPID" 2>/dev/null
done
[ -n "$TP" ] || { echo "socat did not listen"; exit 1; }
# The session ends with telnetd's close; its bounds are the patience of the
# test that runs this script.
PAT=$(zel_patience_seconds)
timeout $((PAT + 10)) "$ENGTOOL" tn --host 127.0.0.1 --port "$TP" --ttype VT220 --env-dir "$DIR" --time "$PAT" > "$WORK/tn.out" 2>&1
grep -aoE '(DEVNAME|SITE)=\[[^]]*\]' "$WORK/tn.out" | sort -u
grep -q 'DEVNAME=\[' "$WORK/tn.out" || { sed 's/^/  | /' "$WORK/tn.out"; exit 1; }
exit 0
