#!/bin/bash
# kit_test.sh CASE KIT_DIR TOOLS_DIR: one proof of a Wayland test desktop (run inside it).
set -u
case_=$1 K=$2 T=$3
[ -n "${WAYLAND_DISPLAY:-}" ] || { echo "run inside tools/wayland/wayland-env.sh or kde-env.sh" >&2; exit 1; }
PIDS=()
trap 'for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; done; wait 2>/dev/null' EXIT
paint() { "$T/wlpaint" "$@" > /dev/null & PIDS+=($!); }
case $case_ in
  ScreenshotPortalGivesBothOutputsExactly)
    paint HEADLESS-1 0; paint HEADLESS-2 1
    "$K/wait-shown.py" HEADLESS-1 0 && "$K/wait-shown.py" HEADLESS-2 1 &&
      /usr/bin/python3 "$K/portal.py" screenshot 01 ;;
  ScreenCastFramesAreExact)
    paint HEADLESS-1 2 anim
    "$K/wait-shown.py" HEADLESS-1 2 &&
      /usr/bin/python3 "$K/portal.py" screencast "$T/pwcount" {fd} {node} 1 2 ;;
  PulseAudioApiAnswers)
    pactl info | tee /dev/stderr | grep -q 'Server Name: PulseAudio (on PipeWire' ;;
  KeysReachTheGlobalShortcutsPortal)
    # Ctrl+Shift+F9 as evdev codes (not one of the program's keys, which its own tests bind);
    # KDE 5.27 binds in CreateSession
    GS_BIND=0 GS_TOKEN=kittest /usr/bin/python3 "$K/portal.py" shortcuts capture=CTRL+SHIFT+F9 -- "$T/kwinkey" 29 42 67 ;;
  *) echo "unknown case $case_" >&2; exit 2 ;;
esac
