#!/usr/bin/env python3
"""Writes SIZE bytes of deterministic data to standard output, and records
how many had been written PROBE seconds after the start.

Usage: bulk_source.py SIZE PROBE_SECONDS REPORTFILE
The report holds "probe BYTES" and "sha256 HEX" lines.
"""
import hashlib
import sys
import threading
import time


def main():
    size, probe, report = int(sys.argv[1]), float(sys.argv[2]), sys.argv[3]
    written = [0]

    def probe_later():
        time.sleep(probe)
        with open(report, "a") as f:
            f.write("probe %d\n" % written[0])

    prober = threading.Thread(target=probe_later, daemon=True)
    prober.start()
    digest = hashlib.sha256()
    block = hashlib.sha256(b"upload").digest() * 2048  # 64 KiB
    out = sys.stdout.buffer
    counter = 0
    while written[0] < size:
        chunk = bytes((b ^ counter) & 255 for b in block[:256]) + block[256:]
        chunk = chunk[: size - written[0]]
        out.write(chunk)
        out.flush()
        digest.update(chunk)
        written[0] += len(chunk)
        counter += 1
    out.close()
    prober.join(probe + 5)
    with open(report, "a") as f:
        f.write("sha256 %s\n" % digest.hexdigest())


if __name__ == "__main__":
    main()
