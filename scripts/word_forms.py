#!/usr/bin/python3
"""The inflected forms of every English and Spanish word the packages know, as phrase pairs
of their own: the words only an open dictionary knows as well as the phrase tables' own.

    word_forms.py DICTD_DIR SPELLING_ES WORDNET_DIR EN_ES.tsv ES_EN.tsv FOUND_EN_ES FOUND_ES_EN
        OUT_EN_ES OUT_ES_EN

EN_ES.tsv and ES_EN.tsv hold lines "source<TAB>target<TAB>cost", FOUND_EN_ES and FOUND_ES_EN
the words found through other languages (scripts/triangulate_lexicon.py, costs 6.5 to 7.5).
A word's translations are the tables' cheapest one-word ones (of cost 3.5 at most), the open
dictionaries' (DICTD_DIR/freedict-eng-spa and -spa-eng) and the found ones: a pair both
dictionaries give counts as a pair of cost 3.5, one that one gives as 4 (4.3 for a later
sense), a found one as 4 to 4.6; each word keeps its two cheapest. A translation must be a word of its language: a lemma of WordNet (WORDNET_DIR's
index.noun, index.verb, index.adj) or a word the Spanish spelling dictionary SPELLING_ES
(.dic, .aff) holds. Each word's forms become pairs of the same forms of its translation,
at the translation's cost + 1.5: between a phrase pair's and a bare dictionary word's (6).
  nouns: the plural ("cats" => "gatos", "children" => "niños" by noun.exc; "zapatos" =>
    "shoes"); adjectives: the Spanish genders and numbers ("cansadas" => "tired") and the
    English comparatives and superlatives ("cheaper" => "más barato", "better" by adj.exc
    => "mejor");
  verbs: the persons and tenses of scripts/verb_phrases.py; the English gerund, participle
    and third person ("studying" => "estudiando"); the Spanish present subjunctive
    ("cuando llegue" => "when I arrive"), the imperatives and the forms with object
    pronouns joined ("llámame" => "call me", "conocerte" => "meet you", "dímelo" => "tell
    it to me"), each kept only where the spelling dictionary holds it as a form of that
    verb.
A form one of the tables already has as a source is left alone, but for the persons of
"deber" ("deberíamos" => "we should"), whose aligned pairs are seldom the modal's. A missing
or malformed file is named on standard error and left out."""
import os
import re
import sys

from inflected_phrases import (english_gerund, english_plural, is_infinitive,
                               participle_forms, spanish_gerund, spanish_participle,
                               spanish_plural)
from lexicon_sources import read_dictd, read_exceptions, read_hunspell, warn
from verb_phrases import (English, PERSONS, conjugate, english_case, pairs_of_verb,
                          read_table, third_person)

MAX_PHRASE_COST = 4.0
MAX_ALIGNED_COST = 8.0
AGREEMENT = 0.5
UNALIGNED = 0.6
BOTH_DICTIONARIES = 3.5
ONE_DICTIONARY = 4.0
LATER_SENSE = 0.3
EXTRA_COST = 1.5
KEEP = 2
FOUND, FOUND_SCALE = 6.5, 0.6
FAN_OUT = 4
WORD = re.compile(r"^[a-záéíóúñü]+$")
ACCENT = str.maketrans("aeiou", "áéíóú")
# Object pronouns joined to a Spanish verb, and what English says after the verb; "se"
# is the reflexive one English leaves out ("sentarse" => "sit").
CLITICS = {"me": "me", "te": "you", "lo": "it", "la": "it", "le": "him", "nos": "us",
           "los": "them", "las": "them", "les": "them", "se": ""}
DOUBLE_CLITICS = {"melo": "it to me", "mela": "it to me", "telo": "it to you",
                  "selo": "it to him", "sela": "it to her", "noslo": "it to us"}
