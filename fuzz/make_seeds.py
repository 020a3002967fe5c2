#!/usr/bin/env python3
"""Writes the hand-made seed inputs of each fuzz target into fuzz/corpus/.
Reproducers found by fuzzing are kept beside them under their own names."""
import os
import re
import struct

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, ed25519
from cryptography.hazmat.primitives.asymmetric.utils import decode_dss_signature

root = os.path.dirname(os.path.abspath(__file__))


def piece(b):
    return struct.pack(">H", len(b)) + b


def sshstr(b):
    return struct.pack(">I", len(b)) + b


def mpint(v):
    if v == 0:
        return sshstr(b"")
    b = v.to_bytes((v.bit_length() + 8) // 8, "big")
    return sshstr(b)


def kat(name):
    text = open(os.path.join(root, "..", "tests", "crypto", "rsa_dsa_kat_test.h")).read()
    m = re.search(r"constexpr char " + name + r'\[\]\s*=\s*((?:\s*"[^"]*")+);', text)
    return int("".join(re.findall(r'"([^"]*)"', m.group(1))), 16)


def write(target, name, data):
    d = os.path.join(root, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


# terminal: op 3 feeds a piece; 0 resizes; 1 reconfigures; 2 scrolls.
write("terminal", "seed-screen", b"\x03" + piece(b"\x1b[2J\x1b[1;1Hhello\x1b[31mred\x1b[0m\r\nline"))
write("terminal", "seed-modes", b"\x03" + piece(b"\x1b[?1049h\x1b[?25l\x1b]0;title\x07\x1b[5;10r\x1bM")
      + b"\x00\x05\x0a\x10" + b"\x03" + piece(b"\x1b[?6h\x1b[99;99H*\x1b#8\x1b(0lqk"))
write("terminal", "seed-utf8", b"\x01\x01\x01\x00\x01\x00" + b"\x03" + piece("wide \u4e2d\u6587 e\u0301".encode())
      + b"\x02\x01\xf0")
# Colours given as red, green and blue, in both forms, scrolled into the
# scrollback and back by a resize.
write("terminal", "seed-colours", b"\x03" + piece(b"\x1b[38;2;1;2;3mrgb\x1b[48:2::4:5:6m bg\x1b[38:5:9;4:3mx\x1b[58;2;1;1;1m"
                                               b"\x1b[K\x1b[2@\r\n" * 30 + b"\x1b[38;2;300;0;0;1m\x1b[m")
      + b"\x00\x30\x50\x20")

# hostkey: algorithm index, key blob, signature blob, signed data.
rsa = sshstr(b"ssh-rsa") + mpint(kat("kRsaE")) + mpint(kat("kRsaN"))
dss = sshstr(b"ssh-dss") + b"".join(mpint(kat(n)) for n in ("kDsaP", "kDsaQ", "kDsaG", "kDsaY"))
# The index is the algorithm's place in host_key_list: ssh-ed25519,
# ecdsa-sha2-nistp256/384/521, rsa-sha2-512, rsa-sha2-256, ssh-rsa, ssh-dss.
HK = {n: i for i, n in enumerate(["ssh-ed25519", "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384", "ecdsa-sha2-nistp521",
                                  "rsa-sha2-512", "rsa-sha2-256", "ssh-rsa", "ssh-dss"])}
write("hostkey", "seed-rsa", bytes([HK["rsa-sha2-256"]]) + piece(rsa) + piece(sshstr(b"rsa-sha2-256")
                                                                             + sshstr(b"\x01" * 128)) + b"data")
write("hostkey", "seed-dss", bytes([HK["ssh-dss"]]) + piece(dss) + piece(sshstr(b"ssh-dss") + sshstr(b"\x02" * 40))
      + b"data")
write("hostkey", "seed-rsa-huge-exponent", bytes([HK["rsa-sha2-512"]]) + piece(sshstr(b"ssh-rsa") + mpint(kat("kRsaN") - 2)
                                                                              + mpint(kat("kRsaN"))) + piece(b"") + b"")


# Curve keys with a real signature over "data", made with python3's
# cryptography package from fixed private values (deterministic ECDSA
# nonces, so the seeds stay the same from run to run).
def curve_seeds():
    raw = serialization.Encoding.X962, serialization.PublicFormat.UncompressedPoint
    ed = ed25519.Ed25519PrivateKey.from_private_bytes(bytes(range(32)))
    pub = ed.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
    write("hostkey", "seed-ed25519", bytes([HK["ssh-ed25519"]]) + piece(sshstr(b"ssh-ed25519") + sshstr(pub))
          + piece(sshstr(b"ssh-ed25519") + sshstr(ed.sign(b"data"))) + b"data")
    for bits, curve, h in ((256, ec.SECP256R1(), hashes.SHA256()), (384, ec.SECP384R1(), hashes.SHA384()),
                           (521, ec.SECP521R1(), hashes.SHA512())):
        name = b"ecdsa-sha2-nistp%d" % bits
        key = ec.derive_private_key(12345 + bits, curve)
        point = key.public_key().public_bytes(*raw)
        r, s_ = decode_dss_signature(key.sign(b"data", ec.ECDSA(h, deterministic_signing=True)))
        write("hostkey", "seed-ecdsa-%d" % bits, bytes([HK[name.decode()]])
              + piece(sshstr(name) + sshstr(b"nistp%d" % bits) + sshstr(point))
              + piece(sshstr(name) + sshstr(mpint(r) + mpint(s_))) + b"data")


curve_seeds()


# settings: mode 0 is a session of (key, type, value) entries.
def entry_int(k, v):
    return piece(k) + b"\x01" + struct.pack(">i", v)


def entry_text(k, v):
    return piece(k) + b"\x00" + piece(v)


write("settings", "seed-session", b"\x00" + entry_text(b"Protocol", b"ssh") + entry_int(b"PortNumber", 108086)
      + entry_int(b"BugRekey2", -2147483648) + entry_int(b"PingInterval", 2147483647)
      + entry_text(b"Cipher", b"aes,blowfish,WARN") + entry_text(b"Colour3", b"255,0,0")
      + entry_text(b"HostName", b"host") + entry_text(b"TerminalModes", b"INTR=,QUIT=^\\"))
write("settings", "seed-hostkey", b"\x02" + piece(b"my%20host%2e") + b"\x20" + piece(b"server1") + b"\x00\x16"
      + piece(b"rsa2") + piece(b"0x10001,0x00ff") + b"0x10001,0x00ff")
write("settings", "seed-list", b"\x03" + b"a=b,c\\,d=e,,")

# ssh_client: stage, kex choice, then packets (type byte and body).
kexinit = bytes([20]) + b"\x00" * 16 + b"".join(sshstr(n) for n in (
    b"diffie-hellman-group14-sha256", b"rsa-sha2-256", b"aes128-ctr", b"aes128-ctr",
    b"hmac-sha2-256", b"hmac-sha2-256", b"none", b"none", b"", b"")) + b"\x00" + b"\x00" * 4
write("ssh_client", "seed-kexinit", b"\x00\x00" + piece(kexinit))
write("ssh_client", "seed-gex-group", b"\x01\x01" + piece(bytes([31]) + mpint(23) + mpint(5)))
# Replies of the other key exchanges (the kex index of fuzz/ssh_client.cpp):
# host key, the server's value, signature. The values are points of the
# curves (X25519's base point; each NIST curve's generator) or, for the
# hybrids, a ciphertext-sized string followed by the X25519 point.
x25519_base = b"\x09" + b"\x00" * 31


def nist_generator(curve):
    return ec.derive_private_key(1, curve).public_key().public_bytes(serialization.Encoding.X962,
                                                                     serialization.PublicFormat.UncompressedPoint)


rsa_sig = sshstr(sshstr(b"rsa-sha2-256") + sshstr(b"\x01" * 128))
for index, name, value in ((2, "curve25519", x25519_base), (3, "nistp256", nist_generator(ec.SECP256R1())),
                           (4, "nistp384", nist_generator(ec.SECP384R1())),
                           (5, "nistp521", nist_generator(ec.SECP521R1())),
                           (6, "sntrup761", b"\x55" * 1039 + x25519_base), (7, "mlkem768", b"\x66" * 1088 + x25519_base)):
    write("ssh_client", "seed-kex-" + name, b"\x01" + bytes([index])
          + piece(bytes([31]) + sshstr(rsa) + sshstr(value) + rsa_sig))
write("ssh_client", "seed-auth", b"\x02\x00" + piece(bytes([6]) + sshstr(b"ssh-userauth"))
      + piece(bytes([53]) + sshstr(b"banner\x1b]0;x\x07") + sshstr(b""))
      + piece(bytes([51]) + sshstr(b"keyboard-interactive") + b"\x00")
      + piece(bytes([60]) + sshstr(b"name") + sshstr(b"inst") + sshstr(b"") + struct.pack(">I", 1)
              + sshstr(b"Code: ") + b"\x01"))
write("ssh_client", "seed-channel", b"\x03\x00" + piece(bytes([94]) + struct.pack(">I", 0) + sshstr(b"hello"))
      + piece(bytes([98]) + struct.pack(">I", 0) + sshstr(b"exit-status") + b"\x00" + struct.pack(">I", 3))
      + piece(bytes([80]) + sshstr(b"keepalive@example.org") + b"\x01")
      + piece(bytes([3]) + struct.pack(">I", 9))
      + piece(bytes([1]) + struct.pack(">I", 11) + sshstr(b"bye") + sshstr(b"en")))

# ssh1_client: framed or raw, then SSH-1 packets (type byte and payload).
def ssh1_int(v):
    return struct.pack(">H", v.bit_length()) + v.to_bytes((v.bit_length() + 7) // 8, "big")


def ssh1_key(n):
    return struct.pack(">I", n.bit_length()) + ssh1_int(65537) + ssh1_int(n)


ssh1_keys = (bytes([2]) + b"cookie!!" + ssh1_key(kat("kRsaN")) + ssh1_key(kat("kRsaN") * kat("kDsaP"))
             + struct.pack(">III", 0, (1 << 2) | (1 << 3) | (1 << 6), (1 << 2) | (1 << 3) | (1 << 5)))
write("ssh1_client", "seed-public-key", b"\x00" + piece(ssh1_keys) + piece(bytes([14])) + piece(bytes([15])))
write("ssh1_client", "seed-raw-length", b"\x01" + piece(struct.pack(">I", 0x7FFFFFF0)) + piece(b"\x00" * 64))

# proxy: choice (method, credentials, destination), then reads.
write("proxy", "seed-http", b"\x00" + piece(b"HTTP/1.1 200 OK\r\nVia: x\r\n folded\r\n") + piece(b"\r\nSSH-2.0-x\r\n"))
write("proxy", "seed-http-refused", b"\x08" + piece(b"HTTP/1.0 407 Go \x1b[2J away\r\n\r\n"))
write("proxy", "seed-socks4", b"\x01" + piece(b"\x00\x5a\x00\x16\x0a\x02\x03\x04"))
write("proxy", "seed-socks5", b"\x06" + piece(b"\x05\x02") + piece(b"\x01\x00")
      + piece(b"\x05\x00\x00\x03\x04name\x00\x16data"))
write("proxy", "seed-telnet", b"\x03" + piece(b"anything"))

# telnet: choice (backend, options), then ops: < 16 resize, < 32 special,
# otherwise a read.
IAC, DO, WILL, SB, SE = 255, 253, 251, 250, 240
write("telnet", "seed-telnet", b"\x00" + b"\x40" + piece(bytes([IAC, DO, 31, IAC, DO, 24, IAC, WILL, 1, IAC, SB, 24, 1,
                                                                 IAC, SE]) + b"login: ")
      + b"\x01\x50\x20" + b"\x11\x02" + b"\x40" + piece(bytes([IAC, IAC]) + b"text\r\n"))
write("telnet", "seed-rlogin", b"\x01" + b"\x40" + piece(b"\x00") + b"\x40" + piece(b"hello\r\n"))

# keyfile: passphrase, then the file's bytes: the key-file fixtures of the
# unit tests, one of each format and key type.
def fixtures():
    text = open(os.path.join(root, "..", "tests", "crypto", "keyfile_fixtures.h")).read()
    return dict(re.findall(r'constexpr std::string_view (\w+) = R"KEY\((.*?)\)KEY";', text, re.S))


fx = fixtures()
for name, passphrase in (("kOwn2", b""), ("kOwn2Encrypted", b"correct horse"), ("kOwn1Hash", b""),
                         ("kRsaPemAes", b"pw"), ("kRsaPkcs8Des3", b"pw"), ("kRsaOpensshCtr", b"pw"),
                         ("kDsaPkcs8", b""), ("kDsaOpenssh", b""), ("kRsaOpensshPub", b""),
                         ("kEd25519OpensshCtr", b"pw"), ("kEd25519Pkcs8Aes", b"pw"), ("kEd25519OwnEncrypted", b"pw"),
                         ("kEcdsaPemAes", b"pw"), ("kEcdsaPkcs8", b""), ("kEcdsaOwn1Encrypted", b"pw"),
                         ("kEcdsa384Openssh", b""), ("kEcdsa521Own", b""), ("kEcK1Pem", b"")):
    write("keyfile", "seed-" + name[1:], piece(passphrase) + fx[name].encode())

# charset: list entry, UTF-8 override, line-drawing mode, then pieces each
# followed by an op (0 terminal, 1 bytes to text and back, 2 UTF-16 in).
write("charset", "seed-utf8", bytes([15, 0, 4]) + piece("wide \u4e2d e\u0301 \U0001f600".encode() + b"\xe2\x28\xa1\xc0\xaf")
      + b"\x00" + piece("ab\u00e9".encode("utf-16-be") + b"\xd8\x00") + b"\x02\x10")
write("charset", "seed-latin", bytes([1, 0, 1]) + piece(bytes(range(0x20, 0x100))) + b"\x00"
      + piece(bytes(range(0x80, 0x100))) + b"\x01\x01")
write("charset", "seed-dbcs", bytes([23, 1, 2]) + piece("\u65e5\u672c".encode("shift_jis") + b"\x81") + b"\x01\x00\x06"
      + piece(b"\x0e\x1b(0lqk\x1b(B\x9b1m") + b"\x00")
