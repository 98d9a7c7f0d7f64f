#!/usr/bin/env bash
# Installs the build into a folder whose path needs quoting, checks the desktop entry with
# desktop-file-validate, starts the program the way a launcher would (from the entry's Exec)
# and checks that its main window carries the entry's StartupWMClass and an icon.
set -uo pipefail
build=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/zib-install.XXXXXX")
prefix="$work/opt/Jorvane Zib \$1 \"q\""
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "cmake --install"; }
entry="$prefix/share/applications/jorvane-zib.desktop"
[ -f "$entry" ] || fail "no desktop entry at $entry"
desktop-file-validate "$entry" || fail "desktop-file-validate"

for s in 16 22 24 32 48 64 128 256 512; do
  png="$prefix/share/icons/hicolor/${s}x${s}/apps/jorvane-zib.png"
  [ "$(identify -format '%wx%h' "$png" 2>/dev/null)" = "${s}x${s}" ] || fail "icon $png is not ${s}x${s}"
done
[ -f "$prefix/share/icons/hicolor/scalable/apps/jorvane-zib.svg" ] || fail "no scalable icon"

# The entry's values, unescaped as a launcher does: string escapes first, then Exec's quoting.
read_key() { python3 - "$entry" "$1" "$2" <<'PY'
import sys
path, group, key = sys.argv[1:]
cur = None
for line in open(path, encoding="utf-8"):
    line = line.rstrip("\n")
    if line.startswith("["):
        cur = line.strip("[]")
    elif cur == group and line.split("=", 1)[0] == key:
        v = line.split("=", 1)[1]
        out, i = "", 0
        while i < len(v):
            if v[i] == "\\" and i + 1 < len(v):
                out += {"s": " ", "n": "\n", "t": "\t", "r": "\r", "\\": "\\"}.get(v[i + 1], "\\" + v[i + 1])
                i += 2
            else:
                out += v[i]
                i += 1
        if key == "Exec":
            # Words split at spaces outside quotes; inside quotes ", `, $ and \ take a backslash.
            words, word, quoted, j, started = [], "", False, 0, False
            while j < len(out):
                c = out[j]
                if quoted and c == "\\" and j + 1 < len(out) and out[j + 1] in '"`$\\':
                    word += out[j + 1]; j += 2; continue
                if c == '"':
                    quoted = not quoted; started = True
                elif c == " " and not quoted:
                    if started: words.append(word)
                    word, started = "", False
                else:
                    word += c; started = True
                j += 1
            if started: words.append(word)
            print("\0".join(words), end="")
        else:
            print(out, end="")
PY
}
mapfile -d '' -t argv < <(read_key "Desktop Entry" Exec)
[ "${#argv[@]}" -eq 1 ] || fail "Exec has ${#argv[@]} words: ${argv[*]}"
[ "${argv[0]}" = "$prefix/bin/jorvane-zib" ] || fail "Exec names '${argv[0]}', not the installed program"
mapfile -d '' -t action < <(read_key "Desktop Action region" Exec)
[ "${action[*]}" = "$prefix/bin/jorvane-zib --region" ] || fail "region action runs '${action[*]}'"
grep -qx 'Categories=Graphics;Utility;' "$entry" || fail "categories"
wmclass=$(read_key "Desktop Entry" StartupWMClass)

JV_NOUPDATE=1 JV_ZIB_NOHOTKEY=1 "${argv[@]}" >"$work/run.log" 2>&1 &
pid=$!
win=
for _ in $(seq 100); do
  win=$(xdotool search --all --pid "$pid" --name '^Jorvane Zib$' 2>/dev/null | head -n 1)
  [ -n "$win" ] && break
  kill -0 "$pid" 2>/dev/null || { cat "$work/run.log"; fail "the installed program ended"; }
  sleep 0.1
done
[ -n "$win" ] || fail "no main window"
class=$(xprop -id "$win" WM_CLASS | sed -n 's/.*= "\([^"]*\)", "\([^"]*\)"/\2/p')
[ "$class" = "$wmclass" ] || fail "window class '$class' differs from StartupWMClass '$wmclass'"
xprop -id "$win" _NET_WM_ICON | grep -q 'Icon (48 x 48)' || fail "the main window has no 48x48 icon"
echo "ok: entry, icons, Exec and window class '$class'"