# The tú imperatives no rule makes from the present.
IMPERATIVES = {"decir": "di", "hacer": "haz", "poner": "pon", "salir": "sal", "tener": "ten",
               "venir": "ven", "ir": "ve", "ser": "sé"}
SUBJUNCTIVES = {"ser": "sea", "ir": "vaya", "estar": "esté", "dar": "dé", "saber": "sepa",
                "haber": "haya", "ver": "vea"}
# "deber" is "must" in the present and "should" in the conditional; English has no verb
# lemma for either.
MODAL_COST = 4.0
MODALS = {"debo": "i must", "debes": "you must", "debe": "he must", "debemos": "we must",
          "deben": "they must", "debería": "i should", "deberías": "you should",
          "deberíamos": "we should", "deberían": "they should"}
IRREGULAR_COMPARATIVES = {"good": "mejor", "well": "mejor", "bad": "peor", "badly": "peor"}


def read_lemmas(path):
    """The one-word lemmas of one of WordNet's index files."""
    lemmas = set()
    try:
        with open(path, encoding="utf-8") as f:
            for line in f:
                if not line.startswith(" "):
                    word = line.split(" ", 1)[0]
                    if WORD.match(word):
                        lemmas.add(word)
    except (OSError, UnicodeDecodeError) as error:
        warn(path, getattr(error, "strerror", None) or str(error))
    return lemmas


def reverse_exceptions(table):
    """{lemma: [forms]} of a WordNet exception list."""
    out = {}
    for form, lemmas in table.items():
        for lemma in lemmas:
            out.setdefault(lemma, []).append(form)
    return out


class EnglishWords:
    def __init__(self, wordnet):
        self.nouns = read_lemmas(os.path.join(wordnet, "index.noun"))
        self.verbs = read_lemmas(os.path.join(wordnet, "index.verb"))
        self.adjectives = read_lemmas(os.path.join(wordnet, "index.adj"))
        verb_exc = read_exceptions(os.path.join(wordnet, "verb.exc"))
        self.verb_forms = English(verb_exc)
        self.gerunds = {lemma: form for lemma, forms in reverse_exceptions(verb_exc).items()
                        for form in forms if form.endswith("ing")}
        self.plurals = reverse_exceptions(read_exceptions(os.path.join(wordnet, "noun.exc")))
        self.degrees = reverse_exceptions(read_exceptions(os.path.join(wordnet, "adj.exc")))

    def known(self, word):
        return word in self.nouns or word in self.verbs or word in self.adjectives

    def plural(self, noun):
        return self.plurals.get(noun) or [english_plural(noun)]

    def gerund(self, verb):
        return self.gerunds.get(verb) or english_gerund(verb)

    def comparatives(self, adjective):
        """(comparative, superlative) forms, WordNet's irregular ones or the rule's for
        short words ("cheap", "happy"; not "expensive")."""
        listed = self.degrees.get(adjective)
        if listed:
            return [f for f in listed if f.endswith("er") or f in ("better", "worse")], [
                f for f in listed if f.endswith("st")]
        if len(re.findall(r"[aeiouy]+", adjective)) > 1 and not adjective.endswith("y"):
            return [], []
        if adjective.endswith("e"):
            return [adjective + "r"], [adjective + "st"]
        if re.search(r"[^aeiou]y$", adjective):
            return [adjective[:-1] + "ier"], [adjective[:-1] + "iest"]
        return [adjective + "er"], [adjective + "est"]


def nuclei(word):
    """(start, end) of each vowel group of a Spanish word, two strong vowels apart ("le-er");
    the "u" of "que", "gui" is no vowel."""
    out = []
    for m in re.finditer(r"[aeiouáéíóúü]+", word):
        start, group = m.start(), m.group()
        if word[start - 1:start] in ("q", "g") and group[0] == "u" and len(group) > 1:
            start, group = start + 1, group[1:]
        at = start
        for i in range(1, len(group)):
            if group[i - 1] in "aeoáéó" and group[i] in "aeoáéó":
                out.append((at, start + i))
                at = start + i
        out.append((at, start + len(group)))
    return out


