#!/usr/bin/env python3
"""Talks to the agent named by SSH_AUTH_SOCK in the ways a forwarding
client must cope with, and prints one line per case for the test to
check ("name: ok" or "name: FAIL what"):

    agent_probe.py MARKER GO

pipelined: two key-list requests in one write, two answers in order;
split: one request in three writes (2 bytes, 3 bytes, the rest), one answer,
    then one in two;
oversize: a length beyond the limit gets the failure reply and the end;
then writes MARKER and waits (at most 20 s) for GO to exist; by then the
test has stopped the local agent, and
stopped: a key-list request gets the failure reply.
"""
import os
import socket
import struct
import sys
import time

marker, go = sys.argv[1], sys.argv[2]
LIST = struct.pack(">IB", 1, 11)
FAILURE = struct.pack(">IB", 1, 5)


def connect():
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(10)
    s.connect(os.environ["SSH_AUTH_SOCK"])
    return s


def read_message(s):
    head = b""
    while len(head) < 4:
        part = s.recv(4 - len(head))
        if not part:
            return None
        head += part
    (n,) = struct.unpack(">I", head)
    body = b""
    while len(body) < n:
        part = s.recv(n - len(body))
        if not part:
            return None
        body += part
    return head + body


def report(name, ok, what=""):
    print(f"{name}: ok" if ok else f"{name}: FAIL {what}", flush=True)


def is_list_answer(m):
    return m is not None and len(m) >= 9 and m[4] == 12


s = connect()
s.sendall(LIST + LIST)
a, b = read_message(s), read_message(s)
report("pipelined", is_list_answer(a) and is_list_answer(b) and a == b, f"{a!r} {b!r}")

# A sign request for a key the agent does not hold (answered with the
# failure) in three writes, 2 bytes, 3 bytes and the rest, then a
# key-list request in two.
body = struct.pack(">BI", 13, 3) + b"abc" + struct.pack(">I", 2) + b"hi" + struct.pack(">I", 0)
sign = struct.pack(">I", len(body)) + body
for piece in (sign[:2], sign[2:5], sign[5:], LIST[:2], LIST[2:]):
    s.sendall(piece)
    time.sleep(0.15)
first, second = read_message(s), read_message(s)
report("split", first == FAILURE and is_list_answer(second), f"{first!r} {second!r}")
s.close()

s = connect()
s.sendall(struct.pack(">I", 1 << 20) + b"\x0b" * 64)
m = read_message(s)
try:
    end = s.recv(1)
except OSError:
    end = b""
report("oversize", m == FAILURE and end == b"", f"{m!r} then {end!r}")
s.close()

with open(marker, "w") as f:
    f.write("ready\n")
deadline = time.time() + 20
while not os.path.exists(go) and time.time() < deadline:
    time.sleep(0.05)
s = connect()
s.sendall(LIST)
m = read_message(s)
report("stopped", m == FAILURE, f"{m!r}")
