#!/usr/bin/env bash
# Installs what Korvessa and its tests need, builds everything and runs the
# whole test suite (unit, integration, GUI). `scripts/test.sh -L unit` passes
# its arguments to ctest.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh" --with-tests
"$root/scripts/build.sh"
build="${KORVESSA_BUILD_DIR:-$root/build}"
export QT_QPA_PLATFORM=offscreen
jobs="$(getconf _NPROCESSORS_ONLN 2>/dev/null || sysctl -n hw.ncpu)"
ctest --test-dir "$build" --output-on-failure -j "$jobs" "$@"
