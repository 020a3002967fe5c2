#!/usr/bin/env python3
"""Drives an interactive client through pipes: waits for texts in its
output and types answers, every wait bounded. Writes everything the
client printed to OUTFILE. Exits 0 when every step matched and the client
ended by itself with status 0, 1 otherwise (after a wait that ran out the
client is killed).

    telnet_driver.py SECONDS OUTFILE STEPS -- command args...

STEPS is a file with one step a line:
    expect REGEX     wait until the output so far (after the previous
                     match) matches the regular expression
    send TEXT        type TEXT; \\r, \\n, \\t and \\xNN are understood
    sleep SECONDS
    close            close the client's input
"""
import os
import re
import signal
import subprocess
import sys
import time
import select


def unescape(text):
    return text.encode("latin-1").decode("unicode_escape").encode("latin-1")


def main():
    limit = float(sys.argv[1])
    outfile = sys.argv[2]
    steps_file = sys.argv[3]
    argv = sys.argv[sys.argv.index("--") + 1:]
    with open(steps_file) as f:
        steps = [line.rstrip("\n").split(" ", 1) for line in f if line.strip()]

    proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    fd = proc.stdout.fileno()
    os.set_blocking(fd, False)
    deadline = time.monotonic() + limit
    out = b""
    seen = 0  # output before this offset has been matched already
    ok = True

    def pump(wait):
        nonlocal out
        r, _, _ = select.select([fd], [], [], wait)
        if r:
            try:
                chunk = os.read(fd, 65536)
            except BlockingIOError:
                return True
            if not chunk:
                return False
            out += chunk
        return True

    for step in steps:
        kind, arg = step[0], step[1] if len(step) > 1 else ""
        if kind == "expect":
            pattern = re.compile(arg.encode("latin-1"))
            while True:
                m = pattern.search(out, seen)
                if m:
                    seen = m.end()
                    break
                left = deadline - time.monotonic()
                if left <= 0 or not pump(min(left, 0.2)) and not pattern.search(out, seen):
                    sys.stderr.write("telnet_driver: no match for %r\n" % arg)
                    ok = False
                    break
            if not ok:
                break
        elif kind == "send":
            try:
                proc.stdin.write(unescape(arg))
                proc.stdin.flush()
            except BrokenPipeError:
                ok = False
                break
        elif kind == "sleep":
            end = time.monotonic() + float(arg)
            while time.monotonic() < end:
                pump(max(0.0, end - time.monotonic()))
        elif kind == "close":
            proc.stdin.close()

    # The client should now end by itself; collect what it still prints.
    while ok:
        left = deadline - time.monotonic()
        if left <= 0:
            sys.stderr.write("telnet_driver: the client did not end\n")
            ok = False
            break
        if not pump(min(left, 0.2)) and proc.poll() is not None:
            break
    if proc.poll() is None:
        proc.send_signal(signal.SIGKILL)
    proc.wait()
    with open(outfile, "wb") as f:
        f.write(out)
    if ok and proc.returncode != 0:
        sys.stderr.write("telnet_driver: the client ended with status %d\n" % proc.returncode)
        ok = False
    sys.exit(0 if ok else 1)


main()
