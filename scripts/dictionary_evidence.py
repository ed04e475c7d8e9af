#!/usr/bin/python3
"""Folds the open dictionaries' evidence into the costs of one-word phrase pairs.

    dictionary_evidence.py [--features FILE] FORWARD_PREFIX BACKWARD_PREFIX
        < PHRASES.tsv > PHRASES2.tsv

PHRASES.tsv holds lines "source<TAB>target<TAB>cost" (sources in lower case). A one-word
pair whose target the dictionary FORWARD_PREFIX (source => target language, dictd format)
lists for its source, or whose source the dictionary BACKWARD_PREFIX lists for its target,
costs 0.7 less for each of the two (never under 0): the text a table is aligned from holds
one sense of a word far more often than people use it ("home" => "Inicio", "see" =>
"consulte"), and a dictionary's senses are the common ones. A pair that copies its word
where the forward dictionary translates it otherwise costs 3 more: catalogues leave
names and labels as they are ("car" stayed "car" beside the dictionary's "coche"). A
missing or malformed dictionary is named on standard error and gives no evidence.

With --features, the confirmations are also appended to FILE, lines
"source<TAB>target<TAB>evidence<TAB>-N" (N the confirming dictionaries): the package
builder's search may weigh them more or less than here. The costs here stay as they are,
since the pairs later derived from them (plurals, verb forms) inherit them."""
import sys

from lexicon_sources import read_dictd

BONUS = 0.7
COPY_PENALTY = 3.0


def main(argv):
    features = None
    if len(argv) == 5 and argv[1] == "--features":
        features = open(argv[2], "a", encoding="utf-8")
        argv = argv[:1] + argv[3:]
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    forward, backward = read_dictd(argv[1]), read_dictd(argv[2])
    confirmed = copies = 0
    for line in sys.stdin:
        fields = line.rstrip("\n").split("\t")
        if len(fields) != 3 or " " in fields[0] or " " in fields[1]:
            sys.stdout.write(line)
            continue
        source, target, cost = fields[0], fields[1], float(fields[2])
        lower = target.lower()
        votes = (int(lower in {t.lower() for t in forward.get(source, ())}) +
                 int(source in {t.lower() for t in backward.get(lower, ())}))
        translations = {t.lower() for t in forward.get(source, ())}
        if votes:
            confirmed += 1
            cost = max(0.0, cost - BONUS * votes)
            if features:
                features.write(f"{source}\t{target}\tevidence\t{-votes}\n")
        elif lower == source and translations and source not in translations:
            copies += 1
            cost += COPY_PENALTY
        sys.stdout.write(f"{source}\t{target}\t{cost:.3f}\n")
    sys.stderr.write(f"dictionary_evidence: {confirmed} one-word pairs the dictionaries "
                     f"confirm, {copies} copies they translate\n")
    if features:
        features.close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
