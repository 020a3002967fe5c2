#!/usr/bin/env python3
# capture.py OUT SECONDS LOCALE COMMAND...: runs COMMAND on an 80x24
# pseudo-terminal with TERM=xterm-256color and the locale given, keeps what
# it writes in its first SECONDS seconds in OUT, then ends it. Used once to
# make the program streams here (tmux, mc); record.sh then records xterm's
# screen for them.
import fcntl, os, pty, select, signal, struct, sys, termios, time

out, seconds, locale, argv = sys.argv[1], float(sys.argv[2]), sys.argv[3], sys.argv[4:]
pid, fd = pty.fork()
if pid == 0:
    os.environ.update(TERM='xterm-256color', LANG=locale, LC_ALL=locale)
    os.execvp(argv[0], argv)
fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack('HHHH', 24, 80, 0, 0))
os.kill(pid, signal.SIGWINCH)
data = b''
end = time.monotonic() + seconds
while time.monotonic() < end:
    r, _, _ = select.select([fd], [], [], max(0.0, end - time.monotonic()))
    if r:
        try:
            chunk = os.read(fd, 65536)
        except OSError:
            break
        if not chunk:
            break
        data += chunk
os.kill(pid, signal.SIGKILL)
os.waitpid(pid, 0)
open(out, 'wb').write(data)
