#!/usr/bin/python3
"""The example sentences of the German-English word list as parallel text, for the
German-English packages to learn everyday phrases from ("es tut mir leid" => "I'm sorry",
which word by word would be "it does me pain").

    word_list_sentences.py WORD_LIST OUT.en OUT.de PHRASES.tsv

Line k of OUT.en translates line k of OUT.de. The sentences of at most four German words
and no mark but their last ("Das tut mir leid!" => "I'm sorry to hear that!") are also
German-English phrase pairs of their own in PHRASES.tsv ("das tut mir leid<TAB>I'm sorry
to hear that<TAB>3"), since the aligner keeps only what the text says twice; dearer than a
phrase the text taught, cheaper than its words one by one. A word list that is missing or
does not read is named on standard error and gives empty files."""
import re
import sys

from lexicon_sources import read_word_list_sentences

PHRASE_COST = 3.0
MAX_PHRASE_WORDS = 4
SHORT = re.compile(r"^[^\W\d_]+(?:['-]?[^\W\d_]+)*(?: [^\W\d_]+(?:['-]?[^\W\d_]+)*)*$")


def short_phrases(pairs):
    """(German, English) phrase pairs of the short sentences, German in lower case."""
    out = []
    for german, english in pairs:
        german, english = german[:-1].strip(), english[:-1].strip()
        # A sentence's capital is no phrase's ("Sorry" within "Oh, sorry"), but "I"'s.
        if not re.match(r"^I\b", english):
            english = english[:1].lower() + english[1:]
        if (len(german.split()) <= MAX_PHRASE_WORDS and SHORT.match(german)
                and SHORT.match(english) and (german.lower(), english) not in out):
            out.append((german.lower(), english))
    return out


def main(argv):
    if len(argv) != 5:
        sys.stderr.write(__doc__)
        return 2
    pairs = read_word_list_sentences(argv[1])
    with open(argv[2], "w", encoding="utf-8") as en, open(argv[3], "w", encoding="utf-8") as de:
        for german, english in pairs:
            en.write(english + "\n")
            de.write(german + "\n")
    phrases = short_phrases(pairs)
    with open(argv[4], "w", encoding="utf-8") as out:
        for german, english in phrases:
            out.write(f"{german}\t{english}\t{PHRASE_COST:g}\n")
    sys.stderr.write(f"word-list sentences: {len(pairs)} pairs, {len(phrases)} short phrases\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
