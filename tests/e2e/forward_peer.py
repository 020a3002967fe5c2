#!/usr/bin/env python3
"""Ends of forwarded connections for the forwarding tests.

    forward_peer.py echo PORT            echo server on 127.0.0.1:PORT
    forward_peer.py load PORT N BYTES [--typing TO FROM SECONDS]
                                         N connections at once, BYTES each way
                                         per connection, every byte checked;
                                         with --typing, meanwhile a command
                                         line at a time is written to the
                                         session's input TO and its answer
                                         must appear in the session's output
                                         FROM within SECONDS, a few times
                                         while the data still flows
    forward_peer.py short PORT N         N short connections, one line each
    forward_peer.py socks PORT DEST N BYTES
                                         load, each connection asking the
                                         SOCKS 5 server on PORT for
                                         127.0.0.1:DEST

load and short exit 0 when every connection got back what it sent; every
wait is bounded (30 s).
"""
import hashlib
import multiprocessing
import os
import socket
import socketserver
import sys
import threading
import time

LIMIT = 30
errors = 0
# Set once the first forwarded bytes have come back; counts the
# connections that have stopped receiving. Shared with the typing process.
flowing = multiprocessing.Event()
finished = multiprocessing.Value("i", 0)


def report(i, e):
    # The first few are enough to see what went wrong.
    global errors
    errors += 1
    if errors <= 5:
        print("connection %d: %s" % (i, e), file=sys.stderr)


class Echo(socketserver.BaseRequestHandler):
    def handle(self):
        while True:
            data = self.request.recv(65536)
            if not data:
                return
            self.request.sendall(data)


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 256


def connect(port):
    s = socket.create_connection(("127.0.0.1", port), timeout=LIMIT)
    return s


def recv_exactly(s, n):
    got = b""
    while len(got) < n:
        chunk = s.recv(n - len(got))
        if not chunk:
            raise OSError("the SOCKS server closed the connection")
        got += chunk
    return got


def socks_connect(port, dest):
    # SOCKS 5 without authentication, CONNECT to 127.0.0.1:dest.
    s = connect(port)
    s.sendall(b"\x05\x01\x00")
    if recv_exactly(s, 2) != b"\x05\x00":
        raise OSError("the SOCKS server refused the method")
    s.sendall(b"\x05\x01\x00\x01" + socket.inet_aton("127.0.0.1") + dest.to_bytes(2, "big"))
    reply = recv_exactly(s, 10)
    if reply[:2] != b"\x05\x00":
        raise OSError("the SOCKS server answered %r" % reply)
    return s


def one_load(open_connection, size, results, i):
    try:
        s = open_connection()
        payload = os.urandom(size)
        sender = threading.Thread(target=s.sendall, args=(payload,))
        sender.start()
        got = hashlib.sha256()
        n = 0
        while n < size:
            chunk = s.recv(min(65536, size - n))
            if not chunk:
                break
            got.update(chunk)
            n += len(chunk)
            flowing.set()
        with finished.get_lock():
            finished.value += 1
        sender.join(LIMIT)
        s.close()
        results[i] = n == size and got.digest() == hashlib.sha256(payload).digest()
    except OSError as e:
        report(i, e)
        results[i] = False


def typing(to_session, from_session, bound, busy):
    """Types "echo tick-PID-$((N))" lines while busy() holds and times each
    answer (tick-PID-N on a line of its own, which the echo of the typed
    line is not). True when every answer came within bound seconds and at least
    three came while busy() still held."""
    if not flowing.wait(LIMIT):
        print("typing: no forwarded data flowed", file=sys.stderr)
        return False
    slowest, during = 0.0, 0
    # Not blocking: a session that does not read its input fails the
    # check at once.
    keys = os.open(to_session, os.O_WRONLY | os.O_NONBLOCK)
    with open(keys, "wb", buffering=0) as w, open(from_session, "rb") as r:
        seen = r.read()
        for i in range(1, 1000):
            if not busy():
                break
            # Unique to this run: the output may hold earlier runs' answers.
            want = b"tick-%d-%d\r\n" % (os.getpid(), i)
            start, mark = time.monotonic(), len(seen)
            w.write(b"echo tick-%d-$((%d))\r" % (os.getpid(), i))
            while seen.find(want, mark) < 0:
                if time.monotonic() - start > bound:
                    print("typing: no answer to line %d within %g s" % (i, bound), file=sys.stderr)
                    return False
                time.sleep(0.005)
                seen += r.read()
            slowest = max(slowest, time.monotonic() - start)
            during += busy()
            time.sleep(0.05)
    print("typing: %d answers during the load, the slowest after %.2f s" % (during, slowest))
    return during >= 3


def run_load(open_connection, count, size):
    results = [False] * count
    threads = [threading.Thread(target=one_load, args=(open_connection, size, results, i)) for i in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(LIMIT)
    bad = results.count(False)
    print("%d of %d connections intact" % (count - bad, count), flush=True)
    return bad == 0


def load(open_connection, count, size, typed=None):
    if not typed:
        return run_load(open_connection, count, size)
    # The load runs in a process of its own, so that the typing's times do
    # not include waits for the interpreter among the load's threads.
    child = multiprocessing.Process(target=lambda: sys.exit(0 if run_load(open_connection, count, size) else 1))
    child.start()
    answered = typing(typed[0], typed[1], float(typed[2]), lambda: child.is_alive() and finished.value < count)
    child.join(2 * LIMIT)
    return child.exitcode == 0 and answered


def short(port, count):
    bad = 0
    for i in range(count):
        try:
            s = connect(port)
            line = b"line %d\n" % i
            s.sendall(line)
            got = b""
            while len(got) < len(line):
                chunk = s.recv(100)
                if not chunk:
                    break
                got += chunk
            s.close()
            bad += got != line
        except OSError as e:
            report(i, e)
            bad += 1
    print("%d of %d short connections answered" % (count - bad, count))
    return bad == 0


def main():
    mode, port = sys.argv[1], int(sys.argv[2])
    if mode == "echo":
        Server(("127.0.0.1", port), Echo).serve_forever()
    elif mode == "load":
        typed = sys.argv[6:9] if sys.argv[5:6] == ["--typing"] else None
        sys.exit(0 if load(lambda: connect(port), int(sys.argv[3]), int(sys.argv[4]), typed) else 1)
    elif mode == "socks":
        dest = int(sys.argv[3])
        sys.exit(0 if load(lambda: socks_connect(port, dest), int(sys.argv[4]), int(sys.argv[5])) else 1)
    elif mode == "short":
        sys.exit(0 if short(port, int(sys.argv[3])) else 1)
    sys.exit(2)


main()
