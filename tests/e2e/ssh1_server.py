"""A scripted SSH-1 server for the end-to-end tests.

    ssh1_server.py PORT USER_KEY_PUB CACHE_LINE_FILE

Serves connections on 127.0.0.1:PORT, each in its own thread: the server
and host keys, the session key, the three ciphers (triple DES inner-CBC,
Blowfish with its little-endian words, single DES), CRC-32 checked
packets, then password, RSA (key from USER_KEY_PUB, the "bits e n
comment" public file, a key a line) or TIS authentication, and a command or shell run
by /bin/sh with its exit status. The host key's cache line for
127.0.0.1:PORT is written to CACHE_LINE_FILE.

The user name picks the test:
  noauth          no authentication: the user name is answered with SUCCESS
  nopty           the password works; a pty request is refused
  tis             only TIS works (challenge without a line feed)
  tis-lf          only TIS works (challenge with a line feed)
  hostile-length  after the user name: a packet length of 2 GB, then
                  junk for as long as the client reads it
  attack          after the user name: a packet whose ciphertext carries
                  the CRC compensation attack's repeated-block pattern
  nocomp          as below, but a compression request is refused
  zbomb           as below, but once compression runs the first output
                  packet inflates to 1 MB
  anything else   password "pw1secret" or the RSA key

Forwarding: a port open from the client connects where it names; a
remote forwarding request listens on 127.0.0.1 at its port and opens a
channel to the client for each connection; X11 forwarding listens on TCP
6000+N and gives the command DISPLAY, X11_FAKE_PROTO and X11_FAKE_COOKIE
(what the client sent); agent forwarding listens on a Unix socket and
gives the command SSH_AUTH_SOCK. Channel events are logged ("port open
HOST PORT", "open confirmed ID", "channel closed ID"...).

A compression request is answered with SUCCESS and python's zlib then
runs one stream each way; at the command's exit the bytes of packet
type and payload each way are logged as "zlib in RAW WIRE" and "zlib
out RAW WIRE" (before and after compression).

Every packet received after the user name is logged as
"recv TYPE WIRE-LENGTH", so the tests can see the password camouflage.
"""

import hashlib
import os
import select
import socket
import subprocess
import sys
import threading
import time
import warnings
import zlib

warnings.filterwarnings("ignore")
from cryptography.hazmat.primitives.asymmetric import rsa  # noqa: E402
from cryptography.hazmat.primitives.ciphers import Cipher, modes  # noqa: E402

try:
    from cryptography.hazmat.decrepit.ciphers.algorithms import Blowfish, TripleDES
except ImportError:  # older python3-cryptography
    from cryptography.hazmat.primitives.ciphers.algorithms import Blowfish, TripleDES

PASSWORD = b"pw1secret"
TIS_ANSWER = b"tis-answer"

MSG_DISCONNECT, SMSG_PUBLIC_KEY, CMSG_SESSION_KEY, CMSG_USER = 1, 2, 3, 4
CMSG_AUTH_RSA, SMSG_AUTH_RSA_CHALLENGE, CMSG_AUTH_RSA_RESPONSE = 6, 7, 8
CMSG_AUTH_PASSWORD, CMSG_REQUEST_PTY, CMSG_WINDOW_SIZE = 9, 10, 11
CMSG_EXEC_SHELL, CMSG_EXEC_CMD, SMSG_SUCCESS, SMSG_FAILURE = 12, 13, 14, 15
CMSG_STDIN_DATA, SMSG_STDOUT_DATA, SMSG_STDERR_DATA, CMSG_EOF = 16, 17, 18, 19
SMSG_EXITSTATUS, MSG_IGNORE, CMSG_EXIT_CONFIRMATION, MSG_DEBUG = 20, 32, 33, 36
CMSG_AUTH_TIS, SMSG_AUTH_TIS_CHALLENGE, CMSG_AUTH_TIS_RESPONSE = 39, 40, 41
CMSG_REQUEST_COMPRESSION = 37
MSG_CHANNEL_OPEN_CONFIRMATION, MSG_CHANNEL_OPEN_FAILURE, MSG_CHANNEL_DATA = 21, 22, 23
MSG_CHANNEL_CLOSE, MSG_CHANNEL_CLOSE_CONFIRMATION = 24, 25
SMSG_X11_OPEN, CMSG_PORT_FORWARD_REQUEST, MSG_PORT_OPEN = 27, 28, 29
CMSG_AGENT_REQUEST_FORWARDING, SMSG_AGENT_OPEN, CMSG_X11_REQUEST_FORWARDING = 30, 31, 34
CIPHER_DES, CIPHER_3DES, CIPHER_BLOWFISH = 2, 3, 6
AUTH_RSA, AUTH_PASSWORD, AUTH_TIS = 2, 3, 5
MAX_PACKET = 256 * 1024

