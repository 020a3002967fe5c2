#!/usr/bin/env python3
"""Records reference screens from xterm, page by page.

    xterm_pages.py [--latin1] OUTDIR SCRIPT COMMAND...

Starts xterm at 80x24 under its own Xvfb (-u8 in a UTF-8 locale, or with
--latin1 +u8 in the C locale, where xterm reads ISO 8859-1), and inside it
this script
again, which runs COMMAND on a pseudo-terminal of the same size with
TERM=xterm-256color and relays the bytes both ways (xterm's answers to
queries go back to COMMAND). SCRIPT is a file of steps, one a line:

    keys TEXT     send TEXT to COMMAND (Python escapes: \\r, \\x1b...)
    wait SECONDS  let COMMAND run that long
    pages NAME    for a program of "Push <RETURN>" pages (vttest): page
                  NAME-1, Return, page NAME-2... until COMMAND shows a menu
                  ("Enter choice number"), which is left for the next page
    page NAME     once COMMAND has been quiet a moment: write what it wrote
                  since the previous page to OUTDIR/NN-NAME.vt, then ask
                  xterm for a media copy of the whole screen (CSI i, not
                  kept in the stream) and write its text to NN-NAME.screen
                  and its attribute runs to NN-NAME.attrs

Replaying the .vt files in order through one terminal must give each
page's screen. The .screen rows (UTF-8 whatever xterm's code page) drop trailing blanks and the second
cell of a wide character (xterm prints it as U+FFFF); line-drawing
characters printed with the set's designations or shifts become Unicode. The
.attrs rows are "WIDTH: RUNS": xterm prints a row up to its last
non-blank character, so the attributes of the WIDTH columns printed are
known and no others; RUNS in terminal_row_attrs's notation (columns
first-last:foreground,background[,flags b u r k]) with "d" for a default
colour. xterm prints no concealed flag (it prints concealed cells as
blanks).
Needs xterm and Xvfb; run by hand, the output is committed as fixtures.
"""
import fcntl
import os
import pty
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time
import tty

COLS, ROWS = 80, 24
QUIET = 0.4          # seconds without output that count as "drawn"
QUIET_LIMIT = 10.0   # bound on waiting for quiet
PRINT_LIMIT = 10.0   # bound on waiting for xterm's print

# DEC special graphics, 0x5f-0x7e.
DEC_GRAPHICS = dict(zip(range(0x5f, 0x7f),
    '\u00a0\u25c6\u2592\u2409\u240c\u240d\u240a\u00b0\u00b1\u2424\u240b'
    '\u2518\u2510\u250c\u2514\u253c\u23ba\u23bb\u2500\u23bc\u23bd\u251c'
    '\u2524\u2534\u252c\u2502\u2264\u2265\u03c0\u2260\u00a3\u00b7'))


def parse_print(data, latin1):
    """xterm's media copy -> (text rows, attribute rows)."""
    text = data.decode('latin-1' if latin1 else 'utf-8', 'replace')
    rows = text.replace('\r', '').split('\n')[:ROWS]
    rows += [''] * (ROWS - len(rows))
    texts, attrs = [], []
    for row in rows:
        cells = []  # (char or '' for a wide character's second cell, attr)
        # xterm puts the SGR before every cell with attributes and nothing
        # before one without, so a cell has attributes only right after one.
        attr = ('d', 'd', '')
        fresh = False
        g0_graphics = False
        shifted = False  # SO: xterm prints with G1 as the line-drawing set
        i = 0
        while i < len(row):
            c = row[i]
            if c == '\x1b':
                m = re.match(r'\x1b\[([0-9;:]*)m', row[i:])
                if m:
                    attr = apply_sgr(attr, m.group(1))
                    fresh = True
                    i += m.end()
                    continue
                m = re.match(r'\x1b\(([0-9A-Za-z])', row[i:])
                if m:
                    g0_graphics = m.group(1) == '0'
                    i += m.end()
                    continue
                m = re.match(r'\x1b#[0-9]', row[i:])
                if m:
                    i += m.end()
                    continue
                raise ValueError('unknown sequence in print: %r' % row[i:i + 8])
            here = attr if fresh else ('d', 'd', '')
            if c in '\x0e\x0f':
                shifted = c == '\x0e'
            elif c == '\uffff':
                cells.append(('', cells[-1][1] if cells else here))
                fresh = False
            elif c >= ' ':
                if (g0_graphics or shifted) and ord(c) in DEC_GRAPHICS:
                    c = DEC_GRAPHICS[ord(c)]
                cells.append((c, here))
                fresh = False
            i += 1
        texts.append(''.join(ch for ch, _ in cells).rstrip(' '))
        runs = []
        x = 0
        while x < len(cells):
            end = x
            while end + 1 < len(cells) and cells[end + 1][1] == cells[x][1]:
                end += 1
            fg, bg, flags = cells[x][1]
            if cells[x][1] != ('d', 'd', ''):
                runs.append('%d-%d:%s,%s%s' % (x, end, fg, bg, ',' + flags if flags else ''))
            x = end + 1
        attrs.append('%d:%s' % (len(cells), ''.join(' ' + r for r in runs)))
    return texts, attrs


