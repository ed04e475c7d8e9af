#!/usr/bin/python3
"""English-Spanish word pairs found through other languages' dictionaries.

    triangulate_lexicon.py DICTD_DIR WORD_LIST SPELLING_ES KNOWN_EN KNOWN_ES OUT_EN_ES OUT_ES_EN

A pair e => s is found through a pivot language P when a dictionary translates e into a P
word p (en-P, or P-en read backwards) and another translates p into s (P-es, or es-P read
backwards); the pivots are German (with the German-English WORD_LIST), French, Portuguese
and Italian, as far as the open dictionaries of DICTD_DIR hold both sides. A pair is kept
when two pivots find it, or when one pivot finds it both ways (e => p => s forwards and
s => p => e backwards), at the cost 6.5 (three pivots or more), 7 (two) or 7.5 (one, both
ways): dearer than an open dictionary's own word (6), so that the pairs fill its gaps. Only
words the packages do not translate yet are looked up: KNOWN_EN and KNOWN_ES list those
they do, one a line. A target must be a word of its language: a headword of the English
dictionaries, or a form the Spanish spelling dictionary SPELLING_ES (.dic and .aff)
accepts. Each source keeps its two best translations, by pivots, then routes, then
how early the dictionaries list the words on its way.
Writes lines "source<TAB>target<TAB>cost"; a missing or malformed dictionary is named on
standard error and left out."""
import os
import sys

from lexicon_sources import PLAIN, read_dictd, read_hunspell, read_word_list

PIVOTS = ("deu", "fra", "por", "ita")
# How many translations of a word each step follows: the later senses of a word are the
# rarer ones, and following them all joins unrelated words through a shared homonym.
FAN_OUT = 4
KEEP = 2


def merge(*tables):
    out = {}
    for table in tables:
        for word, translations in table.items():
            known = out.setdefault(word, [])
            known.extend(t for t in translations[:FAN_OUT] if t not in known)
    return out


def backwards(table):
    out = {}
    for word, translations in table.items():
        for rank, t in enumerate(translations[:FAN_OUT]):
            out.setdefault(t.lower(), []).append((rank, word))
    return {t: [w for _, w in sorted(ws)] for t, ws in out.items()}


def chain(first, second, word):
    """{target: weight} of word through the pivot tables first (word => p) and second
    (p => t): each way to a target weighs 1 / (1 + rank of p) / (1 + rank of t), the
    earlier translations being the commoner senses."""
    out = {}
    for i, p in enumerate(first.get(word, [])[:FAN_OUT]):
        for j, t in enumerate(second.get(p.lower(), [])[:FAN_OUT]):
            out[t] = out.get(t, 0.0) + 1.0 / (1 + i) / (1 + j)
    return out


def triangulate(sources, steps, confirmations, known, vocabulary):
    """{source: [(target, cost)]}: steps[P] = (source => P, P => target) tables of all the
    pivot's dictionaries; confirmations[P] = the source => P and P => target dictionaries
    of one direction and the target => P and P => source ones of the other, each table
    read as written, so that a pair found both ways rests on four dictionaries."""
    lexicon = {}
    for word in sorted(sources):
        if word in known or not PLAIN.match(word) or " " in word:
            continue
        found, paths = {}, {}
        for pivot, (first, second) in steps.items():
            for t, weight in chain(first, second, word).items():
                if t.lower() not in vocabulary and t not in vocabulary:
                    continue
                found.setdefault(t, set()).add(pivot)
                paths[t] = paths.get(t, 0.0) + weight
        ranked = []
        for t, pivots in found.items():
            if not PLAIN.match(t):
                continue
            both_ways = any(
                t in chain(there[0], there[1], word) and
                word in {w.lower() for w in chain(back[0], back[1], t.lower())}
                for there, back in (confirmations[p] for p in pivots))
            if len(pivots) >= 2:
                cost = 6.5 if len(pivots) >= 3 else 7.0
            elif both_ways:
                cost = 7.5
            else:
                continue
            ranked.append((cost, -int(both_ways), -paths[t], t))
        if ranked:
            lexicon[word] = [(t, cost) for cost, _, _, t in sorted(ranked)[:KEEP]]
    return lexicon


def read_known(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return {line.strip().lower() for line in f if line.strip()}


def main(argv):
    if len(argv) != 8:
        sys.stderr.write(__doc__)
        return 2
    dictd, word_list, spelling_es, known_en, known_es, out_en_es, out_es_en = argv[1:]

    def dictionary(a, b):
        path = os.path.join(dictd, f"freedict-{a}-{b}")
        if not os.path.exists(path + ".index"):
            return {}
        return read_dictd(path)

    de_en, en_de = read_word_list(word_list)
    raw, en_to, to_en, to_es, es_to = {}, {}, {}, {}, {}
    english_words = set()
    for p in PIVOTS:
        en_p, p_en = dictionary("eng", p), dictionary(p, "eng")
        p_es, es_p = dictionary(p, "spa"), dictionary("spa", p)
        english_words.update(en_p)
        if p == "deu":
            en_p, p_en = merge(en_p, en_de), merge(p_en, de_en)
        raw[p] = (en_p, p_en, p_es, es_p)
        # A word's translations both ways: its own entries first, then the entries that
        # translate into it.
        en_to[p], to_en[p] = merge(en_p, backwards(p_en)), merge(p_en, backwards(en_p))
        to_es[p], es_to[p] = merge(p_es, backwards(es_p)), merge(es_p, backwards(p_es))
    pivots = [p for p in PIVOTS if en_to[p] and to_es[p]]
    english = set().union(*(en_to[p] for p in pivots)) if pivots else set()
    spanish = set().union(*(es_to[p] for p in pivots)) if pivots else set()
    spanish_words = set(read_hunspell(spelling_es))
    en_es = triangulate(english, {p: (en_to[p], to_es[p]) for p in pivots},
                        {p: ((raw[p][0], raw[p][2]), (raw[p][3], raw[p][1])) for p in pivots},
                        read_known(known_en), spanish_words)
    es_en = triangulate(spanish, {p: (es_to[p], to_en[p]) for p in pivots},
                        {p: ((raw[p][3], raw[p][1]), (raw[p][0], raw[p][2])) for p in pivots},
                        read_known(known_es), english_words)
    for path, lexicon in ((out_en_es, en_es), (out_es_en, es_en)):
        with open(path, "w", encoding="utf-8") as out:
            for word, targets in sorted(lexicon.items()):
                for t, cost in targets:
                    out.write(f"{word}\t{t}\t{cost:.1f}\n")
    sys.stderr.write(f"triangulated through {', '.join(pivots) or 'no pivot'}: "
                     f"{sum(map(len, en_es.values()))} en => es pairs of {len(en_es)} words, "
                     f"{sum(map(len, es_en.values()))} es => en pairs of {len(es_en)} words\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
