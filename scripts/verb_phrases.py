#!/usr/bin/python3
"""The persons and tenses of the verbs an English-Spanish phrase table knows, as phrase pairs
of their own.

    verb_phrases.py SPELLING_ES VERB_EXC VERB_INDEX EN_ES.tsv ES_EN.tsv OUT_EN_ES OUT_ES_EN

EN_ES.tsv and ES_EN.tsv hold lines "source<TAB>target<TAB>cost". A verb is a one-word pair
of an English verb (a lemma of WordNet's VERB_INDEX) and a Spanish infinitive, its cheapest
(of cost 3.5 at most; dearer pairs are too often another word's sense). Its Spanish forms
(present, preterite, imperfect, future, conditional and the imperfect subjunctive of "si",
in five persons, and the perfect with "haber") are made by rule and kept only where the
Spanish spelling dictionary SPELLING_ES (.dic, .aff) holds them as forms of that verb, which
also tells the stem changes and irregular stems apart ("pierdo", "tuve", "tendré"). The
English forms are the rule's, or WordNet's irregular ones (VERB_EXC). Each form becomes:
  en => es: "we would drive" => "conduciríamos", "i did not know" => "no supe", "if we had"
    => "si tuviéramos";
  es => en: "conduciríamos" => "we would drive" (and without the pronoun), "no me llamaste"
    => "you did not call me";
at the verb's cost + 1.5 (+ 0.5 for the longer patterns): between a phrase pair's and an
open dictionary word's (6). "if" with a past is the verb's cost + 0.5, under the past's own
pair: "if" + "we had" would otherwise read "si tuvimos", which people say of a past fact,
not of a wish. "if we had known" => "si hubiéramos sabido" likewise. English has no
infinitive of "can", so no table pairs it with "poder": the modal is given that verb, at
its cheapest pair with one of its forms, and its questions ("could you" => "podrías").
A pair the tables already hold is left alone; a source they hold with other translations
gets these beside them, since the text a table is aligned from seldom drops the subject
as people do ("necesito" came out "field")."""
import re
import sys

from inflected_phrases import (ENGLISH_PARTICIPLES, english_gerund, english_past,
                               is_infinitive, spanish_gerund, spanish_participle)
from lexicon_sources import read_exceptions, read_hunspell

MAX_BASE_COST = 3.5
EXTRA_COST = 1.5
PATTERN_COST = 0.5
SUBJUNCTIVE_COST = 0.5
PERSONS = ("1s", "2s", "3s", "1p", "3p")
SUBJECTS = {"1s": ["i"], "2s": ["you"], "3s": ["he", "she", "it"], "1p": ["we"],
            "3p": ["they"]}