def apply_sgr(attr, params):
    fg, bg, flags = attr
    flags = set(flags)
    ps = [p for p in re.split(r';', params)] if params else ['0']
    for p in ps:
        if ':' in p:
            sub = p.split(':')
            if sub[0] in ('38', '48') and sub[1] == '5':
                col = sub[2]
            elif sub[0] in ('38', '48') and sub[1] == '2':
                rgb = [int(v) for v in sub[-3:]]
                col = '#%02x%02x%02x' % tuple(rgb)
            else:
                raise ValueError('unknown SGR %r' % p)
            if sub[0] == '38':
                fg = col
            else:
                bg = col
            continue
        n = int(p or '0')
        if n == 0:
            fg, bg, flags = 'd', 'd', set()
        elif n in (1, 4, 5, 7):
            flags.add({1: 'b', 4: 'u', 5: 'k', 7: 'r'}[n])
        elif 30 <= n <= 37:
            fg = str(n - 30)
        elif 40 <= n <= 47:
            bg = str(n - 40)
        elif 90 <= n <= 97:
            fg = str(n - 90 + 8)
        elif 100 <= n <= 107:
            bg = str(n - 100 + 8)
        elif n == 39:
            fg = 'd'
        elif n == 49:
            bg = 'd'
        # others (faint, italic...) are not in the notation
    return fg, bg, ''.join(f for f in 'burk' if f in flags)


def inner(outdir, script, latin1, argv):
    printed = os.path.join(outdir, '.print')
    steps = [l.rstrip('\n').split(' ', 1) for l in open(script) if l.strip() and not l.startswith('#')]
    pid, fd = pty.fork()
    if pid == 0:
        os.environ['TERM'] = 'xterm-256color'
        os.execvp(argv[0], argv)
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack('HHHH', ROWS, COLS, 0, 0))
    os.kill(pid, signal.SIGWINCH)
    tty.setraw(0)
    out = sys.stdout.fileno()
    pending = bytearray()
    last_output = [time.monotonic()]

    def pump(seconds):
        end = time.monotonic() + seconds
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return
            r, _, _ = select.select([fd, 0], [], [], left)
            if fd in r:
                try:
                    chunk = os.read(fd, 65536)
                except OSError:
                    chunk = b''
                if not chunk:
                    time.sleep(left)
                    return
                pending.extend(chunk)
                os.write(out, chunk)
                last_output[0] = time.monotonic()
            if 0 in r:
                os.write(fd, os.read(0, 4096))

    def settle():
        limit = time.monotonic() + QUIET_LIMIT
        while time.monotonic() < limit:
            pump(0.05)
            if time.monotonic() - last_output[0] >= QUIET:
                return

    number = 0
    mark = [0]  # where the output since the last keys starts in pending

    def send(keys):
        mark[0] = len(pending)
        os.write(fd, keys)

    def page(name):
        nonlocal number
        settle()
        number += 1
        base = os.path.join(outdir, '%02d-%s' % (number, name))
        open(base + '.vt', 'wb').write(pending)
        pending.clear()
        if os.path.exists(printed):
            os.unlink(printed)
        os.write(out, b'\x1b[i')
        limit = time.monotonic() + PRINT_LIMIT
        while not os.path.exists(printed) and time.monotonic() < limit:
            pump(0.05)
        texts, attrs = parse_print(open(printed, 'rb').read(), latin1)
        os.unlink(printed)
        with open(base + '.screen', 'w', encoding='utf-8') as f:
            f.write(''.join(t + '\n' for t in texts))
        with open(base + '.attrs', 'w') as f:
            f.write(''.join(a + '\n' for a in attrs))

    for step in steps:
        kind, arg = step[0], step[1] if len(step) > 1 else ''
        if kind == 'pages':
            for k in range(1, 41):
                settle()
                if b'Enter choice number' in pending[mark[0]:]:
                    break
                page('%s-%d' % (arg, k))
                send(b'\r')
        elif kind == 'keys':
            settle()
            send(arg.encode().decode('unicode_escape').encode('latin-1'))
        elif kind == 'wait':
            pump(float(arg))
        elif kind == 'page':
            page(arg)
        else:
            raise ValueError('unknown step %r' % kind)
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)


def outer(latin1, outdir, script, argv):
    os.makedirs(outdir, exist_ok=True)
    for old in os.listdir(outdir):
        if re.match(r'\d\d-.*\.(vt|screen|attrs)$', old):
            os.unlink(os.path.join(outdir, old))
    display = ':%d' % (90 + os.getpid() % 100)
    xvfb = subprocess.Popen(['Xvfb', display, '-screen', '0', '1280x1024x24'],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(1)
        env = dict(os.environ, DISPLAY=display)
        printed = os.path.join(os.path.abspath(outdir), '.print')
        xterm = ['xterm', '-geometry', '%dx%d' % (COLS, ROWS),
                 '-xrm', 'XTerm*printerCommand: cat > %s.part && mv %s.part %s' % (printed, printed, printed),
                 '-xrm', 'XTerm*printAttributes: 2', '-xrm', 'XTerm*printerExtent: true',
                 '-xrm', 'XTerm*printerNewLine: true', '-xrm', 'XTerm*printerFormFeed: false']
        if latin1:
            env.update(LANG='C', LC_ALL='C')
            xterm += ['+u8']
        else:
            env.update(LANG='C.UTF-8', LC_ALL='C.UTF-8')
            xterm += ['-u8']
        xterm += ['-e', sys.executable, os.path.abspath(__file__), '--inner'] + \
                 (['--latin1'] if latin1 else []) + [os.path.abspath(outdir), os.path.abspath(script)] + argv
        subprocess.run(xterm, env=env, timeout=600, stderr=subprocess.DEVNULL)
    finally:
        xvfb.kill()
        xvfb.wait()


def main():
    args = sys.argv[1:]
    is_inner = args[:1] == ['--inner']
    args = args[is_inner:]
    latin1 = args[:1] == ['--latin1']
    args = args[latin1:]
    if len(args) < 3:
        sys.exit(__doc__)
    if is_inner:
        inner(args[0], args[1], latin1, args[2:])
    else:
        outer(latin1, args[0], args[1], args[2:])


if __name__ == '__main__':
    main()
