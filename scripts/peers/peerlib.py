"""What the stand-in servers share: listening on 127.0.0.1, a log file,
relaying between two sockets and a stream of deterministic bulk data.

The servers are run as scripts from this folder, which puts it on the
module path: "import peerlib" finds this file.
"""
import hashlib
import socket
import threading
import time


def log(path, text):
    with open(path, "a") as f:
        f.write(text + "\n")


def listen(port, backlog):
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(backlog)
    return listener


def accept_one(port):
    """Waits for the one connection served on the port."""
    conn, _ = listen(port, 1).accept()
    return conn


def serve_forever(port, serve, *args):
    """Serves every connection in a thread of its own: serve(conn, *args)."""
    listener = listen(port, 8)
    while True:
        client, _ = listener.accept()
        threading.Thread(target=serve, args=(client,) + args, daemon=True).start()


def pump(src, dst):
    """Copies until src ends, then ends dst's sending side."""
    try:
        while True:
            data = src.recv(65536)
            if not data:
                break
            dst.sendall(data)
    except OSError:
        pass
    try:
        dst.shutdown(socket.SHUT_WR)
    except OSError:
        pass


def relay(a, b):
    """Copies both ways until both directions have ended."""
    t = threading.Thread(target=pump, args=(b, a), daemon=True)
    t.start()
    pump(a, b)
    t.join(30)


def send_bulk(write, close, size, seed, mix, probe, report):
    """Writes SIZE bytes of deterministic data through WRITE: blocks of 64 KiB
    made from SEED, the first 256 bytes of each changed by MIX(byte, block
    number). Then calls CLOSE. REPORT gets "probe BYTES" (how many had been
    written PROBE seconds after the start) and "sha256 HEX" of all of it."""
    written = [0]

    def probe_later():
        time.sleep(probe)
        log(report, "probe %d" % written[0])

    prober = threading.Thread(target=probe_later, daemon=True)
    prober.start()
    digest = hashlib.sha256()
    block = hashlib.sha256(seed).digest() * 2048
    counter = 0
    while written[0] < size:
        chunk = bytes(mix(b, counter) for b in block[:256]) + block[256:]
        chunk = chunk[: size - written[0]]
        write(chunk)
        digest.update(chunk)
        written[0] += len(chunk)
        counter += 1
    close()
    prober.join(probe + 5)
    log(report, "sha256 %s" % digest.hexdigest())
