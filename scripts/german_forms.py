#!/usr/bin/python3
"""German phrase pairs that English-German phrase tables lack or get wrong.

    german_forms.py --past-into-german WORD_LIST VERB_EXC VERB_INDEX EN_DE_TABLE.tsv > MORE.tsv

English tells of the past in the simple past ("I forgot") where German says
it in the perfect ("ich habe vergessen"): each one-word pair of EN_DE_TABLE from an English
verb (VERB_INDEX) to a German infinitive whose participle and auxiliary WORD_LIST gives
yields "i forgot" and "i have forgotten" => "ich habe vergessen" for each subject (the past
from VERB_EXC or the rule), at the pair's cost (4 at most) - 1; the decoder puts the
participle at the clause's end. The same verbs give their present, which German says in one
form where English may say it in two ("i am eating", "i eat" => "ich esse"; "he is
sleeping", "sleeps" => "schläft"), negated too ("i do not eat", "i am not eating" => "ich
esse nicht"), at the same cost, for the verbs the table pairs with the English one: the
forms WORD_LIST lists ("du isst", "er/sie nimmt"), else the regular ones; a strong verb (its
participle in "-en") has no regular "du" and "er" forms, since its vowel may change
("fährt"), and a separable verb none at all ("ich sehe aus").

    german_forms.py --keep-negations en|de TABLE.tsv > TABLE2.tsv

A pair of TABLE (from English, or from German) whose source says "not" ("not", "nicht",
"kein", "nie" ...) where its target says nothing of the kind ("i can not" => "ich kann")
costs 3 more: it would answer the opposite of what was said."""
import re
import sys

from lexicon_sources import _PLACEHOLDERS, _verb_entries, read_exceptions, read_participles
from verb_phrases import English, read_verbs

MAX_BASE_COST = 4.0


# English subjects, the German ones and the auxiliaries' forms for them.
PERFECT_SUBJECTS = [("i", "ich", "habe", "bin"), ("you", "du", "hast", "bist"),
                    ("you", "Sie", "haben", "sind"), ("he", "er", "hat", "ist"),
                    ("she", "sie", "hat", "ist"), ("it", "es", "hat", "ist"),
                    ("we", "wir", "haben", "sind"), ("they", "sie", "haben", "sind")]
# Less than the verb's own pair: the perfect's three German words for two English ones
# cost the language model more than "ich vergaß" (or the wrong "ich vergessen") does, and
# the participle it puts last was scored where English has it.
PERFECT_COST = -1.0
# Verbs whose simple past German writes too ("ich war", "ich konnte").
NO_PERFECT = {"sein", "haben", "werden", "können", "müssen", "sollen", "wollen", "dürfen",
              "mögen"}


def perfects(english_verb, infinitive, cost, participles, english):
    """The pairs of one English verb's past and present perfect into the German perfect."""
    if infinitive in NO_PERFECT or infinitive not in participles:
        return []
    participle, auxiliary = participles[infinitive]
    out, seen = [], set()
    for rank, (subject, german, haben, sein) in enumerate(PERFECT_SUBJECTS):
        target = f"{german} {haben if auxiliary == 'haben' else sein} {participle}"
        extra = max(0.0, cost + PERFECT_COST) + (0.5 if german == "Sie" else 0.0)
        have = "has" if subject in ("he", "she", "it") else "have"
        for source in (f"{subject} {english.simple_past(english_verb, '1s')}",
                       f"{subject} {have} {english.participle(english_verb)}"):
            if (source, target) not in seen:
                seen.add((source, target))
                out.append((source, target, extra))
    return out


