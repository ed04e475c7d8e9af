#!/usr/bin/python3
"""Folds the open dictionaries' evidence into the costs of one-word phrase pairs.

    dictionary_evidence.py [--missing-senses] [--features FILE] FORWARD_PREFIX BACKWARD_PREFIX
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

With --missing-senses, a one-word source none of whose pairs either dictionary confirms
also gains the senses both dictionaries give (the forward one lists the target, the
backward one the source), at the source's cheapest cost + 1.5 - 1.4: the catalogues' and
verses' "table" is "tabla", "flight" "huir", and the three translations a table keeps of
a source may all be theirs, leaving the everyday "mesa" and "vuelo" out of reach of any
weight. A source with a confirmed pair has a common sense already ("take" => "tomar"):
the dictionaries' rarer ones would only compete with it.

With --features, the confirmations are also appended to FILE, lines
"source<TAB>target<TAB>evidence<TAB>-N" (N the confirming dictionaries): the package
builder's search may weigh them more or less than here. The costs here stay as they are,
since the pairs later derived from them (plurals, verb forms) inherit them."""
import re
import sys

from lexicon_sources import read_dictd

BONUS = 0.7
COPY_PENALTY = 3.0
MISSING_SENSE = 1.5
WORD = re.compile(r"^[a-záéíóúñüäöß]+$")


def main(argv):
    features = None
    missing_senses = "--missing-senses" in argv
    argv = [a for a in argv if a != "--missing-senses"]
    if len(argv) == 5 and argv[1] == "--features":
        features = open(argv[2], "a", encoding="utf-8")
        argv = argv[:1] + argv[3:]
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    forward, backward = read_dictd(argv[1]), read_dictd(argv[2])
    confirmed = copies = 0
    # Each one-word source's cheapest cost and the targets it has.
    cheapest, targets, known_senses = {}, {}, set()
    for line in sys.stdin:
        fields = line.rstrip("\n").split("\t")
        if len(fields) != 3 or " " in fields[0] or " " in fields[1]:
            sys.stdout.write(line)
            continue
        source, target, cost = fields[0], fields[1], float(fields[2])
        cheapest[source] = min(cost, cheapest.get(source, cost))
        targets.setdefault(source, set()).add(target.lower())
        lower = target.lower()
        votes = (int(lower in {t.lower() for t in forward.get(source, ())}) +
                 int(source in {t.lower() for t in backward.get(lower, ())}))
        translations = {t.lower() for t in forward.get(source, ())}
        if votes:
            confirmed += 1
            known_senses.add(source)
            cost = max(0.0, cost - BONUS * votes)
            if features:
                features.write(f"{source}\t{target}\tevidence\t{-votes}\n")
        elif lower == source and translations and source not in translations:
            copies += 1
            cost += COPY_PENALTY
        sys.stdout.write(f"{source}\t{target}\t{cost:.3f}\n")
    added = 0
    for source in sorted(cheapest.keys() - known_senses) if missing_senses else ():
        for target in forward.get(source, ()):
            lower = target.lower()
            if (not WORD.match(lower) or lower in targets[source]
                    or source not in {t.lower() for t in backward.get(lower, ())}):
                continue
            targets[source].add(lower)
            added += 1
            cost = max(0.0, cheapest[source] + MISSING_SENSE - 2 * BONUS)
            sys.stdout.write(f"{source}\t{target}\t{cost:.3f}\n")
            if features:
                features.write(f"{source}\t{target}\tevidence\t-2\n")
    sys.stderr.write(f"dictionary_evidence: {confirmed} one-word pairs the dictionaries "
                     f"confirm, {copies} copies they translate, {added} senses of theirs "
                     f"added\n")
    if features:
        features.close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
