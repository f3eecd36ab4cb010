#!/usr/bin/env bash
# Installs what is missing, builds the normal and the sanitizer variants, and
# runs every test in both; prints the time of each phase at the end. Exits
# non-zero on any failure.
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

run_start=$SECONDS
timed "packages" scripts/deps.sh || exit 1
for variant in normal asan; do
  dir=build; [ "$variant" = asan ] && dir=build-asan
  timed "build ($variant)" scripts/build.sh "$variant" || continue
  timed "tests ($variant)" ctest --test-dir "$dir" -j $((2 * cores)) --output-on-failure --timeout 300 -LE e2e
  timed "e2e ($variant)" e2e_tests "$dir"
done

echo
echo "== phase times ($cores cores)"
printf '%s\n' "${phases[@]}"
printf '%-22s %6d s\n' "whole run" $((SECONDS - run_start))
exit $status
