#!/usr/bin/env python3
"""Writes a test key file in this program's own SSH-2 key format.

The numbers come from an unencrypted PEM key, read through `openssl
rsa|dsa|pkey -text` (RSA, DSA; ed25519 as PKCS #8, ECDSA as an EC or
PKCS #8 key); the file is then laid out from the format's field list
alone: the header lines, the Base64 public and private blobs (64
characters a line), AES-256-CBC with a zero IV under SHA-1(0,0,0,0 || pass)
|| SHA-1(0,0,0,1 || pass), and the Private-MAC (HMAC-SHA1 keyed with
SHA-1 of the 30-byte label and, for encrypted files, the passphrase) or,
for version 1 with --hash, the Private-Hash. The blobs of the curve keys
follow the SSH conventions: ed25519 public "ssh-ed25519" and the 32-byte
point, private the 32-byte seed as a string; ECDSA public
"ecdsa-sha2-nistpN", "nistpN" and the uncompressed point, private the
scalar as an mpint. With --public-line FILE the key's public line
("type base64 comment", as authorized_keys takes it) is written too.
Nothing here shares code with the reader it checks.

With --ssh1 (RSA only) it writes the binary SSH-1 key file instead: the
header line and zero byte, cipher type (0, or 3 with a passphrase),
reserved zeros, bit count, modulus, exponent, comment, then the check bytes
twice, d, iqmp, q, p and zero padding to 8, encrypted with inner-CBC triple
DES (DES-CBC under K1, decrypt under K2, encrypt under K1, zero IVs) keyed
by MD5 of the passphrase.

usage: own_keyfile_writer.py PEM rsa|dsa|ed25519|ecdsa OUT [--version 1|2]
                             [--passphrase P] [--comment C] [--hash] [--ssh1]
                             [--public-line FILE]
"""
import argparse
import base64
import hashlib
import hmac
import re
import struct
import subprocess

LABEL = b"vireo-private-key-file-mac-key"
assert len(LABEL) == 30


def openssl_numbers(pem, kind):
    text = subprocess.run(["openssl", kind, "-in", pem, "-text", "-noout"], check=True,
                          capture_output=True, text=True).stdout
    nums, name = {}, None
    for line in text.splitlines():
        m = re.match(r"^(\w+):\s*(\d+)\s*\(0x[0-9a-f]+\)$", line)
        if m:
            nums[m.group(1)] = int(m.group(2))
            name = None
            continue
        m = re.match(r"^(\w+):\s*$", line)
        if m:
            name = m.group(1)
            nums[name] = 0
            continue
        if name and re.match(r"^\s+[0-9a-f:]+$", line):
            for byte in line.strip().strip(":").split(":"):
                nums[name] = nums[name] * 256 + int(byte, 16)
    return nums


def ssh_string(b):
    return struct.pack(">I", len(b)) + b


