#!/usr/bin/python3
"""Leaves out the sentence pairs that hold a held-out sentence.

    held_out_filter.py X Y DIR

DIR is the corpus tool's output for the languages X and Y. Rewrites DIR/train.{X,Y,origin}
without the pairs either side of which holds, as a run of whole words, a sentence of
DIR/{dev,test} in its language of at least five words: help pages quote the messages of
the programs they describe, and a test sentence would otherwise be learnt. (Shorter ones,
"Warning", are every text's words; the corpus tool already leaves out a pair whose source
is one.) Prints the count on standard error.
"""
import os
import re
import sys

MIN_WORDS = 5
WORD = re.compile(r"\w+|[^\w\s]")


def words(line):
    return WORD.findall(line.lower())


def read(path):
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        return f.read().split("\n")[:-1]


def held_out_index(sentences):
    """The held-out sentences of MIN_WORDS words or more, by their first MIN_WORDS."""
    index = {}
    for sentence in sentences:
        w = words(sentence)
        if len(w) >= MIN_WORDS:
            index.setdefault(tuple(w[:MIN_WORDS]), set()).add(tuple(w))
    return index


def holds(line, index):
    w = words(line)
    for i in range(len(w) - MIN_WORDS + 1):
        for sentence in index.get(tuple(w[i:i + MIN_WORDS]), ()):
            if tuple(w[i:i + len(sentence)]) == sentence:
                return True
    return False


def main(argv):
    if len(argv) != 4:
        sys.stderr.write(__doc__)
        return 2
    x, y, folder = argv[1:]
    path = lambda name: os.path.join(folder, name)  # noqa: E731
    indexes = {}
    for lang in (x, y):
        held = []
        for part in ("dev", "test"):
            if os.path.exists(path(f"{part}.{lang}")):
                held += read(path(f"{part}.{lang}"))
        indexes[lang] = held_out_index(held)
    sides = {name: read(path(f"train.{name}")) for name in (x, y, "origin")}
    keep = [k for k in range(len(sides[x]))
            if not holds(sides[x][k], indexes[x]) and not holds(sides[y][k], indexes[y])]
    for name, lines in sides.items():
        with open(path(f"train.{name}.tmp"), "w", encoding="utf-8",
                  errors="surrogateescape") as out:
            out.writelines(lines[k] + "\n" for k in keep)
        os.replace(path(f"train.{name}.tmp"), path(f"train.{name}"))
    print(f"held_out_filter: {len(sides[x]) - len(keep)} of {len(sides[x])} training pairs "
          f"hold a development or test sentence", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
