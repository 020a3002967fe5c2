#!/usr/bin/env python3
"""Reads standard input after a pause and prints its length and SHA-256.

Usage: slow_reader.py PAUSE_SECONDS
"""
import hashlib
import sys
import time

time.sleep(float(sys.argv[1]))
digest = hashlib.sha256()
total = 0
while True:
    data = sys.stdin.buffer.read1(65536)
    if not data:
        break
    digest.update(data)
    total += len(data)
print(total, digest.hexdigest())
