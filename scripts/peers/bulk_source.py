#!/usr/bin/env python3
"""Writes SIZE bytes of deterministic data to standard output, and records
how many had been written PROBE seconds after the start.

Usage: bulk_source.py SIZE PROBE_SECONDS REPORTFILE
The report holds "probe BYTES" and "sha256 HEX" lines.
"""
import sys

import peerlib


def main():
    size, probe, report = int(sys.argv[1]), float(sys.argv[2]), sys.argv[3]
    out = sys.stdout.buffer

    def write(chunk):
        out.write(chunk)
        out.flush()

    peerlib.send_bulk(write, out.close, size, b"upload", lambda b, n: (b ^ n) & 255, probe, report)


if __name__ == "__main__":
    main()
