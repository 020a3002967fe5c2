#!/usr/bin/env python3
"""Serves one connection: waits PAUSE seconds before reading, then reads
until the peer stops and closes after SIZE bytes.

Usage: bulk_sink.py PORT SIZE PAUSE_SECONDS REPORTFILE
The report holds "received BYTES HEX" (length and SHA-256).
"""
import hashlib
import sys
import time

import peerlib


def main():
    port, size, pause, report = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
    conn = peerlib.accept_one(port)
    time.sleep(pause)
    digest = hashlib.sha256()
    total = 0
    while total < size:
        data = conn.recv(min(65536, size - total))
        if not data:
            break
        digest.update(data)
        total += len(data)
    conn.close()
    peerlib.log(report, "received %d %s" % (total, digest.hexdigest()))


if __name__ == "__main__":
    main()
