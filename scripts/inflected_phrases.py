#!/usr/bin/python3
"""Regular inflections of the one-word phrases of an English-Spanish phrase table.

    inflected_phrases.py FROM TO PHRASES.tsv [WORDS...] > MORE.tsv

PHRASES.tsv holds lines "source<TAB>target<TAB>cost" (FROM => TO, FROM and TO "en" and
"es" either way). For each one-word source with a one-word translation (its cheapest, of
cost 3.5 at most), its regular plural (nouns: the translation is no infinitive; from
Spanish also the feminine forms of an adjective in -o) or participles and gerund (verbs:
the translation is a Spanish infinitive, or the source is; from Spanish also the preterite
"-ó") become pairs of their own, the translation inflected alike, at the cost of the base
pair + 2. So do a verb's gerund after a preposition and the Spanish infinitive it becomes
("before closing" => "antes de cerrar", "sin guardar" => "without saving"). A form the
table already has as a source is left alone; with WORDS (files of text), so is a form with
a word none of them holds.
About a fifth of the words the packages copied untranslated were such forms of words
they knew ("files", "opened", "archivos")."""
import re
import sys

EXTRA_COST = 2.0
# Only bases this likely are inflected: dearer pairs are too often another word's sense.
MAX_BASE_COST = 3.5
VOWELS = "aeiou"
ACCENTED = str.maketrans("áéíóú", "aeiou")
# Spanish participles that do not follow the rule, by ending (longest first).
IRREGULAR_PARTICIPLES = [
    ("scribir", "scrito"), ("cubrir", "cubierto"), ("abrir", "abierto"),
    ("solver", "suelto"), ("volver", "vuelto"), ("poner", "puesto"), ("hacer", "hecho"),
    ("decir", "dicho"), ("romper", "roto"), ("morir", "muerto"), ("imprimir", "impreso"),
]
IRREGULAR_EXACT = {"ver": "visto", "prever": "previsto"}
WORD = re.compile(r"^[a-záéíóúñü]+$")
# English prepositions before a gerund and the Spanish words before the infinitive it
# becomes ("when saving" => "al guardar"); from Spanish, "para" and an infinitive is "to"
# and the English verb.
GERUND_PREPOSITIONS = [("before", "antes de"), ("after", "después de"), ("without", "sin"),
                       ("for", "para"), ("when", "al")]


def english_plural(word):
    if re.search(r"(s|x|z|ch|sh)$", word):
        return word + "es"
    if re.search(r"[^aeiou]y$", word):
        return word[:-1] + "ies"
    return word + "s"


ENGLISH_PARTICIPLES = dict(pair.split(":") for pair in """
    be:been bear:borne beat:beaten become:become begin:begun bind:bound bite:bitten
    blow:blown break:broken bring:brought build:built buy:bought catch:caught choose:chosen
    come:come cut:cut dig:dug do:done draw:drawn drive:driven eat:eaten fall:fallen feed:fed
    feel:felt fight:fought find:found fly:flown forbid:forbidden forget:forgotten
    forgive:forgiven freeze:frozen get:got give:given go:gone grow:grown hang:hung have:had
    hear:heard hide:hidden hit:hit hold:held hurt:hurt keep:kept know:known lay:laid lead:led
    leave:left let:let light:lit lose:lost make:made mean:meant meet:met overwrite:overwritten
    pay:paid put:put quit:quit read:read redo:redone rewrite:rewritten ride:ridden rise:risen
    run:run say:said see:seen seek:sought sell:sold send:sent set:set shake:shaken shoot:shot
    show:shown shut:shut sing:sung sink:sunk sit:sat sleep:slept slide:slid speak:spoken
    spend:spent split:split spread:spread stand:stood steal:stolen strike:struck swear:sworn
    sweep:swept swim:swum take:taken teach:taught tear:torn tell:told think:thought
    throw:thrown understand:understood undo:undone upset:upset wake:woken wear:worn win:won
    write:written""".split())


def english_past(word):
    """The past participle."""
    if word in ENGLISH_PARTICIPLES:
        return ENGLISH_PARTICIPLES[word]
    # One syllable ending in one consonant after one vowel: "stop" => "stopped".
    if re.match(r"^[^aeiou]+[aeiou][bdgmnpt]$", word):
        return word + word[-1] + "ed"
    if word.endswith("e"):
        return word + "d"
    if re.search(r"[^aeiou]y$", word):
        return word[:-1] + "ied"
    return word + "ed"


def english_gerund(word):
    if re.match(r"^[^aeiou]+[aeiou][bdgmnpt]$", word):
        return word + word[-1] + "ing"
    if word.endswith("ie"):
        return word[:-2] + "ying"
    if word.endswith("e") and not word.endswith(("ee", "ye", "oe")):
        return word[:-1] + "ing"
    return word + "ing"


def spanish_gerund(infinitive):
    """"cargar" => "cargando", "leer" => "leyendo", "abrir" => "abriendo"."""
    stem = infinitive[:-2]
    if infinitive.endswith("ar"):
        return stem + "ando"
    if stem[-1:] in "aeo":
        return stem + "yendo"
    return stem + "iendo"