def read_presents(path):
    """{infinitive: {"1s"|"2s"|"3s": form}} of the present forms the word list gives for the
    verbs of its entries that name one infinitive ("essen {vi} {vt} | ... | ich esse | du
    isst"); "er/sie" is the third person's, also when only "du"'s is given ("du nimmst" =>
    "nimmt", "du isst" => "isst", "du hältst" => "hält")."""
    presents = {}
    notes = re.compile(r"\{[^}]*\}|\([^)]*\)|\[[^\]]*\]")
    for _, parts, _ in _verb_entries(path):
        head = _PLACEHOLDERS.sub("", notes.sub("", parts[0])).strip()
        if not re.match(r"^[a-zäöüß]+n$", head):
            continue
        forms = presents.setdefault(head, {})
        for part in parts[1:]:
            found = re.match(r"^(ich|du|er/sie(?:/es)?) ([a-zäöüß]+)$", notes.sub("", part).strip())
            if found:
                forms.setdefault({"ich": "1s", "du": "2s"}.get(found[1], "3s"), found[2])
        second = forms.get("2s", "")
        if "3s" not in forms and second.endswith("st"):
            if re.search(r"[sßzx]en$", head):
                forms["3s"] = second  # "du liest", "er liest"
            elif second[:-2].endswith("t") and not second.endswith("est"):
                forms["3s"] = second[:-2]
            else:
                forms["3s"] = second[:-2] + "t"
    return {verb: forms for verb, forms in presents.items() if forms}


# A weak participle ("gewusst") with a present of its own.
IRREGULAR_PRESENTS = {"wissen": {"1s": "weiß", "2s": "weißt", "3s": "weiß"}}


def german_present(infinitive, listed, strong):
    """{person: form} of a German verb's present, "pl" the plural's (and "Sie"'s)."""
    forms = {"pl": infinitive}
    stem = infinitive[:-2] if infinitive.endswith("en") else infinitive[:-1]
    if not stem or not infinitive.endswith("n"):
        return {}
    # "arbeitet", "öffnet": an "e" before the ending where the stem would not take it.
    e = "e" if re.search(r"([dt]|[^aeiouäöülrmnh][mn]|chn)$", stem) else ""
    forms["1s"] = stem + "e"
    if not strong:
        forms["2s"] = stem + ("t" if re.search(r"[sßzx]$", stem) else e + "st")
        forms["3s"] = stem + e + "t"
    forms.update(IRREGULAR_PRESENTS.get(infinitive, listed.get(infinitive, {})))
    return forms


def english_ing(verb):
    if verb.endswith("ie"):
        return verb[:-2] + "ying"
    if verb.endswith("e") and not verb.endswith(("ee", "ye", "oe")) and len(verb) > 2:
        return verb[:-1] + "ing"
    if re.match(r"^[^aeiou]*[aeiou][^aeiouwxy]$", verb):
        return verb + verb[-1] + "ing"  # "sit", "run": one syllable, doubled
    return verb + "ing"


SEPARABLE_PARTICLES = ("ab", "an", "auf", "aus", "bei", "ein", "fest", "fort", "her", "hin",
                       "los", "mit", "nach", "um", "vor", "weg", "weiter", "zu", "zurück",
                       "zusammen")
# English subjects, the German ones, the person of the German verb and the English be.
PRESENT_SUBJECTS = [("i", "ich", "1s", "am"), ("you", "du", "2s", "are"),
                    ("you", "Sie", "pl", "are"), ("he", "er", "3s", "is"),
                    ("she", "sie", "3s", "is"), ("it", "es", "3s", "is"),
                    ("we", "wir", "pl", "are"), ("they", "sie", "pl", "are")]


def presents(english_verb, infinitive, cost, german, english):
    """The pairs of one English verb's present, simple and progressive, into the German
    present; with a subject pronoun, and alone ("sleeps", "is sleeping" => "schläft")."""
    if infinitive in NO_PERFECT or not german:
        return []
    extra = max(0.0, cost + PERFECT_COST)
    ing = english_ing(english_verb)
    out = []
    for subject, pronoun, person, be in PRESENT_SUBJECTS:
        if person not in german:
            continue
        form = german[person]
        extra_here = extra + (0.5 if pronoun == "Sie" else 0.0)
        simple = english.present(english_verb, "3s" if person == "3s" else "1s")
        do = "does" if person == "3s" else "do"
        for source in (f"{subject} {simple}", f"{subject} {be} {ing}"):
            out.append((source, f"{pronoun} {form}", extra_here))
        for source in (f"{subject} {do} not {english_verb}", f"{subject} {be} not {ing}"):
            out.append((source, f"{pronoun} {form} nicht", extra_here))
    # Alone, after a noun: "my wife works", "the children are playing".
    if "3s" in german:
        for source in (english.present(english_verb, "3s"), f"is {ing}"):
            out.append((source, german["3s"], extra + 0.5))
    out.append((f"are {ing}", german["pl"], extra + 0.5))
    return out


