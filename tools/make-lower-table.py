#!/usr/bin/env python3
"""Prints the UTF-8 lower-case table of engine/base/Utf8LowerRuns.inc.

Each row is a run of code points (first, last, step) that all lower-case by
the same delta; only mappings that keep the UTF-8 length are taken, so that
lowering a text never moves a byte.
"""
import sys
import unicodedata

pairs = []
for cp in range(0x80, 0x110000):
    if 0xD800 <= cp < 0xE000:
        continue
    low = chr(cp).lower()
    if len(low) == 1 and low != chr(cp) and len(low.encode()) == len(chr(cp).encode()):
        pairs.append((cp, ord(low)))

runs = []
for src, dst in pairs:
    delta = dst - src
    if runs:
        first, last, d, step = runs[-1]
        gap = src - last
        if d == delta and ((step == 0 and gap in (1, 2)) or step == gap):
            runs[-1] = (first, src, d, gap)
            continue
    runs.append((src, src, delta, 0))

print(f"// Unicode {unicodedata.unidata_version}, {len(pairs)} mappings in {len(runs)} runs.")
for first, last, delta, step in runs:
    print(f"    {{0x{first:05X}, 0x{last:05X}, {step or 1}, {delta}}},")
