#!/usr/bin/env bash
# Installs what is missing, builds the normal and the sanitizer variants, and
# runs every test in both; prints the time of each phase at the end. Exits
# non-zero on any failure.
#
# The sanitizer build runs beside the normal build's tests, in the idle
# scheduling class (chrt --idle; nice 19 where that is refused): those tests
# spend most of their time waiting, and the build takes only the processor
# time they leave, so they run as they would alone; once they are done, the
# build goes on in the normal class (where the script may raise it: that
# takes root), so that other work on the machine does not starve it. Its
# output goes to build-asan.log at the top of the checkout (a log git
# ignores); the script shows what the compilers said, and all of it when the
# build failed.
#
# Scheduling: most tests spend their time waiting (for a program to start, a
# host to answer, a serial line to move bytes at its rate), so ctest runs
# twice as many tests as the machine has cores; the tests that keep several
# cores busy say so with their PROCESSORS property and take that many of
# those places. Whole programs driven from outside (label e2e) run after the
# rest, with the cores alone; one that fails gets a second run, as a net for
# a program that misses a driver's deadline on an overloaded machine (a test
# that fails twice fails the run).
set -uo pipefail
cd "$(dirname "$0")/.."
cores=$(nproc 2>/dev/null || echo 2)
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

phases=()
status=0
# timed NAME COMMAND...: runs the command and notes how long it took.
timed() {
  local name=$1 start=$SECONDS rc
  shift
  echo "== $name"
  "$@"
  rc=$?
  phases+=("$(printf '%-22s %6d s  %s' "$name" $((SECONDS - start)) "$([ $rc -eq 0 ] && echo ok || echo FAILED)")")
  [ $rc -eq 0 ] || status=1
  return $rc
}

# The e2e tests, each failed one run a second time; names every test that
# needed that second run.
e2e_tests() {
  local log="$1/Testing/e2e-run.log" rc
  mkdir -p "$1/Testing"
  ctest --test-dir "$1" -j "$cores" --output-on-failure --timeout 300 -L e2e --repeat until-pass:2 2>&1 |
    tee "$log"
  rc=${PIPESTATUS[0]}
  local again
  again=$(grep -oE 'Test +#[0-9]+: [^ ]+ [.]*\*\*\*(Failed|Timeout|Exception)' "$log" | awk '{print $3}' | sort -u)
  [ -z "$again" ] || echo "e2e tests that failed their first run: $(echo $again)"
  return "$rc"
}

# The tests of a built variant: the others, then the e2e tests alone.
variant_tests() {
  local variant=$1 dir=$2
  timed "tests ($variant)" ctest --test-dir "$dir" -j $((2 * cores)) --output-on-failure --timeout 300 -LE e2e
  timed "e2e ($variant)" e2e_tests "$dir"
}

# The sanitizer build in the background: in a session of its own (so that it
# ends with this script, compilers and all), in the idle scheduling class.
asan_pid="" asan_log=build-asan.log
start_asan_build() {
  local idle=(chrt --idle 0)
  chrt --idle 0 true 2>/dev/null || idle=(nice -n 19)
  asan_start=$SECONDS
  setsid "${idle[@]}" scripts/build.sh asan > "$asan_log" 2>&1 &
  asan_pid=$!
}
stop_asan_build() {
  [ -z "$asan_pid" ] || kill -- -"$asan_pid" 2>/dev/null
}
trap stop_asan_build EXIT
trap 'exit 130' INT TERM
# Back to the normal scheduling class and nice 0, every process of its
# session (ninja's next compilers inherit it); without the privilege to
# raise it, it goes on as it was.
raise_asan_build() {
  local pid
  for pid in $(pgrep -s "$asan_pid"); do
    chrt --other --all-tasks -p 0 "$pid" 2>/dev/null
    renice -n 0 -p "$pid" >/dev/null 2>&1
  done
}
# Waits for it and notes its time; shows what the compilers and linker said
# (all of the log when it failed).
finish_asan_build() {
  local rc
  echo "== build (asan), beside the normal tests; output in $asan_log"
  raise_asan_build
  wait "$asan_pid"
  rc=$?
  asan_pid=""
  if [ $rc -eq 0 ]; then
    grep -v '^\[[0-9]*/[0-9]*\] ' "$asan_log" | tail -n 50
  else
    cat "$asan_log"
  fi
  phases+=("$(printf '%-22s %6d s  %s' "build (asan)" $((SECONDS - asan_start)) "$([ $rc -eq 0 ] && echo ok || echo FAILED)")  (beside the normal tests)")
  [ $rc -eq 0 ] || status=1
  return $rc
}

run_start=$SECONDS
timed "packages" scripts/deps.sh || exit 1
if timed "build (normal)" scripts/build.sh normal; then
  start_asan_build
  variant_tests normal build
  finish_asan_build && variant_tests asan build-asan
else
  timed "build (asan)" scripts/build.sh asan && variant_tests asan build-asan
fi

echo
echo "== phase times ($cores cores)"
printf '%s\n' "${phases[@]}"
printf '%-22s %6d s\n' "whole run" $((SECONDS - run_start))
exit $status
