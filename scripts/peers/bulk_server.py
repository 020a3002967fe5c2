#!/usr/bin/env python3
"""Serves one connection: sends SIZE bytes of deterministic data, and
records how many had been sent PROBE seconds after the connection came.

Usage: bulk_server.py PORT SIZE PROBE_SECONDS REPORTFILE
The report holds "probe BYTES" and "sha256 HEX" lines.
"""
import hashlib
import socket
import sys
import threading
import time


def main():
    port, size, probe, report = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(1)
    conn, _ = listener.accept()
    sent = [0]

    def probe_later():
        time.sleep(probe)
        with open(report, "a") as f:
            f.write("probe %d\n" % sent[0])

    prober = threading.Thread(target=probe_later, daemon=True)
    prober.start()
    digest = hashlib.sha256()
    block = hashlib.sha256(b"vireo").digest() * 2048  # 64 KiB
    counter = 0
    while sent[0] < size:
        chunk = bytes((b + counter) & 255 for b in block[:256]) + block[256:]
        chunk = chunk[: size - sent[0]]
        conn.sendall(chunk)
        digest.update(chunk)
        sent[0] += len(chunk)
        counter += 1
    conn.close()
    prober.join(probe + 5)
    with open(report, "a") as f:
        f.write("sha256 %s\n" % digest.hexdigest())


if __name__ == "__main__":
    main()
