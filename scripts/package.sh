#!/usr/bin/env bash
# Builds the packages: a Debian package (korvessa_<version>_<arch>.deb) and a
# relocatable tarball for a user-local install, unpacked into ~/.local/opt so
# that ~/.local/opt/korvessa/bin/korvessa runs. Both use the system's Qt.
# Release build in build-package/ (or $KORVESSA_PACKAGE_BUILD_DIR); extra
# arguments go to CMake's configure step. Prints the packages' paths.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KORVESSA_PACKAGE_BUILD_DIR:-$root/build-package}"
"$root/scripts/setup.sh"
KORVESSA_BUILD_DIR="$build" KORVESSA_BUILD_TYPE=Release \
  "$root/scripts/build.sh" -DKORVESSA_BUILD_TESTS=OFF -DKORVESSA_BUILD_BENCH=OFF "$@"
out="$build/packages"
rm -rf "$out"
cpack --config "$build/CPackConfig.cmake" -G "DEB;TGZ" -B "$out" >"$build/cpack.log" 2>&1 ||
  { cat "$build/cpack.log" >&2; exit 1; }
rm -rf "$out/_CPack_Packages"
find "$out" -maxdepth 1 -type f \( -name '*.deb' -o -name '*.tar.gz' \) | sort
