#!/usr/bin/env python3
"""Just enough of an SSH-2 server to run the mlkem768x25519-sha256 key
exchange with a client and prove that both ends derived the same keys.

Serves one connection per MODE, in order, on 127.0.0.1:PORT:
  good   the whole exchange with an RSA host key (rsa-sha2-256), NEWKEYS,
         then aes128-ctr with hmac-sha2-256: the client's first encrypted
         packet must decrypt and authenticate, and so must its next one,
         sent after our encrypted SERVICE_ACCEPT; then an encrypted
         DISCONNECT whose text the client should show.
  short  a reply whose Q_S is one byte short.
  zero   a reply whose X25519 value is all zeros.
ML-KEM encapsulation is done by an independent implementation run with
node from NODE_DIR; X25519, RSA and the ciphers by python3-cryptography.
Every step taken is written to REPORT ("ok good" when the keys agreed).

Usage: kex_hybrid_server.py PORT NODE_DIR REPORT MODE...
"""
import hashlib
import hmac
import os
import socket
import struct
import subprocess
import sys

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding, rsa, x25519
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

import peerlib

KEX = b"mlkem768x25519-sha256"
EK_BYTES, CT_BYTES, X_BYTES = 1184, 1088, 32
VERSION = b"SSH-2.0-VireoHybridTest_1.0"


def string(b):
    return struct.pack(">I", len(b)) + b


def take_string(buf, pos):
    (n,) = struct.unpack_from(">I", buf, pos)
    return buf[pos + 4 : pos + 4 + n], pos + 4 + n


class Transport:
    def __init__(self, conn):
        self.conn = conn
        self.pending = b""
        self.seq_in = self.seq_out = 0
        self.enc_out = self.dec_in = None
        self.mac_out = self.mac_in = None

    def recv_exact(self, n):
        while len(self.pending) < n:
            data = self.conn.recv(65536)
            if not data:
                raise EOFError("client closed the connection")
            self.pending += data
        out, self.pending = self.pending[:n], self.pending[n:]
        return out

    def read_line(self):
        line = b""
        while not line.endswith(b"\n"):
            line += self.recv_exact(1)
        return line.rstrip(b"\r\n")

    def send(self, payload):
        block = 16 if self.enc_out else 8
        pad = block - (len(payload) + 5) % block
        if pad < 4:
            pad += block
        packet = struct.pack(">IB", len(payload) + pad + 1, pad) + payload + os.urandom(pad)
        if self.enc_out:
            mac = hmac.new(self.mac_out, struct.pack(">I", self.seq_out) + packet, hashlib.sha256).digest()
            packet = self.enc_out.update(packet) + mac
        self.conn.sendall(packet)
        self.seq_out = (self.seq_out + 1) & 0xFFFFFFFF

    def read(self):
        """The next payload, IGNORE and DEBUG messages skipped."""
        while True:
            if self.dec_in:
                first = self.dec_in.update(self.recv_exact(16))
                (length,) = struct.unpack(">I", first[:4])
                rest = self.dec_in.update(self.recv_exact(length + 4 - 16))
                packet = first + rest
                mac = self.recv_exact(32)
                want = hmac.new(self.mac_in, struct.pack(">I", self.seq_in) + packet, hashlib.sha256).digest()
                if not hmac.compare_digest(mac, want):
                    raise ValueError("MAC of client packet %d does not verify" % self.seq_in)
            else:
                head = self.recv_exact(4)
                (length,) = struct.unpack(">I", head)
                packet = head + self.recv_exact(length)
            self.seq_in = (self.seq_in + 1) & 0xFFFFFFFF
            pad = packet[4]
            payload = packet[5 : len(packet) - pad]
            if payload[0] not in (2, 4):
                return payload


def kexinit():
    lists = [KEX, b"rsa-sha2-256", b"aes128-ctr", b"aes128-ctr", b"hmac-sha2-256", b"hmac-sha2-256",
             b"none", b"none", b"", b""]
    return bytes([20]) + os.urandom(16) + b"".join(string(x) for x in lists) + b"\0" + b"\0\0\0\0"


