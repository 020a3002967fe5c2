#!/usr/bin/env python3
"""Runs a command on a fresh pseudo-terminal, answers every yes/no
question it asks there with "y" and every password prompt with end of
file (the password comes from the command line, so a prompt means it was
refused), and saves what it wrote. Exits with the
command's exit status (124 when it had to be killed after the limit).

    ssh_driver.py SECONDS OUTFILE command args...
"""
import os
import pty
import select
import signal
import sys
import time

limit = float(sys.argv[1])
outfile = sys.argv[2]
argv = sys.argv[3:]

pid, fd = pty.fork()
if pid == 0:
    os.execvp(argv[0], argv)

out = b""
answered = 0
refused = 0
deadline = time.monotonic() + limit
status = None
while True:
    left = deadline - time.monotonic()
    if left <= 0:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
        status = 124
        break
    r, _, _ = select.select([fd], [], [], min(left, 0.2))
    if r:
        try:
            chunk = os.read(fd, 65536)
        except OSError:
            chunk = b""
        if not chunk:
            break
        out += chunk
        if out.count(b"(y/n)") > answered:
            answered = out.count(b"(y/n)")
            os.write(fd, b"y\n")
        if out.count(b"password: ") > refused:
            refused = out.count(b"password: ")
            os.write(fd, b"\x04")
    else:
        done, st = os.waitpid(pid, os.WNOHANG)
        if done:
            status = os.waitstatus_to_exitcode(st)
            break
if status is None:
    _, st = os.waitpid(pid, 0)
    status = os.waitstatus_to_exitcode(st)
with open(outfile, "wb") as f:
    f.write(out)
sys.exit(status if status >= 0 else 128 - status)