def join_pronouns(base, clitic):
    """base + clitic written as the stress then falls: "llama" + "me" is "llámame", "di" +
    "me" "dime", "di" + "melo" "dímelo", "llamar" + "me" "llamarme"."""
    groups = nuclei(base)
    if not groups or re.search(r"[áéíóú]", base):
        return base + clitic
    stressed = len(groups) - 2 if len(groups) >= 2 and base[-1] in "aeiouns" else len(groups) - 1
    from_end = len(groups) - stressed + len(nuclei(clitic))
    if from_end < 3:
        return base + clitic
    start, end = groups[stressed]
    nucleus = base[start:end]
    strong = [i for i, c in enumerate(nucleus) if c in "aeo"]
    at = start + (strong[0] if strong else len(nucleus) - 1)
    return base[:at] + base[at].translate(ACCENT) + base[at + 1:] + clitic


class SpanishVerb:
    """The forms of one Spanish infinitive the spelling dictionary holds."""

    def __init__(self, infinitive, forms):
        self.infinitive = infinitive
        self.forms = forms
        self.table = conjugate(infinitive, forms)

    def known(self, form):
        return self.infinitive in self.forms.get(form, ())

    def first(self, candidates):
        return next((c for c in candidates if self.known(c)), None)

    def subjunctive(self):
        """{person: present subjunctive}: "llegue", "tengas", "perdamos"."""
        kind = self.infinitive[-2:].translate(str.maketrans("í", "i"))
        endings = ["e", "es", "e", "emos", "en"] if kind == "ar" else ["a", "as", "a", "amos",
                                                                       "an"]
        first = self.table.get(("pres", "1s"), "")
        out = {}
        irregular = SUBJUNCTIVES.get(self.infinitive)
        for i, person in enumerate(PERSONS):
            stems = [first[:-1]] if first.endswith("o") else []
            stems.append(self.infinitive[:-2])
            candidates = []
            for stem in stems:
                # "llegue", "busque", "empiece": the spelling keeps the consonant's sound.
                candidates.extend([stem + endings[i], stem + "u" + endings[i],
                                   stem[:-1] + "qu" + endings[i], stem[:-1] + "c" + endings[i]])
            if irregular:
                candidates.insert(0, irregular[:-1] + {"a": ["a", "as", "a", "amos", "an"],
                                                       "é": ["é", "és", "é", "emos", "én"],
                                                       }.get(irregular[-1], endings)[i])
            form = self.first(candidates)
            if form:
                out[person] = form
        return out

    def imperative(self):
        """The tú imperative: the third person of the present, or its own form ("di")."""
        return IMPERATIVES.get(self.infinitive) or self.table.get(("pres", "3s"))

    def gerund(self):
        regular = spanish_gerund(self.infinitive)
        stem = self.infinitive[:-2]
        candidates = [regular]
        for old, new in (("e", "i"), ("o", "u")):
            at = stem.rfind(old)
            if at >= 0:
                candidates.append(spanish_gerund(stem[:at] + new + stem[at + 1:] +
                                                 self.infinitive[-2:]))
        return self.first(candidates) or (regular if self.known(self.infinitive) else None)

    def joined(self, base, clitic):
        """base + clitic as the spelling dictionary writes it, or None."""
        form = join_pronouns(base, clitic)
        return form if self.known(form) else None


