#!/usr/bin/env bash
# Renders every screen and dialog of the window, in Turkish and English, from
# the real widgets with the mock providers: DIR/tr-home.png, DIR/en-logs.png...
#     scripts/screenshots.sh DIR [NAME...]
# No display needed (offscreen platform). Entries live in
# tests/gui/screenshots/screenshot_entries.cpp.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KORVESSA_BUILD_DIR:-$root/build}"
[[ $# -ge 1 ]] || { echo "usage: $0 DIR [NAME...]" >&2; exit 2; }
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
[[ -f "$build/build.ninja" || -f "$build/Makefile" ]] || "$root/scripts/build.sh" >/dev/null
cmake --build "$build" --target korvessa_screenshots -j "$(getconf _NPROCESSORS_ONLN 2>/dev/null || echo 2)"
# A private HOME: the tool never touches the user's settings or logs.
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
HOME="$home" XDG_DATA_HOME="$home/.local/share" QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" \
  "$build/tests/gui/korvessa_screenshots" "$@"
