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
import sys

# No byte-code cache left in the source tree by the import below.
sys.dont_write_bytecode = True
from pty_answer import converse, exit_status  # noqa: E402

limit = float(sys.argv[1])
outfile = sys.argv[2]
argv = sys.argv[3:]

pid, fd = pty.fork()
if pid == 0:
    os.execvp(argv[0], argv)

out, _, status = converse(fd, pid, limit, b"y")
with open(outfile, "wb") as f:
    f.write(out)
sys.exit(exit_status(status))