class Lexicon:
    """Each word's translations, cheapest first: the table's, then the dictionaries'."""

    def __init__(self, table_pairs, found_pairs, forward, backward, is_word):
        self.best = {}
        aligned = {}
        for source, target, cost in table_pairs:
            if WORD.match(source) and WORD.match(target) and cost <= MAX_ALIGNED_COST:
                key = (source, target)
                aligned[key] = min(cost, aligned.get(key, 99.0))
        # A word the aligned text translates puts those senses first: the dictionaries list
        # theirs in no order of use ("llegar" is "pass, spend" there). A pair that copies its
        # word ("cat", the command) is no sense.
        self.aligned = set()
        aligned = {k: c for k, c in aligned.items() if k[0] != k[1]}
        for (source, target), cost in aligned.items():
            if cost <= MAX_PHRASE_COST:
                self.add(source, target, cost)
                self.aligned.add(source)
        dictionary = {}
        for source, targets in forward.items():
            if not WORD.match(source):
                continue
            for rank, target in enumerate(targets[:FAN_OUT]):
                target = target.lower()
                if WORD.match(target) and is_word(target):
                    both = source in {t.lower() for t in backward.get(target, ())}
                    dictionary[(source, target)] = (BOTH_DICTIONARIES if both else
                                                    ONE_DICTIONARY + LATER_SENSE * min(rank, 1))
        for target, sources in backward.items():
            if not WORD.match(target) or not is_word(target):
                continue
            for rank, source in enumerate(sources[:FAN_OUT]):
                source = source.lower()
                if WORD.match(source):
                    key = (source, target)
                    dictionary[key] = min(dictionary.get(key, 99.0),
                                          ONE_DICTIONARY + LATER_SENSE * min(rank, 1))
        # A sense both the aligned text and a dictionary give is the likeliest of all:
        # "llegar" is "reach" in both, "pass" in the dictionaries alone.
        for key, cost in dictionary.items():
            if key in aligned:
                self.add(key[0], key[1], min(cost, aligned[key]) - AGREEMENT)
                self.aligned.add(key[0])
        for key, cost in dictionary.items():
            self.add(key[0], key[1], cost + (UNALIGNED if key[0] in self.aligned else 0))
        for source, target, cost in found_pairs:
            if WORD.match(source) and WORD.match(target) and is_word(target):
                self.add(source, target, ONE_DICTIONARY + FOUND_SCALE * max(0.0, cost - FOUND) +
                         (UNALIGNED if source in self.aligned else 0))

    def add(self, source, target, cost):
        known = self.best.setdefault(source, {})
        if cost < known.get(target, 99.0):
            known[target] = cost

    def translations(self, source, is_verb_pair):
        """The cheapest verbs and the cheapest other words, as (translation, cost, rank
        among its kind): "study" is "estudio" and "estudiar"."""
        ranked = sorted(self.best.get(source, {}).items(), key=lambda p: (p[1], p[0]))
        verbs = [p for p in ranked if is_verb_pair(source, p[0])]
        others = [p for p in ranked if not is_infinitive(p[0]) and not is_infinitive(source)]
        return [(t, c, rank) for kind in (verbs, others)
                for rank, (t, c) in enumerate(kind[:KEEP])]


def spanish_adjective_forms(adjective, forms):
    """The other genders and numbers of a Spanish adjective the spelling dictionary holds."""
    if adjective.endswith("o"):
        candidates = [adjective[:-1] + "a", adjective + "s", adjective[:-1] + "as"]
    else:
        candidates = [spanish_plural(adjective)]
    # "agotadas" is a form of "agotar" as "agotado" is.
    lemmas = forms.get(adjective, set()) | {adjective}
    return [c for c in candidates if lemmas & forms.get(c, set())]


