#!/usr/bin/python3
"""How much of each phrase pair's evidence only the verses give, as a feature of the pair.

    verse_share.py ALL.scored NOT_VERSES.scored >> FEATURES

ALL.scored holds the pairs the phrase-table tool aligned from the whole training text,
NOT_VERSES.scored those of the same text without the verses (lines "source<TAB>target<TAB>
count<TAB>..."). Each pair of ALL.scored becomes a line "source<TAB>target<TAB>verse_share
<TAB>SHARE", SHARE the part of its count the text without the verses does not give (0 to
1): "we are" => "somos" is mostly the 1909 Bible's, "estamos" everyone's. The package
builder folds it into the pair's cost at the weight the tuning chooses, so that a modern
sentence's sense can outbid one that only the verses keep alive; a pair seen nowhere else
counts 1, its share where the two alignments drew the words apart is never under 0."""
import sys


def counts(path):
    out = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if len(fields) >= 3:
                try:
                    out[(fields[0], fields[1])] = float(fields[2])
                except ValueError:
                    continue
    return out


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    everything, without_verses = counts(argv[1]), counts(argv[2])
    for (source, target), count in sorted(everything.items()):
        if count <= 0:
            continue
        share = max(0.0, 1.0 - without_verses.get((source, target), 0.0) / count)
        sys.stdout.write(f"{source}\t{target}\tverse_share\t{share:.3f}\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
