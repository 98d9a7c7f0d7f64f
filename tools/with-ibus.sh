#!/usr/bin/env bash
# Runs a command with a Korean input method, for the tests that type Korean: a session bus
# of its own, ibus-daemon with its XIM server and the hangul engine, and Qt and X clients
# pointed at it (Shift+Space toggles Hangul). Run it inside tools/test-env.sh: it needs the
# private DISPLAY, HOME and XDG folders. Everything it started is stopped by process id.
# Usage: tools/with-ibus.sh COMMAND [ARGS...]
set -uo pipefail

if [ $# -eq 0 ]; then
  echo "usage: $0 COMMAND [ARGS...]" >&2
  exit 2
fi
if ! command -v ibus-daemon >/dev/null || ! command -v dbus-daemon >/dev/null; then
  echo "with-ibus: ibus-daemon or dbus-daemon missing (tools/install-deps.sh installs them)" >&2
  exec "$@"
fi

LOG=$(mktemp "${TMPDIR:-/tmp}/zib-ibus.XXXXXX")
PIDS=()
cleanup() {
  local pid
  for ((i=${#PIDS[@]}-1; i>=0; i--)); do kill "${PIDS[$i]}" 2>/dev/null; done
  for pid in "${PIDS[@]}"; do
    for _ in $(seq 30); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null
  done
  rm -rf "$LOG" "${RUN_DIR:-}"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A session bus of its own, started directly: dbus-launch would also make every other
# D-Bus client of the test display start buses of its own.
RUN_DIR=$(mktemp -d "${XDG_RUNTIME_DIR:-${TMPDIR:-/tmp}}/zib-ibus.XXXXXX")
BUS=$(dbus-daemon --session --fork --address="unix:path=$RUN_DIR/bus" --print-address=1 --print-pid=1) || { echo "with-ibus: no session bus" >&2; exit 1; }
export DBUS_SESSION_BUS_ADDRESS=$(echo "$BUS" | sed -n 1p)
PIDS+=("$(echo "$BUS" | sed -n 2p)")
# The settings live in memory: nothing is read from or written to the user's dconf.
export GSETTINGS_BACKEND=memory
ibus-daemon --xim --replace --panel=disable --emoji-extension=disable >"$LOG" 2>&1 &
PIDS+=($!)
ready=0
for _ in $(seq 100); do
  if ibus engine hangul >/dev/null 2>&1 && [ "$(ibus engine 2>/dev/null)" = "hangul" ]; then ready=1; break; fi
  sleep 0.1
done
if [ "$ready" -ne 1 ]; then
  echo "with-ibus: the hangul engine did not start" >&2
  cat "$LOG" >&2
  exit 1
fi
# ibus-daemon starts ibus-x11 and the engine itself; they end with it.
export QT_IM_MODULE=ibus XMODIFIERS=@im=ibus GTK_IM_MODULE=ibus
"$@"
rc=$?
exit "$rc"
