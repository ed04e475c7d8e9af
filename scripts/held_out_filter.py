#!/usr/bin/python3
"""Leaves out the sentence pairs, or the lines of a text, that hold a held-out sentence.

    held_out_filter.py X Y DIR [HELD_OUT_DIR...]
    held_out_filter.py --text FILE HELD_OUT_FILE...

DIR is the corpus tool's output for the languages X and Y. Rewrites DIR/train.{X,Y,origin}
without the pairs either side of which holds, as a run of whole words, a sentence of
DIR/{dev,test} in its language of at least five words: help pages quote the messages of
the programs they describe, and a test sentence would otherwise be learnt. (Shorter ones,
"Warning", are every text's words; the corpus tool already leaves out a pair whose source
is one.) The sentences of each HELD_OUT_DIR/{dev,test,heldout}.{X,Y} are held out too, and
a side that is one of them, however short, also goes. Prints the count on standard error.
With --text, FILE (one sentence a line) is rewritten the same way against the sentences of
the HELD_OUT_FILEs, for a language model's text.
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


def sentence_words(sentence):
    """A held-out sentence's words without its final punctuation, which a text quoting it
    may change ("near the hotel, he said")."""
    w = words(sentence)
    while w and not w[-1][0].isalnum():
        w.pop()
    return w


def held_out_index(sentences):
    """The held-out sentences of MIN_WORDS words or more, by their first MIN_WORDS."""
    index = {}
    for sentence in sentences:
        w = sentence_words(sentence)
        if len(w) >= MIN_WORDS:
            index.setdefault(tuple(w[:MIN_WORDS]), set()).add(tuple(w))
    return index


def holds(line, index, whole=frozenset()):
    w = words(line)
    if tuple(w) in whole:
        return True
    for i in range(len(w) - MIN_WORDS + 1):
        for sentence in index.get(tuple(w[i:i + MIN_WORDS]), ()):
            if tuple(w[i:i + len(sentence)]) == sentence:
                return True
    return False


def rewrite(path, lines):
    with open(path + ".tmp", "w", encoding="utf-8", errors="surrogateescape") as out:
        out.writelines(line + "\n" for line in lines)
    os.replace(path + ".tmp", path)


def filter_text(path, held_out_paths):
    held = [s for p in held_out_paths if os.path.exists(p) for s in read(p)]
    index, whole = held_out_index(held), {tuple(words(s)) for s in held if words(s)}
    lines = read(path)
    kept = [line for line in lines if not holds(line, index, whole)]
    rewrite(path, kept)
    print(f"held_out_filter: {len(lines) - len(kept)} of {len(lines)} lines of "
          f"{os.path.basename(path)} hold a held-out sentence", file=sys.stderr)


def main(argv):
    if len(argv) >= 3 and argv[1] == "--text":
        filter_text(argv[2], argv[3:])
        return 0
    if len(argv) < 4:
        sys.stderr.write(__doc__)
        return 2
    x, y, folder = argv[1:4]
    path = lambda name: os.path.join(folder, name)  # noqa: E731
    indexes, wholes = {}, {}
    for lang in (x, y):
        held = []
        for part in ("dev", "test"):
            if os.path.exists(path(f"{part}.{lang}")):
                held += read(path(f"{part}.{lang}"))
        extra = [s for other in argv[4:] for part in ("dev", "test", "heldout")
                 if os.path.exists(os.path.join(other, f"{part}.{lang}"))
                 for s in read(os.path.join(other, f"{part}.{lang}"))]
        indexes[lang] = held_out_index(held + extra)
        wholes[lang] = {tuple(words(s)) for s in extra if words(s)}
    sides = {name: read(path(f"train.{name}")) for name in (x, y, "origin")}
    keep = [k for k in range(len(sides[x]))
            if not holds(sides[x][k], indexes[x], wholes[x])
            and not holds(sides[y][k], indexes[y], wholes[y])]
    for name, lines in sides.items():
        rewrite(path(f"train.{name}"), [lines[k] for k in keep])
    print(f"held_out_filter: {len(sides[x]) - len(keep)} of {len(sides[x])} training pairs "
          f"hold a development or test sentence", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
