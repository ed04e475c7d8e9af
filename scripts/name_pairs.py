#!/usr/bin/python3
"""Keeps people's and places' names as they are written unless the data knows an exonym.

    name_pairs.py [--features FILE] FROM TO SOURCE_TEXT TARGET_TEXT FORWARD_PREFIX
        BACKWARD_PREFIX WORDNET_DIR SPELLING_ES < PHRASES.tsv > PHRASES2.tsv

PHRASES.tsv holds the FROM => TO pairs, lines "source<TAB>target<TAB>cost" (sources in
lower case, but for words written so). SOURCE_TEXT and TARGET_TEXT are the two sides of
the text the table was aligned from, FORWARD_PREFIX and BACKWARD_PREFIX the open
dictionaries of the direction and its reverse (dictd format), WORDNET_DIR and SPELLING_ES
(a Hunspell prefix) the lexicons that list English and Spanish names.

Localised examples align one name with another: the catalogues' "Smith" is "Lucía" and
"Pérez" in Spanish, their "Doe" "García", and a user's Mrs Smith would come out as Lucía.
A one-word pair is such an alignment when both words are names (written with a capital
inside sentences more often than in lower case), a lexicon lists one of them and the
text never writes the other in lower case (German writes every noun with a capital, so
its side counts as a name whenever the other is listed), they are not one name in two
spellings ("Korea", "Corea"), neither dictionary gives the one for the other, and the pair
is not mostly the verses' (FILE's "verse_share" of 0.5 or more: the Bible's "Peter" is
"Pedro", an exonym). Such pairs are dropped, with every longer pair that holds both words
and not the name's own form, and a listed name that keeps no pair a dictionary gives gets
one that copies it as written, at the cost of the cheapest pair dropped, so that neither
the dictionary's "smith" => "herrero" nor the verb "lucía" => "shone" stands in. A missing
or malformed dictionary or lexicon is named on standard error and gives nothing."""
import difflib
import re
import sys
import unicodedata
from collections import Counter

from lexicon_sources import read_dictd

WORD = re.compile(r"\w+(?:['’]\w+)*|[^\w\s]")
ENDS_SENTENCE = {".", "!", "?", ":", ";", "¿", "¡", "-", "–", "—", "*", "•", "|", "…"}
VERSES_GIVE = 0.5
# How alike two names are (difflib's ratio of their folded letters) for the one to be the
# other's form in a language ("Korea" and "Corea", "Buddha" and "Buda"), and a dictionary's
# word for it to confirm a target ("Pascua" for "Pascuas").
SAME_NAME = 0.5
SAME_WORD = 0.75
# Forms of address, which their abbreviations translate ("Mr" => "Sr"), not copy.
TITLES = {"mr", "mrs", "ms", "dr", "sr", "sra", "srta", "hr", "herr", "herrn", "fr", "frau"}


def folded(word):
    """A word without case or accents ("García" and "garcia" are one name)."""
    return "".join(c for c in unicodedata.normalize("NFD", word.lower())
                   if not unicodedata.combining(c))


def alike(a, b, ratio):
    return difflib.SequenceMatcher(None, folded(a), folded(b)).ratio() >= ratio


def identifier(word):
    """Whether a word is a program's name for something ("CellValue", "Text1"), which the
    catalogues translate as a word."""
    return any(c.isdigit() for c in word) or any(c.isupper() for c in word[1:])


def name_spellings(path):
    """{lower-case word: (its commonest capitalised spelling, whether the text never writes
    it in lower case)} of the words of the text at PATH written with a capital inside
    sentences more often than in lower case there."""
    capital, lower = Counter(), Counter()
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            previous = None
            for token in WORD.findall(line):
                if previous is not None and previous not in ENDS_SENTENCE and token[0].isalpha():
                    if token[0].isupper() and not token.isupper():
                        capital[token] += 1
                    elif token.islower():
                        lower[token] += 1
                previous = token
    best = {}
    for token, count in capital.items():
        key = token.lower()
        if count > lower[key] and count > best.get(key, ("", 0))[1]:
            best[key] = (token, count)
    return {key: (spelling, lower[key] == 0) for key, (spelling, _) in best.items()}