def past_into_german(argv):
    participles, listed = read_participles(argv[0])
    english = English(read_exceptions(argv[1]))
    lemmas = read_verbs(argv[2])
    # The German verbs of an English one: the table's, and the word list's at the most a
    # table's pair is taken at.
    best = {(verb, infinitive): MAX_BASE_COST for verb, infinitive in listed}
    aligned = set()  # the pairs the table holds, not only the word list
    with open(argv[3], encoding="utf-8") as table:
        for line in table:
            fields = line.rstrip("\n").split("\t")
            if len(fields) != 3 or " " in fields[0] or " " in fields[1]:
                continue
            source, target, cost = fields[0], fields[1], min(float(fields[2]), MAX_BASE_COST)
            if target in participles:
                aligned.add((source, target))
            if target in participles and cost < best.get((source, target), 99.0):
                best[(source, target)] = cost
    # The three cheapest German verbs of each English one.
    chosen = {}
    for (verb, infinitive), cost in sorted(best.items(), key=lambda item: item[1]):
        if verb in lemmas and len(chosen.setdefault(verb, [])) < 3:
            chosen[verb].append((infinitive, cost))
    listed = read_presents(argv[0])
    written, present_pairs = {}, 0
    for verb, infinitive, cost in ((v, i, c) for v, options in chosen.items()
                                   for i, c in options):
        for source, target, c in perfects(verb, infinitive, cost, participles, english):
            if c < written.get((source, target), 99.0):
                written[(source, target)] = c
        participle = participles[infinitive][0]
        strong = participle.endswith("en")
        # A separable verb's finite forms stand apart ("ich sehe aus"), the decoder's pairs
        # cannot: "ich aussehe" is no German.
        separable = any(infinitive.startswith(p) and participle.startswith(p + "ge")
                        for p in SEPARABLE_PARTICLES)
        # Only a sense the text shows: the word list's rarer verbs ("illern" for "look")
        # would answer every "I am looking".
        german = ({} if separable or (verb, infinitive) not in aligned else
                  german_present(infinitive, listed, strong))
        for source, target, c in presents(verb, infinitive, cost, german, english):
            if (source, target) not in written:
                present_pairs += 1
            if c < written.get((source, target), 99.0):
                written[(source, target)] = c
    for (source, target), cost in sorted(written.items()):
        print(f"{source}\t{target}\t{cost:.3f}")
    sys.stderr.write(f"German perfects and presents: {len(written)} pairs "
                     f"({present_pairs} of the present)\n")
    return 0


GERMAN_NEGATIONS = re.compile(r"\b(nicht|nichts|nie|niemals|niemand|kein\w*|weder|ohne)\b")
ENGLISH_NEGATIONS = re.compile(r"\b(not|no|never|nothing|nobody|none|neither|nor|without|"
                               r"cannot|\w+n't)\b", re.IGNORECASE)
NEGATION_PENALTY = 3.0


def keep_negations(argv):
    """A pair whose source says "not" where its target says nothing of the kind ("i can
    not" => "ich kann", aligned from a text that said it elsewhere in the sentence) costs
    NEGATION_PENALTY more: it would answer the opposite."""
    source_negation, target_negation = (
        (ENGLISH_NEGATIONS, GERMAN_NEGATIONS) if argv[0] == "en" else
        (GERMAN_NEGATIONS, ENGLISH_NEGATIONS))
    dearer = 0
    with open(argv[1], encoding="utf-8") as table:
        for line in table:
            fields = line.rstrip("\n").split("\t")
            if (len(fields) == 3 and source_negation.search(fields[0])
                    and not target_negation.search(fields[1])):
                dearer += 1
                line = f"{fields[0]}\t{fields[1]}\t{float(fields[2]) + NEGATION_PENALTY:.3f}\n"
            sys.stdout.write(line)
    sys.stderr.write(f"negations: {dearer} pairs that drop the source's negation cost more\n")
    return 0


def main(argv):
    if len(argv) == 6 and argv[1] == "--past-into-german":
        return past_into_german(argv[2:])
    if len(argv) == 4 and argv[1] == "--keep-negations":
        return keep_negations(argv[2:])
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
