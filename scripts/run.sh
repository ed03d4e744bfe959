#!/usr/bin/env bash
# Installs what Korvessa needs, builds it and starts the application.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
exec "${KORVESSA_BUILD_DIR:-$root/build}/src/runner/korvessa" "$@"