ENDINGS = {
    "pres": {"ar": ["o", "as", "a", "amos", "an"], "er": ["o", "es", "e", "emos", "en"],
             "ir": ["o", "es", "e", "imos", "en"]},
    "pret": {"ar": ["é", "aste", "ó", "amos", "aron"], "er": ["í", "iste", "ió", "imos", "ieron"],
             "ir": ["í", "iste", "ió", "imos", "ieron"]},
    "impf": {"ar": ["aba", "abas", "aba", "ábamos", "aban"],
             "er": ["ía", "ías", "ía", "íamos", "ían"], "ir": ["ía", "ías", "ía", "íamos", "ían"]},
}
FUTURE = ["é", "ás", "á", "emos", "án"]
CONDITIONAL = ["ía", "ías", "ía", "íamos", "ían"]
HABER = ["he", "has", "ha", "hemos", "han"]
HABER_SUBJUNCTIVE = ["hubiera", "hubieras", "hubiera", "hubiéramos", "hubieran"]
# The English modal "can" and its Spanish verb, with the tenses English says otherwise.
MODAL_INFINITIVES = {"can": "poder"}
MODAL_TENSES = {"can": {"fut": "will be able to", "cond": "could"}}
# Forms no rule makes from the infinitive, by tense, for the commonest verbs.
IRREGULAR = {
    "ser": {"pres": "soy eres es somos son", "pret": "fui fuiste fue fuimos fueron",
            "impf": "era eras era éramos eran"},
    "ir": {"pres": "voy vas va vamos van", "pret": "fui fuiste fue fuimos fueron",
           "impf": "iba ibas iba íbamos iban"},
    "estar": {"pres": "estoy estás está estamos están"},
    "haber": {"pres": "he has ha hemos han"},
    "dar": {"pres": "doy das da damos dan", "pret": "di diste dio dimos dieron"},
    "ver": {"pres": "veo ves ve vemos ven", "pret": "vi viste vio vimos vieron",
            "impf": "veía veías veía veíamos veían"},
    "saber": {"pres": "sé sabes sabe sabemos saben"},
    "poder": {"pres": "puedo puedes puede podemos pueden",
              "pret": "pude pudiste pudo pudimos pudieron",
              "fut": "podré podrás podrá podremos podrán",
              "cond": "podría podrías podría podríamos podrían",
              "impf": "podía podías podía podíamos podían"},
    "jugar": {"pres": "juego juegas juega jugamos juegan",
              "pret": "jugué jugaste jugó jugamos jugaron"},
    "hacer": {"pret": "hice hiciste hizo hicimos hicieron"},
    "decir": {"fut": "diré dirás dirá diremos dirán", "cond": "diría dirías diría diríamos dirían"},
}
# Preterite stems of the strong verbs, by the infinitive's ending ("obtener" is "obtuve").
# "estar" in the two tenses of the progressive: its irregular present, its regular imperfect.
ESTAR = {"pres": dict(zip(PERSONS, IRREGULAR["estar"]["pres"].split())),
         "impf": {p: "est" + e for p, e in zip(PERSONS, ENDINGS["impf"]["ar"])}}
STRONG = [("tener", "tuv"), ("estar", "estuv"), ("poder", "pud"), ("poner", "pus"),
          ("saber", "sup"), ("querer", "quis"), ("venir", "vin"), ("hacer", "hic"),
          ("decir", "dij"), ("traer", "traj"), ("ducir", "duj"), ("haber", "hub"),
          ("andar", "anduv"), ("caber", "cup")]
ENGLISH_PRESENT = {"be": ["am", "are", "is", "are", "are"], "have": ["have", "have", "has",
                   "have", "have"], "can": ["can"] * 5, "must": ["must"] * 5}
ENGLISH_PAST = {"be": ["was", "were", "was", "were", "were"], "can": ["could"] * 5}
# Object pronouns before a Spanish verb and after the English one.
CLITICS = {"me": "me", "te": "you", "lo": "it", "la": "her", "nos": "us", "le": "him",
           "les": "them", "los": "them"}


def accent_free(text):
    return text.translate(str.maketrans("áéíóú", "aeiou"))


def stem_variants(stem, kind):
    """The stem as it is and with the last vowel changed as stem-changing verbs do."""
    out = [stem]
    at = max(stem.rfind("e"), stem.rfind("o"), stem.rfind("u"))
    if at >= 0:
        vowel = stem[at]
        changes = {"e": ["ie", "i"], "o": ["ue", "u"], "u": ["ue"]}[vowel]
        out.extend(stem[:at] + c + stem[at + 1:] for c in changes)
    return out


def present_candidates(infinitive, person):
    stem, kind = infinitive[:-2], accent_free(infinitive[-2:])
    ending = ENDINGS["pres"][kind][PERSONS.index(person)]
    variants = stem_variants(stem, kind)
    out = [stem + ending]
    if person == "1s":
        # "tengo", "hago", "digo", "traigo", "conozco", "cojo", "sigo", "construyo", before
        # the stem changes: "vino" is a form of "venir", but not this one.
        for s in variants:
            out.extend([s + "go", s[:-1] + "go", s + "igo", s[:-1] + "zco", s[:-1] + "jo",
                        s[:-1] + "o", s + "yo"])
    out.extend(s + ending for s in variants[1:])
    if person == "1s":
        return out
    if kind == "ir" and stem.endswith("u") and person != "1p":
        out.append(stem + "y" + ending)
    return out


