#!/usr/bin/env bash
# vireo.exe -raw under Wine: coloured text from a socat server is drawn in
# the window in its colours (checked on a screenshot), keys typed in the
# window reach the server as the configured bytes (cursor keys in normal
# and application mode, function keys in two styles, Backspace as DEL and
# as BS), and a session log of all output holds exactly the server's bytes.
set -uo pipefail
source "$(dirname "$0")/wine_lib.sh"
wine_init

for tool in socat xdotool import convert; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed" >&2; exit 1; }
done

# session NAME PORT "REG LINES": a saved raw session to 127.0.0.1:PORT
# (see wine_raw_session).
session() { wine_raw_session "$1" 127.0.0.1 "$2" "$3"; }

# server NAME BYTES: one connection; sends BYTES, then writes what it
# receives to NAME.got.
server() { wine_raw_server "$@"; }

logged_matches() { wine_log_matches "$1" "$E2E_TMP/$1.send"; }

got_matches() {
    [ -f "$E2E_TMP/$1.got" ] && printf '%b' "$2" | cmp -s "$E2E_TMP/$1.got" -
}

# Finds the red text and the green background on a screenshot: the green
# box spans the eight cells of GREEN-BG with text drawn inside it, and the
# red pixels lie in the three cells that end one cell left of it.
check_colours() {
    convert "$1" -depth 8 ppm:- | python3 -c '
import sys
data = sys.stdin.buffer.read()
parts = data.split(maxsplit=4)
w, h, px = int(parts[1]), int(parts[2]), parts[4]
def at(x, y):
    i = 3 * (y * w + x)
    return px[i], px[i + 1], px[i + 2]
red, green = [], []
for y in range(h):
    for x in range(w):
        r, g, b = at(x, y)
        if r > 150 and g < 60 and b < 60: red.append((x, y))
        if 150 < g < 220 and r < 60 and b < 60: green.append((x, y))
if not red or not green:
    sys.exit("no red text (%d) or no green background (%d)" % (len(red), len(green)))
gx0, gx1 = min(p[0] for p in green), max(p[0] for p in green)
gy0, gy1 = min(p[1] for p in green), max(p[1] for p in green)
cell = (gx1 - gx0 + 1) / 8.0
rx0, rx1 = min(p[0] for p in red), max(p[0] for p in red)
ry0, ry1 = min(p[1] for p in red), max(p[1] for p in red)
inside = sum(1 for y in range(gy0, gy1 + 1) for x in range(gx0, gx1 + 1) if at(x, y)[1] < 150 or at(x, y)[0] > 150)
ok = (cell >= 4 and inside > 0 and
      rx0 >= gx0 - 4 * cell - 1 and rx1 <= gx0 - cell + 1 and
      ry0 >= gy0 and ry1 <= gy1)
print("green box x %d-%d y %d-%d (cell %.1f), red x %d-%d y %d-%d, glyph pixels in box %d"
      % (gx0, gx1, gy0, gy1, cell, rx0, rx1, ry0, ry1, inside))
sys.exit(0 if ok else 1)
'
}

# True when the screenshot has a run of magenta background at least 40
# pixels wide (the eight cells of TOP-MARK).
magenta_shown() {
    convert "$1" -depth 8 ppm:- | python3 -c '
import sys
data = sys.stdin.buffer.read()
parts = data.split(maxsplit=4)
w, h, px = int(parts[1]), int(parts[2]), parts[4]
xs = [x for y in range(h) for x in range(w)
      if 150 < px[3 * (y * w + x)] < 220 and px[3 * (y * w + x) + 1] < 60 and 150 < px[3 * (y * w + x) + 2] < 220]
sys.exit(0 if xs and max(xs) - min(xs) >= 40 else 1)
'
}

# run NAME KEYS... : opens the saved session, waits for the server's bytes
# in the log, presses the keys and waits for what the server received.
run() {
    local name=$1 expect=$2 w run
    shift 2
    wine_open "$name" || return
    run=$vpid w=$vwin
    e2e_wait 100 logged_matches "$name"
    e2e_check "$name: the session log holds exactly the server's bytes" logged_matches "$name"
    if [ "$name" = plain ]; then
        sleep 0.3  # the 20 ms screen update and the paint
        import -window "$w" "$E2E_TMP/$name.png" 2>/dev/null
        e2e_check "$name: RED drawn in red, GREEN-BG on green" check_colours "$E2E_TMP/$name.png"
    fi
    wine_focus "$w"
    timeout 5 xdotool key --delay 60 "$@"
    e2e_wait 50 got_matches "$name" "$expect"
    e2e_check "$name: the server received the keys' bytes" got_matches "$name" "$expect"
    if ! got_matches "$name" "$expect"; then
        echo "  got: $(od -An -c "$E2E_TMP/$name.got" 2>/dev/null | tr -s ' ')" >&2
    fi
    wine_end $run
    wine_session_delete "$name"
}

COLOURED='\033[31mRED\033[0m \033[42mGREEN-BG\033[0m\r\n'

# Normal cursor keys, the Linux console's function keys, Backspace as DEL,
# and characters of the keyboard layout.
server plain "$COLOURED"
session plain "$port" '"LinuxFunctionKeys"=dword:00000001
"BackspaceIsDelete"=dword:00000001'
run plain '\033[A\033[B\033[C\033[D\033[[A\033[[E\177aB!' Up Down Right Left F1 F5 BackSpace a shift+b shift+1

# Application cursor keys asked for by the server, the X11R6 function keys
# (F1-F4 as SS3 letters, F5 unchanged), Backspace as BS.
server appcursor "$COLOURED"'\033[?1h'
session appcursor "$port" '"LinuxFunctionKeys"=dword:00000002
"BackspaceIsDelete"=dword:00000000'
run appcursor '\033OA\033OB\033OC\033OD\033OP\033OS\033[15~\010' Up Down Right Left F1 F4 F5 BackSpace

# Shift+Page Up scrolls the view back a half screen at a time, locally:
# the marker on the first of 60 lines comes into view, and nothing reaches
# the server.
lines='\033[45mTOP-MARK\033[0m\r\n'
for ((n = 1; n < 60; n++)); do lines+="line $n\\r\\n"; done
server scroll "$lines"
session scroll "$port" ""
if wine_open scroll; then
    w=$vwin
    e2e_wait 100 logged_matches scroll
    sleep 0.3
    import -window "$w" "$E2E_TMP/scroll0.png" 2>/dev/null
    e2e_check "scroll: the marker is off the screen at first" eval '! magenta_shown "$E2E_TMP/scroll0.png"'
    wine_focus "$w"
    timeout 5 xdotool key --delay 60 shift+Prior shift+Prior shift+Prior shift+Prior
    shown=false
    for ((i = 0; i < 20; i++)); do
        sleep 0.2
        import -window "$w" "$E2E_TMP/scroll1.png" 2>/dev/null && magenta_shown "$E2E_TMP/scroll1.png" &&
            { shown=true; break; }
    done
    e2e_check "scroll: Shift+Page Up brings the first line into view" $shown
    e2e_check "scroll: the keys sent nothing" [ ! -s "$E2E_TMP/scroll.got" ]
    wine_end $vpid
fi
wine_session_delete scroll

e2e_finish
