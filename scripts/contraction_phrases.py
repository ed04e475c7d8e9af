#!/usr/bin/python3
"""English phrase sources read as the package's source splitter reads a sentence's words.

    contraction_phrases.py RULES.tsv PHRASES.tsv > MORE.tsv

RULES.tsv holds the splitter's rules (scripts/source_splitter_en.tsv, the lines
"suffix|prefix<TAB>AFFIX<TAB>WORDS", "drop<TAB>AFFIX" and "keep<TAB>WORD" that
package_builder --source-splitter takes): before the decoder looks a sentence up, "didn't"
is "did not", "we'd" is "we would" and a compound's hyphen is no word. PHRASES.tsv holds
lines "source<TAB>target<TAB>cost" with English sources, lower case and split as the phrase
tables split them (a final "'s" is a word of its own, "don't" is one, a hyphen is one).

Out come, at the same cost:
- each pair whose source holds a word the rules change, with its source read by them
  ("don't save" => "do not save", "e - mail" => "e mail"), so that what the text said
  contracted still serves the sentence read in full;
- each pair with "had" before a past participle, with "would" in its place ("we had gone"
  => "we would gone"): the splitter reads every "'d" as "would", and "would" before a
  participle is only ever such an "'d";
- each pair with "is" or "has" (before a participle) after a pronoun, with the "'s" that the
  tokenizer splits off in its place ("it is late" => "it 's late").
A pair the table holds already, or holds at a lower cost, is not repeated, nor one whose
source begins or ends with a word read as nothing (a hyphen)."""
import re
import sys

from inflected_phrases import ENGLISH_PARTICIPLES

PARTICIPLES = set(ENGLISH_PARTICIPLES.values()) | {"better"}  # "you'd better" is "had"
PRONOUNS_S = ("it", "that", "there", "what", "who", "where", "here", "how", "he", "she")


def read_rules(path):
    """The splitter's rules: (prefixes, suffixes, kept words), each affix a map to the
    words that replace it (None where it is dropped)."""
    prefixes, suffixes, kept = {}, {}, set()
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if not fields[0] or fields[0].startswith("#"):
                continue
            kind = fields[0]
            if kind == "keep":
                kept.add(fields[1])
            elif kind == "drop":
                suffixes.setdefault(fields[1], None)
            elif kind in ("suffix", "prefix") and len(fields) == 3:
                # As the builder gives them: as written, in capitals, and a beginning also
                # capitalised ("Can't"); a source in capitals keeps them ("DON'T").
                affixes, words = (prefixes if kind == "prefix" else suffixes), fields[2]
                forms = [(fields[1], words), (fields[1].upper(), words.upper())]
                if kind == "prefix":
                    forms.append((fields[1][:1].upper() + fields[1][1:],
                                  words[:1].upper() + words[1:]))
                for affix, replacement in forms:
                    affixes.setdefault(affix, replacement)
            else:
                raise ValueError(f"{path}: not a splitter rule: {line.rstrip()}")
    return prefixes, suffixes, kept


def longest(affixes, word, at_end):
    best = None
    for affix in affixes:
        if (word.endswith(affix) if at_end else word.startswith(affix)) and (
                best is None or len(affix) > len(best)):
            best = affix
    return best


def split_word(word, rules):
    """The words the splitter reads for one word: its longest listed beginning, then the
    longest listed ending of the rest, the rest between them in lower case."""
    prefixes, suffixes, kept = rules
    if word in kept:
        return [word]
    prefix = longest(prefixes, word, at_end=False)
    rest = word[len(prefix):] if prefix else word
    suffix = longest(suffixes, rest, at_end=True)
    if prefix is None and suffix is None:
        return [word]
    core = (rest[:len(rest) - len(suffix)] if suffix else rest).lower()
    parts = [prefixes[prefix]] if prefix else []
    if core:
        parts.append(core)
    if suffix and suffixes[suffix] is not None:
        parts.append(suffixes[suffix])
    return " ".join(parts).split()


# Words that may stand between "had" or "has" and its participle ("he's never been").
ADVERBS = {"never", "already", "just", "always", "ever", "also", "still", "only", "finally",
           "recently", "not"}


def is_participle(word):
    return word in PARTICIPLES or (re.match(r"^[a-z]{2,}[^e]ed$", word) is not None)


def participle_follows(words, at):
    """Whether a past participle follows words[at], perhaps after an adverb or two."""
    while at < len(words) and words[at] in ADVERBS:
        at += 1
    return at < len(words) and is_participle(words[at])


def read_sources(source, rules):
    """The source as the splitter reads it, and the sources the tokenizer's "'s" and the
    splitter's "would" give it."""
    pieces = [split_word(word, rules) for word in source.split(" ")]
    # A word read as nothing at a phrase's edge (a hyphen) took its share of the target
    # with it: the phrase without it would say more than its words.
    if not pieces[0] or not pieces[-1]:
        return set()
    words = [piece for word in pieces for piece in word]
    out = {" ".join(words)}
    for at in range(len(words) - 1):
        following = words[at + 1]
        if words[at] == "had" and participle_follows(words, at + 1):
            out.add(" ".join(words[:at] + ["would"] + words[at + 1:]))
        if words[at] in PRONOUNS_S and (
                following == "is" or (following == "has" and participle_follows(words, at + 2))):
            out.add(" ".join(words[:at + 1] + ["'s"] + words[at + 2:]))
    if words[:2] == ["let", "us"]:
        out.add(" ".join(["let", "'s"] + words[2:]))
    return out


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    rules = read_rules(argv[1])
    pairs, held = [], {}
    with open(argv[2], encoding="utf-8") as table:
        for line in table:
            fields = line.rstrip("\n").split("\t")
            if len(fields) == 3:
                pairs.append(fields)
                key = (fields[0], fields[1])
                held[key] = min(held.get(key, float("inf")), float(fields[2]))
    best = {}
    for source, target, cost in pairs:
        for read in read_sources(source, rules):
            key = (read, target)
            value = float(cost)
            if read != source and value < held.get(key, float("inf")) and value < best.get(
                    key, float("inf")):
                best[key] = value
    for (source, target), cost in sorted(best.items()):
        print(f"{source}\t{target}\t{cost:.3f}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
