#!/usr/bin/env python3
"""The far end of a serial line for the serial tests.

serial_peer.py PEER LINE SPEED BITS PARITY STOP FLOW GOT STATUS [SECONDS]

PEER is our end of a pseudo-terminal pair, LINE the end the client under
test has open. Waits until LINE is set to SPEED and the framing (BITS
data bits, PARITY one of n o e m s, STOP 1 or 2, FLOW one of N X R) and
writes "line ok" or what differs to STATUS; then greets the client with
PEER-HELLO, echoes every byte it receives and keeps them in GOT, until
it has received BYE or SECONDS (default 20) have passed.

A pseudo-terminal keeps neither the data bits nor the parity enable it is
given (it always reads back eight bits and no parity), so those two are
checked in what the client asked of the line instead:

serial_peer.py --line-set STRACE SPEED BITS PARITY STOP

True when the strace -v log shows the line set to SPEED with BITS data
bits, STOP stop bits and the PARITY (n o e m s) at once.

serial_peer.py --break-held STRACE

True when the strace -tt log shows a break put on a line and taken off
at least 400 ms later (a pseudo-terminal carries no break to its far end,
so the calls are what there is to see).
"""
import os
import re
import select
import sys
import termios
import time



def break_held(path):
    on = off = None
    for l in open(path):
        m = re.search(r"(\d+):(\d+):(\d+\.\d+) ioctl\(\d+, (TIOCSBRK|TIOCCBRK)", l)
        if not m:
            continue
        t = int(m.group(1)) * 3600 + int(m.group(2)) * 60 + float(m.group(3))
        if m.group(4) == "TIOCSBRK" and on is None:
            on = t
        elif m.group(4) == "TIOCCBRK" and on is not None and off is None:
            off = t
    return on is not None and off is not None and off - on >= 0.39


def line_set(path, speed, bits, parity, stop):
    want = {"B" + speed, "CS" + bits}
    if parity != "n":
        want.add("PARENB")
    if parity in "om":
        want.add("PARODD")
    if stop == "2":
        want.add("CSTOPB")
    for l in open(path):
        m = re.search(r"TCSETSW?F?\b.*c_cflag=([A-Z0-9|]+)", l)
        if not m:
            continue
        flags = set(m.group(1).split("|"))
        # Only the framing flags count; CREAD, CLOCAL and the like may vary.
        framing = {f for f in flags if f.startswith(("B", "CS")) or f in ("PARENB", "PARODD", "CSTOPB")}
        if framing == want:
            return True
    return False


if sys.argv[1] == "--break-held":
    sys.exit(0 if break_held(sys.argv[2]) else 1)
if sys.argv[1] == "--line-set":
    sys.exit(0 if line_set(*sys.argv[2:7]) else 1)

peer, line, speed, bits, parity, stop, flow, got_path, status_path = sys.argv[1:10]
limit = float(sys.argv[10]) if len(sys.argv) > 10 else 20.0
deadline = time.monotonic() + limit


def want():
    speed_code = getattr(termios, "B" + speed)
    cflag_on = {"5": termios.CS5, "6": termios.CS6, "7": termios.CS7, "8": termios.CS8}[bits]
    cflag_off = 0
    cmspar = getattr(termios, "CMSPAR", 0o10000000000)
    parity_bits = {
        "n": 0,
        "o": termios.PARENB | termios.PARODD,
        "e": termios.PARENB,
        "m": termios.PARENB | termios.PARODD | cmspar,
        "s": termios.PARENB | cmspar,
    }[parity]
    cflag_on |= parity_bits
    cflag_off |= (termios.PARENB | termios.PARODD | cmspar) & ~parity_bits
    if stop == "2":
        cflag_on |= termios.CSTOPB
    else:
        cflag_off |= termios.CSTOPB
    iflag_on = iflag_off = 0
    if flow == "X":
        iflag_on |= termios.IXON | termios.IXOFF
    else:
        iflag_off |= termios.IXON | termios.IXOFF
    if flow == "R":
        cflag_on |= termios.CRTSCTS
    else:
        cflag_off |= termios.CRTSCTS
    return speed_code, cflag_on, cflag_off, iflag_on, iflag_off


def differences(attrs):
    iflag, _, cflag, lflag, ispeed, ospeed = attrs[:6]
    speed_code, cflag_on, cflag_off, iflag_on, iflag_off = want()
    out = []
    if ispeed != speed_code or ospeed != speed_code:
        out.append("speed %o/%o, want %o" % (ispeed, ospeed, speed_code))
    # What a pseudo-terminal keeps (see --line-set for the rest).
    kept = ~(termios.CSIZE | termios.PARENB)
    on = cflag_on & kept
    cflag_off &= kept
    if cflag & on != on or cflag & cflag_off:
        out.append("cflag %o, want %o on and %o off" % (cflag, on, cflag_off))
    if iflag & iflag_on != iflag_on or iflag & iflag_off:
        out.append("iflag %o, want %o on and %o off" % (iflag, iflag_on, iflag_off))
    if lflag & (termios.ICANON | termios.ECHO | termios.ISIG):
        out.append("not raw: lflag %o" % lflag)
    return out


def check_line():
    # Set up by the client some time after it started.
    last = ["never read"]
    while time.monotonic() < deadline:
        try:
            fd = os.open(line, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
            try:
                last = differences(termios.tcgetattr(fd))
            finally:
                os.close(fd)
            if not last:
                return "line ok"
        except OSError as e:
            last = [str(e)]
        time.sleep(0.05)
    return "line differs: " + "; ".join(last)


def main():
    fd = os.open(peer, os.O_RDWR | os.O_NOCTTY)
    attrs = termios.tcgetattr(fd)
    attrs[0] = attrs[1] = attrs[3] = 0
    attrs[2] = (attrs[2] & ~termios.CSIZE) | termios.CS8 | termios.CREAD | termios.CLOCAL
    termios.tcsetattr(fd, termios.TCSANOW, attrs)
    status = check_line()
    with open(status_path + ".tmp", "w") as f:
        f.write(status + "\n")
    os.rename(status_path + ".tmp", status_path)
    os.write(fd, b"PEER-HELLO\r\n")
    got = b""
    with open(got_path, "wb") as out:
        while time.monotonic() < deadline and b"BYE" not in got:
            r, _, _ = select.select([fd], [], [], 0.2)
            if not r:
                continue
            data = os.read(fd, 4096)
            if not data:
                break
            got += data
            out.write(data)
            out.flush()
            os.write(fd, data)
    os.close(fd)


main()
