#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with a gnome-keyring of its
# own (the Secret Service), unlocked, in a temporary HOME: the user's real
# keyring is never touched. Exit 77 (skipped) when the tools are missing;
# `scripts/setup.sh --with-tests` installs them.
set -uo pipefail
for tool in dbus-run-session gnome-keyring-daemon; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed (scripts/setup.sh --with-tests installs it)"
    exit 77
  fi
done
KEYRING_HOME="$(mktemp -d)"
export KEYRING_HOME
trap 'rm -rf "$KEYRING_HOME"' EXIT
dbus-run-session -- bash -c '
  export HOME="$KEYRING_HOME" XDG_DATA_HOME="$KEYRING_HOME/data" XDG_CONFIG_HOME="$KEYRING_HOME/config"
  export XDG_RUNTIME_DIR="$KEYRING_HOME/run"
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  eval "$(printf "korvessa-test\n" | gnome-keyring-daemon --unlock --components=secrets)"
  "$@"
  status=$?
  [[ -n "${GNOME_KEYRING_PID:-}" ]] && kill "$GNOME_KEYRING_PID" 2>/dev/null
  exit $status' bash "$@"