def spanish_plural(word):
    if word[-1] in VOWELS:
        return word + "s"
    if word.endswith("z"):
        return word[:-1] + "ces"
    # "canción" => "canciones": the stress falls on the syllable that is now inside.
    if re.search(r"[áéíóú][ns]$", word):
        return word[:-2] + word[-2].translate(ACCENTED) + word[-1] + "es"
    return word + "es"


def is_infinitive(word):
    return len(word) > 2 and word.endswith(("ar", "er", "ir", "ír"))


def spanish_participle(infinitive):
    """The masculine singular participle of a Spanish infinitive."""
    if infinitive in IRREGULAR_EXACT:
        return IRREGULAR_EXACT[infinitive]
    for ending, participle in IRREGULAR_PARTICIPLES:
        if infinitive.endswith(ending):
            return infinitive[: -len(ending)] + participle
    stem = infinitive[:-2]
    if infinitive.endswith("ar"):
        return stem + "ado"
    # "leer" => "leído", "traer" => "traído", "oír" => "oído".
    return stem + ("ído" if stem[-1:] in "aeo" else "ido")


def participle_forms(participle):
    """The participle in both genders and numbers, masculine singular first."""
    stem = participle[:-1]
    return [participle, stem + "a", participle + "s", stem + "as"]


def inflections(source_lang, source, target):
    """(inflected source, inflected target) pairs of one one-word pair."""
    english, spanish = (source, target) if source_lang == "en" else (target, source)
    out = []
    # Bases that are already inflected or not plain words: "opened", "tienen", "usarlo",
    # "formará".
    # A pair that copies its word says nothing of the other language's forms, unless the
    # word could be Spanish ("color", not "knock").
    if re.search(r"(s|ed|ing|ly)$", english) or not re.match(r"^[a-z]{3,}$", english):
        return out
    if re.search(r"(s|[ae]n|[aei]r(lo|la|le|se|me|te|nos)|[áéíóú]|mente)$", spanish):
        return out
    if english == spanish and not re.search(r"[aeioulrndz]$", spanish):
        return out
    if is_infinitive(spanish):
        past = english_past(english)
        forms = participle_forms(spanish_participle(spanish))
        gerund = (english_gerund(english), spanish_gerund(spanish))
        if source_lang == "en":
            # "saved" => "guardado": the masculine singular, as a message most often says.
            out.extend([(past, forms[0]), gerund])
        else:
            out.extend((form, past) for form in forms)
            out.append(gerund[::-1])
            # The preterite of messages ("se detectó"), where the English past is regular.
            if english not in ENGLISH_PARTICIPLES:
                out.append((spanish[:-2] + ("ó" if spanish.endswith("ar") else "ió"), past))
    else:
        pair = (english_plural(english), spanish_plural(spanish))
        out.append(pair if source_lang == "en" else pair[::-1])
        # The feminine of an adjective in -o ("inválida", "inválidas" => "invalid").
        if source_lang == "es" and spanish.endswith("o"):
            out.extend([(spanish[:-1] + "a", english), (spanish[:-1] + "as", english)])
    return out


def after_prepositions(source_lang, source, target):
    """(source, target) pairs of a verb's gerund after a preposition, from one one-word
    pair whose Spanish side is an infinitive."""
    english, spanish = (source, target) if source_lang == "en" else (target, source)
    if not inflections(source_lang, source, target) or not is_infinitive(spanish):
        return []
    gerund = english_gerund(english)
    out = []
    for before, spanish_before in GERUND_PREPOSITIONS:
        pair = (f"{before} {gerund}", f"{spanish_before} {spanish}")
        if source_lang == "es" and before == "for":
            pair = (f"to {english}", pair[1])
        out.append(pair if source_lang == "en" else pair[::-1])
    return out


def main(argv):
    if len(argv) < 4 or {argv[1], argv[2]} != {"en", "es"}:
        sys.stderr.write(__doc__)
        return 2
    source_lang = argv[1]
    best = {}
    sources = set()
    with open(argv[3], encoding="utf-8") as table:
        for line in table:
            fields = line.rstrip("\n").split("\t")
            if len(fields) != 3:
                continue
            source, target, cost = fields[0], fields[1], float(fields[2])
            sources.add(source)
            if " " in source or " " in target or not WORD.match(source):
                continue
            if not WORD.match(target.lower()) or target != target.lower():
                continue
            if cost <= MAX_BASE_COST and (source not in best or cost < best[source][1]):
                best[source] = (target, cost)
    words = None
    if len(argv) > 4:
        words = set()
        for path in argv[4:]:
            with open(path, encoding="utf-8", errors="replace") as text:
                for line in text:
                    words.update(re.findall(r"[a-záéíóúñü]+", line.lower()))
    written = set()
    for source in sorted(best):
        target, cost = best[source]
        for form, translation in (inflections(source_lang, source, target) +
                                  after_prepositions(source_lang, source, target)):
            if form in sources or form in written or (
                    words is not None and not words.issuperset(form.split(" "))):
                continue
            written.add(form)
            print(f"{form}\t{translation}\t{cost + EXTRA_COST:.3f}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
