#!/usr/bin/python3
"""The training text of the translation models, from what the packages learn from.

    make_data.py WORK CORPUS_SPLITS OUT [--weight ORIGIN=N]... [--pair en_es|en_de]

WORK is the work folder of scripts/build_packages.sh (its en_es/ and en_de/ hold the
sentence pairs of the phrase tables, each with its origin, already through the held-out
filter); CORPUS_SPLITS is `corpus/check.py --splits`'s output. Writes, for each pair P of
en_es and en_de, OUT/P/train.{X,Y,origin} and OUT/P/dev.{X,Y}.

The packages' own pairs are taken once each, the everyday corpus's training split
replacing whatever corpus lines the work folder holds, so that a model trained after a
corpus change sees today's split. Each origin is then repeated by its weight: the
manuals and the Bible outweigh the text people write by several times in words, and a
model that learns mostly from help pages answers a message as a help page would.
The pairs go through the held-out filter again with the corpus's scored splits and the
phrasebook sets, so that no line of any set a model is chosen or scored on is learnt.

--weight changes one origin's repeats (a run that goes on from a checkpoint may be given
more of what its scores show it lacks); --pair writes one pair only.

The dev file interleaves the corpus's dev split with the package's software dev set
(the sets the package's own tuning reads), so that the first N lines a training run
scores hold both.
"""
import argparse
import os
import random
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
PAIRS = {"en_es": ("en", "es"), "en_de": ("en", "de")}
# Repeats of each origin's pairs (1 where not named).
WEIGHTS = {"corpus": 3, "everyday": 4, "office": 2, "office-registry": 2}
SEED = 1


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read().split("\n")[:-1]


def write(path, lines):
    with open(path, "w", encoding="utf-8") as f:
        f.writelines(line + "\n" for line in lines)


def make(work, splits, out, name, weights):
    x, y = PAIRS[name]
    src = os.path.join(work, name)
    dst = os.path.join(out, name)
    os.makedirs(dst, exist_ok=True)
    seen, pairs = set(), []
    for a, b, origin in zip(read(f"{src}/train.{x}"), read(f"{src}/train.{y}"),
                            read(f"{src}/train.origin")):
        if origin != "corpus" and (a, b) not in seen:
            seen.add((a, b))
            pairs.append((a, b, origin))
    for a, b in zip(read(f"{splits}/train.{x}"), read(f"{splits}/train.{y}")):
        if (a, b) not in seen:
            seen.add((a, b))
            pairs.append((a, b, "corpus"))
    weighted = [p for p in pairs for _ in range(weights.get(p[2], 1))]
    random.Random(SEED).shuffle(weighted)
    write(f"{dst}/train.{x}", [p[0] for p in weighted])
    write(f"{dst}/train.{y}", [p[1] for p in weighted])
    write(f"{dst}/train.origin", [p[2] for p in weighted])
    # The filter reads the package's dev and test sets beside the training text.
    for part in ("dev", "test"):
        for lang in (x, y):
            write(f"{dst}/{part}.{lang}", read(f"{src}/{part}.{lang}"))
    subprocess.run([sys.executable, os.path.join(ROOT, "scripts", "held_out_filter.py"),
                    x, y, dst, splits, os.path.join(ROOT, "bench", "quality", "everyday")],
                   check=True)
    corpus_dev = list(zip(read(f"{splits}/dev.{x}"), read(f"{splits}/dev.{y}")))
    software_dev = list(zip(read(f"{dst}/dev.{x}"), read(f"{dst}/dev.{y}")))
    mixed = []
    for i in range(max(len(corpus_dev), len(software_dev))):
        mixed += [p[i] for p in (corpus_dev, software_dev) if i < len(p)]
    write(f"{dst}/dev.{x}", [p[0] for p in mixed])
    write(f"{dst}/dev.{y}", [p[1] for p in mixed])
    counts = {}
    for origin in read(f"{dst}/train.origin"):
        counts[origin] = counts.get(origin, 0) + 1
    print(name, " ".join(f"{k}={v}" for k, v in sorted(counts.items())),
          f"dev={len(mixed)}", file=sys.stderr)


def weight(text):
    origin, _, n = text.partition("=")
    if not origin or not n.isdigit():
        raise argparse.ArgumentTypeError(f"not ORIGIN=N: {text!r}")
    return origin, int(n)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("work")
    parser.add_argument("splits")
    parser.add_argument("out")
    parser.add_argument("--weight", type=weight, action="append", default=[])
    parser.add_argument("--pair", choices=list(PAIRS))
    args = parser.parse_args(argv[1:])
    weights = {**WEIGHTS, **dict(args.weight)}
    for name in [args.pair] if args.pair else PAIRS:
        make(args.work, args.splits, args.out, name, weights)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
