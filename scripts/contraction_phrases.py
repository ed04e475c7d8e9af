#!/usr/bin/python3
"""English contractions read as the words they stand for: phrase pairs for the contracted
sources, from the pairs of the words they stand for.

    contraction_phrases.py PHRASES.tsv > MORE.tsv

PHRASES.tsv holds lines "source<TAB>target<TAB>cost" with English sources, lower case and
split as the phrase tables split them (a possessive "'s" is a word of its own, "don't" is
one). Each source that holds the words of a contraction ("i would like", "did not know")
gives a pair whose source holds the contraction in their place ("i'd like", "didn't know"),
with the same target at the same cost plus 0.1. "'d" stands for "had" before a past
participle and for "would" elsewhere; "'s" after a pronoun stands for "is", or "has"
before a past participle. A source the table already has is left alone: the text it was
learnt from said it so."""
import re
import sys

from inflected_phrases import ENGLISH_PARTICIPLES

EXTRA_COST = 0.1
SUBJECTS = ("i", "you", "he", "she", "it", "we", "they")
# (contracted words, the words they stand for, what the next word must be): None for any
# word, "participle" for a past participle, "not participle" for anything else.
RULES = [("i'm", "i am", None), ("let 's", "let us", None), ("cannot", "can not", None)]
for who in ("you", "we", "they", "who", "there"):
    RULES.append((f"{who}'re", f"{who} are", None))
for who in ("i", "you", "we", "they", "who", "could", "would", "should", "might", "must"):
    RULES.append((f"{who}'ve", f"{who} have", None))
for who in SUBJECTS + ("that", "there", "who", "what", "this"):
    RULES.append((f"{who}'ll", f"{who} will", None))
for who in SUBJECTS + ("that", "there", "who", "what"):
    RULES.append((f"{who}'d", f"{who} would", "not participle"))
    RULES.append((f"{who}'d", f"{who} had", "participle"))
for who in ("it", "that", "there", "what", "who", "where", "here", "how", "he", "she"):
    RULES.append((f"{who} 's", f"{who} is", None))
    RULES.append((f"{who} 's", f"{who} has", "participle"))
NEGATIONS = {"do": "don't", "does": "doesn't", "did": "didn't", "is": "isn't", "are": "aren't",
             "was": "wasn't", "were": "weren't", "have": "haven't", "has": "hasn't",
             "had": "hadn't", "will": "won't", "would": "wouldn't", "can": "can't",
             "could": "couldn't", "should": "shouldn't", "must": "mustn't", "need": "needn't"}
for verb, contracted in NEGATIONS.items():
    RULES.append((contracted, f"{verb} not", None))
RULES.append(("can't", "cannot", None))
PARTICIPLES = set(ENGLISH_PARTICIPLES.values())
# A source without one of these words holds no contraction's words.
TRIGGERS = {long.split(" ")[-1] for _, long, _ in RULES} | {"cannot"}


def is_participle(word):
    return word in PARTICIPLES or (re.match(r"^[a-z]+ed$", word) is not None)


def contracted_sources(source, depth=2):
    """Every source with one or more (up to depth) of the contractions in place of their
    words ("i do not think it is" => "i don't think it 's", among others)."""
    words = source.split(" ")
    out = set()
    for short, long, condition in RULES:
        long_words = long.split(" ")
        n = len(long_words)
        for at in range(len(words) - n + 1):
            if words[at:at + n] != long_words:
                continue
            following = words[at + n] if at + n < len(words) else None
            # At a phrase's end the next word is unknown: "had" is not read as "'d" there.
            if condition is not None and (
                    is_participle(following or "") != (condition == "participle")):
                continue
            out.add(" ".join(words[:at] + short.split(" ") + words[at + n:]))
    if depth > 1:
        for once in list(out):
            out.update(contracted_sources(once, depth - 1))
    return out


def main(argv):
    if len(argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    pairs = []
    sources = set()
    with open(argv[1], encoding="utf-8") as table:
        for line in table:
            fields = line.rstrip("\n").split("\t")
            if len(fields) == 3:
                pairs.append(fields)
                sources.add(fields[0])
    best = {}
    for source, target, cost in pairs:
        if TRIGGERS.isdisjoint(source.split(" ")):
            continue
        for short in contracted_sources(source):
            if short in sources:
                continue
            key = (short, target)
            value = float(cost) + EXTRA_COST
            if key not in best or value < best[key]:
                best[key] = value
    for (source, target), cost in sorted(best.items()):
        print(f"{source}\t{target}\t{cost:.3f}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
