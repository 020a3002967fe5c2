#!/usr/bin/env python3
"""Writes zlib_fixture.h: one zlib stream made by Python's zlib module,
packet by packet with Z_SYNC_FLUSH as an SSH peer sends it, with each
packet's plain bytes. Run from this folder; the output is kept in git."""
import random
import zlib

rng = random.Random(24)
words = ("the quick brown fox jumps over lazy dogs while seven packets of "
         "compressed terminal output travel across a slow serial link").split()


def text(n):
    out = []
    while sum(len(w) + 1 for w in out) < n:
        out.append(rng.choice(words))
    return (" ".join(out) + "\n").encode()[:n]


first = text(3000)
packets = [
    first,                                   # dynamic block
    first,                                   # matches reach into the last packet
    b"ls -l\r",                              # a short packet: a fixed block
    bytes(rng.randrange(256) for _ in range(600)),  # incompressible: a stored block
    text(9000),
    b"x" * 2000,                             # a long run
]
c = zlib.compressobj(6, zlib.DEFLATED, 15)
chunks = [c.compress(p) + c.flush(zlib.Z_SYNC_FLUSH) for p in packets]
assert zlib.decompress(b"".join(chunks) + c.flush()) == b"".join(packets)


def arr(b):
    return ",".join(str(x) for x in b)


with open("zlib_fixture.h", "w") as f:
    f.write("// Made by make_zlib_fixture.py with Python's zlib module: one stream,\n"
            "// one Z_SYNC_FLUSH per packet. Do not edit; run the script again.\n"
            "#pragma once\n#include <cstddef>\n#include <cstdint>\n\n")
    for i, (p, z) in enumerate(zip(packets, chunks)):
        f.write("const uint8_t kPyPlain%d[] = {%s};\n" % (i, arr(p)))
        f.write("const uint8_t kPyDeflated%d[] = {%s};\n" % (i, arr(z)))
    f.write("struct PyZlibPacket {\n    const uint8_t* plain;\n    size_t plain_len;\n"
            "    const uint8_t* deflated;\n    size_t deflated_len;\n};\n")
    f.write("const PyZlibPacket kPyZlibPackets[] = {\n")
    for i in range(len(packets)):
        f.write("    {kPyPlain%d, sizeof kPyPlain%d, kPyDeflated%d, sizeof kPyDeflated%d},\n" % (i, i, i, i))
    f.write("};\n")
for z in chunks:
    print(len(z), end=" ")
print()
