#!/usr/bin/env bash
# Configures and builds into build/ (or $KORVESSA_BUILD_DIR). Extra arguments
# go to CMake's configure step.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KORVESSA_BUILD_DIR:-$root/build}"
# Relative paths in the compiler cache let every clone share its entries.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"

cmake_args=(-S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${KORVESSA_BUILD_TYPE:-RelWithDebInfo}")
if [[ "$(uname -s)" == Darwin ]]; then
  prefix="$(brew --prefix)"
  cmake_args+=(-DCMAKE_PREFIX_PATH="$prefix/opt/qt;$prefix/opt/openssl@3;$prefix/opt/curl;$prefix/opt/libxml2")
fi
[[ "${CI:-}" == "true" ]] && cmake_args+=(-DKORVESSA_WERROR=ON)

cmake "${cmake_args[@]}" "$@"
jobs="$(getconf _NPROCESSORS_ONLN 2>/dev/null || sysctl -n hw.ncpu)"
cmake --build "$build" -j "$jobs"
