#!/usr/bin/env bash
# Configures and builds one variant: "normal" into build/, "asan" (Address and
# UndefinedBehavior sanitizers) into build-asan/.
#
# A folder is configured once: CMake configures it when it is not configured
# yet (or was configured with other settings than the variant's); after that
# the build itself runs CMake again when a CMakeLists.txt or a folder's list
# of files has changed (CMake's own re-check), so a build with nothing to do
# takes a moment.
#
# Usage: scripts/build.sh [normal|asan] [--dir FOLDER] [-j N] [--configure-only|--steps]
#                         [--no-configure] [TARGET...]
#   --dir FOLDER  builds into FOLDER instead (configured the same way)
#   --configure-only  configures the folder (again, when it is configured
#                 already) and builds nothing
#   --steps       prints the number of build steps the targets (or
#                 everything) still need, once the folder is configured and
#                 CMake's re-check has run; builds nothing
#   --no-configure  the default (kept for the callers that give it)
#   -j N          N jobs at once (default: the cores this process may use)
#   TARGET...     builds only these targets (and what they need), for example
#                 the demonstration's "demo-thick"; the build then shows its
#                 progress on one line on a terminal, else a line every 5 %
#                 (and every message of the compiler or linker either way).
#                 Without targets everything is built, tests included.
set -euo pipefail
cd "$(dirname "$0")/.."
variant=normal
case "${1:-}" in normal | asan) variant=$1; shift ;; esac
dir="" jobs=$(nproc 2>/dev/null || echo 2) targets=() configure_only="" count_steps=""
while [ $# -gt 0 ]; do
  case "$1" in
    --dir) dir=${2:?--dir needs a folder}; shift 2 ;;
    -j) jobs=${2:?-j needs a number}; shift 2 ;;
    -j*) jobs=${1#-j}; shift ;;
    --configure-only) configure_only=1; shift ;;
    --steps) count_steps=1; shift ;;
    --no-configure) shift ;;  # the default
    -*) echo "build.sh: unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}
# Paths are hashed relative to the checkout, so another clone or work tree of
# the same sources reuses the cache.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
# Both variants stay in the cache together.
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-10G}
case "$variant" in
  normal) dir=${dir:-build}; extra=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  asan)   dir=${dir:-build-asan}; extra=(-DCMAKE_BUILD_TYPE=Debug -DZEL_SANITIZE=ON -DCMAKE_CXX_FLAGS=-O1)
          # Clang when present (scripts/deps.sh installs it): it instruments
          # the test programs unoptimized in well under half the time GCC takes
          # (see CMakeLists.txt), and a second compiler's warnings and
          # sanitizer checks (float-to-integer overflow among them) see the
          # code beside the normal build's GCC.
          if cc=$(command -v clang) && cxx=$(command -v clang++); then
            extra+=(-DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx")
          fi ;;
esac
# Whether the folder is configured with the variant's settings: a build
# manifest, and each -DNAME=VALUE of the variant in its cache.
configured() {
  [ -f "$dir/build.ninja" ] && [ -f "$dir/CMakeCache.txt" ] || return 1
  local d name value
  for d in "${extra[@]}"; do
    name=${d#-D}; value=${name#*=}; name=${name%%=*}
    grep -qxF -e "$name:STRING=$value" -e "$name:BOOL=$value" -e "$name:UNINITIALIZED=$value" \
      "$dir/CMakeCache.txt" || return 1
  done
}
if [ -n "$configure_only" ] || ! configured; then
  cmake -S . -B "$dir" -G Ninja "${extra[@]}" >/dev/null
  [ -z "$configure_only" ] || exit 0
elif [ -n "$count_steps" ]; then
  # CMake's re-check, as the build runs it first: it configures the folder
  # again only when its inputs have changed, so the count is the build's.
  ninja -C "$dir" build.ninja >/dev/null
fi
if [ -n "$count_steps" ]; then
  # A dry run of a copy of the manifest: one of build.ninja itself stops at
  # its own re-check of the source folders' file lists, which always runs
  # first and would have the manifest made again.
  dry="$dir/.steps-dry-run-$$.ninja"
  cp "$dir/build.ninja" "$dry"
  n=$(ninja -C "$dir" -f "${dry##*/}" -n "${targets[@]}" 2>/dev/null | grep -c '^\[' || true)
  rm -f "$dry"
  echo "$n"
  exit 0
fi
if [ ${#targets[@]} -eq 0 ]; then
  cmake --build "$dir" -j "$jobs"
  exit 0
fi
# Some targets: on a terminal ninja keeps its [n/m] counter on one line;
# otherwise (a log, a pipe) a line every 5 % of the steps stands for it.
if [ -t 1 ]; then
  cmake --build "$dir" -j "$jobs" --target "${targets[@]}"
else
  cmake --build "$dir" -j "$jobs" --target "${targets[@]}" | awk '
    match($0, /^\[[0-9]+\/[0-9]+\] /) {
      split(substr($0, 2, RLENGTH - 3), n, "/")
      pct = int(100 * n[1] / n[2])
      if (pct >= shown + 5 || n[1] == n[2]) {
        printf "build: %d of %d steps (%d %%)\n", n[1], n[2], pct
        fflush()
        shown = pct - pct % 5
      }
      next
    }
    { print; fflush() }'
fi
