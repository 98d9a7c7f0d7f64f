#!/usr/bin/env bash
# Installs the build, as the README says, into a folder of its own inside a private home (a path
# that needs quoting), checks that the desktop entry, the icons and the AppStream file are both
# in the folder and where launchers look, validates them, starts the program the way a launcher
# would (from the entry's Exec) and checks that its main window carries the entry's
# StartupWMClass and an icon. Then a system install (through DESTDIR) and a shared folder.
set -uo pipefail
build=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/zib-install.XXXXXX")
export HOME="$work/home"
unset XDG_DATA_HOME
launcher="$HOME/.local/share"
prefix="$HOME/.local/opt/Jorvane Zib \$1 \"q\""
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "cmake --install"; }
grep -q "cannot update itself" "$work/install.log" && fail "a folder of its own is called not updatable"

# The files in the folder itself, and the same files where launchers and software centres look.
check_data() {
  local data=$1 s png
  [ -f "$data/applications/jorvane-zib.desktop" ] || fail "no desktop entry in $data/applications"
  desktop-file-validate "$data/applications/jorvane-zib.desktop" >"$work/validate.log" 2>&1
  [ -s "$work/validate.log" ] && { cat "$work/validate.log"; fail "desktop-file-validate: $data"; }
  appstreamcli validate --no-net "$data/metainfo/com.jorvane.zib.metainfo.xml" >"$work/as.log" 2>&1 ||
    { cat "$work/as.log"; fail "appstreamcli validate: $data"; }
  for s in 16 22 24 32 48 64 128 256 512; do
    png="$data/icons/hicolor/${s}x${s}/apps/jorvane-zib.png"
    [ "$(identify -format '%wx%h' "$png" 2>/dev/null)" = "${s}x${s}" ] || fail "icon $png is not ${s}x${s}"
  done
  [ -f "$data/icons/hicolor/scalable/apps/jorvane-zib.svg" ] || fail "no scalable icon in $data"
}
check_data "$prefix/share"
check_data "$launcher"
entry="$launcher/applications/jorvane-zib.desktop"
cmp -s "$entry" "$prefix/share/applications/jorvane-zib.desktop" || fail "the two entries differ"

# Every language of the program names the entry and its action.
for key in GenericName Comment; do
  n=$(grep -c "^$key\[" "$entry")
  [ "$n" -eq 25 ] || fail "$key in $n languages besides the default, not 25"
done
n=$(sed -n '/^\[Desktop Action region\]/,$p' "$entry" | grep -c '^Name\[')
[ "$n" -eq 25 ] || fail "the region action is named in $n languages, not 25"
grep -qx 'GenericName\[de\]=Bildschirmaufnahme' "$entry" || fail "German generic name"
grep -qx 'Name\[zh_TW\]=區域擷取' "$entry" || fail "the action's name keeps its key hint or mnemonic"
n=$(grep -c '<summary xml:lang=' "$launcher/metainfo/com.jorvane.zib.metainfo.xml")
[ "$n" -eq 25 ] || fail "the AppStream summary in $n languages besides the default, not 25"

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
grep -qx 'Categories=Graphics;2DGraphics;RasterGraphics;' "$entry" || fail "categories"
wmclass=$(read_key "Desktop Entry" StartupWMClass)

# --help and --version answer on standard output without a display, and start nothing.
nodisplay=(env -u DISPLAY -u WAYLAND_DISPLAY -u JV_LANG LANG=C.UTF-8 LANGUAGE= LC_ALL=)
out=$("${nodisplay[@]}" "${argv[@]}" --version 2>"$work/err.log") || fail "--version exits $?: $(cat "$work/err.log")"
[ "$out" = "Jorvane Zib $(sed -n 's/^version=//p' "$prefix/jv-bundle.txt")" ] || fail "--version prints '$out'"
out=$("${nodisplay[@]}" "${argv[@]}" --help 2>"$work/err.log") || fail "--help exits $?: $(cat "$work/err.log")"
for want in "Usage: jorvane-zib" "--region" "--lang CODE" "ko, en, ja" "--version" "--selftest-real" "--out DIR"; do
  [[ "$out" == *"$want"* ]] || fail "--help lacks '$want': $out"
done
out=$("${nodisplay[@]}" "${argv[@]}" --lang de --region --help) || fail "--lang de --help exits $?"
[[ "$out" == *"Mit einer Bereichsaufnahme beginnen"* ]] || fail "--help in German: $out"
[ -s "$work/err.log" ] && fail "--help wrote to standard error: $(cat "$work/err.log")"

JV_NOUPDATE=1 JV_ZIB_NOHOTKEY=1 "${argv[@]}" >"$work/run.log" 2>&1 &
pid=$!
win=
# The shown window: Qt names a window (and waits for the server to have the name) before it
# sends the window's icon, and maps it only after; a window found by its name alone may not
# carry its icon yet.
for _ in $(seq 100); do
  win=$(xdotool search --onlyvisible --all --pid "$pid" --name '^Jorvane Zib$' 2>/dev/null | head -n 1)
  [ -n "$win" ] && break
  kill -0 "$pid" 2>/dev/null || { cat "$work/run.log"; fail "the installed program ended"; }
  sleep 0.1
done
[ -n "$win" ] || fail "no main window"
class=$(xprop -id "$win" WM_CLASS | sed -n 's/.*= "\([^"]*\)", "\([^"]*\)"/\2/p')
[ "$class" = "$wmclass" ] || fail "window class '$class' differs from StartupWMClass '$wmclass'"
xprop -id "$win" _NET_WM_ICON | grep -q 'Icon (48 x 48)' || fail "the main window has no 48x48 icon"
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
pid=

# A system install: the launchers' copies go to /usr/local/share (here below DESTDIR).
DESTDIR="$work/root" cmake --install "$build" --prefix /opt/jorvane-zib >"$work/sys.log" 2>&1 ||
  { cat "$work/sys.log"; fail "cmake --install into /opt"; }
sysentry="$work/root/usr/local/share/applications/jorvane-zib.desktop"
[ -f "$sysentry" ] || fail "no desktop entry in /usr/local/share/applications"
grep -qx 'Exec="/opt/jorvane-zib/bin/jorvane-zib"' "$sysentry" || fail "the system entry runs $(grep ^Exec= "$sysentry")"
[ -f "$work/root/usr/local/share/metainfo/com.jorvane.zib.metainfo.xml" ] || fail "no system AppStream file"
[ -f "$work/root/opt/jorvane-zib/bin/jorvane-zib" ] || fail "no program in /opt/jorvane-zib"

# A shared folder such as ~/.local cannot be replaced by an update: the install says so.
cmake --install "$build" --prefix "$HOME/.local" >"$work/shared.log" 2>&1 || { cat "$work/shared.log"; fail "cmake --install into ~/.local"; }
grep -q "cannot update itself" "$work/shared.log" || fail "no word that ~/.local does not update"
echo "ok: entry, icons, AppStream file, Exec and window class '$class'"