def noun_and_adjective_pairs(english_word, spanish, cost, forms, english):
    """(en => es pairs, es => en pairs) of one pair of nouns or adjectives."""
    en_es, es_en = [], []
    gendered = spanish_adjective_forms(spanish, forms)
    # "casados" is "married", not "marrieds"; "niños" "children".
    adjective = english_word in english.adjectives and (
        spanish[:-1] + "a" in gendered or english_word not in english.nouns)
    if english_word in english.nouns:
        plural = spanish_plural(spanish)
        if spanish in forms.get(plural, ()):
            for p in english.plural(english_word):
                en_es.append((p, plural, cost))
                if not adjective:
                    es_en.append((plural, p, cost))
    if adjective:
        for form in gendered:
            es_en.append((form, english_word, cost))
    if english_word in english.adjectives:
        comparatives, superlatives = english.comparatives(english_word)
        spanish_degree = IRREGULAR_COMPARATIVES.get(english_word, f"más {spanish}")
        for form in comparatives:
            en_es.append((form, spanish_degree, cost))
        if comparatives:
            es_en.append((spanish_degree, comparatives[0], cost + LATER_SENSE))
        for form in superlatives:
            en_es.append((form, spanish_degree, cost))
    return en_es, es_en


def english_object(clitic):
    return CLITICS.get(clitic, DOUBLE_CLITICS.get(clitic, ""))


def verb_pairs(english_verb, infinitive, cost, forms, english):
    """(en => es pairs, es => en pairs) of one verb pair: its persons and tenses, and the
    forms the other scripts leave out."""
    en_es, es_en = [], []
    base = cost - EXTRA_COST
    for source, target, c in pairs_of_verb(english_verb, infinitive, base, forms,
                                           english.verb_forms)[0]:
        en_es.append((source, target, c))
    # Without the longer patterns ("por qué no me llamaste"): the rarer verbs of the
    # dictionaries would make most of the table.
    for source, target, c in pairs_of_verb(english_verb, infinitive, base, forms,
                                           english.verb_forms)[1]:
        if source.count(" ") < 2:
            es_en.append((source, english_case(target), c))
    verb = SpanishVerb(infinitive, forms)
    table = verb.table
    gerund = verb.gerund()
    english_gerund_form = english.gerund(english_verb)
    participle = table.get(("part", None))
    english_participle = english.verb_forms.participle(english_verb)
    # The bare English forms: "studying", "studied", "studies".
    if gerund:
        en_es.append((english_gerund_form, gerund, cost))
        es_en.append((gerund, english_gerund_form, cost))
    if participle:
        en_es.append((english_participle, participle, cost))
        for form in participle_forms(participle):
            if verb.known(form):
                es_en.append((form, english_participle, cost))
    if ("pres", "3s") in table:
        en_es.append((third_person(english_verb), table[("pres", "3s")], cost))
    if ("pret", "3s") in table:
        en_es.append((english.verb_forms.simple_past(english_verb, "3s"),
                      table[("pret", "3s")], cost + LATER_SENSE))
    # The present subjunctive after "cuando", "que", "para que": the English present.
    for person, form in verb.subjunctive().items():
        subject = {"1s": "i", "2s": "you", "3s": "he", "1p": "we", "3p": "they"}[person]
        present = english.verb_forms.present(english_verb, person)
        es_en.append((form, english_case(f"{subject} {present}"), cost))
        es_en.append((form, present if person != "3s" else english_verb, cost + LATER_SENSE))
        if person == "2s":
            es_en.append((f"no {form}", f"don't {english_verb}", cost))
        if person in ("2s", "3s"):
            for clitic, obj in CLITICS.items():
                # "no te preocupes": "te" before the second person is the subject's own.
                if person == "2s" and clitic == "te" or not obj:
                    obj = ""
                es_en.append((f"no {clitic} {form}",
                              f"don't {english_verb} {obj}".rstrip(), cost))
    # Pronouns joined to the infinitive, the imperatives and the gerund.
    bases = [(self_base, kind) for self_base, kind in
             ((infinitive, "infinitive"), (verb.imperative(), "imperative"),
              (verb.subjunctive().get("3s"), "imperative"), (gerund, "gerund")) if self_base]
    for base_form, kind in bases:
        english_base = english_gerund_form if kind == "gerund" else english_verb
        for clitic in list(CLITICS) + list(DOUBLE_CLITICS):
            form = verb.joined(base_form, clitic)
            if not form or form == base_form:
                continue
            obj = english_object(clitic)
            # "siéntate", "sentarse": the pronoun is the subject's own.
            reflexive = clitic == "se" or (kind == "imperative" and clitic == "te"
                                           and base_form == verb.imperative())
            english_form = english_base if reflexive or not obj else f"{english_base} {obj}"
            es_en.append((form, english_form, cost))
            if kind == "infinitive":
                es_en.append((form, f"to {english_form}", cost + LATER_SENSE))
    return en_es, es_en