_lock = threading.Lock()


def log(*args):
    with _lock:
        print(*args, flush=True)


# CRC-32 as SSH-1 uses it: reflected polynomial, initial 0, no inversion.
_table = []
for _i in range(256):
    _c = _i
    for _ in range(8):
        _c = (_c >> 1) ^ 0xEDB88320 if _c & 1 else _c >> 1
    _table.append(_c)


def crc32(data, crc=0):
    for b in data:
        crc = _table[(crc ^ b) & 0xFF] ^ (crc >> 8)
    return crc


def u32(v):
    return v.to_bytes(4, "big")


def mpint(v):
    return v.bit_length().to_bytes(2, "big") + v.to_bytes((v.bit_length() + 7) // 8, "big")


def sstring(b):
    return u32(len(b)) + b


class Reader:
    def __init__(self, data):
        self.data, self.pos = data, 0

    def take(self, n):
        if self.pos + n > len(self.data):
            raise ValueError("short packet")
        out = self.data[self.pos:self.pos + n]
        self.pos += n
        return out

    def u32(self):
        return int.from_bytes(self.take(4), "big")

    def string(self):
        return self.take(self.u32())

    def mpint(self):
        bits = int.from_bytes(self.take(2), "big")
        return int.from_bytes(self.take((bits + 7) // 8), "big")


def pkcs1_pad(data, nbytes):
    pad = bytearray()
    while len(pad) < nbytes - len(data) - 3:
        b = os.urandom(1)
        if b != b"\0":
            pad += b
    return b"\0\2" + bytes(pad) + b"\0" + data


def pkcs1_unpad(block):
    if block[:2] != b"\0\2" or b"\0" not in block[2:]:
        raise ValueError("bad session key padding")
    return block[block.index(b"\0", 2) + 1:]


def rsa_private(key, value):
    n = key.public_key().public_numbers().n
    nbytes = (n.bit_length() + 7) // 8
    return pow(value, key.private_numbers().d, n).to_bytes(nbytes, "big")


def des_cbc(key, encrypt):
    c = Cipher(TripleDES(key), modes.CBC(b"\0" * 8))
    return c.encryptor() if encrypt else c.decryptor()


def swap_words(data):
    out = bytearray(len(data))
    for i in range(0, len(data), 4):
        out[i:i + 4] = data[i:i + 4][::-1]
    return bytes(out)


class SessionCipher:
    """One direction of the SSH-1 session cipher."""

    def __init__(self, kind, key, encrypt):
        self.kind = kind
        if kind == CIPHER_3DES:
            k = [key[0:8], key[8:16], key[16:24]]
            if encrypt:
                self.stages = [des_cbc(k[0], True), des_cbc(k[1], False), des_cbc(k[2], True)]
            else:
                self.stages = [des_cbc(k[2], False), des_cbc(k[1], True), des_cbc(k[0], False)]
        elif kind == CIPHER_DES:
            self.stages = [des_cbc(key[0:8], encrypt)]
        else:
            c = Cipher(Blowfish(key), modes.CBC(b"\0" * 8))
            self.stages = [c.encryptor() if encrypt else c.decryptor()]

    def __call__(self, data):
        if self.kind == CIPHER_BLOWFISH:
            return swap_words(self.stages[0].update(swap_words(data)))
        for s in self.stages:
            data = s.update(data)
        return data


def attack_blocks(count=40):
    """count 8-byte blocks where a subset equal to one block S makes the
    compensation check's CRC zero and the rest are distinct."""
    # The check feeds 01 00 00 00 00 00 00 00 for each block equal to S
    # and zeros otherwise; the CRC is linear, so each position adds a fixed
    # vector and 33 of them are always dependent.
    vectors = []
    for j in range(count):
        data = bytearray(8 * count)
        data[8 * j] = 1
        vectors.append(crc32(bytes(data)))
    basis = {}  # pivot bit -> (vector, set of positions)
    subset = None
    for j, v in enumerate(vectors):
        used = {j}
        while v:
            top = v.bit_length() - 1
            if top not in basis:
                basis[top] = (v, used)
                break
            bv, bused = basis[top]
            v ^= bv
            used = used ^ bused
        else:
            subset = used
            break
    assert subset
    s = os.urandom(8)
    blocks = []
    for j in range(count):
        if j in subset:
            blocks.append(s)
        else:
            b = os.urandom(8)
            while b == s:
                b = os.urandom(8)
            blocks.append(b)
    return b"".join(blocks)


class Conn:
    def __init__(self, sock, user_key_path, host, server):
        self.sock = sock
        self.host, self.server = host, server
        self.user_key_path = user_key_path
        self.out_cipher = self.in_cipher = None
        self.buf = b""
        self.trace = False
        self.deflate = self.inflate = None
        self.zin = [0, 0]  # payload bytes received: inflated, on the wire
        self.zout = [0, 0]
        self.chans, self.next_id, self.listeners = {}, 0, {}
        self.env = dict(os.environ)

    def read_exact(self, n):
        while len(self.buf) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError
            self.buf += chunk
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def send(self, type_, payload=b""):
        data = bytes([type_]) + payload
        if self.deflate:
            raw = len(data)
            data = self.deflate.compress(data) + self.deflate.flush(zlib.Z_SYNC_FLUSH)
            self.zout[0] += raw
            self.zout[1] += len(data)
        length = len(data) + 4
        pad = 8 - length % 8
        body = os.urandom(pad) + data
        body += u32(crc32(body))
        if self.out_cipher:
            body = self.out_cipher(body)
        self.sock.sendall(u32(length) + body)

    def recv(self):
        length = int.from_bytes(self.read_exact(4), "big")
        if length < 5 or length > MAX_PACKET:
            raise ValueError("bad packet length %d" % length)
        pad = 8 - length % 8
        body = self.read_exact(length + pad)
        if self.in_cipher:
            body = self.in_cipher(body)
        if crc32(body[:-4]) != int.from_bytes(body[-4:], "big"):
            raise ValueError("bad CRC")
        data = body[pad:-4]
        if self.inflate:
            wire = len(data)
            data = self.inflate.decompress(data)
            self.zin[0] += len(data)
            self.zin[1] += wire
        type_ = data[0]
        if self.trace:
            log("recv", type_, 4 + length + pad)
        if type_ == MSG_IGNORE or type_ == MSG_DEBUG:
            return self.recv()
        return type_, Reader(data[1:])

    def run(self):
        self.sock.sendall(b"SSH-1.5-Scripted_1.0\n")
        line = b""
        while not line.endswith(b"\n"):
            line += self.read_exact(1)
        log("client version", line.strip().decode(errors="replace"))
        host, server = self.host, self.server
        hn = host.public_key().public_numbers().n
        sn = server.public_key().public_numbers().n
        cookie = os.urandom(8)
        payload = cookie
        for k in (server, host):
            n = k.public_key().public_numbers().n
            payload += u32(n.bit_length()) + mpint(65537) + mpint(n)
        payload += u32(0)
        payload += u32((1 << CIPHER_DES) | (1 << CIPHER_3DES) | (1 << CIPHER_BLOWFISH))
        payload += u32((1 << AUTH_RSA) | (1 << AUTH_PASSWORD) | (1 << AUTH_TIS))
        self.send(SMSG_PUBLIC_KEY, payload)

        t, r = self.recv()
        assert t == CMSG_SESSION_KEY, t
        cipher = r.take(1)[0]
        assert r.take(8) == cookie, "cookie"
        enc = r.mpint()
        r.u32()
        session_id = hashlib.md5(mpint(hn)[2:] + mpint(sn)[2:] + cookie).digest()
        inner = pkcs1_unpad(rsa_private(host, enc))
        key = bytearray(pkcs1_unpad(rsa_private(server, int.from_bytes(inner, "big"))))
        assert len(key) == 32, len(key)
        for i in range(16):
            key[i] ^= session_id[i]
        key = bytes(key)
        log("cipher", {CIPHER_DES: "des", CIPHER_3DES: "3des", CIPHER_BLOWFISH: "blowfish"}[cipher])
        self.out_cipher = SessionCipher(cipher, key, True)
        self.in_cipher = SessionCipher(cipher, key, False)
        self.send(SMSG_SUCCESS)

        t, r = self.recv()
        assert t == CMSG_USER, t
        user = r.string().decode()
        log("user", user)
        self.trace = True
        if user == "hostile-length":
            self.sock.sendall(u32(0x7FFFFFF0))
            junk = os.urandom(65536)
            for _ in range(1024):
                self.sock.sendall(junk)
            return
        if user == "attack":
            blocks = attack_blocks()
            self.sock.sendall(u32(len(blocks) - 4) + blocks)
            self.read_exact(1)  # until the client hangs up
            return
        if user == "noauth":
            self.send(SMSG_SUCCESS)
        else:
            self.send(SMSG_FAILURE)
            self.authenticate(user, session_id)
        self.session(user)

    def authenticate(self, user, session_id):
        tis = user.startswith("tis")
        while True:
            t, r = self.recv()
            if t == CMSG_AUTH_PASSWORD:
                # A C string: clients pad it with a zero and more bytes.
                raw = r.string()
                log("password string", len(raw))
                ok = not tis and raw.split(b"\0")[0] == PASSWORD
                log("password", "accepted" if ok else "refused")
            elif t == CMSG_AUTH_RSA:
                n = r.mpint()
                # Any key of the file, one "bits e n comment" a line.
                with open(self.user_key_path) as f:
                    known = {int(w[2]): int(w[1]) for w in (line.split() for line in f) if len(w) >= 3}
                e = known.get(n)
                if tis or e is None:
                    log("rsa key refused")
                    self.send(SMSG_FAILURE)
                    continue
                challenge = os.urandom(32)
                nbytes = (n.bit_length() + 7) // 8
                value = int.from_bytes(pkcs1_pad(challenge, nbytes), "big")
                self.send(SMSG_AUTH_RSA_CHALLENGE, mpint(pow(value, int(e), n)))
                t, r = self.recv()
                assert t == CMSG_AUTH_RSA_RESPONSE, t
                ok = r.take(16) == hashlib.md5(challenge + session_id).digest()
                log("rsa response", "accepted" if ok else "refused")
            elif t == CMSG_AUTH_TIS:
                if not tis:
                    log("tis refused")
                    self.send(SMSG_FAILURE)
                    continue
                text = b"Challenge 4711\nanswer: " if user == "tis-lf" else b"Challenge 4711"
                self.send(SMSG_AUTH_TIS_CHALLENGE, sstring(text))
                t, r = self.recv()
                assert t == CMSG_AUTH_TIS_RESPONSE, t
                ok = r.string().split(b"\0")[0] == TIS_ANSWER
                log("tis", "accepted" if ok else "refused")
            else:
                log("refused auth type", t)
                ok = False
            self.send(SMSG_SUCCESS if ok else SMSG_FAILURE)
            if ok:
                return

    def session(self, user):
        while True:
            t, r = self.recv()
            if t == CMSG_REQUEST_PTY:
                term = r.string().decode()
                rows, cols = r.u32(), r.u32()
                log("pty", term, rows, cols)
                self.send(SMSG_FAILURE if user == "nopty" else SMSG_SUCCESS)
            elif t in (CMSG_EXEC_SHELL, CMSG_EXEC_CMD):
                cmd = r.string().decode() if t == CMSG_EXEC_CMD else None
                log("exec", cmd if cmd is not None else "<shell>")
                self.run_command(cmd)
                return
            elif t == CMSG_WINDOW_SIZE:
                pass
            elif t == CMSG_REQUEST_COMPRESSION:
                level = r.u32()
                log("compression", level)
                if user == "nocomp":
                    self.send(SMSG_FAILURE)
                    continue
                self.send(SMSG_SUCCESS)
                self.deflate = zlib.compressobj(level)
                self.inflate = zlib.decompressobj()
                if user == "zbomb":
                    self.send(SMSG_STDOUT_DATA, sstring(b"\0" * (1 << 20)))
            elif not self.channel_request(t, r):
                log("refused request", t)
                self.send(SMSG_FAILURE)

    # Forwarding requests, before the command or while it runs.
    def channel_request(self, t, r):
        if t == CMSG_PORT_FORWARD_REQUEST:
            port, host, host_port = r.u32(), r.string().decode(), r.u32()
            log("remote forward", port, host, host_port)
            ls = socket.socket()
            try:
                ls.bind(("127.0.0.1", port))
                ls.listen(4)
            except OSError:
                ls.close()
                self.send(SMSG_FAILURE)
                return True
            self.listeners[ls] = (MSG_PORT_OPEN, sstring(host.encode()) + u32(host_port))
            self.send(SMSG_SUCCESS)
        elif t == CMSG_X11_REQUEST_FORWARDING:
            proto, data, screen = r.string().decode(), r.string().decode(), r.u32()
            log("x11", proto, len(data), screen)
            for number in range(60, 200):
                ls = socket.socket()
                try:
                    ls.bind(("127.0.0.1", 6000 + number))
                    ls.listen(4)
                    break
                except OSError:
                    ls.close()
            self.listeners[ls] = (SMSG_X11_OPEN, b"")
            self.env.update(DISPLAY="127.0.0.1:%d.%d" % (number, screen), X11_FAKE_PROTO=proto,
                            X11_FAKE_COOKIE=data)
            self.send(SMSG_SUCCESS)
        elif t == CMSG_AGENT_REQUEST_FORWARDING:
            log("agent forwarding")
            path = "/tmp/ssh1-agent-%d-%d" % (os.getpid(), id(self))
            ls = socket.socket(socket.AF_UNIX)
            ls.bind(path)
            ls.listen(4)
            self.listeners[ls] = (SMSG_AGENT_OPEN, b"")
            self.env["SSH_AUTH_SOCK"] = path
            self.send(SMSG_SUCCESS)
        else:
            return False
        return True

    def new_channel(self, sock, peer):
        self.next_id += 1
        self.chans[self.next_id] = Channel(sock, peer)
        return self.next_id

    def close_bits(self, cid, bits):
        ch = self.chans[cid]
        ch.closes |= bits
        if ch.closes == 15:
            ch.sock.close()
            del self.chans[cid]
            log("channel closed", cid)

    def send_close(self, cid, type_=MSG_CHANNEL_CLOSE):
        ch = self.chans[cid]
        bit = 1 if type_ == MSG_CHANNEL_CLOSE else 2
        if not ch.closes & bit:
            self.send(type_, u32(ch.peer))
            self.close_bits(cid, bit)

    # A message while the command runs; False for one it does not know.
    def channel_message(self, t, r):
        if t == MSG_PORT_OPEN:
            peer, host, port = r.u32(), r.string().decode(), r.u32()
            try:
                sock = socket.create_connection((host, port), timeout=5)
            except OSError:
                log("port open failed", host, port)
                self.send(MSG_CHANNEL_OPEN_FAILURE, u32(peer))
                return True
            log("port open", host, port)
            self.send(MSG_CHANNEL_OPEN_CONFIRMATION, u32(peer) + u32(self.new_channel(sock, peer)))
        elif t == MSG_CHANNEL_OPEN_CONFIRMATION:
            cid, peer = r.u32(), r.u32()
            log("open confirmed", cid)
            self.chans[cid].peer = peer
        elif t == MSG_CHANNEL_OPEN_FAILURE:
            cid = r.u32()
            log("open refused", cid)
            self.chans.pop(cid).sock.close()
        elif t == MSG_CHANNEL_DATA:
            cid, data = r.u32(), r.string()
            ch = self.chans[cid]
            if not ch.closes & 4:
                try:
                    ch.sock.sendall(data)
                except OSError:
                    pass
        elif t == MSG_CHANNEL_CLOSE:
            cid = r.u32()
            ch = self.chans[cid]
            ch.eof = True
            try:
                ch.sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            self.close_bits(cid, 4)
            self.send_close(cid)
            self.send_close(cid, MSG_CHANNEL_CLOSE_CONFIRMATION)
        elif t == MSG_CHANNEL_CLOSE_CONFIRMATION:
            self.close_bits(r.u32(), 8)
        elif not self.channel_request(t, r):
            return False
        return True

    def run_command(self, cmd):
        self.trace = False
        argv = ["/bin/sh", "-c", cmd] if cmd is not None else ["/bin/sh"]
        proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                env=self.env)
        streams = {proc.stdout.fileno(): SMSG_STDOUT_DATA, proc.stderr.fileno(): SMSG_STDERR_DATA}
        # After the command, channels still closing get a few seconds.
        deadline = None
        while True:
            if not streams:
                deadline = deadline or time.monotonic() + 3
                if not self.chans or time.monotonic() >= deadline:
                    break
            ready = [self.sock] if self.buf else []
            if not ready:
                socks = [ch.sock for ch in self.chans.values() if ch.peer is not None and not ch.eof]
                ready, _, _ = select.select(list(streams) + [self.sock] + list(self.listeners) + socks, [], [],
                                            30 if streams else 0.2)
            if not ready:
                if streams:
                    break
                continue
            for fd in ready:
                if fd is self.sock:
                    try:
                        t, r = self.recv()
                    except EOFError:
                        proc.kill()
                        return
                    if t == CMSG_STDIN_DATA and proc.stdin:
                        try:
                            proc.stdin.write(r.string())
                            proc.stdin.flush()
                        except BrokenPipeError:
                            pass
                    elif t == CMSG_EOF and proc.stdin:
                        proc.stdin.close()
                        proc.stdin = None
                    elif not self.channel_message(t, r):
                        log("unexpected message", t)
                    continue
                if fd in self.listeners:
                    sock, _ = fd.accept()
                    type_, fields = self.listeners[fd]
                    self.send(type_, u32(self.new_channel(sock, None)) + fields)
                    continue
                if not isinstance(fd, int):
                    cid = next(i for i, ch in self.chans.items() if ch.sock is fd)
                    try:
                        data = fd.recv(32768)
                    except OSError:
                        data = b""
                    if data:
                        self.send(MSG_CHANNEL_DATA, u32(self.chans[cid].peer) + sstring(data))
                    else:
                        self.chans[cid].eof = True
                        self.send_close(cid)
                    continue
                data = os.read(fd, 32768)
                if data:
                    self.send(streams[fd], sstring(data))
                else:
                    del streams[fd]
        status = proc.wait()
        if self.deflate:
            log("zlib in", *self.zin)
            log("zlib out", *self.zout)
        log("exit", status)
        self.send(SMSG_EXITSTATUS, u32(status & 0xFFFFFFFF))
        while True:
            t, _ = self.recv()
            if t == CMSG_EXIT_CONFIRMATION:
                log("exit confirmed")
                return


class Channel:
    def __init__(self, sock, peer):
        self.sock, self.peer = sock, peer
        self.closes = 0  # 1 sent CLOSE, 2 sent CONFIRMATION, 4 and 8 received them
        self.eof = False


def serve(sock, user_key_path, host, server):
    conn = Conn(sock, user_key_path, host, server)
    try:
        conn.run()
    except (EOFError, OSError):
        log("client closed")
    except Exception as e:  # the test reads the log
        log("error:", repr(e))
    finally:
        sock.close()
        if conn.env.get("SSH_AUTH_SOCK", "").startswith("/tmp/ssh1-agent-"):
            os.unlink(conn.env["SSH_AUTH_SOCK"])
        for ls in conn.listeners:
            ls.close()


def main():
    port, user_key_path, cache_file = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    host = rsa.generate_private_key(65537, 2048)
    server = rsa.generate_private_key(65537, 1024)
    n = host.public_key().public_numbers().n
    with open(cache_file, "w") as f:
        f.write("rsa@%d:127.0.0.1\ts\t0x%x,0x%x\n" % (port, 65537, n))
    ls = socket.socket()
    ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    ls.bind(("127.0.0.1", port))
    ls.listen(8)
    while True:
        s, _ = ls.accept()
        threading.Thread(target=serve, args=(s, user_key_path, host, server), daemon=True).start()


if __name__ == "__main__":
    main()
