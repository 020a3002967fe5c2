"""Talks to a command through the master side of its pseudo-terminal:
every "(y/n)" question that appears there gets an answer and every
password prompt gets end of file (the drivers give the password on the
command line, so a prompt means it was refused). Every wait is bounded."""
import os
import select
import signal
import time


def converse(fd, pid, limit, answer, eof_ends=True, passphrases=()):
    """Reads fd until the command pid ends, answering as it goes; kills it
    after limit seconds (status 124). With eof_ends false, end of file only
    means nobody holds the terminal open at the moment: the command may
    open it again to ask something, so reading goes on until it exits.
    Each key passphrase prompt gets the next of passphrases, and end of
    file once they are used up.
    Returns what appeared, the number of questions and the exit status."""
    out = b""
    asked = 0
    refused = 0
    phrases = 0
    status = None
    deadline = time.monotonic() + limit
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
                if eof_ends:
                    break
                done, st = os.waitpid(pid, os.WNOHANG)
                if done:
                    status = os.waitstatus_to_exitcode(st)
                    break
                time.sleep(0.02)
                continue
            out += chunk
            if out.count(b"(y/n)") > asked:
                asked = out.count(b"(y/n)")
                os.write(fd, answer + b"\n")
            if out.count(b"Passphrase for key") > phrases:
                phrases = out.count(b"Passphrase for key")
                if phrases <= len(passphrases):
                    os.write(fd, passphrases[phrases - 1].encode() + b"\n")
                else:
                    os.write(fd, b"\x04")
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
    return out, asked, status


def exit_status(status):
    """The status for sys.exit: a signal number n becomes 128 + n."""
    return status if status >= 0 else 128 - status
