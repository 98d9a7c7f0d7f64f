#!/usr/bin/python3
"""wayland_hotkey.py BUILD_DIR [PRESSES]: hot key to the selection overlay's pixels on Wayland.

Runs inside the sway test desktop (tools/wayland/wayland-env.sh). Shows wlpaint's picture on
HEADLESS-1, starts the program natively on Wayland on HEADLESS-2 (updater off), and watches a
pixel of HEADLESS-1 through the ScreenCast portal (pwcount's watch mode: the time of every frame
in which that pixel changes colour). Each press types Ctrl+Shift+A with wtype into the program's
focused main window (sway has no GlobalShortcuts portal: the window key acts) and takes the time
from just before wtype starts to the first frame in which the pixel shows the overlay's dimming;
Esc closes the overlay again. Prints one table, the first press on its own."""
import os, subprocess, sys, threading, time

KIT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tools', 'wayland')
build = sys.argv[1] if len(sys.argv) > 1 else 'build/test'
presses = int(sys.argv[2]) if len(sys.argv) > 2 else 20
tools = os.path.join(build, 'tools', 'wayland')
program = os.path.join(build, 'app', 'shell', 'jorvane-zib')
WATCH = (600, 300)            # top-left quadrant of HEADLESS-1: red in pattern 0
RED = 0xFF0000
DIMMED = (0xA6, 0x00, 0x00)   # red under 35 % black, give or take rounding


def dimmed(rgb):
    r, g, b = rgb >> 16, (rgb >> 8) & 0xFF, rgb & 0xFF
    return abs(r - DIMMED[0]) <= 3 and g <= 3 and b <= 3


procs = []


def start(args, **kw):
    p = subprocess.Popen(args, **kw)
    procs.append(p)
    return p


changes, cond = [], threading.Condition()


def read_watch(stream):
    for line in stream:
        parts = line.split()
        if len(parts) == 3 and parts[0] == 'watch':
            with cond:
                changes.append((float(parts[1]), int(parts[2], 16)))
                cond.notify_all()


def wait_change(after, want, timeout=10):
    """Time of the first change after `after` whose colour satisfies `want`, or None."""
    deadline = time.monotonic() + timeout
    with cond:
        while True:
            for t, rgb in changes:
                if t > after and want(rgb):
                    return t
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            cond.wait(left)


def main():
    start([os.path.join(tools, 'wlpaint'), 'HEADLESS-1', '0'], stdout=subprocess.DEVNULL)
    subprocess.run([os.path.join(KIT, 'wait-shown.py'), 'HEADLESS-1', '0', '10'], check=True)
    # a keyboard on the seat for the whole run (the desktop has no input device)
    start(['wtype', '-s', '600000', '-k', 'Shift_L'])
    time.sleep(0.3)
    subprocess.run(['swaymsg', 'focus', 'output', 'HEADLESS-2'], stdout=subprocess.DEVNULL, check=True)
    env = dict(os.environ, JV_NOUPDATE='1')
    env.pop('QT_QPA_PLATFORM', None)
    start([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(3)  # the window up, and what the first capture needs made
    cast = start(['/usr/bin/python3', os.path.join(KIT, 'portal.py'), 'screencast', os.path.join(tools, 'pwcount'),
                  '{fd}', '{node}', '100000', '-'], env=dict(os.environ, PWCOUNT_WATCH='%d,%d' % WATCH),
                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    threading.Thread(target=read_watch, args=(cast.stdout,), daemon=True).start()
    if wait_change(0, lambda rgb: rgb == RED) is None:
        sys.exit('wayland_hotkey: the screen cast shows nothing')
    times = []
    for i in range(presses + 1):
        subprocess.run(['swaymsg', '[app_id="jorvane-zib"] focus'], stdout=subprocess.DEVNULL)
        time.sleep(0.3)
        t0 = time.monotonic()
        subprocess.run(['wtype', '-M', 'ctrl', '-M', 'shift', '-P', 'a', '-p', 'a', '-m', 'shift', '-m', 'ctrl'])
        t1 = wait_change(t0, dimmed)
        if t1 is None:
            sys.exit('wayland_hotkey: press %d brought no overlay' % i)
        times.append((t1 - t0) * 1000)
        time.sleep(0.2)
        t2 = time.monotonic()
        subprocess.run(['wtype', '-k', 'Escape'])
        if wait_change(t2, lambda rgb: rgb == RED) is None:
            sys.exit('wayland_hotkey: Esc did not close the overlay')
        time.sleep(0.3)
    first, rest = times[0], sorted(times[1:])
    print('Hot key to overlay on screen, Wayland (sway 1.7 headless, pixman, 1920x1080 + 1280x720): wtype')
    print('Ctrl+Shift+A into the focused main window to the overlay\'s dimming in a screen-cast frame,')
    print('Esc between presses; %d presses after a first one\n' % len(rest))
    print('| main window | median ms | best ms | worst ms | first ms | presses |')
    print('|---|---:|---:|---:|---:|---:|')
    print('| on screen   | %9.1f | %8.1f | %8.1f | %8.1f | %7d |' % (rest[len(rest) // 2], rest[0], rest[-1], first,
                                                                      len(rest)))


try:
    main()
finally:
    for p in reversed(procs):
        p.terminate()
    for p in procs:
        try:
            p.wait(5)
        except subprocess.TimeoutExpired:
            p.kill()
