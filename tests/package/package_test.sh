#!/usr/bin/env bash
# The packages as a user gets them, made by cpack from this build: the .deb
# installed on this machine with dpkg, started, its desktop files validated,
# its browser manifests checked, then removed without a trace; the tarball
# unpacked into a scratch folder and run from there.
#
#   package_test.sh BUILD_DIR CMS_FIXTURE_SCRIPT PKCS11_MODULE
#
# Installing needs root (or passwordless sudo). Without it the test is
# skipped (exit 77), except in CI, where that is a failure.
# Prints "N passed, N failed".
set -u
build="$1"
make_cms="$2"
module="$3"  # a test PKCS#11 module: the host serves nothing without a driver

skip() {
  if [[ "${CI:-}" == "true" ]]; then echo "FAIL: $*" >&2; exit 1; fi
  echo "SKIP: $*"
  exit 77
}

for tool in cpack dpkg dpkg-deb desktop-file-validate appstreamcli file flock openssl readelf; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/setup.sh --with-tests installs it)"
done
sudo=()
if ((EUID != 0)); then
  sudo -n true 2>/dev/null || skip "installing a .deb needs root or passwordless sudo"
  sudo=(sudo -n)
fi

# One package test at a time on this machine, whichever checkout runs it:
# they install the same package.
exec 9>>"${TMPDIR:-/tmp}/korvessa-package-test.lock"
flock -w 600 9 || { echo "FAIL: another package test held the lock for 10 minutes" >&2; exit 1; }

state="$(dpkg-query -W -f='${db:Status-Status}' korvessa 2>/dev/null)"
if [[ -n "$state" && "$state" != "not-installed" ]]; then
  skip "a korvessa package is already installed here ($state); not replacing it"
fi

work="$(mktemp -d)"
installed=0
cleanup() {
  ((installed)) && "${sudo[@]}" dpkg -P korvessa >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT

passed=0 failed=0
check() {  # check NAME COMMAND...
  local name="$1"; shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL: $name" >&2; fi
}
finish() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit
}

# dpkg waits for nobody: another apt run on the machine holds its lock for a
# while, so try again on a lock error only.
dpkg_retry() {
  local i
  for i in $(seq 60); do
    "${sudo[@]}" dpkg "$@" >"$work/dpkg.log" 2>&1 && return 0
    grep -qi "lock" "$work/dpkg.log" || break
    sleep 2
  done
  cat "$work/dpkg.log" >&2
  return 1
}

# The programs run as a user would start them: a private HOME, another folder
# as the working directory.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
mkdir -p "$HOME" "$work/elsewhere"
cd "$work/elsewhere" || exit 1

# ---- build the packages ----
if ! cpack --config "$build/CPackConfig.cmake" -G "DEB;TGZ" -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  echo "FAIL: cpack" >&2
  exit 1
fi
deb="$(find "$work/out" -maxdepth 1 -name 'korvessa_*.deb')"
tarball="$(find "$work/out" -maxdepth 1 -name 'korvessa-*.tar.gz')"
check "cpack made one .deb" test -n "$deb" -a -f "$deb"
check "cpack made one tarball" test -n "$tarball" -a -f "$tarball"
[[ -f "$deb" && -f "$tarball" ]] || finish
du -h "$deb" "$tarball"

version="$(dpkg-deb -f "$deb" Version)"
check "package name" test "$(dpkg-deb -f "$deb" Package)" = "korvessa"
check "section utils" test "$(dpkg-deb -f "$deb" Section)" = "utils"
check "architecture from dpkg" test "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg --print-architecture)"
check "a maintainer" test -n "$(dpkg-deb -f "$deb" Maintainer)"
depends="$(dpkg-deb -f "$deb" Depends)"
check "dependencies from dpkg-shlibdeps ($depends)" \
  bash -c '[[ "$1" == *libqt6widgets6* && "$1" == *libqt6core6* && "$1" == *libssl3* && "$1" == *libc6* ]]' _ "$depends"

# Every file of the package, as installed (./usr/bin/x -> /usr/bin/x).
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|; s|/$||' | grep -v '^/\?$' >"$work/paths"
has() { grep -qx "$1" "$work/paths"; }
id=com.velmora.korvessa
manifests=(/etc/opt/chrome/native-messaging-hosts/$id.json /etc/chromium/native-messaging-hosts/$id.json
  /etc/opt/edge/native-messaging-hosts/$id.json /usr/lib/mozilla/native-messaging-hosts/$id.json)
expected=(/usr/bin/korvessa /usr/bin/korvessa-cli /usr/bin/korvessa-host /usr/lib/libkorvessa_app.so
  /usr/share/korvessa/assets/tls/cacert.pem /usr/share/applications/$id.desktop /usr/share/metainfo/$id.metainfo.xml
  /usr/share/icons/hicolor/scalable/apps/$id.svg "${manifests[@]}")
for size in 16 24 32 48 64 128 256 512; do expected+=("/usr/share/icons/hicolor/${size}x${size}/apps/$id.png"); done
for path in "${expected[@]}"; do check "the package holds $path" has "$path"; done
check "no icon sources in the assets" bash -c '! grep -q "^/usr/share/korvessa/assets/icons" "$1"' _ "$work/paths"

# The AppStream view of the unpacked package: metadata, desktop entry, icon.
dpkg-deb -x "$deb" "$work/tree"
check "appstreamcli validate-tree" appstreamcli validate-tree --no-net "$work/tree"

# What existed before, so that removal can be checked to leave nothing of ours.
: >"$work/before"
while read -r path; do [[ -e "$path" ]] && echo "$path" >>"$work/before"; done <"$work/paths"

# ---- install ----
if ! dpkg_retry -i "$deb"; then
  echo "FAIL: dpkg -i" >&2
  exit 1