def lexicon_names(language, wordnet, spelling):
    """The names a lexicon of LANGUAGE lists as single words with a capital: WordNet's
    English nouns ("Smith", "Boston"), the Spanish spelling dictionary's words ("Lucía",
    "García"). German capitalises every noun, so its lists tell no names. A missing file is
    named on standard error and gives none."""
    names = set()
    try:
        if language == "en":
            with open(wordnet + "/data.noun", encoding="utf-8", errors="replace") as f:
                for line in f:
                    fields = line.split(" ")
                    if len(fields) < 5 or not fields[0].isdigit():
                        continue
                    for i in range(int(fields[3], 16)):
                        names.add(fields[4 + 2 * i])
        elif language == "es":
            with open(spelling + ".dic", encoding="utf-8", errors="replace") as f:
                for line in f:
                    names.add(line.strip().split("\t")[0].partition("/")[0])
    except (OSError, ValueError, IndexError) as error:
        sys.stderr.write(f"warning: the names of {language}: {error}; none are known\n")
    return {w for w in names if w[:1].isupper() and w[1:].islower() and w.isalpha()}


def verse_shares(path):
    shares = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if len(fields) == 4 and fields[2] == "verse_share":
                shares[(fields[0], fields[1])] = float(fields[3])
    return shares


def main(argv):
    shares = {}
    if len(argv) > 2 and argv[1] == "--features":
        shares = verse_shares(argv[2])
        argv = argv[:1] + argv[3:]
    if len(argv) != 9:
        sys.stderr.write(__doc__)
        return 2
    source_language, target_language = argv[1], argv[2]
    source_names, target_names = name_spellings(argv[3]), name_spellings(argv[4])
    forward, backward = read_dictd(argv[5]), read_dictd(argv[6])
    source_listed = lexicon_names(source_language, argv[7], argv[8])
    target_listed = lexicon_names(target_language, argv[7], argv[8])
    lines = [line.rstrip("\n").split("\t") for line in sys.stdin]
    lines = [fields for fields in lines if len(fields) == 3]
    # (source, lower-case target) of the names aligned with other names.
    misaligned, copies = set(), {}
    # German writes every noun with a capital, so that its text and lexicon tell no names:
    # a German name is no more than a pair's other side says, and is never copied for it.
    for source, target, cost in lines:
        if " " in source or " " in target:
            continue
        key, lower = source.lower(), target.lower()
        if (key not in source_names or lower not in target_names or not target[0].isupper()
                or key in TITLES or lower in TITLES):
            continue
        (spelling, source_strict), (_, target_strict) = source_names[key], target_names[lower]
        source_is_listed, target_is_listed = spelling in source_listed, target in target_listed
        source_strict = source_strict and source_language != "de"
        target_strict = target_strict and target_language != "de"
        # A lexicon names one of the two at least, and the text never writes the other in
        # lower case: "Playground" and "Mezclador" are labels, not names.
        if (not (source_is_listed or target_is_listed)
                or not (source_is_listed or source_strict or source_language == "de")
                or not (target_is_listed or target_strict or target_language == "de")
                or len(key) < 3 or len(lower) < 3
                or identifier(spelling) or identifier(target) or alike(key, lower, SAME_NAME)):
            continue
        if (any(alike(t, lower, SAME_WORD) for t in forward.get(key, ()))
                or any(alike(t, key, SAME_WORD) for t in backward.get(lower, ()))
                or shares.get((source, target), 0.0) >= VERSES_GIVE):
            continue
        misaligned.add((key, lower))
        if source_is_listed:
            copies[key] = min(float(cost), copies.get(key, float("inf")))
    dropped = 0
    copied = set()
    for source, target, cost in lines:
        words, targets = source.lower().split(" "), target.lower().split(" ")
        # A longer pair that also holds the name's own form keeps it ("saudi arabia" =>
        # "arabia saudí").
        if any((w, t) in misaligned and not any(alike(w, u, SAME_NAME) for u in targets)
               for w in words for t in targets):
            dropped += 1
            continue
        # A name that keeps a pair the dictionary gives is a word too ("Saturday" =>
        # "Samstag") and needs no copy; nor does one kept as it is already.
        if len(words) == 1 and words[0] in copies and (
                folded(words[0]) == folded(target)
                or any(alike(t, target, SAME_WORD) for t in forward.get(words[0], ()))):
            copied.add(words[0])
        sys.stdout.write(f"{source}\t{target}\t{cost}\n")
    for key in sorted(copies.keys() - copied):
        spelling = source_names[key][0]
        sys.stdout.write(f"{spelling}\t{spelling}\t{copies[key]:.3f}\n")
    sys.stderr.write(f"{source_language} => {target_language}: {len(misaligned)} names aligned "
                     f"with other names, {dropped} pairs dropped, "
                     f"{len(copies.keys() - copied)} names copied\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