def mpint(v):
    b = v.to_bytes((v.bit_length() + 7) // 8, "big") if v else b""
    if b and b[0] & 0x80:
        b = b"\0" + b
    return ssh_string(b)


def lines(blob):
    text = base64.b64encode(blob).decode()
    return [text[i:i + 64] for i in range(0, len(text), 64)]


def aes256_cbc_zero_iv(key, data):
    return subprocess.run(["openssl", "enc", "-aes-256-cbc", "-nopad", "-K", key.hex(), "-iv", "00" * 16],
                          input=data, check=True, capture_output=True).stdout


def ssh1_int(v):
    return struct.pack(">H", v.bit_length()) + v.to_bytes((v.bit_length() + 7) // 8, "big")


def des_cbc(key, data, decrypt=False):
    cmd = ["openssl", "enc", "-des-cbc", "-nopad", "-K", key.hex(), "-iv", "00" * 8,
           "-provider", "legacy", "-provider", "default"] + (["-d"] if decrypt else [])
    return subprocess.run(cmd, input=data, check=True, capture_output=True).stdout


def write_ssh1(n, a):
    p, q = n["prime1"], n["prime2"]
    if p < q:
        p, q = q, p
    modulus = n["modulus"]
    out = b"SSH PRIVATE KEY FILE FORMAT 1.1\n\0"
    out += bytes([3 if a.passphrase is not None else 0]) + b"\0" * 4
    out += struct.pack(">I", modulus.bit_length()) + ssh1_int(modulus) + ssh1_int(n["publicExponent"])
    out += ssh_string(a.comment.encode())
    private = b"\x5a\xa5\x5a\xa5" + b"".join(ssh1_int(v) for v in (n["privateExponent"], pow(q, -1, p), q, p))
    private += b"\0" * ((-len(private)) % 8)
    if a.passphrase is not None:
        k = hashlib.md5(a.passphrase.encode()).digest()
        private = des_cbc(k[:8], des_cbc(k[8:], des_cbc(k[:8], private), decrypt=True))
    with open(a.out, "wb") as f:
        f.write(out + private)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("pem")
    ap.add_argument("kind", choices=["rsa", "dsa", "ed25519", "ecdsa"])
    ap.add_argument("out")
    ap.add_argument("--version", type=int, default=2, choices=[1, 2])
    ap.add_argument("--passphrase")
    ap.add_argument("--comment", default="test key")
    ap.add_argument("--hash", action="store_true", help="version 1 Private-Hash instead of Private-MAC")
    ap.add_argument("--ssh1", action="store_true", help="the SSH-1 binary key file")
    ap.add_argument("--public-line")
    a = ap.parse_args()

    n = openssl_numbers(a.pem, "pkey" if a.kind in ("ed25519", "ecdsa") else a.kind)
    if a.ssh1:
        return write_ssh1(n, a)
    if a.kind == "rsa":
        alg = b"ssh-rsa"
        p, q = n["prime1"], n["prime2"]
        if p < q:
            p, q = q, p
        public = ssh_string(alg) + mpint(n["publicExponent"]) + mpint(n["modulus"])
        private = mpint(n["privateExponent"]) + mpint(p) + mpint(q) + mpint(pow(q, -1, p))
    elif a.kind == "dsa":
        alg = b"ssh-dss"
        public = ssh_string(alg) + mpint(n["P"]) + mpint(n["Q"]) + mpint(n["G"]) + mpint(n["pub"])
        private = mpint(n["priv"])
    elif a.kind == "ed25519":
        alg = b"ssh-ed25519"
        public = ssh_string(alg) + ssh_string(n["pub"].to_bytes(32, "big"))
        private = ssh_string(n["priv"].to_bytes(32, "big"))
    else:
        text = subprocess.run(["openssl", "pkey", "-in", a.pem, "-text", "-noout"], check=True,
                              capture_output=True, text=True).stdout
        bits = int(re.search(r"^NIST CURVE: P-(\d+)$", text, re.M).group(1))
        curve = b"nistp%d" % bits
        alg = b"ecdsa-sha2-" + curve
        point = n["pub"].to_bytes(1 + 2 * ((bits + 7) // 8), "big")
        public = ssh_string(alg) + ssh_string(curve) + ssh_string(point)
        private = mpint(n["priv"])
    if a.public_line:
        with open(a.public_line, "w") as f:
            f.write("%s %s %s\n" % (alg.decode(), base64.b64encode(public).decode(), a.comment))

    encryption = b"aes256-cbc" if a.passphrase is not None else b"none"
    passphrase = (a.passphrase or "").encode()
    if a.passphrase is not None:
        pad = (-len(private)) % 16
        private += hashlib.sha1(private).digest()[:pad]
    comment = a.comment.encode()

    if a.version == 2:
        protected = b"".join(ssh_string(x) for x in (alg, encryption, comment, public, private))
    else:
        protected = private
    if a.hash:
        mac_name, mac = "Private-Hash", hashlib.sha1(protected).hexdigest()
    else:
        mac_key = hashlib.sha1(LABEL + passphrase).digest()
        mac_name, mac = "Private-MAC", hmac.new(mac_key, protected, hashlib.sha1).hexdigest()

    stored = private
    if a.passphrase is not None:
        key = hashlib.sha1(b"\0\0\0\0" + passphrase).digest() + hashlib.sha1(b"\0\0\0\1" + passphrase).digest()
        stored = aes256_cbc_zero_iv(key[:32], private)

    out = ["Vireo-User-Key-File-%d: %s" % (a.version, alg.decode()),
           "Encryption: " + encryption.decode(),
           "Comment: " + a.comment]
    pub_lines, priv_lines = lines(public), lines(stored)
    out += ["Public-Lines: %d" % len(pub_lines)] + pub_lines
    out += ["Private-Lines: %d" % len(priv_lines)] + priv_lines
    out.append("%s: %s" % (mac_name, mac))
    with open(a.out, "w", newline="") as f:
        f.write("\r\n".join(out) + "\r\n")


if __name__ == "__main__":
    main()
