#!/usr/bin/env bash
# Installs everything Korvessa needs to build, run and test, on Debian/Ubuntu
# (apt) or macOS (Homebrew). Idempotent: packages already present are skipped.
set -euo pipefail

DEBIAN_PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config clang
  qt6-base-dev qt6-svg-dev qt6-tools-dev qt6-l10n-tools qt6-translations-l10n libxkbcommon-dev libgl-dev
  libssl-dev libcurl4-openssl-dev nlohmann-json3-dev libxml2-dev
  libzip-dev zipcmp zipmerge ziptool libcpp-httplib-dev libarchive-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  dpkg-dev file  # scripts/package.sh: cpack's Debian dependencies come from dpkg-shlibdeps
  qtkeychain-qt6-dev
)
# Only the test suite needs these: a real PKCS#11 token, validators, servers.
# opensc-pkcs11 brings pkcs11-spy.so, which counts the C_Login calls a test sends.
# dbus (dbus-run-session) gives the tray tests a private session bus; gio
# (libglib2.0-bin) reads the autostart entry the way the desktops do.
# gnome-keyring in a private D-Bus session is the Secret Service of the keyring
# tests; secret-tool reads what they stored.
# nodejs and npm (added below unless a node and npm are already on PATH, as
# from NodeSource, whose nodejs holds npm) run the independent JavaScript
# validators (pkijs, xadesjs) pinned in tests/js.
DEBIAN_TEST_PACKAGES=(
  softhsm2 opensc opensc-pkcs11 libengine-pkcs11-openssl libnss3-tools openssl
  xmlsec1 poppler-utils qpdf mupdf-tools xvfb xauth valgrind
  dbus libglib2.0-bin
  chromium wrk curl
  desktop-file-utils appstream  # validate what the Debian package installs
  gnome-keyring dbus-daemon dbus-x11 libsecret-tools
)
command -v node >/dev/null && command -v npm >/dev/null || DEBIAN_TEST_PACKAGES+=(nodejs npm)
BREW_PACKAGES=(cmake ninja ccache pkg-config qt openssl@3 curl nlohmann-json libxml2 libzip libarchive cpp-httplib
  googletest google-benchmark qtkeychain)
BREW_TEST_PACKAGES=(softhsm opensc xmlsec1 poppler qpdf mupdf-tools node)

with_tests=0
[[ "${1:-}" == "--with-tests" ]] && with_tests=1

install_debian() {
  local wanted=("${DEBIAN_PACKAGES[@]}")
  (( with_tests )) && wanted+=("${DEBIAN_TEST_PACKAGES[@]}")
  local missing=()
  for p in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if (( ${#missing[@]} == 0 )); then
    echo "setup: all packages present"
    return
  fi
  echo "setup: installing ${missing[*]}"
  local sudo=""
  (( EUID != 0 )) && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

install_macos() {
  command -v brew >/dev/null || { echo "setup: Homebrew is required (https://brew.sh)" >&2; exit 1; }
  local wanted=("${BREW_PACKAGES[@]}")
  (( with_tests )) && wanted+=("${BREW_TEST_PACKAGES[@]}")
  for p in "${wanted[@]}"; do
    brew list --formula "$p" >/dev/null 2>&1 || brew install "$p"
  done
}

# The validators' modules exactly as package-lock.json names them (versions
# and integrity hashes), without running their install scripts. A stamp of
# the lock file skips the step while the installed tree matches it.
install_test_validators() {
  local dir stamp lock
  dir="$(cd "$(dirname "$0")/.." && pwd)/tests/js"
  stamp="$dir/node_modules/.korvessa-lock"
  lock="$(cksum < "$dir/package-lock.json")"
  if [[ -f "$stamp" && "$(cat "$stamp")" == "$lock" ]]; then
    echo "setup: test validators present"
    return
  fi
  echo "setup: installing the test validators (npm ci in tests/js)"
  npm ci --prefix "$dir" --ignore-scripts --no-audit --no-fund
  echo "$lock" > "$stamp"
}

case "$(uname -s)" in
  Linux) install_debian ;;
  Darwin) install_macos ;;
  *) echo "setup: unsupported system $(uname -s)" >&2; exit 1 ;;
esac
if (( with_tests )); then install_test_validators; fi
