#!/usr/bin/env python3
"""Serves one connection: sends SIZE bytes of deterministic data, and
records how many had been sent PROBE seconds after the connection came.

Usage: bulk_server.py PORT SIZE PROBE_SECONDS REPORTFILE
The report holds "probe BYTES" and "sha256 HEX" lines.
"""
import sys

import peerlib


def main():
    port, size, probe, report = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
    conn = peerlib.accept_one(port)
    peerlib.send_bulk(conn.sendall, conn.close, size, b"vireo", lambda b, n: (b + n) & 255, probe, report)


if __name__ == "__main__":
    main()
