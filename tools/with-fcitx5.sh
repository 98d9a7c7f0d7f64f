#!/usr/bin/env bash
# Runs a command with fcitx5 and its hangul input method, for the tests that type Korean
# through it: a session bus of its own, fcitx5 with a profile of its own (keyboard-us, then
# hangul; Ctrl+Space switches) and Qt and X clients pointed at it. Run it inside
# tools/test-env.sh: it needs the private DISPLAY, HOME and XDG folders, and writes the
# profile into that XDG_CONFIG_HOME. Everything it started is stopped by process id.
# Usage: tools/with-fcitx5.sh COMMAND [ARGS...]
set -uo pipefail

IM=fcitx5 IM_PROGRAM=fcitx5
source "$(dirname "$0")/im-session.sh"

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
im_wait "fcitx5" fcitx5-remote
export QT_IM_MODULE=fcitx XMODIFIERS=@im=fcitx GTK_IM_MODULE=fcitx
"$@"
rc=$?
exit "$rc"
