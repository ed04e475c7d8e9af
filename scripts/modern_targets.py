#!/usr/bin/python3
"""Leaves out the phrase pairs whose Spanish translation holds a form only the 1909 Bible
writes.

    modern_targets.py SPELLING_ES BIBLE.es MODERN.es... < PHRASES.tsv > KEPT.tsv

The Bible's spelling is made modern, but not its finite verbs with a pronoun joined at their
end ("ruégote", "díjole"), which a modern reader never writes and would not be answered
with. Such a word ends in a pronoun ("me", "te", "se", "le", "lo", "nos", ...), occurs in
BIBLE.es and in none of the MODERN.es texts, and is no form the spelling dictionary
SPELLING_ES (.dic, .aff) accepts: that dictionary holds the modern joined forms ("dígame",
"levántate"). Without the spelling dictionary nothing is left out. Prints the count on
standard error."""
import re
import sys

from lexicon_sources import read_hunspell

ENCLITIC = re.compile(r"(me|te|se|le|les|lo|los|la|las|nos|os)$")
WORD = re.compile(r"[^\W\d_]+")


def words_of(path):
    out = set()
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            out.update(w.lower() for w in WORD.findall(line))
    return out


def archaic_words(forms, bible, modern):
    """The Bible's words that are archaic joined forms."""
    if not forms:
        return set()
    lower_forms = {f.lower() for f in forms}
    return {w for w in bible - modern if ENCLITIC.search(w) and w not in lower_forms}


def main(argv):
    if len(argv) < 4:
        sys.stderr.write(__doc__)
        return 2
    forms = read_hunspell(argv[1])
    modern = set()
    for path in argv[3:]:
        modern |= words_of(path)
    archaic = archaic_words(forms, words_of(argv[2]), modern)
    dropped = 0
    for line in sys.stdin:
        fields = line.rstrip("\n").split("\t")
        target = fields[1] if len(fields) == 3 else ""
        if any(w.lower() in archaic for w in WORD.findall(target)):
            dropped += 1
            continue
        sys.stdout.write(line)
    sys.stderr.write(f"modern_targets: {dropped} pairs with one of {len(archaic)} archaic "
                     f"joined forms left out\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
