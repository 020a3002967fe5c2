#!/usr/bin/env python3
"""Runs a command with a fresh pseudo-terminal as its controlling terminal
and standard error, standard input from a file and standard output into a
file, so the session's data stays apart from the questions. Every "(y/n)"
question on the terminal gets ANSWER ("y" or "n"); every password prompt
gets end of file. Writes what appeared on the terminal to TTYFILE, and
the number of questions asked as the last line "questions: N". Exits with
the command's status (124 when it had to be killed after SECONDS).

    ssh_hostkey_driver.py [--passphrase P ...] SECONDS ANSWER INFILE OUTFILE TTYFILE command args...

Each --passphrase answers one key passphrase prompt, in order; a prompt
beyond them gets end of file.
"""
import fcntl
import os
import pty
import sys
import termios

# No byte-code cache left in the source tree by the import below.
sys.dont_write_bytecode = True
from pty_answer import converse, exit_status  # noqa: E402

args = sys.argv[1:]
passphrases = []
while args and args[0] == "--passphrase":
    passphrases.append(args[1])
    args = args[2:]
limit = float(args[0])
answer = args[1].encode()
infile, outfile, ttyfile = args[2:5]
argv = args[5:]

master, slave = pty.openpty()
pid = os.fork()
if pid == 0:
    try:
        os.setsid()
        fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
        os.dup2(os.open(infile, os.O_RDONLY), 0)
        os.dup2(os.open(outfile, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), 1)
        os.dup2(slave, 2)
        os.close(master)
        os.close(slave)
        os.execvp(argv[0], argv)
    finally:
        os._exit(127)
os.close(slave)

tty, asked, status = converse(master, pid, limit, answer, eof_ends=False, passphrases=passphrases)
with open(ttyfile, "wb") as f:
    f.write(tty.replace(b"\r", b""))
    f.write(b"\nquestions: %d\n" % asked)
sys.exit(exit_status(status))