fi
installed=1

out="$(/usr/bin/korvessa-cli version)"
check "installed korvessa-cli version ($out)" test "$out" = "korvessa-cli $version"
check "installed korvessa-cli saves a setting" /usr/bin/korvessa-cli config set pkcs11LibraryPath "$module"

# One PING over native messaging: a 4-byte little-endian length, then JSON.
ping_reply() {  # ping_reply EXECUTABLE ARGS... -> the reply's JSON, or "" on a broken frame
  local msg='{"type":"PING","requestId":"package"}' n length
  n=${#msg}
  printf "$(printf '\\x%02x\\x%02x\\x00\\x00' $((n & 255)) $((n >> 8 & 255)))%s" "$msg" |
    timeout 30 "$@" >"$work/reply.bin" 2>"$work/reply.err"
  length="$(od -An -tu4 -N4 "$work/reply.bin" | tr -d ' ')"
  [[ -n "$length" && "$((length + 4))" -eq "$(stat -c %s "$work/reply.bin")" ]] && tail -c +5 "$work/reply.bin"
}
pong='{"success":true,"message":"pong","data":{"host":"korvessa","version":"1"},"requestId":"package","type":"PING"}'
check "installed korvessa --nmh answers PING" test "$(ping_reply /usr/bin/korvessa --nmh)" = "$pong"
check "installed korvessa-host answers PING" test "$(ping_reply /usr/bin/korvessa-host)" = "$pong"

check "desktop-file-validate" desktop-file-validate /usr/share/applications/$id.desktop
check "appstreamcli validate" appstreamcli validate --no-net /usr/share/metainfo/$id.metainfo.xml
for size in 16 24 32 48 64 128 256 512; do
  check "icon ${size}x${size}" bash -c 'file -b "$1" | grep -q "^PNG image data, $2 x $2,"' _ \
    "/usr/share/icons/hicolor/${size}x${size}/apps/$id.png" "$size"
done

for m in "${manifests[@]}"; do
  check "$m names the installed host" grep -q '"path": "/usr/bin/korvessa-host"' "$m"
  check "$m is mode 644" test "$(stat -c %a "$m")" = "644"
done
# The application's own registration writes the very same manifests: the
# package's are not a second copy that could drift.
sha256sum "${manifests[@]}" >"$work/manifests.sha256"
/usr/bin/korvessa-cli host install --system >/dev/null
check "manifests equal the application's own" sha256sum --quiet -c "$work/manifests.sha256"
status="$(/usr/bin/korvessa-cli host status --system)"
check "host status sees the system registrations" \
  test "$(grep -c $'\tregistered\t' <<<"$status")" -ge "${#manifests[@]}"

# ---- remove ----
removed=0
dpkg_retry -r korvessa && removed=1
check "dpkg -r" test "$removed" -eq 1
left=""
while read -r path; do
  grep -qx "$path" "$work/before" && continue
  [[ -e "$path" || -L "$path" ]] && left+=" $path"
done <"$work/paths"
check "dpkg -r leaves no file behind:${left:- none}" test -z "$left"
# The ldconfig scripts CPack adds for the library keep a record until purge
# (state config-files, as for any package with a postrm); it holds no file.
state="$(dpkg-query -W -f='${db:Status-Status}' korvessa 2>/dev/null)"
check "only dpkg's record is left (${state:-none})" test -z "$state" -o "$state" = "config-files" -o "$state" = "not-installed"
dpkg_retry -P korvessa && installed=0
state="$(dpkg-query -W -f='${db:Status-Status}' korvessa 2>/dev/null)"
check "purged from dpkg's database (${state:-none})" test -z "$state" -o "$state" = "not-installed"

# ---- the user-local tarball, run from wherever it was unpacked ----
check "tarball has no system manifests" bash -c '! tar tzf "$1" | grep -q "native-messaging-hosts"' _ "$tarball"
check "tarball carries the user-install mark" bash -c 'tar tzf "$1" | grep -qx "korvessa/.korvessa-user-install"' _ "$tarball"
check "the .deb does not" bash -c '! grep -q "korvessa-user-install" "$1"' _ "$work/paths"
mkdir -p "$work/opt"
tar xzf "$tarball" -C "$work/opt"
local_root="$work/opt/korvessa"
out="$("$local_root/bin/korvessa-cli" version)"
check "tarball korvessa-cli version ($out)" test "$out" = "korvessa-cli $version"
check "tarball korvessa --nmh answers PING" test "$(ping_reply "$local_root/bin/korvessa" --nmh)" = "$pong"
# Relative, not the build tree's absolute path (which would also work here).
runpath="$(readelf -d "$local_root/bin/korvessa" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')"
check "korvessa finds its library through \$ORIGIN/../lib ($runpath)" test "$runpath" = '$ORIGIN/../lib'

# Trust anchors come from beside the executable, never from the working
# folder: the same CA verifies only where the install keeps its anchors.
sh "$make_cms" "$work/cms" >/dev/null 2>&1
verify_text() { "$local_root/bin/korvessa-cli" verify "$work/cms/content.bin" --signature "$work/cms/p256-sha256.p7s" 2>&1; }
mkdir -p "$work/elsewhere/assets/certs"
cp "$work/cms/ca.pem" "$work/elsewhere/assets/certs/ca.crt"
check "a CA in the working folder is no anchor" bash -c 'grep -q "Chain does not anchor to a trusted CA" <<<"$1"' _ "$(verify_text)"
rm -r "$work/elsewhere/assets"
cp "$work/cms/ca.pem" "$local_root/share/korvessa/assets/certs/ca.crt"
check "a CA in the install's assets is an anchor" bash -c '! grep -q "Chain does not anchor" <<<"$1"' _ "$(verify_text)"

finish