def encapsulate(node_dir, ek):
    script = (
        'import {ml_kem768} from "@noble/post-quantum/ml-kem.js";'
        'const e = ml_kem768.encapsulate(Uint8Array.from(Buffer.from(process.argv[1], "hex")));'
        'console.log(Buffer.from(e.cipherText).toString("hex"), Buffer.from(e.sharedSecret).toString("hex"));'
    )
    out = subprocess.run(["node", "--input-type=module", "-e", script, ek.hex()], cwd=node_dir,
                         capture_output=True, timeout=20, check=True).stdout.split()
    return bytes.fromhex(out[0].decode()), bytes.fromhex(out[1].decode())


def serve(conn, node_dir, report, mode, host_key):
    t = Transport(conn)
    conn.sendall(VERSION + b"\r\n")
    client_version = t.read_line()
    while not client_version.startswith(b"SSH-"):
        client_version = t.read_line()
    ours = kexinit()
    t.send(ours)
    theirs = t.read()
    if theirs[0] != 20:
        raise ValueError("expected KEXINIT, got %d" % theirs[0])
    init = t.read()
    if init[0] != 30:
        raise ValueError("expected the hybrid INIT (30), got %d" % init[0])
    q_c, _ = take_string(init, 1)
    if len(q_c) != EK_BYTES + X_BYTES:
        raise ValueError("client's Q_C is %d bytes" % len(q_c))
    peerlib.log(report, "client Q_C %d bytes" % len(q_c))
    ct, kem_secret = encapsulate(node_dir, q_c[:EK_BYTES])
    x_priv = x25519.X25519PrivateKey.generate()
    x_pub = x_priv.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
    x_secret = x_priv.exchange(x25519.X25519PublicKey.from_public_bytes(q_c[EK_BYTES:]))
    q_s = ct + x_pub
    if mode == "short":
        q_s = q_s[:-1]
    elif mode == "zero":
        q_s = ct + bytes(X_BYTES)
    k = string(hashlib.sha256(kem_secret + x_secret).digest())
    nums = host_key.public_key().public_numbers()

    def mpint(v):
        b = v.to_bytes((v.bit_length() + 8) // 8, "big")
        return string(b)

    k_s = string(b"ssh-rsa") + mpint(nums.e) + mpint(nums.n)
    exchange = (string(client_version) + string(VERSION) + string(theirs) + string(ours) + string(k_s)
                + string(q_c) + string(q_s) + k)
    h = hashlib.sha256(exchange).digest()
    sig = host_key.sign(h, padding.PKCS1v15(), hashes.SHA256())
    t.send(bytes([31]) + string(k_s) + string(q_s) + string(string(b"rsa-sha2-256") + string(sig)))
    if mode != "good":
        # The client should give up here: it closes, or says why first.
        try:
            while True:
                msg = t.read()
                if msg[0] == 1:
                    peerlib.log(report, "client disconnected %s" % mode)
                    return
        except (EOFError, OSError):
            peerlib.log(report, "client closed %s" % mode)
        return
    t.send(bytes([21]))
    if t.read()[0] != 21:
        raise ValueError("expected NEWKEYS")

    def derive(letter, n):
        out = hashlib.sha256(k + h + letter + h).digest()
        while len(out) < n:
            out += hashlib.sha256(k + h + out).digest()
        return out[:n]

    t.dec_in = Cipher(algorithms.AES(derive(b"C", 16)), modes.CTR(derive(b"A", 16))).decryptor()
    t.mac_in = derive(b"E", 32)
    t.enc_out = Cipher(algorithms.AES(derive(b"D", 16)), modes.CTR(derive(b"B", 16))).encryptor()
    t.mac_out = derive(b"F", 32)
    request = t.read()
    service, _ = take_string(request, 1)
    if request[0] != 5 or service != b"ssh-userauth":
        raise ValueError("first encrypted packet is not the userauth service request")
    peerlib.log(report, "decrypted service request")
    t.send(bytes([6]) + string(b"ssh-userauth"))
    if t.read()[0] != 50:
        raise ValueError("expected a userauth request after our encrypted reply")
    peerlib.log(report, "ok good")
    t.send(bytes([1]) + struct.pack(">I", 11) + string(b"hybrid key exchange agreed") + string(b""))


def main():
    port, node_dir, report = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    host_key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    listener = peerlib.listen(port, 1)
    for mode in sys.argv[4:]:
        conn, _ = listener.accept()
        conn.settimeout(30)
        try:
            serve(conn, node_dir, report, mode, host_key)
        except Exception as e:  # noqa: BLE001 - every failure goes to the report
            peerlib.log(report, "error %s: %s" % (mode, e))
        finally:
            conn.close()


if __name__ == "__main__":
    main()
