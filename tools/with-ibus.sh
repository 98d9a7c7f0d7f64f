#!/usr/bin/env bash
# Runs a command with a Korean input method, for the tests that type Korean: a session bus
# of its own, ibus-daemon with its XIM server and the hangul engine, and Qt and X clients
# pointed at it (Shift+Space toggles Hangul). Run it inside tools/test-env.sh: it needs the
# private DISPLAY, HOME and XDG folders. Everything it started is stopped by process id.
# Usage: tools/with-ibus.sh COMMAND [ARGS...]
set -uo pipefail

IM=ibus IM_PROGRAM=ibus-daemon
source "$(dirname "$0")/im-session.sh"

# The settings live in memory: nothing is read from or written to the user's dconf.
export GSETTINGS_BACKEND=memory
ibus-daemon --xim --replace --panel=disable --emoji-extension=disable >"$LOG" 2>&1 &
PIDS+=($!)
hangul_on() { ibus engine hangul && [ "$(ibus engine)" = "hangul" ]; }
im_wait "the hangul engine" hangul_on
# ibus-daemon starts ibus-x11 and the engine itself; they end with it.
export QT_IM_MODULE=ibus XMODIFIERS=@im=ibus GTK_IM_MODULE=ibus
"$@"
rc=$?
exit "$rc"