def preterite_candidates(infinitive, person):
    stem, kind = infinitive[:-2], accent_free(infinitive[-2:])
    i = PERSONS.index(person)
    out = []
    for ending, strong in STRONG:
        if infinitive.endswith(ending):
            base = infinitive[:-len(ending)] + strong
            j = base.endswith("j")
            endings = ["e", "iste", "o", "imos", "eron" if j else "ieron"]
            out.append(base + endings[i])
            if ending == "hacer" and person == "3s":
                out.append(base[:-1] + "zo")
    out.extend(s + ENDINGS["pret"][kind][i] for s in stem_variants(stem, kind))
    if person == "1s" and kind == "ar":
        out.extend([stem[:-1] + "qué", stem + "ué", stem[:-1] + "cé"])
    if kind != "ar" and stem[-1:] in "aeou":
        # "leyó", "leyeron", "leíste", "leímos".
        out.append(stem + ["í", "íste", "yó", "ímos", "yeron"][i])
    return out


def future_stems(infinitive):
    stem = infinitive[:-2]
    return [infinitive, stem + "r", stem + "dr", stem[:-1] + "r", stem[:-1] + "dr",
            infinitive.replace("hacer", "har").replace("decir", "dir")]


def conjugate(infinitive, forms):
    """{(tense, person): Spanish form} of one infinitive: the first rule-made candidate the
    spelling dictionary holds as a form of that verb."""
    def known(candidate):
        return infinitive in forms.get(candidate, ())

    def first(candidates):
        return next((c for c in candidates if known(c)), None)

    out = {}
    irregular = IRREGULAR.get(infinitive, {})
    kind = accent_free(infinitive[-2:])
    for person in PERSONS:
        i = PERSONS.index(person)
        for tense in ("pres", "pret", "impf"):
            if tense in irregular:
                out[(tense, person)] = irregular[tense].split()[i]
                continue
            if tense == "pres":
                form = first(present_candidates(infinitive, person))
            elif tense == "pret":
                form = first(preterite_candidates(infinitive, person))
            else:
                form = first([infinitive[:-2] + ENDINGS["impf"][kind][i]])
            if form:
                out[(tense, person)] = form
        for tense, endings in (("fut", FUTURE), ("cond", CONDITIONAL)):
            if tense in irregular:
                out[(tense, person)] = irregular[tense].split()[i]
                continue
            form = first(s + endings[i] for s in future_stems(infinitive))
            if form:
                out[(tense, person)] = form
    # The imperfect subjunctive from the preterite's third person plural: "tuvieron" =>
    # "tuviera", "tuviéramos".
    plural = out.get(("pret", "3p"))
    if plural and plural.endswith("ron"):
        base = plural[:-3]
        stressed = base[:-1] + {"a": "á", "e": "é"}.get(base[-1:], base[-1:])
        for person, form in zip(PERSONS, [base + "ra", base + "ras", base + "ra",
                                          stressed + "ramos", base + "ran"]):
            if known(form) or infinitive in IRREGULAR:
                out[("subj", person)] = form
    regular = infinitive[:-2] + ("ado" if kind == "ar" else "ido")
    participle = first([spanish_participle(infinitive), infinitive[:-3] + "ído"])
    if not participle and spanish_participle(infinitive) != regular:
        participle = spanish_participle(infinitive)  # "hecho", "puesto": the rule's own
    if participle:
        out[("part", None)] = participle
    # The gerund: the rule's where the dictionary holds it at all ("jugando" is a word of
    # its own there), else an -ir verb's stem change ("durmiendo", "pidiendo").
    gerund = spanish_gerund(infinitive)
    if gerund in forms:
        out[("ger", None)] = gerund
    elif kind == "ir":
        stem = infinitive[:-2]
        for vowel, changed in (("e", "i"), ("o", "u")):
            at = stem.rfind(vowel)
            candidate = stem[:at] + changed + stem[at + 1:] + "iendo" if at >= 0 else ""
            if candidate and known(candidate):
                out[("ger", None)] = candidate
                break
    return out


