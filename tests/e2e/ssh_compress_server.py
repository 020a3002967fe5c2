#!/usr/bin/env python3
"""An SSH server on a real SSH library (asyncssh, run by the system's
Python) that offers plain "zlib" compression only:
ssh_compress_server.py PORT CACHE_LINE_FILE. Password "pw" for any user.
Commands: "cat FILE" sends the file; "sha256sum" answers the hash of its
input; "bomb" sends one packet that inflates to 30 MiB. The host-key cache
line for 127.0.0.1:PORT is written to CACHE_LINE_FILE before the port
opens. Exits after 60 seconds at the most."""
import asyncio
import hashlib
import os
import sys
import warnings

warnings.simplefilter("ignore")
import asyncssh  # noqa: E402
import asyncssh.compression  # noqa: E402
from cryptography.hazmat.primitives import serialization  # noqa: E402
from cryptography.hazmat.primitives.asymmetric import rsa  # noqa: E402

BOMB = bytes(30 << 20)
plain_compress = asyncssh.compression._ZLibCompress.compress


def compress(self, data):
    # The bomb: a packet whose payload carries the marker gets 30 MiB of
    # zeros after it, about 30 KB once deflated, so it passes as a packet.
    if b"BOMB-NOW" in data:
        data += BOMB
    return plain_compress(self, data)


asyncssh.compression._ZLibCompress.compress = compress


class Server(asyncssh.SSHServer):
    def begin_auth(self, username):
        return True

    def password_auth_supported(self):
        return True

    def validate_password(self, username, password):
        return password == "pw"


async def session(process):
    cmd = (process.command or "").strip()
    if cmd.startswith("cat "):
        with open(cmd[4:], "rb") as f:
            while chunk := f.read(1 << 16):
                process.stdout.write(chunk)
                await process.stdout.drain()
        process.exit(0)
    elif cmd == "sha256sum":
        h = hashlib.sha256()
        while chunk := await process.stdin.read(1 << 16):
            h.update(chunk)
        process.stdout.write((h.hexdigest() + "  -\n").encode())
        process.exit(0)
    elif cmd == "bomb":
        process.stdout.write(b"BOMB-NOW")
        await asyncio.sleep(20)
        process.exit(0)
    else:
        process.exit(1)


async def main():
    port, cache_file = int(sys.argv[1]), sys.argv[2]
    pyca = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    numbers = pyca.public_key().public_numbers()
    pem = pyca.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.TraditionalOpenSSL,
                             serialization.NoEncryption())
    key = asyncssh.import_private_key(pem)
    with open(cache_file + ".tmp", "w") as f:
        f.write("rsa2@%d:127.0.0.1\ts\t0x%x,0x%x\n" % (port, numbers.e, numbers.n))
    os.replace(cache_file + ".tmp", cache_file)
    await asyncssh.create_server(Server, "127.0.0.1", port, server_host_keys=[key], process_factory=session,
                                 encoding=None, compression_algs=["zlib"],
                                 kex_algs=["diffie-hellman-group14-sha256"])
    await asyncio.sleep(60)


asyncio.run(main())
