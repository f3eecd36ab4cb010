#!/usr/bin/env bash
# Configures and builds one variant: "normal" into build/, "asan" (Address and
# UndefinedBehavior sanitizers) into build-asan/. Usage: scripts/build.sh [normal|asan]
set -euo pipefail
cd "$(dirname "$0")/.."
variant=${1:-normal}
jobs=$(nproc 2>/dev/null || echo 2)
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}
# Paths are hashed relative to the checkout, so another clone or work tree of
# the same sources reuses the cache.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
# Both variants stay in the cache together.
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-10G}
case "$variant" in
  normal) dir=build; extra=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  asan)   dir=build-asan; extra=(-DCMAKE_BUILD_TYPE=Debug -DZEL_SANITIZE=ON -DCMAKE_CXX_FLAGS=-O1) ;;
  *) echo "unknown variant $variant" >&2; exit 2 ;;
esac
cmake -S . -B "$dir" -G Ninja "${extra[@]}" >/dev/null
cmake --build "$dir" -j "$jobs"
