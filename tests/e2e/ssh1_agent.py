"""A scripted key agent holding one SSH-1 RSA key, for the SSH-1 tests.

    ssh1_agent.py SOCKET PUBLIC_FILE

Listens on the Unix socket SOCKET and writes its key's public line
("bits e n comment", as the scripted server reads it) to PUBLIC_FILE.
It answers the SSH-1 key list and RSA challenges (response type 1: MD5
of the decrypted challenge and the session id); the SSH-2 key list is
empty and anything else gets the failure reply. Each request is logged
as "request TYPE".
"""

import hashlib
import os
import socket
import sys
import threading
import warnings

warnings.filterwarnings("ignore")
from cryptography.hazmat.primitives.asymmetric import rsa  # noqa: E402


def mpint(v):
    return v.bit_length().to_bytes(2, "big") + v.to_bytes((v.bit_length() + 7) // 8, "big")


def message(type_, body=b""):
    return (len(body) + 1).to_bytes(4, "big") + bytes([type_]) + body


def read_mpint(data, pos):
    bits = int.from_bytes(data[pos:pos + 2], "big")
    n = (bits + 7) // 8
    return int.from_bytes(data[pos + 2:pos + 2 + n], "big"), pos + 2 + n


def answer(key, request):
    pub = key.public_key().public_numbers()
    d = key.private_numbers().d
    t = request[0]
    print("request", t, flush=True)
    if t == 1:
        body = (1).to_bytes(4, "big") + pub.n.bit_length().to_bytes(4, "big") + mpint(pub.e) + mpint(pub.n)
        comment = b"scripted@agent"
        return message(2, body + len(comment).to_bytes(4, "big") + comment)
    if t == 11:
        return message(12, bytes(4))
    if t == 3:
        pos = 5
        e, pos = read_mpint(request, pos)
        n, pos = read_mpint(request, pos)
        challenge, pos = read_mpint(request, pos)
        session_id = request[pos:pos + 16]
        if (e, n) != (pub.e, pub.n) or request[pos + 16:pos + 20] != b"\0\0\0\1":
            return message(5)
        block = pow(challenge, d, n).to_bytes((n.bit_length() + 7) // 8, "big")
        if block[:2] != b"\0\2":
            return message(5)
        plain = block[block.index(b"\0", 2) + 1:]
        return message(4, hashlib.md5(plain.rjust(32, b"\0") + session_id).digest())
    return message(5)


def serve(conn, key):
    buf = b""
    with conn:
        while True:
            data = conn.recv(65536)
            if not data:
                return
            buf += data
            while len(buf) >= 4 and len(buf) >= 4 + int.from_bytes(buf[:4], "big"):
                n = int.from_bytes(buf[:4], "big")
                conn.sendall(answer(key, buf[4:4 + n]))
                buf = buf[4 + n:]


def main():
    path, pub_file = sys.argv[1], sys.argv[2]
    key = rsa.generate_private_key(65537, 1024)
    pub = key.public_key().public_numbers()
    with open(pub_file, "w") as f:
        f.write("%d %d %d scripted@agent\n" % (pub.n.bit_length(), pub.e, pub.n))
    ls = socket.socket(socket.AF_UNIX)
    ls.bind(path)
    ls.listen(8)
    while True:
        conn, _ = ls.accept()
        threading.Thread(target=serve, args=(conn, key), daemon=True).start()


if __name__ == "__main__":
    main()
