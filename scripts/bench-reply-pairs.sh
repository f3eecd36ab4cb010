#!/bin/sh
# The 3270 and 5250 sessions' reply-to-next-screen times compared in pairs:
# bench_3270 and bench_5250 run one after the other, PAIRS times (default
# 6), against host3270 and host5250 on loopback. Each pair is one
# comparison made at the same moment; on a busy machine one pair says
# little, the median of the ratios says more.
#
#   scripts/bench-reply-pairs.sh BUILD [PAIRS]
set -eu
build=${1:?usage: $0 BUILD [PAIRS]}
pairs=${2:-6}
build=$(cd "$build" && pwd)
export HOST3270="$build/tools/host3270/host3270" HOST5250="$build/tools/host5250/host5250"
for f in "$HOST3270" "$HOST5250" "$build/engine/3270/bench_3270" "$build/engine/5250/bench_5250"; do
  [ -x "$f" ] || { echo "$0: $f is not built" >&2; exit 2; }
done
# The real time of one reply-to-next-screen iteration, in microseconds.
one() {
  "$1" --benchmark_filter=ReplyToNextScreen --benchmark_format=csv 2>/dev/null |
    awk -F, '/ReplyToNextScreen/ { t = $3; u = $5; gsub(/"/, "", u);
      if (u == "ns") t /= 1000; else if (u == "ms") t *= 1000; print t; exit }'
}
ratios=""
i=1
while [ "$i" -le "$pairs" ]; do
  a=$(one "$build/engine/3270/bench_3270")
  b=$(one "$build/engine/5250/bench_5250")
  [ -n "$a" ] && [ -n "$b" ] || { echo "$0: pair $i: a benchmark gave no figure" >&2; exit 1; }
  r=$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f", a / b }')
  printf 'pair %d: 3270 %8.1f us  5250 %8.1f us  ratio %s\n' "$i" "$a" "$b" "$r"
  ratios="$ratios $r"
  i=$((i + 1))
done
echo "$ratios" | tr ' ' '\n' | grep . | sort -n |
  awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2;
    printf "median ratio %.2f (3270 to 5250) over %d pairs, largest %.2f\n", m, NR, v[NR] }'
