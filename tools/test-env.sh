#!/usr/bin/env bash
# Runs a command inside the project's private test environment:
#   - private HOME, XDG_* folders and XDG_RUNTIME_DIR,
#   - Xvfb with one 1920x1080 monitor ($DISPLAY) and openbox on it,
#   - Xorg with the dummy driver and two RandR monitors ($ZIB_TEST_DISPLAY2) and openbox on it,
#   - a PulseAudio daemon with a null sink as the default sink.
# Everything it started is stopped by process id; it exits with the command's status.
# Usage: tools/test-env.sh COMMAND [ARGS...]
set -uo pipefail

if [ $# -eq 0 ]; then
  echo "usage: $0 COMMAND [ARGS...]" >&2
  exit 2
fi

ENV_ROOT=$(mktemp -d "${TMPDIR:-/tmp}/zib-testenv.XXXXXX")
PIDS=()
LOGDIR="$ENV_ROOT/log"
mkdir -p "$LOGDIR"

cleanup() {
  local pid
  for ((i=${#PIDS[@]}-1; i>=0; i--)); do
    pid=${PIDS[$i]}
    kill "$pid" 2>/dev/null
  done
  for pid in "${PIDS[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  rm -rf "$ENV_ROOT"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

fail() {
  echo "test-env: $*" >&2
  for f in "$LOGDIR"/*.log; do
    [ -s "$f" ] && { echo "--- $f" >&2; tail -n 30 "$f" >&2; }
  done
  exit 1
}

export HOME="$ENV_ROOT/home"
export XDG_CONFIG_HOME="$HOME/.config"
export XDG_DATA_HOME="$HOME/.local/share"
export XDG_CACHE_HOME="$HOME/.cache"
export XDG_STATE_HOME="$HOME/.local/state"
export XDG_RUNTIME_DIR="$ENV_ROOT/run"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME" "$XDG_RUNTIME_DIR" \
         "$HOME/Pictures" "$HOME/Videos"
chmod 700 "$XDG_RUNTIME_DIR"
unset WAYLAND_DISPLAY XDG_SESSION_TYPE DBUS_SESSION_BUS_ADDRESS SESSION_MANAGER
export NO_AT_BRIDGE=1
# Sanitizer builds: system libraries' own leaks are not ours.
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$(cd "$(dirname "$0")" && pwd)/lsan.supp:print_suppressions=0}"
export LANG=C.UTF-8 LC_ALL= LANGUAGE=

# The number an X server started with -displayfd 3 3>FILE took, once it listens; fails when
# the server ends first. The server claims the number itself, so that environments started at
# the same moment (several test runs on one machine) cannot both pick the same free one.
display_of() {
  local file=$1 pid=$2 n
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || return 1
    n=$(head -n1 "$file" 2>/dev/null)
    [ -n "$n" ] && { echo "$n"; return 0; }
    sleep 0.1
  done
  return 1
}

wait_display() {
  local d=$1 pid=$2
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || return 1
    xdpyinfo -display "$d" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

# One monitor.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset +extension COMPOSITE +extension RANDR \
  3>"$ENV_ROOT/display1" >"$LOGDIR/xvfb.log" 2>&1 &
PIDS+=($!)
N1=$(display_of "$ENV_ROOT/display1" $!) || fail "Xvfb did not start"
wait_display ":$N1" "${PIDS[-1]}" || fail "Xvfb :$N1 does not answer"
export DISPLAY=":$N1"
openbox --sm-disable >"$LOGDIR/openbox1.log" 2>&1 &
PIDS+=($!)

# Two monitors on the dummy driver. Only root (or a permitted Xorg wrapper) can start Xorg;
# without it the multimon tests are skipped with a message.
cat >"$ENV_ROOT/xorg-dummy.conf" <<'XCONF'
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 256000
EndSection
Section "Monitor"
  Identifier "mon"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "mon"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 4096 2160
  EndSubSection
EndSection
Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoAddGPU" "false"
  Option "DontVTSwitch" "true"
EndSection
XCONF
if command -v Xorg >/dev/null 2>&1; then
  Xorg -displayfd 3 -config "$ENV_ROOT/xorg-dummy.conf" -noreset -nolisten tcp -logfile "$LOGDIR/xorg.log" \
    -novtswitch -sharevts 3>"$ENV_ROOT/display2" >"$LOGDIR/xorg-out.log" 2>&1 &
  XPID=$!
  if N2=$(display_of "$ENV_ROOT/display2" $XPID) && wait_display ":$N2" $XPID; then
    PIDS+=($XPID)
    D2=":$N2"
    # Second monitor of 1280x1024 to the right of the first.
    xrandr -display "$D2" --newmode zib1920 148.50 1920 2008 2052 2200 1080 1084 1089 1125 +hsync +vsync 2>/dev/null
    xrandr -display "$D2" --newmode zib1280 108.00 1280 1328 1440 1688 1024 1025 1028 1066 +hsync +vsync 2>/dev/null
    OUTS=($(xrandr -display "$D2" | awk '/ (dis)?connected/{print $1}'))
    if [ ${#OUTS[@]} -ge 2 ]; then
      xrandr -display "$D2" --addmode "${OUTS[0]}" zib1920 2>/dev/null
      xrandr -display "$D2" --addmode "${OUTS[1]}" zib1280 2>/dev/null
      xrandr -display "$D2" --fb 3200x1080 --output "${OUTS[0]}" --mode zib1920 --pos 0x0 \
        --output "${OUTS[1]}" --mode zib1280 --pos 1920x0 >"$LOGDIR/xrandr.log" 2>&1
    fi
    if [ "$(xrandr -display "$D2" --listmonitors 2>/dev/null | head -n1 | awk '{print $2}')" = "2" ]; then
      export ZIB_TEST_DISPLAY2="$D2"
      DISPLAY="$D2" openbox --sm-disable >"$LOGDIR/openbox2.log" 2>&1 &
      PIDS+=($!)
    else
      echo "test-env: the dummy Xorg server did not show two monitors; multimon tests will skip" >&2
    fi
  else
    kill $XPID 2>/dev/null; wait $XPID 2>/dev/null
    echo "test-env: Xorg with the dummy driver did not start; multimon tests will skip" >&2
  fi
fi

# Sound server.
export PULSE_SERVER="unix:$XDG_RUNTIME_DIR/pulse/native"
mkdir -p "$XDG_RUNTIME_DIR/pulse"
# The socket is loaded last, so a client that can connect finds the sink there already.
pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
  --log-target=stderr -L "module-null-sink sink_name=zibtest sink_properties=device.description=ZibTest" \
  -L "module-always-sink" -L "module-native-protocol-unix socket=$XDG_RUNTIME_DIR/pulse/native" \
  >"$LOGDIR/pulse.log" 2>&1 &
PIDS+=($!)
PAPID=$!
for _ in $(seq 100); do
  kill -0 $PAPID 2>/dev/null || fail "pulseaudio did not start"
  pactl info >/dev/null 2>&1 && break
  sleep 0.1
done
pactl info >/dev/null 2>&1 || fail "pulseaudio does not answer"
pactl set-default-sink zibtest >/dev/null 2>&1 || fail "the test sink is missing"

# Let the window managers take their screens.
sleep 0.5

"$@"
status=$?
exit $status
