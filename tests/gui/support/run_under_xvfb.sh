#!/bin/sh
# Runs a test program on a fresh X server (xvfb-run -a) inside a private
# session bus (dbus-run-session), so that neither the display nor the tray
# host of the machine the tests run on takes part. Where a tool is missing:
# a skip (exit 77) outside CI, a failure in CI, where setup.sh installs them.
for tool in xvfb-run xauth dbus-run-session; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "$tool is not installed (scripts/setup.sh --with-tests)" >&2
    [ "${CI:-}" = true ] && exit 1
    exit 77
  fi
done
exec dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" "$@"
