#!/usr/bin/env python3
"""Ends of forwarded connections for the forwarding tests.

    forward_peer.py echo PORT            echo server on 127.0.0.1:PORT
    forward_peer.py load PORT N BYTES    N connections at once, BYTES each way
                                         per connection, every byte checked
    forward_peer.py short PORT N         N short connections, one line each

load and short exit 0 when every connection got back what it sent; every
wait is bounded (30 s).
"""
import hashlib
import os
import socket
import socketserver
import sys
import threading

LIMIT = 30
errors = 0


def report(i, e):
    # The first few are enough to see what went wrong.
    global errors
    errors += 1
    if errors <= 5:
        report(i, e)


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


def one_load(port, size, results, i):
    try:
        s = connect(port)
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
        sender.join(LIMIT)
        s.close()
        results[i] = n == size and got.digest() == hashlib.sha256(payload).digest()
    except OSError as e:
        report(i, e)
        results[i] = False


def load(port, count, size):
    results = [False] * count
    threads = [threading.Thread(target=one_load, args=(port, size, results, i)) for i in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(LIMIT)
    bad = results.count(False)
    print("%d of %d connections intact" % (count - bad, count))
    return bad == 0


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
        sys.exit(0 if load(port, int(sys.argv[3]), int(sys.argv[4])) else 1)
    elif mode == "short":
        sys.exit(0 if short(port, int(sys.argv[3])) else 1)
    sys.exit(2)


main()