def third_person(verb):
    if re.search(r"(s|x|z|ch|sh|o)$", verb):
        return verb + "es"
    if re.search(r"[^aeiou]y$", verb):
        return verb[:-1] + "ies"
    return verb + "s"


class English:
    """English forms: the rule's, or WordNet's irregular ones."""

    def __init__(self, exceptions):
        self.past = {}
        for form, lemmas in exceptions.items():
            for lemma in lemmas:
                participle = ENGLISH_PARTICIPLES.get(lemma)
                if (form != participle and not form.endswith("ing")
                        and not (form.endswith("s") and not lemma.endswith("s"))):
                    self.past.setdefault(lemma, form)

    def present(self, verb, person):
        if verb in ENGLISH_PRESENT:
            return ENGLISH_PRESENT[verb][PERSONS.index(person)]
        return third_person(verb) if person == "3s" else verb

    def simple_past(self, verb, person):
        if verb in ENGLISH_PAST:
            return ENGLISH_PAST[verb][PERSONS.index(person)]
        return self.past.get(verb) or english_past(verb)

    def participle(self, verb):
        return ENGLISH_PARTICIPLES.get(verb) or self.past.get(verb) or english_past(verb)


def english_case(text):
    """English text as written: sources are lower case, but "I" is a capital in a target."""
    return " ".join("I" if w == "i" else w for w in text.split(" "))


def not_after_first(words):
    """ "will be able to" negated: "will not be able to"."""
    first, _, rest = words.partition(" ")
    return f"{first} not {rest}"


def negative(auxiliary, person):
    return {"do": "does" if person == "3s" else "do"}.get(auxiliary, auxiliary) + " not"


