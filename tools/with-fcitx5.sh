#!/usr/bin/env bash
# Runs a command with fcitx5 and its hangul input method, for the tests that type Korean
# through it: a session bus of its own, fcitx5 with a profile of its own (keyboard-us, then
# hangul; Ctrl+Space switches) and Qt and X clients pointed at it. Run it inside
# tools/test-env.sh: it needs the private DISPLAY, HOME and XDG folders, and writes the
# profile into that XDG_CONFIG_HOME. Everything it started is stopped by process id.
# Usage: tools/with-fcitx5.sh COMMAND [ARGS...]
set -uo pipefail

if [ $# -eq 0 ]; then
  echo "usage: $0 COMMAND [ARGS...]" >&2
  exit 2
fi
if ! command -v fcitx5 >/dev/null || ! command -v dbus-daemon >/dev/null; then
  echo "with-fcitx5: fcitx5 or dbus-daemon missing (tools/install-deps.sh installs them)" >&2
  exec "$@"
fi

LOG=$(mktemp "${TMPDIR:-/tmp}/zib-fcitx5.XXXXXX")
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

RUN_DIR=$(mktemp -d "${XDG_RUNTIME_DIR:-${TMPDIR:-/tmp}}/zib-fcitx5.XXXXXX")
BUS=$(dbus-daemon --session --fork --address="unix:path=$RUN_DIR/bus" --print-address=1 --print-pid=1) || { echo "with-fcitx5: no session bus" >&2; exit 1; }
export DBUS_SESSION_BUS_ADDRESS=$(echo "$BUS" | sed -n 1p)
PIDS+=("$(echo "$BUS" | sed -n 2p)")

CONF="${XDG_CONFIG_HOME:-$HOME/.config}/fcitx5"
mkdir -p "$CONF/conf"
cat >"$CONF/profile" <<'PROFILE'
[Groups/0]
Name=Default
Default Layout=us
DefaultIM=hangul

[Groups/0/Items/0]
Name=keyboard-us
Layout=

[Groups/0/Items/1]
Name=hangul
Layout=

[GroupOrder]
0=Default
PROFILE
# Every window starts in the same state, so a test knows what the first key does.
cat >"$CONF/config" <<'CONFIG'
[Behavior]
ShareInputState=All
CONFIG

# Only what typing into a Qt window needs: its D-Bus front end, the XIM server, the keyboard
# and hangul engines and the panel that draws their candidates.
fcitx5 -D --replace --disable=all --enable=dbus,dbusfrontend,xim,keyboard,hangul,classicui,xcb \
  >"$LOG" 2>&1 &
PIDS+=($!)
ready=0
for _ in $(seq 100); do
  if fcitx5-remote >/dev/null 2>&1; then ready=1; break; fi
  sleep 0.1
done
if [ "$ready" -ne 1 ]; then
  echo "with-fcitx5: fcitx5 did not start" >&2
  cat "$LOG" >&2
  exit 1
fi
export QT_IM_MODULE=fcitx XMODIFIERS=@im=fcitx GTK_IM_MODULE=fcitx
"$@"
rc=$?
exit "$rc"
