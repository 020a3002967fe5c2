#!/usr/bin/env python3
"""Writes MEGABYTES of text shaped like terminal output (numbered lines of
words from a fixed vocabulary) to FILE: compressible, but no simple
pattern. make_text.py FILE MEGABYTES"""
import random
import sys

path, mb = sys.argv[1], float(sys.argv[2])
r = random.Random(9)
words = ["".join(chr(97 + r.randrange(26)) for _ in range(r.randrange(2, 9))) for _ in range(800)]
lines = ["%s\n" % " ".join(r.choice(words) for _ in range(8)) for _ in range(20000)]
want = int(mb * 1e6)
with open(path, "w") as f:
    n = i = 0
    while n < want:
        line = "%8d %s" % (i, lines[r.randrange(len(lines))] if i % 3 else r.choice(lines[:50]))
        line = line[:want - n]
        f.write(line)
        n += len(line)
        i += 1