def pairs_of_verb(english_verb, infinitive, cost, forms, english):
    """(en => es pairs, es => en pairs) of one verb, as (source, target, cost) triples."""
    table = conjugate(infinitive, forms)
    en_es, es_en = [], []
    simple = cost + EXTRA_COST
    pattern = simple + PATTERN_COST
    base = english_verb
    participle = table.get(("part", None))
    for person in PERSONS:
        for k, subject in enumerate(SUBJECTS[person]):
            # "he" before "she" and "it": the first costs the least.
            extra = 0.2 * k
            future, conditional = (MODAL_TENSES.get(base, {}).get("fut", f"will {base}"),
                                   MODAL_TENSES.get(base, {}).get("cond", f"would {base}"))
            english_forms = {
                "pres": (f"{subject} {english.present(base, person)}",
                         f"{subject} {negative('do', person)} {base}"),
                "pret": (f"{subject} {english.simple_past(base, person)}",
                         f"{subject} did not {base}"),
                "fut": (f"{subject} {future}", f"{subject} {not_after_first(future)}"),
                "cond": (f"{subject} {conditional}", f"{subject} {not_after_first(conditional)}"),
            }
            if base in ("be", "can", "must"):
                english_forms["pres"] = (english_forms["pres"][0],
                                         f"{subject} {english.present(base, person)} not")
                english_forms["pret"] = (english_forms["pret"][0],
                                         f"{subject} {english.simple_past(base, person)} not")
            # The imperfect ("tenía") beside the preterite ("tuve"): the language model picks.
            english_forms["impf"] = english_forms["pret"]
            for tense, (positive, negated) in english_forms.items():
                spanish = table.get((tense, person))
                if not spanish:
                    continue
                later = 0.3 if tense == "impf" else 0
                en_es.append((positive, spanish, simple + extra + later))
                en_es.append((negated, f"no {spanish}", pattern + extra + later))
                es_en.append((spanish, positive, simple + extra))
                es_en.append((f"no {spanish}", negated, pattern + extra))
                if k == 0 and tense in ("pres", "pret"):
                    for clitic, obj in CLITICS.items():
                        es_en.append((f"{clitic} {spanish}", f"{positive} {obj}", pattern))
                        es_en.append((f"no {clitic} {spanish}", f"{negated} {obj}", pattern))
                        if person == "2s":
                            # A question keeps the contraction English writes there.
                            question = "why don't" if tense == "pres" else "why didn't"
                            es_en.append((f"por qué no {clitic} {spanish}",
                                          f"{question} you {base} {obj}", pattern))
            # A subject of its own ("mi hermano tiene"): the form without the pronoun.
            if k == 0:
                for tense, english_form in (("pres", english.present(base, person)),
                                            ("pret", english.simple_past(base, person)),
                                            ("fut", future), ("cond", conditional)):
                    spanish = table.get((tense, person))
                    if spanish:
                        es_en.append((spanish, english_form,
                                      simple + (0 if person in ("3s", "3p") else 0.3)))
            subjunctive = table.get(("subj", person))
            past = english.simple_past(base, person)
            wish = cost + SUBJUNCTIVE_COST
            if subjunctive:
                en_es.append((f"if {subject} {past}", f"si {subjunctive}", wish + extra))
                en_es.append((f"if {english_forms['pret'][1]}", f"si no {subjunctive}",
                              wish + PATTERN_COST + extra))
                if base == "be" and past != "were":
                    en_es.append((f"if {subject} were", f"si {subjunctive}", wish + extra))
                if k == 0:
                    # "si tuviera" is also "if he had": the first person first.
                    shared = (0.5 if person == "3s" and subjunctive == table.get(("subj", "1s"))
                              else 0)
                    es_en.append((f"si {subjunctive}", f"if {subject} {past}", pattern + shared))
                    es_en.append((subjunctive, f"{subject} {past}", pattern + shared))
            # A question puts the modal before its subject: "could you" => "podrías", and
            # "podría" of "usted" just after it.
            if base in MODAL_TENSES:
                for tense, modal in (("pres", english.present(base, person)),
                                     ("cond", conditional)):
                    for form, dearer in ((table.get((tense, person)), 0),
                                         (table.get((tense, "3s")) if person == "2s" else None,
                                          0.2)):
                        if form:
                            en_es.append((f"{modal} {subject}", form, simple + extra + dearer))
            if participle and base not in ("can", "must"):
                had = f"{subject} had {english.participle(base)}"
                hubiera = HABER_SUBJUNCTIVE[PERSONS.index(person)]
                en_es.append((f"if {had}", f"si {hubiera} {participle}", wish + extra))
                if k == 0:
                    es_en.append((f"si {hubiera} {participle}", f"if {had}", pattern))
            # The progressive is "estar" and the gerund ("we are playing" => "estamos
            # jugando", "she was sleeping" => "estaba durmiendo"), where the tables' "are"
            # is "son" or "es" and the "-ing" form a noun ("reproducción"); a noun subject
            # takes the third persons without a pronoun. "used to" is the imperfect.
            gerund = table.get(("ger", None))
            if gerund and base not in ("be", "can", "must"):
                ing = english_gerund(base)
                for tense, be in (("pres", english.present("be", person)),
                                  ("impf", english.simple_past("be", person))):
                    estar = ESTAR.get(tense, {}).get(person)
                    later = 0.3 if tense == "impf" else 0
                    en_es.append((f"{subject} {be} {ing}", f"{estar} {gerund}",
                                  simple + extra + later))
                    en_es.append((f"{subject} {be} not {ing}", f"no {estar} {gerund}",
                                  pattern + extra + later))
                    if k == 0:
                        es_en.append((f"{estar} {gerund}", f"{subject} {be} {ing}",
                                      simple + (0 if person in ("3s", "3p") else 0.3) + later))
                        es_en.append((f"no {estar} {gerund}", f"{subject} {be} not {ing}",
                                      pattern + later))
                        if person in ("3s", "3p"):
                            en_es.append((f"{be} {ing}", f"{estar} {gerund}",
                                          simple + 0.3 + later))
                            es_en.append((f"{estar} {gerund}", f"{be} {ing}", simple + later))
            imperfect = table.get(("impf", person))
            if imperfect and base not in ("can", "must"):
                en_es.append((f"{subject} used to {base}", imperfect, simple + extra + 0.3))
                en_es.append((f"{subject} did not use to {base}", f"no {imperfect}",
                              pattern + extra + 0.3))
            if participle and base not in ("be", "have", "can", "must"):
                haber = HABER[PERSONS.index(person)]
                have = "has" if person == "3s" else "have"
                perfect = f"{subject} {have} {english.participle(base)}"
                en_es.append((perfect, f"{haber} {participle}", simple + extra))
                if k == 0:
                    es_en.append((f"{haber} {participle}", perfect, simple))
    return en_es, es_en


