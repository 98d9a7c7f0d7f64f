# Sourced by tools/with-ibus.sh and tools/with-fcitx5.sh: what their input-method sessions
# share. The caller sets IM (its name, for messages and temporary names) and IM_PROGRAM (the
# program it needs) and passes its arguments. Without the programs the command runs as it is.
# Gives LOG, PIDS (stopped by process id, newest first, when the script ends) and a session bus
# of its own in DBUS_SESSION_BUS_ADDRESS, started directly: dbus-launch would also make every
# other D-Bus client of the test display start buses of its own.
if [ $# -eq 0 ]; then
  echo "usage: $0 COMMAND [ARGS...]" >&2
  exit 2
fi
if ! command -v "$IM_PROGRAM" >/dev/null || ! command -v dbus-daemon >/dev/null; then
  echo "with-$IM: $IM_PROGRAM or dbus-daemon missing (tools/install-deps.sh installs them)" >&2
  exec "$@"
fi

LOG=$(mktemp "${TMPDIR:-/tmp}/zib-$IM.XXXXXX")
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

RUN_DIR=$(mktemp -d "${XDG_RUNTIME_DIR:-${TMPDIR:-/tmp}}/zib-$IM.XXXXXX")
BUS=$(dbus-daemon --session --fork --address="unix:path=$RUN_DIR/bus" --print-address=1 --print-pid=1) ||
  { echo "with-$IM: no session bus" >&2; exit 1; }
export DBUS_SESSION_BUS_ADDRESS=$(echo "$BUS" | sed -n 1p)
PIDS+=("$(echo "$BUS" | sed -n 2p)")

# im_wait WHAT CHECK...: waits up to 10 s for the command CHECK to succeed; else says WHAT did not start,
# shows the log and ends the script.
im_wait() {
  local what=$1; shift
  for _ in $(seq 100); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "with-$IM: $what did not start" >&2
  cat "$LOG" >&2
  exit 1
}