def read_tables(path):
    try:
        return list(read_table(path))
    except (OSError, UnicodeDecodeError) as error:
        warn(path, getattr(error, "strerror", None) or str(error))
        return []


def main(argv):
    if len(argv) != 10:
        sys.stderr.write(__doc__)
        return 2
    (dictd, spelling, wordnet, en_es_path, es_en_path, found_en_es, found_es_en, out_en_es,
     out_es_en) = argv[1:]
    forms = read_hunspell(spelling)
    english = EnglishWords(wordnet)
    eng_spa = read_dictd(os.path.join(dictd, "freedict-eng-spa"))
    spa_eng = read_dictd(os.path.join(dictd, "freedict-spa-eng"))
    en_es_table, es_en_table = read_tables(en_es_path), read_tables(es_en_path)
    found = [(s, t.lower(), c) for s, t, c in read_tables(found_en_es)]
    found += [(t.lower(), s, c) for s, t, c in read_tables(found_es_en)]
    sources = {"en": {s for s, _, _ in en_es_table}, "es": {s for s, _, _ in es_en_table}}
    # Both tables' evidence of one English-Spanish pair, either way.
    pairs = [(s, t.lower(), c) for s, t, c in en_es_table]
    pairs += [(t.lower(), s, c) for s, t, c in es_en_table]
    is_spanish = forms.__contains__

    def is_english(word):
        return english.known(word)

    lexicons = {
        "en": Lexicon(pairs, found, eng_spa, spa_eng, is_spanish),
        "es": Lexicon([(t, s, c) for s, t, c in pairs], [(t, s, c) for s, t, c in found],
                      spa_eng, eng_spa, is_english)}
    is_verb_pair = {
        "en": lambda en, es: is_infinitive(es) and en in english.verbs,
        "es": lambda es, en: is_infinitive(es) and en in english.verbs}
    written = {"en": {}, "es": {}}
    for spanish, english_form in MODALS.items():
        written["es"][(spanish, english_case(english_form))] = MODAL_COST
        if spanish in ("debe", "debería"):
            written["es"][(spanish, english_form.split(" ")[1])] = MODAL_COST
        if not english_form.startswith("he "):
            written["en"][(english_form, spanish)] = MODAL_COST
    for lang, lexicon in lexicons.items():
        for word in sorted(lexicon.best):
            if not (english.known(word) if lang == "en" else word in forms):
                continue
            for translation, cost, rank in lexicon.translations(word, is_verb_pair[lang]):
                english_word, spanish = (word, translation) if lang == "en" else (translation,
                                                                                  word)
                cost += EXTRA_COST + LATER_SENSE * rank
                if is_infinitive(spanish):
                    made = verb_pairs(english_word, spanish, cost, forms, english)
                else:
                    made = noun_and_adjective_pairs(english_word, spanish, cost, forms, english)
                for source, target, c in made[0 if lang == "en" else 1]:
                    key = (source, target)
                    if source not in sources[lang] and c < written[lang].get(key, 99.0):
                        written[lang][key] = c
    for path, lang in ((out_en_es, "en"), (out_es_en, "es")):
        with open(path, "w", encoding="utf-8") as out:
            for (source, target), cost in sorted(written[lang].items()):
                out.write(f"{source}\t{target}\t{cost:.3f}\n")
    sys.stderr.write(f"word forms: {len(written['en'])} en => es pairs, "
                     f"{len(written['es'])} es => en pairs\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
