"""Readers of the word lists the packages' lexicons are built from: the open dictionaries in
the dictd format, the German-English word list, spelling dictionaries with affix classes and
the English irregular forms. A file that is missing or does not read as its format is named
on standard error and read as empty: the build goes on without it."""
import gzip
import re
import sys

_B64 = {c: i for i, c in enumerate(
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")}
_SENSE_NUMBER = re.compile(r"^\d+\.\s+")
_GROUP = re.compile(r"\([^()]*\)|\[[^\[\]]*\]|\{[^{}]*\}")
PLAIN = re.compile(r"^[^\W\d_]+(?:[-'][^\W\d_]+)*(?: [^\W\d_]+(?:[-'][^\W\d_]+)*)?$")
warnings = []


def warn(path, why):
    message = f"{path}: {why}; skipped"
    warnings.append(message)
    sys.stderr.write(f"warning: {message}\n")


def _number(digits):
    value = 0
    for c in digits:
        value = value * 64 + _B64[c]
    return value


def _translations(line):
    """The plain translations of one sense line: grammar, domains and notes left out."""
    line = _GROUP.sub("", _SENSE_NUMBER.sub("", line.strip()))
    out = []
    for part in line.split(","):
        part = part.split("<")[0].strip()
        if part and PLAIN.match(part) and part not in out:
            out.append(part)
    return out


def parse_entry(entry):
    """(headword, [translations]) of one dictd entry: the first line's headword, and the
    numbered sense lines or else the line after it."""
    lines = entry.split("\n")
    head = lines[0]
    for mark in (" /", " <", " (", " ["):
        at = head.find(mark)
        if at >= 0:
            head = head[:at]
    numbered = [l for l in lines[1:] if _SENSE_NUMBER.match(l)]
    out = []
    for line in numbered or lines[1:2]:
        for t in _translations(line):
            if t not in out:
                out.append(t)
    return head.strip(), out


def read_dictd(prefix):
    """{lower-case headword: [translations in entry order]} of PREFIX.index and
    PREFIX.dict.dz; empty, with a warning, when they are missing or malformed."""
    try:
        with gzip.open(prefix + ".dict.dz") as f:
            body = f.read()
        table = {}
        with open(prefix + ".index", encoding="utf-8") as index:
            for number, line in enumerate(index, 1):
                fields = line.rstrip("\n").split("\t")
                if len(fields) != 3 or fields[0].startswith("00"):
                    if len(fields) != 3:
                        raise ValueError(f"line {number} is not an index line")
                    continue
                offset, length = _number(fields[1]), _number(fields[2])
                if offset + length > len(body):
                    raise ValueError(f"line {number} points outside the body")
                head, translations = parse_entry(
                    body[offset:offset + length].decode("utf-8", "replace"))
                if head and translations:
                    known = table.setdefault(head.lower(), [])
                    known.extend(t for t in translations if t not in known)
        return table
    except (OSError, ValueError, KeyError, EOFError, gzip.BadGzipFile) as error:
        warn(prefix, str(error) or type(error).__name__)
        return {}


def read_word_list(path):
    """The German-English word list, lines "German words :: English words" (alternatives
    split at "|" and ";"), as {lower German: [English]} and {lower English: [German]}."""
    de_en, en_de = {}, {}
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f:
                if line.startswith("#") or " :: " not in line:
                    continue
                de, en = line.rstrip("\n").split(" :: ", 1)
                for d_part, e_part in zip(de.split("|"), en.split("|")):
                    ds = [t for t in map(str.strip, _GROUP.sub("", d_part).split(";"))
                          if PLAIN.match(t)]
                    es = [t.removeprefix("to ") for t in
                          map(str.strip, _GROUP.sub("", e_part).split(";"))]
                    es = [t for t in es if PLAIN.match(t)]
                    for d in ds:
                        for e in es:
                            de_en.setdefault(d.lower(), []).append(e)
                            en_de.setdefault(e.lower(), []).append(d)
    except OSError as error:
        warn(path, error.strerror or str(error))
    return de_en, en_de


# Typographic marks the packages' Latin-1 tables cannot hold, as plain text writes them.
_PLAIN_MARKS = str.maketrans({"\u2019": "'", "\u2018": "'", "\u201c": '"', "\u201d": '"',
                              "\u201e": '"', "\u2013": "-", "\u2014": "-", "\u00a0": " "})
_SENTENCE_END = re.compile(r"[.?!]$")
# Placeholders of a pattern ("jdm. etw. sagen"), not words of a sentence.
_PLACEHOLDER = re.compile(r"\b(?:sb|sth|jd[mnrs]?|etw|jds)\.|/|\.\.\.|\u2026")


def read_word_list_sentences(path):
    """The example sentences of the German-English word list ("Tut mir leid, ich weiß die
    Antwort nicht." :: "I'm sorry, I don't know the answer."), as (German, English) pairs:
    the entries whose German and English alternatives are as many, each alternative that
    ends as a sentence on both sides, its optional words and notes in brackets left out;
    each German synonym with the first English one. Alternatives with placeholders or
    choices ("jdm.", "A/B") and text outside Latin-1 are no sentences to learn from."""
    pairs = []
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f:
                if line.startswith("#") or " :: " not in line:
                    continue
                de, en = line.rstrip("\n").translate(_PLAIN_MARKS).split(" :: ", 1)
                de_parts, en_parts = de.split(" | "), en.split(" | ")
                if len(de_parts) != len(en_parts):
                    continue
                for d_part, e_part in zip(de_parts, en_parts):
                    ds = [_without_notes(t) for t in d_part.split(";")]
                    es = [_without_notes(t) for t in e_part.split(";")]
                    ds = [t for t in ds if _SENTENCE_END.search(t) and " " in t]
                    es = [t for t in es if _SENTENCE_END.search(t)]
                    if not es or _PLACEHOLDER.search(es[0]):
                        continue
                    for d in ds:
                        if _PLACEHOLDER.search(d) or not _latin1(d + es[0]):
                            continue
                        if (d, es[0]) not in pairs[-4:]:
                            pairs.append((d, es[0]))
    except OSError as error:
        warn(path, error.strerror or str(error))
    return pairs


def _without_notes(text):
    text = " ".join(_GROUP.sub("", text).split())
    return re.sub(r" +([.,?!:])", r"\1", text)


def _latin1(text):
    try:
        text.encode("latin-1")
    except UnicodeEncodeError:
        return False
    return True


def _verb_entries(path):
    """(line, German alternatives, English alternatives) of the word list's verb entries;
    none, with a warning, when the list does not read."""
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f:
                if " :: " not in line or not re.search(r"\{v[irt]*\}", line.split(" | ")[0]):
                    continue
                de, en = line.rstrip("\n").split(" :: ", 1)
                yield line, de.split(" | "), en.split(" | ")
    except OSError as error:
        warn(path, error.strerror or str(error))


_PLACEHOLDERS = re.compile(r"\b(?:sb|sth|jd[mnrs]|etw)\.(?:'s)?(?:/(?:sb|sth|jd[mnrs]|etw)\.)*\s*")


def read_participles(path):
    """{German infinitive: (participle, auxiliary)} of the German-English word list's verbs,
    and [(English verb, German infinitive)] of their entries: in an entry "etw. vergessen
    {vt} | vergessend | vergessen | ... | er/sie hat/hatte vergessen :: to forget sth. |
    ...", the first infinitive, the participle after the present one, "sein" where the
    entry writes "ist/war" before it ("aufgestanden"), else "haben"; and "forget"."""
    table, verbs = {}, []
    for line, parts, english in _verb_entries(path):
        if len(parts) < 3:
            continue
        infinitives, participles = (
            [_PLACEHOLDERS.sub("", t).strip() for t in _GROUP.sub("", part).split(";")]
            for part in (parts[0], parts[2]))
        verb = _PLACEHOLDERS.sub("", _GROUP.sub("", english[0]).split(";")[0])
        verb = verb.strip().removeprefix("to ")
        # "weggehen; gehen | weggegangen; gegangen": synonyms side by side.
        for infinitive, participle in zip(infinitives, participles):
            if not (re.match(r"^[^\W\d_]+$", infinitive) and
                    re.match(r"^[^\W\d_]+$", participle)):
                continue
            known = table.setdefault(infinitive, (participle, "haben"))
            if known[0] == participle and f"ist/war {participle}" in line:
                table[infinitive] = (participle, "sein")
            if re.match(r"^[a-z]+$", verb):
                verbs.append((verb, infinitive))
    return table, verbs


class _Affix:
    def __init__(self, strip, add, condition):
        self.strip = "" if strip == "0" else strip
        self.add = "" if add == "0" else add.split("/")[0]
        self.condition = re.compile(("(?:" + condition + ")$") if condition != "." else "")


def read_hunspell(prefix):
    """{form: {stems}} of every suffixed form the spelling dictionary PREFIX.dic, PREFIX.aff
    accepts (prefixes left out), the stems themselves included."""
    forms = {}
    try:
        suffixes = {}
        with open(prefix + ".aff", encoding="utf-8", errors="replace") as aff:
            for line in aff:
                f = line.split()
                if len(f) >= 5 and f[0] == "SFX":
                    suffixes.setdefault(f[1], []).append(_Affix(f[2], f[3], f[4]))
        with open(prefix + ".dic", encoding="utf-8", errors="replace") as dic:
            first = dic.readline()
            if not first.strip().isdigit():
                raise ValueError("the first line is not a count of words")
            for line in dic:
                word, _, flags = line.strip().split("\t")[0].partition("/")
                if not word:
                    continue
                forms.setdefault(word, set()).add(word)
                for flag in flags:
                    for affix in suffixes.get(flag, ()):
                        if affix.condition.search(word) and word.endswith(affix.strip):
                            stem = word[:len(word) - len(affix.strip)] if affix.strip else word
                            forms.setdefault(stem + affix.add, set()).add(word)
    except (OSError, ValueError, re.error) as error:
        warn(prefix, str(error))
        return {}
    return forms


def read_exceptions(path):
    """WordNet's exception list, lines "form lemma...", as {form: [lemmas]}."""
    table = {}
    try:
        with open(path, encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                fields = line.split()
                if len(fields) < 2:
                    raise ValueError(f"line {number} is not \"form lemma\"")
                if "_" not in fields[0]:
                    table[fields[0]] = fields[1:]
    except (OSError, ValueError, UnicodeDecodeError) as error:
        warn(path, str(error))
        return {}
    return table
