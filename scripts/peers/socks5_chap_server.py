#!/usr/bin/env python3
"""A SOCKS 5 proxy that insists on CHAP authentication with HMAC-MD5.

Written from the SOCKS 5 protocol (RFC 1928) and the CHAP sub-negotiation
draft: method 3; messages are a version byte (1), an attribute count, and
attributes of type, length and value. Attribute 0x11 lists or names the
algorithm (0x85 is HMAC-MD5), 0x02 is the user identity, 0x03 the
challenge, 0x04 the response and 0x00 the status (0 success).

Usage: socks5_chap_server.py PORT USER PASSWORD LOGFILE
Each connection is served in a thread; every request is logged.
"""
import hashlib
import hmac
import os
import socket
import sys

import peerlib
from peerlib import log


def recv_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise EOFError("short read")
        data += chunk
    return data


def read_chap_message(sock):
    version, count = recv_exact(sock, 2)
    attrs = []
    for _ in range(count):
        kind, length = recv_exact(sock, 2)
        attrs.append((kind, recv_exact(sock, length)))
    return version, attrs


def serve(client, user, password, logfile):
    try:
        ver, nmethods = recv_exact(client, 2)
        methods = recv_exact(client, nmethods)
        if ver != 5 or 3 not in methods:
            log(logfile, "refused: no CHAP offered %r" % (methods,))
            client.sendall(b"\x05\xff")
            return
        client.sendall(b"\x05\x03")

        version, attrs = read_chap_message(client)
        got = dict(attrs)
        if version != 1 or got.get(0x11, b"") != b"\x85":
            log(logfile, "refused: bad CHAP start %r" % (attrs,))
            client.sendall(b"\x01\x01\x00\x01\x01")
            return
        name = got.get(0x02, b"").decode("latin-1")
        challenge = os.urandom(16)
        client.sendall(b"\x01\x02\x11\x01\x85\x03" + bytes([len(challenge)]) + challenge)
        version, attrs = read_chap_message(client)
        response = dict(attrs).get(0x04, b"")
        expected = hmac.new(password.encode(), challenge, hashlib.md5).digest()
        if name != user or not hmac.compare_digest(response, expected):
            log(logfile, "refused: CHAP failed for user %s" % name)
            client.sendall(b"\x01\x01\x00\x01\x01")
            return
        client.sendall(b"\x01\x01\x00\x01\x00")
        log(logfile, "CHAP ok for user %s" % name)

        ver, cmd, _, atyp = recv_exact(client, 4)
        if atyp == 1:
            host = socket.inet_ntoa(recv_exact(client, 4))
        elif atyp == 3:
            host = recv_exact(client, recv_exact(client, 1)[0]).decode("latin-1")
        elif atyp == 4:
            host = socket.inet_ntop(socket.AF_INET6, recv_exact(client, 16))
        else:
            client.sendall(b"\x05\x08\x00\x01\0\0\0\0\0\0")
            return
        port = int.from_bytes(recv_exact(client, 2), "big")
        log(logfile, "CONNECT %s:%d" % (host, port))
        if cmd != 1 or not (host.startswith("127.") or host in ("localhost", "::1")):
            client.sendall(b"\x05\x02\x00\x01\0\0\0\0\0\0")
            return
        try:
            upstream = socket.create_connection((host, port), timeout=10)
        except OSError:
            client.sendall(b"\x05\x05\x00\x01\0\0\0\0\0\0")
            return
        upstream.settimeout(None)
        client.sendall(b"\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x00")
        peerlib.relay(client, upstream)
        upstream.close()
    except (EOFError, OSError) as e:
        log(logfile, "connection ended: %s" % e)
    finally:
        client.close()


def main():
    port, user, password, logfile = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
    peerlib.serve_forever(port, serve, user, password, logfile)


if __name__ == "__main__":
    main()
