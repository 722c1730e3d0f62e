#!/usr/bin/env python3
"""Writes the scan benchmark's tree of large files: few files, each from 64 KiB
to just under 1 MiB, of source-like lines, in which every key of the given key
files occurs a few times.

Usage: make_large_tree.py OUT_DIR KEYS_FILE...

The tree depends only on the seed below and the key files, so two machines
generate the same bytes.
"""
import os
import random
import sys

SEED = 20261213
FILES = 640
DIRECTORIES = 16
MIN_BYTES = 64 * 1024
MAX_BYTES = 1024 * 1024 - 1
OCCURRENCES_PER_KEY = 3
EXTENSIONS = [".c", ".go", ".py", ".ts", ".java", ".rs"]


def vocabulary(rng, count):
    syllables = ["al", "be", "cor", "da", "el", "fin", "gar", "hol", "ix", "jun", "kel", "lor", "mar", "nex",
                 "om", "pra", "qui", "ros", "sul", "tar", "umb", "vel", "wex", "yor", "zan"]
    words = set()
    while len(words) < count:
        parts = [rng.choice(syllables) for _ in range(rng.randint(2, 4))]
        words.add("_".join(parts) if rng.random() < 0.5 else "".join(parts))
    return sorted(words)


def source_line(rng, words):
    w = lambda: rng.choice(words)
    shape = rng.randrange(8)
    indent = "    " * rng.randint(0, 3)
    if shape == 0:
        return f"{indent}// {w()} {w()} {w()} when {w()} is {w()}"
    if shape == 1:
        return f"{indent}{w()} = {w()}({w()}, {rng.randint(0, 4096)});"
    if shape == 2:
        return f'{indent}if ({w()}.{w()} != nil && {w()} > {rng.randint(0, 99)}) {{'
    if shape == 3:
        return f'{indent}log("{w()} {w()}: %d", {w()});'
    if shape == 4:
        return f"{indent}return {w()}[{w()}] + {w()};"
    if shape == 5:
        return f"{indent}}}"
    if shape == 6:
        return ""
    return f"{indent}const {w().upper()} = \"{w()}-{w()}\";"


def main():
    if len(sys.argv) < 3:
        sys.exit("usage: make_large_tree.py OUT_DIR KEYS_FILE...")
    out = sys.argv[1]
    keys = []
    for path in sys.argv[2:]:
        with open(path, encoding="utf-8") as f:
            keys.extend(line.strip() for line in f if line.strip())
    keys = sorted(set(keys))

    rng = random.Random(SEED)
    words = vocabulary(rng, 3000)
    sizes = [rng.randint(MIN_BYTES, MAX_BYTES) for _ in range(FILES)]
    # Which file each key occurrence goes to.
    placements = [[] for _ in range(FILES)]
    for key in keys:
        for _ in range(OCCURRENCES_PER_KEY):
            placements[rng.randrange(FILES)].append(key)

    for i, size in enumerate(sizes):
        directory = os.path.join(out, f"module_{i % DIRECTORIES:02d}")
        os.makedirs(directory, exist_ok=True)
        lines, total = [], 0
        while total < size:
            line = source_line(rng, words) + "\n"
            lines.append(line)
            total += len(line)
        for key in placements[i]:
            at = rng.randrange(len(lines))
            lines[at] = f'    enabled = client.bool_variation("{key}", false);\n' if rng.random() < 0.5 \
                else f"    // uses {key} here\n"
        text = "".join(lines).encode("ascii")[:size]
        name = f"generated_{i:04d}{EXTENSIONS[i % len(EXTENSIONS)]}"
        with open(os.path.join(directory, name), "wb") as f:
            f.write(text)


if __name__ == "__main__":
    main()
