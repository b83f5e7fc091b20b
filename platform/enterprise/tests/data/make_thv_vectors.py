#!/usr/bin/env python3
"""Writes the golden vectors of the THV.CFG stream cipher and a golden THV.CFG.

A second implementation of the cipher, written from its description and kept
apart from the C++ one: the vectors it writes are what the C++ code must
reproduce. Run it only when the cipher's fixed values change on purpose (they
are part of the file format that the enterprise tools share).
"""
import os
import struct

CONST_A, CONST_B = 0xB5C3, 0x8E2D
BIT_A, BIT_B = 0x8000, 0x2000
SHIFTS = [2, 5, 10, 9, 6, 1, 13, 12]
M = 0xFFFF


def schedule(key):
    p = q = 0
    for c in key:
        p = (p + c) & M
        p = (p - (((p << 1) & M) ^ CONST_A)) & M
        q = (q - c) & M
        q = (q + (((q << 1) & M) ^ CONST_B)) & M
    return p, q


def page_key(p, q, page):
    n = page & M
    a, b = (n + p) & M, (q - n) & M

    def clock(reg, times, bit, const):
        for _ in range(times):
            t = reg & bit
            reg = (reg << 1) & M
            if t:
                reg ^= const
        return reg

    out = bytearray()
    for _ in range(128):
        halves = []
        for first in (0, 4):
            c = [((a >> SHIFTS[first]) & 7) + 4, ((b >> SHIFTS[first + 1]) & 7) + 4,
                 ((a >> SHIFTS[first + 2]) & 7) + 4, ((b >> SHIFTS[first + 3]) & 7) + 4]
            a = clock(a, c[0], BIT_A, CONST_A)
            b = clock(b, c[1], BIT_B, CONST_B)
            u1 = a | b
            a = clock(a, c[2], BIT_A, CONST_A)
            b = clock(b, c[3], BIT_B, CONST_B)
            u2 = a | b
            halves.append(u1 & u2)
        out += struct.pack('<H', halves[0] ^ halves[1])
    return bytes(out)


def cipher(data, position, key):
    if not key:
        return bytes(data)
    p, q = schedule(key)
    out = bytearray(data)
    cache = {}
    for i in range(len(out)):
        pos = position + i
        page = pos >> 8
        if page not in cache:
            cache[page] = page_key(p, q, page)
        out[i] ^= cache[page][pos & 255]
    return bytes(out)


here = os.path.dirname(os.path.abspath(__file__))
cases = [
    (b"Rb5%Ux2&Gd4*Ls", 0, bytes(64)),
    (b"Rb5%Ux2&Gd4*Ls", 300, bytes(16)),
    (b"Rb5%Ux2&Gd4*Ls", 250, bytes(range(20))),
    (b"Rb5%Ux2&Gd4*Ls", 1180, b"END OF THE FILE!"),
    (b"Rb5%Ux2&Gd4*Ls", 0x10000 * 256 + 3, bytes(8)),  # the page number past 16 bits
    (b"A", 0, bytes(32)),
    (b"\xff\xfe\x80", 512, b"high bytes in the key"),
    (b"", 0, b"unchanged"),
]
with open(os.path.join(here, "thv_cipher_vectors.txt"), "w") as f:
    f.write("# key (hex)\tposition\tinput (hex)\toutput (hex)\n")
    for key, pos, data in cases:
        f.write(f"{key.hex()}\t{pos}\t{data.hex()}\t{cipher(data, pos, key).hex()}\n")

# A golden THV.CFG: collection on, program executions off, and every other
# byte a pattern of the enterprise side's that must survive the console.
plain = bytearray((i * 7 + 3) & 255 for i in range(1186))
struct.pack_into('<H', plain, 692, 1)
struct.pack_into('<H', plain, 934, 0xFFFB)
with open(os.path.join(here, "THV.CFG"), "wb") as f:
    f.write(cipher(bytes(plain), 0, b"Rb5%Ux2&Gd4*Ls"))
