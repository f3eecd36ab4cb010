#!/usr/bin/env bash
# Installs what is missing, builds the normal and the sanitizer variants, and
# runs every test in both. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
jobs=$(nproc 2>/dev/null || echo 2)
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
for variant in normal asan; do
  echo "== build ($variant)"
  scripts/build.sh "$variant"
  dir=build; [ "$variant" = asan ] && dir=build-asan
  echo "== test ($variant)"
  if ! ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 300 -LE e2e; then
    status=1
  fi
  # Whole programs driven from outside (label e2e) run after the rest and get
  # a second run when they fail: on a fully loaded machine, above all in the
  # sanitizer build, a program can miss a driver's deadline. A test that
  # fails twice fails the run.
  if ! ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 300 -L e2e --repeat until-pass:2; then
    status=1
  fi
done
exit $status
