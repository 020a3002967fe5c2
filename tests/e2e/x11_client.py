#!/usr/bin/env python3
"""A scripted X client for the X11 forwarding tests: it speaks only the
connection set-up, in ways a real client would not.

    x11_client.py split DISPLAY HEXCOOKIE     set-up in three pieces
    x11_client.py short DISPLAY HEXCOOKIE     a 15-byte cookie
    x11_client.py stall DISPLAY SECONDS       the header, then nothing
    x11_client.py allow DISPLAY HEXCOOKIE     adds 127.0.0.1 to the
                                              server's host access list

DISPLAY is host:number (TCP). Prints "accepted", "refused: REASON" or
"closed" for the set-up's outcome; allow exits 0 once the request went
through. Every wait is bounded.
"""
import socket
import struct
import sys
import time

MIT = b"MIT-MAGIC-COOKIE-1"


def connect(display):
    host, _, rest = display.rpartition(":")
    number = int(rest.split(".")[0])
    s = socket.create_connection((host or "localhost", 6000 + number), timeout=10)
    return s


def pad(b):
    return b + b"\0" * (-len(b) % 4)


def setup(name, data):
    head = struct.pack("<ccHHHHxx", b"l", b"\0", 11, 0, len(name), len(data))
    return head + pad(name) + pad(data)


def read_exact(s, n):
    out = b""
    while len(out) < n:
        chunk = s.recv(n - len(out))
        if not chunk:
            break
        out += chunk
    return out


def outcome(s):
    head = read_exact(s, 8)
    if len(head) < 8:
        return "closed"
    extra = read_exact(s, struct.unpack("<H", head[6:8])[0] * 4)
    if head[0] == 1:
        return "accepted"
    return "refused: " + extra[: head[1]].decode("latin-1")


def main():
    mode, display = sys.argv[1], sys.argv[2]
    s = connect(display)
    if mode == "split":
        msg = setup(MIT, bytes.fromhex(sys.argv[3]))
        for piece in (msg[:5], msg[5:17], msg[17:]):
            s.sendall(piece)
            time.sleep(0.2)
        print(outcome(s))
    elif mode == "short":
        s.sendall(setup(MIT, bytes.fromhex(sys.argv[3])[:15]))
        print(outcome(s))
    elif mode == "stall":
        s.settimeout(float(sys.argv[3]))
        s.sendall(setup(MIT, bytes(16))[:12])
        start = time.time()
        try:
            result = outcome(s)
        except socket.timeout:
            result = "still waiting"
        print("%s after %.1fs" % (result, time.time() - start))
    elif mode == "allow":
        s.sendall(setup(MIT, bytes.fromhex(sys.argv[3])))
        result = outcome(s)
        if result != "accepted":
            print(result)
            return 1
        # ChangeHosts: insert, family Internet, 127.0.0.1. No reply comes;
        # a round trip (GetInputFocus) shows it was taken.
        s.sendall(struct.pack("<BBHBxH", 109, 0, 3, 0, 4) + bytes([127, 0, 0, 1]))
        s.sendall(struct.pack("<BxH", 43, 1))
        while True:
            b = read_exact(s, 32)
            if len(b) < 32:
                print("closed")
                return 1
            if b[0] == 0:
                print("error %d" % b[1])
                return 1
            if b[0] == 1:
                return 0
    return 0


if __name__ == "__main__":
    sys.exit(main())