def read_table(path):
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if len(fields) == 3:
                yield fields[0], fields[1], float(fields[2])


def read_verbs(path):
    verbs = set()
    try:
        with open(path, encoding="utf-8") as f:
            for line in f:
                if not line.startswith(" "):
                    verbs.add(line.split(" ", 1)[0])
    except OSError as error:
        sys.stderr.write(f"warning: {path}: {error.strerror}; skipped\n")
    return verbs


def main(argv):
    if len(argv) != 8:
        sys.stderr.write(__doc__)
        return 2
    spelling, exc, index, en_es_path, es_en_path, out_en_es, out_es_en = argv[1:]
    forms = read_hunspell(spelling)
    english = English(read_exceptions(exc))
    english_verbs = read_verbs(index) | set(ENGLISH_PRESENT)
    # The cheapest infinitive of each English verb, and the cheapest English verb of each
    # infinitive, from either table.
    best = {}
    known = {"en": set(), "es": set()}
    modal_forms = {es: set(conjugate(es, forms).values()) for es in MODAL_INFINITIVES.values()}
    for path, english_side in ((en_es_path, 0), (es_en_path, 1)):
        for source, target, cost in read_table(path):
            known["en" if english_side == 0 else "es"].add((source, target))
            pair = (source, target) if english_side == 0 else (target, source)
            en, es = pair[0].lower(), pair[1].lower()
            if (cost > MAX_BASE_COST or " " in en or " " in es or en not in english_verbs
                    or not is_infinitive(es) or not re.match(r"^[a-záéíóúñü]+$", es)):
                continue
            if cost < best.get((en, es), 99):
                best[(en, es)] = cost
        # A modal costs what its cheapest pair with a form of its verb does ("can" =>
        # "puede").
        for source, target, cost in read_table(path):
            en, es = (source, target) if english_side == 0 else (target, source)
            infinitive = MODAL_INFINITIVES.get(en.lower())
            if infinitive and es.lower() in modal_forms[infinitive]:
                best[(en.lower(), infinitive)] = min(cost, best.get((en.lower(), infinitive),
                                                                    MAX_BASE_COST))
    by_english, by_spanish = {}, {}
    modal_pairs = set(MODAL_INFINITIVES.items())
    for (en, es), cost in best.items():
        if ((en in MODAL_INFINITIVES or es in MODAL_INFINITIVES.values())
                and (en, es) not in modal_pairs):
            continue
        if cost < by_english.get(en, ("", 99))[1]:
            by_english[en] = (es, cost)
        if cost < by_spanish.get(es, ("", 99))[1]:
            by_spanish[es] = (en, cost)
    written = {"en": {}, "es": {}}
    for en, (es, cost) in by_english.items():
        en_es, _ = pairs_of_verb(en, es, cost, forms, english)
        for source, target, c in en_es:
            if (source, target) not in known["en"]:
                written["en"].setdefault((source, target), c)
    for es, (en, cost) in by_spanish.items():
        _, es_en = pairs_of_verb(en, es, cost, forms, english)
        for source, target, c in es_en:
            if (source, target) not in known["es"]:
                written["es"].setdefault((source, target), c)
    for path, lang in ((out_en_es, "en"), (out_es_en, "es")):
        with open(path, "w", encoding="utf-8") as out:
            for (source, target), cost in sorted(written[lang].items()):
                out.write(f"{source}\t{english_case(target) if lang == 'es' else target}"
                          f"\t{cost:.3f}\n")
    sys.stderr.write(f"verb forms: {len(by_english)} English verbs give "
                     f"{len(written['en'])} en => es pairs, {len(by_spanish)} Spanish "
                     f"verbs {len(written['es'])} es => en pairs\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
