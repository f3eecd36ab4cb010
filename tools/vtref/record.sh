#!/usr/bin/env bash
# Records the program-output fixtures that vtref_replay compares against
# libvterm: each program runs with TERM=vt220 and LANG=C on a 24x80 pseudo-
# terminal under script(1); NAME.stream holds the bytes the program wrote and
# NAME.timing the sizes of its writes (one per line), which are the replay's
# checkpoints. Keys are typed through script's input with pauses.
# Usage: tools/vtref/record.sh [OUTDIR [NAME...]]   (default: the fixtures
# folder here and every recording; NAMEs record only those)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$(realpath -m "${1:-$here/fixtures}")
[ $# -gt 0 ] && shift
only=" $* "
work=$(mktemp -d)
cleanup() {
  # The sleeping processes started for the htop recording, by their ids.
  if [ -s "$work/naps" ]; then
        kill "${naps[@]}" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$out"

# A small text file for vi and less, the same on every machine.
for i in $(seq 1 120); do printf 'line %03d of the sample text for the pager and the editor\n' "$i"; done >"$work/sample.txt"

record() {  # name keys-script command...
  local name=$1 keys=$2
  shift 2
  [ "$only" = "  " ] || [[ "$only" == *" $name "* ]] || return 0
  local cmd="stty rows 24 cols 80; export TERM=vt220 LANG=C LC_ALL=C; $*"
  (eval "$keys") | script -q -O "$work/$name.out" -T "$work/$name.tim" -c "$cmd" >/dev/null 2>&1 || true
  local total
  total=$(awk '{s+=$2} END {print s+0}' "$work/$name.tim")
  local head_len
  head_len=$(head -n1 "$work/$name.out" | wc -c)
  tail -c +"$((head_len + 1))" "$work/$name.out" | head -c "$total" >"$out/$name.stream"
  awk '{print $2}' "$work/$name.tim" >"$out/$name.timing"
  echo "recorded $name: $total bytes, $(wc -l <"$out/$name.timing") writes"
}

cd "$work"
record ls-color "sleep 1" "ls --color=always -l /usr/share/vim /usr/share/doc/dialog /usr/bin/vttest"
record vi "sleep 1; printf 'jjjjjjjjjj'; sleep 0.3; printf 'Onew line above\033'; sleep 0.3; printf 'dd'; sleep 0.3; printf '\006'; sleep 0.3; printf '\006'; sleep 0.3; printf '\002'; sleep 0.3; printf '50G'; sleep 0.3; printf 'ddp'; sleep 0.3; printf ':q!\r'; sleep 0.5" "vi -u NONE -i NONE -N sample.txt"
record less "sleep 1; printf ' '; sleep 0.3; printf ' '; sleep 0.3; printf 'b'; sleep 0.3; printf '/line 09\r'; sleep 0.3; printf 'G'; sleep 0.3; printf 'q'; sleep 0.3" "less sample.txt"
record top "sleep 2" "top -n1"
record dialog "sleep 1; printf '\033[B'; sleep 0.3; printf '\033[B'; sleep 0.3; printf '\r'; sleep 0.5" "dialog --menu 'Pick one' 15 50 4 a Alpha b Beta c Gamma d Delta"
# htop on a process list of its own: sleeping copies of sleep(1) named
# "zelnap", shown by the filter and sorted by PID, highest first. New ones
# appear at the top of the list, so htop opens lines inside a scroll region
# that leaves out its meters and its key bar (CSI 13;23 r, CSI 2 L).
cp "$(command -v sleep)" "$work/zelnap"
nap() {  # count: start that many, remembered for the clean-up
  for _ in $(seq 1 "$1"); do
    "$work/zelnap" 30 &
    echo $! >>"$work/naps"
  done
}
: >"$work/naps"
nap 6
record htop "sleep 2; printf I; sleep 1; nap 2; sleep 1.5; nap 3; sleep 1.5; printf q; sleep 0.3" "HOME=$work htop -d 5 -s PID -F zelnap"
